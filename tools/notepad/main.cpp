// SPDX-License-Identifier: MIT
// tabvert-notepad FILE: shows a code page 1251 text file for reading and editing.
#include "gui/application.h"
#include "tools/notepad/notepad_window.h"

int main(int argc, char** argv)
{
    gui::Application application(argc, argv);
    std::vector<std::filesystem::path> files;
#ifdef _WIN32
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        files.emplace_back(arguments[i].toStdWString());
#else
    // The bytes as given: file names need not be valid in the locale's encoding.
    for (int i = 1; i < argc; ++i)
        files.emplace_back(argv[i]);
#endif
    auto window = tools::notepad::openWindow(files);
    if (!window)
        return 1;
    return QApplication::exec();
}

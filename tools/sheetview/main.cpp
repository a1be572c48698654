// SPDX-License-Identifier: MIT
// tabvert-sheetview WORKBOOK: shows the workbook's active sheet, read-only, maximised.
#include "gui/application.h"
#include "tools/sheetview/sheet_window.h"

int main(int argc, char** argv)
{
    gui::Application application(argc, argv);
    std::vector<std::filesystem::path> files;
#ifdef _WIN32
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        files.emplace_back(arguments[i].toStdWString());
#else
    for (int i = 1; i < argc; ++i)
        files.emplace_back(argv[i]);
#endif
    auto window = tools::sheetview::openWindow(files);
    if (!window)
        return 1;
    return QApplication::exec();
}

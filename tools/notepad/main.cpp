// SPDX-License-Identifier: MIT
// tabvert-notepad FILE: shows a code page 1251 text file for reading and editing.
#include "gui/application.h"
#include "tools/notepad/notepad_window.h"

int main(int argc, char** argv)
{
    gui::Application application(argc, argv);
    auto window = tools::notepad::openWindow(gui::fileArguments(argc, argv));
    if (!window)
        return 1;
    return QApplication::exec();
}

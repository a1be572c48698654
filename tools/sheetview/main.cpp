// SPDX-License-Identifier: MIT
// tabvert-sheetview WORKBOOK: shows the workbook's active sheet, read-only, maximised.
#include "gui/application.h"
#include "tools/sheetview/sheet_window.h"

int main(int argc, char** argv)
{
    gui::Application application(argc, argv);
    auto window = tools::sheetview::openWindow(gui::fileArguments(argc, argv));
    if (!window)
        return 1;
    return QApplication::exec();
}

// SPDX-License-Identifier: MIT
// Builds Forma_1 and saves a picture of it, to look at the window by eye.
// Usage: main_window_shot WIDTH HEIGHT DPI OUTPUT.png   on an offscreen screen of that size and resolution
//        main_window_shot --live SECONDS OUTPUT.png [about]
//            on the real display, shown for SECONDS, then pictured; with "about" the about box is opened and the
//            picture is of it
#include "app/ui/main_window.h"

#include "app/ui/file_grid_wiring.h"
#include "catalogue/catalogue.h"
#include "core/dbf/work_areas.h"
#include "core/util/file_io.h"

#include "gui/fonts.h"
#include "gui/message_box.h"

#include <QWidget>
#include "metrics/ui/screen_metrics.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

// Builds the main window over a throwaway folder of dummy workbooks, grabs it into a PNG and
// returns 0 only if the picture was saved. The offscreen way describes the wanted screen in a JSON
// file that Qt reads at start-up, lets the pending events run once and takes the picture. The live
// way runs the event loop and leaves the picture to a timer. Both then close the tables and delete
// the folder.
int main(int argc, char** argv)
{
    // Four arguments fit either way of calling, so the first one decides; argc is tested before
    // argv[1] is read.
    const bool live = (argc == 4 || argc == 5) && std::strcmp(argv[1], "--live") == 0;
    const bool about = live && argc == 5 && std::strcmp(argv[4], "about") == 0;
    if (argc != 5 && !live) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT DPI OUTPUT.png | --live SECONDS OUTPUT.png\n", argv[0]);
        return 2;
    }
    const std::filesystem::path config = std::filesystem::temp_directory_path() /
                                         ("tabvert_shot_screen_" + std::to_string(::getpid()) + ".json");
    if (!live) {
        std::ofstream out(config);
        out << "{\"screens\":[{\"name\":\"Shot\",\"x\":0,\"y\":0,\"width\":" << argv[1] << ",\"height\":" << argv[2]
            << ",\"logicalDpi\":" << argv[3] << ",\"logicalBaseDpi\":96,\"dpr\":1}]}";
        // The file has to be complete on disk before QApplication is constructed, because the
        // platform plugin reads it then; the environment variable must be set by that time too.
        out.close();
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config.string()));
    }
    const QString output = QString::fromLocal8Bit(argv[live ? 3 : 4]);
    QApplication application(argc, argv);
    gui::installFontSubstitutions();
    // A working folder with a few workbooks, some converted, and its catalogue, for the grid to show.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("tabvert_shot_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "work");
    const char* workbooks[] = {"payments_2024_01.xls", "payments_2024_02.xls", "register_march.xls",
                               "Реестр_апрель.xls",    "test_00001.xls",       "summary.xlsx"};
    int size = 13000;
    // The size grows before each write, so the files differ in the size column: 20919 bytes, then
    // 28838, up to 60514 for the sixth.
    for (const char* name : workbooks)
        (void)core::writeWholeFile(folder / "work" / name, std::string(static_cast<std::size_t>(size += 7919), 'x'));
    (void)core::writeWholeFile(folder / "work" / "payments_2024_01.csv", std::string(4321, 'x'));
    (void)core::writeWholeFile(folder / "work" / "register_march.csv", std::string(2345, 'x'));
    app::Session session;
    session.CPUBFINDDIR = (folder / "work").string();
    session.tablePath = folder / "tabvert.dbf";
    catalogue::MYCREATEDBFDIR(session.tablePath, folder / "work");
    session.indexFiles = catalogue::MYUSEDBFINDEX(session.tablePath);
    app::ui::MainWindow window(session, app::buildTexts(gui::toUtf8(gui::toolkitVersionText())),
                               metrics::MODESIZEFONT(), app::ui::fileGridFactory(session));
    window.setGridActions(app::ui::fileGridActions(session));
    window.centre();
    window.activate();
    bool saved = false;
    if (live) {
        // With "about", SECONDS must be at least 1: the box opens after 300 ms, and if this timer
        // finds no modal box, nothing is saved and the exit code is 1.
        QTimer::singleShot(std::atoi(argv[2]) * 1000, [&] {
            if (about) {
                if (QWidget* box = QApplication::activeModalWidget()) {
                    saved = box->grab().save(output, "PNG");
                    // Closing the box lets showAbout return in the other timer, which then quits
                    // the loop; that is why this branch does not quit itself.
                    box->close();
                }
                return;
            }
            saved = window.grab().save(output, "PNG");
            std::printf("outer %dx%d at %d,%d, client %dx%d\n", window.frameGeometry().width(),
                        window.frameGeometry().height(), window.frameGeometry().x(), window.frameGeometry().y(),
                        window.width(), window.height());
            QCoreApplication::quit();
        });
        // showAbout holds this callback until the box is closed, while the picture timer still
        // fires from the box's own event loop.
        if (about)
            QTimer::singleShot(300, [&] { window.showAbout(true); QCoreApplication::quit(); });
        QApplication::exec();
    } else {
        QApplication::processEvents();
        saved = window.grab().save(output, "PNG");
        std::filesystem::remove(config);
    }
    // The tables lie in the folder deleted next, so they are closed first.
    core::dbf::workAreas().closeAll();
    std::filesystem::remove_all(folder);
    return saved ? 0 : 1;
}

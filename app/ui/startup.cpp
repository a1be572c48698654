// SPDX-License-Identifier: MIT
#include "app/ui/startup.h"

#include "app/settings.h"
#include "app/startup.h"
#include "app/ui/file_grid_wiring.h"
#include "app/ui/main_window.h"
#include "catalogue/catalogue.h"
#include "convert/ui/convert_ui.h"
#include "spreadsheet/spreadsheet.h"
#include "core/text/date.h"
#include "core/text/environment.h"
#include "gui/application.h"
#include "gui/error_handler.h"
#include "gui/fonts.h"
#include "gui/message_box.h"
#include "metrics/ui/screen_metrics.h"
#include "platform/instance_guard.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "table/file_grid.h"

#include <QTimer>


namespace app::ui {
namespace {

// For start-up benchmarks (TABVERT_EXIT_AFTER_PAINT=1): once the grid has been painted the first time, the
// release handler runs and the process ends at once, so a whole-process timing is the time to the first
// painted window.
class ExitAfterFirstPaint : public QObject {
public:
    explicit ExitAfterFirstPaint(Session& session) : m_session(session) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            QTimer::singleShot(0, this, [this] {
                ONCLOSEFORMA1(m_session.tablePath, m_session.indexFiles);
                platform::exitNow(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    Session& m_session;
    bool m_done = false;
};

}  // namespace

int MAIN(int& argc, char** argv, const platform::InstanceGuard& guard)
{
    const std::filesystem::path programFile = platform::executablePath();
    // 3. Environment.
    applyEnvironment(core::text::currentYear());

    gui::Application application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    gui::installToolkitTranslations(gui::fromUtf8(core::text::environment().language));

    // 4. A second copy from the same path says so and ends, touching nothing. This comes before the paths
    // are worked out, because telling whether the program folder is writable creates a file there.
    if (guard.anotherCopyRunning()) {
        gui::BoxOptions options;
        options.systemModal = true;
        options.topmost = true;
        gui::stopBox(gui::fromUtf8(secondCopyMessage(programFile)), QStringLiteral("Stop"), options);
        platform::exitNow(0);
    }

    // 1-2. Paths from the program's own file (beside it, or the user's folders when it is read-only); the
    // program-wide values start empty.
    Session session = makeSession(programFile);

    gui::setErrorLogFolder(session.dataFolder);
    int exitCode = 0;
    gui::guarded(
        [&] {
            const BuildTexts build = buildTexts(gui::toUtf8(gui::toolkitVersionText()));
            // 5-6. The working folder: the program folder, unless the settings name another.
            session.CPUBFINDDIR = platform::withoutTrailingSeparator(session.defaultFolder);
            INIFILEREAD(session, build);
            // 7. The test workbooks; whatever happens, start-up goes on.
            gui::BoxReporter reporter;
            spreadsheet::MYCREATEXLS(session.CPUBFINDDIR, reporter, gui::pumpEvents);
            // 8-9. The catalogue of the working folder, open under DBMAIN with its tags.
            catalogue::MYCREATEDBFDIR(session.tablePath, session.CPUBFINDDIR);
            // The other orders and the index file are finished on a thread of their own while the window is built
            // and first painted; once they are, the GUI thread takes the news, and a failure there ends the
            // program as a failing table operation does.
            session.indexFiles = catalogue::MYUSEDBFINDEX(session.tablePath, [] {
                QMetaObject::invokeMethod(
                    qApp, [] { gui::guarded([] { catalogue::finishIndex(); }, "MYUSEDBFINDEX"); },
                    Qt::QueuedConnection);
            });
            // 10-11. The main window in the window font, with the grid inside.
            MainWindow window(session, build, metrics::MODESIZEFONT(), fileGridFactory(session));
            window.setGridActions(fileGridActions(session));
            window.setCloseGuard([&window] { return !convert::ui::deferCloseWhileConverting(&window); });
            window.setReleaseHandler([&session] {
                ONCLOSEFORMA1(session.tablePath, session.indexFiles);
                QCoreApplication::exit(0);
            });
            ExitAfterFirstPaint benchmarkExit(session);
            if (qEnvironmentVariableIsSet("TABVERT_EXIT_AFTER_PAINT") && session.OBRW1)
                session.OBRW1->viewport()->installEventFilter(&benchmarkExit);
            // 12-13. Centred, shown, init handler, then the event loop until the window is released.
            window.centre();
            window.activate();

            exitCode = application.exec();
            session.OBRW1 = nullptr;
        },
        "MAIN");
    return exitCode;
}

}  // namespace app::ui

// SPDX-License-Identifier: MIT
#include "app/ui/startup.h"

#include "app/startup.h"
#include "catalogue/catalogue.h"
#include "spreadsheet/spreadsheet.h"
#include "core/text/date.h"
#include "gui/application.h"
#include "gui/error_handler.h"
#include "gui/message_box.h"
#include "platform/instance_guard.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <QCloseEvent>
#include <QWidget>

namespace app::ui {
namespace {

// The main window until the full one is built: closing it ends the program.
class PlainMainWindow : public QWidget {
public:
    explicit PlainMainWindow(std::function<void()> onRelease) : m_onRelease(std::move(onRelease))
    {
        setObjectName(QStringLiteral("Forma_1"));
        setWindowTitle(QString::fromUtf8(kProgramCaption));
        resize(640, 480);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        gui::guarded(m_onRelease, "ONCLOSEFORMA1");
        event->accept();
    }

private:
    std::function<void()> m_onRelease;
};

}  // namespace

int MAIN(int& argc, char** argv, const platform::InstanceGuard& guard)
{
    // 1-2. Paths from the program's own file; the program-wide values start empty.
    Session session = makeSession(platform::executablePath());
    // 3. Environment.
    applyEnvironment(core::text::currentYear());

    gui::Application application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // 4. A second copy from the same path says so and ends, touching nothing.
    if (guard.anotherCopyRunning()) {
        gui::BoxOptions options;
        options.systemModal = true;
        options.topmost = true;
        gui::stopBox(gui::fromUtf8(secondCopyMessage(session.programFile)), QStringLiteral("Stop"), options);
        platform::exitNow(0);
    }

    gui::setErrorLogFolder(session.dataFolder);
    int exitCode = 0;
    gui::guarded(
        [&] {
            // 5. The working folder starts as the program folder.
            session.CPUBFINDDIR = platform::withoutTrailingSeparator(session.defaultFolder);
            // 7. The test workbooks; whatever happens, start-up goes on.
            gui::BoxReporter reporter;
            spreadsheet::MYCREATEXLS(session.CPUBFINDDIR, reporter, gui::pumpEvents);
            // 8-9. The catalogue of the working folder, open under DBMAIN with its tags.
            catalogue::MYCREATEDBFDIR(session.tablePath, session.CPUBFINDDIR);
            session.indexFiles = catalogue::MYUSEDBFINDEX(session.tablePath);

            auto window = std::make_unique<PlainMainWindow>([&] {
                ONCLOSEFORMA1(session.tablePath, session.indexFiles);
                QCoreApplication::exit(0);
            });
            window->show();
            exitCode = application.exec();
        },
        "MAIN");
    return exitCode;
}

}  // namespace app::ui

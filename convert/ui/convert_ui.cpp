// SPDX-License-Identifier: MIT
#include "convert/ui/convert_ui.h"

#include "convert/ui/conversion_window.h"
#include "core/text/environment.h"
#include "gui/application.h"
#include "gui/error_handler.h"
#include "gui/message_box.h"
#include "gui/screen.h"
#include "platform/process.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace convert::ui {
namespace {

ProgramStarter g_starter;
QPointer<ConversionWindow> g_running;
std::vector<QPointer<QWidget>> g_closeAfterwards;  // windows whose close waits for the running conversion

ProgramStarter currentStarter() { return g_starter ? g_starter : ProgramStarter(platform::startDetached); }

void logError(const std::string& error, const std::string& where) { gui::appendErrorLog(error, where); }

// Marks the conversion as running for its lifetime, so that a second one only raises the window; the owner
// (the main window, which stays usable meanwhile) shows the busy pointer over it.
class RunningConversion {
public:
    RunningConversion(ConversionWindow* window, QWidget* owner) : m_owner(owner)
    {
        g_running = window;
        if (m_owner) {
            m_hadCursor = m_owner->testAttribute(Qt::WA_SetCursor);
            m_cursor = m_owner->cursor();
            m_owner->setCursor(Qt::BusyCursor);
        }
    }
    ~RunningConversion()
    {
        g_running = nullptr;
        if (m_owner) {
            if (m_hadCursor)
                m_owner->setCursor(m_cursor);
            else
                m_owner->unsetCursor();
        }
        // Queued: the conversion's caller finishes (the grid takes its result) before the window goes.
        for (const QPointer<QWidget>& window : std::exchange(g_closeAfterwards, {}))
            QMetaObject::invokeMethod(
                qApp, [window] { if (window) window->close(); }, Qt::QueuedConnection);
    }
    RunningConversion(const RunningConversion&) = delete;
    RunningConversion& operator=(const RunningConversion&) = delete;

private:
    QPointer<QWidget> m_owner;
    bool m_hadCursor = false;
    QCursor m_cursor;
};

}  // namespace

ConversionWindow* runningConversion() { return g_running.data(); }

bool raiseRunningConversion()
{
    ConversionWindow* running = runningConversion();
    if (!running)
        return false;
    running->show();
    running->raise();
    running->activateWindow();
    return true;
}

bool deferCloseWhileConverting(QWidget* window)
{
    if (!raiseRunningConversion())
        return false;
    if (std::find(g_closeAfterwards.begin(), g_closeAfterwards.end(), window) == g_closeAfterwards.end())
        g_closeAfterwards.emplace_back(window);
    return true;
}

void setProgramStarter(ProgramStarter starter) { g_starter = std::move(starter); }

void runWhilePumping(const std::function<void()>& work)
{
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Posted, so it is not lost when the work ends before the loop has started.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    // The loop also ends when the application quits; the work is still waited for.
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

std::optional<ConversionResult> CONVERTXLS(const std::string& workbookName, const std::filesystem::path& workingFolder,
                                           QWidget* owner)
{
    if (raiseRunningConversion())
        return std::nullopt;
    const std::string csvName = convert::csvNameFor(workbookName);
    // On the heap and watched: the owner may take its windows with it while events are processed.
    QPointer<ConversionWindow> window = new ConversionWindow(owner, gui::fromUtf8(workbookName), gui::fromUtf8(csvName));
    RunningConversion running(window, owner ? owner->window() : nullptr);
    window->setBusy(true);
    gui::centreOnScreen(window, QSize(kOuterWidth, kOuterHeight));
    window->show();
    window->raise();
    window->clip()->play();
    gui::pumpEvents();  // the window paints before the work starts

    WidgetControls controls(window);
    gui::BoxReporter reporter(window);
    ConversionServices services = convert::defaultServices(reporter, &controls);
    services.startProgram = currentStarter();
    services.logError = logError;
    services.runWork = runWhilePumping;

    std::optional<ConversionResult> result;
    try {
        convert::STARTCONVERTCSV(result, workbookName, workingFolder, csvName, services);
    } catch (...) {
        delete window.data();
        throw;
    }
    if (window) {
        window->setBusy(false);
        window->close();
        delete window.data();
    }
    return result;
}

void OPENXLSFILE(const std::filesystem::path& path, QWidget* owner)
{
    gui::BoxReporter reporter(owner);
    ConversionServices services = convert::defaultServices(reporter);
    services.startProgram = currentStarter();
    services.logError = logError;
    convert::OPENXLSFILE(path, services);
}

void openInNotepad(const std::filesystem::path& path) { convert::openInNotepad(path, currentStarter()); }

}  // namespace convert::ui

// SPDX-License-Identifier: MIT
#include "convert/ui/convert_ui.h"

#include "convert/messages.h"
#include "convert/ui/conversion_window.h"
#include "core/text/environment.h"
#include "core/text/message.h"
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

// Runs one workbook or a batch through the conversion while its window stays live on the GUI
// thread. CONVERTXLS and CONVERTBATCH follow the same path: refuse if a conversion window already
// exists, create the window, mark it busy, paint it, fill in the services, convert, then release
// the window. File-level variables hold the program starter, the running window and the closes put
// off until the end; RunningConversion sets and clears the last two. The blocking work goes
// through runWhilePumping, so the user can act on other windows meanwhile, and the code must
// expect its own window to vanish during it.
ProgramStarter g_starter;
// Turns null by itself when the window is destroyed, so it never dangles even if the owner takes
// the window with it.
QPointer<ConversionWindow> g_running;
std::vector<QPointer<QWidget>> g_closeAfterwards;  // windows whose close waits for the running conversion

// Looked up anew for each conversion or viewing, so a starter set meanwhile applies from the next
// one; the services already filled keep their own.
ProgramStarter currentStarter() { return g_starter ? g_starter : ProgramStarter(platform::startDetached); }

void logError(const std::string& error, const std::string& where) { gui::appendErrorLog(error, where); }

// Marks the conversion as running for its lifetime, so that a second one only raises the window; the owner
// (the main window, which stays usable meanwhile) shows the busy pointer over it.
class RunningConversion {
public:
    // Saves what the destructor needs to put the pointer back. `owner` may be null, and then no
    // pointer is changed.
    RunningConversion(ConversionWindow* window, QWidget* owner) : m_owner(owner)
    {
        g_running = window;
        if (m_owner) {
            m_hadCursor = m_owner->testAttribute(Qt::WA_SetCursor);
            m_cursor = m_owner->cursor();
            m_owner->setCursor(Qt::BusyCursor);
        }
    }
    // Runs on a normal return and on an exception alike, after the conversion window has been
    // deleted, so the owner never stays with the busy pointer.
    ~RunningConversion()
    {
        g_running = nullptr;
        if (m_owner) {
            // An owner without a pointer of its own inherits one; setting the saved pointer there
            // would fix it for good, so it is unset instead.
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
    // A copy would restore the pointer and end the running state a second time, while the
    // conversion is still going on.
    RunningConversion(const RunningConversion&) = delete;
    RunningConversion& operator=(const RunningConversion&) = delete;

private:
    // Watched, since the owner can be destroyed while events are processed during the conversion.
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
    // Repeated attempts to close the same window add a single entry, so it receives one close
    // request when the conversion ends.
    if (std::find(g_closeAfterwards.begin(), g_closeAfterwards.end(), window) == g_closeAfterwards.end())
        g_closeAfterwards.emplace_back(window);
    return true;
}

void setProgramStarter(ProgramStarter starter) { g_starter = std::move(starter); }

// The lambda captures the local variables by reference, which holds because the thread is joined
// before they go out of scope.
void runWhilePumping(const std::function<void()>& work)
{
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            // An exception leaving a thread's function would terminate the program, so it is
            // carried over. It is written before the join and read after it, so no lock is needed.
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

// STARTCONVERTCSV fills `result` by reference; it stays empty when no CSV came out. An exception
// deletes the window first and then goes on to the caller.
std::optional<ConversionResult> CONVERTXLS(const std::string& workbookName, const std::filesystem::path& workingFolder,
                                           QWidget* owner)
{
    if (raiseRunningConversion())
        return std::nullopt;
    const std::string csvName = convert::csvNameFor(workbookName);
    // On the heap and watched: the owner may take its windows with it while events are processed.
    QPointer<ConversionWindow> window =
        new ConversionWindow(owner, gui::fromUtf8(workbookName), gui::fromUtf8(csvName));
    // Declared after the window pointer and destroyed at the return, when the window is already
    // gone; the postponed closes are queued only then.
    RunningConversion running(window, owner ? owner->window() : nullptr);
    // Set before the window is shown, so that there is no moment at which its close box could end
    // it under the conversion.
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
        // Must come before close(), which does nothing while the window is busy.
        window->setBusy(false);
        window->close();
        // Deleting null is harmless, so this holds even if closing has already destroyed the
        // window.
        delete window.data();
    }
    return result;
}

// Builds the lines with ";" as the line break, then turns each "; " into ",". So "записей = 5;
// Сумма = 10" stays one line as "записей = 5, Сумма = 10".
std::string batchSummary(const std::vector<BatchItem>& items, bool cancelled)
{
    std::string text = core::text::ruler() + ";;Итоги конвертирования:;;";
    std::size_t files = 0;
    std::size_t records = 0;
    double sum = 0.0;
    for (const BatchItem& item : items) {
        const ConversionOutcome& o = item.outcome;
        std::string name = item.workbookName;
        // A ";" in a file name would be shown as a line break: "a;b.xls" is listed as "a,b.xls".
        for (char& c : name)
            if (c == ';')
                c = ',';
        // A failed workbook gets its line with the reason but adds nothing to the totals: with
        // three items and one failure, "файлов" is 2.
        if (!o.result) {
            text += name + ": ошибка: " + o.failure + ";";
            continue;
        }
        ++files;
        records += o.count;
        sum += o.total;
        text += name + ": Количество записей = " + countText(o.count) + "; Сумма = " + totalText(o.total);
        if (!o.dated)
            text += ", нет строк с датой";
        else if (!o.check.clean())
            text += ", замечания: " + findingsInBrief(o.check);
        text += ";";
    }
    // Counts every item handled, failed ones included, unlike the grand total below.
    if (cancelled)
        text += ";Конвертирование остановлено: обработано файлов " + std::to_string(items.size()) + ".;";
    text += ";Всего: файлов = " + std::to_string(files) + "; Количество записей = " + countText(records) +
            "; Сумма = " + totalText(sum) + ";;";
    // The summary's own separators are "; " inside a line: keep them from breaking it.
    std::string shown;
    // Only a ";" directly followed by a space is replaced; the space itself is copied on the next
    // turn, and a ";" at the end of the text stays a line break.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ';' && i + 1 < text.size() && text[i + 1] == ' ')
            shown += ",";
        else
            shown += text[i];
    }
    return shown + core::text::ruler() + ";;";
}

std::vector<BatchItem> CONVERTBATCH(const std::vector<std::string>& workbookNames,
                                    const std::filesystem::path& workingFolder, QWidget* owner,
                                    const std::function<void(const BatchItem&)>& finished)
{
    std::vector<BatchItem> items;
    if (raiseRunningConversion() || workbookNames.empty())
        return items;
    // The names of the first workbook only fill the window at creation; the loop sets both labels
    // again for each file.
    QPointer<ConversionWindow> window = new ConversionWindow(owner, gui::fromUtf8(workbookNames.front()),
                                                             gui::fromUtf8(convert::csvNameFor(workbookNames.front())));
    RunningConversion running(window, owner ? owner->window() : nullptr);
    window->setBusy(true);
    window->setCancellable(true);
    gui::centreOnScreen(window, QSize(kOuterWidth, kOuterHeight));
    window->show();
    window->raise();
    window->clip()->play();
    gui::pumpEvents();

    WidgetControls controls(window);
    gui::BoxReporter reporter(window);
    ConversionServices services = convert::defaultServices(reporter, &controls);
    services.startProgram = currentStarter();
    services.logError = logError;
    services.runWork = runWhilePumping;
    services.quiet = true;

    bool cancelled = false;
    const std::size_t n = workbookNames.size();
    try {
        // The window is tested on each turn because it may be destroyed while a file is converted;
        // the loop then ends with the items gathered so far.
        for (std::size_t k = 0; k < n && window; ++k) {
            // Asked only between files: a request made during file 2 of 5 lets that file finish
            // and stops before file 3. One made during the last file leaves `cancelled` false, as
            // nothing was skipped.
            if (window->cancelRequested()) {
                cancelled = true;
                break;
            }
            const std::string& name = workbookNames[k];
            const std::string csvName = convert::csvNameFor(name);
            window->inputStatus()->setText(QStringLiteral("Входящий файл: ") + gui::fromUtf8(name));
            // arg() applies to the last literal alone, so a "%1" within a file name is left as it
            // is. For k = 0 and n = 3 it gives "(файл 1 из 3)".
            window->resultStatus()->setText(QStringLiteral("Результат файл: ") + gui::fromUtf8(csvName) +
                                            QStringLiteral("  (файл %1 из %2)").arg(k + 1).arg(n));
            gui::pumpEvents();
            BatchItem item{name, convert::convertWorkbook(name, workingFolder, csvName, services)};
            items.push_back(item);
            // The reference passed is good only during the call, since a later push_back may move
            // the items.
            if (finished)
                finished(items.back());
        }
    } catch (...) {
        delete window.data();
        throw;
    }
    if (window) {
        window->setBusy(false);
        window->close();
        delete window.data();
    }
    // Owned by `owner`, because the conversion window no longer exists at this point.
    gui::BoxReporter summaryReporter(owner);
    summaryReporter.info("Итоги конвертирования", core::text::semicolonsToLineBreaks(batchSummary(items, cancelled)));
    return items;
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

// SPDX-License-Identifier: MIT
// The conversion window and CONVERTXLS, offscreen, with the boxes answered by the recording presenter.
#include "convert/ui/conversion_window.h"
#include "convert/ui/convert_ui.h"
#include "core/text/cp1251.h"
#include "core/text/date.h"
#include "core/text/environment.h"
#include "core/util/fault.h"
#include "gui/error_handler.h"
#include "gui/form.h"
#include "gui/named_access.h"
#include "gui/recording_presenter.h"
#include "gui/segmented_bar.h"
#include "spreadsheet/spreadsheet.h"
#include "tests/convert/test_support.h"
#include "tests/gui/offscreen_screen.h"

#include <QElapsedTimer>
#include <QFontInfo>
#include <QProgressBar>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using convert::testing::TempFolder;

// Exercises the conversion window and the calls that open it, with message boxes and program
// starts recorded instead of carried out. The fixture gives each test a temporary folder, an owner
// widget and the two recorders; a test makes workbooks there, runs a single or batch conversion
// and then looks at the result, the boxes, the starts and the files. The window is gone once such
// a call returns, so checks on it during a run sit in the presenter's onShow or in the batch
// callback. The last tests cover the helper that runs work on another thread while events are
// still handled.
int main(int argc, char** argv) { return testscreen::runTests(argc, argv, 1024, 768, 96); }

namespace {

struct Started {
    fs::path program;
    std::vector<std::string> arguments;
};

// Records the programs a conversion would start, for the life of the test.
class StartRecorder {
public:
    // The starter set here captures this object, so the recorder must stay at its address until
    // the destructor takes the starter out again. It reports success without starting anything.
    StartRecorder()
    {
        convert::ui::setProgramStarter([this](const fs::path& program, const std::vector<std::string>& arguments) {
            started.push_back({program, arguments});
            return true;
        });
    }
    // Installing an empty function keeps later starts from reaching a recorder that no longer
    // exists.
    ~StartRecorder() { convert::ui::setProgramStarter({}); }
    std::vector<Started> started;
};

class ConversionWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The epoch moves with the calendar instead of being fixed: in 2025 it would be 1975.
        core::text::environment().dateEpoch = core::text::currentYear() - 50;
        // Error logs go to the temporary folder; the test of a refused workbook reads its log back
        // from there.
        gui::setErrorLogFolder(m_folder.path());
        m_owner.setObjectName(QStringLiteral("Forma_1"));
        m_owner.resize(600, 400);
        // Showing the owner gives it a native window, which the layout test compares with the
        // conversion window's transient parent.
        m_owner.show();
    }

    // Makes a workbook in the temporary folder. Its reporter is a local one, so boxes raised while
    // creating it do not count in m_boxes. A failure is recorded but the path is still returned,
    // and the test goes on.
    fs::path makeTestWorkbook(const std::string& name = "test_00001.xls")
    {
        convert::testing::RecordingReporter reporter;
        const fs::path path = m_folder.path() / name;
        EXPECT_TRUE(spreadsheet::MYCREATENEWXLS(path, reporter));
        return path;
    }

    // Members are destroyed in reverse order: the starter is taken out first, and the folder goes
    // last, after everything that may still use files in it.
    TempFolder m_folder;
    QWidget m_owner;
    gui::RecordingPresenter m_boxes;
    StartRecorder m_starts;
};

TEST_F(ConversionWindowTest, HasTheLayoutAndSettingsOfWinCnvrt)
{
    convert::ui::ConversionWindow window(&m_owner, QStringLiteral("Отчёт.xls"), QStringLiteral("Отчёт.csv"));
    EXPECT_EQ(window.objectName(), QStringLiteral("Win_Cnvrt"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Конвертирую файл XLS в CSV"));
    window.show();
    // The outer size is fixed; the client area and CH are what the platform's frame leaves of it.
    EXPECT_EQ(window.frameGeometry().size(), QSize(455, 350));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    // The lower controls are placed upwards from the client height, so their expected positions
    // are computed from it: with a height of 320 the result line would be at 210 and the bar at
    // 230.
    const int ch = window.clientHeight();
    EXPECT_EQ(ch, window.height());
    EXPECT_GT(ch, 300);
    EXPECT_TRUE(window.isWindow());
    EXPECT_EQ(window.parentWidget(), &m_owner);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(window.windowModality(), Qt::NonModal);
    // Owned by the main window: a dialog-type window whose transient parent is the owner's, so the window
    // system keeps it above the owner and gives it no taskbar entry of its own.
    EXPECT_EQ(window.windowType(), Qt::Dialog);
    // A fatal check, because the next line dereferences the handle.
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->transientParent(), m_owner.windowHandle());
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(window.font().pixelSize(), 16);  // 12 points at 96 dpi

    EXPECT_EQ(window.clip()->objectName(), QStringLiteral("Avi_1"));
    EXPECT_EQ(window.clip()->geometry(), QRect(80, 5, 260, 40));
    EXPECT_EQ(window.clip()->frameCount(), 16);
    EXPECT_EQ(window.inputStatus()->geometry(), QRect(20, 77, 440, 20));
    EXPECT_EQ(window.inputStatus()->text(), QStringLiteral("Входящий файл: Отчёт.xls"));
    EXPECT_EQ(window.note()->geometry(), QRect(20, 100, 440, 60));
    EXPECT_TRUE(window.note()->text().startsWith(
        QStringLiteral("Здесь будет ваша обработка файла !\nПример: проверка суммы 7-й столбца в файле !")));
    EXPECT_EQ(window.resultStatus()->geometry(), QRect(20, ch - 110, 440, 20));
    EXPECT_EQ(window.resultStatus()->text(), QStringLiteral("Результат файл: Отчёт.csv"));
    EXPECT_EQ(window.bar()->geometry(), QRect(20, ch - 90, 410, 34));
    EXPECT_EQ(window.bar()->minimum(), 0);
    EXPECT_EQ(window.bar()->maximum(), 100);
    EXPECT_EQ(window.bar()->value(), 0);
    EXPECT_EQ(window.bar()->orientation(), Qt::Horizontal);
    // Controls are found by name without regard to case.
    EXPECT_EQ(gui::findControl(&window, QStringLiteral("status2")), window.resultStatus());
}

TEST_F(ConversionWindowTest, ProgressBarIsDrawnInSegments)
{
    convert::ui::ConversionWindow window(&m_owner, QStringLiteral("a.xls"), QStringLiteral("a.csv"));
    window.show();
    window.bar()->setValue(50);
    const QImage image = window.bar()->grab().toImage();
    const QColor fill = window.bar()->palette().color(QPalette::Highlight);
    // Along the middle row: runs of the fill colour with gaps between them over the first half, none after.
    const int y = image.height() / 2;
    // Counts the changes from gap to fill along the row and remembers the last filled pixel. A
    // smooth bar would give a single run.
    int runs = 0;
    int lastFilled = -1;
    bool inRun = false;
    for (int x = 0; x < image.width(); ++x) {
        // The colour must match exactly, so a blended or shaded pixel counts as a gap.
        const bool filled = image.pixelColor(x, y) == fill;
        if (filled && !inRun)
            ++runs;
        if (filled)
            lastFilled = x;
        inRun = filled;
    }
    // The cast is unchecked and relies on the window really creating a SegmentedBar.
    const auto* bar = static_cast<gui::SegmentedBar*>(window.bar());
    const int step = bar->segmentWidth() + gui::SegmentedBar::kGap;
    // The bar is 410 pixels wide, so half of it less 6 is 199; with a step of 12, for example, at
    // least 16 runs are required.
    EXPECT_GE(runs, (image.width() / 2 - 6) / step) << "segments, not one smooth run";
    // Keeps the test meaningful if the step were so wide that the bound above fell to almost
    // nothing.
    EXPECT_GT(runs, 3);
    // The end of the fill may miss the middle by one segment and its gap, in either direction.
    EXPECT_LE(lastFilled, image.width() / 2 + step);
    EXPECT_GE(lastFilled, image.width() / 2 - step);
}

TEST_F(ConversionWindowTest, ClipPlaysFromTheFirstFrameAtTenFramesASecond)
{
    convert::ui::ConversionWindow window(&m_owner, QStringLiteral("a.xls"), QStringLiteral("a.csv"));
    window.show();
    window.clip()->play();
    // No events have been handled since play(), so a timer cannot have moved the clip on yet.
    EXPECT_EQ(window.clip()->frameIndex(), 0);
    EXPECT_EQ(window.clip()->frameInterval(), 100);
    QElapsedTimer clock;
    clock.start();
    // Frames advance only while events are processed. The five-second limit turns a clip that
    // stands still into a failed check instead of a hang.
    while (window.clip()->frameIndex() == 0 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The index is looked at after each short pass, far more often than the 100 ms interval, so
    // the first change seen is the step to frame 1.
    EXPECT_EQ(window.clip()->frameIndex(), 1);
}

TEST_F(ConversionWindowTest, TestWorkbookConvertsEndToEnd)
{
    makeTestWorkbook();
    // Both flags start false, so the checks at the end also fail if no box was ever shown.
    bool windowSeen = false;
    bool ownerBusy = false;
    // Runs inside CONVERTXLS, while the box is being answered. A failed ASSERT in here leaves the
    // lambda and not the test, but windowSeen then stays false and is caught below.
    m_boxes.onShow = [&](const gui::ShownBox&) {
        // The main window shows that a conversion runs, as long as it runs.
        ownerBusy = m_owner.cursor().shape() == Qt::BusyCursor;
        // The result box comes while the window is still up, its progress at the end.
        QWidget* window = gui::findWindow(QStringLiteral("win_cnvrt"));
        ASSERT_NE(window, nullptr);
        windowSeen = window->isVisible();
        EXPECT_TRUE(gui::controlProperty(gui::findControl(window, QStringLiteral("Status2")), QStringLiteral("Value"))
                        .toString()
                        .endsWith(QStringLiteral("          100%")));
        // A new window has a bar from 0 to 100; by now the conversion has given it a range of its
        // own, starting at 3, and the value 106 goes with the 100% in the status text.
        EXPECT_EQ(
            gui::controlProperty(gui::findControl(window, QStringLiteral("Bar_2")), QStringLiteral("Value")).toInt(),
            106);
        EXPECT_EQ(
            gui::controlProperty(gui::findControl(window, QStringLiteral("Bar_2")), QStringLiteral("RangeMin")).toInt(),
            3);
    };
    // The call returns after the box has been answered, so the callback above has finished by the
    // next line.
    std::optional<convert::ConversionResult> result =
        convert::ui::CONVERTXLS("test_00001.xls", m_folder.path(), &m_owner);

    ASSERT_TRUE(result.has_value());
    const fs::path csv = m_folder.path() / "test_00001.csv";
    EXPECT_EQ(*result, (convert::ConversionResult{"test_00001.csv", static_cast<std::int64_t>(fs::file_size(csv)),
                                                  core::text::today()}));
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].icon, gui::BoxIcon::Information);
    EXPECT_EQ(m_boxes.boxes[0].title, QStringLiteral("Инфо!"));
    // The count takes in more than the data: 101 data rows, the empty row and the "End table" row
    // make 103.
    EXPECT_TRUE(m_boxes.boxes[0].text.contains(QStringLiteral("Количество записей = 103\r\n")));
    // The first and last amounts in the CSV are 95.5 and -54.5, whose mean is 20.5; times the 101
    // data rows that gives 2 070.50.
    EXPECT_TRUE(m_boxes.boxes[0].text.contains(QStringLiteral("Сумма по 7-му столбцу = 2 070.50\r\n")));
    EXPECT_TRUE(windowSeen);
    EXPECT_TRUE(ownerBusy);
    EXPECT_NE(m_owner.cursor().shape(), Qt::BusyCursor);
    // The CSV: the 101 data rows, the empty row and "End table", each with CR LF.
    std::ifstream in(csv, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string date = core::text::formatDateLong(core::text::today());
    // A prefix check: the file must begin with the first row and the date of the second. The
    // expected text is UTF-8 in this source and is converted because the CSV is in code page 1251.
    EXPECT_EQ(
        bytes.rfind(core::text::utf8ToCp1251(date + ";90101013;001;Улица - пример;11A;3;95,5\r\n" + date + ";"), 0),
        0u);
    // The search text begins at the separator after the date, so the date of the last data row is
    // not part of the check.
    EXPECT_NE(bytes.find(core::text::utf8ToCp1251(
                  ";901010113;001;Улица - пример;11A;103;-54,5\r\n;;;;;;\r\nEnd table;;;;;;\r\n")),
              std::string::npos);
    // Notepad on the CSV; the window is gone.
    ASSERT_EQ(m_starts.started.size(), 1u);
    EXPECT_EQ(m_starts.started[0].arguments, (std::vector<std::string>{csv.string()}));
    EXPECT_EQ(gui::findWindow(QStringLiteral("Win_Cnvrt")), nullptr);
    EXPECT_EQ(convert::ui::runningConversion(), nullptr);
}

TEST_F(ConversionWindowTest, SecondConversionRaisesTheRunningWindowAndStartsNothing)
{
    makeTestWorkbook();
    makeTestWorkbook("second.xls");
    // Starts with a value, so that an empty result afterwards can come only from the refused
    // second call.
    std::optional<convert::ConversionResult> second = convert::ConversionResult{};
    m_boxes.onShow = [&](const gui::ShownBox&) {
        // Relies on the box being stored before onShow is called. Without the count, a box raised
        // by the nested call would start yet another conversion from here.
        if (m_boxes.boxes.size() == 1)
            second = convert::ui::CONVERTXLS("second.xls", m_folder.path(), &m_owner);
    };
    EXPECT_TRUE(convert::ui::CONVERTXLS("test_00001.xls", m_folder.path(), &m_owner).has_value());
    EXPECT_FALSE(second.has_value());
    EXPECT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_FALSE(fs::exists(m_folder.path() / "second.csv"));
    EXPECT_EQ(m_starts.started.size(), 1u);
    EXPECT_FALSE(convert::ui::raiseRunningConversion());  // none runs any more
}

// Closing the main window mid-conversion would delete the catalogue the conversion is about to write into:
// the close waits, and happens by itself once the conversion has ended.
TEST_F(ConversionWindowTest, MainWindowClosedDuringAConversionClosesWhenItEnds)
{
    makeTestWorkbook();
    gui::Form main;
    int released = 0;
    // The guard returns false, which refuses the close, as long as the conversion has taken charge
    // of it.
    main.setCloseGuard([&main] { return !convert::ui::deferCloseWhileConverting(&main); });
    main.setReleaseHandler([&released] { ++released; });
    main.show();
    // Starts true, so the test fails if the callback never runs.
    bool closedDuring = true;
    m_boxes.onShow = [&](const gui::ShownBox&) {
        closedDuring = main.close();
        main.close();  // asked twice: still one close afterwards
    };
    EXPECT_TRUE(convert::ui::CONVERTXLS("test_00001.xls", m_folder.path(), &main).has_value());
    EXPECT_FALSE(closedDuring);
    // The conversion is over, but the postponed close still waits for the event loop; the form
    // must not be released inside CONVERTXLS.
    EXPECT_EQ(released, 0);
    EXPECT_TRUE(main.isVisible());
    // This pass delivers the postponed close. Two requests were made, and the release handler must
    // still run once.
    QCoreApplication::processEvents();
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(main.isVisible());
    EXPECT_TRUE(main.isReleased());
}

// The failure path of a single conversion: CONVERTXLS throws nothing to its caller but returns an
// empty result, shows one stop box, writes the log and removes its window, and no program is
// started for a CSV.
TEST_F(ConversionWindowTest, RefusedWorkbookIsReportedLoggedAndTheProgramGoesOn)
{
    // An OLE2 signature and then nothing: a copy cut off early.
    std::ofstream(m_folder.path() / "page.xls", std::ios::binary)
        << "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" << std::string(40, '\0');
    std::optional<convert::ConversionResult> result = convert::ui::CONVERTXLS("page.xls", m_folder.path(), &m_owner);
    EXPECT_FALSE(result.has_value());
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].icon, gui::BoxIcon::Stop);
    EXPECT_EQ(m_boxes.boxes[0].title, QStringLiteral("Ошибка!"));
    EXPECT_TRUE(m_boxes.boxes[0].text.contains(QStringLiteral("page.xls")));
    std::ifstream log(gui::errorLogPath(), std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(html.find("page.xls"), std::string::npos);
    // The log names the operation that failed as well as the file.
    EXPECT_NE(html.find("Workbooks:Open"), std::string::npos);
    EXPECT_TRUE(m_starts.started.empty());
    EXPECT_EQ(gui::findWindow(QStringLiteral("Win_Cnvrt")), nullptr);
}

TEST_F(ConversionWindowTest, BatchConvertsEachFileInOneWindowAndEndsWithOneSummary)
{
    makeTestWorkbook("a.xls");
    // The bad file stands between two good ones, so the test also shows that the batch carries on
    // after a failure.
    std::ofstream(m_folder.path() / "broken.xls", std::ios::binary) << "plain text";
    makeTestWorkbook("c.xls");
    std::vector<QString> statuses;
    std::vector<std::string> finished;
    // The callback is called once per file while the shared window is still open, which is when
    // the status text can be read.
    const auto items = convert::ui::CONVERTBATCH(
        {"a.xls", "broken.xls", "c.xls"}, m_folder.path(), &m_owner, [&](const convert::ui::BatchItem& item) {
            finished.push_back(item.workbookName);
            QWidget* window = gui::findWindow(QStringLiteral("Win_Cnvrt"));
            ASSERT_NE(window, nullptr);
            statuses.push_back(
                gui::controlProperty(gui::findControl(window, QStringLiteral("Status2")), QStringLiteral("Value"))
                    .toString());
        });
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(finished, (std::vector<std::string>{"a.xls", "broken.xls", "c.xls"}));
    // The counter follows the position in the list, failed files included: c.xls is 3 of 3
    // although it is the second one converted.
    EXPECT_TRUE(statuses[0].startsWith(QStringLiteral("Результат файл: a.csv  (файл 1 из 3)")))
        << statuses[0].toStdString();
    EXPECT_TRUE(statuses[2].startsWith(QStringLiteral("Результат файл: c.csv  (файл 3 из 3)")));
    EXPECT_TRUE(items[0].outcome.result.has_value());
    EXPECT_FALSE(items[1].outcome.result.has_value());
    EXPECT_FALSE(items[1].outcome.failure.empty());
    EXPECT_TRUE(fs::exists(m_folder.path() / "c.csv"));
    // No Notepad and no box per file: the summary alone.
    EXPECT_TRUE(m_starts.started.empty());
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].title, QStringLiteral("Итоги конвертирования"));
    const QString& text = m_boxes.boxes[0].text;
    EXPECT_TRUE(text.contains(
        QStringLiteral("a.xls: Количество записей = 103, Сумма = 2 070.50, замечания: пустых или нечисловых сумм 1, "
                       "записей без даты 1, пустых строк 1\r\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("broken.xls: ошибка: ")));
    // The totals leave out the broken file: twice 103 records is 206, and twice 2 070.50 is 4
    // 141.00.
    EXPECT_TRUE(text.contains(QStringLiteral("Всего: файлов = 2, Количество записей = 206, Сумма = 4 141.00\r\n")));
    EXPECT_EQ(gui::findWindow(QStringLiteral("Win_Cnvrt")), nullptr);
    // The protocol of each conversion is kept for the grid's menu.
    const auto report = convert::lastReport(m_folder.path() / "c.xls");
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->count, 103u);
    EXPECT_EQ(report->check.emptyRecordCount, 1u);
}

TEST_F(ConversionWindowTest, ClosingTheBatchWindowStopsAfterTheCurrentFile)
{
    makeTestWorkbook("a.xls");
    makeTestWorkbook("b.xls");
    const auto items =
        convert::ui::CONVERTBATCH({"a.xls", "b.xls"}, m_folder.path(), &m_owner, [&](const convert::ui::BatchItem&) {
            // The callback comes after a.xls is done. Closing the window here must stop the batch
            // before b.xls while keeping the finished a.csv, and the list returned holds just the
            // files that were handled.
            if (QWidget* window = gui::findWindow(QStringLiteral("Win_Cnvrt")))
                window->close();  // the close box
        });
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(fs::exists(m_folder.path() / "a.csv"));
    EXPECT_FALSE(fs::exists(m_folder.path() / "b.csv"));
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_TRUE(m_boxes.boxes[0].text.contains(QStringLiteral("Конвертирование остановлено: обработано файлов 1.")));
    EXPECT_EQ(gui::findWindow(QStringLiteral("Win_Cnvrt")), nullptr);
}

TEST_F(ConversionWindowTest, ViewingAWorkbookStartsTheViewer)
{
    const fs::path workbook = makeTestWorkbook();
    convert::ui::OPENXLSFILE(workbook, &m_owner);
    ASSERT_EQ(m_starts.started.size(), 1u);
    EXPECT_EQ(m_starts.started[0].program.filename(), "tabvert-sheetview");
    EXPECT_EQ(m_starts.started[0].arguments, (std::vector<std::string>{workbook.string()}));
    // The name contains a space: the path must arrive as one argument, neither split nor quoted.
    convert::ui::openInNotepad(m_folder.path() / "a b.csv");
    ASSERT_EQ(m_starts.started.size(), 2u);
    EXPECT_EQ(m_starts.started[1].arguments, (std::vector<std::string>{(m_folder.path() / "a b.csv").string()}));
}

TEST(RunWhilePumping, EventsGoOnWhileTheWorkRuns)
{
    // A plain int is enough because the timer fires on this thread; onWorker is atomic because the
    // work sets it from another one.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    std::atomic<bool> onWorker{false};
    const std::thread::id gui = std::this_thread::get_id();
    convert::ui::runWhilePumping([&] {
        onWorker = std::this_thread::get_id() != gui;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    EXPECT_TRUE(onWorker);
    // In 300 ms a 20 ms timer can fire about 15 times; asking for 5 leaves room for a busy
    // machine. If the wait blocked this thread, the count would be 0.
    EXPECT_GE(ticks, 5);
}

TEST(RunWhilePumping, WhatTheWorkThrowsIsThrownHere)
{
    // The fault is raised on the worker and must reach the caller with its type intact, not end
    // the program there.
    EXPECT_THROW(convert::ui::runWhilePumping([] { throw core::Fault("broken", "Workbook:SaveAs"); }), core::Fault);
    convert::ui::runWhilePumping([] {});  // ends at once without hanging
}

}  // namespace

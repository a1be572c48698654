// SPDX-License-Identifier: MIT
// PROCESSINGCSV on real files: progress protocol, boxes, the rewrite, the result and the opener.
#include "convert/convert.h"
#include "convert/messages.h"
#include "core/text/cp1251.h"
#include "core/text/date.h"
#include "core/text/message.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using convert::testing::RecordingControls;
using convert::testing::RecordingReporter;
using convert::testing::TempFolder;

namespace {

const std::string kRuler = core::text::ruler();
const std::string kBase = "Результат файл: report.csv";

// One run's recorders and the services wired to them. The services hold pointers to this object's
// own members and a lambda that captures this, so a copied or moved Conversion would still report
// into the old one; create it in place and keep it there.
struct Conversion {
    RecordingReporter reporter;
    RecordingControls window;
    std::vector<std::pair<fs::path, std::vector<std::string>>> started;
    convert::ConversionServices services;

    Conversion()
    {
        services.reporter = &reporter;
        services.window = &window;
        // Records the request and reports success, so no editor is started by a test run.
        services.startProgram = [this](const fs::path& program, const std::vector<std::string>& arguments) {
            started.emplace_back(program, arguments);
            return true;
        };
        services.dateEpoch = 1975;
    }
    // The workbook is no more than a name here: the tests calling this put no such file in the
    // folder. It appears in the wrong-format box, while the result box names the CSV. An empty
    // optional means the rewrite failed.
    std::optional<convert::ConversionResult> process(const TempFolder& folder, const std::string& csv = "report.csv",
                                                     const std::string& workbook = "report.xls")
    {
        return convert::PROCESSINGCSV(folder.path(), csv, workbook, services);
    }
};

// Builds dated lines of seven fields with the amount last, each ended by CR LF. The conversion
// also counts the empty text after the last CR LF as a line, so a file of n such lines has N = n +
// 1.
std::string registerLines(int count, const char* amount = "1")
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "01.02.25;100;2;Улица;4;5;" + std::string(amount) + "\r\n";
    return text;
}

TEST(ProcessingCsv, SevenLinesFromLineOneShowSeventyOneThenHundredPercent)
{
    TempFolder folder;
    // Six register lines and the empty line after the final CR LF: N = 7, S = 1.
    folder.write("report.csv", registerLines(6));
    Conversion run;
    run.process(folder);

    // The label is read before anything is written to it, so each percent is added to the original
    // text and not to the previous percent.
    EXPECT_EQ(run.window.calls.front(), "get Status2.Value");
    EXPECT_EQ(run.window.callsStartingWith("set Bar_2.Range"),
              (std::vector<std::string>{"set Bar_2.RangeMin=1", "set Bar_2.RangeMax=7"}));
    EXPECT_EQ(run.window.callsStartingWith("set Status2"),
              (std::vector<std::string>{"set Status2.Value=" + kBase + "          71%",
                                        "set Status2.Value=" + kBase + "          100%"}));
    EXPECT_EQ(run.window.callsStartingWith("set Bar_2.Value").back(), "set Bar_2.Value=7");
    // A pump after the last assignments lets the window show the finished state.
    EXPECT_EQ(run.window.calls.back(), "pump");
}

TEST(ProcessingCsv, PercentCountsFromLineOneAndStatusEndsAtTheLastFifthLine)
{
    TempFolder folder;
    // Three title lines, then 9 register lines: N = 13, S = 4; fifth lines 5 and 10 inside the run.
    folder.write("report.csv", "Реестр\r\nза месяц\r\nДата;Л/с\r\n" + registerLines(9));
    Conversion run;
    run.services.pumpInterval = std::chrono::hours(1);  // no pump is due during the run
    run.process(folder);
    EXPECT_EQ(run.window.callsStartingWith("set Bar_2.Range"),
              (std::vector<std::string>{"set Bar_2.RangeMin=4", "set Bar_2.RangeMax=13"}));
    // (100 / 13) * 10 = 76.9: the last fifth line's text stands before the final one.
    EXPECT_EQ(run.window.callsStartingWith("set Status2"),
              (std::vector<std::string>{"set Status2.Value=" + kBase + "          76%",
                                        "set Status2.Value=" + kBase + "          100%"}));
}

TEST(ProcessingCsv, LargeRegisterIsNeverPumpedPerLine)
{
    TempFolder folder;
    folder.write("report.csv", registerLines(20000));
    Conversion run;
    run.services.pumpInterval = std::chrono::milliseconds(0);  // every check pumps
    std::optional<convert::ConversionResult> result = run.process(folder);
    std::size_t pumps = run.window.callsStartingWith("pump").size();
    EXPECT_GT(pumps, 2u);
    // Integer division: 20001 / 256 is 78, so at most 80 pumps are allowed for 20001 lines even
    // with a zero interval.
    EXPECT_LE(pumps, 20001 / 256 + 2);
    // Every status shown is a fifth line's, in increasing order, ending with 100%.
    std::vector<std::string> statuses = run.window.callsStartingWith("set Status2");
    // An assertion that stops the test, because size() - 2 below would wrap around on a shorter
    // list.
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses.back(), "set Status2.Value=" + kBase + "          100%");
    // (100 / 20001) * 20000 is 99.995, so this also shows that the percent is cut and not rounded:
    // rounding would give 100% one line early.
    EXPECT_EQ(statuses[statuses.size() - 2], "set Status2.Value=" + kBase + "          99%");  // line 20000 of 20001
    // All the lines are dated and have seven fields, so none is dropped and the size in bytes
    // equals that of the input.
    EXPECT_EQ(result->size, static_cast<std::int64_t>(registerLines(20000).size()));
}

// The title goes because it stands before the first dated line; the total line stays although it
// has no date. It also counts as a record, which makes 3 with the two payments, and adds nothing
// to the sum: 2 * 1234.56 = 2469.12.
TEST(ProcessingCsv, RewritesTheCsvReportsAndOpensIt)
{
    TempFolder folder;
    const std::string totalLine = core::text::utf8ToCp1251("Итого;;;;;;\r\n");  // as the export writes it
    folder.write("report.csv", "Реестр платежей;;;;;;\r\n" + registerLines(2, "1234,56") + totalLine);
    Conversion run;
    std::optional<convert::ConversionResult> result = run.process(folder);

    const std::string expected = registerLines(2, "1234,56") + totalLine;
    EXPECT_EQ(folder.read("report.csv"), expected);
    ASSERT_EQ(run.reporter.boxes.size(), 1u);
    EXPECT_FALSE(run.reporter.boxes[0].stop);
    EXPECT_EQ(run.reporter.boxes[0].title, "Инфо!");
    // The total line is number 4 because lines are counted in the file as it was before the title
    // was removed. Its empty amount is read as 0.00, so the difference is 0.00 - 2469.12 =
    // -2469.12. The disagreement is a warning inside the ordinary result box, not a stop box.
    EXPECT_EQ(run.reporter.boxes[0].text, core::text::semicolonsToLineBreaks(
                                              kRuler +
                                              ";;Результат конвертирования файла:  report.csv  !;;"
                                              "Количество записей = 3;;Сумма по 7-му столбцу = 2 469.12;;"
                                              "Для проверки посмотрите результирующий файл !;;" +
                                              kRuler +
                                              ";;"
                                              // The total line below the records does not agree with them.
                                              "ВНИМАНИЕ! Проверка реестра:;- итоговая строка 4: 0.00 - не совпадает: "
                                              "по записям 2 469.12, разница -2 469.12, оставлена в записях;"
                                              "Подробно: протокол конвертирования в меню таблицы.;;" +
                                              kRuler + ";;"));
    // The result carries the bare file name and the size after the rewrite, without the removed
    // title line.
    EXPECT_EQ(*result, (convert::ConversionResult{"report.csv", static_cast<std::int64_t>(expected.size()),
                                                  core::text::today()}));
    // Notepad on the CSV, the path as its one argument.
    ASSERT_EQ(run.started.size(), 1u);
    EXPECT_EQ(run.started[0].first, convert::notepadProgram());
#ifdef _WIN32
    EXPECT_EQ(run.started[0].first.filename(), "notepad.exe");  // the system's own Notepad there
#else
    EXPECT_EQ(run.started[0].first.filename(), "tabvert-notepad");
#endif
    EXPECT_EQ(run.started[0].second, (std::vector<std::string>{(folder.path() / "report.csv").string()}));
    // Only the CSV is left: the temporary file of the rewrite has been renamed over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(ProcessingCsv, NoDatedLineShowsTheWrongFormatBoxThenProcessesTheWholeFile)
{
    TempFolder folder;
    // The first line has the seven fields and is kept without a date; the second has two and is
    // dropped. With the empty text after the last CR LF, N is 3.
    folder.write("report.csv", "a;b;c;d;e;f;5\r\nx;y\r\n");
    Conversion run;
    std::optional<convert::ConversionResult> result = run.process(folder, "report.csv", "Отчёт;1.xls");

    ASSERT_EQ(run.reporter.boxes.size(), 2u);
    EXPECT_TRUE(run.reporter.boxes[0].stop);
    EXPECT_EQ(run.reporter.boxes[0].title, "Ошибка!");
    // The line breaks are put in after the name has been inserted, so the semicolon in the
    // workbook's name becomes a line break too.
    EXPECT_EQ(run.reporter.boxes[0].text,
              core::text::semicolonsToLineBreaks(
                  kRuler +
                  ";;Файл:  Отчёт;1.xls  - НЕПРАВИЛЬНОГО ФОРМАТА !;;Нужен файл следующего формата:;;"
                  "1-колонка = дата;2-колонка = л/счёт;3-колонка = код улицы;4-колонка = наименование улицы;"
                  "5-колонка = номер дома;6-колонка = номер квартиры;7-колонка = сумма оплаты;;" +
                  kRuler + ";;"));
    // The box comes before the bar's range is set, and the run still covers line 1 on.
    auto boxFirst = run.window.callsStartingWith("set Bar_2.Range");
    EXPECT_EQ(boxFirst, (std::vector<std::string>{"set Bar_2.RangeMin=1", "set Bar_2.RangeMax=3"}));
    EXPECT_FALSE(run.reporter.boxes[1].stop);
    EXPECT_NE(run.reporter.boxes[1].text.find("Количество записей = 1\r\n"), std::string::npos);
    EXPECT_EQ(folder.read("report.csv"), "a;b;c;d;e;f;5\r\n");
    // Thirteen characters and CR LF: the one line that was kept.
    EXPECT_EQ(result->size, 15);
    EXPECT_EQ(run.started.size(), 1u);
}

// What selects the stop box is the total, not the number of records: 5 + 5 - 10 = 0 with three
// valid lines.
TEST(ProcessingCsv, ZeroTotalShowsTheResultInAStopBox)
{
    TempFolder folder;
    folder.write("report.csv", registerLines(2, "5") + "01.02.25;1;2;3;4;5;-10\r\n");
    Conversion run;
    run.process(folder);
    ASSERT_EQ(run.reporter.boxes.size(), 1u);
    EXPECT_TRUE(run.reporter.boxes[0].stop);
    EXPECT_EQ(run.reporter.boxes[0].title, "Ошибка!");
    EXPECT_NE(run.reporter.boxes[0].text.find("Сумма по 7-му столбцу = 0.00\r\n"), std::string::npos);
}

// An absent file has no dated line and a zero total, so both stop conditions apply in turn. The
// run still returns a result, of size 0, which tells it apart from a failed rewrite.
TEST(ProcessingCsv, MissingCsvIsProcessedAsEmpty)
{
    TempFolder folder;
    Conversion run;
    std::optional<convert::ConversionResult> result = run.process(folder);
    ASSERT_EQ(run.reporter.boxes.size(), 2u);  // wrong format, then the result in a stop box
    EXPECT_NE(run.reporter.boxes[0].text.find("НЕПРАВИЛЬНОГО ФОРМАТА"), std::string::npos);
    EXPECT_TRUE(run.reporter.boxes[1].stop);
    EXPECT_NE(run.reporter.boxes[1].text.find("Количество записей = 0\r\n"), std::string::npos);
    EXPECT_EQ(result->size, 0);
    EXPECT_EQ(folder.read("report.csv"), "");
}

// The unreadable CSV is first taken as one without dated lines, as a missing file is; the run ends
// when its replacement fails. The final count of one entry shows that the temporary file is
// removed on this path as well.
TEST(ProcessingCsv, FailedRewriteIsReportedAndGivesNoResult)
{
    TempFolder folder;
    // A non-empty folder where the CSV should be: it can be neither read nor replaced.
    fs::create_directories(folder.path() / "report.csv" / "inside");
    Conversion run;
    std::optional<convert::ConversionResult> result = run.process(folder);
    // The wrong-format box, then the failure; no result box, no Notepad.
    ASSERT_EQ(run.reporter.boxes.size(), 2u);
    EXPECT_TRUE(run.reporter.boxes[1].stop);
    EXPECT_NE(run.reporter.boxes[1].text.find("Ошибка записи файла: " + (folder.path() / "report.csv").string()),
              std::string::npos);
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(run.started.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// The rewrite renames a new file over the CSV, and a new file has its own mode, so the old one
// must be carried over. Under the common umask of 022 a fresh file would be readable by others,
// which this mode is not.
TEST(ProcessingCsv, KeepsTheFilePermissions)
{
#ifdef _WIN32
    GTEST_SKIP() << "no permission bits there beyond read-only";
#endif
    TempFolder folder;
    fs::path csv = folder.write("report.csv", registerLines(1));
    fs::permissions(csv, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    Conversion run;
    run.process(folder);
    EXPECT_EQ(fs::status(csv).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(ProcessingCsv, WithoutAWindowOnlyTheBoxesAndTheFile)
{
    TempFolder folder;
    folder.write("report.csv", registerLines(3, "2,5"));
    Conversion run;
    // A null window is a supported setting: progress is skipped and the file is still processed.
    // The recorder still exists but is not connected.
    run.services.window = nullptr;
    run.process(folder);
    EXPECT_TRUE(run.window.calls.empty());
    EXPECT_EQ(folder.read("report.csv"), registerLines(3, "2,5"));
}

// What follows the last dot is replaced, whatever its length or case. A name without a dot counts
// as extension from its first character, so "report" becomes "csv" and not "report.csv".
TEST(CsvName, ReplacesTheLastExtension)
{
    EXPECT_EQ(convert::csvNameFor("report.xls"), "report.csv");
    EXPECT_EQ(convert::csvNameFor("report.xlsx"), "report.csv");
    EXPECT_EQ(convert::csvNameFor("a.b.xls"), "a.b.csv");
    EXPECT_EQ(convert::csvNameFor("Отчёт.XLS"), "Отчёт.csv");
    EXPECT_EQ(convert::csvNameFor("report"), "csv");
}

// The path holds spaces and a semicolon to show that it is handed over unquoted and unsplit, as
// one element of the argument list.
TEST(Notepad, StartsTheEditorWithThePathAsItsOnlyArgument)
{
    std::vector<std::pair<fs::path, std::vector<std::string>>> started;
    convert::openInNotepad(fs::path("/some folder/a b;c.csv"),
                           [&](const fs::path& program, const std::vector<std::string>& args) {
                               started.emplace_back(program, args);
                               return true;
                           });
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, convert::notepadProgram());
    EXPECT_EQ(started[0].second, (std::vector<std::string>{"/some folder/a b;c.csv"}));
}

}  // namespace

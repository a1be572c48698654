// SPDX-License-Identifier: MIT
// The export through the built-in application, on real workbooks in temporary folders.
#include "convert/convert.h"
#include "convert/messages.h"
#include "convert/payment_register.h"
#include "convert/workbook_export.h"
#include "core/text/cp1251.h"
#include "core/text/date.h"
#include "core/text/message.h"
#include "core/util/fault.h"
#include "core/util/path_text.h"
#include "spreadsheet/builtin_engine.h"
#include "spreadsheet/spreadsheet.h"
#include "test_support.h"

#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#ifndef _WIN32
#endif

namespace fs = std::filesystem;
using convert::testing::RecordingControls;
using convert::testing::RecordingReporter;
using convert::testing::TempFolder;

namespace {

// One recorded request to start a program. The fake service in Conversion stores these instead of
// launching anything, so a test can check which program was asked for and with which arguments.
struct Started {
    fs::path program;
    std::vector<std::string> arguments;
};

// A conversion's surroundings with recording fakes in place of the screen, the log and the program
// launcher. The services hold pointers to its members and lambdas that captured this, so it has to
// stay where it was built: a copy would still record into the first object.
struct Conversion {
    RecordingReporter reporter;
    RecordingControls window;
    std::vector<Started> started;
    std::vector<std::pair<std::string, std::string>> logged;
    int works = 0;
    convert::ConversionServices services;

    Conversion()
    {
        services.reporter = &reporter;
        services.window = &window;
        // Answers true, so the code under test takes the start as successful while nothing is run.
        services.startProgram = [this](const fs::path& program, const std::vector<std::string>& arguments) {
            started.push_back({program, arguments});
            return true;
        };
        services.logError = [this](const std::string& error, const std::string& where) {
            logged.emplace_back(error, where);
        };
        // Runs the work at once on the calling thread and counts the call. The work has ended when
        // this returns, so tests may look at files and boxes straight after a conversion, and a
        // count of zero shows that the conversion stopped before its work.
        services.runWork = [this](const std::function<void()>& work) {
            ++works;
            work();
        };
        // Fifty years before the current year, so a run in 2024 gives 1974. LargeExport hands this
        // same value to processRegister, so that both ways of judging the register read dates
        // alike.
        services.dateEpoch = core::text::currentYear() - 50;
    }
    // Converts one workbook of the folder to the CSV name derived from it. The member shares its
    // name with the namespace, which is harmless here: a name before :: is looked up only among
    // namespaces, types and templates.
    std::optional<convert::ConversionResult> convert(const TempFolder& folder, const std::string& workbook)
    {
        // Starts empty, so after a refusal the comparison below also shows that no result was
        // stored.
        std::optional<convert::ConversionResult> stored;
        auto result =
            convert::STARTCONVERTCSV(stored, workbook, folder.path(), convert::csvNameFor(workbook), services);
        // The outcome comes back twice, through the out parameter and as the return value, and the
        // two must agree. A mismatch marks the test as failed but does not stop it, so the caller
        // still gets the result.
        EXPECT_EQ(result, stored);
        return result;
    }
};

// Makes the program's own test workbook under the given name. It uses a reporter of its own, so a
// box shown while the workbook is made never enters the count of boxes a test expects from the
// conversion.
fs::path makeTestWorkbook(const TempFolder& folder, const std::string& name = "test_00001.xls")
{
    RecordingReporter reporter;
    const fs::path path = folder.path() / name;
    EXPECT_TRUE(spreadsheet::MYCREATENEWXLS(path, reporter));
    return path;
}

// The register lines of the test workbook as the conversion keeps them, in code page 1251.
std::string expectedTestRegister()
{
    // The day is taken when the test runs, because the workbook is dated with the day it was made;
    // no fixed text would match.
    const std::string date = core::text::formatDateLong(core::text::today());
    std::string text;
    for (int r = 3; r <= 103; ++r) {
        // The amounts fall by 1.5 a row, from 95.5 at r = 3 to -54.5 at r = 103, so whole and half
        // values alternate and both signs occur.
        const double amount = 100 - 1.5 * r;
        // The cast cuts towards zero: 95.5 gives "95" and -3.5 gives "-3", so adding ",5" below
        // restores the right value on both sides of zero.
        std::string shown = std::to_string(static_cast<long long>(amount));
        if (amount != static_cast<double>(static_cast<long long>(amount)))
            shown = (amount < 0 && amount > -1 ? "-0" : shown) + ",5";
        // Row 3 ends in "3;95,5" with the account 90101013, and row 4 in "4;94". At r = 67 the
        // amount is -0.5, whose whole part is 0 and has lost the sign; the "-0" above brings it
        // back as "-0,5".
        text += date + ";901010" + std::to_string(10 + r) + ";001;Улица - пример;11A;" + std::to_string(r) + ";" +
                shown + "\r\n";
    }
    // The row of empty cells and the closing row have no date, yet the register keeps them. With
    // the 101 dated rows they make 103 lines.
    text += ";;;;;;\r\nEnd table;;;;;;\r\n";
    // The text is built in UTF-8 and converted once at the end, so the tests compare bytes, and
    // the sizes they check are those of code page 1251, with one byte for a Cyrillic letter.
    return core::text::utf8ToCp1251(text);
}

// Counts the files and folders directly in the folder, without going deeper. Names that begin with
// a dot count too, so a temporary export left behind raises the number and fails the test.
std::size_t entries(const TempFolder& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()));
}

// The full path of a successful conversion: the CSV, the returned result, the result box, the
// progress range and the program started on the CSV.
TEST(Export, TestWorkbookGivesItsRegister)
{
    TempFolder folder;
    makeTestWorkbook(folder);
    Conversion run;
    std::optional<convert::ConversionResult> result = run.convert(folder, "test_00001.xls");

    // The fatal form, because the result is dereferenced below; the checks on the number of boxes
    // and starts guard the indexing after them in the same way.
    ASSERT_TRUE(result.has_value());
    const std::string expected = expectedTestRegister();
    EXPECT_EQ(folder.read("test_00001.csv"), expected);
    EXPECT_EQ(*result, (convert::ConversionResult{"test_00001.csv", static_cast<std::int64_t>(expected.size()),
                                                  core::text::today()}));
    ASSERT_EQ(run.reporter.boxes.size(), 1u);
    EXPECT_EQ(run.reporter.boxes[0].title, "Инфо!");
    // 103 is the 101 dated rows and the two closing lines. The total is 101 * 100 - 1.5 * (3 + ...
    // + 103) = 10100 - 1.5 * 5353 = 2070.5, shown with a space between thousands and two decimals.
    EXPECT_NE(run.reporter.boxes[0].text.find("Количество записей = 103\r\n"), std::string::npos);
    EXPECT_NE(run.reporter.boxes[0].text.find("Сумма по 7-му столбцу = 2 070.50\r\n"), std::string::npos);
    // Title and empty row dropped: the run starts at line 3 of 106.
    EXPECT_EQ(run.window.callsStartingWith("set Bar_2.Range"),
              (std::vector<std::string>{"set Bar_2.RangeMin=3", "set Bar_2.RangeMax=106"}));
    EXPECT_EQ(run.works, 1);
    ASSERT_EQ(run.started.size(), 1u);
    EXPECT_EQ(run.started[0].arguments, (std::vector<std::string>{(folder.path() / "test_00001.csv").string()}));
    EXPECT_TRUE(run.logged.empty());
}

TEST(Export, ExportReadInChunksGivesTheSameRegister)
{
    TempFolder folder;
    makeTestWorkbook(folder);
    // An older CSV of another length is in the way, so leftovers of it would show in the
    // comparison of contents and size.
    folder.write("test_00001.csv", "old");
    Conversion run;
    run.services.wholeReadLimit = 0;  // every export read in chunks
    std::optional<convert::ConversionResult> result = run.convert(folder, "test_00001.xls");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(folder.read("test_00001.csv"), expectedTestRegister());
    EXPECT_EQ(result->size, static_cast<std::int64_t>(expectedTestRegister().size()));
    EXPECT_EQ(run.window.callsStartingWith("set Bar_2.Range"),
              (std::vector<std::string>{"set Bar_2.RangeMin=3", "set Bar_2.RangeMax=106"}));
    ASSERT_EQ(run.reporter.boxes.size(), 1u);
    EXPECT_NE(run.reporter.boxes[0].text.find("Количество записей = 103\r\n"), std::string::npos);
    // The workbook and its CSV; reading in chunks must not leave a temporary beside them.
    EXPECT_EQ(entries(folder), 2u);
}

// An export of a few megabytes is judged where it lies, on several threads: the register, the count, the total
// and the findings are those of one pass over the plain export.
TEST(Export, LargeExportJudgedInPlaceGivesTheRegisterOfOnePass)
{
    TempFolder folder;
    std::string text = core::text::utf8ToCp1251("Реестр платежей\r\nДата;Л/с;Код;Улица;Дом;Кв;Сумма\r\n");
    for (int i = 0; i < 60000; ++i) {
        // Lines without a date at i = 5, 1002, 1999 and so on: 61 of them below 60000. Lines with
        // "x" for an amount start at i = 9 and come every 1201, which gives 50. The two series do
        // not meet in this range, so neither takes a line from the other.
        if (i % 997 == 5)
            text += "x;1;2;3;4;5;6\r\n";
        else
            text += "05.03.2024;" + std::to_string(900000 + i) + ";17;" + core::text::utf8ToCp1251("Мира пр.") +
                    ";12;" + std::to_string(i % 90) + ";" + (i % 1201 == 9 ? "x" : std::to_string(i % 1000) + ",5") +
                    "\r\n";
    }
    folder.write("big.xls", text);  // a text workbook: the application opens it by its content
    Conversion run;
    // Only the plain export, before any register pass. It is the source of the expected values, so
    // it must be read before the loop, where each conversion replaces big.csv.
    ASSERT_TRUE(convert::XLSTOCSV("big.xls", folder.path(), "big.csv", run.services));
    std::string plain = folder.read("big.csv");
    // Guards the point of the test: a line is at most 43 bytes, and 60000 of them come to about
    // 2.5 million. A shorter export might not reach the paths meant for large ones.
    ASSERT_GT(plain.size(), std::size_t{2} << 20);
    const convert::RegisterRun expected = convert::processRegister(plain, run.services.dateEpoch);

    // Judged in the writer's stream, and after the export as the fallbacks are: whole, then as a large export
    // is, a window at a time, rewritten over its start as the windows go.
    const std::size_t wholeReadLimit = run.services.wholeReadLimit, registerWindow = run.services.registerWindow;
    for (const bool inExport : {true, false}) {
        for (const bool windows : {false, true}) {
            SCOPED_TRACE(std::string(inExport ? "in the export, " : "after the export, ") +
                         (windows ? "windows" : "whole"));
            run.services.registerInExport = inExport;
            run.services.wholeReadLimit = windows ? 0 : wholeReadLimit;
            // Windows of 64 KB cut an export of over 2 MB into more than thirty pieces, so lines,
            // counts and line numbers have to carry over many borders.
            run.services.registerWindow = windows ? std::size_t{64} << 10 : registerWindow;
            ASSERT_TRUE(run.convert(folder, "big.xls").has_value());
            EXPECT_TRUE(folder.read("big.csv") == expected.output);  // megabytes: no listing of the difference
            // The box gives only text, so the figures are taken from the report kept for this
            // workbook path. The same run serves all four rounds and its boxes pile up, which is
            // why they are not counted here.
            const auto report = convert::lastReport(folder.path() / "big.xls");
            ASSERT_TRUE(report.has_value());
            EXPECT_EQ(report->count, expected.totals.count);
            EXPECT_EQ(report->total, expected.totals.total);
            // The title and the column headings.
            EXPECT_EQ(report->check.titleLines, 2u);
            EXPECT_EQ(report->check.undatedRecordCount, 61u);
            EXPECT_EQ(report->check.undatedRecordCount, expected.totals.check.undatedRecordCount);
            EXPECT_EQ(report->check.badAmountCount, 50u);
            EXPECT_EQ(report->check.badAmountCount, expected.totals.check.badAmountCount);
            // The count goes on past the list: 50 bad amounts are counted but 20 are listed.
            // Comparing the line of the last listed one shows that the threads and windows keep
            // the first findings in file order, as one pass does.
            ASSERT_EQ(report->check.badAmounts.size(), 20u);
            EXPECT_EQ(report->check.badAmounts.back().line, expected.totals.check.badAmounts.back().line);
            EXPECT_EQ(report->check.undatedRecords.back().line, expected.totals.check.undatedRecords.back().line);
            EXPECT_EQ(entries(folder), 2u);
        }
    }
}

TEST(Export, ReplacesAnExistingCsvWhateverTheCaseOfItsName)
{
#ifdef _WIN32
    GTEST_SKIP() << "file names have no case here";
#endif
    TempFolder folder;
    makeTestWorkbook(folder, "Book.xls");
    folder.write("Book.csv", "old");
    folder.write("BOOK.CSV", "old too");
    Conversion run;
    // Both old spellings must go: the exact name is replaced, and BOOK.CSV is removed because no
    // workbook here has it as its own twin.
    ASSERT_TRUE(run.convert(folder, "Book.xls").has_value());
    EXPECT_EQ(folder.read("Book.csv"), expectedTestRegister());
    EXPECT_FALSE(fs::exists(folder.path() / "BOOK.CSV"));
    EXPECT_EQ(entries(folder), 2u);
}

TEST(Export, LeavesTheTwinOfAnotherWorkbookAlone)
{
#ifdef _WIN32
    GTEST_SKIP() << "file names have no case here";
#endif
    TempFolder folder;
    makeTestWorkbook(folder, "A.XLS");
    makeTestWorkbook(folder, "a.xls");
    folder.write("a.csv", "keep");
    Conversion run;
    ASSERT_TRUE(run.convert(folder, "A.XLS").has_value());
    EXPECT_EQ(folder.read("A.csv"), expectedTestRegister());
    EXPECT_EQ(folder.read("a.csv"), "keep");  // the exact twin of a.xls
    // Two workbooks and two CSVs. Names that differ only in case are separate files here, and
    // a.csv has an owner in a.xls, unlike BOOK.CSV in the test before.
    EXPECT_EQ(entries(folder), 4u);
}

// On POSIX systems deleting a file depends on the rights of its folder, not of the file, so the
// system itself would allow it. The refusal with -5 has to come from the conversion looking at the
// file's own permissions.
TEST(Export, ReadOnlyCsvIsRefusedWithAccessDeniedAndKept)
{
    TempFolder folder;
    makeTestWorkbook(folder);
    const fs::path csv = folder.write("test_00001.csv", "old");
    fs::permissions(csv, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);  // 0444
    Conversion run;
    EXPECT_FALSE(run.convert(folder, "test_00001.xls").has_value());
    ASSERT_EQ(run.reporter.boxes.size(), 1u);
    EXPECT_NE(run.reporter.boxes[0].text.find("Ошибка удаления файла: " + csv.string() + " !\r\n Ошибка: -5\r\n"),
              std::string::npos)
        << run.reporter.boxes[0].text;
    EXPECT_EQ(folder.read("test_00001.csv"), "old");
    EXPECT_EQ(fs::status(csv).permissions(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(entries(folder), 2u);
    EXPECT_TRUE(run.started.empty());
}

TEST(Export, CsvMadeImmutableDuringTheExportGivesNoResult)
{
#ifdef _WIN32
    GTEST_SKIP() << "no immutable flag here";
#else
    TempFolder folder;
    makeTestWorkbook(folder);
    const fs::path csv = folder.write("test_00001.csv", "old");
    const std::string attribute = "chattr +i '" + csv.string() + "' 2>/dev/null";
    Conversion run;
    run.services.wholeReadLimit = 0;  // the chunked rewrite after the export, whose rename is refused
    run.services.registerInExport = false;
    bool immutable = false;
    // The flag is set between the export and the register pass: earlier, it would stop the
    // deletion of the old CSV instead of the later rename. That is why the register pass is moved
    // out of the export above.
    run.services.runWork = [&](const std::function<void()>& work) {
        work();
        immutable = std::system(attribute.c_str()) == 0;
    };
    const std::optional<convert::ConversionResult> result = run.convert(folder, "test_00001.xls");
    if (!immutable)
        GTEST_SKIP() << "chattr +i is not available here (needs root and a file system with the flag)";
    (void)std::system(("chattr -i '" + csv.string() + "'").c_str());
    // The flag is cleared before these checks, since a fatal one leaves the test at once and the
    // folder could not be removed with an immutable file in it.
    EXPECT_FALSE(result.has_value());
    ASSERT_EQ(run.reporter.boxes.size(), 1u);  // the failure, and no result box after it
    EXPECT_TRUE(run.reporter.boxes[0].stop);
    EXPECT_NE(run.reporter.boxes[0].text.find("Ошибка записи файла"), std::string::npos);
    EXPECT_NE(run.reporter.boxes[0].text.find("доступ запрещён"), std::string::npos) << run.reporter.boxes[0].text;
    EXPECT_EQ(folder.read("test_00001.csv"), "old");
    EXPECT_EQ(entries(folder), 2u);  // no export left behind
    EXPECT_TRUE(run.started.empty());
#endif
}

TEST(Export, FullDiskGivesARussianReasonAndNoResult)
{
#ifdef _WIN32
    GTEST_SKIP() << "no tmpfs here";
#else
    TempFolder folder;
    const fs::path mount = folder.path() / "small";
    fs::create_directories(mount);
    if (std::system(("mount -t tmpfs -o size=16k tmpfs '" + mount.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    // Declared after the folder and so destroyed before it: the file system is unmounted first and
    // the folder removed afterwards, also when a check or a skip leaves the test early.
    struct Unmount {
        fs::path at;
        ~Unmount() { (void)std::system(("umount '" + at.string() + "'").c_str()); }
    } unmount{mount};
    // The workbook fits; its CSV beside it does not.
    {
        RecordingReporter reporter;
        ASSERT_TRUE(spreadsheet::MYCREATENEWXLS(mount / "test_00001.xls", reporter));
    }
    // Fills the disk up to a nominal 1 KB: a workbook of 7000 bytes would get 16384 - 7000 - 1024
    // = 8360 bytes of filler. The sizes are unsigned, so the workbook must not exceed 15360 bytes
    // or the subtraction would wrap.
    const std::string filler(16 * 1024 - fs::file_size(mount / "test_00001.xls") - 1024, 'x');
    // The stream is a temporary object, closed at the end of this statement, so the filler is
    // written out before the conversion starts and no open file holds up the unmounting.
    std::ofstream(mount / "filler") << filler;
    Conversion run;
    std::optional<convert::ConversionResult> stored;
    // Called directly, because the helper of Conversion works only in the temporary folder itself,
    // not in the mount inside it.
    const auto result = convert::STARTCONVERTCSV(stored, "test_00001.xls", mount, "test_00001.csv", run.services);
    EXPECT_FALSE(result.has_value());
    ASSERT_EQ(run.reporter.boxes.size(), 1u);
    EXPECT_NE(run.reporter.boxes[0].text.find("нет места на диске"), std::string::npos) << run.reporter.boxes[0].text;
    EXPECT_EQ(run.reporter.boxes[0].text.find("No space"), std::string::npos);
    EXPECT_FALSE(fs::exists(mount / "test_00001.csv"));
    // The workbook and the filler; the part of the export that did fit has been removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(mount), fs::directory_iterator()), 2);
    EXPECT_TRUE(run.started.empty());
#endif
}

TEST(Export, DamagedWorkbookIsRefusedNamingTheCsvNotTheTemporary)
{
    TempFolder folder;
    const fs::path workbook = makeTestWorkbook(folder);
    {
        // A sector of zeros amid the records: the reader refuses the file as damaged.
        std::fstream file(workbook, std::ios::in | std::ios::out | std::ios::binary);
        // Byte 6656; the zeros cover 6656 to 7167.
        file.seekp(13 * 512);
        const std::string zeros(512, '\0');
        file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    const fs::path csv = folder.path() / "test_00001.csv";
    const convert::ExportOutcome outcome = convert::exportWorkbook(workbook, csv);
    EXPECT_EQ(outcome.kind, convert::ExportOutcome::Kind::SaveRefused);
    // The export is written under a temporary name, but the user knows only the CSV, so the reason
    // must carry that path.
    EXPECT_NE(outcome.reason.find(core::utf8Of(csv) + ":"), std::string::npos) << outcome.reason;
    EXPECT_EQ(outcome.reason.find(".tmp-"), std::string::npos) << outcome.reason;
    EXPECT_EQ(entries(folder), 1u);
}

#ifndef _WIN32  // the limit of 255 bytes; Windows counts UTF-16 units, where these 120 letters are short
TEST(Export, WorkbookNameOfTheLongestLegalLengthConverts)
{
    TempFolder folder;
    // 240 bytes of Cyrillic (two bytes each) and ".xls": its CSV twin is 244 bytes, within the 255 allowed.
    std::string base;
    // Stops at 236 bytes, which is 118 letters of two bytes; with the extension both names take
    // 240. A temporary that wrapped such a name as in the test of leftovers, with a dot before it
    // and ".tmp-99999999-0-123" after, would need 260 bytes.
    while (base.size() < 236)
        base += "ж";
    const std::string name = base + ".xls";
    makeTestWorkbook(folder, name);
    Conversion run;
    ASSERT_TRUE(run.convert(folder, name).has_value())
        << (run.reporter.boxes.empty() ? "" : run.reporter.boxes[0].text);
    EXPECT_EQ(folder.read(base + ".csv"), expectedTestRegister());
    EXPECT_EQ(entries(folder), 2u);
}
#endif

TEST(Export, LeftoversOfKilledRunsGoAtTheNextConversion)
{
#ifdef _WIN32
    GTEST_SKIP() << "process numbers are tested the POSIX way";
#else
    TempFolder folder;
    makeTestWorkbook(folder);
    // A process number that no process has (beyond the kernel's limit), and this one, which lives.
    folder.write(".test_00001.csv.tmp-99999999-0-123", "half an export");
    // The number after ".tmp-" is that of the process that owns the file. This test's own process
    // is certainly running, so its file must be taken for an export still in progress and left
    // alone.
    const std::string live = ".test_00001.csv.tmp-" + std::to_string(::getpid()) + "-0-1";
    folder.write(live, "someone's running export");
    // Has ".tmp-" in its name but belongs to no CSV of this workbook, so the cleaning must pass it
    // by.
    folder.write(".notes.tmp-x", "not ours");
    Conversion run;
    ASSERT_TRUE(run.convert(folder, "test_00001.xls").has_value());
    EXPECT_FALSE(fs::exists(folder.path() / ".test_00001.csv.tmp-99999999-0-123"));
    EXPECT_TRUE(fs::exists(folder.path() / live));
    EXPECT_TRUE(fs::exists(folder.path() / ".notes.tmp-x"));
#endif
}

TEST(Export, CellsTheCodePageLacksAreCountedInTheCheck)
{
    TempFolder folder;
    {
        spreadsheet::Object application(spreadsheet::kExcelProgId);
        application.object("Workbooks").call("Add");
        spreadsheet::Object sheet = application.object("ActiveSheet");
        // The count is of cells, not of characters or different texts: the second and fourth rows
        // hold the same street and count twice, and "Straße" counts once for its single missing
        // letter, which gives 3.
        const char* streets[] = {"Улица", "東京通り", "Straße", "東京通り"};  // all but the first lack in 1251
        for (int row = 1; row <= 4; ++row) {
            sheet.object("Cells", row, 1).put("Value", "01.02.25");
            // Column 4 takes the street and the others a plain "1", so nothing else in the row can
            // add to the count.
            for (int column = 2; column <= 6; ++column)
                sheet.object("Cells", row, column)
                    .put("Value", column == 4 ? spreadsheet::Variant(streets[row - 1]) : spreadsheet::Variant("1"));
            sheet.object("Cells", row, 7).put("Value", 10.0);
        }
        // Saved and quit inside the block, so the objects of the application are gone before the
        // conversion opens the file.
        application.object("ActiveWorkbook").call("SaveAs", folder.path() / "streets.xls", -4143);
        application.call("Quit");
    }
    Conversion run;
    ASSERT_TRUE(run.convert(folder, "streets.xls").has_value());
    ASSERT_EQ(run.reporter.boxes.size(), 1u);
    EXPECT_NE(run.reporter.boxes[0].text.find("- ячейки с символами вне кодировки 1251 (записаны как \"?\"): 3\r\n"),
              std::string::npos)
        << run.reporter.boxes[0].text;
    const auto report = convert::lastReport(folder.path() / "streets.xls");
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->check.unencodableCells, 3u);
}

// A workbook whose writer left its formulas for the application to compute (tests/data/MANIFEST): their
// amounts are exported empty, and the result box and the report say how many.
TEST(Export, FormulasWithoutStoredValuesAreCountedInTheCheck)
{
    TempFolder folder;
    fs::copy_file(fs::path(TABVERT_TEST_DATA) / "sheet_formats" / "formulas_openpyxl.xlsx",
                  folder.path() / "formulas.xlsx");
    Conversion run;
    ASSERT_TRUE(run.convert(folder, "formulas.xlsx").has_value());
    ASSERT_EQ(run.reporter.boxes.size(), 1u);
    EXPECT_NE(run.reporter.boxes[0].text.find("- формулы без сохранённого значения (записаны пустыми): 2\r\n"),
              std::string::npos)
        << run.reporter.boxes[0].text;
    const auto report = convert::lastReport(folder.path() / "formulas.xlsx");
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->count, 4u);
    EXPECT_EQ(report->check.formulasWithoutValue, 2u);
    EXPECT_EQ(report->check.badAmountCount, 2u);
    // The text of the check report is a separate output from the result box and words the finding
    // differently, so it is checked on its own.
    EXPECT_NE(convert::checkReport(*report).find("Формулы без сохранённого значения: 2;"), std::string::npos);
}

TEST(Export, CsvThatCannotBeDeletedIsReportedAndNothingIsExported)
{
#ifdef _WIN32
    const int code = 5;  // ERROR_ACCESS_DENIED: a folder is not deleted as a file
#else
    const int code = EISDIR;
#endif
    TempFolder folder;
    makeTestWorkbook(folder);
    // A non-empty folder in the CSV's place cannot be deleted as a file (EISDIR), whoever runs the test.
    fs::create_directories(folder.path() / "test_00001.csv" / "inside");
    Conversion run;
    EXPECT_FALSE(run.convert(folder, "test_00001.xls").has_value());
    ASSERT_EQ(run.reporter.boxes.size(), 1u);
    EXPECT_TRUE(run.reporter.boxes[0].stop);
    EXPECT_EQ(run.reporter.boxes[0].title, "Ошибка!");
    const std::string path = core::utf8Of(folder.path() / "test_00001.csv");
    // The whole text is compared, not a part of it. Semicolons stand for line breaks in the
    // template, and the system's error number is shown negated, so 5 appears as -5.
    EXPECT_EQ(run.reporter.boxes[0].text,
              core::text::semicolonsToLineBreaks(
                  core::text::ruler() + ";;Ошибка удаления файла: " + path + " !; Ошибка: -" + std::to_string(code) +
                  ";;Файл занят другим процессом в памяти !;;" + core::text::ruler() + ";;"));
    EXPECT_TRUE(fs::is_directory(folder.path() / "test_00001.csv" / "inside"));
    EXPECT_TRUE(run.started.empty());
    // The deletion comes before the export, so a refusal there must leave the progress display
    // untouched.
    EXPECT_TRUE(run.window.callsStartingWith("set").empty());
}

TEST(Export, CsvInAReadOnlyFolderGivesMinusThirteen)
{
#ifdef _WIN32
    GTEST_SKIP() << "folder permissions work otherwise here";
#else
    if (test_support::ignoresPermissions())
        GTEST_SKIP() << "permissions do not bind the superuser";
#endif
    TempFolder folder;
    makeTestWorkbook(folder);
    folder.write("test_00001.csv", "old");
    // Reading and entering stay allowed, but deleting a file needs the right to write in its
    // folder. The system refuses with EACCES, which is 13, hence the -13 in the box.
    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
    Conversion run;
    EXPECT_FALSE(run.convert(folder, "test_00001.xls").has_value());
    // Restored before the checks, because a fatal one would leave the test with a folder that
    // cannot be cleaned up.
    fs::permissions(folder.path(), fs::perms::owner_all);
    ASSERT_EQ(run.reporter.boxes.size(), 1u);
    EXPECT_NE(run.reporter.boxes[0].text.find(" !\r\n Ошибка: -13\r\n"), std::string::npos);
    EXPECT_EQ(folder.read("test_00001.csv"), "old");
}

TEST(Export, WorkbookTheEngineRefusesIsReportedLoggedAndEndsEmpty)
{
    TempFolder folder;
    folder.write("notes.xls", "just some text, no workbook at all\r\n");
    Conversion run;
    EXPECT_FALSE(run.convert(folder, "notes.xls").has_value());
    ASSERT_EQ(run.reporter.boxes.size(), 1u);
    EXPECT_TRUE(run.reporter.boxes[0].stop);
    EXPECT_EQ(run.reporter.boxes[0].title, "Ошибка!");
    EXPECT_NE(run.reporter.boxes[0].text.find("Не удалось открыть файл:  notes.xls  !"), std::string::npos);
    ASSERT_EQ(run.logged.size(), 1u);
    // The log gets the full path and the failing step, while the box shows only the file name.
    EXPECT_NE(run.logged[0].first.find((folder.path() / "notes.xls").string()), std::string::npos);
    EXPECT_NE(run.logged[0].second.find("Workbooks:Open"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder.path() / "notes.csv"));
    EXPECT_TRUE(run.started.empty());
}

TEST(Export, CsvTheEngineCannotWriteIsReported)
{
    TempFolder folder;
    makeTestWorkbook(folder);
    Conversion run;
    // The CSV name leads into a folder that does not exist.
    std::optional<convert::ConversionResult> stored;
    EXPECT_FALSE(
        convert::STARTCONVERTCSV(stored, "test_00001.xls", folder.path(), "missing/test_00001.csv", run.services));
    ASSERT_EQ(run.reporter.boxes.size(), 1u);
    EXPECT_NE(
        run.reporter.boxes[0].text.find("Не удалось сохранить файл:  test_00001.xls  как  missing/test_00001.csv  !"),
        std::string::npos);
    ASSERT_EQ(run.logged.size(), 1u);
    EXPECT_NE(run.logged[0].second.find("SaveAs"), std::string::npos);
}

TEST(Export, WithoutTheApplicationOnlyItsMessage)
{
    TempFolder folder;
    makeTestWorkbook(folder);
    // An empty factory stands for a computer without the application. It is set after the workbook
    // is made, so only the conversion meets the absence.
    spreadsheet::ScopedServer none(std::string(spreadsheet::kExcelProgId), {});
    Conversion run;
    EXPECT_FALSE(run.convert(folder, "test_00001.xls").has_value());
    ASSERT_EQ(run.reporter.boxes.size(), 1u);
    EXPECT_NE(run.reporter.boxes[0].text.find("На этом компьютере Excel не установлен !"), std::string::npos);
    // The presence is tested before the work is handed over, so the work never starts.
    EXPECT_EQ(run.works, 0);
    EXPECT_FALSE(fs::exists(folder.path() / "test_00001.csv"));
}

TEST(Export, ApplicationLostAfterThePresenceTestIsUnforeseen)
{
    TempFolder folder;
    makeTestWorkbook(folder);
    int created = 0;
    spreadsheet::ServerFactory builtin = spreadsheet::builtinApplicationFactory();
    // The first creation, the presence test, succeeds and later ones fail with a code and no
    // object. The lambda refers to the counter and the builtin factory, so both are declared
    // before this object and outlive it.
    spreadsheet::ScopedServer flaky(std::string(spreadsheet::kExcelProgId), [&](spreadsheet::HResult& code) {
        if (++created == 1)
            return builtin(code);
        code = spreadsheet::kServerExecFailure;
        return std::shared_ptr<spreadsheet::Dispatch>();
    });
    Conversion run;
    // A failure at this point has no message of its own: it leaves as an exception, not as an
    // empty result.
    EXPECT_THROW(run.convert(folder, "test_00001.xls"), core::Fault);
}

TEST(OpenXlsFile, StartsTheViewerOnTheWorkbook)
{
    TempFolder folder;
    const fs::path workbook = makeTestWorkbook(folder);
    Conversion run;
    convert::OPENXLSFILE(workbook, run.services);
    ASSERT_EQ(run.started.size(), 1u);
    EXPECT_EQ(run.started[0].program, convert::sheetViewProgram());
    EXPECT_EQ(run.started[0].arguments, (std::vector<std::string>{workbook.string()}));
    EXPECT_TRUE(run.reporter.boxes.empty());
}

TEST(OpenXlsFile, WorkbookTheEngineRefusesIsReportedNotViewed)
{
    TempFolder folder;
    // The first four bytes are the signature of a ZIP archive, which an .xlsx file is, so the name
    // and the start look right and only the rest fails. The space after \x04 matters, as a hex
    // escape takes in all hex digits that follow it.
    const fs::path workbook = folder.write("broken.xlsx", "PK\x03\x04 not really");
    Conversion run;
    convert::OPENXLSFILE(workbook, run.services);
    EXPECT_TRUE(run.started.empty());
    ASSERT_EQ(run.reporter.boxes.size(), 1u);
    EXPECT_NE(run.reporter.boxes[0].text.find("broken.xlsx"), std::string::npos);
    EXPECT_EQ(run.logged.size(), 1u);
}

}  // namespace

#ifdef _WIN32
// An old CSV open in another program: held without delete sharing (as the spreadsheet application holds
// its files) it stops the export with -32 and stays; held with delete sharing it is replaced in one step,
// or, where the system refuses that, kept: never is the user left with neither.
TEST(Export, CsvHeldOpenIsReplacedOrKeptNeverLost)
{
    // The first round allows others only to read, so deletion is refused. The second also shares
    // deletion, where either outcome is accepted as long as one whole CSV remains.
    for (const DWORD share : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
        TempFolder folder;
        makeTestWorkbook(folder);
        folder.write("test_00001.csv", "old");
        const fs::path csv = folder.path() / "test_00001.csv";
        HANDLE held = CreateFileW(csv.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const convert::ExportOutcome outcome = convert::exportWorkbook(folder.path() / "test_00001.xls", csv);
        // Closed before the checks, since a fatal one would leave the handle open and the folder
        // could not be removed.
        CloseHandle(held);
        ASSERT_TRUE(fs::exists(csv)) << "the old CSV was lost";
        if (!(share & FILE_SHARE_DELETE)) {
            EXPECT_EQ(outcome.kind, convert::ExportOutcome::Kind::NotDeleted);
            // The system's sharing violation, 32, negated like the other deletion codes.
            EXPECT_EQ(outcome.deletionCode, -32);
            EXPECT_EQ(folder.read("test_00001.csv"), "old");
        } else if (outcome.isSaved()) {
            // The export waits under a temporary name for the register pass, whose one-step replace puts it
            // over the CSV (FileIo covers that replace over a file held open).
            ASSERT_FALSE(outcome.exported.empty());
            EXPECT_EQ(folder.read("test_00001.csv"), "old");
            // exportWorkbook leaves the finished temporary to its caller. No register pass follows
            // here, so the test removes it itself; otherwise the count below would be 3.
            fs::remove(outcome.exported);
        } else {
            EXPECT_EQ(outcome.kind, convert::ExportOutcome::Kind::SaveRefused);
            EXPECT_EQ(folder.read("test_00001.csv"), "old");
        }
        EXPECT_EQ(entries(folder), 2u) << "a temporary was left";
    }
}
#endif

// SPDX-License-Identifier: MIT
// tabvert-convert run as a script would run it: plain and register modes, exit codes and messages.
#include "core/text/cp1251.h"
#include "core/text/date.h"
#include "spreadsheet/spreadsheet.h"

#include "support/process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the converter as a separate process in a temporary folder and checks its exit code, its two
// output streams and the files it leaves behind. Tests first put workbooks into that folder, then
// call run(), which starts the program there so that bare file names work, and read the CSV back
// as raw bytes. The exit codes pinned are 0 for success, 1 for a failed workbook, 2 for a register
// without a dated line and 64 for wrong usage. The reporter declared here swallows the messages of
// the workbook generator.
struct Quiet : core::Reporter {
    void stop(std::string_view, std::string_view) override {}
    void info(std::string_view, std::string_view) override {}
};

// Text printed line by line: Windows's C runtime ends text lines with CR LF.
std::string lines(std::string text)
{
#ifdef _WIN32
    // After the insertion the line feed stands at at + 1, so the search goes on from at + 2.
    // Starting any earlier would find the same line feed again and never end.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.insert(at, 1, '\r');
#endif
    return text;
}

struct Ran {
    // No test expects -1, so a result that was not filled in cannot pass for success.
    int exitCode = -1;
    std::string out;
    std::string err;
};

class ConvertCli : public testing::Test {
protected:

    // The converter in the test's folder (no toolkit process class: this runs under Wine too).
    Ran run(std::vector<std::string> arguments)
    {
        // The program's path comes first, ahead of its arguments. The vector is the function's own
        // copy, so the caller's list stays as it was.
        arguments.insert(arguments.begin(), TABVERT_CONVERT_PROGRAM);
        test_support::RunOptions options;
        // Errors are kept apart from the normal output because the tests check which stream a text
        // goes to.
        options.captureErrors = true;
        options.workingDirectory = m_folder;
        test_support::ProgramOutput output = test_support::runProgram(arguments, options);
        return {output.exitCode, std::move(output.output), std::move(output.errors)};
    }
    fs::path testWorkbook(const std::string& name = "test_00001.xls")
    {
        Quiet quiet;
        // EXPECT and not ASSERT: a fatal assertion returns without a value and does not compile in
        // a function that returns one.
        EXPECT_TRUE(spreadsheet::MYCREATENEWXLS(m_folder / name, quiet));
        return m_folder / name;
    }
    // A workbook whose first column holds no date anywhere.
    fs::path undatedWorkbook()
    {
        spreadsheet::Object application(spreadsheet::kExcelProgId);
        application.object("Workbooks").call("Add");
        spreadsheet::Object sheet = application.object("ActiveSheet");
        // Column 7 gets 2.5, 5 and 7.5, which add up to the 15.00 expected by the register tests;
        // the other six columns hold only text.
        for (int row = 1; row <= 3; ++row)
            for (int column = 1; column <= 7; ++column)
                sheet.object("Cells", row, column)
                    .put("Value", column == 7 ? spreadsheet::Variant(2.5 * row) : spreadsheet::Variant("x"));
        const fs::path path = m_folder / "undated.xls";
        application.object("ActiveWorkbook").call("SaveAs", path, -4143);
        application.call("Quit");
        return path;
    }
    std::string read(const std::string& name) const
    {
        // Binary mode keeps CR LF as it is on disk. A missing file reads as an empty string, so
        // the comparison fails rather than the helper.
        std::ifstream in(m_folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Must stay declared before m_folder, which is initialised from it.
    test_support::TempFolder m_temp;
    fs::path m_folder = m_temp.path();
};

TEST_F(ConvertCli, PlainModeExportsTheActiveSheetBesideTheWorkbook)
{
    testWorkbook();
    Ran ran = run({"test_00001.xls"});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    const std::string csv = read("test_00001.csv");
    // Plain mode writes the whole sheet, the heading and the empty row included: 105 lines.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 105);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". Seven columns give six separators, also in the empty row.
    EXPECT_EQ(
        csv.rfind(core::text::utf8ToCp1251("Тестовая таблица для конвертирования Xls в Csv;;;;;;\r\n;;;;;;\r\n"), 0),
        0u);

    ran = run({"test_00001.xls", "elsewhere.csv"});
    // A second name sets the target; the content must be the same as with the default name.
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_EQ(read("elsewhere.csv"), csv);
}

TEST_F(ConvertCli, RegisterModePrintsCountAndTotal)
{
    testWorkbook();
    Ran ran = run({"--register", "test_00001.xls"});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_EQ(ran.out, lines("Количество записей = 103\nСумма по 7-му столбцу = 2 070.50\n"));
    const std::string csv = read("test_00001.csv");
    // The register leaves out the two lines above the first date: 105 - 2 = 103.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 103);
    EXPECT_EQ(csv.rfind(core::text::formatDateLong(core::text::today()) + ";90101013;", 0), 0u);
}

TEST_F(ConvertCli, RegisterModeWithoutADatedLineExitsTwoAfterProcessingAll)
{
    undatedWorkbook();
    Ran ran = run({"--register", "undated.xls"});
    // Code 2 is no abort: the totals are printed and the CSV is written as well.
    EXPECT_EQ(ran.exitCode, 2) << ran.err;
    EXPECT_EQ(ran.out, lines("Количество записей = 3\nСумма по 7-му столбцу = 15.00\n"));
    // With no date to start from, no line is dropped. The CSV has a decimal comma, while the
    // printed total has a point.
    EXPECT_EQ(read("undated.csv"), "x;x;x;x;x;x;2,5\r\nx;x;x;x;x;x;5\r\nx;x;x;x;x;x;7,5\r\n");
}

TEST_F(ConvertCli, FailuresExitOneWithTheReason)
{
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the program starts.
    std::ofstream(m_folder / "notes.xls") << "plain text";
    Ran ran = run({"--register", "notes.xls"});
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_NE(ran.err.find("notes.xls"), std::string::npos) << ran.err;
    EXPECT_TRUE(ran.out.empty());
    // A failed conversion must not leave an empty or partial CSV.
    EXPECT_FALSE(fs::exists(m_folder / "notes.csv"));

    EXPECT_EQ(run({"missing.xls"}).exitCode, 1);
    EXPECT_EQ(run({}).exitCode, 64);

#ifndef _WIN32  // symbolic links
    // A CSV that is the workbook itself under another name is refused before anything is replaced.
    testWorkbook("book.xls");
    const std::string before = read("book.xls");
    // The link's target is relative to the folder holding the link, so same.csv leads to the
    // workbook beside it.
    fs::create_symlink("book.xls", m_folder / "same.csv");
    ran = run({"book.xls", "same.csv"});
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_EQ(read("book.xls"), before);
#endif
}

TEST_F(ConvertCli, ConventionalOptions)
{
    Ran ran = run({"--help"});
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(ran.out.rfind("usage: tabvert-convert", 0), 0u) << ran.out;
    EXPECT_NE(ran.out.find("--encoding"), std::string::npos);
    EXPECT_TRUE(ran.err.empty());
    EXPECT_EQ(run({"-h"}).out, ran.out);

    ran = run({"--version"});
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(ran.out.rfind("tabvert-convert ", 0), 0u);

    // An unknown option, an unknown encoding, a separator of two characters, and --report without
    // --register. No a.xls exists in the folder, so 64 instead of 1 shows that the arguments are
    // judged before the file is looked for.
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--bogus", "a.xls"},
          std::vector<std::string>{"--encoding", "koi8-r", "a.xls"},
          std::vector<std::string>{"--separator", "ab", "a.xls"},
          std::vector<std::string>{"--report", "a.xls"}}) {
        ran = run(wrong);
        EXPECT_EQ(ran.exitCode, 64) << wrong.front();
        EXPECT_NE(ran.err.find("usage: tabvert-convert"), std::string::npos);
        // The usage text goes to the error stream, so output piped to another program stays empty.
        EXPECT_TRUE(ran.out.empty());
    }
}

TEST_F(ConvertCli, DashIsStandardOutputAndDoubleDashEndsOptions)
{
    testWorkbook("--odd.xls");
    // After the double dash a name starting with dashes is a file; the single dash still means
    // standard output.
    Ran ran =
        run({"--register", "--", "--odd.xls", "-"});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 103);
    EXPECT_NE(ran.err.find("Количество записей = 103"), std::string::npos);  // the counts beside the CSV
    EXPECT_FALSE(fs::exists(m_folder / "-"));
    // With the CSV on standard output, the default file beside the workbook must not appear
    // either.
    EXPECT_FALSE(fs::exists(m_folder / "--odd.csv"));
}

TEST_F(ConvertCli, EncodingSeparatorAndSheet)
{
    testWorkbook();
    Ran ran = run({"--encoding", "utf-8-bom", "--separator",
                   ",", "test_00001.xls", "-"});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    // The output begins with the three bytes of the UTF-8 byte order mark, then the title row with
    // commas as separators.
    EXPECT_EQ(ran.out.rfind("\xEF\xBB\xBFТестовая таблица для конвертирования Xls в Csv,,,,,,\r\n", 0), 0u)
        << ran.out.substr(0, 80);
    // A field holding the new separator is quoted: the amounts have a decimal comma.
    EXPECT_NE(ran.out.find(",\"95,5\"\r\n"), std::string::npos) << ran.out.substr(0, 300);

    ran = run({"--sheet", "9", "test_00001.xls"});
    EXPECT_EQ(ran.exitCode, 1);
    // The message must name the sheet that was asked for.
    EXPECT_NE(ran.err.find("9"), std::string::npos) << ran.err;
    ran = run({"--sheet", "1", "test_00001.xls", "-"});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
}

TEST_F(ConvertCli, RegisterBatchOverAFolderPrintsALineEachAndTheGrandTotal)
{
    testWorkbook("a.xls");
    testWorkbook("b.xls");
    undatedWorkbook();
    std::ofstream(m_folder / "broken.xls") << "plain text";
    Ran ran = run({"--register", m_folder.string()});
    EXPECT_EQ(ran.exitCode, 1) << ran.err;  // a failure outweighs the register without dates
    EXPECT_NE(ran.out.find(lines("a.xls: Количество записей = 103; Сумма = 2 070.50\n")), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find(lines("b.xls: Количество записей = 103; Сумма = 2 070.50\n")), std::string::npos);
    EXPECT_NE(ran.out.find("broken.xls: ошибка: "), std::string::npos);
    EXPECT_NE(ran.out.find("undated.xls: Количество записей = 3; Сумма = 15.00"), std::string::npos);
    // The file that failed is not counted: 103 + 103 + 3 = 209 records and 2 x 2070.50 + 15.00 =
    // 4156.00.
    EXPECT_NE(ran.out.find(lines("Всего: файлов = 3; Количество записей = 209; Сумма = 4 156.00\n")),
              std::string::npos);
    EXPECT_FALSE(fs::exists(m_folder / "broken.csv"));

    fs::remove(m_folder / "broken.xls");
    ran = run({"--register", "a.xls", "undated.xls"});
    // With no failure in the batch, one register without dates is enough for code 2.
    EXPECT_EQ(ran.exitCode, 2) << ran.err;
    ran = run(
        {"--register", "--report", "a.xls", "b.xls"});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_NE(ran.out.find("Протокол конвертирования файла:  a.xls  !"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("Строк заголовка отброшено: 2"), std::string::npos);
}

TEST_F(ConvertCli, ReportCountsFormulasWithoutStoredValues)
{
    // Works on a copy, because the CSV is written beside the workbook and must not land in the
    // test data.
    fs::copy_file(fs::path(TABVERT_TEST_DATA) / "sheet_formats" / "formulas_openpyxl.xlsx", m_folder / "f.xlsx");
    const Ran ran = run({"--register", "--report", "f.xlsx"});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_NE(ran.out.find(lines("Формулы без сохранённого значения: 2\n")), std::string::npos) << ran.out;
}

TEST_F(ConvertCli, SeveralWorkbooksCarryOnPastFailures)
{
    testWorkbook("a.xls");
    std::ofstream(m_folder / "broken.xls") << "plain text";
    testWorkbook("c.xls");
    // The broken workbook stands in the middle: c.csv can appear only if the run goes on after the
    // failure, while the exit code still reports it.
    Ran ran = run({"a.xls", "broken.xls", "c.xls"});
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_NE(ran.out.find(lines("a.xls: записан a.csv\n")), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("broken.xls: ошибка: "), std::string::npos);
    EXPECT_NE(ran.out.find(lines("c.xls: записан c.csv\n")), std::string::npos);
    EXPECT_TRUE(fs::exists(m_folder / "c.csv"));
}

}  // namespace

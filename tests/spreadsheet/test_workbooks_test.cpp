// SPDX-License-Identifier: MIT
// The eight test workbooks: content through a CSV export, byte-identical copies, the deletion failure.
#include "spreadsheet/spreadsheet.h"

#include "core/sheet/csv_writer.h"
#include "core/sheet/workbook_file.h"
#include "core/text/cp1251.h"
#include "core/text/date.h"
#include "core/text/message.h"
#include "core/util/file_io.h"
#include "core/util/path_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <sys/stat.h>

namespace ss = spreadsheet;
using spreadsheet_test::RecordingReporter;
using spreadsheet_test::TempFolder;

namespace {

// The copies of test_00001.xls, without that file itself. The inode test pairs this list with
// another by position, so the order must stay fixed while the tests run.
const std::vector<std::string> kCopies = {"test_00020.xls", "test_00019.xls", "test_00018.xls", "test_00017.xls",
                                          "test_00016.xls", "test_00015.xls", "test_00014.xls"};

// Splits at CR LF and marks a last line that lacks it: "a\r\nb" gives "a" and "b<no CR LF>", so a
// lost line end fails the comparison. A text that ends in CR LF yields no extra empty line, and an
// empty text yields no lines.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace

TEST(TestWorkbooks, FirstAndSevenIdenticalCopies)
{
    TempFolder folder;
    RecordingReporter reporter;
    int pumps = 0;
    // The callback is optional; it is left out in the second run below.
    ss::MYCREATEXLS(folder.path(), reporter, [&] { ++pumps; });
    EXPECT_TRUE(reporter.boxes.empty());
    EXPECT_EQ(pumps, 100);  // after each of the 101 data rows but the last
    // The first workbook is the reference for the copies, which are compared with it byte for
    // byte.
    auto first = core::readWholeFile(folder / "test_00001.xls");
    ASSERT_TRUE(first.isOk());
    for (const std::string& copy : kCopies) {
        auto bytes = core::readWholeFile(folder / copy);
        ASSERT_TRUE(bytes.isOk()) << copy;
        EXPECT_TRUE(*bytes == *first) << copy;
    }
    // A second run rewrites the files; a changed copy is restored.
    ASSERT_TRUE(core::writeWholeFile(folder / "test_00017.xls", "changed").isOk());
    ss::MYCREATEXLS(folder.path(), reporter);
    auto restored = core::readWholeFile(folder / "test_00017.xls");
    ASSERT_TRUE(restored.isOk());
    // The size is enough to tell a restored workbook from the seven bytes written over it.
    EXPECT_EQ(restored->size(), first->size());
}

#ifndef _WIN32  // inode numbers: POSIX
TEST(TestWorkbooks, FilesThatAreRightAlreadyAreNotWrittenAgain)
{
    // A start on the same day finds the eight files as it would write them: none is replaced (same inode, so
    // no write and no flush), while a changed one, and the first workbook turned read-only, are.
    TempFolder folder;
    RecordingReporter reporter;
    ss::MYCREATEXLS(folder.path(), reporter);
    // Gives the inode number, or 0 when the name does not exist. A new file moved into place while
    // the old one still exists has another number, so an unchanged number means the file was not
    // replaced. lstat looks at the name itself and does not follow a link.
    auto inode = [&](const std::string& name) {
        struct stat st {};
        return ::lstat((folder / name).c_str(), &st) == 0 ? st.st_ino : 0;
    };
    std::vector<ino_t> before;
    for (const std::string& name : kCopies)
        before.push_back(inode(name));
    const ino_t firstBefore = inode("test_00001.xls");
    ASSERT_TRUE(core::writeWholeFile(folder / "test_00016.xls", "changed").isOk());
    // Read after the file was spoiled, because that write may itself have put a new file there;
    // the number to compare with is the one the second run finds.
    const ino_t changedBefore = inode("test_00016.xls");
    ss::MYCREATEXLS(folder.path(), reporter);
    EXPECT_TRUE(reporter.boxes.empty());
    EXPECT_EQ(inode("test_00001.xls"), firstBefore);
    // Seven files in one pass: the spoiled one must have a new inode, the six others the one they
    // had before.
    for (std::size_t i = 0; i < kCopies.size(); ++i)
        if (kCopies[i] == "test_00016.xls")
            EXPECT_NE(inode(kCopies[i]), changedBefore);
        else
            EXPECT_EQ(inode(kCopies[i]), before[i]) << kCopies[i];
    const std::string first = core::readWholeFile(folder / "test_00001.xls").value();
    EXPECT_EQ(core::readWholeFile(folder / "test_00016.xls").value(), first);

    // A stale first workbook made read-only is still replaced, as deleting it always could.
    ASSERT_TRUE(core::writeWholeFile(folder / "test_00001.xls", "stale").isOk());
    // On POSIX systems the mode of a file governs writing into it, while deleting or replacing it
    // depends on the rights to its folder. So a read-only workbook can be replaced, though it
    // could not be opened for writing.
    ASSERT_EQ(::chmod((folder / "test_00001.xls").c_str(), 0444), 0);
    ss::MYCREATEXLS(folder.path(), reporter);
    EXPECT_TRUE(reporter.boxes.empty());
    EXPECT_EQ(core::readWholeFile(folder / "test_00001.xls").value(), first);
}
#endif

TEST(TestWorkbooks, CsvExportGivesTheRegisterLines)
{
    TempFolder folder;
    RecordingReporter reporter;
    ASSERT_TRUE(ss::MYCREATENEWXLS(folder / "test_00001.xls", reporter));
    ss::Object app(ss::kExcelProgId);
    // The file is read back through the automation interface, the way a conversion would go, and
    // not through the reader directly.
    app.put("Visible", false);
    app.put("DisplayAlerts", false);
    app.object("Workbooks").call("Open", folder / "test_00001.xls", 0);
    app.object("ActiveWorkbook").call("SaveAs", folder / "test_00001.csv", 6);
    app.call("Quit");

    auto bytes = core::readWholeFile(folder / "test_00001.csv");
    ASSERT_TRUE(bytes.isOk());
    const std::vector<std::string> lines = splitLines(core::text::cp1251ToUtf8(*bytes));
    // The title, an empty row, 101 data rows, an empty row and the closing line make 105. Sheet
    // row r is lines[r - 1], so the data rows 3 to 103 are lines[2] to lines[102].
    ASSERT_EQ(lines.size(), 105u);
    const std::string today = core::text::formatDateLong(core::text::today());
    EXPECT_EQ(lines[0], "Тестовая таблица для конвертирования Xls в Csv;;;;;;");
    EXPECT_EQ(lines[1], ";;;;;;");
    // The amount in row r is 100 - 1.5 * r: row 3 gives 95.5, row 66 gives 1, row 67 is the first
    // below zero with -0.5, and row 103 gives -54.5.
    EXPECT_EQ(lines[2], today + ";90101013;001;Улица - пример;11A;3;95,5");
    EXPECT_EQ(lines[3], today + ";90101014;001;Улица - пример;11A;4;94");
    EXPECT_EQ(lines[65], today + ";90101076;001;Улица - пример;11A;66;1");
    EXPECT_EQ(lines[66], today + ";90101077;001;Улица - пример;11A;67;-0,5");
    // The account number is "901010" followed by 10 + r as text, not a sum, so from row 90 on it
    // has nine digits: row 103 ends in 113.
    EXPECT_EQ(lines[102], today + ";901010113;001;Улица - пример;11A;103;-54,5");
    EXPECT_EQ(lines[103], ";;;;;;");
    EXPECT_EQ(lines[104], "End table;;;;;;");
    for (int r = 3; r <= 103; ++r) {
        const double amount = 100 - 1.5 * r;
        // The cast cuts towards zero, and the fraction is either nothing or exactly one half, so
        // ",5" completes the text: -54.5 becomes "-54" and ",5". For -0.5 the whole part is 0 and
        // has lost its sign, which is why the minus is added by hand in that one case.
        std::string text = std::to_string(static_cast<int>(amount));
        if (amount != static_cast<int>(amount))
            text = std::string(amount < 0 && amount > -1 ? "-" : "") += std::to_string(static_cast<int>(amount)) + ",5";
        EXPECT_EQ(lines[static_cast<std::size_t>(r - 1)], today + ";901010" + std::to_string(10 + r) +
                                                              ";001;Улица - пример;11A;" + std::to_string(r) + ";" +
                                                              text);
    }
}

TEST(TestWorkbooks, XlrdSeesMergeFontsFormatsBordersAndProperties)
{
    TABVERT_REQUIRE_CHECKER(test_support::haveXlrd(), "python3-xlrd with python3-olefile");
    TempFolder folder;
    RecordingReporter reporter;
    ASSERT_TRUE(ss::MYCREATENEWXLS(folder / "test_00001.xls", reporter));
    auto dump = spreadsheet_test::xlrdDump(folder / "test_00001.xls");
    ASSERT_TRUE(dump.has_value());
    // Lines of the dump are compared whole, so a cell with the right value but another format,
    // font or border does not count as found.
    auto has = [&](const std::string& line) { return std::find(dump->begin(), dump->end(), line) != dump->end(); };
    const std::string today = core::text::formatDateLong(core::text::today());
    EXPECT_TRUE(has("biff 80"));
    // The dump counts rows and columns from 0, unlike Cells in the automation tests: "cell 2 0" is
    // A3, and "merge 0 0 0 6" is the first row across all seven columns.
    EXPECT_TRUE(has("sheet Лист1 105 7"));
    EXPECT_TRUE(has("merge 0 0 0 6"));
    EXPECT_TRUE(has(
        "cell 0 0 text Тестовая таблица для конвертирования Xls в Csv|fmt=General|font=Arial,240,0,0|border=0000|h=2"));
    EXPECT_TRUE(has("cell 2 0 text " + today + "|fmt=@|font=Arial,240,0,0|border=1111|h=0"));
    // The account number must be a text cell with the text format; as a number it could be shown
    // in another form.
    EXPECT_TRUE(has("cell 2 1 text 90101013|fmt=@|font=Arial,240,0,0|border=1111|h=0"));
    // The number format follows the amount: 95.5 in row 3 gets two decimals, 94 in row 4 gets
    // none.
    EXPECT_TRUE(has("cell 2 6 number 95.5|fmt=## ### ###0,00|font=Arial,240,0,0|border=1111|h=0"));
    EXPECT_TRUE(has("cell 3 6 number 94.0|fmt=## ### ###0|font=Arial,240,0,0|border=1111|h=0"));
    EXPECT_TRUE(has("cell 102 6 number -54.5|fmt=## ### ###0,00|font=Arial,240,0,0|border=1111|h=0"));
    EXPECT_TRUE(has("cell 104 0 text End table|fmt=General|font=Arial,240,0,0|border=0000|h=0"));
    EXPECT_TRUE(has("title Тестовая таблица для конвертирования Xls в Csv"));
    EXPECT_TRUE(has("subject Тестовая таблица для конвертирования Xls в Csv"));
    // Rows 2 and 104 stay empty.
    for (const std::string& line : *dump)
        EXPECT_TRUE(line.rfind("cell 1 ", 0) != 0 && line.rfind("cell 103 ", 0) != 0) << line;
}

TEST(TestWorkbooks, UndeletableOldFileStopsWithTheDeletionMessage)
{
    TempFolder folder;
    // A folder in the way cannot be deleted as a file (EISDIR).
    std::filesystem::create_directories(folder / "test_00001.xls" / "inside");
    RecordingReporter reporter;
    ss::MYCREATEXLS(folder.path(), reporter);
    // One box for the whole run: the failure on the first workbook ends it, and the loop at the
    // end checks that no copy was made.
    ASSERT_EQ(reporter.boxes.size(), 1u);
    EXPECT_EQ(reporter.boxes[0].kind, "stop");
    EXPECT_EQ(reporter.boxes[0].title, "Error!");
    const std::string ruler = core::text::ruler();
#ifdef _WIN32
    const std::string code = "-5";  // access denied
#else
    // The message shows the system's error number with a minus sign, so the expected text differs
    // between the systems.
    const std::string code = "-21";  // EISDIR
#endif
    EXPECT_EQ(reporter.boxes[0].text,
              ruler + "\r\n\r\nОшибка удаления файла: " + core::utf8Of(folder / "test_00001.xls") + " !\r\n Ошибка: " +
                  code + "\r\n\r\nФайл занят другим процессом в памяти !\r\n\r\n" + ruler + "\r\n\r\n");
    // Copies made in spite of the failure would have no new first workbook to be copies of.
    for (const std::string& copy : kCopies)
        EXPECT_FALSE(std::filesystem::exists(folder / copy)) << copy;
}

TEST(TestWorkbooks, AFolderThatTakesNoWorkbookIsSaidOncePlainly)
{
    TempFolder root;
    std::filesystem::create_directories(root / "plain");
    ASSERT_TRUE(core::writeWholeFile(root / "a-file", "x").isOk());
    // The whole path must stay short enough for the message to show it in full, since the expected
    // text below contains it unabridged.
    const std::string longName(260, 'n');  // over the 255 bytes of a name, short enough to be shown whole
    struct Case {
        std::filesystem::path folder;
        std::string reason;
    };
    // Each case pairs a folder with the reason the message must give; the rest of the text is the
    // same for all of them.
    std::vector<Case> cases = {Case{root / "missing", "папка не найдена (диск отключён или папка удалена)"},
                               Case{"relative/folder", "путь к папке не полный"}};
#ifndef _WIN32
    // What a file or a long name in the path gives varies among Windows systems, and it has no /proc.
    cases.push_back(Case{root / "a-file", "это не папка"});
    // /proc exists and is a folder, but no user can create files in it, not even root, so the case
    // does not depend on who runs the tests.
    cases.push_back(Case{"/proc", "в этой папке нельзя создавать файлы"});
    cases.push_back(Case{root / longName, "слишком длинный путь"});
#endif
    for (const Case& c : cases) {
        RecordingReporter reporter;
        ss::MYCREATEXLS(c.folder, reporter);
        // Eight files could not be written, and still the user gets one box.
        ASSERT_EQ(reporter.boxes.size(), 1u) << c.folder;
        EXPECT_EQ(reporter.boxes[0].kind, "stop");
        EXPECT_EQ(reporter.boxes[0].title, "Ошибка!");
        const std::string ruler = core::text::ruler();
        EXPECT_EQ(reporter.boxes[0].text, ruler + "\r\n\r\nТестовые книги не записаны в папку: " +
                                              core::utf8Of(c.folder) + " !\r\n Причина: " + c.reason +
                                              "\r\n\r\nВыберите другую рабочую папку.\r\n\r\n" + ruler + "\r\n\r\n");
    }
    // A path that is not absolute must be refused before anything is created, or the folder would
    // appear under the current directory.
    EXPECT_FALSE(std::filesystem::exists("relative"));
    // A path over the system's limit is shown by its start and its end.
    const std::string text = ss::folderMessage(std::string("/") += std::string(500, 'd') + "/end", "x");
    // The path has 505 characters. Its first 120, the slash and 119 letters, and its last 120, 116
    // letters and "/end", are kept with an ellipsis between them.
    EXPECT_NE(text.find(std::string("/") += std::string(119, 'd') + "…" + std::string(116, 'd') + "/end !"),
              std::string::npos);
}

#ifndef _WIN32  // FIFOs and symbolic links: POSIX
TEST(TestWorkbooks, LinksAndFifosUnderTheCopiesNamesAreReplacedNotFollowed)
{
    TempFolder folder;
    // Lies outside the working folder, and both links point to it. Writing through either of them
    // would destroy the text "keep".
    const std::filesystem::path victim = folder / "outside";
    ASSERT_TRUE(core::writeWholeFile(victim, "keep").isOk());
    std::filesystem::create_directories(folder / "work");
    std::filesystem::create_symlink(victim, folder / "work" / "test_00015.xls");
    std::filesystem::create_symlink(victim, folder / "work" / "test_00001.xls");
    ASSERT_EQ(::mkfifo((folder / "work" / "test_00016.xls").c_str(), 0600), 0);
    RecordingReporter reporter;
    ss::MYCREATEXLS(folder / "work", reporter);  // a FIFO opened for writing would block here
    EXPECT_TRUE(reporter.boxes.empty());
    EXPECT_EQ(core::readWholeFile(victim).value(), "keep");
    const std::string first = core::readWholeFile(folder / "work" / "test_00001.xls").value();
    for (const std::string& copy : kCopies) {
        // symlink_status looks at the entry itself. With plain status, a link left in place would
        // pass as the regular file it points to.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / "work" / copy))) << copy;
        EXPECT_EQ(core::readWholeFile(folder / "work" / copy).value(), first) << copy;
    }
    // The eight workbooks and nothing else: a temporary file left behind would raise the count.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder / "work"), std::filesystem::directory_iterator()), 8);
}
#endif

TEST(TestWorkbooks, MissingApplicationWritesNothing)
{
    TempFolder folder;
    ss::ScopedServer none(std::string(ss::kExcelProgId), nullptr);
    RecordingReporter reporter;
    // Tells the failure twice, by its result and through the reporter. With the call below that
    // makes two boxes, one for each call and none for the seven copies.
    EXPECT_FALSE(ss::MYCREATENEWXLS(folder / "test_00001.xls", reporter));
    ss::MYCREATEXLS(folder.path(), reporter);
    ASSERT_EQ(reporter.boxes.size(), 2u);
    EXPECT_EQ(reporter.boxes[0].title, "Ошибка!");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(TestWorkbooks, LibreOfficeOpensItWithMergeFontsBordersAndProperties)
{
    const std::string soffice = "/usr/bin/soffice";
    TABVERT_REQUIRE_CHECKER(test_support::hasLinuxProgram(soffice.c_str()), "LibreOffice (libreoffice-calc-nogui)");
    TempFolder folder;
    RecordingReporter reporter;
    ASSERT_TRUE(ss::MYCREATENEWXLS(folder / "test_00001.xls", reporter));
    // LibreOffice gets a profile of its own in the temporary folder, so it neither hands the job
    // to an instance already running nor changes the user's settings. The flat format "fods" is a
    // single XML file, which can be searched as text without unpacking.
    auto out = spreadsheet_test::runCapture({soffice, "-env:UserInstallation=file://" + (folder / "profile").string(),
                                             "--headless", "--convert-to", "fods", "--outdir",
                                             (folder / "out").string(), (folder / "test_00001.xls").string()});
    ASSERT_TRUE(out.has_value());
    auto fods = core::readWholeFile(folder / "out" / "test_00001.fods");
    ASSERT_TRUE(fods.isOk()) << *out;
    const std::string& xml = *fods;
    // Counts the places where the text occurs. The search goes on one character after each hit, so
    // overlapping occurrences would count too.
    auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (std::size_t at = xml.find(needle); at != std::string::npos; at = xml.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("<dc:title>Тестовая таблица для конвертирования Xls в Csv</dc:title>"), 1u);
    EXPECT_EQ(count("<dc:subject>Тестовая таблица для конвертирования Xls в Csv</dc:subject>"), 1u);
    EXPECT_EQ(count("number-columns-spanned=\"7\""), 1u);
    // How many styles repeat the font, its size or the border is up to LibreOffice, so these three
    // checks ask just for a presence; the content has exact counts.
    EXPECT_GT(count("style:font-name=\"Arial\""), 0u);
    EXPECT_GT(count("fo:font-size=\"12pt\""), 0u);
    EXPECT_GT(count("fo:border=\"0.74pt solid #000000\""), 0u);
    // A single centred style, as the title alone is centred.
    EXPECT_EQ(count("fo:text-align=\"center\""), 1u);
    EXPECT_EQ(count("<text:p>90101013</text:p>"), 1u);
    // Each of the 101 data rows carries today's date in its first column.
    EXPECT_EQ(count("<text:p>" + core::text::formatDateLong(core::text::today()) + "</text:p>"), 101u);
    EXPECT_EQ(count("office:value=\"95.5\""), 1u);
    EXPECT_EQ(count("office:value=\"-54.5\""), 1u);
    EXPECT_EQ(count("<text:p>End table</text:p>"), 1u);
}

// A sector of the test workbook lost (zeroed) or overwritten with noise: the reader either gives the intact
// CSV (the sector held nothing the sheet needs) or refuses the file; a register that converts is never a
// different one.
TEST(TestWorkbooks, DamagedSectorsAreRefusedOrHarmless)
{
    TempFolder folder;
    RecordingReporter reporter;
    ASSERT_TRUE(ss::MYCREATENEWXLS(folder / "test_00001.xls", reporter));
    auto bytes = core::readWholeFile(folder / "test_00001.xls");
    ASSERT_TRUE(bytes);
    const std::string intact = bytes.value();
    // Opens the bytes with the core reader, without the automation layer, and returns the CSV, or
    // nullopt when reading or saving fails.
    auto csvOf = [&](const std::string& file) -> std::optional<std::string> {
        auto book = core::sheet::openWorkbookBytes(file, "test_00001.xls");
        if (!book)
            return std::nullopt;
        // Removes the result of the previous round; otherwise an old, correct CSV could be read as
        // the answer for a damaged file.
        std::filesystem::remove(folder / "out.csv");
        if (!core::sheet::saveCsv(*book.value(), folder / "out.csv"))
            return std::nullopt;
        auto csv = core::readWholeFile(folder / "out.csv");
        return csv ? std::optional<std::string>(csv.value()) : std::nullopt;
    };
    // The reference takes the same way as the damaged copies, so a difference can come from the
    // damage alone.
    const std::optional<std::string> expected = csvOf(intact);
    ASSERT_TRUE(expected);
    // A fixed seed makes the noise the same in each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    std::size_t refused = 0;
    // An .xls container of this kind is laid out in units of 512 bytes, starting with its header,
    // so each step damages exactly one of them, the header included.
    for (std::size_t at = 0; at < intact.size(); at += 512) {
        // Three rounds for each sector: the first fills it with zeros, the other two with noise,
        // which differs because the generator runs on between them.
        for (int fill = 0; fill < 3; ++fill) {
            std::string damaged = intact;
            // The upper bound covers a file whose last piece is shorter than 512 bytes.
            for (std::size_t i = at; i < std::min(intact.size(), at + 512); ++i) {
                // Unsigned arithmetic wraps at 32 bits by definition, as this kind of generator
                // needs. The byte is taken from bit 16 upwards, because the lowest bits of such a
                // sequence repeat after a short period.
                seed = seed * 1103515245u + 12345u;
                damaged[i] = fill == 0 ? '\0' : static_cast<char>(seed >> 16);
            }
            const std::optional<std::string> csv = csvOf(damaged);
            // A refusal and the intact CSV both pass. What fails is a conversion that succeeds
            // with other content, the one outcome nobody would notice.
            EXPECT_TRUE(!csv || *csv == *expected) << "sector " << at / 512 << (fill == 0 ? " zeroed" : " noise");
            refused += csv ? 0 : 1;
        }
    }
    // Of three attempts on each sector, more than one in three must be refused. This keeps the
    // test from passing when the damage never reaches the reader.
    EXPECT_GT(refused, intact.size() / 512);
}

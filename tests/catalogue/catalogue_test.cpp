// SPDX-License-Identifier: MIT
// The catalogue: what the scan finds, what the table holds, its six tags, the report and the real names.
#include "catalogue/catalogue.h"
#include "catalogue/scan.h"
#include "core/dbf/work_areas.h"
#include "core/text/cp1251.h"
#include "core/text/picture.h"
#include "core/util/file_io.h"
#include "core/util/fault.h"
#include "core/util/path_text.h"
#include "tests/core/dbf/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace fs = std::filesystem;
using core::dbf::Table;

namespace {

// One catalogue record in a form tests can compare whole. The twin's date is reduced to whether it
// is empty, because the actual date depends on when the test ran.
struct Row {
    std::string file1;  // trimmed, code page 1251
    double size1;
    std::string file2;
    double size2;
    bool date2Empty;
    bool converted;
    // Compares all six members, sizes exactly. Whole numbers of up to ten digits are exact in a
    // double, so no tolerance is needed.
    bool operator==(const Row&) const = default;
};

// Lets GoogleTest print a differing row as text. It has to stay in the namespace of Row, where
// argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const Row& r)
{
    return out << "{" << r.file1 << ", " << r.size1 << ", " << r.file2 << ", " << r.size2 << ", " << r.date2Empty
               << ", " << r.converted << "}";
}

// Character fields come back padded with blanks to their full width. The result is a string of its
// own, so it stays valid when the argument was a temporary.
std::string trimmed(const std::string& text) { return std::string(core::text::trimBlanks(text)); }

// Keeps the scanned folder "work" apart from the table and index, which lie beside it in m_dir, so
// the catalogue's own files never show up in a listing. A typical test creates files with file(),
// calls build() and reads the open table through rows() or names(). The work areas are shared by
// the whole process, so whatever a test opens there would be visible to the next one unless
// closed.
class CatalogueTest : public testing::Test {
protected:
    // Runs before the members are destroyed, so table and index are closed by the time m_dir goes
    // away. Windows would refuse to delete them while open.
    void TearDown() override { core::dbf::workAreas().closeAll(); }

    // The name is UTF-8 and is converted to a native path, so tests can use any letters on each
    // platform.
    void file(const std::string& name, std::size_t size = 1)
    {
        testsupport::writeFile(m_folder / core::pathFromUtf8(name), size);
    }

    // Builds and opens the catalogue of m_folder; returns the index file list.
    std::vector<fs::path> build()
    {
        // The order matters: the first call writes the table and leaves it closed, the second
        // builds the index beside it and opens both under kMainAlias.
        catalogue::MYCREATEDBFDIR(m_table, m_folder);
        return catalogue::MYUSEDBFINDEX(m_table);
    }
    // Looks the table up by alias on each call, so after a close and rebuild it gives the new one.
    Table& main() { return core::dbf::workAreas().table(catalogue::kMainAlias); }

    // The rows from top to bottom of the controlling order.
    std::vector<Row> rows()
    {
        // After build() the controlling order is 1, by workbook name, unless the test has set
        // another.
        Table& t = main();
        std::vector<Row> out;
        for (t.goTop(); !t.eof(); t.skip())
            out.push_back({trimmed(t.getString("FILE1")), t.getNumber("SIZE1"), trimmed(t.getString("FILE2")),
                           t.getNumber("SIZE2"), t.getDate("DATE2").isEmpty(), t.getLogical("LCONV")});
        return out;
    }
    // Order numbers 1 to 6 are the tags FILE1, SIZE1, DATE1, FILE2, SIZE2 and DATE2. The order and
    // direction stay set on the table afterwards, and later calls in the same test see them.
    std::vector<std::string> names(std::size_t order, bool descending = false)
    {
        Table& t = main();
        t.setOrder(order);
        t.setDescending(descending);
        std::vector<std::string> out;
        for (t.goTop(); !t.eof(); t.skip())
            out.push_back(trimmed(t.getString("FILE1")));
        return out;
    }

    testsupport::TempFolder m_dir;
    // Both paths are built from m_dir, which therefore has to be declared before them.
    fs::path m_folder = m_dir / "work";
    fs::path m_table = m_dir / "tabvert.dbf";
    void SetUp() override { fs::create_directories(m_folder); }
};

TEST_F(CatalogueTest, EmptyAndMissingFoldersGiveEmptyTablesWithSixTags)
{
    for (const fs::path& folder : {m_folder, m_dir / "missing"}) {
        catalogue::MYCREATEDBFDIR(m_table, folder);
        // An empty table is 32 bytes of header, seven field descriptors of 32 bytes, a terminator
        // and an end-of-file mark: 32 + 224 + 1 + 1 = 258.
        EXPECT_EQ(fs::file_size(m_table), 258u);
        // Creating the table makes no index; the file appears when MYUSEDBFINDEX opens the table.
        EXPECT_FALSE(fs::exists(m_dir / "tabvert.cdx"));
        auto list = catalogue::MYUSEDBFINDEX(m_table);
        ASSERT_EQ(list, std::vector<fs::path>{m_dir / "tabvert.cdx"});
        EXPECT_TRUE(fs::exists(list[0]));
        Table& t = main();
        EXPECT_EQ(t.orderCount(), 6u);
        EXPECT_EQ(t.order(), 1u);
        EXPECT_EQ(t.keyCount(), 0u);
        EXPECT_TRUE(t.eof());
        // Without this the second pass would fail, because the catalogue can't be created while it
        // is open.
        core::dbf::workAreas().closeAll();
    }
}

TEST_F(CatalogueTest, ARelativeFolderListsNothingWhateverTheCurrentDirectoryHolds)
{
    file("a.xls");
    const fs::path current = fs::current_path();
    // From here "work" would resolve to the folder that holds a.xls, so an implementation that
    // accepted relative paths would list one row.
    fs::current_path(m_dir.path());
    catalogue::MYCREATEDBFDIR(m_table, "work");
    // The current directory belongs to the whole process, so it is put back before any check can
    // fail.
    fs::current_path(current);
    catalogue::MYUSEDBFINDEX(m_table);
    EXPECT_TRUE(rows().empty());
}

TEST_F(CatalogueTest, SizesBeyondTenDigitsAreStoredAsTheLargest)
{
    // Sparse files: the sizes cost no disk space.
    for (const auto& [name, size] : {std::pair<std::string, std::uintmax_t>{"huge.xls", 10'000'000'000},
                                     {"huge.csv", 98'765'432'109}, {"edge.xls", 9'999'999'999}, {"small.xls", 9}}) {
        file(name, 0);
        fs::resize_file(m_folder / name, size);
    }
    build();
    // The size field holds ten digits, so 9,999,999,999 is the largest value that fits.
    // 10,000,000,000 has eleven digits and is stored as that maximum, as is the size of the twin.
    EXPECT_EQ(rows(), (std::vector<Row>{{"edge.xls", 9'999'999'999, "", 0, true, false},
                                        {"huge.xls", 9'999'999'999, "huge.csv", 9'999'999'999, false, true},
                                        {"small.xls", 9, "", 0, true, false}}));
}

TEST_F(CatalogueTest, TwinIsFoundWithoutRegardToCaseAndNamesAreLowerCased)
{
    file("Book.XLS", 300);
    file("BOOK.CSV", 40);
    file("plain.xlsx", 20);
    auto list = build();
    EXPECT_EQ(rows(), (std::vector<Row>{{"book.xls", 300, "book.csv", 40, false, true},
                                        {"plain.xlsx", 20, "", 0, true, false}}));
    Table& t = main();
    t.goTop();
    EXPECT_EQ(t.getDate("DATE1"), core::text::localDate(fs::last_write_time(m_folder / "Book.XLS")));
    EXPECT_EQ(t.getDate("DATE2"), core::text::localDate(fs::last_write_time(m_folder / "BOOK.CSV")));
    // Real names are looked up by record number, counted from 1. They keep the spelling on disk,
    // while the table holds lower case.
    catalogue::RealNames real = catalogue::realNames(t.recNo());
    EXPECT_EQ(real.workbook, "Book.XLS");
    EXPECT_EQ(real.csv, "BOOK.CSV");
    // A workbook without a twin has an empty path here, not a made-up name.
    EXPECT_EQ(catalogue::realNames(2).csv, fs::path());

    // Replaces the twin's name alone; the workbook's name in the same record must survive.
    catalogue::setRealCsvName(2, "plain.csv");
    EXPECT_EQ(catalogue::realNames(2).csv, "plain.csv");
    EXPECT_EQ(catalogue::realNames(2).workbook, "plain.xlsx");
}

TEST_F(CatalogueTest, ExactlySpeltTwinWinsOverOtherCases)
{
#ifdef _WIN32
    GTEST_SKIP() << "file names differing only in case are one file there";
#endif
    // The two twins have different sizes, so the 7 in SIZE2 proves that the size was taken from
    // the same file as the name.
    file("data.xls");
    file("DATA.CSV", 5);
    file("data.csv", 7);
    build();
    EXPECT_EQ(catalogue::realNames(1).csv, "data.csv");
    EXPECT_EQ(main().getNumber("SIZE2"), 7.0);
}

TEST_F(CatalogueTest, XlsBesideXlsxGivesTwoRowsNamingOneTwin)
{
    file("data.xlsx", 5);
    file("data.xls", 5);
    file("data.csv", 3);
    build();
    // Order 0 is the record order, which shows the scan itself: the ".xls" pass comes before the
    // ".xlsx" pass.
    main().setOrder(0);
    EXPECT_EQ(rows(), (std::vector<Row>{{"data.xls", 5, "data.csv", 3, false, true},
                                        {"data.xlsx", 5, "data.csv", 3, false, true}}));
}

TEST_F(CatalogueTest, HiddenFilesFoldersAndOtherNamesAreSkipped)
{
    // Each entry fails for a different reason: a leading dot, the "~$" prefix of Office owner
    // files, a foreign extension, and a workbook extension that isn't the last one. Only x.XlSx is
    // a workbook, in spite of its mixed case.
    file(".hidden.xls");
    file("~$owner.xlsx");
    file("notes.txt");
    file("book.xls.bak");
    file("x.XlSx");
    // A folder with a workbook's name must be recognised by its type, since its name alone would
    // pass.
    fs::create_directories(m_folder / "folder.xls");
#ifndef _WIN32  // symbolic links need a privilege there
    // The link's target doesn't exist, so there is no file to take a size or date from.
    fs::create_symlink(m_folder / "nowhere.xls", m_folder / "broken.xls");
#endif
    build();
    EXPECT_EQ(names(1), std::vector<std::string>{"x.xlsx"});
}

TEST_F(CatalogueTest, LongNamesAreCutTo35ButRealNamesStayWhole)
{
    const std::string stem(32, 'L');  // 36 characters with ".xls"
    file(stem + ".xls");
    file(stem + ".csv");
    build();
    Table& t = main();
    t.goTop();
    // 32 letters and ".xl" make 35, the width of the field. The cut falls inside the extension, so
    // the table's text can't be used to open the file; realNames() can.
    EXPECT_EQ(t.getString("FILE1"), std::string(32, 'l') + ".xl");
    EXPECT_EQ(t.getString("FILE2"), std::string(32, 'l') + ".cs");
    EXPECT_EQ(catalogue::realNames(1).workbook, stem + ".xls");
    EXPECT_EQ(catalogue::realNames(1).csv, stem + ".csv");
}

TEST_F(CatalogueTest, NamesOutsideCodePage1251GetTheirClosestForm)
{
    file("Caf\xC3\xA9_\xE6\x97\xA5.xls");     // Café_日.xls
    file("\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.XLS");  // Отчёт.XLS
    build();
    // Latin letters, then Cyrillic (О of отчёт is 0xCE, ё stays ё).
    EXPECT_EQ(names(1), (std::vector<std::string>{"cafe_?.xls", "\xEE\xF2\xF7\xB8\xF2.xls"}));
    // The table's "cafe_?.xls" has lost letters for good, so the path on disk has to be kept apart
    // from it.
    EXPECT_EQ(catalogue::realNames(1).workbook, core::pathFromUtf8("Caf\xC3\xA9_\xE6\x97\xA5.xls"));
}

TEST_F(CatalogueTest, TagsSortAsTheGridNeeds)
{
    // Records are numbered in scan order, a, b, c, d as 1 to 4. The sizes are chosen so that
    // comparing them as unpadded text would put 10 and 100 before 9.
    file("b.xls", 10);
    file("a.xls", 9);
    file("c.xls", 100);
    file("d.xls", 10);
    file("c.csv", 1);
    file("B.csv", 2);
    // The twin dates differ, so DATE2 sorts them; c.csv is the older one.
    fs::last_write_time(m_folder / "c.csv", fs::last_write_time(m_folder / "c.csv") - std::chrono::hours(24 * 40));
    build();
    EXPECT_EQ(names(1), (std::vector<std::string>{"a.xls", "b.xls", "c.xls", "d.xls"}));
    // b and d are both 10 bytes long, and equal keys follow the record number, so b (record 2)
    // comes before d (record 4).
    EXPECT_EQ(names(2), (std::vector<std::string>{"a.xls", "b.xls", "d.xls", "c.xls"}));  // 9 < 10 = 10 < 100
    EXPECT_EQ(names(4), (std::vector<std::string>{"a.xls", "d.xls", "b.xls", "c.xls"}));  // no twin first
    EXPECT_EQ(names(6), (std::vector<std::string>{"a.xls", "d.xls", "c.xls", "b.xls"}));  // empty dates first
    // Descending is the exact reverse of the ascending list, ties included, so d now comes before
    // b.
    EXPECT_EQ(names(2, true), (std::vector<std::string>{"c.xls", "d.xls", "b.xls", "a.xls"}));

    // Key positions follow the order and its direction.
    Table& t = main();
    // Descending by size gives c, d, b, a, so two steps from the top reach b at position 3. The
    // record then stays put while its position is asked in other orders: ascending by size it is
    // second, and by name second again.
    t.setOrder(2);
    t.setDescending(true);
    t.goTop();
    t.skip(2);
    EXPECT_EQ(trimmed(t.getString("FILE1")), "b.xls");
    EXPECT_EQ(t.keyNo(), 3u);
    t.setDescending(false);
    EXPECT_EQ(t.keyNo(), 2u);
    t.setOrder(1);
    EXPECT_EQ(t.keyNo(), 2u);
}

TEST_F(CatalogueTest, EqualKeysKeepScanOrder)
{
    // Created in an order unlike the expected one and all of equal size, so nothing but the scan
    // order can decide the result.
    for (const char* name : {"z.xlsx", "m.xls", "a.xlsx", "Q.xls"})
        file(name, 5);
    build();
    // All ".xls" before all ".xlsx", each pass in the byte order of the names on disk ("Q" < "m").
    EXPECT_EQ(names(2), (std::vector<std::string>{"q.xls", "m.xls", "a.xlsx", "z.xlsx"}));
}

TEST_F(CatalogueTest, CyrillicNamesSortUpperCased)
{
    // ёж.xls, Ёлка.xls, яма.xls, Абв.xls, zoo.xls (UTF-8 on disk).
    file("\xD1\x91\xD0\xB6.xls");
    file("\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0.xls");
    file("\xD1\x8F\xD0\xBC\xD0\xB0.xls");
    file("\xD0\x90\xD0\xB1\xD0\xB2.xls");
    file("zoo.xls");
    // Keys are compared as upper-case bytes of code page 1251. Z is 0x5A, Ё is 0xA8, А is 0xC0 and
    // Я is 0xDF, so the names with Ё come before А and not after Е as in the alphabet.
    build();
    std::vector<std::string> utf8;
    // Converted to UTF-8 so that a failed comparison prints readable names.
    for (const std::string& n : names(1))
        utf8.push_back(core::text::cp1251ToUtf8(n));
    EXPECT_EQ(utf8, (std::vector<std::string>{"zoo.xls", "\xD1\x91\xD0\xB6.xls", "\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0.xls",
                                              "\xD0\xB0\xD0\xB1\xD0\xB2.xls", "\xD1\x8F\xD0\xBC\xD0\xB0.xls"}));
}

TEST_F(CatalogueTest, ReportListsSixOrdersAndKeepsPosition)
{
    file("a.xls");
    file("b.xls");
    build();
    Table& t = main();
    // Neither the default order nor the first record, so a report that failed to put the table
    // back where it was would be noticed below.
    t.setOrder(3);
    t.goBottom();
    const std::uint32_t record = t.recNo();
    const std::string cdx = (m_dir / "tabvert.cdx").string();
    std::string expected = "Open Database - alias: DBMAIN()\r\n\r\nOpen indexes: \r\n\r\n";
    const char* tags[][2] = {{"FILE1", "UPPER(FILE1)"}, {"SIZE1", "STR(SIZE1)"}, {"DATE1", "DTOS(DATE1)"},
                             {"FILE2", "UPPER(FILE2)"}, {"SIZE2", "STR(SIZE2)"}, {"DATE2", "DTOS(DATE2)"}};
    for (int n = 0; n < 6; ++n)
        expected += std::to_string(n + 1) + "-" + cdx + " \r\nIndex Focus: " + tags[n][0] + "\r\nIndex key: [" +
                    tags[n][1] + "]\r\n\r\n";
    expected += "\r\nCurrent index =   3 , Index Focus: DATE1\r\n";
    EXPECT_EQ(catalogue::baseCurrentText(), expected);
    EXPECT_EQ(t.order(), 3u);
    EXPECT_EQ(t.recNo(), record);

    // Takes the place of the message window and keeps what it is given. A call to stop() would
    // leave both texts empty and so fail the checks.
    struct Recorder : core::Reporter {
        std::string title, text;
        void stop(std::string_view, std::string_view) override {}
        void info(std::string_view t, std::string_view x) override { title = t, text = x; }
    } recorder;
    catalogue::BASE_CURRENT(recorder);
    EXPECT_EQ(recorder.title, "Open databases");
    EXPECT_EQ(recorder.text, expected);
}

TEST_F(CatalogueTest, LeftoverFilesOfACrashAreReplaced)
{
    file("a.xls");
    // Both files are filler of a plausible size, so the build has to replace them without trying
    // to read them.
    testsupport::writeFile(m_table, 5000);                 // not a table
    testsupport::writeFile(m_dir / "tabvert.cdx", 3000);   // not an index
    auto list = build();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(main().orderCount(), 6u);
    EXPECT_EQ(names(1), std::vector<std::string>{"a.xls"});
}

TEST_F(CatalogueTest, RebuildAfterCloseAllTakesTheSameSlot)
{
    file("a.xls");
    build();
    const std::size_t slot = core::dbf::workAreas().slotOf(catalogue::kMainAlias);
    EXPECT_EQ(slot, 1u);
    // Creating the table again while it is open is refused, so closeAll() has to come before each
    // rebuild.
    EXPECT_THROW(catalogue::MYCREATEDBFDIR(m_table, m_folder), core::Fault);  // still open
    core::dbf::workAreas().closeAll();
    file("b.xls");
    build();
    // Closing frees the slot and the rebuild takes the lowest free one, which is 1 again.
    EXPECT_EQ(core::dbf::workAreas().slotOf(catalogue::kMainAlias), slot);
    EXPECT_EQ(names(1), (std::vector<std::string>{"a.xls", "b.xls"}));
    EXPECT_THROW(catalogue::MYUSEDBFINDEX(m_table), core::Fault);  // a second open is refused
}

TEST_F(CatalogueTest, TableDeletedFromOutsideStillClosesAndIndexCanBeDeleted)
{
    file("a.xls");
    auto list = build();
#ifdef _WIN32
    // An open table shares nothing there: deleting it from outside is refused, and it simply stays.
    std::error_code refused;
    EXPECT_FALSE(fs::remove(m_table, refused));
#else
    // On POSIX systems this removes just the name. The open handle keeps the data, so the writes
    // and the close below still work.
    fs::remove(m_table);
#endif
    Table& t = main();
    t.goTop();
    // The sequence of an ordinary update: lock the record, change its fields, commit, unlock.
    t.lockRecord();
    t.put(catalogue::kFieldFile2, std::string("a.csv"));
    t.put(catalogue::kFieldLconv, true);
    t.commit();
    t.unlockRecord();
    EXPECT_NO_THROW(core::dbf::workAreas().closeAll());
    // The index can be deleted once the work areas are closed, even though its table has already
    // gone.
    EXPECT_TRUE(core::removeFile(list[0]).isOk());
    EXPECT_FALSE(fs::exists(list[0]));
}

TEST_F(CatalogueTest, ConversionWritesFollowEveryTagInTheFile)
{
    file("a.xls");
    file("b.xls");
    file("b.csv", 9);
    auto list = build();
    Table& t = main();
    // The record is edited while the controlling order is the very tag whose key changes, so the
    // table must keep its place as the key moves.
    t.setOrder(4);
    t.goTop();  // a.xls, no twin
    ASSERT_EQ(trimmed(t.getString("FILE1")), "a.xls");
    t.put(catalogue::kFieldFile2, std::string("a.csv"));
    t.put(catalogue::kFieldSize2, 12.0);
    t.put(catalogue::kFieldDate2, core::text::Date{2030, 1, 1});
    t.put(catalogue::kFieldLconv, true);
    t.commit();
    // "A.CSV" sorts before "B.CSV", so the record is still first, now by its new key and no longer
    // because the key is blank.
    EXPECT_EQ(t.keyNo(), 1u);
    t.setOrder(6);
    EXPECT_EQ(t.keyNo(), 2u);  // the newest twin date sorts last
    TABVERT_REQUIRE_CHECKER(testsupport::hasProgram("/usr/bin/index_dump"), "index_dump (libdbd-xbase-perl)");
    // Reads the index file with another program while the table is still open, so commit() must
    // already have written the tags that aren't in control.
    auto lines = testsupport::indexDumpLines(list[0], "SIZE2");
    ASSERT_GE(lines.size(), 2u);
    // Each line is a key and its record number. STR() right-aligns the size in ten characters,
    // which makes text order agree with numeric order: 9 of record 2 comes before 12 of record 1.
    EXPECT_EQ(lines[0], "         9 2");
    EXPECT_EQ(lines[1], "        12 1");
}

TEST_F(CatalogueTest, IndependentReadersSeeTheCatalogue)
{
    file("Book.XLS", 300);
    file("BOOK.CSV", 40);
    file("\xD0\x90.xls", 7);  // А.xls
    auto list = build();
    // Closes the files first, so the other programs read finished ones that nothing holds open.
    core::dbf::workAreas().closeAll();
    TABVERT_REQUIRE_CHECKER(testsupport::hasPythonModule("dbf"), "python3-dbf");
    TABVERT_REQUIRE_CHECKER(testsupport::hasProgram("/usr/bin/index_dump"), "index_dump (libdbd-xbase-perl)");
    {
        const char* script =
            "import sys, dbf\n"
            "t = dbf.Table(sys.argv[1], codepage='cp1251'); t.open()\n"
            "print(t.record_length)\n"
            "for r in t: print(r.file1.rstrip(), int(r.size1), r.file2.rstrip(), int(r.size2), r.lconv)\n";
        auto out = testsupport::runProgram({"/usr/bin/python3", "-c", script, m_table.string()});
        EXPECT_EQ(out.exitCode, 0);
        // A record is 108 bytes: the deletion mark, then fields of 35, 10, 8, 35, 10, 8 and 1. The
        // two blanks after 7 surround an empty FILE2.
        EXPECT_EQ(out.output, "108\nbook.xls 300 book.csv 40 True\n\xD0\xB0.xls 7  0 False\n");
    }
    {
        auto out = testsupport::runProgram({"/usr/bin/index_dump", "-type=char", "-n", list[0].string()});
        EXPECT_EQ(out.output, "DATE1\nDATE2\nFILE1\nFILE2\nSIZE1\nSIZE2\nNumber of tags: 6\n");
        // The table holds lower case but the keys are upper case. 0xC0 is the Cyrillic А in code
        // page 1251 and sorts after all Latin letters.
        EXPECT_EQ(testsupport::indexDumpLines(list[0], "FILE1"),
                  (std::vector<std::string>{"BOOK.XLS 1", "\xC0.XLS 2"}));
        // Record 2 has no twin; its blank key is printed trimmed and sorts first.
        EXPECT_EQ(testsupport::indexDumpLines(list[0], "FILE2"), (std::vector<std::string>{" 2", "BOOK.CSV 1"}));
        // Key expression, no FOR condition, key length, options (compact + compound) of every tag.
        const char* script = "use XBase::Index; $i = XBase::Index->new($ARGV[0], tag => $ARGV[1], type => 'C');"
                             "print qq($i->{key_string}|$i->{for_string}|$i->{key_length}|$i->{index_options});";
        // The parts between the bars are the key expression, an empty FOR condition, the key
        // length and the options, where 96 is 32 for compact plus 64 for compound.
        const char* tags[][2] = {{"FILE1", "UPPER(FILE1)||35|96"}, {"SIZE1", "STR(SIZE1)||10|96"},
                                 {"DATE1", "DTOS(DATE1)||8|96"},   {"FILE2", "UPPER(FILE2)||35|96"},
                                 {"SIZE2", "STR(SIZE2)||10|96"},   {"DATE2", "DTOS(DATE2)||8|96"}};
        for (const auto& [tag, expected] : tags)
            EXPECT_EQ(testsupport::runProgram({"/usr/bin/perl", "-e", script, list[0].string(), tag}).output, expected);
    }
}

TEST_F(CatalogueTest, ALargeFolderIsListedWholeInOrderWithItsTwins)
{
    // Enough names for the listing to hand batches to other threads: every workbook is found once, in the
    // order of the two passes, each with its own twin (its spelling differs in case for some).
    std::vector<std::string> xls, xlsx;
    std::map<std::string, std::pair<std::string, std::size_t>> twins;  // workbook -> twin on disk, its size
    // 7919 shares no factor with 7000, so the numbers are all different and come in a scattered
    // order: 0, 919, 1838 and so on. No two workbooks share a stem, so each twin belongs to
    // exactly one.
    for (int i = 0; i < 7000; ++i) {
        const std::string stem = (i % 7 == 0 ? "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82_" : "Reg_") +
                                 std::to_string((i * 7919) % 7000);
        const std::string name = stem + (i % 4 == 0 ? ".XLSX" : i % 4 == 1 ? ".xlsx" : ".xls");
        file(name, static_cast<std::size_t>(i % 50));
        (i % 4 < 2 ? xlsx : xls).push_back(name);
        // Every third workbook gets a twin, its extension alternating between upper and lower
        // case. The size is stored with the name, so a twin matched to the wrong workbook is
        // likely to show twice.
        if (i % 3 == 0) {
            const std::string twin = stem + (i % 2 ? ".CSV" : ".csv");
            file(twin, static_cast<std::size_t>(i % 11));
            twins[name] = {twin, static_cast<std::size_t>(i % 11)};
        }
    }
    // The two lists are sorted separately, by bytes, because the scan lists all ".xls" files
    // before any ".xlsx".
    std::sort(xls.begin(), xls.end());
    std::sort(xlsx.begin(), xlsx.end());
    std::vector<std::string> expected = xls;
    expected.insert(expected.end(), xlsx.begin(), xlsx.end());

    // Calls the scan directly, since its rows still have the names on disk and need no table or
    // index.
    const catalogue::detail::FolderScan scan = catalogue::detail::scanFolder(m_folder);
    ASSERT_EQ(scan.rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const catalogue::detail::ScannedWorkbook& row = scan.rows[i];
        // Stops at the first wrong name: one missing row would shift all that follow and bury the
        // cause under thousands of failures.
        ASSERT_EQ(row.name, expected[i]) << i;
        EXPECT_EQ(row.tableName, catalogue::detail::tableName(expected[i]));
        auto twin = twins.find(expected[i]);
        if (twin == twins.end()) {
            EXPECT_FALSE(row.hasCsv()) << expected[i];
            continue;
        }
        EXPECT_EQ(row.csvName, twin->second.first) << expected[i];
        EXPECT_EQ(row.csvSize, twin->second.second) << expected[i];
    }
}

TEST_F(CatalogueTest, TableThatCannotBeCreatedIsAFault)
{
    file("a.xls");
    // A plain file can't have children, so creation fails for every user, including root, whom
    // permission bits wouldn't stop.
    testsupport::writeFile(m_dir / "plainfile", 1);  // a file where the table's folder should be
    EXPECT_THROW(catalogue::MYCREATEDBFDIR(m_dir / "plainfile" / "tabvert.dbf", m_folder), core::Fault);
    // The failed creation must not leave a work area taken, or the next catalogue would land in
    // another slot.
    EXPECT_EQ(core::dbf::workAreas().firstFreeSlot(), 1u);
}

}  // namespace

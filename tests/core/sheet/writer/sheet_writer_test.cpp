// SPDX-License-Identifier: MIT
// The BIFF8 writer and its compound file, checked with python3-xlrd and python3-olefile where installed.
#include "core/sheet/writer/biff8_writer.h"
#include "core/sheet/writer/compound_file.h"
#include "core/sheet/writer/property_set.h"
#include "core/util/file_io.h"
#include "support/checkers.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace cs = core::sheet;
namespace csw = core::sheet::writer;
using test_support::TempFolder;

namespace {

// Builds workbooks in memory, writes them out as BIFF8 and compound files, and compares what
// Python readers report with what was put in. Checks on raw bytes and status codes cover the
// points that need no reader. A style index is handed out by the book it was interned in, so
// styled takes the book whose sheets will use the index. sampleBook feeds both the dump comparison
// and the repeatability test; changing a cell there means changing the matching dump line.
std::uint32_t styled(cs::Workbook& book, const std::string& format, bool borders = false, double size = 12,
                     cs::HorizontalAlignment h = cs::HorizontalAlignment::General)
{
    cs::Style s;
    s.font.name = "Arial";
    s.font.size = size;
    s.numberFormat = format;
    s.horizontal = h;
    if (borders)
        s.borders = {cs::LineStyle::Thin, cs::LineStyle::Thin, cs::LineStyle::Thin, cs::LineStyle::Thin};
    return book.internStyle(s);
}

// A register-like sheet with every kind of cell the writer produces, and a second sheet.
cs::Workbook sampleBook()
{
    cs::Workbook book;
    book.setTitle("Тестовая таблица");
    book.setSubject("Реестр платежей");
    cs::Sheet& sheet = book.addSheet("Реестр");
    // Cells given no style of their own take this one, which is why the plain numbers of row 3
    // show Arial 240 in the dump.
    sheet.setDefaultStyle(styled(book, "General"));
    sheet.setText(0, 0, "Тестовая таблица для конвертирования Xls в Csv");
    sheet.setStyle(0, 0, styled(book, "General", false, 12, cs::HorizontalAlignment::Center));
    // Row 0, columns 0 to 6. The last cell with content is in column 5, so it is the merge that
    // makes the expected width 7.
    sheet.addMerge({0, 0, 0, 6});
    const std::uint32_t date = styled(book, "dd.mm.yyyy", true);
    const std::uint32_t text = styled(book, "@", true);
    const std::uint32_t fraction = styled(book, "## ### ###0,00", true);
    const std::uint32_t whole = styled(book, "## ### ###0", true);
    sheet.setNumber(2, 0, 45356);  // 2024-03-05
    // The number format alone makes this a date for xlrd: the stored value stays 45356, and
    // without the format the dump would say number.
    sheet.setStyle(2, 0, date);
    // Digits stored as text must come back as text, not be turned into a number on the way.
    sheet.setText(2, 1, "90101013");
    sheet.setStyle(2, 1, text);
    sheet.setNumber(2, 2, 95.5);
    sheet.setStyle(2, 2, fraction);
    sheet.setNumber(2, 3, 94);
    sheet.setStyle(2, 3, whole);
    // RK as integer, as integer x100, as a truncated double; and a NUMBER.
    sheet.setNumber(3, 0, 123456789);
    // 0.1 has no finite binary form, but 0.1 x 100 = 10 is whole, so an RK can hold 10 with its
    // divide-by-100 flag.
    sheet.setNumber(3, 1, 0.1);
    sheet.setNumber(3, 2, 1237.5);
    // Neither a whole number of hundredths nor a double whose low 34 bits are zero, the forms an
    // RK can hold, so it needs all eight bytes of a NUMBER. The same goes for 1e300 below.
    sheet.setNumber(3, 3, 3.14159265358979);
    sheet.setNumber(3, 4, -54.5);
    sheet.setNumber(3, 5, 1e300);
    sheet.setBoolean(4, 0, true);
    sheet.setError(4, 1, cs::ErrorCode::Div0);
    sheet.cellAt(4, 2);  // a formatted blank
    // Column 3 of this row is never touched and has no line in the dump, unlike the blank in
    // column 2. The line break comes back escaped, which keeps each cell on one dump line.
    sheet.setText(4, 4, "строка\nвторая");
    cs::Style bold;
    bold.font = {"Times New Roman", 14, true, true};
    sheet.setText(5, 0, "жирный");
    sheet.setStyle(5, 0, book.internStyle(bold));
    // No default style is set here, so the cell shows the fallback font the dump expects: Arial
    // 200, or 10 points.
    book.addSheet("Второй").setText(0, 0, "x");
    book.setActiveSheetIndex(0);
    return book;
}

}  // namespace

TEST(Biff8Writer, XlrdSeesCellsFormatsFontsMergesAndProperties)
{
    TABVERT_REQUIRE_CHECKER(test_support::haveXlrd(), "python3-xlrd with python3-olefile");
    TempFolder folder;
    const auto path = folder / "book.xls";
    ASSERT_TRUE(csw::writeXlsFile(sampleBook(), path).isOk());
    auto dump = test_support::xlrdDump(path);
    ASSERT_TRUE(dump.has_value());
    // Font heights are in twentieths of a point: 12 points read 240, 14 read 280. border has a
    // digit for each side, 1 for Thin, and h is the alignment code, 2 for centred. The stream
    // names break their literals after \x05 because the D of Document would otherwise be taken as
    // one more hex digit.
    const std::vector<std::string> expected = {
        "biff 80",
        "codepage 1200",
        "datemode 0",
        "sheets Реестр|Второй",
        "sheet Реестр 6 7",  // xlrd widens the sheet to the merged area
        "merge 0 0 0 6",
        "cell 0 0 text Тестовая таблица для конвертирования Xls в Csv|fmt=General|font=Arial,240,0,0|border=0000|h=2",
        "cell 2 0 date 45356.0|fmt=dd.mm.yyyy|font=Arial,240,0,0|border=1111|h=0",
        "cell 2 1 text 90101013|fmt=@|font=Arial,240,0,0|border=1111|h=0",
        "cell 2 2 number 95.5|fmt=## ### ###0,00|font=Arial,240,0,0|border=1111|h=0",
        "cell 2 3 number 94.0|fmt=## ### ###0|font=Arial,240,0,0|border=1111|h=0",
        "cell 3 0 number 123456789.0|fmt=General|font=Arial,240,0,0|border=0000|h=0",
        "cell 3 1 number 0.1|fmt=General|font=Arial,240,0,0|border=0000|h=0",
        "cell 3 2 number 1237.5|fmt=General|font=Arial,240,0,0|border=0000|h=0",
        "cell 3 3 number 3.14159265358979|fmt=General|font=Arial,240,0,0|border=0000|h=0",
        "cell 3 4 number -54.5|fmt=General|font=Arial,240,0,0|border=0000|h=0",
        "cell 3 5 number 1e+300|fmt=General|font=Arial,240,0,0|border=0000|h=0",
        "cell 4 0 bool 1|fmt=General|font=Arial,240,0,0|border=0000|h=0",
        "cell 4 1 error 7|fmt=General|font=Arial,240,0,0|border=0000|h=0",
        "cell 4 2 blank |fmt=General|font=Arial,240,0,0|border=0000|h=0",
        "cell 4 4 text строка\\nвторая|fmt=General|font=Arial,240,0,0|border=0000|h=0",
        "cell 5 0 text жирный|fmt=General|font=Times New Roman,280,1,1|border=0000|h=0",
        "sheet Второй 1 1",
        "cell 0 0 text x|fmt=General|font=Arial,200,0,0|border=0000|h=0",
        "streams \x05"
        "DocumentSummaryInformation|\x05"
        "SummaryInformation|Workbook",
        "codepage-props 65001",
        "title Тестовая таблица",
        "subject Реестр платежей",
    };
    // Whole lists are compared, so an extra cell, a missing one or a changed order fails as well
    // as a wrong value.
    EXPECT_EQ(*dump, expected);
}

TEST(Biff8Writer, SameModelGivesSameBytes)
{
    // Two books built separately, so bytes that depended on the clock or on memory addresses could
    // differ here.
    auto first = csw::xlsFileBytes(sampleBook());
    auto second = csw::xlsFileBytes(sampleBook());
    ASSERT_TRUE(first.isOk());
    ASSERT_TRUE(second.isOk());
    EXPECT_EQ(*first, *second);
    // The header and every sector take 512 bytes, so the last sector must be filled up too.
    EXPECT_EQ(first->size() % 512, 0u);
    EXPECT_EQ(first->substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
}

// Strings split across CONTINUE records must restart with the flags byte and never split a surrogate pair;
// xlrd stops with an assertion on a malformed table.
TEST(Biff8Writer, LargeSharedStringTableReadsBackExactly)
{
    TABVERT_REQUIRE_CHECKER(test_support::haveXlrd(), "python3-xlrd with python3-olefile");
    cs::Workbook book;
    cs::Sheet& sheet = book.addSheet("Строки");
    std::vector<std::string> texts;
    // About 40 characters each, two bytes apiece because of the Cyrillic: some 48 000 bytes in
    // all, against the 8224 a BIFF8 record can hold. The changing tail moves the places where
    // records end.
    for (int i = 0; i < 600; ++i) {
        std::string t = "Улица Ленина, дом " + std::to_string(i) + " ";
        for (int k = 0; k < i % 37; ++k)
            t += "ж";
        texts.push_back(t);
    }
    for (int i = 0; i < 300; ++i) {
        // The single letter shifts the pairs by one UTF-16 unit, and 5 to 15 pairs give lengths of
        // 11 to 31 units, so record ends do not keep to one position relative to a pair.
        std::string t = "a";
        for (int k = 0; k < 5 + i % 11; ++k)
            t += "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair
        texts.push_back(t);
    }
    std::string longText;
    // 15 000 characters, or 30 000 bytes in UTF-16: this one string cannot fit in fewer than four
    // records, yet stays below the 32 767 characters a cell may hold.
    for (int i = 0; i < 5000; ++i)
        longText += i % 2 ? "abc" : "где";
    texts.push_back(longText);
    // An empty string must still come back as a text cell.
    texts.push_back("");
    for (std::size_t i = 0; i < texts.size(); ++i)
        sheet.setText(static_cast<std::uint32_t>(i), 0, texts[i]);
    TempFolder folder;
    const auto path = folder / "strings.xls";
    ASSERT_TRUE(csw::writeXlsFile(book, path).isOk());
    auto dump = test_support::xlrdDump(path);
    ASSERT_TRUE(dump.has_value()) << "xlrd could not read the shared strings";
    std::size_t checked = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The closing bar ends the match, so a text read back with extra characters at its end is
        // not accepted.
        const std::string prefix = "cell " + std::to_string(i) + " 0 text " + texts[i] + "|";
        bool found =
            std::any_of(dump->begin(), dump->end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        EXPECT_TRUE(found) << "row " << i;
        checked += found ? 1 : 0;
    }
    EXPECT_EQ(checked, texts.size());
}

TEST(Biff8Writer, CellsBeyondTheFormatsLimitsAreRefused)
{
    cs::Workbook book;
    cs::Sheet& sheet = book.addSheet("Sheet1");
    sheet.setNumber(65535, 255, 1);  // the last cell BIFF8 holds
    sheet.addMerge({0, 0, 100000, 300});  // clipped, not refused
    EXPECT_TRUE(csw::biff8WorkbookStream(book).isOk());
    // Index 65536 is the 65537th row, and the message is expected to give that number counted from
    // one.
    sheet.setNumber(65536, 0, 1);
    auto rows = csw::biff8WorkbookStream(book);
    ASSERT_FALSE(rows.isOk());
    EXPECT_EQ(rows.status().code(), core::Status::Code::LimitExceeded);
    EXPECT_NE(rows.status().message().find("65537"), std::string::npos) << rows.status().message();

    // A fresh book, since the first is already refused for its rows and would hide whether the
    // column is checked. Index 256 is the 257th column; BIFF8 has 256.
    cs::Workbook wide;
    wide.addSheet("Sheet1").setNumber(0, 256, 1);
    EXPECT_EQ(csw::biff8WorkbookStream(wide).status().code(), core::Status::Code::LimitExceeded);
}

// Small and large streams, an empty one, the cutoff's edges, and enough data to need DIFAT sectors.
TEST(CompoundFile, OlefileReadsEveryStreamBack)
{
    TABVERT_REQUIRE_CHECKER(test_support::havePythonModules({"olefile"}), "python3-olefile");
    TempFolder folder;
    auto pattern = [](std::size_t size, int seed) {
        std::string s(size, '\0');
        // This xorshift generator would stay at zero for ever from a zero state, hence the large
        // start value. The seed gives each stream bytes of its own, the same on every run.
        std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed);
        for (char& c : s) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x & 0xFF);
        }
        return s;
    };
    // Streams under 4096 bytes go into 64-byte mini sectors, so 4095 and 4096 fall on either side
    // of the cutoff. 777 is 12 x 64 + 9 and leaves a last mini sector partly filled. 8 MiB is 16
    // 384 sectors, which at 128 entries a sector takes at least 128 FAT sectors.
    const std::vector<std::pair<std::string, std::size_t>> streams = {
        {"Workbook", 8u << 20}, {"Small", 100}, {"Empty", 0}, {"Below", 4095}, {"AtCutoff", 4096}, {"Odd", 777},
    };
    csw::CompoundFileBuilder builder;
    // The script compares each named stream with a plain file beside the compound one,
    // file.cfb.Small for Small, and prints the name with True or False.
    std::vector<std::string> args = {test_support::kDebianPython, "-c",
                                     "import olefile,sys\n"
                                     "o=olefile.OleFileIO(sys.argv[1])\n"
                                     "for n in sys.argv[2:]:\n"
                                     "  print(n, o.openstream(n).read()==open(sys.argv[1]+'.'+n,'rb').read())\n",
                                     (folder / "file.cfb").string()};
    int seed = 0;
    for (const auto& [name, size] : streams) {
        std::string data = pattern(size, seed++);
        ASSERT_TRUE(core::writeWholeFile(folder / ("file.cfb." + name), data).isOk());
        // Widening char by char is right only for ASCII names, which these all are.
        builder.addStream(std::u16string(name.begin(), name.end()), data);
        args.push_back(name);
    }
    const std::string bytes = builder.build();
    ASSERT_TRUE(core::writeWholeFile(folder / "file.cfb", bytes).isOk());
    auto out = test_support::runCapture(args);
    ASSERT_TRUE(out.has_value());
    for (const auto& stream : streams)
        EXPECT_NE(out->find(stream.first + " True"), std::string::npos) << *out;
    // More than 109 FAT sectors: the header's DIFAT is full and one DIFAT sector follows.
    const auto difatCount = static_cast<unsigned char>(bytes[0x48]);
    EXPECT_EQ(difatCount, 1u);
}

TEST(PropertySet, SummaryInformationLayout)
{
    // The empty subject gets no property, which leaves two pairs in the sum below.
    const std::string s = csw::summaryInformationStream("ab", "");
    // Header 48, set header 8, two (id, offset) pairs, code page value 8, the string 8 + 4.
    ASSERT_EQ(s.size(), 48u + 8 + 16 + 8 + 12);
    EXPECT_EQ(static_cast<unsigned char>(s[48]), 8 + 16 + 8 + 12);  // the set's size
    EXPECT_EQ(static_cast<unsigned char>(s[52]), 2);                // properties: code page and title
    // The text ends with a NUL and is padded to four bytes; the explicit length keeps that NUL in
    // the comparison.
    EXPECT_EQ(s.substr(s.size() - 4, 3), std::string("ab\0", 3));
}

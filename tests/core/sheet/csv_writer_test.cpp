// SPDX-License-Identifier: MIT
// CSV export: the line and field rules the payment-register post-processing relies on.
#include "core/sheet/csv_writer.h"

#include "core/sheet/readers.h"
#include "core/sheet/workbook_file.h"
#include "core/sheet/writer/biff8_writer.h"

#include "sheet_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace cs = core::sheet;

namespace {

cs::Workbook oneSheet()
{
    cs::Workbook book;
    book.addSheet("S");
    return book;
}

}  // namespace

// Rows and columns count from zero, so setText(1, 1) fills B2. The last used row is 4 and the last
// used column is 2, which gives five lines of three fields. A row without cells still comes out as
// two semicolons, so line numbers in the CSV match row numbers in the sheet.
TEST(CsvText, LinesRunFromRowOneToTheLastUsedRowWithEveryFieldUpToTheLastUsedColumn)
{
    cs::Workbook book = oneSheet();
    cs::Sheet& sheet = book.sheets()[0];
    sheet.setText(1, 1, "b2");     // row 1 stays empty, column A empty
    sheet.setNumber(3, 2, 7);      // last column C
    sheet.setText(4, 0, "a5");
    EXPECT_EQ(cs::csvText(book), ";;\r\n;b2;\r\n;;\r\n;;7\r\n" "a5;;\r\n");
}

TEST(CsvText, MergedTitleSitsInItsTopLeftCell)
{
    cs::Workbook book = oneSheet();
    cs::Sheet& sheet = book.sheets()[0];
    sheet.setText(0, 0, "Title");
    // The merge covers A1 to G1. The title is written once and the six other covered cells become
    // empty fields, so the columns of the rows below keep their places.
    sheet.addMerge({0, 0, 0, 6});
    sheet.setNumber(2, 6, 95.5);
    EXPECT_EQ(cs::csvText(book), "Title;;;;;;\r\n;;;;;;\r\n;;;;;;95,5\r\n");
}

TEST(CsvText, QuotesOnlyFieldsThatNeedIt)
{
    cs::Workbook book = oneSheet();
    cs::Sheet& sheet = book.sheets()[0];
    // The separator, a double quote and a line break each force quotes, and a quote inside is
    // doubled. A line break inside a field is kept as it was, CR LF or a bare LF. A comma needs no
    // quotes because fields are separated by semicolons.
    sheet.setText(0, 0, "a;b");
    sheet.setText(0, 1, "say \"hi\"");
    sheet.setText(0, 2, "two\r\nlines");
    sheet.setText(0, 3, "lf\nonly");
    sheet.setText(0, 4, "plain, with comma");
    EXPECT_EQ(cs::csvText(book), "\"a;b\";\"say \"\"hi\"\"\";\"two\r\nlines\";\"lf\nonly\";plain, with comma\r\n");
}

TEST(CsvText, WritesCodePage1251WithQuestionMarksAndNoByteOrderMark)
{
    cs::Workbook book = oneSheet();
    cs::Sheet& sheet = book.sheets()[0];
    // The literal is split before the 5 because a hex escape takes every hex digit that follows:
    // "\x965" would be one escape, too large for a char. The expected text splits after \xB9 for
    // the same reason.
    sheet.setText(0, 0, "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xE2\x84\x96" "5");  // Москва №5
    sheet.setText(0, 1, "\xE4\xB8\xAD\xF0\x9F\x8D\xA3");                                      // 中 and an emoji
    sheet.setBoolean(0, 2, true);
    sheet.setBoolean(0, 3, false);
    sheet.setError(0, 4, cs::ErrorCode::Div0);
    sheet.setError(0, 5, cs::ErrorCode::NA);
    EXPECT_EQ(cs::csvText(book), "\xCC\xEE\xF1\xEA\xE2\xE0 \xB9" "5;??;\xC8\xD1\xD2\xC8\xCD\xC0;\xCB\xCE\xC6\xDC;"
                                 "#\xC4\xC5\xCB/0!;#\xCD/\xC4\r\n");
}

TEST(CsvText, NumbersAndDatesFollowTheirStyles)
{
    cs::Workbook book = oneSheet();
    cs::Style date;
    date.numberFormat = "dd.mm.yyyy";
    cs::Style dateTime;
    dateTime.numberFormat = "dd.mm.yyyy hh:mm";
    cs::Style grouped;
    grouped.numberFormat = "## ### ###0,00";
    cs::Sheet& sheet = book.sheets()[0];
    sheet.setNumber(0, 0, 45356);
    sheet.setStyle(0, 0, book.internStyle(date));
    // The fraction .5 is noon. The format asks for hours and minutes, yet the expected text has
    // seconds too: the style decides that the number is a date with a time, and the writer uses
    // its own layout for it.
    sheet.setNumber(0, 1, 45356.5);
    sheet.setStyle(0, 1, book.internStyle(dateTime));
    sheet.setNumber(0, 2, 1234.5);
    sheet.setStyle(0, 2, book.internStyle(grouped));  // numbers stay in general form
    sheet.setNumber(0, 3, 901010113);
    EXPECT_EQ(cs::csvText(book), "05.03.2024;05.03.2024 12:00:00;1234,5;901010113\r\n");
    // The 1904 system counts from a day 1462 days later, so the unchanged serial 45356 now reads
    // four years and one day later. The flag belongs to the workbook, so no cell has to be set
    // again. The first ten characters are the whole first field.
    book.setDate1904(true);
    EXPECT_EQ(cs::csvText(book).substr(0, 10), "06.03.2028");
}

TEST(CsvText, EmptySheetGivesEmptyText)
{
    // A sheet without cells has no last used row, so there is no line and no line break either.
    EXPECT_EQ(cs::csvText(oneSheet()), "");
}

TEST(CsvText, WritesTheActiveSheetUnlessAnotherIsNamed)
{
    cs::Workbook book;
    book.addSheet("one").setText(0, 0, "first");
    book.addSheet("two").setText(0, 0, "second");
    // The index counts from zero, so this makes "two" active. The explicit 0 in the second call
    // below overrides it.
    book.setActiveSheetIndex(1);
    EXPECT_EQ(cs::csvText(book), "second\r\n");
    EXPECT_EQ(cs::csvText(book, 0), "first\r\n");
}

namespace {

// Feeds rows by hand, as a streaming reader does, with a declared extent that may be wrong.
std::string streamed(const std::optional<cs::SheetExtent>& extent,
                     const std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>& rows)
{
    // A single default FormatInfo serves the cells, which keep the default style, and false
    // selects the 1900 date system.
    cs::CsvWriter writer({cs::FormatInfo{}}, false);
    writer.openMemory();
    // EXPECT is used here and below because the fatal ASSERT macros return without a value, which
    // does not compile in a function that returns a string.
    EXPECT_TRUE(writer.beginSheet(extent).isOk());
    for (const auto& [row, columns] : rows) {
        std::vector<cs::CellView> cells;
        for (std::uint32_t c : columns) {
            cs::CellView v;
            v.column = c;
            v.kind = cs::CellKind::Text;
            v.text = "x";
            cells.push_back(v);
        }
        EXPECT_TRUE(writer.row(row, cells).isOk());
    }
    EXPECT_TRUE(writer.endSheet().isOk());
    // The text is copied into a string of its own, since the writer that holds it ends with this
    // function.
    return std::string(writer.text());
}

}  // namespace

TEST(CsvWriter, WidensEarlierLinesWhenALaterRowIsWider)
{
    // Without a declared extent the width is known only when row 2 reaches column 3. The two lines
    // before it, one of them for the row that was skipped, must then gain fields until they too
    // have four.
    EXPECT_EQ(streamed(std::nullopt, {{0, {0}}, {2, {3}}}), "x;;;\r\n;;;\r\n;;;x\r\n");
}

TEST(CsvWriter, TrimsPaddingWhenTheDeclaredExtentWasTooWide)
{
    // The declared extent reaches row 9 and column 5, but the rows fed end at row 1 and column 1.
    // The result is two lines of two fields: neither the spare semicolons nor the eight missing
    // rows may show.
    EXPECT_EQ(streamed(cs::SheetExtent{9, 5, false}, {{0, {0, 1}}, {1, {1}}}), "x;x\r\n;x\r\n");
}

TEST(CsvWriter, ExactDeclaredExtentNeedsNoSecondPass)
{
    // The extent's last row 1 and last column 2 match the rows fed. The first row stops at column
    // A, yet its line already carries three fields.
    EXPECT_EQ(streamed(cs::SheetExtent{1, 2, true}, {{0, {0}}, {1, {2}}}), "x;;\r\n;;x\r\n");
}

TEST(SaveCsv, ReplacesTheTargetAndLeavesNoTemporaryFile)
{
    sheet_test::TempDir dir;
    const auto target = dir / "out.csv";
    sheet_test::writeFile(target, "old content");
    cs::Workbook book = oneSheet();
    book.sheets()[0].setText(0, 0, "new");
    ASSERT_TRUE(cs::saveCsv(book, target).isOk());
    EXPECT_EQ(sheet_test::readFile(target), "new\r\n");
    // Counting the entries of the folder finds a leftover under whatever name a temporary file may
    // have had.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST(SaveCsv, FailsWithoutTouchingAnythingWhenTheFolderIsMissing)
{
    sheet_test::TempDir dir;
    cs::Workbook book = oneSheet();
    book.sheets()[0].setText(0, 0, "x");
    const core::Status s = cs::saveCsv(book, dir / "missing" / "out.csv");
    EXPECT_EQ(s.code(), core::Status::Code::IoError);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(Regression, EmptySharedStringWithoutStorage)
{
    cs::CsvWriter writer({cs::FormatInfo{}}, false);
    writer.openMemory();
    cs::CellView empty;
    empty.kind = cs::CellKind::Text;
    empty.persistent = true;  // a shared string of no characters: its view has no data pointer
    // The copy keeps the kind and the persistent flag, so the two cells differ just in column and
    // text. The empty one must still take up its field, hence the leading semicolon in the result.
    cs::CellView next = empty;
    next.column = 1;
    next.text = "x";
    const cs::CellView cells[] = {empty, next};
    ASSERT_TRUE(writer.beginSheet(std::nullopt).isOk());
    ASSERT_TRUE(writer.row(0, cells).isOk());
    ASSERT_TRUE(writer.endSheet().isOk());
    EXPECT_EQ(writer.text(), ";x\r\n");
}

TEST(CsvWriter, RefusesASheetThatWouldExpandBeyondTheFieldLimit)
{
    cs::CsvWriter writer({cs::FormatInfo{}}, false);
    writer.openMemory();
    writer.setFieldLimit(1000);
    cs::CellView far;
    far.column = 99;
    far.kind = cs::CellKind::Number;
    ASSERT_TRUE(writer.beginSheet(std::nullopt).isOk());
    // 51 lines of 100 fields are 5100, over the limit of 1000. The refusal has to come from row()
    // itself, before endSheet, although a single cell was fed.
    const core::Status s = writer.row(50, std::span<const cs::CellView>(&far, 1));  // 51 lines of 100 fields
    EXPECT_EQ(s.code(), core::Status::Code::LimitExceeded);
}

// A large .xls is read in parts on several threads; the CSV must match the single-stream one byte for byte,
// whatever falls at the seams: gaps of empty rows, a row wider than all before it, styled empty cells.
TEST(SaveCsv, ReadingALargeXlsInPartsGivesTheSameBytesAsOneStream)
{
    cs::Workbook book = oneSheet();
    cs::Sheet& sheet = book.sheets()[0];
    cs::Style date;
    date.numberFormat = "dd.mm.yyyy";
    const std::uint32_t dateStyle = book.internStyle(date);
    cs::Style bordered;
    bordered.borders.bottom = cs::LineStyle::Thin;
    const std::uint32_t borderStyle = book.internStyle(bordered);
    for (std::uint32_t row = 2; row < 60000; ++row) {
        if (row % 997 < 40)
            continue;  // runs of empty rows
        sheet.setNumber(row, 0, row);
        // Taking the row modulo 5000 makes the names recur, and each seventh row adds ";x" so that
        // its field has to be quoted.
        sheet.setText(row, 1,
                      "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2 " + std::to_string(row % 5000) +
                          (row % 7 ? "" : ";x"));
        sheet.setNumber(row, 2, -row / 100.0);
        sheet.setNumber(row, 3, 40000 + row % 3000);
        sheet.setStyle(row, 3, dateStyle);
        if (row % 13 == 0)
            sheet.setStyle(row, 5, borderStyle);  // styled, no value
    }
    sheet.setText(45000, 8, "wide");  // a row wider than every earlier one
    sheet.setStyle(59999, 9, borderStyle);
    sheet_test::TempDir dir;
    ASSERT_TRUE(cs::writer::writeXlsFile(book, dir / "big.xls").isOk());
    ASSERT_GT(std::filesystem::file_size(dir / "big.xls"), std::size_t{1} << 20);
    auto file = cs::openWorkbookFile(dir / "big.xls");
    ASSERT_TRUE(file) << file.status().message();
    // The cast and the plan prove the premise of the test. If the reader could not split its rows,
    // or planned a single part, the two files compared below would come from the same path and
    // their equality would show nothing.
    auto* splittable = dynamic_cast<cs::detail::SplittableRows*>(file.value().get());
    ASSERT_NE(splittable, nullptr);
    auto plan = splittable->planParts(0, 4, 0);
    ASSERT_TRUE(plan.has_value());
    EXPECT_GE(plan->parts.size(), 2u);

    cs::CsvOptions oneStream;
    oneStream.overlap = false;
    ASSERT_TRUE(cs::saveCsv(*file.value(), dir / "one.csv", {}, oneStream).isOk());
    ASSERT_TRUE(cs::saveCsv(*file.value(), dir / "parts.csv").isOk());
    const std::string one = sheet_test::readFile(dir / "one.csv");
    // No text in the sheet holds a line break, so the line feeds count the lines: rows 0 to 59999,
    // the empty ones included.
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 60000);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both files, which EXPECT_EQ would
    // do.
    EXPECT_TRUE(one == sheet_test::readFile(dir / "parts.csv"));
}

// Parts are written while later ones are still read: a later part that cannot be read in parts (rows out of
// order, damage) must leave nothing of the parts already written in the CSV the streaming path then writes.
TEST(SaveCsv, ALatePartThatFailsLeavesNoTraceOfTheEarlierOnes)
{
    cs::Workbook book = oneSheet();
    cs::Sheet& sheet = book.sheets()[0];
    for (std::uint32_t row = 0; row < 40000; ++row) {
        sheet.setText(row, 0, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2 " + std::to_string(row));
        sheet.setNumber(row, 1, row * 1.25);
    }
    auto stream = cs::writer::biff8WorkbookStream(book);
    ASSERT_TRUE(stream) << stream.status().message();
    // The LABELSST record of a row near the end.
    std::size_t late = 0;
    // Each record is a two-byte id, a two-byte length and the data, low byte first. The bound of
    // ten bytes covers this header and the first six data bytes, so the bytes patched below, up to
    // late + 7, lie inside the stream.
    for (std::size_t at = 0; at + 10 <= stream->size();) {
        const auto id = static_cast<std::uint16_t>(static_cast<unsigned char>((*stream)[at]) |
                                                   (static_cast<unsigned char>((*stream)[at + 1]) << 8));
        const std::size_t length = static_cast<unsigned char>((*stream)[at + 2]) |
                                   (static_cast<unsigned char>((*stream)[at + 3]) << 8);
        // Looking in the last tenth puts the changed record in a late part, after earlier ones may
        // already have been written.
        if (id == 0x00FD && at > stream->size() * 9 / 10) {
            late = at;
            break;
        }
        at += 4 + length;
    }
    ASSERT_GT(late, 0u);
    sheet_test::TempDir dir;
    cs::CsvOptions oneStream;
    oneStream.overlap = false;
    // A row number from the start of the sheet: out of order, which the streaming path sorts.
    std::string unordered = *stream;
    // The data of the cell record begins after the four-byte header with the row, low byte first,
    // so these two bytes make it row 5.
    unordered[late + 4] = 5;
    unordered[late + 5] = 0;
    // A column beyond the sheet's 256: damage.
    std::string damaged = *stream;
    // The column follows the row. The bytes 0 and 2 make it 0x0200, which is 512.
    damaged[late + 6] = 0;
    damaged[late + 7] = 2;
    for (const std::string* bytes : {&unordered, &damaged}) {
        // The file of the previous round must go, or the check that a failed save leaves no
        // parts.csv would find the old one.
        std::filesystem::remove(dir / "parts.csv");
        { std::ofstream(dir / "big.xls", std::ios::binary) << *bytes; }
        auto file = cs::openWorkbookFile(dir / "big.xls");
        ASSERT_TRUE(file) << file.status().message();
        const core::Status one = cs::saveCsv(*file.value(), dir / "one.csv", {}, oneStream);
        const core::Status parts = cs::saveCsv(*file.value(), dir / "parts.csv");
        // The single stream sets the standard: it accepts the unordered bytes and refuses the
        // damaged ones. The save in parts must then agree in code and message too, so a user
        // cannot tell which path ran.
        EXPECT_EQ(one.isOk(), bytes == &unordered) << one.message();
        EXPECT_EQ(parts.code(), one.code()) << parts.message();
        EXPECT_EQ(parts.message(), one.message());
        if (one.isOk())
            EXPECT_TRUE(sheet_test::readFile(dir / "one.csv") == sheet_test::readFile(dir / "parts.csv"));
        else
            EXPECT_FALSE(std::filesystem::exists(dir / "parts.csv"));
    }
}

#ifndef _WIN32
// A large workbook stream is mapped rather than copied: a file cut short by another program after it was
// opened must give a read failure, not a crash and not a CSV of zeros.
TEST(SaveCsv, AnXlsCutShortWhileOpenIsAReadFailure)
{
    cs::Workbook book = oneSheet();
    cs::Sheet& sheet = book.sheets()[0];
    for (std::uint32_t row = 0; row < 40000; ++row) {
        sheet.setText(row, 0, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2 " + std::to_string(row));
        sheet.setNumber(row, 1, row * 1.25);
        sheet.setText(row, 2, "code " + std::to_string(row * 7));
    }
    sheet_test::TempDir dir;
    ASSERT_TRUE(cs::writer::writeXlsFile(book, dir / "big.xls").isOk());
    ASSERT_GT(std::filesystem::file_size(dir / "big.xls"), std::size_t{1} << 20);
    for (const bool overlap : {false, true}) {
        auto file = cs::openWorkbookFile(dir / "big.xls");
        ASSERT_TRUE(file) << file.status().message();
        const std::string bytes = sheet_test::readFile(dir / "big.xls");
        // The reader is still open here. On POSIX systems a file can shrink while it is mapped,
        // and touching a page past the new end raises a signal, which has to reach the caller as
        // an IoError naming the file.
        std::filesystem::resize_file(dir / "big.xls", bytes.size() / 2);
        cs::CsvOptions options;
        options.overlap = overlap;
        const core::Status saved = cs::saveCsv(*file.value(), dir / "cut.csv", {}, options);
        EXPECT_EQ(saved.code(), core::Status::Code::IoError) << saved.message() << " overlap " << overlap;
        EXPECT_NE(saved.message().find("big.xls"), std::string::npos) << saved.message();
        EXPECT_FALSE(std::filesystem::exists(dir / "cut.csv"));
        std::ofstream(dir / "big.xls", std::ios::binary) << bytes;  // whole again for the next round
    }
}
#endif

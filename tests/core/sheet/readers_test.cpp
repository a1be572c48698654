// SPDX-License-Identifier: MIT
// The readers on small files built here byte by byte: BIFF8 and BIFF5 records, OLE2 containers, ZIP packages,
// including damaged and hostile ones.
#include "core/sheet/biff_reader.h"
#include "core/sheet/crypto.h"
#include "core/sheet/csv_writer.h"
#include "core/sheet/readers.h"
#include "core/sheet/workbook_file.h"
#include "core/sheet/xlsx/parts.h"
#include "core/sheet/xlsx/values.h"
#include "core/sheet/zip_reader.h"

#include "sheet_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>
#include <thread>

namespace cs = core::sheet;
using namespace sheet_test;

namespace {

constexpr std::uint16_t kBof = 0x0809, kEof = 0x000A, kBoundSheet = 0x0085, kSst = 0x00FC, kContinue = 0x003C;

std::string bof(std::uint16_t version, std::uint16_t type)
{
    std::string d;
    put16(d, version);
    put16(d, type);
    d.append(version == 0x0600 ? 12 : 4, '\0');
    return record(kBof, d);
}

std::string xf(std::uint16_t format, std::uint16_t font = 0, int version = 8)
{
    std::string d;
    put16(d, font);
    put16(d, format);
    d.append(version == 8 ? 16 : 12, '\0');
    return record(0x00E0, d);
}

// A workbook stream: globals (`globals` records between BOF and the sheet list), then one substream per sheet.
std::string workbookStream(std::uint16_t version, const std::string& globals,
                           const std::vector<std::pair<std::string, std::string>>& sheets)
{
    auto boundSheets = [&](const std::vector<std::uint32_t>& offsets) {
        std::string out;
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            std::string d;
            put32(d, offsets[i]);
            d.push_back('\0');
            d.push_back('\0');
            d.push_back(static_cast<char>(sheets[i].first.size()));
            if (version == 0x0600)
                d.push_back('\0');
            d += sheets[i].first;
            out += record(kBoundSheet, d);
        }
        return out;
    };
    const std::string head = bof(version, 0x0005) + globals;
    std::vector<std::uint32_t> offsets(sheets.size(), 0);
    const std::size_t globalsSize = head.size() + boundSheets(offsets).size() + 4;
    std::size_t at = globalsSize;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        offsets[i] = static_cast<std::uint32_t>(at);
        at += bof(version, 0x0010).size() + sheets[i].second.size() + 4;
    }
    std::string stream = head + boundSheets(offsets) + record(kEof, "");
    for (const auto& s : sheets)
        stream += bof(version, 0x0010) + s.second + record(kEof, "");
    return stream;
}

std::string rkRecord(std::uint16_t row, std::uint16_t column, std::uint32_t rk)
{
    std::string d = cellHeader(row, column);
    put32(d, rk);
    return record(0x027E, d);
}

std::string csvOf(const std::string& bytes, const std::string& name = "book.xls")
{
    auto file = cs::openWorkbookBytes(bytes, name);
    if (!file)
        return "ERROR: " + file.status().message();
    TempDir dir;
    if (core::Status s = cs::saveCsv(*file.value(), dir / "out.csv"); !s)
        return "ERROR: " + s.message();
    return readFile(dir / "out.csv");
}

std::string failureOf(const std::string& bytes, const std::string& name = "book.xls")
{
    auto file = cs::openWorkbookBytes(bytes, name);
    if (!file)
        return file.status().message();
    TempDir dir;
    core::Status s = cs::saveCsv(*file.value(), dir / "out.csv");
    return s ? std::string("no failure") : s.message();
}

// Cyrillic "Москва" as UTF-16LE code units and in code page 1251.
const std::string kMoscowUtf16("\x1C\x04\x3E\x04\x41\x04\x3A\x04\x32\x04\x30\x04", 12);
const std::string kMoscow1251 = "\xCC\xEE\xF1\xEA\xE2\xE0";

}  // namespace

// Shared strings of every shape read alike: 8-bit with Latin-1 letters, UTF-16, a surrogate pair, one with
// formatting runs, one longer than the short ones read in a single step; a NUL in one is damage.
TEST(BiffReader, ReadsSharedStringsOfEveryShape)
{
    auto wide = [](const std::u16string& text, std::uint16_t runs = 0) {
        std::string d;
        put16(d, static_cast<std::uint16_t>(text.size()));
        d.push_back(static_cast<char>(runs ? 0x09 : 0x01));
        if (runs)
            put16(d, runs);
        for (char16_t unit : text)
            put16(d, unit);
        d.append(std::size_t{4} * runs, '\x00');
        return d;
    };
    const std::string longText(600, 'a');
    auto book = [&](const std::string& first) {
        std::string sst;
        put32(sst, 5);
        put32(sst, 5);
        sst += first + wide(u"\u041C\u043E\u0441\u043A\u0432\u0430") + wide(u"\U0001F600x") +
               wide(u"\u041C\u043E\u0441", 1) + biff8String(longText);
        std::string cells;
        for (std::uint16_t i = 0; i < 5; ++i) {
            std::string d = cellHeader(i, 0);
            put32(d, i);
            cells += record(0x00FD, d);
        }
        return compoundFile({{"Workbook", workbookStream(0x0600, xf(0) + record(kSst, sst), {{"S", cells}})}});
    };
    auto opened = cs::openWorkbookBytes(book(std::string("\x04\x00\x00" "caf\xE9", 7)), "book.xls");
    ASSERT_TRUE(opened) << opened.status().message();
    auto loaded = opened.value()->load();
    ASSERT_TRUE(loaded);
    const cs::Sheet& sheet = loaded->sheets()[0];
    EXPECT_EQ(sheet.value(0, 0).text, "caf\xC3\xA9");
    EXPECT_EQ(sheet.value(1, 0).text, "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0");
    EXPECT_EQ(sheet.value(2, 0).text, "\xF0\x9F\x98\x80x");
    EXPECT_EQ(sheet.value(3, 0).text, "\xD0\x9C\xD0\xBE\xD1\x81");
    EXPECT_EQ(sheet.value(4, 0).text, longText);

    EXPECT_NE(failureOf(book(std::string("\x03\x00\x00" "a\0b", 6))).find("нулевой символ"), std::string::npos);
}

// A large shared-string table is read in pieces at once from the positions EXTSST gives; the table is the one
// a single pass reads, whatever those positions say: wrong ones fall back to the single pass, and damage in
// a later piece is reported in its words.
TEST(BiffReader, LargeSharedStringTableReadInPiecesAlike)
{
    // Excel's layout: records of at most 8224 bytes; a string's header stays whole, its characters go on in
    // the next CONTINUE after an option byte (here switching 8-bit ones to UTF-16), its runs without one.
    constexpr std::size_t kMax = 8224;
    constexpr std::size_t kStrings = 6000;
    constexpr std::uint16_t kDsst = 64;
    constexpr std::size_t kSstAt = 20 + 24;  // the stream position of SST: after BOF and one XF
    std::vector<std::string> expected;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> positions;  // of each string, and in its record
    std::vector<std::string> records;
    std::string current(8, '\0');
    std::size_t finished = 0;  // bytes of the records before `current`, headers included
    auto flush = [&](std::string next) {
        records.push_back(std::move(current));
        finished += 4 + records.back().size();
        current = std::move(next);
    };
    for (std::size_t i = 0; i < kStrings; ++i) {
        const int shape = static_cast<int>(i % 4);
        std::u16string chars;
        for (char c : std::to_string(i))
            chars.push_back(static_cast<char16_t>(c));
        if (shape == 0)
            chars += u" caf\u00E9";
        else if (shape == 1 || shape == 2)
            chars += u" \u041C\u043E\u0441\u043A\u0432\u0430";
        else
            chars += std::u16string(300, u'x');
        const bool wide = shape == 1 || shape == 2;
        const std::uint16_t runs = shape == 2 ? 2 : 0;
        std::string header;
        put16(header, static_cast<std::uint32_t>(chars.size()));
        header.push_back(static_cast<char>((wide ? 1 : 0) | (runs ? 8 : 0)));
        if (runs)
            put16(header, runs);
        if (current.size() + header.size() + 2 > kMax)
            flush({});
        positions.emplace_back(static_cast<std::uint32_t>(kSstAt + finished + 4 + current.size()),
                               static_cast<std::uint16_t>(4 + current.size()));
        current += header;
        bool unitWide = wide;
        for (std::size_t k = 0; k < chars.size(); ++k) {
            if (current.size() + (unitWide ? 2 : 1) > kMax) {
                flush(std::string(1, '\x01'));
                unitWide = true;
            }
            if (unitWide)
                put16(current, chars[k]);
            else
                current.push_back(static_cast<char>(chars[k]));
        }
        for (std::size_t k = 0; k < 4u * runs; ++k) {
            if (current.size() == kMax)
                flush({});
            current.push_back('\0');
        }
        std::string utf8;
        for (char16_t c : chars) {
            if (c < 0x80) {
                utf8.push_back(static_cast<char>(c));
            } else {
                utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
                utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        expected.push_back(utf8);
    }
    records.push_back(current);
    std::string counts;  // of references and of strings
    put32(counts, kStrings);
    put32(counts, kStrings);
    records[0].replace(0, 8, counts);
    auto book = [&](const std::function<std::uint32_t(std::size_t)>& position, bool withExtSst,
                    std::size_t nulAt = SIZE_MAX, std::uint16_t claimedDsst = 0) {
        std::vector<std::string> data = records;
        if (nulAt != SIZE_MAX) {
            const std::size_t at = positions[nulAt].first + 3 - kSstAt;  // the first character, 8-bit
            std::size_t offset = at;
            for (std::string& r : data) {
                if (offset < 4 + r.size()) {
                    r[offset - 4] = '\0';
                    break;
                }
                offset -= 4 + r.size();
            }
        }
        std::string globals = xf(0);
        for (std::size_t r = 0; r < data.size(); ++r)
            globals += record(r == 0 ? kSst : kContinue, data[r]);
        if (withExtSst) {
            std::string ext;
            put16(ext, claimedDsst != 0 ? claimedDsst : kDsst);
            for (std::size_t i = 0; i < kStrings; i += kDsst) {
                put32(ext, position(i));
                put16(ext, positions[i].second);
                put16(ext, 0);
            }
            globals += record(0x00FF, ext);
        }
        return workbookStream(0x0600, globals, {{"S", ""}});
    };
    auto truePosition = [&](std::size_t i) { return positions[i].first; };
    auto tableOf = [&](const std::string& stream, std::size_t& pieces) -> std::vector<std::string> {
        auto reader = cs::BiffReader::open(stream);
        if (!reader)
            return {"ERROR: " + reader.status().message()};
        const cs::StringTable& table = reader.value().sharedStrings();
        pieces = table.pieceCount();
        std::vector<std::string> out;
        for (std::size_t i = 0; i < table.size(); ++i)
            out.emplace_back(table.at(i));
        return out;
    };
    std::size_t pieces = 0;
    EXPECT_EQ(tableOf(book(truePosition, true), pieces), expected);
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_GT(pieces, 1u);
    }
    EXPECT_EQ(tableOf(book(truePosition, false), pieces), expected);
    EXPECT_EQ(pieces, 1u);
    // Positions a byte late, or of the string after the one meant: the pieces would not join up.
    for (const auto& wrong : std::vector<std::function<std::uint32_t(std::size_t)>>{
             [&](std::size_t i) { return positions[i].first + (i > 0 ? 1 : 0); },
             [&](std::size_t i) { return positions[i + (i > 0 ? 1 : 0)].first; }}) {
        EXPECT_EQ(tableOf(book(wrong, true), pieces), expected);
        EXPECT_EQ(pieces, 1u);
    }
    // A count per position far above the true one: each piece would read past the next.
    EXPECT_EQ(tableOf(book(truePosition, true, SIZE_MAX, 60000), pieces), expected);
    EXPECT_EQ(pieces, 1u);
    // A NUL late in the table: the same words from the pieces as from the single pass.
    const std::size_t late = kStrings - 4;  // an 8-bit one
    const std::vector<std::string> damaged = tableOf(book(truePosition, true, late), pieces);
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged, tableOf(book(truePosition, false, late), pieces));
    EXPECT_NE(damaged[0].find("\xD0\xBD\xD1\x83\xD0\xBB\xD0\xB5\xD0\xB2\xD0\xBE\xD0\xB9"), std::string::npos)
        << damaged[0];  // "нулевой"
}

// Rows are handed on in batches of a few thousand cells: a row that comes again after its batch went, or
// out of order far behind, still ends up whole and in its place.
TEST(BiffReader, RowsAcrossBatchesStayWholeAndInOrder)
{
    std::string cells;
    std::string expected;
    for (std::uint16_t row = 0; row < 6000; ++row) {
        cells += rkRecord(row, 0, (static_cast<std::uint32_t>(row) << 2) | 2);
        if (row == 2047 || row == 4100)
            cells += rkRecord(row, 1, (7u << 2) | 2);  // the same row again, right after itself
        expected += std::to_string(row) + (row == 2047 || row == 4100 || row == 1000 ? ";7" : ";") + "\r\n";
    }
    cells += rkRecord(1000, 1, (7u << 2) | 2);  // far behind the rows before it
    const std::string file =
        compoundFile({{"Workbook", workbookStream(0x0600, xf(0), {{"S", cells}})}});
    EXPECT_TRUE(csvOf(file) == expected);
}

TEST(BiffReader, ReadsBiff8CellRecordsSharedStringsAcrossContinueAndTheActiveSheet)
{
    // SST: "abc" whole, then "abМосква" split after "ab": its first part is 8-bit, and the CONTINUE restarts
    // with an option byte that switches the rest to UTF-16.
    std::string sst;
    put32(sst, 3);
    put32(sst, 2);
    sst += biff8String("abc");
    put16(sst, 8);
    sst.push_back('\0');
    sst += "ab";
    std::string cont = "\x01" + kMoscowUtf16;

    std::string globals;
    std::string codePage;
    put16(codePage, 1200);
    globals += record(0x0042, codePage);
    std::string window;
    window.append(10, '\0');
    put16(window, 1);  // second tab selected
    window.append(6, '\0');
    globals += record(0x003D, window);
    std::string format;
    put16(format, 164);
    format += biff8String("dd.mm.yyyy");
    globals += record(0x041E, format);
    globals += xf(0) + xf(164);
    globals += record(kSst, sst) + record(kContinue, cont);

    std::string cells;
    std::string d = cellHeader(0, 0);
    put32(d, 1);  // SST index 1
    cells += record(0x00FD, d);
    d = cellHeader(0, 1, 1);
    putDouble(d, 45356);
    cells += record(0x0203, d);               // NUMBER with the date XF
    cells += rkRecord(1, 0, (123u << 2) | 2);  // integer RK
    cells += rkRecord(1, 1, (12345u << 2) | 3);  // integer RK x100 -> 123.45
    std::uint64_t bits;
    double v = 1.5;
    std::memcpy(&bits, &v, 8);
    cells += rkRecord(1, 2, static_cast<std::uint32_t>(bits >> 32));  // float RK
    d = cellHeader(2, 0);
    d += std::string("\x01\x00", 2);  // BOOLERR: TRUE
    cells += record(0x0205, d);
    d = cellHeader(2, 1);
    d += std::string("\x07\x01", 2);  // BOOLERR: #DIV/0!
    cells += record(0x0205, d);
    d = cellHeader(2, 2);
    d += std::string("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8);  // FORMULA with a text result
    d.append(8, '\0');
    cells += record(0x0006, d) + record(0x0207, biff8String("cached"));
    d.clear();
    put16(d, 3);
    put16(d, 0);
    put16(d, 0);
    put32(d, (7u << 2) | 2);
    put16(d, 0);
    put32(d, (8u << 2) | 2);
    put16(d, 1);
    cells += record(0x00BD, d);  // MULRK A4:B4 = 7, 8
    std::string merge;
    put16(merge, 1);
    put16(merge, 4);
    put16(merge, 4);
    put16(merge, 0);
    put16(merge, 2);
    cells += record(0x0204, cellHeader(4, 0) + biff8String("merged")) + record(0x00E5, merge);

    const std::string stream = workbookStream(
        0x0600, globals, {{"First", record(0x0204, cellHeader(0, 0) + biff8String("one"))}, {"Data", cells}});
    const std::string file = compoundFile({{"Workbook", stream}});
    EXPECT_EQ(csvOf(file), "ab" + kMoscow1251 +
                               ";05.03.2024;\r\n123;123,45;1,5\r\n\xC8\xD1\xD2\xC8\xCD\xC0;#\xC4\xC5\xCB/0!;cached\r\n"
                               "7;8;\r\nmerged;;\r\n");

    auto opened = cs::openWorkbookBytes(file, "book.xls");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.value()->format(), cs::FileFormat::Biff8);
    ASSERT_EQ(opened.value()->sheetCount(), 2u);
    EXPECT_EQ(opened.value()->sheets()[1].name, "Data");
    EXPECT_EQ(opened.value()->activeSheet(), 1u);
    auto book = opened.value()->load();
    ASSERT_TRUE(book);
    const cs::Sheet& data = book->sheets()[1];
    EXPECT_EQ(data.value(0, 0).text, "ab\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0");
    EXPECT_TRUE(book->formatOf(data.style(0, 1)).isDate);
    ASSERT_EQ(data.merges().size(), 1u);
    EXPECT_EQ(data.merges()[0], (cs::CellRange{4, 0, 4, 2}));
    EXPECT_EQ(book->activeSheetIndex(), 1u);
}

TEST(BiffReader, Biff5WithoutCodePageIsReadAs1251)
{
    std::string label = cellHeader(0, 0);
    put16(label, 6);
    label += kMoscow1251;
    const std::string stream = workbookStream(0x0500, xf(0, 0, 5), {{"S", record(0x0204, label)}});
    EXPECT_EQ(csvOf(compoundFile({{"Book", stream}})), kMoscow1251 + "\r\n");

    // The same bytes under CODEPAGE 1252 are Latin letters, of which 1251 has only some.
    std::string codePage;
    put16(codePage, 1252);
    const std::string latin =
        workbookStream(0x0500, record(0x0042, codePage) + xf(0, 0, 5), {{"S", record(0x0204, label)}});
    auto file = cs::openWorkbookBytes(compoundFile({{"Book", latin}}), "b.xls");
    ASSERT_TRUE(file);
    EXPECT_EQ(file.value()->format(), cs::FileFormat::Biff5);
    auto book = file.value()->load();
    ASSERT_TRUE(book);
    EXPECT_EQ(book->sheets()[0].value(0, 0).text, "\xC3\x8C\xC3\xAE\xC3\xB1\xC3\xAA\xC3\xA2\xC3\xA0");  // Ìîñêâà
}

TEST(BiffReader, RowsOutOfOrderComeOutSorted)
{
    const std::string cells = rkRecord(2, 0, (3u << 2) | 2) + rkRecord(0, 1, (1u << 2) | 2) +
                              rkRecord(0, 0, (9u << 2) | 2) +
                              rkRecord(0, 0, (2u << 2) | 2);  // repeated cell: the later record wins
    const std::string stream = workbookStream(0x0600, xf(0), {{"S", cells}});
    EXPECT_EQ(csvOf(compoundFile({{"Workbook", stream}})), "2;1\r\n;\r\n3;\r\n");
}

namespace {

// A sheet laid out as the spreadsheet application writes it: an INDEX record listing one DBCELL per block of up
// to 32 rows, each block its ROW records, its cells, then the DBCELL pointing back at the first ROW record.
// `rowsOf(block)` gives the rows of each block; `shift` moves the listed DBCELL positions (a damaged index).
// `shift` moves every position the index lists; `fromBof` counts them from the sheet's BOF, as some writers do.
// A FORMULA record at `row`, `column` whose cached result is text: the STRING record with it is the caller's.
std::string textFormula(std::uint16_t row, std::uint16_t column)
{
    std::string d = cellHeader(row, column);
    d += std::string("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8);
    d.append(8, '\0');
    return record(0x0006, d);
}

// `textFormulas`: each block ends with a text formula whose STRING record is missing.
std::string indexedWorkbook(std::size_t blocks, const std::function<std::vector<std::uint16_t>(std::size_t)>& rowsOf,
                            int shift = 0, bool fromBof = false, bool textFormulas = false)
{
    std::string index;
    put32(index, 0);
    put32(index, 0);
    put32(index, 65536);
    put32(index, 0);
    const std::size_t listAt = index.size();
    index.append(4 * blocks, '\0');
    std::string content = record(0x020B, index);
    std::vector<std::size_t> dbcells;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::vector<std::uint16_t> rows = rowsOf(b);
        const std::size_t first = content.size();
        for (std::uint16_t row : rows) {
            std::string d;
            put16(d, row);
            d.append(14, '\0');
            content += record(0x0208, d);
        }
        for (std::uint16_t row : rows)
            for (std::uint16_t column = 0; column < 3 + (row == 20000 ? 4 : 0); ++column)
                content += rkRecord(row, column, ((row * 3u + column) << 2) | 2);
        if (textFormulas && !rows.empty())
            content += textFormula(rows.back(), 3);
        dbcells.push_back(content.size());
        std::string d;
        put32(d, static_cast<std::uint32_t>(content.size() - first));
        d.append(2 * rows.size(), '\0');
        content += record(0x00D7, d);
    }
    std::string stream = workbookStream(0x0600, xf(0), {{"S", content}});
    const std::size_t at = stream.find(content);
    const std::size_t base = fromBof ? bof(0x0600, 0x0010).size() : at;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::string position;
        put32(position, static_cast<std::uint32_t>(base + dbcells[b] + shift));
        stream.replace(at + 4 + listAt + 4 * b, 4, position);
    }
    return stream;
}

struct SplitOutcome {
    bool plannedWithoutAPass = false;
    std::string parts;
    std::string oneStream;
};

SplitOutcome splitAndCompare(const std::string& stream)
{
    SplitOutcome out;
    auto file = cs::openWorkbookBytes(stream, "big.xls");
    EXPECT_TRUE(file) << file.status().message();
    if (!file)
        return out;
    const auto* split = dynamic_cast<const cs::detail::SplittableRows*>(file.value().get());
    const auto plan = split ? split->planParts(0, 4, 0) : std::nullopt;
    out.plannedWithoutAPass = plan && plan->parts.back().firstLine == cs::detail::SplittableRows::Part::kFromFirstRow;
    TempDir dir;
    cs::CsvOptions oneStream;
    oneStream.overlap = false;
    EXPECT_TRUE(cs::saveCsv(*file.value(), dir / "parts.csv").isOk());
    EXPECT_TRUE(cs::saveCsv(*file.value(), dir / "one.csv", {}, oneStream).isOk());
    out.parts = readFile(dir / "parts.csv");
    out.oneStream = readFile(dir / "one.csv");
    return out;
}

}  // namespace

// Parts planned from the index or placed at ROW records start at their own first row; the empty rows between
// parts, a row wider than the others, an index counted from the sheet's BOF and rows out of order across
// blocks must all give the single-stream bytes. An index that points beside its DBCELLs is damage.
TEST(BiffReader, SheetSplitAtItsRowBlocksGivesTheSameCsvAsOneStream)
{
    // Rows in blocks of 32, the first five of each block after the first left empty (gaps at every seam).
    auto gapped = [](std::size_t b) {
        std::vector<std::uint16_t> rows;
        for (std::uint16_t r = 0; r < 32; ++r)
            if (b == 0 || r >= 5)
                rows.push_back(static_cast<std::uint16_t>(b * 32 + r + 2));
        return rows;
    };
    auto swapped = [&](std::size_t b) { return gapped(b == 600 ? 601 : b == 601 ? 600 : b); };
    struct Case {
        const char* name;
        std::string stream;
        bool withoutAPass;  // parts placed from the index or at ROW records, first lines found when read
    };
    const Case cases[] = {
        {"sound index", indexedWorkbook(700, gapped), true},
        {"index from the BOF (parts placed at ROW records instead)", indexedWorkbook(700, gapped, 0, true), true},
        {"blocks out of order", indexedWorkbook(700, swapped), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.stream.size(), std::size_t{512} << 10);
        const SplitOutcome outcome = splitAndCompare(c.stream);
        EXPECT_EQ(outcome.plannedWithoutAPass, c.withoutAPass);
        EXPECT_EQ(std::count(outcome.oneStream.begin(), outcome.oneStream.end(), '\n'), 700 * 32 + 2);
        EXPECT_TRUE(outcome.parts == outcome.oneStream);
    }
    const std::string message = failureOf(indexedWorkbook(700, gapped, 2));
    EXPECT_NE(message.find("\xD0\xBF\xD0\xBE\xD0\xB2\xD1\x80\xD0\xB5\xD0\xB6\xD0\xB4\xD1\x91\xD0\xBD"),
              std::string::npos)
        << message;  // "повреждён"
}

namespace {

// A small sound BIFF8 workbook whose parts the damage cases below replace one at a time.
struct DamageCase {
    const char* name;
    std::string globals = "";
    std::string cells = "";
    std::function<void(std::string&)> patch = {};
};

std::string dimensions(std::uint32_t rowsEnd, std::uint16_t columnsEnd)
{
    std::string d;
    put32(d, 0);
    put32(d, rowsEnd);
    put16(d, 0);
    put16(d, columnsEnd);
    put16(d, 0);
    return record(0x0200, d);
}

std::string labelSst(std::uint16_t row, std::uint16_t column, std::uint32_t index, std::uint16_t xfIndex = 0)
{
    std::string d = cellHeader(row, column, xfIndex);
    put32(d, index);
    return record(0x00FD, d);
}

std::string sstOf(std::uint32_t declared, const std::string& strings)
{
    std::string d;
    put32(d, declared);
    put32(d, declared);
    return record(kSst, d + strings);
}

std::string damageStream(const DamageCase& c)
{
    const std::string globals = c.globals.empty() ? xf(0) + sstOf(1, biff8String("text")) : c.globals;
    const std::string cells = c.cells.empty() ? dimensions(2, 2) + labelSst(0, 0, 0) + rkRecord(1, 1, (5u << 2) | 2)
                                              : c.cells;
    std::string stream = workbookStream(0x0600, globals, {{"S", cells}, {"T", rkRecord(0, 0, (6u << 2) | 2)}});
    if (c.patch)
        c.patch(stream);
    return stream;
}

}  // namespace

// BIFF has no checksums: damage shows only in structure that cannot be, and each such fault is refused as
// damage rather than read into a plausible sheet.
TEST(BiffReader, DamagedStructureIsRefusedAsDamaged)
{
    const std::string damaged =
        "\xD0\xBF\xD0\xBE\xD0\xB2\xD1\x80\xD0\xB5\xD0\xB6\xD0\xB4\xD1\x91\xD0\xBD";  // повреждён
    ASSERT_EQ(csvOf(damageStream({"sound"})), "text;\r\n;5\r\n");
    std::string badString = cellHeader(0, 0);
    put16(badString, 9);  // nine characters, four present
    badString += std::string("\0abcd", 5);
    std::string nulString = cellHeader(0, 0);
    put16(nulString, 3);
    nulString += std::string("\0a\0b", 4);
    std::string wideNumber = cellHeader(1, 0);
    putDouble(wideNumber, 1);
    wideNumber.push_back('\0');
    const std::string sheetCells = dimensions(2, 2) + labelSst(0, 0, 0);
    std::string blankedFormula = cellHeader(1, 0);
    putDouble(blankedFormula, 0);
    blankedFormula.append(6, '\0');
    put16(blankedFormula, 20);
    blankedFormula.append(20, '\0');
    const DamageCase cases[] = {
        {"a record longer than BIFF8 allows", "", sheetCells + record(0x0867, std::string(8225, 'x'))},
        {"a run of zeros in place of records", "", sheetCells + std::string(64, '\0')},
        {"a record id no BIFF record has", "", sheetCells + record(0xD8E5, "xx")},
        {"a cell record of the wrong size", "", sheetCells + record(0x0203, wideNumber)},
        {"a row beyond the sheet's DIMENSIONS", "", sheetCells + rkRecord(2, 0, 2)},
        {"a shared string that does not exist", "", dimensions(2, 2) + labelSst(0, 0, 1)},
        {"an XF that does not exist", "", dimensions(2, 2) + labelSst(0, 0, 0, 7)},
        {"a number format that does not exist", xf(0) + xf(200) + sstOf(1, biff8String("text"))},
        {"a label longer than its record", "", dimensions(2, 2) + record(0x0204, badString)},
        {"a formula whose expression was blanked", "", sheetCells + record(0x0006, blankedFormula)},
        {"NUL inside a label", "", dimensions(2, 2) + record(0x0204, nulString)},
        {"more shared strings than declared", xf(0) + sstOf(1, biff8String("text") + biff8String("more"))},
        {"a shared string past its record", xf(0) + sstOf(1, biff8String("text").substr(0, 5))},
        {"a sheet offset beside its BOF", "", "",
         [](std::string& s) { s[s.find(std::string("\x85\x00", 2)) + 4] += 1; }},
        {"a record between a sheet's EOF and the next BOF", "", "",
         [](std::string& s) {
             const std::size_t second = s.rfind(bof(0x0600, 0x0010));
             s.insert(second, record(0x0203, std::string(14, '\0')));
         }},
        {"a sheet without its EOF", "", "",
         [](std::string& s) { s.erase(s.rfind(bof(0x0600, 0x0010)) - 4, 4); }},
    };
    for (const DamageCase& c : cases) {
        const std::string message = failureOf(damageStream(c));
        EXPECT_NE(message.find(damaged), std::string::npos) << c.name << ": " << message;
    }
    // What writers do and is no damage: a lone empty record of id 0, zeros padding the stream after the
    // last EOF, fewer columns declared than used, an SST count above the strings' number.
    const DamageCase sound[] = {
        {"a lone empty record of id 0", "", sheetCells + record(0, "") + rkRecord(1, 1, (5u << 2) | 2)},
        {"zero padding after the last EOF", "", "", [](std::string& s) { s.append(300, '\0'); }},
        {"columns beyond DIMENSIONS", "", dimensions(2, 1) + labelSst(0, 0, 0) + rkRecord(1, 1, (5u << 2) | 2)},
        {"an SST count above its strings", xf(0) + sstOf(5, biff8String("text"))},
    };
    for (const DamageCase& c : sound)
        EXPECT_EQ(csvOf(damageStream(c)), "text;\r\n;5\r\n") << c.name;
}

// Inputs far beyond any register are refused with a reason before they take the memory: rows in reverse
// order are sorted in memory only up to a million cells (and without time quadratic in the rows), the
// shared strings up to their cap.
TEST(BiffReader, AbsurdSheetsAreRefusedWithAReason)
{
    std::string rows;
    for (std::uint32_t r = 70000; r-- > 0;) {
        std::string d;
        put16(d, r & 0xFFFF);
        put16(d, 0);
        for (int c = 0; c < 16; ++c) {
            put16(d, 0);
            put32(d, (7u << 2) | 2);
        }
        put16(d, 15);
        rows += record(0x00BD, d);
    }
    const std::string tooMany = failureOf(workbookStream(0x0600, xf(0), {{"S", rows}}));
    EXPECT_NE(tooMany.find("1000000"), std::string::npos) << tooMany;

    std::string text;
    put16(text, 8000);
    text.push_back('\0');
    text.append(8000, '\xE9');  // two bytes of UTF-8 each
    std::string sst;
    put32(sst, 3000);
    put32(sst, 3000);
    std::string globals = xf(0) + record(kSst, sst + text);
    for (int i = 1; i < 3000; ++i)
        globals += record(kContinue, text);
    const std::string message = failureOf(workbookStream(0x0600, globals, {{"S", ""}}));
    EXPECT_NE(message.find("\xD0\x9C\xD0\x91"), std::string::npos) << message;  // "МБ"
}

// Excel 2.x-4.0: a BIFF2 worksheet (cells with their format in the attributes, INTEGER, a formula's text
// result), and the BIFF4 workbook form, whose sheets follow SHEETHDR records inside the globals.
TEST(OldBiffReader, Biff2WorksheetAndBiff4Workbook)
{
    auto old = [](std::uint16_t id, std::uint16_t type, const std::string& body) {
        std::string d;
        put16(d, id == 0x0409 ? 0x0000 : 0x0002);
        put16(d, type);
        d.append(2, '\0');
        return record(id, d) + body + record(kEof, "");
    };
    auto cell2 = [](std::uint16_t row, std::uint16_t column, std::uint8_t format) {
        std::string d;
        put16(d, row);
        put16(d, column);
        d.push_back('\0');
        d.push_back(static_cast<char>(format));
        d.push_back('\0');
        return d;
    };
    std::string formats = record(0x001E, std::string("\x07General", 8)) + record(0x001E, std::string("\x0A"
                                                                                                     "dd.mm.yyyy",
                                                                                                     11));
    std::string integer = cell2(0, 0, 0);
    put16(integer, 42);
    std::string date = cell2(0, 1, 1);
    putDouble(date, 45658);
    std::string label = cell2(1, 0, 0) + std::string("\x03\xC4\xE0\xF2", 4);  // "Дат" in 1251
    std::string formula = cell2(1, 1, 0) + std::string("\0\0\0\0\0\0\xFF\xFF", 8) + std::string(2, '\0');
    const std::string biff2 = old(0x0009, 0x0010, formats + record(0x0002, integer) + record(0x0003, date) +
                                                      record(0x0004, label) + record(0x0006, formula) +
                                                      record(0x0007, std::string("\x02ok", 3)));
    EXPECT_EQ(csvOf(biff2, "old.xls"), "42;01.01.2025\r\n\xC4\xE0\xF2;ok\r\n");

    // BIFF4 workbook: two sheets, each a BIFF4 worksheet substream after its SHEETHDR.
    auto sheet4 = [&](double value) {
        std::string xf4(12, '\0');
        std::string number;
        put16(number, 0);
        put16(number, 0);
        put16(number, 0);
        putDouble(number, value);
        return old(0x0409, 0x0010, record(0x0443, xf4) + record(0x0203, number));
    };
    std::string globals;
    for (const char* name : {"One", "Two"}) {
        std::string d(1, static_cast<char>(std::strlen(name)));
        globals += record(0x0085, d + name);
    }
    for (double v : {1.5, 2.5}) {
        const std::string body = sheet4(v);
        std::string header;
        put32(header, static_cast<std::uint32_t>(body.size()));
        header += std::string("\x03One", 4);
        globals += record(0x008F, header) + body;
    }
    const std::string workbook = old(0x0409, 0x0100, record(0x0443, std::string(12, '\0')) + globals);
    auto file = cs::openWorkbookBytes(workbook, "book4.xls");
    ASSERT_TRUE(file) << file.status().message();
    ASSERT_EQ(file.value()->sheetCount(), 2u);
    EXPECT_EQ(file.value()->sheets()[1].name, "Two");
    EXPECT_EQ(csvOf(workbook, "book4.xls"), "1,5\r\n");
    // Damage is refused here too: a label longer than its record.
    std::string cut = label;
    cut[7] = '\x09';
    EXPECT_NE(failureOf(old(0x0009, 0x0010, formats + record(0x0004, cut)), "old.xls").find("\xD0\xBF\xD0\xBE\xD0\xB2"),
              std::string::npos);
}

TEST(BiffReader, EncryptedWorkbookIsRefused)
{
    const std::string stream = workbookStream(0x0600, record(0x002F, std::string(54, '\1')), {{"S", ""}});
    EXPECT_EQ(
        failureOf(compoundFile({{"Workbook", stream}}), "pay.xls"),
        "\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB pay.xls \xD0\xB7\xD0\xB0\xD1\x88\xD0\xB8\xD1\x84\xD1\x80\xD0\xBE\xD0\xB2"
        "\xD0\xB0\xD0\xBD \xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD0\xB5\xD0\xBC");  // Файл pay.xls зашифрован
                                                                                       // паролем
}

TEST(CfbReader, ChainCyclesAndCutFilesFailCleanly)
{
    const std::string stream = workbookStream(0x0600, xf(0), {{"S", rkRecord(0, 0, (1u << 2) | 2)}});
    std::string file = compoundFile({{"Workbook", stream + std::string(6000, '\0')}});
    ASSERT_EQ(csvOf(file), "1\r\n");

    // The FAT sits in sector 0, right after the 512-byte header; point the stream's second sector back at its first.
    std::string looped = file;
    const std::size_t fatEntry = 512 + 4 * 3;  // sector 3 is the second sector of the stream (FAT 0, dir 1, data 2..)
    looped[fatEntry] = '\x02';
    looped[fatEntry + 1] = looped[fatEntry + 2] = looped[fatEntry + 3] = '\0';
    EXPECT_NE(failureOf(looped).find("book.xls"), std::string::npos);

    std::string cut = file.substr(0, 512 * 4);
    const std::string message = failureOf(cut);
    EXPECT_NE(message.find("book.xls \xD0\xBE\xD0\xB1\xD1\x80\xD0\xB5\xD0\xB7\xD0\xB0\xD0\xBD"), std::string::npos)
        << message;  // "обрезан"

    for (std::size_t at : {0x1Eu, 0x30u, 0x4Cu}) {  // sector shift, directory start, DIFAT[0]
        std::string broken = file;
        broken[at] = '\x7F';
        EXPECT_NE(failureOf(broken), "no failure") << at;
    }
}

TEST(CfbReader, ContainerWithoutWorkbookSaysWhatItIs)
{
    EXPECT_NE(failureOf(compoundFile({{"WordDocument", "x"}})).find("Word"), std::string::npos);
    EXPECT_NE(failureOf(compoundFile({{"EncryptionInfo", "x"}, {"EncryptedPackage", "y"}}), "a.xlsx")
                  .find("\xD0\xB7\xD0\xB0\xD1\x88\xD0\xB8\xD1\x84\xD1\x80"),  // "зашифр"
              std::string::npos);
}

TEST(XlsxReader, ReadsStringsStylesAndEveryCellType)
{
    const std::string strings =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<si><t>plain</t></si>"
        "<si><r><rPr><b/></rPr><t xml:space=\"preserve\">rich </t></r><r><t>text</t></r>"
        "<rPh sb=\"0\" eb=\"1\"><t>phonetic</t></rPh></si>"
        "<si><t>line_x000D_break</t></si></sst>";
    const std::string styles =
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"dd\\.mm\\.yyyy\"/></numFmts>"
        "<fonts><font><sz val=\"12\"/><name val=\"Arial\"/></font></fonts>"
        "<cellXfs><xf numFmtId=\"0\" fontId=\"0\"/><xf numFmtId=\"164\" fontId=\"0\"/><xf numFmtId=\"22\"/>"
        "<xf numFmtId=\"0\"><alignment horizontal=\"center\"/></xf></cellXfs>"
        "<dxfs><dxf><font><name val=\"Ignored\"/></font></dxf></dxfs></styleSheet>";
    const std::string sheet =
        "<dimension ref=\"A1:E3\"/><sheetData>"
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c t=\"s\"><v>2</v></c>"
        "<c r=\"E1\" s=\"1\"><v>45356</v></c></row>"
        "<row r=\"3\"><c r=\"A3\" t=\"b\"><v>1</v></c><c t=\"e\"><v>#N/A</v></c>"
        "<c t=\"inlineStr\"><is><t>in&amp;line</t></is></c><c t=\"str\"><f>A1</f><v>formula</v></c>"
        "<c s=\"2\"><v>45356.5</v></c></row>"
        "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells>";
    const std::string file = zipArchive(xlsxParts(sheet, strings, styles, "<workbookPr date1904=\"false\"/>"));
    EXPECT_EQ(csvOf(file, "b.xlsx"), "plain;rich text;\"line\rbreak\";;05.03.2024\r\n;;;;\r\n"
                                     "\xC8\xD1\xD2\xC8\xCD\xC0;#\xCD/\xC4;in&line;formula;05.03.2024 12:00:00\r\n");

    auto opened = cs::openWorkbookBytes(file, "b.xlsx");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.value()->format(), cs::FileFormat::Xlsx);
    auto book = opened.value()->load();
    ASSERT_TRUE(book);
    EXPECT_EQ(book->style(1).font.name, "Arial");
    EXPECT_EQ(book->style(1).font.size, 12);
    EXPECT_EQ(book->style(3).horizontal, cs::HorizontalAlignment::Center);
    ASSERT_EQ(book->sheets()[0].merges().size(), 1u);
    EXPECT_EQ(book->sheets()[0].merges()[0], (cs::CellRange{0, 0, 0, 1}));
}

TEST(XlsxReader, LineEndsAreNormalisedAndColumnsLendTheirStyle)
{
    // An XML processor sees LF for a literal CR LF or CR; &#13; and _x000D_ are real CRs. Attribute values
    // turn literal line ends and tabs into spaces.
    const std::string strings =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<si><t>abc\r\ndef</t></si><si><t>lone\rcr</t></si><si><t>ref&#13;\r\nkept</t></si>"
        "<si><t>esc_x000D_\r\nx</t></si><si><t><![CDATA[c\r\nd]]></t></si></sst>";
    const std::string styles =
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"dd.mm.yyyy\"/></numFmts>"
        "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>";
    const std::string sheet =
        "<cols><col min=\"2\" max=\"3\" width=\"10\" style=\"1\"/></cols><sheetData>"
        "<row r=\"1\"><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c><c t=\"s\"><v>2</v></c>"
        "<c t=\"s\"><v>3</v></c><c t=\"s\"><v>4</v></c></row>"
        "<row r=\"2\"><c><v>45356</v></c><c><v>45356</v></c><c s=\"0\"><v>45356</v></c>"
        "<c t=\"inlineStr\"><is><t>in\r\nline</t></is></c></row></sheetData>";
    EXPECT_EQ(csvOf(zipArchive(xlsxParts(sheet, strings, styles)), "c.xlsx"),
              "\"abc\ndef\";\"lone\ncr\";\"ref\r\nkept\";\"esc\r\nx\";\"c\nd\"\r\n"
              "45356;05.03.2024;45356;\"in\nline\";\r\n");
}

TEST(XlsxReader, CellsReadTheSameHoweverTheyAreSpelt)
{
    // Plain cells take the tokenizer's one-step path, the rest go element by element: both must agree.
    const std::string strings = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                                "<si><t>plain</t></si></sst>";
    const std::string styles = "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                               "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"dd.mm.yyyy\"/></numFmts>"
                               "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>";
    const std::vector<std::string> spellings = {
        "<c r=\"A@\" s=\"1\"><v>45356</v></c><c r=\"C@\" t=\"s\"><v>0</v></c><c t=\"b\"><v>1</v></c>"
        "<c r=\"F@\"/><c><v>-1.5</v></c><c t=\"str\"><v>a</v></c>",
        "<c\tr=\"A@\"  s=\"1\" ><v>45356</v></c><c r = \"C@\" t='s'><v>0</v></c><c t=\"b\"><v>1</v> </c>"
        "<c r=\"F@\" /><c><v>&#45;1.5</v></c><c t=\"str\"><f>A1</f><v>a</v></c>",
        "<x:c r=\"A@\" s=\"1\"><x:v>45356</x:v></x:c><c r=\"C@\" t=\"s\">\n<v>0</v></c><c t=\"b\"><v>1</v><extLst/></c>"
        "<c r=\"F@\"></c><c><v>-1.5</v></c><c t=\"str\"><v>&#97;</v></c>",
    };
    std::string sheet = "<sheetData>";
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        std::string cells = spellings[i];
        for (std::size_t at; (at = cells.find('@')) != std::string::npos;)
            cells.replace(at, 1, std::to_string(i + 1));
        sheet += "<row r=\"" + std::to_string(i + 1) + "\">" + cells + "</row>";
    }
    sheet += "</sheetData>";
    const std::string line = "05.03.2024;;plain;\xC8\xD1\xD2\xC8\xCD\xC0;;;-1,5;a\r\n";
    EXPECT_EQ(csvOf(zipArchive(xlsxParts(sheet, strings, styles)), "p.xlsx"), line + line + line);
}

// A large worksheet is parsed in pieces cut before <row> tags. Whatever the sheet's shape, the CSV must be the
// one stream's: the pieces read it (prefixes too), or they give way to the stream. Pieces of one byte cut
// before every row.
TEST(XlsxReader, PiecesGiveTheBytesOfOneStream)
{
    const std::string strings =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<si><t>one</t></si><si><t xml:space=\"preserve\"> two;</t></si><si><t>a_x0041_</t></si>"
        "<si><r><t>ri</t></r><r><t>ch</t></r></si><si><t>tick \xE2\x9C\x93</t></si></sst>";
    const std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>1.5</v></c></row>"
                             "<row r=\"3\"><c r=\"C3\" t=\"s\"><v>1</v></c></row>"
                             "<row r=\"4\"><c r=\"A4\" t=\"s\"><v>2</v></c><c r=\"B4\" t=\"s\"><v>3</v></c></row>"
                             "<row r=\"5\"><c t=\"s\"><v>4</v></c><c t=\"str\"><v>\xE2\x9C\x93</v></c></row>";
    struct Case {
        const char* what;
        std::string sheet;
        bool pieced;  // the pieces read it themselves
    };
    const std::vector<Case> cases = {
        {"plain", "<dimension ref=\"A1:C4\"/><sheetData>" + rows + "</sheetData>", true},
        {"declared wider than used", "<dimension ref=\"A1:H9\"/><sheetData>" + rows + "</sheetData>", true},
        {"a later row wider", "<sheetData>" + rows + "<row r=\"6\"><c r=\"F6\"><v>7</v></c></row></sheetData >", true},
        {"merges after the rows",
         "<sheetData>" + rows + "</sheetData><mergeCells><mergeCell ref=\"A1:B1\"/></mergeCells>", true},
        {"empty rows and white space", "<sheetData>\n<row r=\"1\"/>\n" + rows + "\n<row r=\"9\"></row>\n</sheetData>",
         true},
        {"unnumbered first row",
         "<sheetData><row><c><v>1</v></c></row>" + rows.substr(rows.find("<row r=\"3\"")) + "</sheetData>", true},
        {"unnumbered later rows",
         "<sheetData>" + rows + "<row><c><v>5</v></c></row><row><c><v>6</v></c></row></sheetData>", false},
        {"rows out of order",
         "<sheetData><row r=\"4\"><c><v>4</v></c></row><row r=\"2\"><c><v>2</v></c></row></sheetData>", false},
        {"a row twice",
         "<sheetData><row r=\"2\"><c r=\"A2\"><v>1</v></c></row><row r=\"2\"><c r=\"B2\"><v>2</v></c></row>"
         "</sheetData>",
         false},
        {"a row in a comment", "<sheetData>" + rows + "<!-- <row r=\"7\"><c><v>9</v></c></row> --></sheetData>", false},
        {"a row in CDATA",
         "<sheetData><row r=\"1\"><c t=\"str\"><v><![CDATA[x<row r=\"5\">]]></v></c></row></sheetData>", false},
        {"the end in a comment", "<sheetData>" + rows + "<!-- </sheetData> --></sheetData>", false},
        {"prefixed",
         "<x:sheetData><x:row r=\"1\"><x:c><x:v>1</x:v></x:c></x:row><row r=\"2\"><c><v>2</v></c></row>"
         "</x:sheetData>",
         true},
        {"tags crossed", "<sheetData><row r=\"1\"><c><v>1</v></row></c><row r=\"2\"><c><v>2</v></c></row></sheetData>",
         false},
        {"a row after the rows", "<sheetData>" + rows + "</sheetData><row r=\"8\"><c><v>8</v></c></row>", false},
        {"rows never end", "<sheetData>" + rows, false},
        {"rows nested", "<sheetData><row r=\"1\"><c><v>1</v></c><row r=\"2\"><c><v>2</v></c></row></row></sheetData>",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                  "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                                  c.sheet + "</worksheet>";
        // xlsxParts wraps its sheetData in a worksheet; these cases need the worksheet as written.
        auto parts = xlsxParts("", strings);
        for (auto& [name, content] : parts)
            if (name == "xl/worksheets/sheet1.xml")
                content = sheet;
        const std::string bytes = zipArchive(parts);
        auto file = cs::openWorkbookBytes(bytes, "p.xlsx");
        ASSERT_TRUE(file) << file.status().message();
        cs::WorkbookFile& book = *file.value();
        cs::CsvWriter one(book.formats(), book.date1904());
        one.openMemory();
        const core::Status streamed = book.forEachRow(0, one);
        cs::CsvWriter pieces(book.formats(), book.date1904());
        pieces.openMemory();
        const std::optional<core::Status> done = cs::detail::writeInPieces(book, 0, pieces, 3, 0, 1);
        EXPECT_EQ(done.has_value(), c.pieced);
        if (done) {
            EXPECT_TRUE(streamed.isOk());
            EXPECT_TRUE(done->isOk()) << done->message();
            EXPECT_EQ(pieces.text(), one.text());
            EXPECT_EQ(pieces.unencodableCells(), one.unencodableCells());
        }
        // What saveCsv does: the stream after the pieces gave way, into the same writer.
        if (!done && streamed) {
            ASSERT_TRUE(book.forEachRow(0, pieces));
            EXPECT_EQ(pieces.text(), one.text());
            EXPECT_EQ(pieces.unencodableCells(), one.unencodableCells());
        }
    }
}

// A reader may take the inflated bytes as whole blocks it keeps, between copies of them: from a stream that
// inflates ahead (its own blocks) and from one that does not, the bytes come in order, with the room asked
// for before each block, and a damaged entry still fails at its end.
TEST(ZipReader, BlocksTakenWholeKeepTheStreamsOrder)
{
    std::uint64_t seed = 7;
    std::string content(std::size_t{5} << 20, '\0');
    for (char& c : content) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        c = static_cast<char>('0' + (seed >> 33) % 64);  // compresses to about 4 MB: enough to inflate ahead
    }
    std::string archive = zipArchive({{"data.bin", content}});
    const cs::InflateLimits limits{std::uint64_t{1} << 30, std::uint64_t{1} << 30, 400};
    auto readAll = [&](const std::string& bytes, bool prefetch, std::string& out) {
        out.clear();
        auto source = cs::MemorySource::borrow(bytes);
        auto zip = cs::ZipReader::open(*source);
        EXPECT_TRUE(zip);
        auto stream = zip.value().openEntry(zip.value().entries().at(0), limits, prefetch, 1 << 20, 96 << 10);
        EXPECT_TRUE(stream);
        std::vector<char> buffer(5000);
        for (int turn = 0;; ++turn) {
            if (turn % 3 == 0) {
                std::size_t produced = 0;
                if (core::Status s = stream.value()->read(buffer.data(), buffer.size(), produced); !s)
                    return s;
                if (produced == 0)
                    return core::Status::ok();
                out.append(buffer.data(), produced);
                continue;
            }
            cs::ZipBlock block;
            if (core::Status s = stream.value()->takeBlock(block, 70000, 16); !s)
                return s;
            if (block.size == 0)
                return core::Status::ok();
            EXPECT_GE(block.begin, 16u);
            EXPECT_LE(block.begin + block.size, block.capacity);
            out.append(block.data(), block.size);
            stream.value()->giveBack(std::move(block));
        }
    };
    for (const bool prefetch : {false, true}) {
        SCOPED_TRACE(prefetch ? "inflated ahead" : "inflated on demand");
        std::string got;
        const core::Status read = readAll(archive, prefetch, got);
        ASSERT_TRUE(read) << read.message();
        EXPECT_TRUE(got == content);
    }
    // The CRC the directory holds no longer matches.
    const std::size_t directory = archive.rfind("PK\x01\x02");
    ASSERT_NE(directory, std::string::npos);
    archive[directory + 16] = static_cast<char>(archive[directory + 16] ^ 1);
    for (const bool prefetch : {false, true}) {
        std::string got;
        const core::Status s = readAll(archive, prefetch, got);
        EXPECT_FALSE(s);
        EXPECT_NE(s.message().find("контрольная сумма"), std::string::npos) << s.message();
    }
}

// Shared strings parsed in pieces cut before <si> tags give the table of the one stream, whatever the pieces'
// size; where a piece would not be whole XML, or the part is damaged, they give way (the caller then reads the
// part as one stream, which says why).
TEST(XlsxReader, SharedStringsInPiecesGiveTheTableOfOneStream)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                             "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"9\">";
    std::string items;
    for (int i = 0; i < 300; ++i) {
        items += "<si><t>plain " + std::to_string(i) + "</t></si>";
        items += "<si><r><t>ri</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> ch " + std::to_string(i) +
                 "</t></r><rPh sb=\"0\" eb=\"1\"><t>reading</t></rPh></si>";
        items += "<si><t>a_x0041_ &amp; &lt;si&gt; \xD0\x96</t></si>\n<si/><si><t/></si>";
    }
    enum class Pieced { always, where_no_cut_falls_in_it, never };
    struct Case {
        const char* what;
        std::string part;
        bool valid;
        Pieced pieced;
    };
    const std::vector<Case> cases = {
        {"plain", head + items + "</sst>", true, Pieced::always},
        {"prefixed",
         "<x:sst xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<x:si><x:t>one</x:t></x:si><x:si><x:t>two</x:t></x:si></x:sst>",
         true, Pieced::always},
        {"an item in a comment", head + items + "<!-- <si><t>no</t></si> --></sst>", true,
         Pieced::where_no_cut_falls_in_it},
        {"an item in CDATA", head + "<si><t><![CDATA[x<si>y]]></t></si>" + items + "</sst>", true,
         Pieced::where_no_cut_falls_in_it},
        {"another root", "<table><si><t>one</t></si></table>", true, Pieced::never},
        {"never ends", head + items, false, Pieced::never},
        {"cut short in an item", head + items + "<si><t>x</si></sst>", false, Pieced::never},
        {"something after the end", head + items + "</sst><si><t>x</t></si>", false, Pieced::never},
    };
    const cs::InflateLimits limits{std::uint64_t{1} << 30, std::uint64_t{1} << 30, 400};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = zipArchive({{"xl/sharedStrings.xml", c.part}});
        auto source = cs::MemorySource::borrow(bytes);
        auto zip = cs::ZipReader::open(*source);
        ASSERT_TRUE(zip);
        const cs::ZipEntry& entry = zip.value().entries().at(0);
        cs::StringTable one;
        const core::Status streamed = cs::detail::xlsx::readSharedStrings(
            [&](cs::XmlHandler& handler) {
                auto stream = zip.value().openEntry(entry, limits);
                return stream ? cs::scanXml(*stream.value(), handler, entry.name) : stream.status();
            },
            one);
        EXPECT_EQ(streamed.isOk(), c.valid) << streamed.message();
        for (const std::size_t pieceBytes :
             {std::size_t{1}, std::size_t{100}, std::size_t{4096}, std::size_t{1} << 20}) {
            SCOPED_TRACE(pieceBytes);
            auto stream = zip.value().openEntry(entry, limits);
            ASSERT_TRUE(stream);
            cs::StringTable pieces;
            const bool done =
                cs::detail::xlsx::readSharedStringsInPieces(*stream.value(), pieces, 3, pieceBytes, entry.name);
            if (c.pieced == Pieced::always || c.pieced == Pieced::never || pieceBytes == 1) {
                EXPECT_EQ(done, c.pieced == Pieced::always);
            }
            if (!done)
                continue;
            ASSERT_EQ(pieces.size(), one.size());
            for (std::size_t i = 0; i < one.size(); ++i)
                ASSERT_EQ(pieces.at(i), one.at(i)) << i;
        }
    }
}

// With large shared strings the active sheet starts inflating while they are read; whichever read of the sheet
// comes first takes that stream over. The rows must be the ones a fresh stream gives, and damaged strings still
// refuse the file when it is opened, the sheet's thread stopped on the way.
TEST(XlsxReader, SheetInflatedAheadOfTheStringsReadsAsAFreshStream)
{
    std::uint64_t seed = 99;
    auto randomText = [&](std::size_t length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            text += static_cast<char>('a' + (seed >> 33) % 26);
        }
        return text;
    };
    // Random letters hardly compress: some 400 KB of strings and 3 MB of sheet pass the sizes that start it.
    const std::size_t count = 20000;
    std::vector<std::string> texts;
    std::string strings = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (std::size_t i = 0; i < count; ++i)
        strings += "<si><t>" + texts.emplace_back(randomText(20)) + "</t></si>";
    strings += "</sst>";
    std::string sheet = "<sheetData>";
    for (std::size_t row = 1; row <= 30000; ++row) {
        sheet += "<row r=\"" + std::to_string(row) + "\"><c r=\"A" + std::to_string(row) + "\" t=\"s\"><v>" +
                 std::to_string(row * 7 % count) + "</v></c><c t=\"str\"><v>" + randomText(90) + "</v></c>" +
                 "<c><v>" + std::to_string(row) + ".25</v></c></row>";
    }
    sheet += "</sheetData>";
    const auto parts = xlsxParts(sheet, strings);
    const std::string bytes = zipArchive(parts);

    auto csvOfRows = [](cs::WorkbookFile& book) {
        cs::CsvWriter writer(book.formats(), book.date1904());
        writer.openMemory();
        EXPECT_TRUE(book.forEachRow(0, writer));
        return std::string(writer.text());
    };
    auto opened = cs::openWorkbookBytes(bytes, "big.xlsx");
    ASSERT_TRUE(opened) << opened.status().message();
    const std::string ahead = csvOfRows(*opened.value());
    const std::string fresh = csvOfRows(*opened.value());
    EXPECT_EQ(ahead, fresh);
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 30000);
    const std::size_t lastLine = fresh.rfind('\n', fresh.size() - 3) + 1;
    EXPECT_EQ(fresh.substr(lastLine, 21), texts[30000 * 7 % count] + ";");

    auto again = cs::openWorkbookBytes(bytes, "big.xlsx");
    ASSERT_TRUE(again);
    cs::CsvWriter pieces(again.value()->formats(), again.value()->date1904());
    pieces.openMemory();
    const std::optional<core::Status> done = cs::detail::writeInPieces(*again.value(), 0, pieces, 3, 0, 1 << 16);
    ASSERT_TRUE(done && done->isOk());
    EXPECT_EQ(pieces.text(), fresh);

    // Opened and closed unread: the thread stops although its read-ahead is full.
    EXPECT_TRUE(cs::openWorkbookBytes(bytes, "big.xlsx"));

    auto damaged = parts;
    for (auto& [name, content] : damaged)
        if (name == "xl/sharedStrings.xml")
            content = content.substr(0, content.size() / 2) + "<si><t>x</si></sst>";
    auto refused = cs::openWorkbookBytes(zipArchive(damaged), "big.xlsx");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.status().message().find("повреждён"), std::string::npos) << refused.status().message();
}

// Numbers are parsed by a fast path where they are plain; every value must be the general parser's to the bit.
TEST(XlsxReader, NumbersParseAsTheGeneralParserHasThem)
{
    namespace xl = cs::detail::xlsx;
    auto general = [](std::string_view text, double& out) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\n'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n'))
            text.remove_suffix(1);
        if (!text.empty() && text.front() == '+')
            text.remove_prefix(1);
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        return ec == std::errc() && end == text.data() + text.size();
    };
    std::vector<std::string> texts = {"0", "-0", "-0.0", "007", "18634.75", "0.1", "0.3", "-1.5", "123456789012345",
                                      "1234567890123456", "99999999999999.9", "0.000000000000001", "1.", ".5",
                                      "-", "", "1.5.3", "1e5", "+2", " 3 ", "4\n", "--1", "1-", "0x10", "1,5",
                                      "12345678901234567890", "9007199254740993", "4.35", "45356.5"};
    std::uint64_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const int digits = static_cast<int>(seed >> 60) + 1;
        const int point = static_cast<int>((seed >> 40) % 18);
        if ((seed >> 20) & 1)
            text += '-';
        for (int d = 0; d < digits; ++d) {
            if (d == point && d > 0)
                text += '.';
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            text += static_cast<char>('0' + (seed >> 59) % 10);
        }
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        double fast = -7, slow = -7;
        const bool fastOk = xl::parseDouble(text, fast);
        const bool slowOk = general(text, slow);
        ASSERT_EQ(fastOk, slowOk) << text;
        if (slowOk) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(slow)) << text;
        }
    }
    struct Index {
        const char* text;
        bool fitsWide, fitsNarrow;  // into 32 and 16 bits
        std::uint32_t value;
    };
    for (const Index& c :
         {Index{"0", true, true, 0}, Index{"42", true, true, 42}, Index{"999999999", true, false, 999999999},
          Index{"4294967295", true, false, 4294967295u}, Index{"4294967296", false, false, 0},
          Index{"65535", true, true, 65535}, Index{"65536", true, false, 65536}, Index{"-1", false, false, 0},
          Index{" 7 ", true, true, 7}, Index{"1a", false, false, 0}, Index{"", false, false, 0}}) {
        std::uint32_t wide = 0;
        std::uint16_t narrow = 0;
        EXPECT_EQ(xl::parseUnsigned(c.text, wide), c.fitsWide) << c.text;
        EXPECT_EQ(xl::parseUnsigned(c.text, narrow), c.fitsNarrow) << c.text;
        if (c.fitsWide) {
            EXPECT_EQ(wide, c.value) << c.text;
        }
    }
}

TEST(XlsxReader, IsoDatesActiveTabAnd1904)
{
    const std::string sheet =
        "<sheetData><row><c t=\"d\"><v>2024-03-05</v></c><c t=\"d\"><v>2024-03-05T13:45:00</v></c>"
        "<c><v>1</v></c></row></sheetData>";
    std::string workbook = "<workbookPr date1904=\"1\"/><bookViews><workbookView activeTab=\"0\"/></bookViews>";
    const std::string file = zipArchive(xlsxParts(sheet, {}, {}, workbook));
    EXPECT_EQ(csvOf(file, "d.xlsx"), "05.03.2024;05.03.2024 13:45:00;1\r\n");
    auto opened = cs::openWorkbookBytes(file, "d.xlsx");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened.value()->date1904());
}

TEST(XlsxReader, RowsOutOfOrderAreDeliveredSorted)
{
    const std::string sheet = "<sheetData><row r=\"3\"><c r=\"A3\"><v>3</v></c></row>"
                              "<row r=\"1\"><c r=\"B1\"><v>1</v></c><c r=\"A1\"><v>0</v></c></row></sheetData>";
    EXPECT_EQ(csvOf(zipArchive(xlsxParts(sheet)), "o.xlsx"), "0;1\r\n;\r\n3;\r\n");
}

TEST(XlsxReader, HostileContentIsRefusedWithAReason)
{
    // Entity expansion ("billion laughs") needs a DTD, which package parts never have.
    const std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
                             "<sst><si><t>&b;</t></si></sst>";
    EXPECT_NE(failureOf(zipArchive(xlsxParts("<sheetData/>", bomb)), "x.xlsx").find("DTD"), std::string::npos);

    // Absurd dimensions.
    EXPECT_NE(failureOf(zipArchive(xlsxParts("<sheetData><row r=\"2000000\"><c><v>1</v></c></row></sheetData>")),
                        "x.xlsx"),
              "no failure");
    EXPECT_NE(failureOf(zipArchive(xlsxParts("<sheetData><row><c r=\"ZZZZ1\"><v>1</v></c></row></sheetData>")),
                        "x.xlsx"),
              "no failure");

    // A sheet part that inflates far beyond its size: 300 MB of blanks from a few hundred kilobytes.
    std::string huge = "<sheetData>";
    huge.append(std::size_t{300} << 20, ' ');
    huge += "</sheetData>";
    const std::string message = failureOf(zipArchive(xlsxParts(huge)), "bomb.xlsx");
    EXPECT_NE(message.find("ZIP"), std::string::npos) << message;

    // Malformed XML.
    EXPECT_NE(failureOf(zipArchive(xlsxParts("<sheetData><row>")), "x.xlsx").find("XML"), std::string::npos);
}

TEST(OpenWorkbook, NamesTheFileAndSaysWhatItIs)
{
    EXPECT_EQ(
        failureOf("", "e.xls").rfind("\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB e.xls \xD0\xBF\xD1\x83\xD1\x81\xD1\x82", 0), 0u);
    EXPECT_NE(failureOf("<html><body><p>no table here</p></body></html>", "h.xls").find("HTML"), std::string::npos);
    EXPECT_NE(failureOf("<?xml version=\"1.0\"?><note>x</note>", "n.xls").find("XML"), std::string::npos);
    // An Excel 4.0 sheet cut after its BOF.
    EXPECT_NE(failureOf(std::string("\x09\x04\x06\x00\x00\x00\x10\x00", 8), "old.xls")
                  .find("old.xls \xD0\xBE\xD0\xB1\xD1\x80"),
              std::string::npos);  // "обрезан"
    EXPECT_NE(failureOf(std::string("\x01\x02\x03\x04\xFF\xFE\x00\x00", 8), "x.xls").find("x.xls"), std::string::npos);
    EXPECT_NE(failureOf(zipArchive({}), "z.xlsx").find("ZIP"), std::string::npos);
    EXPECT_NE(
        failureOf(zipArchive({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}}), "z.xlsx").find("ods"),
        std::string::npos);

    TempDir dir;
    auto missing = cs::openWorkbookFile(dir / "absent.xls");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.status().code(), core::Status::Code::NotFound);
    EXPECT_NE(missing.status().message().find("absent.xls"), std::string::npos);
}

TEST(MarkupReaders, HtmlTableSavedAsXls)
{
    // Code page 1251 named by the page, a title before the table, spans, entities, a line break in a cell.
    const std::string page =
        "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=windows-1251\">"
        "<style>td {mso-number-format:General}</style></head><body>"
        "<h1>\xD0\xE5\xE5\xF1\xF2\xF0</h1>"  // Реестр
        "<table><tr><td colspan=2>A &amp; B</td><td rowspan=2>tall</td></tr>"
        "<tr><td>05.03.2024</td><td>1&nbsp;234,50</td></tr>"
        "<tr><td>two<br>\n   lines</td><td></td><td>&#1046;</td></tr></table></body></html>";
    EXPECT_EQ(csvOf(page, "bank.xls"), "\xD0\xE5\xE5\xF1\xF2\xF0;;\r\nA & B;;tall\r\n05.03.2024;1234,5;\r\n"
                                       "\"two\nlines\";;\xC6\r\n");
    auto file = cs::openWorkbookBytes(page, "bank.xls");
    ASSERT_TRUE(file);
    EXPECT_EQ(file.value()->format(), cs::FileFormat::Html);
    auto book = file.value()->load();
    ASSERT_TRUE(book);
    ASSERT_EQ(book->sheets()[0].merges().size(), 2u);
    EXPECT_EQ(book->sheets()[0].merges()[1], (cs::CellRange{1, 2, 2, 2}));
}

TEST(MarkupReaders, HtmlSpansPlaceCellsAsTheTableShowsThem)
{
    const std::string page =
        "<table><tr><td rowspan=3>A</td><td>B</td><td rowspan=2 colspan=2>C</td><td>D</td></tr>"
        "<tr><td>E</td><td>F</td><td rowspan=2>G</td></tr>"
        "<tr><td colspan=2>H</td><td>I</td><td>J</td><td>K</td></tr>"
        "<tr><td>L</td><td rowspan=2>M</td><td>N</td></tr><tr><td>O</td><td>P</td></tr></table>";
    EXPECT_EQ(csvOf(page, "spans.xls"), "A;B;C;;D;;\r\n;E;;;F;G;\r\n;H;;I;J;;K\r\nL;M;N;;;;\r\nO;;P;;;;\r\n");
}

// Cells are typed by their whole text, as the spreadsheet application types a page it opens: numbers in the
// page's convention (here a decimal point, which "1,234.56" shows), dates, logicals; codes and anything open to
// two readings stay text.
TEST(MarkupReaders, HtmlCellsAreTypedByTheirWholeText)
{
    struct Case {
        const char* text;
        const char* point;  // the CSV field on a page with a decimal point
        const char* comma;  // ... and on one with a decimal comma
    };
    const Case cases[] = {
        {"1,234.56", "1234,56", "1,234.56"},
        {"1 234,56", "1 234,56", "1234,56"},
        {"1.234,56", "1.234,56", "1234,56"},
        {"-150.00", "-150", "-150.00"},
        {"\xE2\x88\x92" "150.5", "-150,5", "-150.5"},   // U+2212 minus; in text it is written "-"
        {"1\xE2\x80\xAF" "234,5", "1 234,5", "1234,5"},                    // narrow no-break space grouping
        {"1\xC2\xA0" "234 567", "1234567", "1234567"},                       // no-break space grouping
        {"1,234", "1234", "1,234"},
        {"1,234,567", "1234567", "1,234,567"},
        {"0.5", "0,5", "0.5"},
        {"42", "42", "42"},
        {"50%", "0,5", "0,5"},
        {"0012345", "0012345", "0012345"},                                   // a code: leading zeros
        {"12.5 \xD1\x80.", "12.5 \xF0.", "12.5 \xF0."},                      // a currency sign: text
        {"$12", "$12", "$12"},
        {"1234 567.89", "1234 567.89", "1234 567.89"},                        // no grouping that holds
        {"05.03.2024", "05.03.2024", "05.03.2024"},
        {"2024-03-05", "05.03.2024", "05.03.2024"},
        {"2024-03-05 13:45:00", "05.03.2024 13:45:00", "05.03.2024 13:45:00"},
        {"31.02.2024", "31.02.2024", "31.02.2024"},                           // no such day
        {"TRUE", "\xC8\xD1\xD2\xC8\xCD\xC0", "\xC8\xD1\xD2\xC8\xCD\xC0"},
        {"\xD0\xBB\xD0\xBE\xD0\xB6\xD1\x8C", "\xCB\xCE\xC6\xDC", "\xCB\xCE\xC6\xDC"},  // ложь
        {"#N/A", "#\xCD/\xC4", "#\xCD/\xC4"},
        {"12E3", "12E3", "12E3"},
    };
    for (const bool point : {true, false}) {
        std::string page = "<html><head><meta charset=\"utf-8\"><title>Book title</title></head><body><table>";
        // The figures of the register show the page's convention, outnumbering the cases.
        std::string expected;
        for (int i = 0; i < 30; ++i) {
            page += point ? "<tr><td>9,999.99</td></tr>" : "<tr><td>9 999,99</td></tr>";
            expected += "9999,99\r\n";
        }
        for (const Case& c : cases) {
            page += std::string("<tr><td>") + c.text + "</td></tr>";
            expected += std::string(point ? c.point : c.comma) + "\r\n";
        }
        page += "</table></body></html>";
        EXPECT_EQ(csvOf(page, "typed.xls"), expected) << (point ? "point" : "comma");
    }
    // Without a figure that shows the page's decimal mark, "1,234" may be either and stays text.
    EXPECT_EQ(csvOf("<table><tr><td>1,234</td><td>7</td></tr></table>", "open.xls"), "1,234;7\r\n");
    // A style sheet that makes every cell text.
    EXPECT_EQ(csvOf("<style>td {mso-number-format:\"\\@\"}</style><table><tr><td>1.5</td><td>TRUE</td></tr></table>",
                    "text.xls"),
              "1.5;TRUE\r\n");
}

// What the program that wrote the page says a value is comes first: LibreOffice's sdval and sdnum, the
// spreadsheet application's own x:num, x:str, x:bool, x:err and mso-number-format (in a style sheet or inline).
TEST(MarkupReaders, HtmlValueAttributesComeFirst)
{
    const std::string page =
        "<html><head><title>Report</title><style><!--\n.xl65 {mso-number-format:\"\\@\";}\n"
        ".xl66\n\t{mso-number-format:\"Short Date\";}\n--></style></head><body><table>"
        "<tr><td sdval=\"45352\" sdnum=\"1033;0;DD.MM.YYYY\">03/01/2024</td>"
        "<td sdval=\"1234567.891\" sdnum=\"1033;0;# ##0.00\">1234 567.89</td>"
        "<td sdval=\"1\" sdnum=\"1033;0;BOOLEAN\">TRUE</td>"
        "<td sdval=\"0\" sdnum=\"1033;\">#DIV/0!</td>"
        "<td sdval=\"12345\" sdnum=\"1033;0;0000000\">0012345</td></tr>"
        "<tr><td class=xl65>00123</td><td class=xl65>42</td><td x:num=\"1234.5\">1 234,50</td>"
        "<td x:num>17</td><td x:str=\"007\">7</td><td x:bool=\"FALSE\">FALSE</td><td x:err=\"#REF!\">#REF!</td>"
        "<td class=\"xl66\" x:num=\"45356\">05.03.2024</td>"
        "<td style='mso-number-format:\"\\@\"'>1.5</td></tr>"
        "</table></body></html>";
    EXPECT_EQ(csvOf(page, "attrs.xls"),
              "01.03.2024;1234567,891;\xC8\xD1\xD2\xC8\xCD\xC0;#\xc4\xc5\xcb/0!;0012345;;;;\r\n"
              "00123;42;1234,5;17;007;\xcb\xce\xc6\xdc;#\xd1\xd1\xdb\xcb\xca\xc0!;05.03.2024;1.5\r\n");
}

TEST(MarkupReaders, XmlSpreadsheet2003SavedAsXls)
{
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
        "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">"
        "<ExcelWorkbook xmlns=\"urn:schemas-microsoft-com:office:excel\"><ActiveSheet>1</ActiveSheet></ExcelWorkbook>"
        "<Styles><Style ss:ID=\"d\"><NumberFormat ss:Format=\"Short Date\"/><Font ss:FontName=\"Arial\" ss:Size=\"12\" "
        "ss:Bold=\"1\"/></Style></Styles>"
        "<Worksheet ss:Name=\"first\"><Table><Row><Cell><Data "
        "ss:Type=\"String\">skip</Data></Cell></Row></Table></Worksheet>"
        "<Worksheet ss:Name=\"\xD0\xE5\xE5\xF1\xF2\xF0\"><Table>"
        "<Row><Cell ss:MergeAcross=\"2\"><Data ss:Type=\"String\">\xD2\xE8\xF2\xF3\xEB</Data></Cell></Row>"
        "<Row ss:Index=\"3\"><Cell ss:StyleID=\"d\"><Data ss:Type=\"DateTime\">2024-03-05T00:00:00.000</Data></Cell>"
        "<Cell><Data ss:Type=\"Number\">95.5</Data><Comment><ss:Data>note</ss:Data></Comment></Cell>"
        "<Cell><Data ss:Type=\"Boolean\">1</Data></Cell></Row>"
        "<Row><Cell ss:Index=\"3\"><Data ss:Type=\"DateTime\">2024-03-05T13:45:00.000</Data></Cell></Row>"
        "</Table></Worksheet></Workbook>";
    EXPECT_EQ(csvOf(xml, "x.xls"), "\xD2\xE8\xF2\xF3\xEB;;\r\n;;\r\n05.03.2024;95,5;\xC8\xD1\xD2\xC8\xCD\xC0\r\n"
                                   ";;05.03.2024 13:45:00\r\n");
    auto file = cs::openWorkbookBytes(xml, "x.xls");
    ASSERT_TRUE(file);
    EXPECT_EQ(file.value()->format(), cs::FileFormat::Xml2003);
    EXPECT_EQ(file.value()->activeSheet(), 1u);
    EXPECT_EQ(file.value()->sheets()[1].name, "\xD0\xA0\xD0\xB5\xD0\xB5\xD1\x81\xD1\x82\xD1\x80");  // Реестр
    auto book = file.value()->load();
    ASSERT_TRUE(book);
    const cs::Style& style = book->style(book->sheets()[1].style(2, 0));
    EXPECT_EQ(style.font.name, "Arial");
    EXPECT_TRUE(style.font.bold);
    EXPECT_EQ(book->sheets()[1].merges()[0], (cs::CellRange{0, 0, 0, 2}));
}

// Absurd markup is refused with a reason before it costs memory: deep nesting (expat's stack of open elements
// grew by gigabytes), markup longer than the parser should hold (read again with every piece of input), cells
// of more text than a cell holds, more merged ranges than any register has.
TEST(MarkupReaders, AbsurdPagesAndDocumentsAreRefusedWithAReason)
{
    const std::string head =
        "<?xml version=\"1.0\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
        "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet ss:Name=\"a\"><Table><Row>";
    std::string nested = head;
    for (int i = 0; i < 5000; ++i)
        nested += "<Cell>";
    EXPECT_NE(failureOf(nested, "n.xls").find("\xD0\xB2\xD0\xBB\xD0\xBE\xD0\xB6\xD0\xB5\xD0\xBD\xD0\xBD"),  // вложенн
              std::string::npos);
    const std::string longTag =
        head + "<Cell ss:StyleID=\"" + std::string(17 << 20, 'x') + "\"/></Row></Table></Worksheet></Workbook>";
    EXPECT_NE(failureOf(longTag, "t.xls")
                  .find("\xD1\x8D\xD0\xBB\xD0\xB5\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82 XML"),  // элемент XML
              std::string::npos);
    std::string merged = head;
    for (int i = 0; i < 1'000'001; ++i)
        merged += "<Cell ss:MergeDown=\"1\"/>";
    merged += "</Row></Table></Worksheet></Workbook>";
    const std::string kMerged =
        "\xD0\xBE\xD0\xB1\xD1\x8A\xD0\xB5\xD0\xB4\xD0\xB8\xD0\xBD\xD1\x91\xD0\xBD\xD0\xBD";  // объединённ
    EXPECT_NE(csvOf(merged, "m.xls").find(kMerged), std::string::npos);

    const std::string cell = "<html><body><table><tr><td>" + std::string(33 << 20, 'x') + "</td></tr></table>";
    EXPECT_NE(failureOf(cell, "c.xls").find("\xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82"), std::string::npos);  // текст
    std::string spans = "<html><body><table><tr>";
    for (int i = 0; i < 1'000'001; ++i)
        spans += (i % 8000 == 0 ? "</tr><tr>" : "") + std::string("<td colspan=2>1");
    EXPECT_NE(failureOf(spans + "</table>", "s.xls").find(kMerged), std::string::npos);
}

TEST(Crypto, Md5AndRc4KnownAnswers)
{
    auto hex = [](const auto& bytes) {
        std::string out;
        for (std::uint8_t b : bytes) {
            out.push_back("0123456789abcdef"[b >> 4]);
            out.push_back("0123456789abcdef"[b & 15]);
        }
        return out;
    };
    EXPECT_EQ(hex(cs::md5("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hex(cs::md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hex(cs::md5(std::string(1000, 'a'))), "cabe45dcc9ae5b66ba86600cca6b8ba8");
    cs::Rc4 rc4("Key");  // the classic test vector: "Plaintext" -> BBF316E8D940AF0AD3
    std::vector<std::uint8_t> out;
    for (char c : std::string_view("Plaintext"))
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) ^ rc4.next()));
    EXPECT_EQ(hex(out), "bbf316e8d940af0ad3");
}

namespace {

// The formulas without a stored result that saving the active sheet as CSV reports, or -1 when it fails.
long long formulasWithoutValue(const std::string& bytes, const std::string& name, bool overlap = true)
{
    auto file = cs::openWorkbookBytes(bytes, name);
    if (!file)
        return -1;
    TempDir dir;
    std::uint64_t count = 12345;
    cs::CsvOptions options;
    options.overlap = overlap;
    options.formulasWithoutValue = &count;
    if (!cs::saveCsv(*file.value(), dir / "out.csv", {}, options))
        return -1;
    return static_cast<long long>(count);
}

std::string sheetFormat(const std::string& name)
{
    return readFile(std::filesystem::path(TABVERT_TEST_DATA) / "sheet_formats" / name);
}

}  // namespace

// A formula the file holds without its result is exported as an empty field; every reader that can meet one
// says how many there were, whether it streams, sorts or reads in parts.
TEST(FormulasWithoutValue, EveryReaderThatCanMeetOneCountsIt)
{
    const std::string sheetCells = record(0x0203, cellHeader(0, 0) + std::string(8, '\0'));  // NUMBER 0
    std::string number = cellHeader(1, 1);
    putDouble(number, 4);
    number += std::string(8, '\0');
    const std::string numberFormula = record(0x0006, number);  // FORMULA with the number 4 as its result
    auto xls = [&](const std::string& cells) {
        return compoundFile({{"Workbook", workbookStream(0x0600, xf(0), {{"S", cells}})}});
    };
    auto xlsx = [](const std::string& rows) { return zipArchive(xlsxParts("<sheetData>" + rows + "</sheetData>")); };
    auto ods = [](const std::string& rows) {
        return zipArchive({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                           {"content.xml",
                            "<?xml version=\"1.0\"?><office:document-content "
                            "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                            "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
                            "<office:spreadsheet><table:table table:name=\"S\">" +
                                rows + "</table:table></office:spreadsheet></office:body></office:document-content>"}});
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::string name;
        long long expected;
    };
    const Case cases[] = {
        {"openpyxl: <f> and an empty <v>", sheetFormat("formulas_openpyxl.xlsx"), "f.xlsx", 2},
        {"xlsx: no <v>, a shared formula's reference, results of every kind",
         xlsx("<row r=\"1\"><c r=\"A1\"><f>B1*2</f></c><c r=\"B1\"><f t=\"shared\" si=\"0\" ref=\"B1:B2\">C1</f>"
              "<v>3</v></c><c r=\"C1\" t=\"str\"><f>\"\"</f><v></v></c><c r=\"D1\" t=\"e\"><f>1/0</f>"
              "<v>#DIV/0!</v></c></row><row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/></c>"
              "<c r=\"C2\" s=\"0\"/></row>"),
         "f.xlsx", 2},
        {"xlsx rows out of order (sorted in memory)",
         xlsx("<row r=\"3\"><c r=\"A3\"><f>1</f></c></row><row r=\"1\"><c r=\"A1\"><f>2</f></c></row>"), "f.xlsx", 2},
        {"XML 2003: ss:Formula without <Data>", sheetFormat("formulas_2003.xml"), "f.xls", 2},
        {"flat OpenDocument: no office:value, no text, repeated", sheetFormat("formulas.fods"), "f.fods", 8},
        {"OpenDocument package",
         ods("<table:table-row><table:table-cell table:formula=\"of:=1+1\" office:value-type=\"float\"/>"
             "<table:table-cell table:formula=\"of:=1+2\" office:value-type=\"float\" office:value=\"3\"/>"
             "</table:table-row>"),
         "f.ods", 1},
        {"BIFF8: a text result without its STRING record, before a cell and at the end",
         xls(sheetCells + textFormula(0, 1) + textFormula(0, 2) + record(0x0207, biff8String("x")) + numberFormula +
             textFormula(1, 2)),
         "f.xls", 2},
        {"SYLK: an expression without K",
         "ID;PWXL\r\nC;Y1;X1;K1\r\nC;Y1;X2;EA1*2\r\nC;Y2;X1;K2;EA1+1\r\nE\r\n", "f.slk", 1},
        {"no formulas at all", xlsx("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" s=\"0\"/></row>"), "f.xlsx",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(formulasWithoutValue(c.bytes, c.name), c.expected);
        EXPECT_EQ(formulasWithoutValue(c.bytes, c.name, false), c.expected);
    }
}

TEST(FormulasWithoutValue, PartsAndPiecesAddTheirCountsUp)
{
    // BIFF: 700 blocks of 32 rows read in parts on several threads, one formula in each block.
    const std::string stream =
        indexedWorkbook(700, [](std::size_t b) {
            std::vector<std::uint16_t> rows;
            for (std::uint16_t r = 0; r < 32; ++r)
                rows.push_back(static_cast<std::uint16_t>(b * 32 + r));
            return rows;
        }, 0, false, true);
    ASSERT_GT(stream.size(), std::size_t{512} << 10);
    EXPECT_EQ(formulasWithoutValue(stream, "big.xls"), 700);
    EXPECT_EQ(formulasWithoutValue(stream, "big.xls", false), 700);

    // .xlsx: rows parsed in pieces of about one row each, and the stream that takes over after pieces gave up.
    std::string rows;
    for (int r = 1; r <= 300; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c><v>" + std::to_string(r) + "</v></c><c><f>A" +
                std::to_string(r) + "*2</f></c></row>";
    auto file = cs::openWorkbookBytes(zipArchive(xlsxParts("<sheetData>" + rows + "</sheetData>")), "p.xlsx");
    ASSERT_TRUE(file) << file.status().message();
    cs::WorkbookFile& book = *file.value();
    cs::CsvWriter pieces(book.formats(), book.date1904());
    pieces.openMemory();
    const std::optional<core::Status> done = cs::detail::writeInPieces(book, 0, pieces, 3, 0, 1);
    ASSERT_TRUE(done && done->isOk());
    EXPECT_EQ(pieces.formulasWithoutValueCount(), 300u);
    ASSERT_TRUE(pieces.restart());
    EXPECT_EQ(pieces.formulasWithoutValueCount(), 0u);
    ASSERT_TRUE(book.forEachRow(0, pieces));
    EXPECT_EQ(pieces.formulasWithoutValueCount(), 300u);
}

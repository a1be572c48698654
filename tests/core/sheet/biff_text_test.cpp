// SPDX-License-Identifier: MIT
// The fast paths behind reading a large .xls: short shared strings decoded a word at a time, and the CSV
// text buffer that leaves new room unfilled. Each is held to the plain path it stands in for.
#include "core/sheet/biff/records.h"
#include "core/sheet/csv_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace cs = core::sheet;
namespace biff = core::sheet::biff;

namespace {

// The bytes of `units` as a BIFF8 string body: one byte each (compressed) or UTF-16LE.
std::string body(const std::vector<unsigned>& units, bool wide)
{
    std::string bytes;
    for (unsigned u : units) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        if (wide)
            bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

// What the general reader makes of the same characters, and whether it holds a NUL.
std::pair<std::string, bool> general(const std::string& bytes, std::size_t count, bool wide)
{
    biff::ChunkReader reader({std::string_view(bytes)});
    std::string out = "prefix";
    EXPECT_TRUE(reader.characters(count, wide, out));
    return {out, out.find('\0') != std::string::npos};
}

void expectSame(const std::vector<unsigned>& units, bool wide)
{
    const std::string bytes = body(units, wide);
    std::string fast = "prefix";
    bool nul = false;
    ASSERT_TRUE(biff::appendShortString(bytes, wide, fast, nul));
    const auto [expected, expectedNul] = general(bytes, units.size(), wide);
    EXPECT_EQ(fast, expected) << "wide " << wide << ", " << units.size() << " characters";
    EXPECT_EQ(nul, expectedNul) << "wide " << wide << ", " << units.size() << " characters";
}

}  // namespace

TEST(BiffSharedStrings, ShortStringsDecodeAsTheGeneralReaderDoes)
{
    // Runs of ASCII longer than a word, a NUL in each place of the first and last word, bytes above 0x7F,
    // Cyrillic and other letters beyond Latin-1.
    const std::vector<std::vector<unsigned>> compressed = {
        {},
        {'7'},
        {'0', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'},
        {0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'},
        {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0, 'h'},
        {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0},
        {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xE9, 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q'},
        {0xFF, 0x80, 0xA0, 'x', 'y', 'z', 'w', 'v', 'u', 't'},
    };
    for (const auto& units : compressed)
        expectSame(units, false);
    const std::vector<std::vector<unsigned>> wide = {
        {},
        {'1', '2', '3', '4'},
        {'1', '2', '3', '4', '5', '6', '7', '8', '9'},
        {'1', 0, '3', '4', '5', '6', '7', '8'},
        {'1', '2', '3', 0},
        {0x0423, 0x043B, '.', ' ', '8', ' ', 0x041C, 0x0430, 0x0440, 0x0442, 0x0430},
        {'a', 'b', 'c', 0x0100, 'd', 'e', 'f', 'g'},
        {'a', 'b', 'c', 'd', 0x20AC, 0x2116, 0x0401, 'x'},
        {0x0180, 0x0280, 0x0380, 0x0080, 'a', 'b', 'c', 'd'},
    };
    for (const auto& units : wide)
        expectSame(units, true);
}

TEST(BiffSharedStrings, RandomShortStringsDecodeAsTheGeneralReaderDoes)
{
    std::mt19937 random(20261222);
    for (int round = 0; round < 4000; ++round) {
        const bool wide = round % 2 == 1;
        const std::size_t count = random() % 40;
        std::vector<unsigned> units;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned kind = random() % 16;
            unsigned unit = 0x20 + random() % 0x5F;  // mostly printable ASCII
            if (kind == 0)
                unit = 0;
            else if (kind == 1)
                unit = 0x80 + random() % 0x80;
            else if (wide && kind < 5)
                unit = 0x0400 + random() % 0x60;
            else if (wide && kind == 5)
                unit = 0x0100 + random() % 0xD700;  // below the surrogates
            units.push_back(unit);
        }
        expectSame(units, wide);
    }
}

TEST(BiffSharedStrings, SurrogatesAreLeftToTheGeneralReader)
{
    const std::string bytes = body({'a', 'b', 'c', 'd', 0xD83D, 0xDE00}, true);
    std::string out = "kept";
    bool nul = false;
    EXPECT_FALSE(biff::appendShortString(bytes, true, out, nul));
    EXPECT_EQ(out, "kept");
}

TEST(CsvTextBuffer, KeepsItsBytesWhileGrowingAndSwapping)
{
    cs::CsvText text;
    text.append(0, ';');  // nothing to add to a buffer that has no room yet (a sheet one column wide)
    text.append(std::string_view());
    EXPECT_TRUE(text.empty());
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        const std::string line = "line " + std::to_string(i) + ";";
        char* out = text.extend(line.size() + 40);  // room for more than is written, as a line's bound
        std::memcpy(out, line.data(), line.size());
        text.setEnd(out + line.size());
        text.append(std::string_view("\r\n"));
        text.append(3, ';');
        expected += line;
        expected += "\r\n;;;";
    }
    EXPECT_EQ(text.view(), expected);
    cs::CsvText other;
    other.append(std::string_view("other"));
    other.swap(text);
    EXPECT_EQ(other.view(), expected);
    EXPECT_EQ(text.view(), "other");
    text.clear();
    EXPECT_TRUE(text.empty());
    text.reserve(1 << 20);
    text.append(std::string_view("again"));
    EXPECT_EQ(text.view(), "again");
}

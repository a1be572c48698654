// SPDX-License-Identifier: MIT
#include "core/text/cp1251.h"
#include "core/text/date.h"
#include "core/text/message.h"
#include "core/text/picture.h"

#include <gtest/gtest.h>

namespace t = core::text;

// Pins the conversions between UTF-8 and code page 1251, date parsing and formatting, numbers laid
// into pictures, and small message helpers, mostly by exact strings. The tests share no state.
// DateParse and Picture run one body over a table of named cases, and a marker in the row picks
// the check: an empty expected date means parsing must fail, a null count skips the picture
// without decimals.
TEST(Cp1251, RoundTripsEveryByte)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(t::utf8ToCp1251(t::cp1251ToUtf8(all)), all);
}

TEST(Cp1251, DecodesOntoTextAlreadyThere)
{
    // Two- and three-byte forms (Ж, €, №), the byte the code page leaves unassigned, and many short appends.
    std::string out = "a";
    t::appendCp1251AsUtf8(out, "\xC6\x88\xB9\x98z");
    EXPECT_EQ(out, "a\xD0\x96\xE2\x82\xAC\xE2\x84\x96\xC2\x98z");
    std::string many;
    for (int i = 0; i < 1000; ++i)
        t::appendCp1251AsUtf8(many, "\xC6;");
    // Each append adds three bytes, two for Ж and one for the semicolon, so the last of the 1000
    // starts at 2997.
    EXPECT_EQ(many.size(), 3000u);
    EXPECT_EQ(many.substr(2997), "\xD0\x96;");
}

TEST(Cp1251, EncodesCyrillicAndReplacesWhatItLacks)
{
    EXPECT_EQ(t::utf8ToCp1251("\xD0\x81\xD0\x96\xD1\x8F"), "\xA8\xC6\xFF");  // Ё Ж я
    // One question mark for a character, not for each of its three bytes. The literal is split
    // because the b would be read as part of the \xAD escape.
    EXPECT_EQ(t::utf8ToCp1251("a\xE4\xB8\xAD" "b"), "a?b");                   // a 中 b
    EXPECT_EQ(t::utf8ToCp1251("\xF0\x9F\x98\x80"), "?");                      // an emoji is one character
    EXPECT_EQ(t::utf8ToCp1251("\xC3"), "?");                                  // truncated sequence
    EXPECT_FALSE(t::fitsCp1251("\xE4\xB8\xAD"));
    EXPECT_TRUE(t::fitsCp1251("\xD0\x81 abc \xE2\x84\x96"));                  // Ё abc №
}

TEST(Cp1251, WritesWhatTheCodePageLacksAsWindowsDoes)
{
    struct Case {
        const char* utf8;
        const char* bytes;
    };
    const Case cases[] = {
        {"Caf\xC3\xA9 M\xC3\xB8ller \xC5\x81\xC3\xB3" "d\xC5\xBA", "Cafe Moller Lodz"},  // best fit: é ø Ł ó ź
        {"\xE2\x94\x80\xE2\x94\x82\xE2\x95\x94", "-\xA6\xE3"},                 // box drawing ─ │ ╔
        {"\xEF\xBC\xA1\xEF\xBC\x91", "A1"},                                     // fullwidth Ａ１
        {"\xE2\x88\x92" "150.00", "-150.00"},                                      // minus sign U+2212
        {"1\xE2\x80\xAF" "234,56 1\xE2\x80\x89" "000", "1 234,56 1 000"},          // narrow and thin spaces
        {"\xC3\x86\xC3\x9F", "??"},                                               // Æ ß: no best fit
    };
    for (const Case& c : cases)
        EXPECT_EQ(t::utf8ToCp1251(c.utf8), c.bytes) << c.utf8;
    // utf8ToCp1251 writes Cafe for this, so being writable does not mean fitting: fitsCp1251 asks
    // for an exact match.
    EXPECT_FALSE(t::fitsCp1251("Caf\xC3\xA9"));  // a best fit is no exact fit
    // Indexed by code point, giving the byte to write; 0 marks a character with none, like the 中
    // that was encoded as a question mark above.
    EXPECT_EQ(t::cp1251WrittenBytes()[0x0416], 0xC6);  // Ж
    EXPECT_EQ(t::cp1251WrittenBytes()[0x4E2D], 0);     // 中
}

TEST(Cp1251, CaseMapsCoverCyrillicAndSlavicLetters)
{
    // No single offset links the cases: а goes from E0 to C0, ё from B8 to A8, і from B3 to B2.
    EXPECT_EQ(t::cp1251Upper("abc\xE0\xFF\xB8\xB3\xBF\xA2"), "ABC\xC0\xDF\xA8\xB2\xAF\xA1");  // а я ё і ї ў
    EXPECT_EQ(t::cp1251Lower("BOOK.XLS\xC0\xA8"), "book.xls\xE0\xB8");
    EXPECT_EQ(t::cp1251Upper("\xB5\xB9"), "\xB5\xB9");  // µ and № have no upper case in the code page
    EXPECT_EQ(t::utf8Lower("\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.XLS"),
              "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.xls");
    EXPECT_TRUE(t::equalsIgnoringCase("Book.XLS", "book.xls"));
}

struct DateCase {
    const char* name;
    const char* text;
    // First year of the hundred that two-digit years fall into: with 1967, 67 is 1967 and 66 is
    // 2066.
    int epoch;
    t::Date expected;  // empty: no date
};

class DateParse : public testing::TestWithParam<DateCase> {};

TEST_P(DateParse, ReadsDayMonthYear)
{
    const DateCase& c = GetParam();
    std::optional<t::Date> got = t::parseDate(c.text, c.epoch);
    if (c.expected.isEmpty()) {
        EXPECT_FALSE(got.has_value());
    } else {
        // Must stop the test here, as the next line dereferences the optional.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.expected);
    }
}

// A missing year counts as 00, which in the window from 1975 is 2000. The ISO order fails because
// 2025 is read as the day. The twenty digits of HugeDigits exceed 64 bits and must give no date
// instead of a wrapped number.
INSTANTIATE_TEST_SUITE_P(Window, DateParse, testing::Values(
    DateCase{"SixtySixIn2017", "01.02.66", 1967, {2066, 2, 1}},
    DateCase{"SixtySevenIn2017", "01.02.67", 1967, {1967, 2, 1}},
    DateCase{"FullYear", "21.12.2025", 1975, {2025, 12, 21}},
    DateCase{"TimeIgnored", "21.12.2025 10:30", 1975, {2025, 12, 21}},
    DateCase{"Slashes", "21/12/25", 1975, {2025, 12, 21}},
    DateCase{"ShortParts", "5.1.80", 1975, {1980, 1, 5}},
    DateCase{"NoYear", "01.02", 1975, {2000, 2, 1}},
    DateCase{"Comma", "1,5", 1975, {2000, 5, 1}},
    DateCase{"NoDigits", "\xC4\xE0\xF2\xE0", 1975, {}},
    DateCase{"Empty", "", 1975, {}},
    DateCase{"DayOutOfRange", "32.01.2025", 1975, {}},
    DateCase{"NoLeapDay", "29.02.2025", 1975, {}},
    DateCase{"LeapDay", "29.02.2024", 1975, {2024, 2, 29}},
    DateCase{"IsoOrder", "2025-01-21", 1975, {}},
    DateCase{"HugeDigits", "99999999999999999999.1.1", 1975, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DateText, FormatsAndDtos)
{
    EXPECT_EQ(t::formatDate({2017, 3, 9}), "09.03.17");
    // An empty date keeps the eight-character width of a real one, here and in dtos, and eight
    // blanks read back as empty.
    EXPECT_EQ(t::formatDate({}), "  .  .  ");
    EXPECT_EQ(t::dtos({2017, 3, 9}), "20170309");
    EXPECT_EQ(t::dtos({}), "        ");
    EXPECT_EQ(t::dateFromDtos("20170309"), (t::Date{2017, 3, 9}));
    EXPECT_TRUE(t::dateFromDtos("        ").isEmpty());
}

struct PictureCase {
    const char* name;
    double value;
    const char* count;  // nullptr: not a count case
    const char* total;
};

class Picture : public testing::TestWithParam<PictureCase> {};

TEST_P(Picture, LaysNumberIntoPicture)
{
    const PictureCase& c = GetParam();
    if (c.count) {
        EXPECT_EQ(t::pictureText(c.value, "999 999 999"), c.count);
    }
    // The expected texts have no leading blanks, while layIntoPicture, tested below, keeps the
    // picture's full width.
    EXPECT_EQ(t::pictureText(c.value, "999 999 999.99"), c.total);
}

// The sign takes the digit place before the number: next to the 1 in -1 234.50, but across the
// group's blank in - 123 456.78. Nine digits fill the picture, so -100000000 has no place left for
// its sign and turns to stars, as the ten digits of 1000000000 do.
INSTANTIATE_TEST_SUITE_P(Examples, Picture, testing::Values(
    PictureCase{"Zero", 0, "0", "0.00"},
    PictureCase{"Small", 103, "103", "103.00"},
    PictureCase{"Thousands", 1234, "1 234", "1 234.00"},
    PictureCase{"Register", 2070.5, nullptr, "2 070.50"},
    PictureCase{"Millions", 1234567.891, nullptr, "1 234 567.89"},
    PictureCase{"Negative", -5.5, nullptr, "-5.50"},
    PictureCase{"NegativeThousands", -1234.5, nullptr, "-1 234.50"},
    PictureCase{"SignApartBeforeBlank", -123456.78, nullptr, "- 123 456.78"},
    PictureCase{"Overflow", 1000000000, "*** *** ***", "*** *** ***.**"},
    PictureCase{"NegativeOverflow", -100000000, nullptr, "*** *** ***.**"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Picture, BlankWhenZeroFunction)
{
    // Zero under @Z gives eleven blanks, the width of the picture; 12 345 is padded with five to
    // the same width.
    EXPECT_EQ(t::layIntoPicture(0, "@Z 999 999 999"), "           ");
    EXPECT_EQ(t::layIntoPicture(12345, "@Z 999 999 999"), "     12 345");
}

TEST(Message, RulerAndLineBreaks)
{
    // The repeated unit has four characters, so the default length of 64 holds 16 of them.
    EXPECT_EQ(t::ruler(2), "-._.-._.");
    EXPECT_EQ(t::ruler().size(), 64u);
    // Every semicolon becomes a break, so a double one leaves an empty line and a final one is
    // kept.
    EXPECT_EQ(t::semicolonsToLineBreaks("a;;b;"), "a\r\n\r\nb\r\n");
}

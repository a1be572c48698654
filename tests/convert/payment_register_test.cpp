// SPDX-License-Identifier: MIT
// The register rules: date test, amount rule, pictures, line and field splitting, retained lines.
#include "convert/payment_register.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kEpoch2025 = 1975;  // current year 2025 - 50

struct DateCase {
    const char* name;
    const char* field;
    bool isDate;
};

class RegisterDate : public testing::TestWithParam<DateCase> {};

TEST_P(RegisterDate, FollowsDayMonthYearWithTheWindow)
{
    EXPECT_EQ(convert::isRegisterDate(GetParam().field, kEpoch2025), GetParam().isDate) << GetParam().field;
}

INSTANTIATE_TEST_SUITE_P(Year2025, RegisterDate, testing::Values(
    DateCase{"FullYear", "21.12.2025", true},
    DateCase{"TimeAfterDateIgnored", "21.12.2025 10:30", true},
    DateCase{"SlashesTwoDigitYear", "21/12/25", true},
    DateCase{"ShortPartsYear80", "5.1.80", true},
    DateCase{"NoYearIsYear2000", "01.02", true},
    DateCase{"CommaSeparator", "1,5", true},
    DateCase{"LeadingTextSkipped", "  d 21.12.25", true},
    DateCase{"Leap2024", "29.02.2024", true},
    DateCase{"Word", "Дата", false},
    DateCase{"Empty", "", false},
    DateCase{"DayOutOfRange", "32.01.2025", false},
    DateCase{"NotLeap2025", "29.02.2025", false},
    DateCase{"IsoOrderIsDay2025", "2025-01-21", false},
    DateCase{"MonthZero", "10.00.2025", false},
    DateCase{"Year1900NotLeap", "29.02.1900", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegisterDate, TwoDigitYearsFallIntoTheWindowFromTheEpoch)
{
    // Epoch 1975: 74 is 2074, 75 is 1975; 29 February of a two-digit year follows the windowed year.
    EXPECT_TRUE(convert::isRegisterDate("29.02.76", kEpoch2025));   // 1976 is leap
    EXPECT_FALSE(convert::isRegisterDate("29.02.75", kEpoch2025));  // 1975 is not
    EXPECT_TRUE(convert::isRegisterDate("29.02.72", kEpoch2025));   // 2072 is leap
    EXPECT_FALSE(convert::isRegisterDate("29.02.74", kEpoch2025));  // 2074 is not
}

struct AmountCase {
    const char* name;
    std::string field;
    double expected;
};

class AmountRule : public testing::TestWithParam<AmountCase> {};

TEST_P(AmountRule, ReadsTheLeadingNumber)
{
    EXPECT_EQ(convert::amountOf(GetParam().field), GetParam().expected) << GetParam().field;
}

INSTANTIATE_TEST_SUITE_P(AsExported, AmountRule, testing::Values(
    AmountCase{"CommaDecimal", "1234,56", 1234.56},
    AmountCase{"TrailingZero", "95,50", 95.5},
    AmountCase{"Negative", "-12,5", -12.5},
    AmountCase{"PlusSign", "+7", 7.0},
    AmountCase{"BlankStops", "1 234,56", 1.0},
    AmountCase{"SecondPointStops", "1.234,56", 1.234},
    AmountCase{"Empty", "", 0.0},
    AmountCase{"Quoted", "\"12,5\"", 0.0},
    AmountCase{"LeadingBlanksTabsBreaks", " \t\r\n42,25", 42.25},
    AmountCase{"PointAlone", ".", 0.0},
    AmountCase{"SignAlone", "-", 0.0},
    AmountCase{"NoLeadingDigit", ",5", 0.5},
    AmountCase{"TrailingPoint", "12.", 12.0},
    AmountCase{"LeadingZeros", "000,0500", 0.05},
    AmountCase{"TextAfterNumber", "12,30 руб.", 12.3},
    AmountCase{"TwoSigns", "--5", 0.0},
    AmountCase{"ManyDigitsRoundedOnce", "12345678901234567890123,5", 12345678901234567890123.5},
    AmountCase{"ManyDecimals", "0,1000000000000000055511151231257827", 0.1},
    AmountCase{"HugeIsInfinite", std::string(400, '9'), std::numeric_limits<double>::infinity()},
    AmountCase{"TinyIsZero", "0," + std::string(400, '0') + "1", 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AmountRule, MatchesCorrectRoundingOnManyValues)
{
    // The fast path must give exactly what a correctly rounded conversion gives.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t whole = random() % 10000000000ull;
        unsigned cents = static_cast<unsigned>(random() % 1000);
        std::string text = std::to_string(whole) + "." + std::to_string(cents);
        std::string exported = text;
        exported[exported.find('.')] = ',';
        ASSERT_EQ(convert::amountOf(exported), std::stod(text)) << exported;
    }
}

struct PictureCase {
    const char* name;
    double value;
    const char* count;  // nullptr: not a count
    const char* total;
};

class Pictures : public testing::TestWithParam<PictureCase> {};

TEST_P(Pictures, LayTheNumberIntoThePicture)
{
    const PictureCase& c = GetParam();
    if (c.count) {
        EXPECT_EQ(convert::countText(static_cast<std::size_t>(c.value)), c.count);
    }
    EXPECT_EQ(convert::totalText(c.value), c.total);
}

INSTANTIATE_TEST_SUITE_P(Examples, Pictures, testing::Values(
    PictureCase{"Zero", 0, "0", "0.00"},
    PictureCase{"Count103", 103, "103", "103.00"},
    PictureCase{"Thousands", 1234, "1 234", "1 234.00"},
    PictureCase{"TestWorkbookTotal", 2070.5, nullptr, "2 070.50"},
    PictureCase{"RoundedToCents", 1234567.891, nullptr, "1 234 567.89"},
    PictureCase{"SmallNegative", -5.5, nullptr, "-5.50"},
    PictureCase{"NegativeThousands", -1234.5, nullptr, "-1 234.50"},
    PictureCase{"SignApartAtSixDigits", -123456.78, nullptr, "- 123 456.78"},
    PictureCase{"SignApartAtThreeDigits", -123.0, nullptr, "- 123.00"},
    PictureCase{"Overflow", 1000000000, "*** *** ***", "*** *** ***.**"},
    PictureCase{"NegativeOverflow", -100000000, nullptr, "*** *** ***.**"},
    PictureCase{"LargestCount", 999999999, "999 999 999", "999 999 999.00"}),
    [](const auto& info) { return std::string(info.param.name); });

// The lines as the rules define them, written the slow, obvious way, to check the block scanner against.
struct Reference {
    std::size_t lineCount = 0;
    std::size_t headerCount = 0;
    std::size_t count = 0;
    double total = 0.0;
    std::string output;
};

std::vector<std::string> splitAt(const std::string& text, const std::string& separator)
{
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (;;) {
        std::size_t next = text.find(separator, pos);
        parts.push_back(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos)
            return parts;
        pos = next + separator.size();
    }
}

Reference referenceRun(const std::string& content, int epoch)
{
    Reference r;
    std::vector<std::string> lines = splitAt(content, "\r\n");
    r.lineCount = lines.size();
    while (r.headerCount < lines.size() && !convert::isRegisterDate(splitAt(lines[r.headerCount], ";")[0], epoch))
        ++r.headerCount;
    std::size_t start = r.headerCount == lines.size() ? 0 : r.headerCount;
    for (std::size_t i = start; i < lines.size(); ++i) {
        std::vector<std::string> fields = splitAt(lines[i], ";");
        if (fields.size() < 7)
            continue;
        std::string amount = fields[6];
        r.total += convert::amountOf(amount);
        ++r.count;
        r.output += lines[i] + "\r\n";
    }
    return r;
}

struct RunCase {
    const char* name;
    std::string content;
    std::size_t lineCount;
    std::size_t headerCount;
    std::size_t count;
    double total;
    std::string output;
};

class RegisterRun : public testing::TestWithParam<RunCase> {};

TEST_P(RegisterRun, KeepsTheRegisterLines)
{
    const RunCase& c = GetParam();
    std::string content = c.content;
    convert::RegisterRun run = convert::processRegister(content, kEpoch2025);
    EXPECT_EQ(run.layout.lineCount, c.lineCount);
    EXPECT_EQ(run.layout.headerCount, c.headerCount);
    EXPECT_EQ(run.totals.count, c.count);
    EXPECT_DOUBLE_EQ(run.totals.total, c.total);
    EXPECT_EQ(run.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RegisterRun,
    testing::Values(
        RunCase{"EmptyIsOneEmptyLine", "", 1, 1, 0, 0.0, ""},
        RunCase{"FirstLineDated", "01.02.25;1;2;3;4;5;10,5\r\n02.02.25;1;2;3;4;5;1\r\n", 3, 0, 2, 11.5,
                "01.02.25;1;2;3;4;5;10,5\r\n02.02.25;1;2;3;4;5;1\r\n"},
        RunCase{"TitleLinesWithSevenFieldsDropped",
                "Реестр;;;;;;\r\nДата;Л/с;Код;Улица;Дом;Кв;Сумма\r\n01.02.25;1;2;3;4;5;10\r\n", 4, 2, 1, 10.0,
                "01.02.25;1;2;3;4;5;10\r\n"},
        RunCase{"AfterTheFirstDatedLineFieldCountAlone",
                "01.02.25;1;2;3;4;5;10\r\n;;;;;;\r\nИтого;;;;;;99\r\nshort;line\r\n", 5, 0, 3, 109.0,
                "01.02.25;1;2;3;4;5;10\r\n;;;;;;\r\nИтого;;;;;;99\r\n"},
        RunCase{"MoreFieldsKeptWholeOnlyFieldSevenAdded", "01.02.25;1;2;3;4;5;6;7;8\r\n", 2, 0, 1, 6.0,
                "01.02.25;1;2;3;4;5;6;7;8\r\n"},
        RunCase{"LastLineWithoutBreakGetsOne", "01.02.25;1;2;3;4;5;6", 1, 0, 1, 6.0, "01.02.25;1;2;3;4;5;6\r\n"},
        RunCase{"LoneCrAndLfStayInsideTheLine", "01.02.25;a\rb;2;3;4;5\n;7\r\n01.02.25\n;1;2;3;4;5;6\r\n", 3, 0, 2,
                13.0, "01.02.25;a\rb;2;3;4;5\n;7\r\n01.02.25\n;1;2;3;4;5;6\r\n"},
        RunCase{"CrBeforeTheBreak", "01.02.25;1;2;3;4;5;6\r\r\n", 2, 0, 1, 6.0, "01.02.25;1;2;3;4;5;6\r\r\n"},
        RunCase{"QuotesDoNotProtectSeparators", "01.02.25;\"a;b\";2;3;4;5;6\r\n", 2, 0, 1, 5.0,
                "01.02.25;\"a;b\";2;3;4;5;6\r\n"},
        RunCase{"NoDatedLineProcessesEverything", "a;b;c;d;e;f;1\r\nx;y\r\n;;;;;;2,5", 3, 3, 2, 3.5,
                "a;b;c;d;e;f;1\r\n;;;;;;2,5\r\n"},
        RunCase{"OnlyTitles", "Реестр\r\n", 2, 2, 0, 0.0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegisterRun, BlockScannerAgreesWithTheRulesOnRandomContent)
{
    // Short alphabets make separators, lone CRs and LFs, and breaks across 64-byte blocks frequent.
    std::mt19937 random(2025);
    const std::string alphabet[] = {";", "\r", "\n", "\r\n", "1", ",", "5", "x", "01.02.25", ";;;;;;", "\r\r\n"};
    for (int round = 0; round < 3000; ++round) {
        std::string content;
        std::size_t pieces = random() % 200;
        for (std::size_t i = 0; i < pieces; ++i)
            content += alphabet[random() % std::size(alphabet)];
        Reference expected = referenceRun(content, kEpoch2025);
        std::string work = content;
        convert::RegisterRun run = convert::processRegister(work, kEpoch2025);
        ASSERT_EQ(run.layout.lineCount, expected.lineCount) << testing::PrintToString(content);
        ASSERT_EQ(run.layout.headerCount, expected.headerCount) << testing::PrintToString(content);
        ASSERT_EQ(run.totals.count, expected.count) << testing::PrintToString(content);
        ASSERT_EQ(run.totals.total, expected.total) << testing::PrintToString(content);
        ASSERT_EQ(run.output, expected.output) << testing::PrintToString(content);
    }
}

TEST(RegisterRun, ProgressIsCalledEveryStrideLinesNotPerLine)
{
    std::string content;
    for (int i = 0; i < 1000; ++i)
        content += "01.02.25;1;2;3;4;5;1\r\n";
    std::vector<std::size_t> seen;
    convert::RegisterLayout layout = convert::scanRegister(content, kEpoch2025);
    convert::compactRegister(content, layout.startOffset(), layout.startLine(),
                             [&](std::size_t line) { seen.push_back(line); });
    EXPECT_EQ(seen, (std::vector<std::size_t>{1 + convert::kProgressStride, 1 + 2 * convert::kProgressStride,
                                              1 + 3 * convert::kProgressStride}));
}

}  // namespace

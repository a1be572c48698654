// SPDX-License-Identifier: MIT
// The register rules: date test, amount rule, pictures, line and field splitting, retained lines.
#include "convert/messages.h"
#include "convert/payment_register.h"
#include "core/text/cp1251.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// A fixed value instead of the clock keeps the two-digit-year window the same whenever the tests
// run: with 1975, a year written 80 means 1980 and 25 means 2025.
constexpr int kEpoch2025 = 1975;  // current year 2025 - 50

// The name becomes the last part of the generated test name, so it must be unique within the table
// and hold only letters and digits.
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

// The accepted cases show how loose the rule is: "1,5" passes as day 1, month 5 without a year,
// and text before or after the date is ignored. "2025-01-21" fails because the first number is
// taken as the day, whatever the separator.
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
    // 72 lies below 75, the epoch's last two digits, so it goes to the next century: 2072, which
    // divides by 4.
    EXPECT_TRUE(convert::isRegisterDate("29.02.72", kEpoch2025));   // 2072 is leap
    EXPECT_FALSE(convert::isRegisterDate("29.02.74", kEpoch2025));  // 2074 is not
}

// The field is a std::string, unlike in the date table, because two cases build texts of 400 and
// more characters when the table is made.
struct AmountCase {
    const char* name;
    std::string field;
    double expected;
};

class AmountRule : public testing::TestWithParam<AmountCase> {};

TEST_P(AmountRule, ReadsTheLeadingNumber)
{
    // The comparison is exact, not approximate: the compiler rounds the expected literal to the
    // nearest double, and the parser has to reach that same double. Negative and positive zero
    // compare equal, so "-" may give either.
    EXPECT_EQ(convert::amountOf(GetParam().field), GetParam().expected) << GetParam().field;
}

// Reading stops at the first character that cannot continue the number and keeps what was read: "1
// 234,56" gives 1 and "1.234,56" gives 1.234, since comma and point are both decimal separators
// and the second one ends the number. A field still in its quotes gives 0, so a caller has to
// unquote it first.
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
    // The generator has a fixed seed, so a failing value comes up again on the next run.
    for (int i = 0; i < 20000; ++i) {
        // At most ten whole digits and three decimals make 13 digits, below 2 to the power 53
        // (about 9.0e15), so all digits together still fit a double exactly as an integer.
        std::uint64_t whole = random() % 10000000000ull;
        // The number is appended without padding, so 7 becomes ".7" and 50 becomes ".50"; one, two
        // and three decimals and trailing zeros all occur.
        unsigned cents = static_cast<unsigned>(random() % 1000);
        std::string text = std::to_string(whole) + "." + std::to_string(cents);
        std::string exported = text;
        // The text holds exactly one point, so the search succeeds; the separator is the only
        // difference between what the two parsers read.
        exported[exported.find('.')] = ',';
        ASSERT_EQ(convert::amountOf(exported), std::stod(text)) << exported;
    }
}

// One value is laid into both pictures, so a case can show where the count and the total differ.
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
    // The check also guards the cast: converting a negative double to std::size_t is undefined,
    // and a fraction would be cut off without notice.
    if (c.count) {
        EXPECT_EQ(convert::countText(static_cast<std::size_t>(c.value)), c.count);
    }
    EXPECT_EQ(convert::totalText(c.value), c.total);
}

// The pictures have nine digit places in groups of three. A minus takes the next free digit place,
// so with a full leading group the group's blank stays between them: -1234.5 gives "-1 234.50" but
// -123 gives "- 123.00". A value that does not fit turns to stars: 1000000000 has ten digits, and
// -100000000 has nine, which leaves no place for the sign.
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
    // Counts raw CR LF breaks, even those inside quoted fields, so it can exceed the number of
    // lines the fields are read from.
    std::size_t lineCount = 0;
    // Counts lines as read with quotes honoured, up to the first dated one; without a dated line
    // it is the number of all lines.
    std::size_t headerCount = 0;
    std::size_t count = 0;
    double total = 0.0;
    std::string output;
};

// A text with n separators gives n + 1 parts, so an empty text gives one empty part and "a\r\n"
// gives "a" and "". The separator must not be empty: the position would stop advancing and the
// loop would not end.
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

// A field as the writer quoted it, unquoted.
std::string unquoted(const std::string& raw)
{
    // A quote counts only as the first character of a field; further in, it is ordinary text and
    // the field is returned as it stands.
    if (raw.empty() || raw[0] != '"')
        return raw;
    std::string text;
    std::size_t i = 1;
    for (; i < raw.size(); ++i) {
        // A doubled quote stands for one: the body takes the first and steps onto the second, and
        // the loop's own step passes it. This test has to come before the one for a closing quote,
        // or the pair would end the field.
        if (raw[i] == '"' && i + 1 < raw.size() && raw[i + 1] == '"')
            text += raw[i++];
        else if (raw[i] == '"')
            break;
        else
            text += raw[i];
    }
    // Text after the closing quote belongs to the field too: "a""b"x gives a"bx. If no closing
    // quote was found, i is at the end and there is nothing to append.
    return i + 1 < raw.size() ? text + raw.substr(i + 1) : text;
}

// The line at `pos`: its raw fields and its raw text; `pos` moves to the next line, `last` when none follows.
std::vector<std::string> referenceLine(const std::string& c, std::size_t& pos, std::string& text, bool& last,
                                       bool& quoted)
{
    // The first try honours quotes. If one stays open to the end of the content, the whole line is
    // read again from pos with quotes as plain characters, and that try cannot fail. The flag
    // tells the caller which reading held, since only the first kind of field may be unquoted.
    for (bool honour : {true, false}) {
        quoted = honour;
        std::size_t p = pos;
        std::vector<std::string> fields;
        bool closedAll = true;
        for (;;) {
            std::string raw;
            // A quote opens a quoted field only at the field's start; in the middle of a field the
            // plain loop below takes it as text.
            if (honour && p < c.size() && c[p] == '"') {
                std::size_t q = p + 1;
                bool closed = false;
                // The search for the closing quote runs over semicolons and line breaks, so one
                // line may span several CR LF breaks.
                while (q < c.size()) {
                    if (c[q] == '"' && q + 1 < c.size() && c[q + 1] == '"') {
                        q += 2;
                    } else if (c[q] == '"') {
                        closed = true;
                        ++q;
                        break;
                    } else {
                        ++q;
                    }
                }
                // Leaving the loop here drops the fields collected so far. pos has not moved yet,
                // so the next try starts at the same place.
                if (!closed) {
                    closedAll = false;
                    break;
                }
                // The field keeps its quotes here; they are taken off only when its value is asked
                // for.
                raw = c.substr(p, q - p);
                p = q;
            }
            // Collects a plain field, or what follows a closing quote. Only CR and LF together end
            // the line, so a lone CR or LF stays in the field, as does a CR at the very end of the
            // content.
            while (p < c.size() && c[p] != ';' && c.compare(p, 2, "\r\n") != 0)
                raw += c[p++];
            fields.push_back(raw);
            // The loop above stops only at a semicolon, at a full CR LF or at the end, so a CR
            // found here is known to begin a break.
            if (p >= c.size() || c[p] == '\r') {
                text = c.substr(pos, p - pos);
                last = p >= c.size();
                // After a final break the next line starts at the end of the content and is not
                // yet the last: "a\r\n" gives "a" and then one empty line.
                pos = last ? p : p + 2;
                return fields;
            }
            ++p;
        }
        if (closedAll)
            break;
    }
    return {};
}

// Follows the field rules only and does not recognise control-total lines. That is enough for the
// random test, whose alphabet cannot spell the words that mark one.
Reference referenceRun(const std::string& content, int epoch)
{
    Reference r;
    r.lineCount = splitAt(content, "\r\n").size();
    struct Line {
        std::vector<std::string> fields;
        std::string text;
        bool quoted = true;  // read with quotes honoured
        // Index i must be below the number of fields. Field 0 exists for every line, even an empty
        // one, which the search for the first date relies on.
        std::string field(std::size_t i) const { return quoted ? unquoted(fields[i]) : fields[i]; }
    };
    std::vector<Line> lines;
    std::size_t pos = 0;
    // Runs at least once, so empty content still gives one empty line.
    for (bool last = false; !last;) {
        Line line;
        line.fields = referenceLine(content, pos, line.text, last, line.quoted);
        lines.push_back(line);
    }
    while (r.headerCount < lines.size() && !convert::isRegisterDate(lines[r.headerCount].field(0), epoch))
        ++r.headerCount;
    // Without a dated line there is no header to drop, and the records are taken from the first
    // line on.
    std::size_t start = r.headerCount == lines.size() ? 0 : r.headerCount;
    for (std::size_t i = start; i < lines.size(); ++i) {
        // After the start line only the number of fields decides; a record needs no date of its
        // own.
        if (lines[i].fields.size() < 7)
            continue;
        // Amounts are added in line order, because the sum is later compared bit for bit and
        // another order could round differently.
        r.total += convert::amountOf(lines[i].field(6));
        ++r.count;
        // The raw text goes out with its quotes, and a break is added even if the content's last
        // line had none.
        r.output += lines[i].text + "\r\n";
    }
    if (start == 0 && r.headerCount == lines.size())
        r.headerCount = lines.size();
    return r;
}

// The totals and the output are stated by hand, so these cases check the rules without relying on
// the reference code.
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
    // The run gets its own copy, so the text of the case stays as given whatever processing does
    // to it.
    std::string content = c.content;
    convert::RegisterRun run = convert::processRegister(content, kEpoch2025);
    EXPECT_EQ(run.layout.lineCount, c.lineCount);
    EXPECT_EQ(run.layout.headerCount, c.headerCount);
    EXPECT_EQ(run.totals.count, c.count);
    EXPECT_DOUBLE_EQ(run.totals.total, c.total);
    EXPECT_EQ(run.output, c.output);
}

// Some sums traced: after a dated line the rows add 10 + 0 + 99 = 109 and the two-field line is
// dropped. With lone CRs and LFs there are two records, 7 + 6 = 13. With no dated line all three
// lines count as header and are still processed, giving 1 + 2.5 = 3.5 from the two lines that have
// seven fields.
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
        RunCase{"QuotedSeparatorDoesNotSplit", "01.02.25;\"a;b\";2;3;4;5;6\r\n", 2, 0, 1, 6.0,
                "01.02.25;\"a;b\";2;3;4;5;6\r\n"},
        RunCase{"NoDatedLineProcessesEverything", "a;b;c;d;e;f;1\r\nx;y\r\n;;;;;;2,5", 3, 3, 2, 3.5,
                "a;b;c;d;e;f;1\r\n;;;;;;2,5\r\n"},
        RunCase{"OnlyTitles", "Реестр\r\n", 2, 2, 0, 0.0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The register's own text: the export writes code page 1251.
std::string cp(const std::string& utf8) { return core::text::utf8ToCp1251(utf8); }

// The findings of two judgements, field by field (the lists with their line numbers and texts).
void expectSameCheck(const convert::RegisterCheck& a, const convert::RegisterCheck& b, const std::string& content)
{
    using Lines = std::vector<convert::RegisterCheck::Line>;
    // Takes the counts apart from the lists, because a list stops at a limit while its count goes
    // on.
    auto same = [&](const Lines& x, const Lines& y, std::size_t nx, std::size_t ny, const char* what) {
        EXPECT_EQ(nx, ny) << what << testing::PrintToString(content);
        // A failed assertion returns from the lambda only. That protects the indexing below, and
        // the other kinds are still compared.
        ASSERT_EQ(x.size(), y.size()) << what << testing::PrintToString(content);
        for (std::size_t i = 0; i < x.size(); ++i) {
            EXPECT_EQ(x[i].line, y[i].line) << what << " " << i << testing::PrintToString(content);
            EXPECT_EQ(x[i].text, y[i].text) << what << " " << i;
        }
    };
    EXPECT_EQ(a.titleLines, b.titleLines);
    same(a.shortLines, b.shortLines, a.shortLineCount, b.shortLineCount, "short");
    same(a.badAmounts, b.badAmounts, a.badAmountCount, b.badAmountCount, "amount");
    same(a.undatedRecords, b.undatedRecords, a.undatedRecordCount, b.undatedRecordCount, "undated");
    same(a.emptyRecords, b.emptyRecords, a.emptyRecordCount, b.emptyRecordCount, "empty");
    // Returns before the loop if the sizes differ, since the loop indexes both lists by the size
    // of the first.
    ASSERT_EQ(a.controlTotals.size(), b.controlTotals.size()) << testing::PrintToString(content);
    for (std::size_t i = 0; i < a.controlTotals.size(); ++i) {
        EXPECT_EQ(a.controlTotals[i].line, b.controlTotals[i].line);
        EXPECT_EQ(a.controlTotals[i].amount, b.controlTotals[i].amount);
        EXPECT_EQ(a.controlTotals[i].sum, b.controlTotals[i].sum);
        EXPECT_EQ(a.controlTotals[i].confirmed, b.controlTotals[i].confirmed);
        EXPECT_EQ(a.controlTotals[i].aboveData, b.controlTotals[i].aboveData);
    }
}

// Judged in parts, `content` gives what one pass gives, or nothing (then one pass is the way); true when it gave.
bool partsAgreeWithOnePass(const std::string& content, unsigned parts)
{
    // Each way of judging gets a fresh copy, so neither sees text the other may have changed.
    std::string one = content;
    const convert::RegisterRun run = convert::processRegister(one, kEpoch2025);
    std::string work = content;
    const convert::RegisterLayout layout = convert::scanRegister(work, kEpoch2025);
    const std::optional<convert::RegisterParts> parted = convert::judgeRegisterInParts(work, layout, parts);
    // An empty result is a permitted answer, not a failure; the caller decides whether it expected
    // one.
    if (!parted)
        return false;
    EXPECT_EQ(parted->lineCount, run.layout.lineCount) << testing::PrintToString(content);
    EXPECT_EQ(parted->totals.count, run.totals.count) << testing::PrintToString(content);
    // Exact equality is a strong demand: adding doubles in other groups can change the last bit,
    // so the cuts must leave no trace in the total.
    EXPECT_EQ(parted->totals.total, run.totals.total) << testing::PrintToString(content);
    EXPECT_EQ(convert::gatherRegister(work, *parted), run.output) << parts << testing::PrintToString(content);
    expectSameCheck(parted->totals.check, run.totals.check, content);
    // Means that the parts gave a result, not that it matched. Mismatches are recorded by the
    // expectations above, so a caller in a loop has to look for failures itself.
    return true;
}

// Judged a window at a time and rewritten over its own start as the windows go (as the file of a large export is),
// `content` gives what one pass gives, whatever the windows and the parts.
void windowsAgreeWithOnePass(const std::string& content, unsigned parts, std::size_t window)
{
    std::string one = content;
    const convert::RegisterRun run = convert::processRegister(one, kEpoch2025);
    std::string file = content;
    const convert::RegisterLayout layout = convert::scanRegisterStart(file, kEpoch2025);
    ASSERT_EQ(layout.headerCount, run.layout.headerCount) << testing::PrintToString(content);
    if (!layout.isDated())
        return;  // a content without a dated line is streamed on one thread
    // Looked for within the first window only, the first dated line is the same one or none.
    const convert::RegisterLayout near = convert::scanRegisterStart(file, kEpoch2025, window);
    // A search limited to the first window may find nothing; only a date that it does find has to
    // agree with the full search.
    if (near.isDated()) {
        EXPECT_EQ(near.firstDatedOffset, layout.firstDatedOffset) << testing::PrintToString(content);
        EXPECT_EQ(near.headerCount, layout.headerCount) << testing::PrintToString(content);
        EXPECT_EQ(near.titleTotals.size(), layout.titleTotals.size()) << testing::PrintToString(content);
    }
    // The end of the rewritten output at the front of the file. Reading goes on further back in
    // the same buffer, so this must not overtake it.
    std::size_t written = 0;
    std::size_t released = 0;
    const convert::RegisterWindows judged = convert::judgeRegisterInWindows(
        file, layout, parts, window,
        [&](const convert::RegisterRuns& runs) {
            for (const auto& [from, to] : runs) {
                // If the output ran ahead of the run's start, the move would overwrite text not
                // yet copied, perhaps of a window still to be judged.
                EXPECT_LE(written, from);
                EXPECT_GE(from, released);  // nothing handed on that was let go
                // Source and target may overlap, which memmove allows and memcpy does not: a run
                // from 10 to 30 moved to 0 covers 0 to 20.
                std::memmove(file.data() + written, file.data() + from, to - from);
                written += to - from;
            }
            return true;
        },
        [&](std::size_t offset) {
            // Release offsets may repeat but not go back; everything below the latest one counts
            // as gone.
            EXPECT_GE(offset, released);
            released = offset;
        });
    ASSERT_TRUE(judged.ok);
    // Dropped lines make the output shorter than the input, so the rest of the old text still
    // stands behind it and is cut off before any break is added.
    file.resize(written);
    // The runs copy only bytes that exist, so a last kept line without its CR LF has to get one
    // here, as it does in one pass.
    if (judged.needsBreak)
        file += "\r\n";
    const std::string where =
        std::to_string(parts) + " parts, window " + std::to_string(window) + ": " + testing::PrintToString(content);
    EXPECT_EQ(judged.lineCount, run.layout.lineCount) << where;
    EXPECT_EQ(judged.totals.count, run.totals.count) << where;
    EXPECT_EQ(judged.totals.total, run.totals.total) << where;
    EXPECT_EQ(file, run.output) << where;
    expectSameCheck(judged.totals.check, run.totals.check, content);
}

// Written as the CSV writer writes it (whole lines, each with its CR LF, cut where `random` says), judged a part at
// a time (some parts ahead and in any order, some only at their turn, some ahead in part), `content` gives what
// one pass gives, or the stream declines; true when it gave. A declined stream has passed the text on unchanged
// when it ends without a dated line.
bool streamAgreesWithOnePass(std::string content, std::mt19937& random)
{
    // The size test comes first because size() - 2 would wrap around for a single character. Empty
    // content stays empty and yields no texts at all.
    if (!content.empty() && (content.size() < 2 || content.substr(content.size() - 2) != "\r\n"))
        content += "\r\n";
    std::string one = content;
    const convert::RegisterRun run = convert::processRegister(one, kEpoch2025);
    // Holds the offset just after each CR LF, including breaks inside quoted fields, so a text may
    // end in the middle of a logical line.
    std::vector<std::size_t> breaks;
    for (std::size_t at = content.find("\r\n"); at != std::string::npos; at = content.find("\r\n", at + 2))
        breaks.push_back(at + 2);
    std::vector<std::string_view> texts;
    std::size_t from = 0;
    for (const std::size_t end : breaks) {
        // About a third of the breaks become cuts. The last break ends the content and is taken
        // regardless, so the texts cover everything without a gap.
        if (end == content.size() || random() % 3 == 0) {
            // The texts are views into content, which must not change from here on.
            texts.push_back(std::string_view(content).substr(from, end - from));
            from = end;
        }
    }
    convert::RegisterStream stream(kEpoch2025);
    // One slot per text, empty until something is judged ahead; a text whose slot stays empty is
    // judged when it is taken.
    std::vector<convert::RegisterAheadPtr> aheads(texts.size());
    std::vector<std::size_t> order(texts.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (const std::size_t i : order) {
        const std::string_view text = texts[i];
        switch (random() % 4) {
        case 0: break;  // judged at its turn
        case 1: {       // judged ahead up to one of its breaks, the rest at its turn
            // A text ends in CR LF, so its size is at least 2 and the remainder is defined. The
            // largest start is size - 2, the place of the final CR, so a break is found: in
            // "ab\r\n" the start is 0, 1 or 2 and the CR stands at 2.
            const std::size_t cut = text.find("\r\n", random() % (text.size() - 1));
            stream.judgeAhead(aheads[i], text.substr(0, cut + 2));
            break;
        }
        default: stream.judgeAhead(aheads[i], text);
        }
    }
    std::string written;
    std::vector<std::string_view> keep;
    // Whatever the order of judging ahead, the texts are taken in register order, since line
    // numbers and sums build on the texts before.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        keep.clear();
        // A refusal in mid-stream ends the comparison, because the output so far is only a part.
        if (!stream.take(texts[i], aheads[i].get(), keep))
            return false;
        // The kept pieces are views, so they are copied into the result before keep is cleared for
        // the next text.
        for (const std::string_view bytes : keep)
            written += bytes;
    }
    keep.clear();
    const bool judged = stream.finish(keep);
    // The last pieces are added before the outcome is looked at, because a stream without a dated
    // line also has to have passed on all its text.
    for (const std::string_view bytes : keep)
        written += bytes;
    if (!judged) {
        EXPECT_FALSE(run.layout.isDated()) << testing::PrintToString(content);
        EXPECT_EQ(written, content);
        return false;
    }
    const std::string where = testing::PrintToString(content);
    EXPECT_EQ(stream.layout().lineCount, run.layout.lineCount) << where;
    EXPECT_EQ(stream.layout().headerCount, run.layout.headerCount) << where;
    EXPECT_EQ(stream.layout().startLine(), run.layout.startLine()) << where;
    EXPECT_EQ(stream.totals().count, run.totals.count) << where;
    EXPECT_EQ(stream.totals().total, run.totals.total) << where;
    EXPECT_EQ(written, run.output) << where;
    expectSameCheck(stream.totals().check, run.totals.check, content);
    return true;
}

TEST(RegisterRun, BlockScannerAgreesWithTheRulesOnRandomContent)
{
    // Both counters show that the quicker ways really gave results; without them, a version that
    // declined everything would pass.
    std::size_t judgedInParts = 0;
    std::size_t judgedInStream = 0;
    // Short alphabets make separators, lone CRs and LFs, and breaks across 64-byte blocks frequent.
    std::mt19937 random(2025);
    // The longer pieces make useful content likely: "01.02.25" can start the data, six semicolons
    // make a seven-field line at once, and the lone quote opens fields that often stay unclosed.
    const std::string alphabet[] = {";", "\r", "\n", "\r\n", "1", ",", "5", "x", "01.02.25", ";;;;;;", "\r\r\n", "\""};
    for (int round = 0; round < 3000; ++round) {
        std::string content;
        // May be 0, so empty content is among the cases.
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

        // Read in small chunks and rewritten in place, the file must end the same.
        std::string file = content;
        convert::RegisterFileIo io;
        io.read = [&](std::uint64_t offset, char* into, std::size_t size) -> std::optional<std::size_t> {
            // An offset at or past the end is handled first, because the unsigned subtraction
            // would wrap around. Near the end the read is short, and past it returns 0.
            const std::size_t n = offset >= file.size() ? 0 : std::min<std::size_t>(size, file.size() - offset);
            std::copy_n(file.data() + offset, n, into);
            return n;
        };
        io.write = [&](std::uint64_t offset, std::string_view bytes) {
            // Grows the file as a real one would when written past its end. It does not shrink
            // here; the surplus is cut off after the run.
            if (offset + bytes.size() > file.size())
                file.resize(offset + bytes.size());
            std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
            return true;
        };
        // From 1 to 80 bytes, so chunks are often shorter than a line, and a chunk of 1 separates
        // the CR from its LF.
        const std::size_t chunk = 1 + random() % 80;
        const convert::StreamedRegister streamed = convert::streamRegister(io, kEpoch2025, chunk);
        // The streamed result is written over the start of the same file, so only the first
        // outputSize bytes are output.
        file.resize(streamed.outputSize);
        ASSERT_TRUE(streamed.ok);
        ASSERT_EQ(streamed.layout.lineCount, expected.lineCount) << chunk << testing::PrintToString(content);
        ASSERT_EQ(streamed.layout.headerCount, expected.headerCount) << chunk << testing::PrintToString(content);
        ASSERT_EQ(streamed.totals.count, expected.count) << chunk << testing::PrintToString(content);
        ASSERT_EQ(streamed.totals.total, expected.total) << chunk << testing::PrintToString(content);
        ASSERT_EQ(file, expected.output) << chunk << testing::PrintToString(content);
        ASSERT_EQ(streamed.totals.check.shortLineCount, run.totals.check.shortLineCount);
        ASSERT_EQ(streamed.totals.check.badAmountCount, run.totals.check.badAmountCount);

        for (const unsigned parts : {2u, 3u, 7u})
            judgedInParts += partsAgreeWithOnePass(content, parts) ? 1 : 0;
        // Windows of 1 to 60 bytes are often shorter than one line, which forces lines to run
        // across window ends.
        windowsAgreeWithOnePass(content, 1 + static_cast<unsigned>(random() % 4), 1 + random() % 60);
        judgedInStream += streamAgreesWithOnePass(content, random) ? 1 : 0;
        // The helpers record mismatches without stopping the test, so the loop ends here, at the
        // first content that fails.
        if (testing::Test::HasFailure())
            return;
    }
    // Three attempts in each of 3000 rounds make 9000, of which more than a third must give a
    // result.
    EXPECT_GT(judgedInParts, 3000u);  // most cuts fall between lines
    EXPECT_GT(judgedInStream, 600u);  // the rest: a stray quote, or no dated line
}

// Parts meet at line starts; what each finds is numbered from the register's line 1 and listed up to twenty in
// all. A total line past the first part sums lines of the parts before it, and a cut inside a quoted field
// starts a part in the middle of a line: neither is judged in parts.
TEST(RegisterRun, PartsJudgeAsOnePass)
{
    std::string content = cp("Реестр за март\r\nДата;Л/с;Код;Улица;Дом;Кв;Сумма\r\n");
    for (int i = 0; i < 4000; ++i) {
        // The remainders differ in their last digit, so no line fits two branches. The 4000 lines
        // hold 27 short lines and 24 bad amounts, both above the limit of twenty listed, and 8
        // empty rows, below it. This tests how the parts join full lists as well as partial ones.
        if (i % 150 == 7)
            content += "short;line\r\n";
        else if (i % 170 == 3)
            content += "05.03.24;1;2;3;4;5;n/a\r\n";
        else if (i % 500 == 9)
            content += ";;;;;;\r\n";
        else
            content += "05.03.24;" + std::to_string(90000 + i) + ";17;" + cp("\"ул. \"\"Мира\"\"\"") + ";12;" +
                       std::to_string(i % 90) + ";" + std::to_string(i % 1000) + "," + std::to_string(i % 100) + "\r\n";
        if (i == 100)
            content += cp("Итого;;;;;;1\r\n");  // in the first part: its sum is known there
    }
    content += "05.03.24;1;2;3;4;5;6";  // the last line without its CR LF
    for (const unsigned parts : {2u, 4u, 8u})
        EXPECT_TRUE(partsAgreeWithOnePass(content, parts)) << parts;

    std::string laterTotal = content;
    // The last line is exactly 20 characters long, so the total line goes in just before it, far
    // from the first part.
    laterTotal.insert(laterTotal.size() - 20, cp("Итого;;;;;;5\r\n"));
    EXPECT_FALSE(partsAgreeWithOnePass(laterTotal, 4));

    // Windows judge such lines again in one pass: a total line anywhere (its sum runs over the windows before,
    // confirmed or not), a quoted field across a cut or across the end of a window.
    std::string sections = content;
    double sum = 0.0;
    // Starts at the second record. The first one has the amount 0,0, so leaving it out does not
    // change the sum.
    std::size_t at = sections.find("\r\n", sections.find("05.03.24")) + 2;
    for (std::size_t line = 0; at < sections.size(); ++line) {
        const std::size_t end = sections.find("\r\n", at);
        if (end == std::string::npos)
            break;
        const std::vector<std::string> fields = convert::splitCsvLine(std::string_view(sections).substr(at, end - at));
        // Only dated records enter the sum, which leaves out the short lines, the empty rows and
        // the total line already in the text.
        if (fields.size() >= 7 && fields[0] == "05.03.24")
            sum += convert::amountOf(fields[6]);
        at = end + 2;
        // Totals follow the lines numbered 1299, 2599 and 3899 from 0. The remainder by 2600 is
        // 1299 for the first and third, which get the sum itself, and 2599 for the second, which
        // gets the sum plus 1.
        if (line % 1300 == 1299) {  // one confirmed, the next one not
            const std::string amount = std::to_string(line % 2600 == 1299 ? sum : sum + 1);
            const std::string total = cp("Итого;;;;;;") + amount + "\r\n";
            sections.insert(at, total);
            // Steps over the inserted line, so it is neither counted nor read as a record, and the
            // sum starts again for the next section.
            at += total.size();
            sum = 0.0;
        }
    }
    std::string quotedAcross = content;
    for (std::size_t k = 1; k < 8; ++k) {
        const std::size_t cut = quotedAcross.find("\r\n", quotedAcross.size() / 8 * k);
        // Puts a quote at the start of the line's last field, the amount. It then runs over the
        // line break until the next quote, near each eighth of the text.
        quotedAcross.insert(quotedAcross.rfind(';', cut) + 1, 1, '"');
    }
    for (const std::string* text : {&content, &laterTotal, &sections, &quotedAcross}) {
        // The windows range from 997 bytes to one of 1 MiB, which is larger than the whole text,
        // so both many windows and a single one are covered.
        for (const auto& [parts, window] : {std::pair{4u, std::size_t{4096}}, std::pair{8u, std::size_t{40000}},
                                            std::pair{3u, std::size_t{1} << 20}, std::pair{2u, std::size_t{997}}})
            windowsAgreeWithOnePass(*text, parts, window);
    }
    // Judged as the export is written: total lines anywhere are judged again at their part's turn with the sum
    // before it; a part holding a quote it does not close declines the stream.
    std::mt19937 random(11);
    for (int round = 0; round < 5; ++round) {
        for (const std::string* text : {&content, &laterTotal, &sections})
            EXPECT_TRUE(streamAgreesWithOnePass(*text, random));
        (void)streamAgreesWithOnePass(quotedAcross, random);
    }

    // The amount of the line before the cut opens a quote that the street name of the next line closes.
    std::string quoted = content;
    const convert::RegisterLayout layout = convert::scanRegister(quoted, kEpoch2025);
    // Finds the first break after the middle of the data, not of the whole text, because two parts
    // divide what follows the header.
    const std::size_t cut = quoted.find("\r\n", layout.startOffset() + (quoted.size() - layout.startOffset()) / 2);
    quoted.insert(quoted.rfind(';', cut) + 1, "\"");
    // The inserted quote changed the text, so it is scanned again instead of using the layout
    // taken before.
    EXPECT_FALSE(convert::judgeRegisterInParts(quoted, convert::scanRegister(quoted, kEpoch2025), 2).has_value());
    // Three parts are cut near the thirds, away from the quoted break in the middle, so the same
    // text can be judged in parts.
    EXPECT_TRUE(partsAgreeWithOnePass(quoted, 3));
}


TEST(RegisterCheck, QuotedSeparatorKeepsTheAmountAndTheQuoting)
{
    // The street holds ";" and quotes, the writer quoted it: split naively, field 7 would be the house.
    const std::string line1 = cp("01.02.25;9010;001;\"ул. Ленина; д/о \"\"Центр\"\"\";11;5;1234,56\r\n");
    const std::string line2 = cp("02.02.25;9011;002;\"пер.\r\nШкольный\";3;7;100\r\n");  // a quoted line break
    std::string content = cp("Реестр;;;;;;\r\n") + line1 + line2;
    convert::RegisterRun run = convert::processRegister(content, kEpoch2025);
    EXPECT_EQ(run.totals.count, 2u);
    EXPECT_DOUBLE_EQ(run.totals.total, 1334.56);
    EXPECT_EQ(run.output, line1 + line2);
    // A dropped title line is counted but is no finding, so the check still reports clean.
    EXPECT_TRUE(run.totals.check.clean());
    EXPECT_EQ(run.totals.check.titleLines, 1u);
    // The splitter gets the line without its CR LF. Index 3 is the street, with its outer quotes
    // gone and the doubled ones made single.
    EXPECT_EQ(convert::splitCsvLine(line1.substr(0, line1.size() - 2))[3], cp("ул. Ленина; д/о \"Центр\""));
}

TEST(RegisterCheck, UnclosedQuoteIsAPlainCharacter)
{
    // If the open quote were honoured, its field would swallow the second line too. Read as a
    // plain character, it leaves two records, 6 + 7 = 13.
    std::string content = "01.02.25;\"a;2;3;4;5;6\r\n01.02.25;1;2;3;4;5;7\r\n";
    convert::RegisterRun run = convert::processRegister(content, kEpoch2025);
    EXPECT_EQ(run.totals.count, 2u);
    EXPECT_DOUBLE_EQ(run.totals.total, 13.0);
}

struct TotalCase {
    const char* name;
    std::string content;  // UTF-8, converted to code page 1251
    std::size_t count;
    double total;
    std::size_t outputLines;
    bool confirmed;
    double sum;  // the records' sum the total line was compared with
    bool aboveData;
};

class ControlTotal : public testing::TestWithParam<TotalCase> {};

TEST_P(ControlTotal, IsConfirmedAndLeftOutOrReportedAndKept)
{
    const TotalCase& c = GetParam();
    // The words that mark a total line are matched in code page 1251, so the UTF-8 text of the
    // table has to be converted first.
    std::string content = cp(c.content);
    convert::RegisterRun run = convert::processRegister(content, kEpoch2025);
    EXPECT_EQ(run.totals.count, c.count);
    // Amounts such as 10,10 and 0,2 have no exact double, so a small tolerance is allowed here,
    // unlike in the tests that compare two runs.
    EXPECT_NEAR(run.totals.total, c.total, 1e-9);
    // Counting LFs counts lines only because no case in this table has a lone LF or a quoted
    // break.
    EXPECT_EQ(static_cast<std::size_t>(std::count(run.output.begin(), run.output.end(), '\n')), c.outputLines);
    ASSERT_EQ(run.totals.check.controlTotals.size(), 1u);
    const auto& found = run.totals.check.controlTotals[0];
    EXPECT_EQ(found.confirmed, c.confirmed);
    EXPECT_NEAR(found.sum, c.sum, 1e-9);
    EXPECT_EQ(found.aboveData, c.aboveData);
    // Even a confirmed total line is something to report, so the check is not clean in any of
    // these cases.
    EXPECT_FALSE(run.totals.check.clean());
}

// A confirmed total leaves both the count and the output: 10.10 + 0.20 matches 10,30 and two
// records remain. An unconfirmed one stays as a record: 10 + 1 = 11 differs from 12, so the count
// is 3 and the total 11 + 12 = 23. Above the data, 15 is compared with the records that follow, 10
// + 5, and the line goes with the header.
INSTANTIATE_TEST_SUITE_P(
    Register, ControlTotal,
    testing::Values(TotalCase{"MatchesToTheKopeck",
                              "01.02.25;1;2;3;4;5;10,10\r\n01.02.25;1;2;3;4;5;0,2\r\nИтого:;;;;;;10,30\r\n", 2, 10.3, 2,
                              true, 10.3, false},
                    TotalCase{"AnyCaseInTheFirstNonEmptyField", "01.02.25;1;2;3;4;5;5\r\n;ВСЕГО ПО РЕЕСТРУ;;;;;5\r\n",
                              1, 5.0, 1, true, 5.0, false},
                    TotalCase{"Differs", "01.02.25;1;2;3;4;5;10\r\n01.02.25;1;2;3;4;5;1\r\nTotal;;;;;;12\r\n", 3, 23.0,
                              3, false, 11.0, false},
                    TotalCase{"StandsAboveTheData",
                              "Итого;;;;;;15\r\nДата;Л/с;Код;Улица;Дом;Кв;Сумма\r\n01.02.25;1;2;3;4;5;10\r\n"
                              "01.02.25;1;2;3;4;5;5\r\n",
                              2, 15.0, 2, true, 15.0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegisterCheck, ReportsShortLinesBadAmountsUndatedAndEmptyRecords)
{
    std::string content = cp("Реестр\r\n"                       // 1: title
                             "01.02.25;1;2;3;4;5;-12,50\r\n"    // 2: a negative amount is a number
                             "01.02.25;1;2\r\n"                 // 3: short
                             "01.02.25;1;2;3;4;5;\r\n"          // 4: empty amount
                             "01.02.25;1;2;3;4;5;1 234,56\r\n"  // 5: not a number (reads 1)
                             "abc;1;2;3;4;5;7\r\n"              // 6: no date
                             ";;;;;;\r\n");                     // 7: an empty row of the sheet
    convert::RegisterRun run = convert::processRegister(content, kEpoch2025);
    const convert::RegisterCheck& check = run.totals.check;
    EXPECT_EQ(run.totals.count, 5u);
    EXPECT_DOUBLE_EQ(run.totals.total, -12.5 + 1 + 7);
    EXPECT_EQ(check.titleLines, 1u);
    ASSERT_EQ(check.shortLineCount, 1u);
    EXPECT_EQ(check.shortLines[0].line, 3u);
    ASSERT_EQ(check.badAmountCount, 2u);
    EXPECT_EQ(check.badAmounts[0].line, 4u);
    EXPECT_EQ(check.badAmounts[1].line, 5u);
    EXPECT_EQ(check.badAmounts[1].text, "1 234,56");
    ASSERT_EQ(check.undatedRecordCount, 1u);
    EXPECT_EQ(check.undatedRecords[0].line, 6u);
    EXPECT_EQ(check.undatedRecords[0].text, "abc");
    ASSERT_EQ(check.emptyRecordCount, 1u);
    EXPECT_EQ(check.emptyRecords[0].line, 7u);
    EXPECT_TRUE(check.controlTotals.empty());

    const std::string warnings = convert::checkWarnings(check);
    EXPECT_NE(warnings.find("отброшено строк короче 7 колонок: 1 (строка 3);"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("пустая или нечисловая сумма (считается 0): 2 (строки 4, 5);"), std::string::npos);
    const std::string report =
        convert::checkReport({"r.xls", "r.csv", run.totals.count, run.totals.total, true, check});
    EXPECT_NE(report.find("    строка 5: \"1 234,56\";"), std::string::npos) << report;
    EXPECT_NE(report.find("Строк заголовка отброшено: 1;"), std::string::npos);
}

TEST(RegisterCheck, ListsTwentyLinesOfAKindAndCountsTheRest)
{
    std::string content = "01.02.25;1;2;3;4;5;1\r\n";
    for (int i = 0; i < 30; ++i)
        content += "short\r\n";
    convert::RegisterRun run = convert::processRegister(content, kEpoch2025);
    EXPECT_EQ(run.totals.check.shortLineCount, 30u);
    ASSERT_EQ(run.totals.check.shortLines.size(), convert::RegisterCheck::kListed);
    EXPECT_EQ(run.totals.check.shortLines.back().line, 21u);
    // The warning names the first five lines and gives the rest as a number taken from the full
    // count, 30 - 5 = 25, not from the twenty listed.
    EXPECT_NE(convert::checkWarnings(run.totals.check).find("(строки 2, 3, 4, 5, 6 и ещё 25)"), std::string::npos);
}

TEST(RegisterCheck, CleanRegisterHasNoWarning)
{
    // Both title lines have seven fields, so only their place before the first dated line keeps
    // them out of the records.
    std::string content = cp("Реестр;;;;;;\r\nДата;Л/с;Код;Улица;Дом;Кв;Сумма\r\n01.02.25;1;2;Улица;4;5;10,5\r\n");
    convert::RegisterRun run = convert::processRegister(content, kEpoch2025);
    EXPECT_TRUE(run.totals.check.clean());
    EXPECT_EQ(convert::checkWarnings(run.totals.check), "");
}

TEST(RegisterRun, ProgressIsCalledEveryStrideLinesNotPerLine)
{
    std::string content;
    for (int i = 0; i < 1000; ++i)
        content += "01.02.25;1;2;3;4;5;1\r\n";
    std::vector<std::size_t> seen;
    // The layout has to be taken before compacting, which needs to know where the data starts.
    convert::RegisterLayout layout = convert::scanRegister(content, kEpoch2025);
    convert::compactRegister(content, layout, [&](std::size_t line) { seen.push_back(line); });
    EXPECT_EQ(seen, (std::vector<std::size_t>{1 + convert::kProgressStride, 1 + 2 * convert::kProgressStride,
                                              1 + 3 * convert::kProgressStride}));
}

}  // namespace

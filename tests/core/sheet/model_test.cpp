// SPDX-License-Identifier: MIT
// The workbook model, number-format classification and the texts cells show in CSV.
#include "core/sheet/cell_text.h"
#include "core/sheet/workbook.h"

#include <gtest/gtest.h>

#include <cmath>

namespace cs = core::sheet;

// Five puts in mixed order leave three rows, 0, 2 and 5, with columns ascending within a row.
// Reading an absent cell is no error: value gives an Empty one and cell gives null.
TEST(Sheet, KeepsSparseCellsSortedWhateverTheOrderOfPuts)
{
    cs::Sheet sheet("S");
    sheet.setNumber(5, 2, 7.5);
    sheet.setText(0, 3, "b");
    sheet.setText(0, 1, "a");
    sheet.setBoolean(2, 0, true);
    // A second put to the same place replaces the value and adds no second cell.
    sheet.setNumber(5, 2, 8);  // overwrites
    ASSERT_EQ(sheet.rows().size(), 3u);
    EXPECT_EQ(sheet.rows()[0].index, 0u);
    EXPECT_EQ(sheet.rows()[0].cells[0].column, 1u);
    EXPECT_EQ(sheet.rows()[0].cells[1].column, 3u);
    EXPECT_EQ(sheet.value(5, 2), cs::CellValue::ofNumber(8));
    EXPECT_EQ(sheet.value(1, 1).kind, cs::CellKind::Empty);
    EXPECT_EQ(sheet.cell(4, 4), nullptr);
    // The last row and last column may come from different cells: row 5 from (5, 2), column 3 from
    // (0, 3). A sheet without cells has no used range at all.
    auto used = sheet.usedRange();
    ASSERT_TRUE(used);
    EXPECT_EQ(used->lastRow, 5u);
    EXPECT_EQ(used->lastColumn, 3u);
    EXPECT_FALSE(cs::Sheet().usedRange());
}

// The default style reaches three sorts of cell: one written before it was set, one never written,
// and one written afterwards.
TEST(Sheet, DefaultStyleCoversAbsentCellsAndRestylesPresentOnes)
{
    cs::Workbook book;
    cs::Sheet& sheet = book.addSheet("S");
    sheet.setText(0, 0, "title");
    cs::Style arial12;
    arial12.font.size = 12;
    const std::uint32_t index = book.internStyle(arial12);
    EXPECT_EQ(book.internStyle(arial12), index);  // equal styles share an index
    sheet.setDefaultStyle(index);
    EXPECT_EQ(sheet.style(0, 0), index);
    EXPECT_EQ(sheet.style(100, 100), index);
    sheet.setNumber(3, 3, 1);
    EXPECT_EQ(sheet.style(3, 3), index);  // new cells take the default style
    // Covers row 0, columns 0 to 6, so column 4 lies inside it and the row below does not.
    sheet.addMerge({0, 0, 0, 6});
    ASSERT_NE(sheet.mergeAt(0, 4), nullptr);
    EXPECT_EQ(sheet.mergeAt(1, 0), nullptr);
}

// An unknown constant gives no value instead of some default alignment, so the caller has to
// handle it.
TEST(Style, ExcelConstantsMapBothWays)
{
    EXPECT_EQ(cs::horizontalAlignmentFromExcel(-4108), cs::HorizontalAlignment::Center);
    EXPECT_EQ(cs::excelConstant(cs::HorizontalAlignment::Center), -4108);
    EXPECT_EQ(cs::lineStyleFromExcel(1), cs::LineStyle::Thin);
    EXPECT_EQ(cs::lineStyleFromExcel(-4142), cs::LineStyle::None);
    EXPECT_FALSE(cs::horizontalAlignmentFromExcel(12345));
}

// One format string and what its classification must say. The name becomes part of the test's
// name, so it must be unique and made of letters, digits or underscores.
struct FormatCase {
    const char* name;
    const char* format;
    bool isDate;
    bool showsTime;
    bool showsDate;
};

class NumberFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(NumberFormatTest, Classifies)
{
    const cs::FormatInfo info = cs::classifyNumberFormat(GetParam().format);
    EXPECT_EQ(info.isDate, GetParam().isDate);
    EXPECT_EQ(info.showsTime, GetParam().showsTime);
    // showsDate is compared for date formats only; the false in the other rows is not checked.
    if (info.isDate) {
        EXPECT_EQ(info.showsDate, GetParam().showsDate);
    }
}

// Letters in quotes, after a backslash or in a colour or locale bracket are not date codes, though
// "days" and [Red] contain d. An m beside h or s means minutes, so mm:ss shows a time and no date.
INSTANTIATE_TEST_SUITE_P(Formats, NumberFormatTest, testing::Values(
    FormatCase{"General", "General", false, false, false},
    FormatCase{"Fixed", "0.00", false, false, false},
    FormatCase{"Grouped", "## ### ###0,00", false, false, false},
    FormatCase{"Scientific", "0.00E+00", false, false, false},
    FormatCase{"Text", "@", false, false, false},
    FormatCase{"QuotedLetters", "0.00\" days\"", false, false, false},
    FormatCase{"EscapedLetters", "# ##0,00\\ \\d", false, false, false},
    FormatCase{"ColourAndLocale", "[Red][$-419]0.00", false, false, false},
    FormatCase{"RussianDate", "dd.mm.yyyy", true, false, true},
    FormatCase{"EscapedDate", "dd\\.mm\\.yyyy", true, false, true},
    FormatCase{"BuiltinShortDate", "mm-dd-yy", true, false, true},
    FormatCase{"LocaleDate", "[$-419]d mmm yyyy;@", true, false, true},
    FormatCase{"DateTime", "m/d/yy h:mm", true, true, true},
    FormatCase{"TimeOnly", "h:mm:ss AM/PM", true, true, false},
    FormatCase{"Elapsed", "[h]:mm:ss", true, true, false},
    FormatCase{"MinutesSeconds", "mm:ss", true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An id without a built-in format, such as 100, gives an empty string, not General.
TEST(NumberFormat, BuiltinTable)
{
    EXPECT_EQ(cs::builtinNumberFormat(0), "General");
    EXPECT_TRUE(cs::classifyNumberFormat(cs::builtinNumberFormat(14)).isDate);
    EXPECT_TRUE(cs::classifyNumberFormat(cs::builtinNumberFormat(22)).showsTime);
    EXPECT_EQ(cs::builtinNumberFormat(49), "@");
    EXPECT_TRUE(cs::builtinNumberFormat(100).empty());
}

struct NumberCase {
    const char* name;
    double value;
    const char* text;
};

class GeneralNumberTest : public testing::TestWithParam<NumberCase> {};

// General form keeps at most fifteen significant digits, with a decimal comma and no trailing
// zeros after it: 0.1 + 0.2 loses its binary noise and gives 0,3.
TEST_P(GeneralNumberTest, Renders)
{
    EXPECT_EQ(cs::generalNumber(GetParam().value), GetParam().text);
}

// The cases stand on both sides of each switch of form: fifteen whole digits stay plain while 1e15
// takes an exponent, and 0,00001 stays plain while a tenth of it becomes 1E-06. The exponent has a
// sign and at least two digits. Negative zero loses its sign.
INSTANTIATE_TEST_SUITE_P(Numbers, GeneralNumberTest, testing::Values(
    NumberCase{"Zero", 0.0, "0"},
    NumberCase{"NegativeZero", -0.0, "0"},
    NumberCase{"AccountNumber", 901010113, "901010113"},
    NumberCase{"Fraction", 95.5, "95,5"},
    NumberCase{"Negative", -54.5, "-54,5"},
    NumberCase{"BinaryNoise", 0.1 + 0.2, "0,3"},
    NumberCase{"FifteenDigits", 1.0 / 7.0, "0,142857142857143"},
    NumberCase{"RoundsAtFifteenDigits", 2.0 / 3.0, "0,666666666666667"},
    NumberCase{"FifteenDigitWhole", 123456789012345.0, "123456789012345"},
    NumberCase{"WholeWithZeros", 100000000000000.0, "100000000000000"},
    NumberCase{"SixteenDigitsTakeExponent", 1e15, "1E+15"},
    NumberCase{"LargeExponent", 1.23e20, "1,23E+20"},
    NumberCase{"LongLarge", 1234567890123456789.0, "1,23456789012346E+18"},
    NumberCase{"Hundred", 1e100, "1E+100"},
    NumberCase{"SmallFixed", 0.0001, "0,0001"},
    NumberCase{"SmallestFixed", 0.00001, "0,00001"},
    NumberCase{"SmallExponent", 0.000001, "1E-06"},
    NumberCase{"NegativeSmallExponent", -1.5e-7, "-1,5E-07"},
    NumberCase{"Amount", 2070.5, "2070,5"}),
    [](const auto& info) { return std::string(info.param.name); });

// A serial counts days, its fraction being the time of day; date1904 selects the other day count,
// where the same date has a serial smaller by 1462 (45356 against 43894).
struct DateCase {
    const char* name;
    double serial;
    bool date1904;
    const char* format;
    const char* text;
};

class DateTextTest : public testing::TestWithParam<DateCase> {};

// The text is appended to out, which starts empty here so that the comparison sees only what was
// added.
TEST_P(DateTextTest, Renders)
{
    std::string out;
    cs::appendNumberText(out, GetParam().serial, cs::classifyNumberFormat(GetParam().format), GetParam().date1904);
    EXPECT_EQ(out, GetParam().text);
}

// The format decides only whether date, time or elapsed time is shown; dates come out as
// dd.mm.yyyy and times with seconds whatever its order. Serial 60 is the 29.02.1900 that Excel
// counts though it never existed, so 59 and 61 guard its neighbours. Elapsed time counts whole
// units: 1.5 days are 36 hours, 2160 minutes or 129600 seconds. Negative serials fall back to the
// plain number. Two or more zeros round and pad, 41.5 giving 00042, while a single 0 leaves 41,5.
INSTANTIATE_TEST_SUITE_P(Dates, DateTextTest, testing::Values(
    DateCase{"Date", 45356, false, "dd.mm.yyyy", "05.03.2024"},
    DateCase{"FormatOfAnotherOrderStillGivesDdMmYyyy", 45356, false, "yyyy-mm-dd", "05.03.2024"},
    DateCase{"DateTimeRoundedToTheSecond", 45356.57291666666, false, "dd.mm.yyyy hh:mm", "05.03.2024 13:45:00"},
    DateCase{"TimeOnlyFormat", 0.75, false, "h:mm", "18:00:00"},
    DateCase{"System1904", 43894, true, "dd.mm.yyyy", "05.03.2024"},
    DateCase{"FirstDay", 1, false, "dd.mm.yyyy", "01.01.1900"},
    DateCase{"BeforeTheLeapDayThatNeverWas", 59, false, "dd.mm.yyyy", "28.02.1900"},
    DateCase{"LeapDayThatNeverWas", 60, false, "dd.mm.yyyy", "29.02.1900"},
    DateCase{"AfterIt", 61, false, "dd.mm.yyyy", "01.03.1900"},
    DateCase{"LastDay", 2958465, false, "dd.mm.yyyy", "31.12.9999"},
    DateCase{"NegativeIsNoDate", -1, false, "dd.mm.yyyy", "-1"},
    DateCase{"MidnightCarriesIntoTheNextDay", 45356.99999999, false, "dd.mm.yyyy hh:mm:ss", "06.03.2024 00:00:00"},
    // Elapsed time: the bracketed leading unit counts the whole duration.
    DateCase{"ElapsedHours", 1.5, false, "[h]:mm:ss", "36:00:00"},
    DateCase{"ElapsedHoursUnderOneDay", 0.0625, false, "[h]:mm", "01:30:00"},
    DateCase{"ElapsedMinutes", 1.5, false, "[mm]:ss", "2160:00"},
    DateCase{"ElapsedSeconds", 1.5, false, "[ss]", "129600"},
    DateCase{"BracketsAfterHoursAreNoElapsedTime", 1.5, false, "hh[mm]", "12:00:00"},
    DateCase{"NegativeDurationIsNoTime", -0.5, false, "[h]:mm:ss", "-0,5"},
    // Integer formats of zeros: codes and accounts, padded as shown, rounded, never in exponent form.
    DateCase{"ZeroPaddedAccount", 12345, false, "0000000", "0012345"},
    DateCase{"ZeroPaddedWiderThanTheFormat", 123456789, false, "00000", "123456789"},
    DateCase{"ZeroPaddedRounds", 41.5, false, "00000", "00042"},
    DateCase{"ZeroPaddedNegative", -7, false, "000", "-007"},
    DateCase{"ZeroPaddedZero", 0, false, "00", "00"},
    DateCase{"ZeroPaddedBeyondFifteenDigits", 12345678901234567890.0, false, "0000000", "12345678901234600000"},
    DateCase{"OneZeroKeepsGeneralForm", 41.5, false, "0", "41,5"}),
    [](const auto& info) { return std::string(info.param.name); });

// The way back from calendar fields to a serial: 13:45 is 825 minutes of the day's 1440, added to
// day 45356. The first day of 1900 is 1, not 0.
TEST(DateText, SerialRoundTrip)
{
    cs::DateTime dt{2024, 3, 5, 13, 45, 0};
    EXPECT_DOUBLE_EQ(cs::serialFromDateTime(dt, false), 45356.0 + (13 * 60 + 45) / 1440.0);
    EXPECT_DOUBLE_EQ(cs::serialFromDateTime({2024, 3, 5, 0, 0, 0}, true), 43894);
    EXPECT_DOUBLE_EQ(cs::serialFromDateTime({1900, 1, 1, 0, 0, 0}, false), 1);
}

// The expected texts are written as UTF-8 bytes. Display is in Russian, but errorFromLiteral reads
// the English spelling and gives no value for an unknown one.
TEST(DisplayText, LogicalsAndErrorsInRussian)
{
    const cs::FormatInfo general;
    EXPECT_EQ(cs::displayText(cs::CellValue::ofBoolean(true), general, false),
              "\xD0\x98\xD0\xA1\xD0\xA2\xD0\x98\xD0\x9D\xD0\x90");
    EXPECT_EQ(cs::displayText(cs::CellValue::ofBoolean(false), general, false), "\xD0\x9B\xD0\x9E\xD0\x96\xD0\xAC");
    EXPECT_EQ(cs::displayText(cs::CellValue::ofError(cs::ErrorCode::NA), general, false), "#\xD0\x9D/\xD0\x94");
    EXPECT_EQ(cs::displayText(cs::CellValue::ofError(cs::ErrorCode::Div0), general, false),
              "#\xD0\x94\xD0\x95\xD0\x9B/0!");
    EXPECT_EQ(cs::errorFromLiteral("#REF!"), cs::ErrorCode::Ref);
    EXPECT_FALSE(cs::errorFromLiteral("#WTF"));
}

// Far beyond 2958465, the last day that has a date. A double this large fits no integer type, and
// converting it would be undefined behaviour, so the range must be tested before the day number is
// taken.
TEST(Regression, HugeSerialUnderADateFormatFallsBackToGeneralForm)
{
    std::string out;
    cs::appendNumberText(out, 1.30345e190, cs::classifyNumberFormat("dd.mm.yyyy"), false);
    EXPECT_EQ(out, "1,30345E+190");
}

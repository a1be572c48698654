// SPDX-License-Identifier: MIT
// The readers of delimited text, OpenDocument, .xlsb, SYLK, DIF and dBase tables: built inputs for each rule,
// and the register as independent writers saved it (tests/data/sheet_formats, origins in tests/data/MANIFEST).
#include "core/sheet/cell_text.h"
#include "core/sheet/csv_writer.h"
#include "core/sheet/text_values.h"
#include "core/sheet/workbook_file.h"

#include "core/text/cp1251.h"

#include "pieces_check.h"
#include "sheet_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace cs = core::sheet;
using namespace sheet_test;

namespace {

// Opens tables in many formats, from bytes built in the tests or from fixture files, and compares
// what the readers deliver. Most checks go through csvOf, which opens the bytes, saves the sheet
// as CSV and reads it back as UTF-8, so one expected string covers recognition, typing of values
// and output together. Where CSV would hide something, such as merges, hidden sheets, the active
// sheet or exact values, the tests ask the opened workbook or a loaded sheet. The OpenDocument
// tests also compare two reading paths with each other.
std::filesystem::path fixture(const std::string& name)
{
    // An empty name gives the path of the folder itself, which the test of reading in pieces uses
    // to list the fixtures.
    return std::filesystem::path(TABVERT_TEST_DATA) / "sheet_formats" / name;
}

// The CSV of the active sheet, as UTF-8; "ERROR: ..." when the file is refused.
std::string csvOf(const std::string& bytes, const std::string& name = "book.xls", std::optional<std::size_t> sheet = {})
{
    // The name does not choose the format: many tests pass "book.xls" with other kinds of content,
    // which is recognised from the bytes. The name shows up in refusal messages and, for delimited
    // text, as the sheet name.
    auto file = cs::openWorkbookBytes(bytes, name);
    if (!file)
        return "ERROR: " + file.status().message();
    TempDir dir;
    if (core::Status s = cs::saveCsv(*file.value(), dir / "out.csv", sheet); !s)
        return "ERROR: " + s.message();
    // The CSV is in code page 1251, so a character outside it has already become a question mark
    // here. Tests of such characters have to read the sheet's cells instead.
    return core::text::cp1251ToUtf8(readFile(dir / "out.csv"));
}

// The file's own name is passed on so that a refusal can be matched against it.
std::string csvOfFile(const std::filesystem::path& path) { return csvOf(readFile(path), path.filename().string()); }

cs::FileFormat formatOf(const std::string& bytes)
{
    auto file = cs::openWorkbookBytes(bytes, "f.xls");
    EXPECT_TRUE(file) << file.status().message();
    // After a failed open the fallback is Biff8, a format that no caller here expects, so the
    // caller's comparison fails as well instead of passing by chance.
    return file ? file.value()->format() : cs::FileFormat::Biff8;
}

std::string utf16le(const std::string& utf8, bool bom = true)
{
    // The length 2 is given outright, so the mark is exactly the bytes FF FE. Without a mark the
    // reader has to recognise UTF-16 from the text itself.
    std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
    std::size_t at = 0;
    while (at < utf8.size()) {
        const char32_t cp = core::text::nextCodePoint(utf8, at);
        // Each code point becomes one unit, low byte first. This holds up to U+FFFF; a character
        // above that would need a surrogate pair, which is not made here, so the inputs have to
        // stay within that range.
        out.push_back(static_cast<char>(cp & 0xFF));
        out.push_back(static_cast<char>(cp >> 8));
    }
    return out;
}

// The rows hold what a careless reader would lose: codes with leading zeros, a name with a
// semicolon and quotes, a leap day, a negative amount and an empty last field. Fixtures from
// different writers are compared with this text.
const std::string kRegisterCsv = "№;Лицевой счёт;ФИО;Дата;Сумма;Примечание\r\n"
                                 "1;00123;Иванов Иван Иванович;05.03.2024;1234,56;\r\n"
                                 "2;0045;\"Петрова; Анна \"\"Ш\"\"\";31.12.2023;-150,5;возврат\r\n"
                                 "3;000000789;Сидоров Ёж;29.02.2024;0,07;итого\r\n";

}  // namespace

TEST(TextValues, TypedAsARussianTextImportTypesThem)
{
    // The default conventions are a decimal comma and day-first dates with slashes. The second set
    // differs in the decimal sign alone.
    const cs::TextConventions russian;
    cs::TextConventions point;
    point.decimal = '.';
    // The number is compared only when the kind is Number, so the zeros given for texts and
    // booleans are placeholders.
    struct Case {
        const char* text;
        bool pointConvention;
        cs::CellKind kind;
        double number;
        cs::TextDate date;
    };
    // 13:30 is 13.5 of 24 hours, or 0.5625 of a day, added to the serial of the date.
    const double march5 = 45356, march5at1330 = 45356 + 13.5 / 24;
    // The first rows show what still counts as a number: plain or no-break spaces between groups
    // of three, U+2212 as the minus, spaces around the value, an exponent, and a percent sign,
    // which divides by 100, so "12,5%" is 0.125. Later rows hold near misses that must stay text,
    // because turning a code or an account number into a number would lose digits.
    const Case cases[] = {
        {"1234,56", false, cs::CellKind::Number, 1234.56, cs::TextDate::None},
        {"1 234,56", false, cs::CellKind::Number, 1234.56, cs::TextDate::None},
        {"1\xC2\xA0"
         "234\xC2\xA0"
         "567,5",
         false, cs::CellKind::Number, 1234567.5, cs::TextDate::None},
        {"\xE2\x88\x92"
         "150,50",
         false, cs::CellKind::Number, -150.5, cs::TextDate::None},
        {" -0,07 ", false, cs::CellKind::Number, -0.07, cs::TextDate::None},
        {"12,5%", false, cs::CellKind::Number, 0.125, cs::TextDate::None},
        {"1,5E+3", false, cs::CellKind::Number, 1500, cs::TextDate::None},
        {"0", false, cs::CellKind::Number, 0, cs::TextDate::None},
        {"0,5", false, cs::CellKind::Number, 0.5, cs::TextDate::None},
        {"00123", false, cs::CellKind::Text, 0, cs::TextDate::None},                 // a code keeps its zeros
        {"40817810099910004312", false, cs::CellKind::Text, 0, cs::TextDate::None},  // an account, not 4E+19
        {"1234.56", false, cs::CellKind::Text, 0, cs::TextDate::None},               // not this file's convention
        {"12 34,5", false, cs::CellKind::Text, 0, cs::TextDate::None},               // groups of three only
        {"1234.56", true, cs::CellKind::Number, 1234.56, cs::TextDate::None},
        {"1,234.56", true, cs::CellKind::Number, 1234.56, cs::TextDate::None},
        {"05.03.2024", false, cs::CellKind::Number, march5, cs::TextDate::Date},
        {"5.3.2024", false, cs::CellKind::Number, march5, cs::TextDate::Date},
        {"05.03.24", false, cs::CellKind::Number, march5, cs::TextDate::Date},
        {"2024-03-05", false, cs::CellKind::Number, march5, cs::TextDate::Date},
        {"2024/03/05", false, cs::CellKind::Number, march5, cs::TextDate::Date},
        {"05/03/2024", false, cs::CellKind::Number, march5, cs::TextDate::Date},
        {"05.03.2024 13:30", false, cs::CellKind::Number, march5at1330, cs::TextDate::DateTime},
        {"2024-03-05T13:30:00", false, cs::CellKind::Number, march5at1330, cs::TextDate::DateTime},
        {"13:30", false, cs::CellKind::Number, 13.5 / 24, cs::TextDate::Time},
        {"30.02.2024", false, cs::CellKind::Text, 0, cs::TextDate::None},  // no such day
        {"12.05", false, cs::CellKind::Text, 0, cs::TextDate::None},       // no year: not guessed
        {"ИСТИНА", false, cs::CellKind::Boolean, 0, cs::TextDate::None},
        {"ложь", false, cs::CellKind::Boolean, 0, cs::TextDate::None},
        {"150 руб.", false, cs::CellKind::Text, 0, cs::TextDate::None},
        {"$150", false, cs::CellKind::Text, 0, cs::TextDate::None},
    };
    for (const Case& c : cases) {
        // The last argument selects the 1904 date system; the cases use 1900.
        const cs::TypedText t = cs::typeText(c.text, c.pointConvention ? point : russian, false);
        EXPECT_EQ(t.kind, c.kind) << c.text;
        if (t.kind == cs::CellKind::Number) {
            // The tolerance of 1e-9 allows for rounding. For a date serial it is less than a tenth
            // of a millisecond.
            EXPECT_NEAR(t.number, c.number, 1e-9) << c.text;
        }
        // The date class is checked for texts too, so a rejected date such as "30.02.2024" must
        // not leave its class behind.
        EXPECT_EQ(t.date, c.date) << c.text;
    }
    // The table has no field for a boolean's value and checks just the kind, so the value is
    // tested here.
    EXPECT_TRUE(cs::typeText("ИСТИНА", russian, false).boolean);
    // The same text must give a serial smaller by 1462 in the 1904 system, 43894 instead of 45356,
    // so that it still names the same day.
    EXPECT_EQ(cs::typeText("05.03.2024", russian, true).number, march5 - 1462);

    cs::TextConventions monthFirst;
    monthFirst.monthFirstSlash = true;
    // With the month first, "03/05/2024" is the day that "05/03/2024" gave in the table above.
    EXPECT_EQ(cs::typeText("03/05/2024", monthFirst, false).number, march5);

    std::string inner;
    // A formula that is just a quoted string is a way to keep a code's zeros, and its content is
    // handed back. A reference such as =A1 has no value in the text, so the call returns false.
    EXPECT_TRUE(cs::formulaLiteral("=\"00123\"", inner));
    EXPECT_EQ(inner, "00123");
    EXPECT_FALSE(cs::formulaLiteral("=A1", inner));
}

TEST(TextValues, ConventionsAreLearntFromTheFile)
{
    auto learnt = [](std::initializer_list<const char*> fields) {
        // Each call starts with a new sniffer, so evidence from one list of fields cannot
        // influence the next.
        cs::ConventionSniffer sniffer;
        for (const char* f : fields)
            sniffer.see(f);
        return sniffer.result();
    };
    // Four digits before the point and two after it cannot be a grouping of thousands, so the
    // point must be the decimal sign. The points in the date do not count against that.
    EXPECT_EQ(learnt({"1234.56", "-150.50", "05.03.2024"}).decimal, '.');
    EXPECT_EQ(learnt({"1234,56", "1.234"}).decimal, ',');  // "1.234" may be grouping: says nothing
    EXPECT_EQ(learnt({"1.234", "7"}).decimal, ',');        // the locale, when nothing is evident
    EXPECT_EQ(learnt({"1234,56", "0.5"}).decimal, ',');    // both seen: the locale's
    // A 31 in second place cannot be a month, which settles the order for the ambiguous
    // "03/05/2024" as well. A 31 in first place settles it the other way, and without such
    // evidence the day comes first.
    EXPECT_TRUE(learnt({"03/05/2024", "12/31/2023"}).monthFirstSlash);
    EXPECT_FALSE(learnt({"03/05/2024", "31/12/2023"}).monthFirstSlash);
    EXPECT_FALSE(learnt({"03/05/2024"}).monthFirstSlash);
}

TEST(TextReader, EncodingsSeparatorsAndQuotes)
{
    // The inputs below are one table in different dress, so they share this result: 0012 stays
    // text with its zeros, the amount becomes a number and the date a date.
    const std::string expected = "Код;Сумма;Дата\r\n0012;1234,5;05.03.2024\r\n";
    struct Case {
        std::string name;
        std::string bytes;
    };
    // What differs is the encoding with or without a byte order mark, the separator, the line ends
    // and a missing last line break. The "sep=" line and the closing 0x1A byte are instructions,
    // not data, and must not appear as a row or a cell. The amount is quoted where the comma
    // separates fields, and 1234.50 with a decimal point must come out as 1234,5.
    const Case cases[] = {
        {"1251 ;", core::text::utf8ToCp1251("Код;Сумма;Дата\r\n0012;1234,5;05.03.2024\r\n")},
        {"UTF-8 tab", "Код\tСумма\tДата\n0012\t1234,5\t05.03.2024\n"},
        {"UTF-8 BOM ,", "\xEF\xBB\xBF"
                        "Код,Сумма,Дата\n0012,\"1234,5\",05.03.2024"},
        {"UTF-16 tab", utf16le("Код\tСумма\tДата\r\n0012\t1234,5\t05.03.2024\r\n")},
        {"UTF-16 no BOM", utf16le("Код\tСумма\tДата\r\n0012\t1234,5\t05.03.2024\r\n", false)},
        {"point decimals", "Код;Сумма;Дата\n0012;1234.50;05.03.2024\n"},
        {"sep= hint", "sep=,\nКод,Сумма,Дата\n0012,\"1234,5\",05.03.2024\n"},
        {"=\"..\" codes", "Код;Сумма;Дата\n=\"0012\";1234,5;05.03.2024\n"},
        {"DOS end mark", core::text::utf8ToCp1251("Код;Сумма;Дата\r\n0012;1234,5;05.03.2024\r\n\x1A")},
    };
    for (const Case& c : cases) {
        // The format is checked as well as the text, so a case cannot pass through another reader
        // that happens to give the same CSV.
        EXPECT_EQ(formatOf(c.bytes), cs::FileFormat::Text) << c.name;
        EXPECT_EQ(csvOf(c.bytes), expected) << c.name;
    }
    // Quotes: a line break and separators inside, doubled quotes, text after the closing quote.
    EXPECT_EQ(csvOf("a;b;c\n\"x;\ny\";\"say \"\"hi\"\"\";\"q\"r\n;;\n\n7;;8\n"),
              "a;b;c\r\n\"x;\ny\";\"say \"\"hi\"\"\";qr\r\n;;\r\n;;\r\n7;;8\r\n");
    // The sheet is named after the file, as a spreadsheet names it.
    auto file = cs::openWorkbookBytes("a;b\n1;2\n", "выписка.xls");
    ASSERT_TRUE(file);
    // The extension is dropped from the sheet name and the Cyrillic letters come through
    // unchanged.
    EXPECT_EQ(file.value()->sheets()[0].name, "выписка");
}

TEST(TextReader, PlainTextStaysRefusedAndOneColumnOfFiguresIsATable)
{
    // The first sentence has a colon, a backslash and a point, the second a comma. None of these
    // may pass for a separator that makes a table; both texts must be refused with a message
    // naming the file.
    for (const char* prose : {"Attachment f:\\book.xls not found!", "just some text, not a workbook\r\n"}) {
        const std::string message = csvOf(prose, "t.xls");
        EXPECT_NE(message.find("t.xls — текстовый файл, а не книга Excel"), std::string::npos) << prose;
    }
    // One column has no separator to go by, so here the figure under the heading is what makes it
    // a table. In the next check a single line is enough because it has separators.
    EXPECT_EQ(csvOf("Итого\n1 234,56\n"), "Итого\r\n1234,56\r\n");
    EXPECT_EQ(csvOf("a;b;c\n"), "a;b;c\r\n");
}

TEST(OdsReader, ValueTypesRepeatsSpansSettingsAnd1904)
{
    const std::string ns = "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                           "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
                           "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
                           "xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\" "
                           "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\"";
    // The first table is hidden and the second holds the cases. In its last cell of row one, the
    // number 0 gets a date style and must show as the first day of the 1904 system. In row two the
    // string-value attribute wins over the paragraph, the annotation stays out of the text, runs
    // of white space collapse, and the two paragraphs are joined by a line feed. The huge repeat
    // counts of empty columns and rows must add neither fields nor lines.
    const std::string body =
        "<office:automatic-styles>"
        "<number:date-style style:name=\"N1\"><number:day/></number:date-style>"
        "<style:style style:name=\"cd\" style:family=\"table-cell\" style:data-style-name=\"N1\"/>"
        "<style:style style:name=\"hid\" style:family=\"table\"><style:table-properties "
        "table:display=\"false\"/></style:style>"
        "</office:automatic-styles><office:body><office:spreadsheet>"
        "<table:calculation-settings><table:null-date table:date-value=\"1904-01-01\"/></table:calculation-settings>"
        "<table:table table:name=\"Скрытый\" table:style-name=\"hid\"><table:table-row><table:table-cell "
        "office:value-type=\"string\"><text:p>x</text:p></table:table-cell></table:table-row></table:table>"
        "<table:table table:name=\"Данные\">"
        "<table:table-column table:number-columns-repeated=\"16384\"/>"
        "<table:table-row>"
        "<table:table-cell office:value-type=\"float\" office:value=\"1234.56\"><text:p>1 "
        "234,56</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"percentage\" office:value=\"0.125\"/>"
        "<table:table-cell office:value-type=\"currency\" office:currency=\"RUB\" office:value=\"-150.5\"/>"
        "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-03-05\"/>"
        "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-03-05T13:30:00\"/>"
        "<table:table-cell office:value-type=\"time\" office:time-value=\"PT36H00M00S\"/>"
        "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>"
        "<table:table-cell table:style-name=\"cd\" office:value-type=\"float\" office:value=\"0\"/>"
        "</table:table-row>"
        "<table:table-row>"
        "<table:table-cell office:value-type=\"string\" table:number-columns-spanned=\"2\" "
        "table:number-rows-spanned=\"2\">"
        "<text:p>два<text:s text:c=\"2\"/>слова</text:p><text:p>  вторая\n   строка </text:p>"
        "<office:annotation><text:p>примечание</text:p></office:annotation></table:table-cell>"
        "<table:covered-table-cell/>"
        "<table:table-cell table:number-columns-repeated=\"3\" office:value-type=\"string\" "
        "office:string-value=\"повтор\"><text:p>не то</text:p></table:table-cell>"
        "<table:table-cell calcext:value-type=\"error\"><text:p>#DIV/0!</text:p></table:table-cell>"
        "<table:table-cell table:number-columns-repeated=\"16370\"/>"
        "</table:table-row>"
        "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell table:number-columns-repeated=\"2\"/>"
        "<table:table-cell office:value-type=\"float\" office:value=\"7\"/></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"1048570\"><table:table-cell "
        "table:number-columns-repeated=\"16384\"/></table:table-row>"
        "</table:table></office:spreadsheet></office:body>";
    // The active sheet is given by name, not by number: it has to be looked up among the tables
    // and gives index 1.
    const std::string settings =
        "<office:settings><config:config-item-set config:name=\"ooo:view-settings\"><config:config-item-map-indexed>"
        "<config:config-item-map-entry><config:config-item config:name=\"ActiveTable\" config:type=\"string\">Данные"
        "</config:config-item></config:config-item-map-entry></config:config-item-map-indexed></config:config-item-set>"
        "</office:settings>";
    // 36 hours: the text is the time format's (elapsed hours where the export shows them); the value is exact.
    std::string timeText;
    // PT36H is one and a half days. The expected text is made by the library's own formatter, so
    // this test does not fix the layout of times.
    cs::appendNumberText(timeText, 1.5, cs::classifyNumberFormat("[h]:mm:ss"), false);
    const std::string expected = "1234,56;0,125;-150,5;05.03.2024;05.03.2024 13:30:00;" + timeText +
                                 ";ИСТИНА;01.01.1904\r\n"
                                 "\"два  слова\nвторая строка\";;повтор;повтор;повтор;#ДЕЛ/0!;;\r\n"
                                 ";;7;;;;;\r\n"
                                 ";;7;;;;;\r\n";

    // The flat form keeps settings and content in one XML document. The zipped form below spreads
    // the same strings over separate parts, so a difference in results can come only from how the
    // package is read.
    const std::string flat = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document " + ns +
                             " office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">" + settings + body +
                             "</office:document>";
    const std::string zipped =
        zipArchive({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                    {"content.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content " + ns + ">" +
                                        body + "</office:document-content>"},
                    {"settings.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-settings " + ns + ">" +
                                         settings + "</office:document-settings>"}});
    // The refusal text of a failed open is printed by the ASSERT, and the later lines may then use
    // the value.
    for (const std::string* bytes : {&flat, &zipped}) {
        auto file = cs::openWorkbookBytes(*bytes, "book.xls");
        ASSERT_TRUE(file) << file.status().message();
        EXPECT_EQ(file.value()->format(), cs::FileFormat::Ods);
        ASSERT_EQ(file.value()->sheetCount(), 2u);
        EXPECT_TRUE(file.value()->sheets()[0].hidden);
        EXPECT_EQ(file.value()->activeSheet(), 1u);
        EXPECT_TRUE(file.value()->date1904());
        // Row one fills eight columns, so each line has eight fields. The rows repeated twice
        // appear as two equal lines.
        EXPECT_EQ(csvOf(*bytes), expected);
        cs::Sheet sheet;
        ASSERT_TRUE(file.value()->loadSheet(1, sheet));
        ASSERT_EQ(sheet.merges().size(), 1u);
        // The range is first row, first column, last row, last column. A span of two by two
        // starting in row 1, column 0 therefore ends in row 2, column 1.
        EXPECT_EQ(sheet.merges()[0], (cs::CellRange{1, 0, 2, 1}));
        // The exact value is checked apart from its text, since 36 hours could be formatted
        // correctly from a rounded number.
        EXPECT_EQ(sheet.value(0, 5), cs::CellValue::ofNumber(1.5));
    }
}

TEST(OdsReader, RowsReadInPlaceAsTheGeneralParserReadsThem)
{
    // The rows of UTF-8 content are read by the table body scanner, which hands back to the XML tokenizer
    // what it does not know; content in another encoding goes to expat whole. The same ASCII bytes under
    // both declarations must give the same CSV, with the odd rows at many places of the read buffer.
    const std::vector<std::string> rows = {
        "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"1.5\"><text:p>1.5</text:p>"
        "</table:table-cell><table:table-cell office:value-type=\"string\"><text:p>a &amp; b &lt;c&gt; &quot;q&quot; "
        "&#1046;&#x416; &apos;</text:p></table:table-cell></table:table-row>",
        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>  lead  and   trail  </text:p>"
        "</table:table-cell><table:table-cell office:value-type=\"string\"><text:p>a<text:s/>b<text:s text:c=\"3\"/>c"
        "<text:tab/>d<text:line-break/>e <text:span text:style-name=\"T\">in <text:span>span</text:span></text:span>"
        "</text:p><text:p>two</text:p><text:p/></table:table-cell></table:table-row>",
        "<table:table-row><table:table-cell office:value-type=\"string\"><office:annotation><text:p>note</text:p>"
        "</office:annotation><text:p>val</text:p></table:table-cell><!-- c --><table:table-cell office:value-type="
        "\"float\" office:value=\"3\"><text:p>3<!-- x --></text:p></table:table-cell></table:table-row>",
        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p><![CDATA[a<b]]>\r\nc\rd</text:p>"
        "</table:table-cell><table:table-cell office:value-type=\"string\" office:string-value=\"l1&#13;&#10;l2\r\n"
        "l3\tt\"><text:p>x</text:p></table:table-cell></table:table-row>",
        "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell office:value-type=\"float\" "
        "office:value=\"4\" table:number-columns-repeated=\"2\"/><table:covered-table-cell/><table:table-cell "
        "office:value-type=\"string\" table:number-columns-spanned=\"2\" table:number-rows-spanned=\"2\"><text:p>m"
        "</text:p></table:table-cell></table:table-row><table:table-row table:number-rows-repeated=\"3\"/>",
        "\n  <table:table-row >\n    <table:table-cell\n   office:value-type = 'float'\n office:value=\"7\" >\n "
        "<text:p>7</text:p>\n </table:table-cell >\n  </table:table-row >\n",
        "<table:table-header-rows><table:table-row><table:table-cell office:value-type=\"date\" office:date-value="
        "\"2024-03-05T13:45:10\"/><table:table-cell table:formula=\"of:=IF([.A1]&gt;0;&quot;y&quot;)\" "
        "office:value-type=\"float\" office:value=\"0\" calcext:value-type=\"error\"><text:p>#N/A</text:p>"
        "</table:table-cell></table:table-row></table:table-header-rows>",
        "<table:table-row-group><table:table-row><table:table-cell office:value-type=\"string\"><table:table "
        "table:name=\"inner\"><table:table-row><table:table-cell><text:p>in</text:p></table:table-cell>"
        "</table:table-row></table:table><text:p>outer<text:span>x</text:span></text:p></table:table-cell>"
        "<table:table-cell><text:p>untyped</text:p></table:table-cell></table:table-row><table:table-row>stray"
        "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/></table:table-row>"
        "</table:table-row-group>",
        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>" + std::string(70000, 'L') +
            "</text:p></table:table-cell></table:table-row>",
    };
    // The nine shapes of rows recur in turn, 1500 in total, with 0 to 96 spaces after each so that
    // the same tag falls at ever different offsets. The row of 70000 letters occurs 166 times,
    // which makes the body more than 11 million bytes long.
    std::string body;
    for (int i = 0; i < 1500; ++i)
        body += rows[static_cast<std::size_t>(i) % rows.size()] + std::string(static_cast<std::size_t>(i % 97), ' ');
    // The encoding name is the one thing that differs between the two documents. The bytes are
    // ASCII, with Cyrillic letters written as character references, so both declarations describe
    // the same text.
    const auto document = [&](const std::string& encoding) {
        return "<?xml version=\"1.0\" encoding=\"" + encoding +
               "\"?><office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
               "xmlns:table=\"t\" xmlns:text=\"x\" xmlns:calcext=\"c\" "
               "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:body><office:spreadsheet>"
               "<table:table table:name=\"A\"><office:forms a=\"1\"/><table:table-column/>" + body +
               "</table:table><table:table table:name=\"B\">" + body + "</table:table></office:spreadsheet>"
               "</office:body></office:document>";
    };
    // Both tables have the same rows, but the second starts after the first, at another place in
    // the input.
    for (std::size_t sheet : {0u, 1u}) {
        const std::string scanned = csvOf(document("UTF-8"), "book.xls", sheet);
        // Without this check two equal refusals would pass the comparison below.
        EXPECT_EQ(scanned.rfind("ERROR", 0), std::string::npos) << scanned.substr(0, 200);
        // The entities must be resolved, with 1046 and hexadecimal 416 giving the same letter. The
        // quotes appear doubled because the CSV field is quoted.
        EXPECT_NE(scanned.find("a & b <c> \"\"q\"\" ЖЖ '"), std::string::npos);
        EXPECT_EQ(scanned, csvOf(document("windows-1251"), "book.xls", sheet)) << sheet;
    }
}

// A large table is read in pieces cut before its rows, each numbering its rows from its start: every shape of
// row, cut at every row (and at a few kilobytes), in the flat and the zipped kind, must give the bytes of one
// stream, or leave the table to the stream.
TEST(OdsReader, PiecesReadAsOneStream)
{
    // The second entry stands for 43 sheet rows, three filled and forty empty, from two elements.
    // A piece that follows it can know its first row number only from the rows counted in the
    // pieces before it.
    const std::vector<std::string> rows = {
        "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"1.5\"><text:p>1.5</text:p>"
        "</table:table-cell><table:table-cell office:value-type=\"string\"><text:p>a &amp; b &#1046;</text:p>"
        "</table:table-cell></table:table-row>",
        "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell office:value-type=\"float\" "
        "office:value=\"4\" table:number-columns-repeated=\"2\"/><table:covered-table-cell/><table:table-cell "
        "table:number-columns-spanned=\"2\" office:value-type=\"string\"><text:p>m<text:s text:c=\"2\"/>n</text:p>"
        "</table:table-cell></table:table-row><table:table-row table:number-rows-repeated=\"40\"/>",
        "<table:table-row><table:table-cell office:value-type=\"string\"><office:annotation><text:p>note</text:p>"
        "</office:annotation><text:p>val</text:p></table:table-cell><table:table-cell/><table:table-cell "
        "table:style-name=\"cd\" office:value-type=\"float\" office:value=\"45000\"/></table:table-row>",
        "<!-- <table:table-row> --><table:table-row><table:table-cell office:value-type=\"string\"><text:p>a\r\nb"
        "</text:p></table:table-cell><table:table-cell office:value-type=\"float\" office:value=\"0.25\"/>"
        "</table:table-row>",
        "\n  <table:table-row >\n <table:table-cell table:formula=\"of:=1\" office:value-type=\"float\"/>"
        "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-03-05T13:45:10\"/>\n"
        "</table:table-row >\n",
        "<table:table-row><table:table-cell><table:table table:name=\"inner\"><table:table-row><table:table-cell>"
        "<text:p>in</text:p></table:table-cell></table:table-row></table:table><text:p>outer</text:p>"
        "</table:table-cell></table:table-row>",
        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>wide</text:p></table:table-cell>"
        "<table:table-cell table:number-columns-repeated=\"7\"/><table:table-cell office:value-type=\"boolean\" "
        "office:boolean-value=\"true\"/></table:table-row>",
    };
    // One case is a table's columns and rows, with the answer to whether it may be read in pieces
    // at all.
    struct Case {
        const char* what;
        std::string head, body;  // the table's columns (and what else comes first), its rows
        bool pieced;             // read in pieces (else by the stream)
    };
    // The first column element covers two columns, so the default style, a date format, falls on
    // the third. Pieces see only rows and still have to apply these defaults.
    const std::string columns = "<table:table-column table:number-columns-repeated=\"2\"/><table:table-column "
                                "table:default-cell-style-name=\"cd\"/>";
    std::string mixed, plain, grouped;
    for (std::size_t i = 0; i < 400; ++i) {
        mixed += rows[(i * 7) % rows.size()];
        plain += rows[i % 2];
        // One row in fifty sits in a group of its own, opened and closed around it, so a cut
        // between groups leaves each piece complete.
        grouped += i % 50 == 0 ? "<table:table-row-group>" + rows[0] + "</table:table-row-group>" : rows[i % 2];
    }
    const std::string header = "<table:table-header-rows>" + rows[0] + "</table:table-header-rows>";
    // The two cases marked false have structure that reaches beyond a row: a group still open
    // where a cut would fall, and column elements that come after rows. A piece could not know
    // about either, so the table must be left to the stream.
    const std::vector<Case> cases = {
        {"every shape", columns, mixed, true},
        {"header rows first", columns, header + plain, true},
        {"groups of rows", columns, grouped, true},
        {"a group across pieces", columns, "<table:table-row-group>" + plain + "</table:table-row-group>" + plain,
         false},
        {"columns among the rows", columns, plain + columns + plain, false},
        {"no columns", "", plain, true},
    };
    // The fixtures of real writers, cut at every row and at a few kilobytes.
    for (const auto& entry : std::filesystem::directory_iterator(fixture(""))) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".ods" && ext != ".fods")
            continue;
        auto file = cs::openWorkbookFile(entry.path());
        // Some fixtures may be refused on opening. What happens to those is checked in other
        // tests, so they are skipped here.
        if (!file)
            continue;
        sheet_test::expectPiecesReadAsOneStream(*file.value(), entry.path().filename().string());
    }
    const std::string styles = "<office:automatic-styles><number:date-style style:name=\"N1\"><number:day/>"
                               "</number:date-style><style:style style:name=\"cd\" style:family=\"table-cell\" "
                               "style:data-style-name=\"N1\"/></office:automatic-styles>";
    const std::string ns = "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" xmlns:table=\"t\" "
                           "xmlns:text=\"x\" xmlns:style=\"s\" xmlns:number=\"n\"";
    for (const Case& c : cases) {
        // Tables A and B are equal, so the second shows that a piece is taken from the right
        // table. Table C has no content and gives nothing to cut, which is why the check below
        // expects pieces for the first two sheets at most.
        const std::string tables = "<table:table table:name=\"A\">" + c.head + c.body + "</table:table>"
                                   "<table:table table:name=\"B\">" + c.head + c.body + "</table:table>"
                                   "<table:table table:name=\"C\"/>";
        const std::string body = styles + "<office:body><office:spreadsheet>" + tables +
                                 "</office:spreadsheet></office:body>";
        const std::string flat = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document " + ns +
                                 " office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">" + body +
                                 "</office:document>";
        const std::string zipped = zipArchive({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                               {"content.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                                               "<office:document-content " + ns + ">" + body +
                                                                   "</office:document-content>"}});
        for (const std::string* bytes : {&flat, &zipped}) {
            auto file = cs::openWorkbookBytes(*bytes, "book.xls");
            ASSERT_TRUE(file) << file.status().message();
            cs::WorkbookFile& book = *file.value();
            ASSERT_EQ(book.sheetCount(), 3u);
            for (std::size_t sheet = 0; sheet < 3; ++sheet) {
                // The trace adds the case, the kind of file and the sheet to failure messages,
                // which would otherwise look alike in this nest of loops.
                SCOPED_TRACE(std::string(c.what) + (bytes == &flat ? " flat" : " zipped") + " sheet " +
                             std::to_string(sheet + 1));
                // The single stream gives the text to compare with. Both writers get the same
                // formats and date system, so any difference comes from the reading.
                cs::CsvWriter one(book.formats(), book.date1904());
                one.openMemory();
                ASSERT_TRUE(book.forEachRow(sheet, one));
                // A size of one byte asks for a cut at every row; 4096 puts several rows into a
                // piece.
                for (const std::size_t pieceBytes : {std::size_t{1}, std::size_t{4096}}) {
                    cs::CsvWriter pieces(book.formats(), book.date1904());
                    pieces.openMemory();
                    // An empty result means that the table was not taken in pieces. A status means
                    // that it was, and tells whether that succeeded.
                    const std::optional<core::Status> done =
                        cs::detail::writeInPieces(book, sheet, pieces, 3, 0, pieceBytes);
                    EXPECT_EQ(done.has_value(), c.pieced && sheet < 2) << pieceBytes;
                    if (!done) {
                        // What saveCsv does then: the stream, into the same writer.
                        ASSERT_TRUE(book.forEachRow(sheet, pieces));
                    } else {
                        EXPECT_TRUE(done->isOk()) << done->message();
                    }
                    // This holds for both paths. After a declined attempt the stream went into the
                    // same writer, so equality also shows that the attempt left nothing behind in
                    // it.
                    EXPECT_TRUE(pieces.text() == one.text()) << pieceBytes;
                    // The count has to be added up over the pieces, so it is compared as well; the
                    // text alone would not show a lost one.
                    EXPECT_EQ(pieces.formulasWithoutValueCount(), one.formulasWithoutValueCount());
                }
            }
        }
    }
}

TEST(OdsReader, FloatsWithoutAStyleTakeTheColumnsDefault)
{
    // Column A has a style without a number format, B and C show dates and D times. The column
    // elements for B and C sit inside a wrapper and share one element, so both the nesting and the
    // repeat count matter for finding a cell's default.
    const std::string body =
        "<office:automatic-styles><number:date-style style:name=\"N1\"><number:day/></number:date-style>"
        "<number:time-style style:name=\"N2\"><number:hours/></number:time-style>"
        "<style:style style:name=\"cd\" style:family=\"table-cell\" style:data-style-name=\"N1\"/>"
        "<style:style style:name=\"ct\" style:family=\"table-cell\" style:data-style-name=\"N2\"/>"
        "<style:style style:name=\"plain\" style:family=\"table-cell\"/></office:automatic-styles>"
        "<office:body><office:spreadsheet><table:table table:name=\"A\">"
        "<table:table-column table:default-cell-style-name=\"plain\"/>"
        "<table:table-columns><table:table-column table:number-columns-repeated=\"2\" "
        "table:default-cell-style-name=\"cd\"/></table:table-columns>"
        "<table:table-column table:default-cell-style-name=\"ct\"/>"
        "<table:table-row>"
        "<table:table-cell office:value-type=\"float\" office:value=\"45000\"/>"
        "<table:table-cell office:value-type=\"float\" office:value=\"45000\"/>"
        "<table:table-cell office:value-type=\"float\" office:value=\"45000.5\"/>"
        "<table:table-cell office:value-type=\"float\" office:value=\"0.75\"/>"
        "</table:table-row><table:table-row>"
        "<table:table-cell office:value-type=\"float\" office:value=\"2\" table:number-columns-repeated=\"4\"/>"
        "</table:table-row><table:table-row>"
        "<table:table-cell/><table:table-cell table:style-name=\"plain\" office:value-type=\"float\" "
        "office:value=\"45000\"/><table:table-cell office:value-type=\"percentage\" office:value=\"0.5\"/>"
        "<table:table-cell office:value-type=\"string\"><text:p>текст</text:p></table:table-cell>"
        "</table:table-row></table:table></office:spreadsheet></office:body>";
    const std::string flat = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document "
                             "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" xmlns:table=\"t\" "
                             "xmlns:text=\"x\" xmlns:style=\"s\" xmlns:number=\"n\" "
                             "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">" +
                             body + "</office:document>";
    std::string time;
    // 0.75 of a day is 18 hours and 2 days are 48. The expected text comes from the library's
    // formatter, as the subject here is which style applies and not the layout of times.
    cs::appendNumberText(time, 0.75, cs::classifyNumberFormat("[h]:mm:ss"), false);
    std::string two;
    cs::appendNumberText(two, 2, cs::classifyNumberFormat("[h]:mm:ss"), false);
    // A style of the cell's own wins, and only floats are shown by their style.
    EXPECT_EQ(csvOf(flat), "45000;15.03.2023;15.03.2023 12:00:00;" + time + "\r\n2;02.01.1900;02.01.1900;" + two +
                               "\r\n;45000;0,5;текст\r\n");
}

TEST(OpenWorkbook, TheSameKindOfFileGetsTheSameWords)
{
    // Another OpenDocument, zipped or flat.
    const std::string notSheet = "— документ OpenDocument, но не электронная таблица";
    // The mimetype alone tells what kind of document this is; the content is a dummy. The search
    // starts at the dash of the message, so the file name before it does not matter.
    EXPECT_NE(csvOf(zipArchive({{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", "<x/>"}}))
                  .find(notSheet),
              std::string::npos);
    EXPECT_NE(csvOf("<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                    "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body/></office:document>")
                  .find(notSheet),
              std::string::npos);
    // Word and PowerPoint as the newer packages, in the words of the older OLE2 documents.
    EXPECT_NE(csvOf(zipArchive({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w:document/>"}}), "w.xls")
                  .find("w.xls — документ Word, а не книга Excel"),
              std::string::npos);
    // The package is recognised by the presence of its main part, since both content files here
    // are nearly empty.
    EXPECT_NE(csvOf(zipArchive({{"[Content_Types].xml", "<Types/>"}, {"ppt/presentation.xml", "<p/>"}}), "p.xls")
                  .find("p.xls — презентация PowerPoint, а не книга Excel"),
              std::string::npos);
    EXPECT_NE(
        csvOf(readFile(corpus() / "notxls_word_doc.xls"), "w.xls").find("w.xls — документ Word, а не книга Excel"),
        std::string::npos);
    // SYLK from two writers, a flat document from SheetJS: read, not refused as two different things.
    for (const char* name : {"register_lo.slk", "register_sheetjs.slk", "register_sheetjs.fods"})
        EXPECT_EQ(csvOfFile(fixture(name)).rfind("ERROR", 0), std::string::npos) << name;
}

TEST(OdsReader, MangledTableTagsFailOrReadCleanly)
{
    // Found by fuzzing: a table start that the outline's depth count missed left it without a first table; a
    // document shorter than the table search looks ahead had it read past the bytes (the sanitizer's finding).
    for (const char* name : {"fuzz_ods_table_depth.fods", "fuzz_ods_short_scan.fods"}) {
        // Either outcome is accepted, a table or a refusal, but a refusal must name the file. What
        // the test demands beyond that is that reading ends normally.
        const std::string csv = csvOfFile(fixture(name));
        EXPECT_TRUE(csv.rfind("ERROR", 0) == std::string::npos || csv.find(name) != std::string::npos) << csv;
    }
}

TEST(XlsbReader, SheetsStylesAndCellRecords)
{
    // The first sheet is hidden and the second active, so the CSV must come from index 1 although
    // no sheet is named.
    auto file = cs::openWorkbookFile(fixture("book1904_sheetjs.xlsb"));
    ASSERT_TRUE(file) << file.status().message();
    EXPECT_EQ(file.value()->format(), cs::FileFormat::Xlsb);
    ASSERT_EQ(file.value()->sheetCount(), 2u);
    EXPECT_TRUE(file.value()->sheets()[0].hidden);
    EXPECT_EQ(file.value()->activeSheet(), 1u);
    EXPECT_EQ(csvOfFile(fixture("book1904_sheetjs.xlsb")),
              "Дата;Сумма;Флаг;Ошибка\r\n05.03.2024;1234,56;ИСТИНА;#ДЕЛ/0!\r\n");
    cs::Sheet sheet;
    ASSERT_TRUE(file.value()->loadSheet(1, sheet));
    ASSERT_EQ(sheet.merges().size(), 1u);
    // The merge covers row 0, columns 2 to 3, which is C1 to D1.
    EXPECT_EQ(sheet.merges()[0], (cs::CellRange{0, 2, 0, 3}));

    // Built here: the 1904 flag, a shared string, RK, real, inline string, error and boolean records.
    auto rec = [](std::uint32_t id, const std::string& body) {
        std::string out;
        // A record id takes one or two bytes with seven bits each, the low ones first; the top bit
        // says that another byte follows. For 0x269 this gives E9 and then 04.
        out.push_back(static_cast<char>((id & 0x7F) | (id > 0x7F ? 0x80 : 0)));
        if (id > 0x7F)
            out.push_back(static_cast<char>(id >> 7));
        out.push_back(static_cast<char>(body.size()));  // bodies here stay below 128 bytes
        return out + body;
    };
    // Strings are a 32-bit count followed by UTF-16 units. The count is written as zero first and
    // its lowest byte set at the end, which is enough for fewer than 256 units. Each code point is
    // stored as one unit, so it must not exceed U+FFFF.
    auto wide = [](const std::string& utf8) {
        std::string out;
        put32(out, 0);
        std::size_t at = 0, units = 0;
        while (at < utf8.size()) {
            const char32_t cp = core::text::nextCodePoint(utf8, at);
            put16(out, static_cast<std::uint32_t>(cp));
            ++units;
        }
        out[0] = static_cast<char>(units);
        return out;
    };
    // Each cell record begins with the column and the index of its style, both counted from zero;
    // the row comes from the row record before it.
    auto cell = [](std::uint32_t column, std::uint32_t style) {
        std::string out;
        put32(out, column);
        put32(out, style);
        return out;
    };
    std::string props, bundle, row;
    // The lowest bit of the first word is the 1904 flag, which the check on date1904() below
    // relies on.
    put32(props, 1);
    put32(props, 0);
    props += wide("");
    // Each sheet entry gives its state, zero for visible, an id, the relationship that leads to
    // its part, and its name.
    put32(bundle, 0);
    put32(bundle, 1);
    bundle += wide("rId1") + wide("Лист");
    put32(row, 0);
    row += std::string(21, '\0');
    std::string fmt;
    // Numbers below 164 belong to the built-in formats, so a custom format starts here.
    put16(fmt, 164);
    fmt += wide("dd.mm.yyyy");
    std::string xfGeneral(16, '\0'), xfDate(16, '\0');
    // Bytes 2 and 3 of a style entry are its number format, low byte first. The entry for dates
    // points at format 164, and since it is the second one written, cells refer to it as style 1.
    xfDate[2] = static_cast<char>(164);
    std::string rk = cell(1, 1), real = cell(2, 0), isst = cell(0, 0), inl = cell(3, 0), err = cell(4, 0),
                boo = cell(5, 0);
    // The two lowest bits of an RK number are flags and the value lies above them: 100 shifted by
    // two, with bit 1 set for an integer, is 402. Counted from the first of January 1904 as day 0,
    // in a leap year, day 100 is the tenth of April.
    put32(rk, (100u << 2) | 2);  // the integer 100 (day 100 of 1904)
    putDouble(real, -150.5);
    // Index 0 is the first string of the shared table, which holds just one item here.
    put32(isst, 0);
    inl += wide("строка");
    // 0x2A is the code of the error #N/A, which the CSV shows in its Russian form.
    err.push_back('\x2A');
    boo.push_back('\x01');
    // A shared string starts with a byte of flags; zero means plain text with neither formatting
    // runs nor phonetic data.
    std::string item(1, '\0');
    item += wide("общая");
    const std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.bin\"/>"
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
        "Target=\"sharedStrings.bin\"/>"
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.bin\"/></Relationships>";
    // The cells stand in the order of their columns, 0 to 5, between the records that open and
    // close the sheet data.
    const std::string sheetPart = rec(0x91, "") + rec(0x00, row) + rec(0x07, isst) + rec(0x02, rk) + rec(0x05, real) +
                                  rec(0x06, inl) + rec(0x03, err) + rec(0x04, boo) + rec(0x92, "");
    // Everything except the sheet part stays the same, so the damaged package below differs from
    // the good one in that part alone.
    auto package = [&](const std::string& sheet) {
        return zipArchive({{"[Content_Types].xml", "<Types/>"},
                           {"xl/workbook.bin", rec(0x83, "") + rec(0x99, props) + rec(0x9C, bundle) + rec(0x84, "")},
                           {"xl/_rels/workbook.bin.rels", rels},
                           {"xl/styles.bin", rec(0x2C, fmt) + rec(0x269, "") + rec(0x2F, xfGeneral) +
                                                 rec(0x2F, xfDate) + rec(0x26A, "")},
                           {"xl/sharedStrings.bin", rec(0x13, item)},
                           {"xl/worksheets/sheet1.bin", sheet}});
    };
    const std::string built = package(sheetPart);
    auto opened = cs::openWorkbookBytes(built, "b.xlsb");
    ASSERT_TRUE(opened) << opened.status().message();
    EXPECT_TRUE(opened.value()->date1904());
    EXPECT_EQ(opened.value()->sheets()[0].name, "Лист");
    EXPECT_EQ(csvOf(built), "общая;10.04.1904;-150,5;строка;#Н/Д;ИСТИНА\r\n");
    // A sheet part cut inside a record is damage, said of the part.
    const std::string cut = csvOf(package(sheetPart.substr(0, sheetPart.size() - 5)));
    // The five bytes removed are the three of the closing record and the last two of the boolean
    // cell, whose length byte still promises nine. The file name must be left to the caller and
    // the message has to name the part inside the package.
    EXPECT_NE(cut.find("повреждён: запись оборвана в части xl/worksheets/sheet1.bin"), std::string::npos) << cut;
}

TEST(SylkReader, FormatsByCellRowColumnAndSheetCodePageAnd1904)
{
    // Formats are numbered from zero in the order of the P lines, so P1 is the date format. A C
    // line without Y or X keeps the current position: "C;X2" stays in the row, and "C;K1" takes
    // the cell that the F line before it moved to. A doubled semicolon inside a value is one
    // semicolon and does not end the field.
    const std::string sylk = core::text::utf8ToCp1251("ID;PWXL;N;E\r\n"
                                                      "P;PGeneral\r\n"
                                                      "P;Pdd\\.mm\\.yyyy\r\n"
                                                      "P;P0.00\r\n"
                                                      "F;P1;C2\r\n"   // column B shows dates
                                                      "O;L;D;V4\r\n"  // the 1904 system
                                                      "C;Y1;X1;K\"Сумма;; итог\"\r\n"
                                                      "C;X2;K\"Дата\"\r\n"
                                                      "C;Y2;X1;K1234.56\r\n"
                                                      "C;X2;K0\r\n"
                                                      "F;P1;X3\r\n"
                                                      "C;K1;E1+0\r\n"
                                                      "C;Y3;X1;KTRUE\r\n"
                                                      "C;X2;K#N/A\r\n"
                                                      "E\r\n");
    auto file = cs::openWorkbookBytes(sylk, "s.xls");
    ASSERT_TRUE(file) << file.status().message();
    EXPECT_EQ(file.value()->format(), cs::FileFormat::Sylk);
    EXPECT_TRUE(file.value()->date1904());
    // Serial 0 in column B takes the format of the column and serial 1 in C2 its own format, which
    // gives the first two days of the 1904 system. Rows one and three have no third cell and are
    // padded.
    EXPECT_EQ(csvOf(sylk), "\"Сумма; итог\";Дата;\r\n1234,56;01.01.1904;02.01.1904\r\nИСТИНА;#Н/Д;\r\n");
    // Rows count from 1 in this format, so Y0 lies outside the sheet and the whole file is
    // refused, not just that cell.
    EXPECT_NE(csvOf("ID;PWXL\r\nC;Y0;X1;K1\r\nE\r\n").find("вне пределов"), std::string::npos);
}

TEST(SylkReader, EscapeSequencesAreTheirCharacters)
{
    // ESC N and a character of ISO 6937's supplementary set or a diacritic on a letter; ESC and two bytes for
    // a code of the code page; an unknown sequence stays as it is.
    auto file = cs::openWorkbookFile(fixture("escapes_hand.slk"));
    ASSERT_TRUE(file) << file.status().message();
    // The cells are read directly because most of these letters have no place in code page 1251
    // and would be question marks in the CSV.
    cs::Sheet sheet;
    ASSERT_TRUE(file.value()->loadSheet(0, sheet));
    const auto text = [&](std::uint32_t row, std::uint32_t column) {
        const cs::CellValue v = sheet.value(row, column);
        // A cell of another kind gives "?", which matches none of the expected strings.
        return v.kind == cs::CellKind::Text ? v.text : std::string("?");
    };
    EXPECT_EQ(text(0, 0), "café");
    EXPECT_EQ(text(0, 1), "äöü ß ñ ç å");
    EXPECT_EQ(text(0, 2), "Àêčÿ ÆæØ ©¼°");
    EXPECT_EQ(text(1, 0), "a\nb");
    EXPECT_EQ(text(1, 1), "€ © ×");
    EXPECT_EQ(text(1, 2), "´ẑ \x1BNZ\x1BQ");
    // In a file of 1251 text a code is of 1251.
    EXPECT_EQ(csvOf("ID;PWXL\r\nC;Y1;X1;K\"\xC0\x1B,1\x1B/?\"\r\nE\r\n"), "АБя\r\n");
}

TEST(DifReader, TuplesValuesAndTheCodePage)
{
    // Each value is a pair of lines: a type and number, then a word or a string. For type 0 the
    // word decides, so TRUE is a boolean and NA an error. A pair starting with -1 opens a row or
    // ends the data. The date stands in the number's place with the month first.
    const std::string dif = core::text::utf8ToCp1251(
        "TABLE\r\n0,1\r\n\"EXCEL\"\r\nVECTORS\r\n0,3\r\n\"\"\r\nTUPLES\r\n0,2\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n"
        "-1,0\r\nBOT\r\n1,0\r\n\"Имя \"\"в кавычках\"\"\"\r\n0,1\r\nTRUE\r\n0,0\r\nNA\r\n"
        "-1,0\r\nBOT\r\n0,-150.5\r\nV\r\n0,12/31/2023\r\nV\r\n1,0\r\n\"\"\r\n"
        "-1,0\r\nEOD\r\n");
    EXPECT_EQ(formatOf(dif), cs::FileFormat::Dif);
    // The empty string at the end of the second row comes out as an empty field.
    EXPECT_EQ(csvOf(dif), "\"Имя \"\"в кавычках\"\"\";ИСТИНА;#Н/Д\r\n-150,5;31.12.2023;\r\n");
}

TEST(DbfReader, FieldNamesFirstLiveRecordsAndTheLanguageByte)
{
    // Built here: no language byte (read as 1251), a deleted record, logicals, a wide text field, no end mark.
    auto dbf = [](unsigned char language) {
        std::string h(32, '\0');
        h[0] = 0x03;
        h[1] = 124;
        h[2] = 3;
        h[3] = 5;
        // The record count includes the deleted record, which still takes up its place in the
        // file.
        h[4] = 3;
        // The header is 32 bytes, three descriptors of 32 and one end byte, 129 in total. A record
        // is one flag byte and its fields, 307 bytes, too much for a single byte and therefore
        // stored as 0x33 and 0x01.
        const std::uint32_t headerLength = 32 + 3 * 32 + 1, recordLength = 1 + 300 + 5 + 1;
        h[8] = static_cast<char>(headerLength & 0xFF);
        h[9] = static_cast<char>(headerLength >> 8);
        h[10] = static_cast<char>(recordLength & 0xFF);
        h[11] = static_cast<char>(recordLength >> 8);
        h[29] = static_cast<char>(language);
        auto field = [](const char* name, char type, unsigned length, unsigned decimals) {
            std::string d(32, '\0');
            std::memcpy(d.data(), name, std::strlen(name));
            d[11] = type;
            // The length has one byte. A text field wider than 255 keeps the high part in the byte
            // for decimals: 300 is stored as 44 and 1, since 44 + 256 is 300.
            d[16] = static_cast<char>(length & 0xFF);
            d[17] = static_cast<char>(decimals);
            return d;
        };
        std::string out =
            h + field("NAME", 'C', 300 & 0xFF, 300 >> 8) + field("SUM", 'N', 5, 1) + field("OK", 'L', 1, 0) + "\x0D";
        // The first byte marks a record as live with a space or as deleted with an asterisk.
        // Fields have no separators, so the name must be padded to 300 and the sum has to be five
        // characters, or all that follows would shift.
        auto rec = [](char flag, const std::string& name, const char* sum, char ok) {
            std::string r(1, flag);
            r += name + std::string(300 - name.size(), ' ');
            r += sum;
            r.push_back(ok);
            return r;
        };
        out += rec(' ', "\xCF\xE5\xF2\xF0\xEE\xE2", " -1.5", 'T');  // 1251
        out += rec('*', "deleted", "  9.0", 'F');
        out += rec(' ', "\x8F\xA5\xE2\xE0\xAE\xA2", "     ", '?');  // 866
        return out;
    };
    EXPECT_EQ(formatOf(dbf(0)), cs::FileFormat::Dbf);
    const std::string as1251 = csvOf(dbf(0xC9));
    // A search with rfind from position 0 tests for a prefix. The last record is left out because
    // its bytes are in code page 866 and read as other letters here.
    EXPECT_EQ(as1251.rfind("NAME;SUM;OK\r\nПетров;-1,5;ИСТИНА\r\n", 0), 0u) << as1251;
    EXPECT_EQ(csvOf(dbf(0)), as1251);
    const std::string as866 = csvOf(dbf(0x65));
    // With the language byte for 866 it is the last record that reads correctly. Its blank number
    // and the "?" in the logical field are both unknown values and give empty fields.
    EXPECT_NE(as866.find("\r\nПетров;;\r\n"), std::string::npos) << as866;
    EXPECT_EQ(as866.find("deleted"), std::string::npos);

    // A header whose descriptors do not agree is no table: the bytes are judged as something else.
    std::string broken = dbf(0);
    // This is the type byte of the first descriptor, and 1 is not a letter that names a field
    // type.
    broken[32 + 11] = '\x01';
    auto opened = cs::openWorkbookBytes(broken, "b.xls");
    EXPECT_TRUE(!opened || opened.value()->format() != cs::FileFormat::Dbf);
}

// The register as each writer saved it gives the register's CSV, save what the writer itself lost.
TEST(WriterFixtures, EachKindGivesTheRegister)
{
    // The source workbook must give the register first. Were it wrong, the comparisons with the
    // files derived from it would mean nothing, so the test stops here.
    ASSERT_EQ(csvOfFile(fixture("register_source.xls")), kRegisterCsv);
    auto withDatesAsSerials = [](std::string csv) {
        // A date takes ten characters. Each one has to occur in the text, because replace throws
        // when find returns npos.
        for (auto [date, serial] : {std::pair{"05.03.2024", "45356"}, {"31.12.2023", "45291"}, {"29.02.2024", "45351"}})
            csv.replace(csv.find(date), 10, serial);
        return csv;
    };
    struct Case {
        const char* file;
        cs::FileFormat format;
        std::string expected;
    };
    const std::string serials = withDatesAsSerials(kRegisterCsv);
    std::string unquoted = serials;
    const std::string quoted = "\"Петрова; Анна \"\"Ш\"\"\"";
    // The name stays in quotes even without its inner ones, since it still contains the separator.
    unquoted.replace(unquoted.find(quoted), quoted.size(), "\"Петрова; Анна Ш\"");
    // The expected text depends on what each writer stored: real dates, bare serials, or a name
    // without its quotes. The dBase files have no header row of their own, so the field names take
    // the place of the first line and the rest of the register follows.
    const Case cases[] = {
        {"text_1251_semicolon.xls", cs::FileFormat::Text, kRegisterCsv},
        {"text_utf8_lo.xls", cs::FileFormat::Text, kRegisterCsv},
        {"text_comma_gnumeric.xls", cs::FileFormat::Text, kRegisterCsv},
        {"text_utf16_tab_sheetjs.xls", cs::FileFormat::Text, kRegisterCsv},
        {"register_lo.ods", cs::FileFormat::Ods, kRegisterCsv},
        {"register_gnumeric.ods", cs::FileFormat::Ods, kRegisterCsv},
        {"register_lo.fods", cs::FileFormat::Ods, kRegisterCsv},
        {"register_sheetjs.fods", cs::FileFormat::Ods, serials},  // the writer drops the date formats
        {"register_sheetjs.xlsb", cs::FileFormat::Xlsb, kRegisterCsv},
        {"register_lo_1251.dif", cs::FileFormat::Dif, kRegisterCsv},
        {"register_sheetjs.dif", cs::FileFormat::Dif, kRegisterCsv},
        {"register_gnumeric.dif", cs::FileFormat::Dif, serials},   // the writer stores serials
        {"register_lo.slk", cs::FileFormat::Sylk, serials},        // the writer stores no formats
        {"register_sheetjs.slk", cs::FileFormat::Sylk, unquoted},  // nor these, and drops inner quotes
        {"register_866.dbf", cs::FileFormat::Dbf,
         "NOMER;LS;FIO;DATA;SUMMA;PRIM\r\n" + kRegisterCsv.substr(kRegisterCsv.find("\r\n") + 2)},
        {"register_1251.dbf", cs::FileFormat::Dbf,
         "NOMER;LS;FIO;DATA;SUMMA;PRIM\r\n" + kRegisterCsv.substr(kRegisterCsv.find("\r\n") + 2)},
    };
    for (const Case& c : cases) {
        const std::string bytes = readFile(fixture(c.file));
        // Stopping on an empty read shows a missing fixture under its own name instead of as a
        // puzzling format mismatch.
        ASSERT_FALSE(bytes.empty()) << c.file;
        EXPECT_EQ(formatOf(bytes), c.format) << c.file;
        EXPECT_EQ(csvOf(bytes, c.file), c.expected) << c.file;
    }
    // Gnumeric's SYLK carries '?' for every Cyrillic letter; the rest of it is the register.
    const std::string gnumeric = csvOfFile(fixture("register_gnumeric.slk"));
    EXPECT_NE(gnumeric.find("1;00123;?????? ???? ????????;05.03.2024;1234,56;\r\n"), std::string::npos) << gnumeric;

    auto dates = cs::openWorkbookFile(fixture("dates1904_lo.ods"));
    ASSERT_TRUE(dates);
    EXPECT_TRUE(dates.value()->date1904());
    // The same dates, saved as OpenDocument and as .xls, must give equal text, which ties the 1904
    // handling of the two readers together.
    EXPECT_EQ(csvOfFile(fixture("dates1904_lo.ods")), csvOfFile(corpus() / "biff8_dates_1904.xls"));
}

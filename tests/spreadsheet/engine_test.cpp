// SPDX-License-Identifier: MIT
// The built-in engine's members on real files: open, values, formats, merges, SaveAs as CSV and XLS.
#include "spreadsheet/automation.h"

#include "core/text/cp1251.h"
#include "core/util/fault.h"
#include "core/util/file_io.h"
#include "core/util/path_text.h"
#include "test_support.h"

#include "support/test_data.h"

#include <gtest/gtest.h>

namespace ss = spreadsheet;
using spreadsheet_test::TempFolder;

namespace {

// Gives the text of the fault raised by Open. If Open succeeds, the test is marked as failed and
// an empty string returned, so the callers' searches fail too. ADD_FAILURE is used because FAIL()
// returns without a value and cannot stand in a function that returns a string.
std::string openFailure(const std::filesystem::path& path)
{
    ss::Object app(ss::kExcelProgId);
    app.put("DisplayAlerts", false);
    try {
        app.object("Workbooks").call("Open", path, 0);
    } catch (const core::Fault& fault) {
        EXPECT_EQ(fault.where(), "Workbooks:Open");
        return fault.what();
    }
    ADD_FAILURE() << "Open succeeded for " << path;
    return {};
}

// The engine writes CSV in code page 1251; the text is turned into UTF-8 to be compared with the
// literals here. The marker for an unreadable file equals no expected CSV, so the comparison fails
// with a visible cause.
std::string csvOf(const std::filesystem::path& path)
{
    auto bytes = core::readWholeFile(path);
    return bytes ? core::text::cp1251ToUtf8(*bytes) : std::string("<unreadable>");
}

}  // namespace

TEST(Engine, OpenOfMissingOrForeignFilesFailsWithTheReadersReason)
{
    TempFolder folder;
    // The Cyrillic name goes through pathFromUtf8, since Windows would read a narrow string in the
    // system's code page and look for another name.
    const std::string missing = openFailure(folder.path() / core::pathFromUtf8("нет.xls"));
    EXPECT_NE(missing.find("DISP_E_EXCEPTION"), std::string::npos) << missing;
    EXPECT_NE(missing.find("нет.xls"), std::string::npos) << missing;
    EXPECT_NE(missing.find("не найден"), std::string::npos) << missing;

    // The extension is right and the content is not, so the refusal has to come from reading the
    // bytes.
    ASSERT_TRUE(core::writeWholeFile(folder / "text.xls", "just some text, not a workbook\r\n").isOk());
    const std::string text = openFailure(folder / "text.xls");
    EXPECT_NE(text.find("DISP_E_EXCEPTION"), std::string::npos) << text;
    EXPECT_NE(text.find("text.xls"), std::string::npos) << text;

    const std::string encrypted = openFailure(test_support::workbookFolder() / "enc_biff8_rc4_cryptoapi.xls");
    EXPECT_NE(encrypted.find("зашифрован"), std::string::npos) << encrypted;
}

// Cells put through automation, saved by our writer, read back through the reader the engine opens files with.
TEST(Engine, ValuesFormatsAndMergesSurviveSaveAndOpen)
{
    TempFolder folder;
    const auto path = folder / "book.xls";
    {
        // This application quits before the second one opens the file, so what is checked after
        // that can come from the file alone.
        ss::Object app(ss::kExcelProgId);
        app.object("Workbooks").call("Add");
        ss::Object sheet = app.object("ActiveSheet");
        // Cells without indices stands for the whole sheet. The font must still be there on A2
        // after that cell is given a number format of its own.
        sheet.object("Cells").object("Font").put("Name", "Arial");
        ss::Object text = sheet.object("Cells", 1, 1);
        // The format has to be set before the value, because the conversion to text happens when
        // the value is put. The next cell gets the same date without this format and keeps it as a
        // date.
        text.put("NumberFormat", "@");
        text.put("Value", ss::DateTime::fromDate({2024, 3, 5}));  // a date into a text cell becomes its text
        ss::Object date = sheet.object("Cells", 1, 2);
        date.put("Value", ss::DateTime::fromDate({2024, 3, 5}));  // into a General cell: a number shown as a date
        ss::Object number = sheet.object("Cells", 2, 1);
        number.put("NumberFormat", "## ### ###0,00");
        number.put("Value", -0.5);
        sheet.object("Cells", 2, 2).put("Value", true);
        sheet.object("Cells", 2, 3).put("Value", "лишнее");
        sheet.object("Range", "B2", "C3").put("MergeCells", true);  // keeps only B2's value
        // Range is used in its different forms in this test: two corner addresses, two cell
        // objects as here, and a single "B2:C3" text.
        sheet.object("Range", sheet.object("Cells", 4, 1), sheet.object("Cells", 4, 3))
            .object("Borders")
            .put("LineStyle", 1);
        sheet.object("Cells", 4, 1).put("HorizontalAlignment", -4108);
        // The same facts are checked here in memory and again after reopening, which tells a
        // failure of the engine from one of the writer or the reader.
        EXPECT_EQ(text.get("Value").toText(), "05.03.2024");
        EXPECT_EQ(date.get("Value").type(), ss::VariantType::Date);
        EXPECT_TRUE(sheet.object("Range", "B2:C3").get("MergeCells").toLogical());
        app.object("ActiveWorkbook").call("SaveAs", path, -4143);
        app.call("Quit");
    }
    ss::Object app(ss::kExcelProgId);
    app.object("Workbooks").call("Open", path, 0);
    ss::Object sheet = app.object("ActiveSheet");
    ss::Object text = sheet.object("Cells", 1, 1);
    EXPECT_EQ(text.get("Value").type(), ss::VariantType::Text);
    EXPECT_EQ(text.get("Value").toText(), "05.03.2024");
    EXPECT_EQ(text.get("NumberFormat").toText(), "@");
    // An .xls cell holds a date as a plain number, so the type Date can come back just because the
    // number format was saved and is recognised as a date format.
    ss::Variant date = sheet.object("Cells", 1, 2).get("Value");
    EXPECT_EQ(date.type(), ss::VariantType::Date);
    EXPECT_EQ(date.toDate().serial, 45356.0);
    ss::Object number = sheet.object("Cells", 2, 1);
    EXPECT_EQ(number.get("Value").toDouble(), -0.5);
    EXPECT_EQ(number.get("NumberFormat").toText(), "## ### ###0,00");
    EXPECT_EQ(number.object("Font").get("Name").toText(), "Arial");
    EXPECT_TRUE(sheet.object("Cells", 2, 2).get("Value").toLogical());
    // C2 held text before the merge; saving must not bring it back.
    EXPECT_TRUE(sheet.object("Cells", 2, 3).get("Value").isEmpty());
    EXPECT_TRUE(sheet.object("Range", "B2:C3").get("MergeCells").toLogical());
    EXPECT_EQ(sheet.object("Range", "A4:C4").object("Borders").get("LineStyle").toInteger(), 1);
    EXPECT_EQ(sheet.object("Cells", 4, 1).get("HorizontalAlignment").toInteger(), -4108);
    // A4 alone was aligned. Its neighbour in the same bordered row still answers the default, so
    // the alignment did not spread with the borders.
    EXPECT_EQ(sheet.object("Cells", 4, 2).get("HorizontalAlignment").toInteger(), 1);
    app.call("Quit");
}

TEST(Engine, SaveAsCsvFromAnOpenedFileAndFromChangedCells)
{
    TempFolder folder;
    const auto book = folder / "book.xls";
    {
        ss::Object app(ss::kExcelProgId);
        app.object("Workbooks").call("Add");
        ss::Object sheet = app.object("ActiveSheet");
        // The text contains the field separator, so the CSV has to put it in quotes to keep it one
        // field.
        sheet.object("Cells", 1, 1).put("Value", "a;b");
        // B1 stays empty between two filled cells, and the second row ends before column C. The
        // lines below show both as empty fields: each row is written to the full width of three
        // columns.
        sheet.object("Cells", 1, 3).put("Value", 901010113);
        sheet.object("Cells", 2, 2).put("Value", 95.5);
        app.object("ActiveWorkbook").call("SaveAs", book, -4143);
        app.call("Quit");
    }
    ss::Object app(ss::kExcelProgId);
    app.put("DisplayAlerts", false);
    app.object("Workbooks").call("Open", book, 0);
    ss::Object workbook = app.object("ActiveWorkbook");
    // The first export is taken from the workbook as opened, the second after a cell has been
    // changed; the first two lines must be the same both times.
    workbook.call("SaveAs", folder / "streamed.csv", 6);
    EXPECT_EQ(csvOf(folder / "streamed.csv"), "\"a;b\";;901010113\r\n;95,5;\r\n");
    // A third row makes the sheet longer but not wider: "новое" is followed by two empty fields.
    app.object("ActiveSheet").object("Cells", 3, 1).put("Value", "новое");
    workbook.call("SaveAs", folder / "changed.csv", 6);
    EXPECT_EQ(csvOf(folder / "changed.csv"), "\"a;b\";;901010113\r\n;95,5;\r\nновое;;\r\n");
    try {
        // A format the engine does not write must be refused before a file appears under that
        // name; the check after the catch looks for one.
        workbook.call("SaveAs", folder / "book.xlsx", 51);
        ADD_FAILURE() << "an unsupported format was accepted";
    } catch (const core::Fault& fault) {
        EXPECT_EQ(fault.where(), "Workbook:SaveAs");
        EXPECT_NE(std::string(fault.what()).find("DISP_E_EXCEPTION"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "book.xlsx"));
    try {
        // SaveAs does not create missing parent folders, and its message has to name the file that
        // could not be saved.
        workbook.call("SaveAs", folder / "no" / "such" / "folder.csv", 6);
        ADD_FAILURE() << "saving into a missing folder succeeded";
    } catch (const core::Fault& fault) {
        EXPECT_NE(std::string(fault.what()).find("folder.csv"), std::string::npos) << fault.what();
    }
    app.call("Quit");
}

// Every workbook of the test corpus either opens and saves as CSV, or fails with a reason; none crashes.
TEST(Engine, SharedWorkbooksConvertOrFailWithAReason)
{
    TempFolder folder;
    const std::filesystem::path corpus = test_support::workbookFolder();
    int converted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const auto ext = entry.path().extension();
        if (ext != ".xls" && ext != ".xlsx")
            continue;
        // Each workbook gets a fresh application, so one that failed to open leaves nothing behind
        // for the next.
        ss::Object app(ss::kExcelProgId);
        app.put("DisplayAlerts", false);
        // The CSV goes to the temporary folder; the corpus itself is just read.
        const auto csv = folder / (entry.path().stem().string() + ".csv");
        try {
            app.object("Workbooks").call("Open", entry.path(), 0);
            app.object("ActiveWorkbook").call("SaveAs", csv, 6);
            ++converted;
            EXPECT_TRUE(std::filesystem::exists(csv)) << entry.path();
        } catch (const core::Fault& fault) {
            // The fault must name the workbook concerned, whatever the reason for it is.
            EXPECT_NE(std::string(fault.what()).find(entry.path().filename().string()), std::string::npos)
                << entry.path() << ": " << fault.what();
        }
        app.call("Quit");
    }
    // Without this the loop would also pass if every workbook were refused with a well-formed
    // reason.
    EXPECT_GT(converted, 30);
}

TEST(Engine, BorderEdgesAndDatesOfA1904Workbook)
{
    ss::Object app(ss::kExcelProgId);
    app.object("Workbooks").call("Add");
    ss::Object sheet = app.object("ActiveSheet");
    ss::Object box = sheet.object("Range", "B2:D4");
    // Index 7 puts a line on the left side of the range, not of each cell: B3 lies in the first
    // column and has it, C3 lies inside and answers -4142.
    box.object("Borders", 7).put("LineStyle", 1);   // left edge of the range
    box.object("Borders", 12).put("LineStyle", 1);  // lines between its rows
    auto line = [&](const char* cell) {
        return sheet.object("Range", cell).object("Borders", 7).get("LineStyle").toInteger();
    };
    EXPECT_EQ(line("B3"), 1);
    EXPECT_EQ(line("C3"), -4142);
    // The line between rows 2 and 3 runs along the foot of C2, yet Borders without an index still
    // answers -4142: one edge does not make the cell bordered.
    EXPECT_EQ(sheet.object("Range", "C2").object("Borders").get("LineStyle").toInteger(), -4142);
    app.call("Quit");

    // Dates go in and out as automation dates whatever the workbook's date system.
    const auto path = test_support::workbookFolder() / "biff8_dates_1904.xls";
    ss::Object other(ss::kExcelProgId);
    other.object("Workbooks").call("Open", path, 0);
    ss::Object cell = other.object("ActiveSheet").object("Cells", 200, 1);
    // The 1904 date system counts from a day 1462 days later, so in it the same date would be
    // 43894. The caller must see neither that number nor a date shifted by four years, but 45356
    // as in any other workbook.
    cell.put("Value", ss::DateTime::fromDate({2024, 3, 5}));
    EXPECT_EQ(cell.get("Value").toDate().serial, 45356.0);
    EXPECT_EQ(cell.get("Value").toText(), "05.03.2024");
    other.call("Quit");
}

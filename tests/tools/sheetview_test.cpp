// SPDX-License-Identifier: MIT
// The workbook viewer: the active sheet's texts as the CSV gets them, read-only, maximised.
#include "core/sheet/csv_writer.h"
#include "core/sheet/workbook_file.h"
#include "core/text/date.h"
#include "gui/recording_presenter.h"
#include "spreadsheet/spreadsheet.h"
#include "tools/sheetview/sheet_texts.h"
#include "tools/sheetview/sheet_window.h"

#include "support/temp_folder.h"
#include "support/test_data.h"

#include <QApplication>
#include <QTableView>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using tools::sheetview::SheetTexts;

namespace {

// Compares what the workbook viewer shows with what the CSV export writes for the same file.
// Window tests open a workbook through openWindow() and question the table's model; the corpus
// tests need no window and rebuild the CSV from SheetTexts, field by field, to match it with
// csvText(). The remaining tests cover files that cannot be opened and the lettering of columns.
const fs::path kCorpus = test_support::workbookFolder();

// The workbook generator asks for a reporter; this one drops both kinds of message.
struct Quiet : core::Reporter {
    void stop(std::string_view, std::string_view) override {}
    void info(std::string_view, std::string_view) override {}
};

class SheetView : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static because QApplication refers to argc and argv for as long as it exists.
        static int argc = 1;
        static char name[] = "sheetview_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }

    test_support::TempFolder m_temp;
    fs::path m_folder = m_temp.path();
    // Tests do not hand it to openWindow(), yet read the boxes from it, so it has to be alive
    // before that call.
    gui::RecordingPresenter m_boxes;
};

TEST_F(SheetView, ShowsTheTestWorkbookAsItsCsvHasIt)
{
    Quiet quiet;
    const fs::path workbook = m_folder / "test_00001.xls";
    ASSERT_TRUE(spreadsheet::MYCREATENEWXLS(workbook, quiet));
    auto window = tools::sheetview::openWindow({workbook});
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("test_00001.xls")));

    const QAbstractItemModel* model = window->view()->model();
    // The model counts from 0: the cells checked below reach row 104 and column 6, so a smaller
    // sheet must stop the test here.
    ASSERT_EQ(model->rowCount(), 105);
    ASSERT_EQ(model->columnCount(), 7);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("Тестовая таблица для конвертирования Xls в Csv"));
    // The title in the first row stretches over the full seven columns.
    EXPECT_EQ(window->view()->columnSpan(0, 0), 7);
    // Index 2 is the sheet's third row, the first one after the title and the empty row.
    EXPECT_EQ(model->index(2, 0).data().toString(),
              QString::fromStdString(core::text::formatDateLong(core::text::today())));
    EXPECT_EQ(model->index(2, 1).data().toString(), QStringLiteral("90101013"));
    // Numbers appear as in the CSV, with a decimal comma, and without a fraction when there is
    // none, as in the 94 below.
    EXPECT_EQ(model->index(2, 6).data().toString(), QStringLiteral("95,5"));
    EXPECT_EQ(model->index(3, 6).data().toString(), QStringLiteral("94"));
    EXPECT_TRUE(model->index(2, 6).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
    // An empty cell gives an invalid QVariant, not an empty string.
    EXPECT_FALSE(model->index(1, 0).data().isValid());  // the empty row
    EXPECT_EQ(model->index(104, 0).data().toString(), QStringLiteral("End table"));
    EXPECT_FALSE(model->flags(model->index(2, 6)) & Qt::ItemIsEditable);
    // Headers count as a spreadsheet does: column index 6 is G and row index 104 is 105.
    EXPECT_EQ(model->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("G"));
    EXPECT_EQ(model->headerData(104, Qt::Vertical, Qt::DisplayRole).toInt(), 105);
}

class CorpusTexts : public testing::TestWithParam<const char*> {};

TEST_P(CorpusTexts, AgreeWithTheCsvExport)
{
    const fs::path path = kCorpus / GetParam();
    core::Result<SheetTexts> texts = SheetTexts::load(path);
    // The status message is printed on failure, since reading the texts would make no sense after
    // it.
    ASSERT_TRUE(texts) << texts.status().message();
    std::string fromTexts;
    for (std::uint32_t row = 0; row < texts->rowCount(); ++row) {
        for (std::uint32_t column = 0; column < texts->columnCount(); ++column) {
            if (column > 0)
                fromTexts += ';';
            // Uses the export's own quoting, so a difference in the result can only come from the
            // cell texts or the size of the sheet.
            core::sheet::CsvWriter::appendField(fromTexts, texts->text(row, column));
        }
        fromTexts += "\r\n";
    }
    // The second way to the same text: the file is opened and loaded afresh, without SheetTexts.
    auto file = core::sheet::openWorkbookFile(path);
    ASSERT_TRUE(file);
    auto workbook = file.value()->load();
    ASSERT_TRUE(workbook);
    EXPECT_EQ(fromTexts, core::sheet::csvText(workbook.value()));
}

// The names are files in kCorpus. Both sides of the comparison are worked out at run time, so a
// further workbook needs only its name here and no stored result.
INSTANTIATE_TEST_SUITE_P(Workbooks, CorpusTexts,
                         testing::Values("biff8_dates_1900.xls", "biff8_errors_booleans.xls", "biff8_merged_cells.xls",
                                         "biff8_hidden_first_sheets.xls", "biff8_crlf_strings.xls",
                                         "biff5_cp1251_russian.xls", "xlsx_dates_1904.xlsx",
                                         "xlsx_errors_booleans.xlsx", "xlsx_cyrillic_pricelist.xlsx"));

TEST_F(SheetView, AWorkbookThatCannotBeReadGivesAClearMessage)
{
    std::ofstream(m_folder / "page.xls") << "<html><body><table><tr><td>1</td></tr></table>";  // readable as HTML
    std::ofstream(m_folder / "notes.xls") << "plain text, no workbook";
    for (const char* name : {"missing.xls", "notes.xls"}) {
        // Emptied for each name, or the second file would find two boxes.
        m_boxes.boxes.clear();
        EXPECT_EQ(tools::sheetview::openWindow({m_folder / name}), nullptr);
        ASSERT_EQ(m_boxes.boxes.size(), 1u);
        EXPECT_EQ(m_boxes.boxes[0].icon, gui::BoxIcon::Stop);
        EXPECT_EQ(m_boxes.boxes[0].title, QStringLiteral("Ошибка!"));
        EXPECT_TRUE(m_boxes.boxes[0].text.contains(QString::fromUtf8(name)));
    }
    // An empty list of files opens no window.
    EXPECT_EQ(tools::sheetview::openWindow({}), nullptr);
}

// Letters have no zero, so Z at 25 is followed by AA at 26. The two-letter names end at 26 + 26 x
// 26 - 1 = 701, and 16383 is the last column of an xlsx sheet.
TEST(ColumnName, CountsInLetters)
{
    EXPECT_EQ(tools::sheetview::columnName(0), QStringLiteral("A"));
    EXPECT_EQ(tools::sheetview::columnName(25), QStringLiteral("Z"));
    EXPECT_EQ(tools::sheetview::columnName(26), QStringLiteral("AA"));
    EXPECT_EQ(tools::sheetview::columnName(701), QStringLiteral("ZZ"));
    EXPECT_EQ(tools::sheetview::columnName(16383), QStringLiteral("XFD"));
}

}  // namespace

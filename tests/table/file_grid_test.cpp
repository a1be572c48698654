// SPDX-License-Identifier: MIT
// The file grid over a real catalogue: construction, button states, tooltips, actions, sorting, conversion.
#include "file_grid_fixture.h"

#include "core/dbf/table.h"
#include "spreadsheet/spreadsheet.h"

#include <QFontMetrics>

namespace {

using test::Opened;
namespace fs = std::filesystem;

// Drives the file grid as a user would, over a catalogue built from a temporary folder of
// workbooks and CSV files, and checks what it shows, enables, opens and writes back. The derived
// set-up fills the folder and then opens the window, so a test starts with three rows in name
// order and the cursor on alpha.xlsx. Actions end in the fixture's opened list, message boxes in
// its boxes list, and a conversion yields whatever the test put in conversion beforehand. Tests
// that change the folder afterwards have to close the work areas and build the table again before
// the grid sees it. Two parameterised suites run one body over a table of workbook and column
// pairs, and a separate fixture covers the empty folder.
class FileGridTest : public test::FileGridTest {
protected:
    // Three workbooks: book.xls with its twin, test_00001.xls without, Alpha.xlsx without.
    void SetUp() override
    {
        test::FileGridTest::SetUp();
        // The workbook is written before its twin, so the CSV is not the older file; the
        // out-of-date test relies on that when it expects csvOutOfDate() to start false.
        test::writeFile(work / "book.xls", 10);
        test::writeFile(work / "book.csv", 5);
        // The sizes 10, 200 and 3000 all differ and run in another order than the names, so a sort
        // by size gives book, alpha, test_00001 and can't be mistaken for the name order.
        test::writeFile(work / "test_00001.xls", 3000);
        test::writeFile(work / "Alpha.xlsx", 200);
        test::writeFile(work / "notes.txt", 1);
        // Comes after the files because the catalogue is read from the folder at this point; a
        // workbook written later stays out of the grid until the table is rebuilt.
        open();
    }

    // Column numbers count from 1, as the grid's own methods do, so the result can go straight
    // into cellText(), setCurrentColumn() or cellFill().
    int col(const char* name) const { return grid->findColumn(QString::fromLatin1(name)); }
};

// Red sits in the lowest byte: 255 + 178 * 256 + 178 * 65536 = 11711231. The colour numbers
// further down are read the same way, so 255 is red and 65535 is yellow.
TEST(MyRgb, PacksRedGreenBlue)
{
    EXPECT_EQ(table::MYRGB({255, 178, 178}), 11711231u);
    EXPECT_EQ(table::MYRGB({0, 255, 0}), 65280u);
    EXPECT_EQ(table::MYRGB({240, 240, 240}), 15790320u);
}

TEST_F(FileGridTest, BuildsNineColumnsWithHeadingsFootersAndWidths)
{
    // The expected widths are measured with the grid's own font, so the test holds whichever font
    // the machine supplies.
    const QFontMetrics metrics(grid->font());
    struct Expected {
        const char* name;
        QString heading;
        int width;
    };
    const int name = metrics.horizontalAdvance(QString(20, QLatin1Char('A')));
    const int date = metrics.horizontalAdvance(QStringLiteral("99099099")) + 24;
    const std::vector<Expected> expected{
        {"NN", QStringLiteral("№№"), metrics.horizontalAdvance(QStringLiteral("0№№0"))},
        {"FILE1", QStringLiteral("Имя файла"), name},
        {"SIZE1", QStringLiteral("Размер"), metrics.horizontalAdvance(QStringLiteral("000000000")) + 24},
        {"DATE1", QStringLiteral("Дата"), date},
        {"LCONV", QString(), 96},
        {"FILE2", QStringLiteral("Имя файла"), name},
        {"SIZE2", QStringLiteral("Размер"), metrics.horizontalAdvance(QStringLiteral("999999999")) + 24},
        {"DATE2", QStringLiteral("Дата"), date},
        {"ZERO", QString(), 0},
    };
    // Stops the test on a wrong count, since the loop below asks for columns 1 to 9 by number.
    ASSERT_EQ(grid->columnCount(), 9);
    for (int i = 1; i <= 9; ++i) {
        const auto& c = grid->column(i);
        // Grid columns count from 1 and the vector from 0, hence the shift by one.
        const auto& e = expected[static_cast<std::size_t>(i - 1)];
        EXPECT_EQ(c.name, QString::fromLatin1(e.name));
        EXPECT_EQ(c.heading, e.heading) << i;
        EXPECT_EQ(c.width, e.width) << i;
        // The footers read (1) to (8); the hidden ninth column has none.
        EXPECT_EQ(c.footing, i <= 8 ? QStringLiteral("(%1)").arg(i) : QString());
        // Sort orders skip the columns that can't be sorted: 2, 3, 4 give orders 1, 2, 3 and 6, 7,
        // 8 give 4, 5, 6, while the number, marker and filler columns have 0. SIZE1 is column 3
        // and therefore order 2, which the rebuild test checks later.
        EXPECT_EQ(c.order, (i >= 2 && i <= 4) ? i - 1 : (i >= 6 && i <= 8) ? i - 2 : 0) << i;
    }
    EXPECT_TRUE(grid->column(9).hidden);
    EXPECT_TRUE(grid->column(5).showsImages);
    EXPECT_EQ(grid->objectName(), QStringLiteral("oBrw1"));
    EXPECT_EQ(session.OBRW1, grid);
    // The cursor starts in column 2 because column 1 is frozen and can't become current.
    EXPECT_EQ(grid->currentColumn(), 2);
    EXPECT_EQ(grid->sortColumn(), 2);
    EXPECT_EQ(grid->frozenColumns(), 1);
    EXPECT_EQ(grid->rowHeight(), 36);
}

TEST_F(FileGridTest, ColourSlotsColumnColoursAndTheCursorRowRule)
{
    using gui::browse::Fill;
    // A Fill with one number is a solid colour, one with two runs from the first to the second.
    // Slot 6 is left out because its colour depends on the current column; it is checked
    // separately below.
    const std::vector<std::pair<int, Fill>> palette{
        {1, Fill(0)},         {2, Fill(15790320)},        {3, Fill(65535)},    {4, Fill(65280, 1711408)},
        {5, Fill(0)},         {9, Fill(65535)},           {10, Fill(65280, 1711408)}, {11, Fill(8421504)},
        {12, Fill(4915199, 61680)}, {13, Fill(16777215)}, {14, Fill(4682786, 65280)}, {15, Fill(8421504)}};
    for (const auto& [slot, fill] : palette)
        for (int column : {1, 2, 6, 8})
            EXPECT_EQ(grid->cellFill(column, slot), fill) << "slot " << slot << " column " << column;
    // The marker brings black on white, the hidden filler the background on the background.
    EXPECT_EQ(grid->cellFill(col("LCONV"), gui::browse::kCellText), Fill(0));
    EXPECT_EQ(grid->cellFill(col("LCONV"), gui::browse::kCellBack), Fill(16777215));
    // Text and background are the same colour here, so the filler shows nothing even if it is
    // painted.
    EXPECT_EQ(grid->cellFill(col("ZERO"), gui::browse::kCellText), Fill(15790320));
    EXPECT_EQ(grid->cellFill(col("ZERO"), gui::browse::kCellBack), Fill(15790320));
    EXPECT_EQ(grid->cellFill(col("LCONV"), gui::browse::kHeadBack), Fill(65280, 1711408));

    // Slot 6 of the cursor row: the current cell light yellow to red, the rest pink to grey, in every column.
    const Fill current(4915199, 255);
    const Fill rest(11711231, 8355711);
    // One column from the left half, the marker and one from the right half; moving between them
    // shows that the highlight follows the cursor and leaves the previous column.
    for (const char* now : {"FILE1", "LCONV", "DATE2"}) {
        grid->setCurrentColumn(col(now));
        for (int i = 1; i <= 9; ++i)
            EXPECT_EQ(grid->cellFill(i, gui::browse::kFocusBack), i == col(now) ? current : rest) << now << " " << i;
    }
    for (int i = 1; i <= 9; ++i)
        EXPECT_TRUE(grid->column(i).alwaysLit && grid->column(i).emptyAsBlank) << i;

    // The sort column's heading is left-aligned, the others centred.
    EXPECT_EQ(grid->column(2).headAlignRule(*grid, 2), Qt::AlignLeft);
    EXPECT_EQ(grid->column(3).headAlignRule(*grid, 3), Qt::AlignHCenter);
    grid->orderBy(col("SIZE1"));
    EXPECT_EQ(grid->column(2).headAlignRule(*grid, 2), Qt::AlignHCenter);
    EXPECT_EQ(grid->column(3).headAlignRule(*grid, 3), Qt::AlignLeft);
}

TEST_F(FileGridTest, FitsTheBandsToWholeRowsAndWidensTheFolderButton)
{
    // 500 high: (500 - 34 - 27) mod 36 = 7, less 2 for the border: the footer grows by 2, the header by 3.
    EXPECT_EQ(grid->footerHeight(), 27 + 2);
    EXPECT_EQ(grid->headerHeight(), 34 + 3);
    EXPECT_EQ(grid->visibleRows(), 12);
    // The bands and rows fill the area exactly: 37 + 29 + 12 * 36 = 498, which is the 500 less the
    // 2 for the border. A remainder would leave a strip or a cut row at the bottom.
    EXPECT_EQ(grid->headerHeight() + grid->footerHeight() + 12 * 36, grid->areaSize().height());
    // The map has one entry for each visible row, and 0 means that no record is known for that row
    // yet.
    EXPECT_EQ(grid->aRowPosRec(), std::vector<long>(12, 0));
    EXPECT_EQ(folderButton->x() + folderButton->width(), grid->x() + grid->width());
    EXPECT_EQ(folderButton->width(), 47);
}

// The table holds the names in lower case, so Alpha.xlsx on disk appears as alpha.xlsx. Tests look
// rows up by the table's form but expect the disk's form when a file is opened.
TEST_F(FileGridTest, RowsShowTheCatalogueInNameOrderNumberedFromOne)
{
    EXPECT_EQ(grid->source().rowCount(), 3);  // notes.txt is no workbook
    const std::vector<QString> names{QStringLiteral("alpha.xlsx"), QStringLiteral("book.xls"),
                                     QStringLiteral("test_00001.xls")};
    grid->goTop();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(grid->cellText(col("FILE1")), names[static_cast<std::size_t>(i)]);
        EXPECT_EQ(grid->cellText(col("NN")), QString::number(i + 1));
        grid->goDown();
    }
    goToWorkbook(QStringLiteral("book.xls"));
    // Sizes are right-aligned in 11 characters with a space between thousands: 10 has nine blanks
    // before it, 3 000 has six.
    EXPECT_EQ(grid->cellText(col("SIZE1")), QStringLiteral("         10"));
    EXPECT_EQ(grid->cellText(col("FILE2")), QStringLiteral("book.csv"));
    goToWorkbook(QStringLiteral("test_00001.xls"));
    EXPECT_EQ(grid->cellText(col("SIZE1")), QStringLiteral("      3 000"));
    // A row without twin shows blanks, not "0" or an empty date's points.
    EXPECT_EQ(grid->cellText(col("FILE2")), QString());
    EXPECT_EQ(grid->cellText(col("SIZE2")), QString());
    EXPECT_EQ(grid->cellText(col("DATE2")), QString());
}

// One cell and the button it should enable: convert true means Convert is on and View off, false
// the reverse.
struct ButtonCase {
    const char* name;
    const char* workbook;
    const char* column;
    bool convert;
};

class ButtonStateTest : public FileGridTest, public testing::WithParamInterface<ButtonCase> {};

// The two expectations are opposites, so a state with both buttons on or both off fails for any
// case.
TEST_P(ButtonStateTest, ExactlyOneActionButtonIsEnabled)
{
    goToWorkbook(QString::fromLatin1(GetParam().workbook));
    grid->setCurrentColumn(col(GetParam().column));
    EXPECT_EQ(convertButton->isEnabled(), GetParam().convert);
    EXPECT_EQ(viewButton->isEnabled(), !GetParam().convert);
}

// Convert is expected just for the marker of a row without CSV. The other cases change either the
// column or the row from that one and fall back to View, even on an empty CSV cell.
INSTANTIATE_TEST_SUITE_P(Table, ButtonStateTest, testing::Values(
    ButtonCase{"MarkerWithoutCsvConverts", "test_00001.xls", "LCONV", true},
    ButtonCase{"MarkerWithCsvViews", "book.xls", "LCONV", false},
    ButtonCase{"NameWithoutCsvViews", "test_00001.xls", "FILE1", false},
    ButtonCase{"CsvSizeWithCsvViews", "book.xls", "SIZE2", false},
    ButtonCase{"CsvNameWithoutCsvViews", "alpha.xlsx", "FILE2", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The cursor is on the name column at this point, so the buttons have to be right before any
// cursor movement has triggered an update.
TEST_F(FileGridTest, JustAfterStartConvertIsDisabledAndViewEnabled)
{
    EXPECT_FALSE(convertButton->isEnabled());
    EXPECT_TRUE(viewButton->isEnabled());
}

TEST_F(FileGridTest, WithoutAPanelTheButtonsAreFoundByName)
{
    grid->setButtons(nullptr);
    // The capitals differ from the "Button_Conv" named below, so this also shows that the lookup
    // ignores case.
    convertButton->setObjectName(QStringLiteral("BUTTON_CONV"));
    goToWorkbook(QStringLiteral("test_00001.xls"));
    grid->setCurrentColumn(col("LCONV"));
    EXPECT_TRUE(convertButton->isEnabled());
    EXPECT_FALSE(viewButton->isEnabled());
    grid->setCurrentColumn(col("FILE1"));
    EXPECT_FALSE(convertButton->isEnabled());
    EXPECT_TRUE(viewButton->isEnabled());
    // No "Button_Conv" (the window is still being built): nothing is touched.
    convertButton->setObjectName(QString());
    grid->setCurrentColumn(col("LCONV"));
    // With the button found, the marker of this row would have disabled View, as it did above; it
    // keeps the state from the FILE1 step because the update gives up as a whole.
    EXPECT_TRUE(viewButton->isEnabled());
}

TEST_F(FileGridTest, ButtonsFollowKeyboardAndClicks)
{
    show();
    goToWorkbook(QStringLiteral("test_00001.xls"));
    // Three steps right from column 2 reach the marker in column 5.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(grid, Qt::Key_Right);
    ASSERT_EQ(grid->currentColumn(), col("LCONV"));
    EXPECT_TRUE(convertButton->isEnabled());
    QTest::keyClick(grid, Qt::Key_Up);  // test_00001.xls is last: book.xls, which has its CSV
    EXPECT_FALSE(convertButton->isEnabled());
    // The cursor is on book.xls, so the row below it is test_00001.xls again; the click changes
    // the row while the column stays on the marker.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->cellRect(grid->cursorRow() + 1, col("LCONV")).center());
    EXPECT_TRUE(convertButton->isEnabled());
}

// What each way of pressing Enter does on a cell; the buttons act only when enabled.
struct ActionCase {
    const char* name;
    const char* workbook;
    const char* column;
    Opened expected;
};

class ActionTest : public FileGridTest, public testing::WithParamInterface<ActionCase> {
protected:
    void SetUp() override
    {
        FileGridTest::SetUp();
        show();
        goToWorkbook(QString::fromLatin1(GetParam().workbook));
        grid->setCurrentColumn(col(GetParam().column));
        // A column that could not become current would make the later checks run on another cell,
        // so the set-up fails here instead.
        ASSERT_EQ(grid->currentColumn(), col(GetParam().column));
    }
    // Checks that exactly one action ran, then empties the list so that the next way of triggering
    // it starts from zero. The cursor check holds for the converting case too, because no
    // conversion result is set and the attempt counts as failed.
    void expectOnce(const char* how)
    {
        ASSERT_EQ(opened.size(), 1u) << how;
        EXPECT_EQ(opened[0], GetParam().expected) << how;
        opened.clear();
        // Nothing was converted: the cursor stays where it was.
        EXPECT_EQ(grid->currentColumn(), col(GetParam().column)) << how;
    }
};

TEST_P(ActionTest, EnterF2DoubleClickAndTheEnabledButtonRunTheCellsAction)
{
    QTest::keyClick(grid, Qt::Key_Return);
    expectOnce("Enter");
    QTest::keyClick(grid, Qt::Key_F2);
    expectOnce("F2");
    // A real double-click arrives as a click followed by a double-click event, so both are sent.
    // The single entry expected afterwards shows that the first click opens nothing by itself.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(grid->currentColumn()));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(grid->currentColumn()));
    expectOnce("double-click");
    // Both pointers are picked before anything is clicked, so they can't swap roles halfway
    // through.
    QPushButton* enabled = convertButton->isEnabled() ? convertButton : viewButton;
    QPushButton* disabled = convertButton->isEnabled() ? viewButton : convertButton;
    QTest::mouseClick(disabled, Qt::LeftButton);
    // The buttons act through a posted event, so the queue has to be emptied before the empty list
    // proves that the disabled button did nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.empty());
    QTest::mouseClick(enabled, Qt::LeftButton);
    EXPECT_TRUE(opened.empty());  // the Enter is posted: it runs from the event loop
    // The button has given the focus back to the grid before the posted key arrives.
    EXPECT_TRUE(grid->hasFocus());
    QCoreApplication::processEvents();
    expectOnce("button");
}

// On a row with a CSV the workbook's name still opens the workbook, while the size, date and
// marker cells tried here open the CSV. Without a CSV those cells lead to the workbook, and the
// marker converts. Files are expected under their disk names, hence Alpha.xlsx for the row
// alpha.xlsx.
INSTANTIATE_TEST_SUITE_P(Table, ActionTest, testing::Values(
    ActionCase{"NameOpensTheWorkbookEvenWithCsv", "book.xls", "FILE1", {"workbook", "book.xls"}},
    ActionCase{"SizeOpensTheCsv", "book.xls", "SIZE1", {"notepad", "book.csv"}},
    ActionCase{"CsvDateOpensTheCsv", "book.xls", "DATE2", {"notepad", "book.csv"}},
    ActionCase{"DateWithoutCsvOpensTheWorkbook", "test_00001.xls", "DATE1", {"workbook", "test_00001.xls"}},
    ActionCase{"EmptyCsvNameOpensTheWorkbook", "alpha.xlsx", "FILE2", {"workbook", "Alpha.xlsx"}},
    ActionCase{"MarkerWithCsvViewsInsteadOfConverting", "book.xls", "LCONV", {"notepad", "book.csv"}},
    ActionCase{"MarkerWithoutCsvConverts", "alpha.xlsx", "LCONV", {"convert", "Alpha.xlsx"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Tried both ways, by a direct call and by the keyboard: a request for column 1 ends on column 2,
// and Left from column 2 stays there.
TEST_F(FileGridTest, TheFrozenNumberColumnNeverBecomesCurrent)
{
    grid->setCurrentColumn(1);
    EXPECT_EQ(grid->currentColumn(), 2);
    QTest::keyClick(grid, Qt::Key_Left);
    EXPECT_EQ(grid->currentColumn(), 2);
}

TEST_F(FileGridTest, TooltipsUseThePaintedRowsAndTheCursorRow)
{
    auto tip = [this](int row, const char* column) {
        return grid->ON_TOOLTIP(*grid, col(column), row);
    };
    // Before any paint the map is empty: only the cursor row (row 1, alpha.xlsx) answers, from the current record.
    EXPECT_EQ(tip(2, "FILE1"), QString());
    EXPECT_EQ(tip(1, "FILE1"), QStringLiteral("Открыть alpha.xlsx"));
    // Answering for the cursor row also fills its entry in the map; row 1 is entry 0.
    EXPECT_EQ(grid->aRowPosRec()[0], grid->source().recordNumber());
    // The first paint stores nothing; the next ones store every row but the cursor row.
    grid->grab();
    EXPECT_EQ(tip(2, "FILE1"), QString());
    grid->grab();
    // A tooltip for another row has to read that row's record, so the current record is remembered
    // here to show at the end that the grid returns to it.
    const long cursorRecord = grid->source().recordNumber();
    EXPECT_EQ(tip(2, "FILE1"), QStringLiteral("Открыть book.xls"));
    EXPECT_EQ(tip(2, "FILE2"), QStringLiteral("Открыть book.csv"));
    EXPECT_EQ(tip(2, "LCONV"), QString());  // converted
    EXPECT_EQ(tip(3, "LCONV"), QStringLiteral("Конвертировать test_00001.xls"));
    EXPECT_EQ(tip(3, "FILE2"), QString());
    EXPECT_EQ(tip(1, "FILE2"), QString());
    for (const char* other : {"NN", "SIZE1", "DATE1", "SIZE2", "DATE2"})
        EXPECT_EQ(tip(2, other), QString()) << other;
    EXPECT_EQ(tip(gui::browse::kRowHeader, "FILE1"), QString());
    EXPECT_EQ(tip(gui::browse::kRowFooter, "FILE1"), QString());
    EXPECT_EQ(tip(4, "FILE1"), QString());   // a row without record: its entry stays 0
    EXPECT_EQ(tip(13, "FILE1"), QString());  // beyond the map
    EXPECT_EQ(grid->source().recordNumber(), cursorRecord);  // the table is put back
}

// The map is filled for plain rows while painting, but the cursor can move between two paints.
// Moving it without a paint and then with one checks that the tooltip matches the visible row even
// when an entry is missing or was stored for an earlier cursor position.
TEST_F(FileGridTest, TooltipOverTheCursorRowNamesWhatItShows)
{
    grid->grab();
    grid->grab();
    grid->goDown();  // the cursor now shows book.xls on row 2, whose entry names book.xls already
    grid->goUp();    // back to alpha.xlsx on row 1: row 1 was never painted as a plain row
    EXPECT_EQ(grid->ON_TOOLTIP(*grid, col("FILE1"), 1), QStringLiteral("Открыть alpha.xlsx"));
    grid->goDown();
    grid->grab();  // row 1 is painted as a plain row now (alpha), row 2 is the cursor
    grid->goUp();
    EXPECT_EQ(grid->ON_TOOLTIP(*grid, col("FILE1"), 1), QStringLiteral("Открыть alpha.xlsx"));
    EXPECT_EQ(grid->ON_TOOLTIP(*grid, col("FILE1"), 2), QStringLiteral("Открыть book.xls"));
}

TEST_F(FileGridTest, SortingBySizeAscendingThenDescendingRenumbers)
{
    show();
    goToWorkbook(QStringLiteral("book.xls"));
    // Computed once and used for both double-clicks: the first sorts ascending, the second on the
    // same heading turns the order round.
    const QPoint header = grid->cellRect(gui::browse::kRowHeader, col("SIZE1")).center();
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, header);
    EXPECT_EQ(grid->sortColumn(), col("SIZE1"));
    EXPECT_EQ(grid->currentColumn(), col("SIZE1"));
    EXPECT_EQ(field("FILE1"), QStringLiteral("book.xls"));  // the record stays current
    // Walks the three rows from the top in the current order and leaves the cursor at the end, so
    // the check that the record stayed current has to come before the first call.
    auto column = [this](const char* name) {
        std::vector<QString> values;
        grid->goTop();
        for (int i = 0; i < 3; ++i, grid->goDown())
            values.push_back(grid->cellText(col(name)).trimmed());
        return values;
    };
    using Names = std::vector<QString>;
    EXPECT_EQ(column("FILE1"), (Names{QStringLiteral("book.xls"), QStringLiteral("alpha.xlsx"),
                                      QStringLiteral("test_00001.xls")}));
    // The numbers belong to the position in the sorted list and not to the record, so they read 1,
    // 2, 3 in both directions.
    EXPECT_EQ(column("NN"), (Names{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, header);
    EXPECT_TRUE(grid->source().descending());
    EXPECT_EQ(column("FILE1"), (Names{QStringLiteral("test_00001.xls"), QStringLiteral("alpha.xlsx"),
                                      QStringLiteral("book.xls")}));
    EXPECT_EQ(column("NN"), (Names{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    // The marker column has no order.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {},
                       grid->cellRect(gui::browse::kRowHeader, col("LCONV")).center());
    EXPECT_EQ(grid->sortColumn(), col("SIZE1"));
}

TEST_F(FileGridTest, ConversionWritesTheRowAndMovesToTheCsvName)
{
    show();
    goToWorkbook(QStringLiteral("test_00001.xls"));
    grid->setCurrentColumn(col("LCONV"));
    // Has to be set before Enter, as the conversion takes its result from here; left unset, the
    // conversion fails, as the next test shows.
    conversion = table::Conversion{"test_00001.csv", 2070, core::text::Date{2024, 5, 6}};
    QTest::keyClick(grid, Qt::Key_Return);
    ASSERT_EQ(opened, (std::vector<Opened>{{"convert", "test_00001.xls"}}));
    EXPECT_EQ(field("FILE1"), QStringLiteral("test_00001.xls"));
    EXPECT_EQ(field("FILE2"), QStringLiteral("test_00001.csv"));
    EXPECT_EQ(grid->cellText(col("SIZE2")), QStringLiteral("      2 070"));
    EXPECT_EQ(grid->cellText(col("DATE2")), QStringLiteral("06.05.24"));
    EXPECT_EQ(std::get<bool>(grid->source().field("LCONV")), true);
    EXPECT_EQ(grid->currentColumn(), col("FILE2"));
    // The row now has its CSV and the cursor has left the marker, so the buttons must have been
    // updated after the write.
    EXPECT_FALSE(convertButton->isEnabled());
    EXPECT_TRUE(viewButton->isEnabled());
    // Committed: the file on disk holds the row.
    core::dbf::Table& table = core::dbf::workAreas().table("DBMAIN");
    // The row's lock must be released once the result is written, otherwise later changes to the
    // record would be held up.
    EXPECT_FALSE(table.isLocked(table.recNo()));
    // The CSV now opens from its own column.
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_EQ(opened.back(), (Opened{"notepad", "test_00001.csv"}));
}

// No conversion result is set, so the attempt is recorded and then fails. The cursor stays on the
// marker and Convert stays enabled, which lets the user try again at once.
TEST_F(FileGridTest, FailedConversionWritesFalseAndKeepsTheCursorOnTheMarker)
{
    show();
    goToWorkbook(QStringLiteral("test_00001.xls"));
    grid->setCurrentColumn(col("LCONV"));
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(std::get<bool>(grid->source().field("LCONV")), false);
    EXPECT_EQ(field("FILE2"), QString());
    EXPECT_EQ(grid->currentColumn(), col("LCONV"));
    EXPECT_TRUE(convertButton->isEnabled());
}

TEST_F(FileGridTest, ResultGoesToItsOwnRowWhenTheCursorMovedDuringTheConversion)
{
    show();
    goToWorkbook(QStringLiteral("alpha.xlsx"));
    grid->setCurrentColumn(col("LCONV"));
    conversion = table::Conversion{"Alpha.csv", 12, core::text::Date{2024, 1, 2}};
    int raised = 0;
    grid->showRunningConversion = [&raised] { ++raised; };
    // Runs inside the outer Enter, while the conversion of alpha.xlsx is still going on. Two steps
    // down lead to test_00001.xls, where Enter only raises the window; on book.xls it opens the
    // CSV.
    duringConversion = [this] {
        // The user works in the grid while the conversion window is open; a second Enter converts nothing
        // and brings the running conversion's window to the front, while a converted row's CSV still opens.
        QTest::keyClick(grid, Qt::Key_Down);
        QTest::keyClick(grid, Qt::Key_Down);
        QTest::keyClick(grid, Qt::Key_Return);
        goToWorkbook(QStringLiteral("book.xls"));
        grid->setCurrentColumn(col("LCONV"));
        QTest::keyClick(grid, Qt::Key_Return);
    };
    QTest::keyClick(grid, Qt::Key_Return);
    // Two entries: the conversion of alpha.xlsx and the CSV of book.xls. The Enter on
    // test_00001.xls left none and shows up in raised instead.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], (Opened{"notepad", "book.csv"}));
    EXPECT_EQ(raised, 1);
    // The grid has gone back to the converted row although the cursor was on book.xls when the
    // conversion ended.
    EXPECT_EQ(field("FILE1"), QStringLiteral("alpha.xlsx"));
    EXPECT_EQ(field("FILE2"), QStringLiteral("Alpha.csv"));
    goToWorkbook(QStringLiteral("test_00001.xls"));
    EXPECT_EQ(field("FILE2"), QString());
}

TEST_F(FileGridTest, AConversionOutlivingARebuildWritesNothingIntoTheNewTable)
{
    show();
    goToWorkbook(QStringLiteral("alpha.xlsx"));
    grid->setCurrentColumn(col("LCONV"));
    // A successful result on purpose: a failed one would leave FILE2 empty anyway and prove
    // nothing.
    conversion = table::Conversion{"Alpha.csv", 12, core::text::Date{2024, 1, 2}};
    duringConversion = [this] {
        EXPECT_TRUE(grid->isConverting());  // what the main window asks before it changes the folder
        // The old table is closed before the new one is created at the same path; then the index
        // is opened and the grid is told, in that order. The later rebuild tests follow the same
        // steps.
        core::dbf::workAreas().closeAll();
        const fs::path tablePath = fs::path(folder.path().toStdString()) / "tabvert.dbf";
        catalogue::MYCREATEDBFDIR(tablePath, work);
        catalogue::MYUSEDBFINDEX(tablePath);
        grid->catalogueRebuilt();
    };
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_FALSE(grid->isConverting());
    // The same record number names a row of the rebuilt table now; nothing of the old conversion lands there.
    goToWorkbook(QStringLiteral("alpha.xlsx"));
    EXPECT_EQ(field("FILE2"), QString());
    EXPECT_EQ(std::get<bool>(grid->source().field("LCONV")), false);
    EXPECT_EQ(grid->currentColumn(), 2);
}

TEST_F(FileGridTest, CsvNameInCapitalsOpensInNotepadUnderItsRealName)
{
    // The window goes first because its grid reads the open table; after that the work areas can
    // be closed and the folder changed. open() then builds both anew.
    window.reset();
    core::dbf::workAreas().closeAll();
    fs::remove(work / "book.csv");
    test::writeFile(work / "REPORT.XLS", 7);
    test::writeFile(work / "REPORT.CSV", 3);
    open();
    goToWorkbook(QStringLiteral("report.xls"));
    // The table has the name in lower case, yet the file is expected to open as REPORT.CSV, so the
    // real name must be found on disk and not taken from the field.
    EXPECT_EQ(field("FILE2"), QStringLiteral("report.csv"));
    grid->setCurrentColumn(col("FILE2"));
    grid->FieldEditFile();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (Opened{"notepad", "REPORT.CSV"}));
    grid->setCurrentColumn(col("FILE1"));
    grid->FieldEditFile();
    EXPECT_EQ(opened.back(), (Opened{"workbook", "REPORT.XLS"}));
}

TEST_F(FileGridTest, NamesTheCodePageCannotHoldShowAsOnDisk)
{
    window.reset();
    core::dbf::workAreas().closeAll();
    test::writeFile(work / "报告.xls", 5);
    test::writeFile(work / "报告.csv", 5);
    // Both Chinese names have two characters and so become the same text in the table. Two
    // different names on the screen therefore can't come from the table alone.
    test::writeFile(work / "数据.xls", 6);
    test::writeFile(work / "Реестр.XLS", 7);
    open();
    // The table holds "??.xls" for both Chinese names; the grid shows which is which.
    QStringList shown;
    QStringList twins;
    grid->goTop();
    for (long i = 0; i < grid->source().rowCount(); ++i, grid->goDown()) {
        shown << grid->cellText(col("FILE1")).trimmed();
        twins << grid->cellText(col("FILE2")).trimmed();
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("报告.xls"))) << shown.join(u' ').toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("数据.xls")));
    EXPECT_TRUE(twins.contains(QStringLiteral("报告.csv")));
    // A name the code page holds keeps the table's form.
    EXPECT_TRUE(shown.contains(QStringLiteral("реестр.xls")));
    // Joined into one string, so a single question mark in any of the shown workbook names fails
    // the check.
    EXPECT_FALSE(shown.join(QString()).contains(QLatin1Char('?')));
}

// The sample is a run of nines as long as the largest number, between two zeros: 9999 gives 0,
// 9999, 0 and 10000 gives 0, 99999, 0. An empty table still counts as one digit.
TEST(RowNumberSample, ADigitEachSideOfTheLargestNumber)
{
    EXPECT_EQ(table::rowNumberSample(0), "090");
    EXPECT_EQ(table::rowNumberSample(8), "090");
    EXPECT_EQ(table::rowNumberSample(9999), "099990");
    EXPECT_EQ(table::rowNumberSample(10000), "0999990");
    EXPECT_EQ(table::rowNumberSample(100000), "09999990");
}

TEST_F(FileGridTest, NumberColumnHoldsFiveDigitRowNumbers)
{
    window.reset();
    core::dbf::workAreas().closeAll();
    // Ten thousand empty files on top of the three workbooks bring the row numbers to five digits.
    for (int i = 0; i < 10000; ++i)
        std::ofstream(work / (std::string("w") += std::to_string(i) + ".xls"));
    open();
    ASSERT_GE(grid->source().rowCount(), 10000);
    grid->goBottom();
    // The last row's number equals the row count because numbering starts at 1 and has no gaps; it
    // is also the widest text the column has to hold.
    const QString last = grid->cellText(1).trimmed();
    EXPECT_EQ(last, QString::number(grid->source().rowCount()));
    // The cell's text goes inside 2 pixels on the left and 3 on the right.
    EXPECT_GE(grid->column(1).width - 5, QFontMetrics(grid->font()).horizontalAdvance(last));
}

TEST_F(FileGridTest, RebuildIntoALargerFolderWidensTheNumberColumnWithinTheGrid)
{
    const int numbers = grid->column(1).width;
    // Both widths are kept, since the name column gives up exactly what the number column gains:
    // their sum must stay the same, and after the rebuild for the small folder both must be back
    // at these values.
    const int names = grid->column(2).width;
    core::dbf::workAreas().closeAll();
    for (int i = 0; i < 10000; ++i)
        std::ofstream(work / (std::string("w") += std::to_string(i) + ".xls"));
    const fs::path tablePath = fs::path(folder.path().toStdString()) / "tabvert.dbf";
    catalogue::MYCREATEDBFDIR(tablePath, work);
    catalogue::MYUSEDBFINDEX(tablePath);
    grid->catalogueRebuilt();
    const QFontMetrics metrics(grid->font());
    EXPECT_GE(grid->column(1).width - 5, metrics.horizontalAdvance(QString::number(grid->source().rowCount())));
    EXPECT_GT(grid->column(1).width, numbers);
    EXPECT_EQ(grid->column(1).width + grid->column(2).width, numbers + names) << "the grid's width stays";
    // And back, for a small folder.
    core::dbf::workAreas().closeAll();
    for (int i = 0; i < 10000; ++i)
        fs::remove(work / (std::string("w") += std::to_string(i) + ".xls"));
    catalogue::MYCREATEDBFDIR(tablePath, work);
    catalogue::MYUSEDBFINDEX(tablePath);
    grid->catalogueRebuilt();
    EXPECT_EQ(grid->column(1).width, numbers);
    EXPECT_EQ(grid->column(2).width, names);
}

TEST_F(FileGridTest, RebuildKeepsTheChosenOrderTrueToTheTable)
{
    show();
    grid->orderBy(col("SIZE1"));
    // The second call on the same column reverses it to descending, as a second double-click on
    // the heading does.
    grid->orderBy(col("SIZE1"));
    ASSERT_TRUE(grid->source().descending());
    // A hidden window is not painted, so nothing reads the table while it is closed and nothing
    // fills the row map before the check at the end.
    window->hide();
    core::dbf::workAreas().closeAll();
    test::writeFile(work / "zeta.xls", 1);
    const fs::path tablePath = fs::path(folder.path().toStdString()) / "tabvert.dbf";
    catalogue::MYCREATEDBFDIR(tablePath, work);
    catalogue::MYUSEDBFINDEX(tablePath);
    grid->catalogueRebuilt();
    EXPECT_EQ(grid->source().rowCount(), 4);
    EXPECT_EQ(grid->source().order(), 2);
    EXPECT_TRUE(grid->source().descending());
    EXPECT_EQ(grid->sortColumn(), col("SIZE1"));
    // The rebuild keeps the sort column but puts the cursor back on the first row and the name
    // column; sort column and current column may therefore differ.
    EXPECT_EQ(grid->currentColumn(), 2);
    EXPECT_EQ(grid->cursorRow(), 1);
    EXPECT_EQ(field("FILE1"), QStringLiteral("test_00001.xls"));  // the largest, first
    // The old entries name records of the previous table, so they must be cleared or tooltips
    // would describe the wrong files.
    EXPECT_EQ(grid->aRowPosRec(), std::vector<long>(12, 0));
}

// Opens the window over a folder without any workbook, so the grid has columns but no record to
// stand on.
class EmptyCatalogueTest : public test::FileGridTest {
protected:
    void SetUp() override
    {
        test::FileGridTest::SetUp();
        open();
        show();
    }
};

TEST_F(EmptyCatalogueTest, NothingHappensAndConvertIsEnabledOnTheMarker)
{
    // Row 0 means no row at all; with records the cursor row starts at 1.
    EXPECT_EQ(grid->cursorRow(), 0);
    EXPECT_EQ(grid->currentColumn(), 2);
    grid->setCurrentColumn(grid->findColumn(QStringLiteral("LCONV")));
    // The button rule still gives an answer without a record: no CSV on the marker means Convert.
    // That is why the key presses and clicks that follow have to be harmless on their own.
    EXPECT_TRUE(convertButton->isEnabled());
    EXPECT_FALSE(viewButton->isEnabled());
    QTest::keyClick(grid, Qt::Key_Return);
    QTest::keyClick(grid, Qt::Key_F2);
    QTest::mouseClick(convertButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    grid->setCurrentColumn(2);
    QTest::mouseClick(viewButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(grid->ON_TOOLTIP(*grid, 2, 1), QString());
    // Painting without a single record is exercised too, as it takes another path than filled
    // rows.
    const QImage image = grid->grab().toImage();
    EXPECT_FALSE(image.isNull());
}

}  // namespace

TEST_F(FileGridTest, ACsvOlderThanItsWorkbookIsOutOfDate)
{
    goToWorkbook(QStringLiteral("book.xls"));
    const int date2 = col("DATE2");
    EXPECT_FALSE(grid->csvOutOfDate());
    // The top colour 0 is the normal black text; the check after the change looks for any other
    // value, so the shade of the warning can change without touching this test.
    EXPECT_EQ(grid->cellFill(date2, gui::browse::kCellText).top, 0u);
    // The workbook changed an hour after its CSV was written.
    fs::last_write_time(work / "book.csv", fs::last_write_time(work / "book.xls") - std::chrono::hours(1));
    EXPECT_TRUE(grid->csvOutOfDate());
    EXPECT_NE(grid->cellFill(date2, gui::browse::kCellText).top, 0u);
    // The warning takes the place of the usual tooltip that offers to open the CSV.
    EXPECT_EQ(grid->ON_TOOLTIP(*grid, col("FILE2"), grid->nRowPos()),
              QStringLiteral("Книга изменена после конвертирования"));
    EXPECT_EQ(grid->cellFill(col("DATE1"), gui::browse::kCellText).top, 0u);  // the warning is the CSV date's alone
}

namespace {
// Drops both kinds of message, so that creating a workbook for a test leaves no trace among the
// boxes the test counts.
struct NoBoxes : core::Reporter {
    void stop(std::string_view, std::string_view) override {}
    void info(std::string_view, std::string_view) override {}
};
}  // namespace

TEST_F(FileGridTest, BatchOfWorkbooksWithoutCsvUpdatesEachRowAndShowsOneSummary)
{
    NoBoxes quiet;
    // Replaces the 3000 bytes of filler with a workbook that can really be converted. Without it
    // both conversions would fail and the success path would go unchecked.
    ASSERT_TRUE(spreadsheet::MYCREATENEWXLS(work / "test_00001.xls", quiet));  // a real register; Alpha is not
    show();
    grid->convertAll(true);
    // One box for the whole run, although one workbook succeeds and another fails: the error is a
    // line in the summary and does not stop the batch.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Итоги конвертирования"));
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("test_00001.xls: Количество записей = 103")));
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("Alpha.xlsx: ошибка: ")));
    EXPECT_FALSE(boxes.boxes[0].text.contains(QStringLiteral("book.xls")));  // it has its CSV
    goToWorkbook(QStringLiteral("test_00001.xls"));
    EXPECT_EQ(std::get<bool>(grid->source().field("LCONV")), true);
    EXPECT_EQ(field("FILE2"), QStringLiteral("test_00001.csv"));
    goToWorkbook(QStringLiteral("alpha.xlsx"));
    // A failure is written to its own row as false, independent of the success in the same batch.
    EXPECT_EQ(std::get<bool>(grid->source().field("LCONV")), false);
    EXPECT_FALSE(grid->isConverting());

    // The report of the row's last conversion.
    goToWorkbook(QStringLiteral("test_00001.xls"));
    // Works on the current row, so the cursor is put on the converted workbook first.
    grid->showConversionReport();
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].title, QStringLiteral("Протокол конвертирования"));
    EXPECT_TRUE(boxes.boxes[1].text.contains(QStringLiteral("Пустые строки среди записей: 1\r\n")));

    // An out-of-date CSV counts as none.
    fs::last_write_time(work / "book.csv", fs::last_write_time(work / "book.xls") - std::chrono::hours(1));
    grid->convertAll(true);
    ASSERT_EQ(boxes.boxes.size(), 3u);
    // Now book.xls is taken into the batch and fails, being filler, while test_00001.xls is left
    // out because the first run gave it a current CSV.
    EXPECT_TRUE(boxes.boxes[2].text.contains(QStringLiteral("book.xls: ошибка: ")));
    EXPECT_FALSE(boxes.boxes[2].text.contains(QStringLiteral("test_00001.xls")));
}

// SPDX-License-Identifier: MIT
// The grid layout helpers: sizes from the parent, band fitting, lookup by name, cell rectangles.
#include "../gui/browse/memory_source.h"
#include "../gui/browse/qt_app.h"

#include "table/layout.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks the grid layout helpers against pixel values that can be worked out by hand. For each
// test the fixture builds a 600 x 400 parent and a source of 30 records; create() makes a grid on
// them through TBRW_CREATE, and withColumns() adds columns and fixed band heights. The tests then
// fit the bands, look the grid up by name or ask for a cell's rectangle, and compare the result
// with sums over those sizes.
class LayoutTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Qt lets a QWidget be constructed only once the application object exists, so this call
        // has to stay ahead of the parent.
        test::application();
        parent = std::make_unique<QWidget>();
        // The expected sizes rest on these figures: change them and the table of size cases
        // changes too.
        parent->resize(600, 400);
        for (long i = 1; i <= 30; ++i)
            source.addRecord({{"NAME", QStringLiteral("row %1").arg(i)}});
    }

    gui::browse::Browse* create(table::GridOptions options)
    {
        // Replaces whatever source the caller put into the options. The grid is handed out as a
        // plain pointer that the tests do not delete.
        options.source = &source;
        return table::TBRW_CREATE(QStringLiteral("oBrw2"), parent.get(), options);
    }

    // Three columns of 50, 60 and 70 pixels; bands: header 20, row 20, no footer.
    gui::browse::Browse* withColumns(table::GridOptions options = {})
    {
        gui::browse::Browse* grid = create(options);
        for (int width : {50, 60, 70}) {
            gui::browse::Column column;
            column.name = QStringLiteral("C%1").arg(width);
            column.width = width;
            // The getter captures the fixture, so it may run only while the fixture lives. The
            // three columns read the same field; only their widths matter here.
            column.getter = [this] { return source.field("NAME"); };
            grid->addColumn(column);
        }
        grid->setHeaderHeight(20);
        grid->setRowHeight(20);
        return grid;
    }

    std::unique_ptr<QWidget> parent;
    test::MemorySource source;
};

struct SizeCase {
    const char* name;
    // Row is the y and column the x: row 7, column 9 is expected as QRect(9, 7, ...).
    int row, column, width, height;
    QRect expected;
};

// LayoutTest is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class CreateSizeTest : public LayoutTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(CreateSizeTest, SizesComeFromTheParentsClientArea)
{
    const SizeCase& c = GetParam();
    table::GridOptions options;
    options.row = c.row;
    options.column = c.column;
    options.width = c.width;
    options.height = c.height;
    EXPECT_EQ(create(options)->geometry(), c.expected);
}

// Negative sizes count back from the parent: width -10 gives 600 - 10 = 590. For heights the row
// offset is taken off as well: 400 - 30 = 370 for 0, and 365 for -5. The case name becomes part of
// the test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Layout, CreateSizeTest, testing::Values(
    // Width 0 is the whole client width, the column offset not taken off: the grid reaches 20 pixels past.
    SizeCase{"WidthZeroAtColumn20", 0, 20, 0, 100, QRect(20, 0, 600, 100)},
    SizeCase{"NegativeWidth", 0, 0, -10, 100, QRect(0, 0, 590, 100)},
    SizeCase{"HeightZeroEndsAtTheBottom", 30, 0, 100, 0, QRect(0, 30, 100, 370)},
    SizeCase{"NegativeHeightEndsAbove", 30, 0, 100, -5, QRect(0, 30, 100, 365)},
    SizeCase{"GivenSizeAsIs", 7, 9, 123, 45, QRect(9, 7, 123, 45)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LayoutTest, CreateSetsTheHouseOptions)
{
    table::GridOptions options;
    options.background = std::array<int, 3>{240, 240, 240};
    options.fontName = QStringLiteral("Serif");
    options.fontSize = 11;
    gui::browse::Browse* grid = create(options);
    EXPECT_EQ(grid->objectName(), QStringLiteral("oBrw2"));
    EXPECT_EQ(grid->options().editKey, Qt::Key_F4);
    EXPECT_EQ(grid->options().wheelLines, 1);
    EXPECT_TRUE(grid->options().noHorizontalScrollBar);
    EXPECT_TRUE(grid->options().fixedColumns);
    EXPECT_FALSE(grid->options().noCursorBar);
    EXPECT_FALSE(grid->options().adoptTablePosition);
    EXPECT_FALSE(grid->options().datePicker);
    EXPECT_TRUE(grid->options().cellCursor);
    EXPECT_EQ(grid->font().pointSize(), 11);
    EXPECT_FALSE(grid->font().bold());
    // Red is the lowest byte: 240 + 240 x 256 + 240 x 65536 = 15790320.
    EXPECT_EQ(grid->cellFill(0, gui::browse::kCellBack), gui::browse::Fill(15790320));
    EXPECT_EQ(grid->cellFill(0, gui::browse::kLine), gui::browse::Fill(gui::browse::packColor(215, 228, 242)));
    EXPECT_EQ(source.keyPosition(), 1);
}

TEST_F(LayoutTest, ObjectLookupByNameIgnoresCaseAndMissesUnknownNames)
{
    gui::browse::Browse* grid = create({});
    EXPECT_EQ(table::TBRW_OBJ(QStringLiteral("OBRW2"), parent.get()), grid);
    EXPECT_EQ(table::TBRW_OBJ(QStringLiteral("oBrw9"), parent.get()), nullptr);
    // Without a parent the lookup answers null, though a grid of that name exists.
    EXPECT_EQ(table::TBRW_OBJ(QStringLiteral("oBrw2"), nullptr), nullptr);
}

TEST_F(LayoutTest, NoHolesOnExactRowsReturnsMinusDeltaAndShrinksTheBandsByIt)
{
    table::GridOptions options;
    options.height = 20 + 20 + 5 * 20;  // header, footer and five whole rows
    options.width = 200;
    gui::browse::Browse* grid = withColumns(options);
    // A copy is changed and set back whole, so the settings made by TBRW_CREATE survive.
    gui::browse::BrowseOptions footer = grid->options();
    footer.footer = true;
    grid->setOptions(footer);
    grid->setFooterHeight(20);
    // The rows fit exactly, so nothing is left over and the result is 0 - 3.
    EXPECT_EQ(table::TBRW_NOHOLES(*grid, 3), -3);
    // share = -3 / 2 = -1 to the footer, the remaining -2 to the header.
    EXPECT_EQ(grid->footerHeight(), 19);
    EXPECT_EQ(grid->headerHeight(), 18);
}

TEST_F(LayoutTest, NoHolesWithoutApplyChangesNothing)
{
    table::GridOptions options;
    options.height = 20 + 5 * 20 + 13;
    options.width = 200;
    gui::browse::Browse* grid = withColumns(options);
    // Five rows and the header take 120 of 133 pixels; of the 13 left over, 1 is kept.
    EXPECT_EQ(table::TBRW_NOHOLES(*grid, 1, false), 12);
    EXPECT_EQ(grid->headerHeight(), 20);
    EXPECT_EQ(grid->height(), 133);
    // Applied: the header is the only band and takes it all.
    EXPECT_EQ(table::TBRW_NOHOLES(*grid, 1, true), 12);
    EXPECT_EQ(grid->headerHeight(), 32);
}

TEST_F(LayoutTest, NoHolesWithoutBandsChangesTheGridsHeight)
{
    table::GridOptions options;
    options.height = 105;
    options.width = 200;
    gui::browse::Browse* grid = withColumns(options);
    grid->setHeaderHeight(0);
    // Five rows take 100 of the 105 pixels. One of the remaining 5 stays and 4 come off the grid:
    // 105 - 4 = 101.
    EXPECT_EQ(table::TBRW_NOHOLES(*grid), 4);
    EXPECT_EQ(grid->height(), 101);
}

TEST_F(LayoutTest, ShowFitsTheBandsAndTakesAPixelOffTheHeader)
{
    table::GridOptions options;
    options.height = 20 + 5 * 20 + 6;
    options.width = 200;
    gui::browse::Browse* grid = withColumns(options);
    table::TBRW_SHOW(grid, 1);
    // The fit gives the header 6 - 1 = 5 pixels, then one is taken off again: 24.
    EXPECT_EQ(grid->headerHeight(), 20 + 5 - 1);
    table::TBRW_SHOW(nullptr);  // harmless
}

TEST_F(LayoutTest, CellSizeOfTheCurrentCellAndOfTheSpecialHeader)
{
    table::GridOptions options;
    options.row = 30;
    options.column = 10;
    options.width = 300;
    options.height = 300;
    gui::browse::Browse* grid = withColumns(options);
    grid->setCurrentColumn(2);
    grid->goDown();
    grid->goDown();
    // The figures below hold only for row 3, so the test stops here if the cursor is elsewhere.
    ASSERT_EQ(grid->cursorRow(), 3);
    // Row 3: top = 2 x 20 + header 20 + grid top 30 - 1; left = column 1's 50 + grid left 10; 2 added to both sizes.
    EXPECT_EQ(table::GETCELLSIZE(*grid), (std::array<int, 4>{89, 60, 62, 23}));
    // The order is top, left, width, height. Row 1, column 3: top 20 + 30 - 1, left 50 + 60 + 10,
    // width 70 + 2.
    EXPECT_EQ(table::GETCELLSIZE(*grid, 1, 3), (std::array<int, 4>{49, 120, 72, 23}));
    grid->setSpecialHeaderHeight(15);
    // With the special header asked for, row 7 plays no part: the top is 20 + 30 - 1 = 49. No
    // column is given, so the current one, 2, is used.
    EXPECT_EQ(table::GETCELLSIZE(*grid, 7, std::nullopt, true), (std::array<int, 4>{49, 60, 61, 18}));
    EXPECT_EQ(table::GETCELLSIZE(*grid, 1, std::nullopt, true), table::GETCELLSIZE(*grid, 9, std::nullopt, true));
    grid->column(2).inset = true;
    // The special header now pushes the rows down by 15. Inset moves the top and left in by 2 and
    // makes both sizes 2 smaller: 62 becomes 60 and 23 becomes 21.
    EXPECT_EQ(table::GETCELLSIZE(*grid), (std::array<int, 4>{15 + 20 + 40 + 2 + 29, 62, 60, 21}));
    grid->editorAdjust = {1, 2, 3, 4};
    // The four adjustments are added in the order of the result: top + 1, left + 2, width + 3,
    // height + 4.
    EXPECT_EQ(table::GETCELLSIZE(*grid), (std::array<int, 4>{15 + 20 + 40 + 2 + 29 + 1, 64, 63, 25}));
}

}  // namespace

// SPDX-License-Identifier: MIT
// The grid widget over an in-memory table: cursor, ordering, painting events, editing hooks, bands, colours.
#include "gui/browse/browse.h"

#include "memory_source.h"
#include "qt_app.h"

#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using gui::browse::Browse;
using gui::browse::Column;
using gui::browse::Fill;
using gui::browse::Value;
using gui::browse::packColor;

// Drives a Browse grid with key presses, mouse clicks and direct calls, then checks the record,
// row, column, colours and callbacks that result. The fixture puts a grid over a MemorySource and
// installs callbacks that write to edits, selected and changes, which the tests read back. Grid
// moves act on the source's own current record, so current() tells where the grid has left the
// table. A test that needs another table size calls build again, which replaces grid and source
// but does not clear those logs. The fixed band and row heights let the tests work out pixel
// positions by hand.
constexpr int kHead = 34;
constexpr int kFoot = 27;
constexpr int kCell = 36;
constexpr int kRows = 10;

// Gradients are sampled at pixel centres: the first pixel row is a shade off the top colour.
bool near(const QColor& actual, const QColor& expected, int tolerance = 4)
{
    // Each channel is judged on its own, with the limit included; alpha is not compared.
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// Zero padding makes text order follow number order up to 999: "file007" comes before "file010".
// Beyond that "file1000" sorts before "file101", but the first ten names still belong to records 1
// to 10, which is what the 100000-record test relies on.
QString nameOf(long i) { return QStringLiteral("file%1").arg(i, 3, 10, QLatin1Char('0')); }

class BrowseTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs the application object before the first widget or pixmap, and build creates
        // both.
        test::application();
        build(50);
    }

    // A table of `count` records (NAME ascending with the record number, SIZE descending), shown in a grid of
    // exactly kRows rows with columns NN (frozen), NAME, SIZE, FLAG (image) and a hidden last one.
    void build(long count)
    {
        // The old grid goes first, because it and its column getters hold raw pointers to the
        // source replaced on the next line.
        grid.reset();
        source = std::make_unique<test::MemorySource>();
        // Record 1 has size 999 and record 50 has 950, so ordering by size reverses the record
        // order. Even record numbers have FLAG set.
        for (long i = 1; i <= count; ++i)
            source->addRecord({{"NAME", nameOf(i)}, {"SIZE", static_cast<double>(1000 - i)}, {"FLAG", i % 2 == 0}});
        source->addOrder(
            [](const test::MemorySource::Record& r) { return std::get<QString>(r.at("NAME")).toStdString(); });
        // Keys are compared as text, so the size is right-aligned in ten characters; without the
        // padding "99" would sort after "100".
        source->addOrder([](const test::MemorySource::Record& r) {
            return QStringLiteral("%1").arg(std::get<double>(r.at("SIZE")), 10).toStdString();
        });
        // The order is set before goTop, so the table starts on the first name rather than on the
        // first record added.
        source->setOrder(1, false);
        source->goTop();

        grid = std::make_unique<Browse>();
        gui::browse::BrowseOptions options;
        options.cellCursor = true;
        options.footer = true;
        options.lockFrozen = true;
        options.noHorizontalScrollBar = true;
        options.fixedOrder = false;
        grid->setOptions(options);
        grid->setHeaderHeight(kHead);
        grid->setRowHeight(kCell);
        grid->setFooterHeight(kFoot);
        grid->setColor(gui::browse::kCellBack, packColor(240, 240, 240));
        grid->setColor(gui::browse::kHeadBack, Fill(65280, 1711408));
        grid->setColor(gui::browse::kFocusBack, Fill(4915199, 255));
        auto* s = source.get();
        Column nn;
        nn.name = QStringLiteral("NN");
        nn.heading = QStringLiteral("N");
        // Shows the place in the current order, not the record number, so the column counts up
        // from 1 whichever way the table is sorted.
        nn.getter = [s] { return Value(static_cast<double>(s->keyPosition())); };
        nn.width = 40;
        nn.align = Qt::AlignHCenter;
        grid->addColumn(nn);
        Column name;
        name.name = QStringLiteral("NAME");
        name.heading = QStringLiteral("Name");
        name.getter = [s] { return s->field("NAME"); };
        name.width = 150;
        name.editable = true;
        // Logs the value it was offered and refuses the edit, so tests can count edit attempts
        // without an editor taking the keyboard.
        name.beforeEdit = [this](const Value& value, Browse&) {
            edits.push_back(std::get<QString>(value));
            return false;
        };
        // Matches the first addOrder call above; the size column's 2 matches the second.
        name.order = 1;
        grid->addColumn(name);
        Column size;
        size.name = QStringLiteral("SIZE");
        size.heading = QStringLiteral("Size");
        size.getter = [s] { return s->field("SIZE"); };
        size.picture = QStringLiteral("@Z 999 999 999");
        size.align = Qt::AlignRight;
        size.width = 110;
        size.order = 2;
        grid->addColumn(size);
        Column flag;
        flag.name = QStringLiteral("FLAG");
        // An image column's getter yields a number, not a picture: 1 for a set FLAG and 2 for a
        // clear one.
        flag.getter = [s] { return Value(std::get<bool>(s->field("FLAG")) ? 1.0 : 2.0); };
        flag.showsImages = true;
        QPixmap green(20, 20);
        green.fill(Qt::green);
        QPixmap red(20, 20);
        red.fill(Qt::red);
        flag.images = {green, red};
        flag.width = 60;
        grid->addColumn(flag);
        Column zero;
        zero.name = QStringLiteral("ZERO");
        // This column has no getter; it lets the tests check that the cursor passes over a hidden
        // column.
        zero.hidden = true;
        grid->addColumn(zero);
        grid->setFrozenColumns(1);
        grid->setSortColumn(2);
        grid->setDataSource(source.get());
        // 2 + 34 + 27 + 10 * 36 = 423 pixels. The widget is 2 pixels taller than the area its
        // bands and rows share, so exactly ten rows fit.
        grid->resize(420, 2 + kHead + kFoot + kRows * kCell);
        grid->setCurrentColumn(2);
        // The two hooks are attached last, so the moves made during set-up leave changes and
        // selected untouched.
        grid->onChange = [this](Browse&, int) { ++changes; };
        grid->onDrawCursorRow = [this](Browse& g) { selected.push_back(g.dataSource()->recordNumber()); };
    }

    long current() { return source->recordNumber(); }

    // Declared before grid so that it is destroyed after it: the grid points into the source until
    // its own end.
    std::unique_ptr<test::MemorySource> source;
    std::unique_ptr<Browse> grid;
    std::vector<QString> edits;
    std::vector<long> selected;
    int changes = 0;
};

TEST_F(BrowseTest, BandsLeaveExactlyTheRowsThatFit)
{
    EXPECT_EQ(grid->visibleRows(), kRows);
    EXPECT_EQ(grid->cursorRow(), 1);
    EXPECT_EQ(current(), 1);
    EXPECT_EQ(grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // With as many records as rows there is nothing to scroll, so the bar that 50 records needed
    // is switched off.
    build(kRows);
    EXPECT_EQ(grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// One sequence of keys, typed from record 1 on row 1 of the 50-record grid, with the record and
// the screen row (counted from 1) where the cursor must end.
struct MoveCase {
    // Becomes part of the generated test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    std::vector<int> keys;
    long record;
    int rowPos;
};

class BrowseMoveTest : public BrowseTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(BrowseMoveTest, KeysMoveTheCursor)
{
    for (int key : GetParam().keys)
        QTest::keyClick(grid.get(), static_cast<Qt::Key>(key));
    EXPECT_EQ(current(), GetParam().record);
    EXPECT_EQ(grid->cursorRow(), GetParam().rowPos);
    // In ascending name order the key position equals the record number, so the record also serves
    // as the expected scroll bar value.
    EXPECT_EQ(grid->verticalScrollBar()->value(), GetParam().record);
}

// A screen holds ten rows. Twelve Downs lead to record 13: nine bring the cursor to row 10 and
// three scroll. A page moves ten records and keeps the row, so record 2 on row 2 becomes record 12
// on row 2. Near an end the move is cut short: paging down from 1 passes 11, 21, 31 and 41, then
// stops at 50 on the last row, and paging up from 3 stops at 1. End followed by Up stays on the
// same screen, at record 49 on row 9.
INSTANTIATE_TEST_SUITE_P(Keys, BrowseMoveTest, testing::Values(
    MoveCase{"DownTwice", {Qt::Key_Down, Qt::Key_Down}, 3, 3},
    MoveCase{"UpAtTopStays", {Qt::Key_Up}, 1, 1},
    MoveCase{"DownPastTheScreenScrolls", std::vector<int>(12, Qt::Key_Down), 13, 10},
    MoveCase{"PageDownKeepsTheRow", {Qt::Key_Down, Qt::Key_PageDown}, 12, 2},
    MoveCase{"PageDownAtTheEndFillsTheScreen", {Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageDown,
                                                Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageDown}, 50, 10},
    MoveCase{"PageUpAfterEnd", {Qt::Key_End, Qt::Key_PageUp}, 40, 10},
    MoveCase{"PageUpNearTheTop", {Qt::Key_Down, Qt::Key_Down, Qt::Key_PageUp}, 1, 1},
    MoveCase{"EndThenHome", {Qt::Key_End, Qt::Key_Home}, 1, 1},
    MoveCase{"End", {Qt::Key_End}, 50, 10},
    MoveCase{"EndThenUp", {Qt::Key_End, Qt::Key_Up}, 49, 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowseTest, ChangeRunsOnlyWhenTheRecordChanges)
{
    QTest::keyClick(grid.get(), Qt::Key_Up);  // already at the top
    // Changes the cell but not the record, so it must not count as a change.
    QTest::keyClick(grid.get(), Qt::Key_Right);
    EXPECT_EQ(changes, 0);
    QTest::keyClick(grid.get(), Qt::Key_Down);
    EXPECT_EQ(changes, 1);
    // Every move of the cursor, row or cell, redraws the cursor row.
    EXPECT_EQ(selected.size(), 2u);
    // The two redraws come from Right and Down; the blocked Up caused none. By the time the hook
    // runs for Down, the source already stands on record 2.
    EXPECT_EQ(selected.back(), 2);
}

TEST_F(BrowseTest, LeftAndRightSkipTheLockedAndTheHiddenColumn)
{
    QTest::keyClick(grid.get(), Qt::Key_Left);
    EXPECT_EQ(grid->currentColumn(), 2);
    // More presses than there are columns: the cursor goes from 2 to 3 to 4 and stops there, as
    // column 5 is hidden.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(grid.get(), Qt::Key_Right);
    EXPECT_EQ(grid->currentColumn(), 4);
    // Setting the column directly obeys the same limits as the keys: neither the frozen column 1
    // nor the hidden column 5 is accepted.
    grid->setCurrentColumn(1);
    grid->setCurrentColumn(5);
    EXPECT_EQ(grid->currentColumn(), 4);
}

TEST_F(BrowseTest, ClicksMoveTheCursorButNeverIntoTheFrozenColumn)
{
    // cellRect takes the row first and then the column, both counted from 1, and its result is in
    // viewport coordinates, which is why the clicks go to the viewport.
    const QRect cell = grid->cellRect(4, 3);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(current(), 4);
    EXPECT_EQ(grid->cursorRow(), 4);
    EXPECT_EQ(grid->currentColumn(), 3);
    // A left click on the frozen column still selects the row, but the cursor keeps its column.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(6, 1).center());
    EXPECT_EQ(current(), 6);
    EXPECT_EQ(grid->currentColumn(), 3);
    // A right-click on the frozen column moves nothing.
    QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, grid->cellRect(2, 1).center());
    EXPECT_EQ(current(), 6);
    // Outside the frozen column a right-click moves both row and column, as a left click does.
    QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, grid->cellRect(2, 2).center());
    EXPECT_EQ(current(), 2);
    EXPECT_EQ(grid->currentColumn(), 2);
}

TEST_F(BrowseTest, ClickBelowTheLastRowMovesNothing)
{
    build(3);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(2, 2).center());
    // Row 7 has a place on the screen but no record, since the table holds three.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(7, 2).center());
    EXPECT_EQ(current(), 2);
    EXPECT_EQ(grid->cursorRow(), 2);
}

TEST_F(BrowseTest, EnterF2AndDoubleClickRunTheHookOfTheCurrentCell)
{
    QTest::keyClick(grid.get(), Qt::Key_Down);
    QTest::keyClick(grid.get(), Qt::Key_Return);
    QTest::keyClick(grid.get(), Qt::Key_F2);
    // A real double-click arrives as a press (which moves the cursor) followed by the double-click.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(5, 2).center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(5, 2).center());
    // The single click runs no hook, so the entries come from Return, F2 and the double-click, in
    // that order.
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0], nameOf(2));
    EXPECT_EQ(edits[1], nameOf(2));
    EXPECT_EQ(edits[2], nameOf(5));
    // The hook refused the edit: no editor is open and the grid keeps the keys.
    EXPECT_EQ(grid->findChild<QLineEdit*>(), nullptr);
    // A column that is not editable does nothing.
    QTest::keyClick(grid.get(), Qt::Key_Right);
    // The cursor is now on SIZE, which build leaves without the editable flag.
    QTest::keyClick(grid.get(), Qt::Key_Return);
    EXPECT_EQ(edits.size(), 3u);
}

TEST_F(BrowseTest, TheEditKeyIsAQtKey)
{
    QTest::keyClick(grid.get(), Qt::Key_F4);
    EXPECT_TRUE(edits.empty()) << "no edit key set";
    // This is a copy of the grid's options, so the new edit key takes effect only when setOptions
    // hands it back.
    gui::browse::BrowseOptions options = grid->options();
    options.editKey = Qt::Key_F4;
    grid->setOptions(options);
    QTest::keyClick(grid.get(), Qt::Key_F4);
    // A key other than the chosen one starts no edit, so the count stays at one.
    QTest::keyClick(grid.get(), Qt::Key_F5);
    EXPECT_EQ(edits.size(), 1u);
}

TEST_F(BrowseTest, HookThatAllowsTheEditOpensAnEditorThatStoresThroughTheAccessor)
{
    auto* s = source.get();
    // Replaces the refusing hook from build on the live column; the setter below gives the
    // accepted text a way back to the record.
    grid->column(2).beforeEdit = [](const Value&, Browse&) { return true; };
    grid->column(2).setter = [s](const Value& value) { s->setField("NAME", value); };
    grid->show();
    QTest::keyClick(grid.get(), Qt::Key_Down);
    QTest::keyClick(grid.get(), Qt::Key_F2);
    auto* editor = grid->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), nameOf(2));
    editor->setText(QStringLiteral("renamed"));
    // Sent to the editor, not to the grid, where Return would ask for an edit instead of finishing
    // one.
    QTest::keyClick(editor, Qt::Key_Return);
    // Lets events queued while the edit was ending run before the record is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(std::get<QString>(source->record(2).at("NAME")), QStringLiteral("renamed"));
    EXPECT_EQ(current(), 2);
    // Escape leaves the record as it was.
    QTest::keyClick(grid.get(), Qt::Key_F2);
    // Looked up anew, since the earlier pointer may no longer be valid once its edit has ended.
    editor = grid->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("dropped"));
    QTest::keyClick(editor, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(std::get<QString>(source->record(2).at("NAME")), QStringLiteral("renamed"));
}

TEST_F(BrowseTest, EmptyTableIgnoresEnterYetRedrawsItsCursorRow)
{
    build(0);
    // Row 0 means that there is no cursor row; real rows count from 1.
    EXPECT_EQ(grid->cursorRow(), 0);
    QTest::keyClick(grid.get(), Qt::Key_Return);
    QTest::keyClick(grid.get(), Qt::Key_Down);
    EXPECT_TRUE(edits.empty());
    grid->redrawCursorRow();
    // The one entry comes from the direct call above: neither Return nor Down redrew anything.
    EXPECT_EQ(selected.size(), 1u);
    EXPECT_EQ(grid->currentColumn(), 2);
    grid->grab();  // paints header, footer and no rows
}

TEST_F(BrowseTest, HeaderDoubleClickOrdersAndReverses)
{
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(grid.get(), Qt::Key_Down);
    ASSERT_EQ(current(), 5);
    // cellRect also accepts the codes of the bands in place of a row number, here to find the
    // heading of SIZE.
    const QPoint sizeHeader = grid->cellRect(gui::browse::kRowHeader, 3).center();
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, sizeHeader);
    EXPECT_EQ(grid->sortColumn(), 3);
    EXPECT_EQ(grid->currentColumn(), 3);
    EXPECT_EQ(source->order(), 2);
    EXPECT_FALSE(source->descending());
    EXPECT_EQ(current(), 5);                // the record stays current
    EXPECT_EQ(source->keyPosition(), 46);   // sizes fall with the record number
    // Key position 50 - 5 + 1 = 46 cannot stay on row 5, because the last screenful starts at
    // position 41; 46 - 41 + 1 gives row 6.
    EXPECT_EQ(grid->cursorRow(), 6);          // as low as the last screenful allows
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, sizeHeader);
    EXPECT_TRUE(source->descending());
    // Largest size first brings the table back to record order, so record 5 is fifth again.
    EXPECT_EQ(source->keyPosition(), 5);
    EXPECT_EQ(grid->column(3).descending, true);
    // The frozen and the image column are bound to no order.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(gui::browse::kRowHeader, 4).center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(gui::browse::kRowHeader, 1).center());
    EXPECT_EQ(grid->sortColumn(), 3);
    EXPECT_EQ(source->order(), 2);
}

TEST_F(BrowseTest, FirstDoubleClickOnTheStartingSortColumnIsAscending)
{
    // setSortColumn in build marked column 2 without choosing a direction by a user, so this call
    // sorts ascending; the next call on the same column reverses it.
    EXPECT_TRUE(grid->orderBy(2));
    EXPECT_FALSE(source->descending());
    EXPECT_TRUE(grid->orderBy(2));
    EXPECT_TRUE(source->descending());
    // A column that comes back as sort column takes its remembered direction.
    EXPECT_TRUE(grid->orderBy(3));
    EXPECT_FALSE(source->descending());
    EXPECT_TRUE(grid->orderBy(2));
    // Column 2 was left descending before the switch to column 3, and coming back restores that
    // instead of reversing it.
    EXPECT_TRUE(source->descending());
    gui::browse::BrowseOptions fixed = grid->options();
    fixed.fixedOrder = true;
    grid->setOptions(fixed);
    // With a fixed order the call reports false and leaves the sort column alone.
    EXPECT_FALSE(grid->orderBy(3));
    EXPECT_EQ(grid->sortColumn(), 2);
}

TEST_F(BrowseTest, PaintReadsOnlyVisibleRowsAndPutsTheTableBack)
{
    build(100000);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(grid.get(), Qt::Key_Down);
    std::vector<std::pair<int, long>> lines;
    grid->onDrawRow = [&](Browse& g) { lines.emplace_back(g.paintingRow(), g.dataSource()->recordNumber()); };
    // The counters are cleared after the key presses, so they measure the paint alone.
    source->reads = 0;
    source->skips = 0;
    EXPECT_FALSE(grid->isPainted());
    grid->grab();
    EXPECT_TRUE(grid->isPainted());
    EXPECT_EQ(current(), 4);
    // Every row but the cursor row raised the line event, positioned on its own record.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRows - 1));
    EXPECT_EQ(lines.front(), (std::pair<int, long>{1, 1}));
    // Row 4 holds the cursor and is skipped, so the fourth entry is row 5 rather than row 4.
    EXPECT_EQ(lines[3], (std::pair<int, long>{5, 5}));
    for (const auto& [row, record] : lines)
        EXPECT_NE(row, 4);
    // At most one read per row for each of NAME, SIZE and FLAG, 30 in all; NN asks for the key
    // position, which is not counted as a read.
    EXPECT_LE(source->reads, kRows * 3);
    // The bound follows the rows on the screen, not the 100000 in the table, so a paint that
    // walked the whole table would fail here.
    EXPECT_LE(source->skips, kRows + 1);
}

TEST_F(BrowseTest, FirstPaintIsAnnouncedAsAChangeAfterThePaint)
{
    grid->grab();
    // The hook has not run when grab returns; it runs once events are processed, and a second
    // paint does not trigger it again.
    EXPECT_EQ(changes, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);
    grid->grab();
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);
}

TEST_F(BrowseTest, TableMovedBehindTheGridIsPutBack)
{
    QTest::keyClick(grid.get(), Qt::Key_Down);
    // Moves the table without telling the grid. The paint must return it to record 2, and the next
    // Down must lead to 3, not 31.
    source->goTo(30);
    grid->grab();
    EXPECT_EQ(current(), 2);
    QTest::keyClick(grid.get(), Qt::Key_Down);
    EXPECT_EQ(current(), 3);
}

TEST_F(BrowseTest, RowCodesOfTheBands)
{
    std::vector<std::pair<int, int>> asked;
    grid->toolTipText = [&](Browse&, int column, int row) {
        asked.emplace_back(column, row);
        return QStringLiteral("%1/%2").arg(column).arg(row);
    };
    // The hook's answer reads column/row. x = 50 lies in NAME, which spans 40 to 190; the header
    // reports row 0 and the footer -1.
    EXPECT_EQ(grid->toolTipAt({50, 5}), QStringLiteral("2/0"));
    EXPECT_EQ(grid->toolTipAt({50, kHead + 1}), QStringLiteral("2/1"));
    // (34 + 3 * 36 + 5 - 34) / 36 is 3 in whole rows, and rows count from 1, hence row 4.
    EXPECT_EQ(grid->toolTipAt({50, kHead + 3 * kCell + 5}), QStringLiteral("2/4"));
    EXPECT_EQ(grid->toolTipAt({5, grid->areaSize().height() - 3}), QStringLiteral("1/-1"));
    // The shown columns end at 40 + 150 + 110 + 60 = 360. Past that point the last column is
    // reported, even though it is hidden.
    EXPECT_EQ(grid->toolTipAt({415, kHead + 1}), QStringLiteral("5/1"));  // right of the columns
    // The same cell is not asked twice in a row.
    grid->toolTipAt({416, kHead + 2});
    EXPECT_EQ(asked.size(), 5u);
    // The special header lies between the header and the first row, so it covers ten pixels from
    // kHead and pushes row 1 down to kHead + 10.
    grid->setSpecialHeaderHeight(10);
    EXPECT_EQ(grid->rowCodeAt(kHead + 5), gui::browse::kRowSpecialHeader);
    EXPECT_EQ(grid->rowCodeAt(kHead + 10), 1);
}

TEST_F(BrowseTest, NoHolesGrowsFooterByHalfTheSpareAndHeaderByTheRest)
{
    grid->resize(420, 2 + kHead + kFoot + kRows * kCell + 25);
    // The result is the spare height that was shared out: 25 / 2 gives the footer 12, and the
    // header gets the remaining 13.
    EXPECT_EQ(grid->fitBandsToRows(), 25);
    EXPECT_EQ(grid->footerHeight(), kFoot + 12);
    EXPECT_EQ(grid->headerHeight(), kHead + 13);
    EXPECT_EQ(grid->headerHeight() + grid->footerHeight() + kRows * kCell, grid->areaSize().height());
    // A spare below the delta shrinks the bands.
    grid->resize(420, 2 + kHead + kFoot + kRows * kCell);
    // The bands keep their grown heights, so both are set back before the second round.
    grid->setHeaderHeight(kHead);
    grid->setFooterHeight(kFoot);
    // Less the 2 extra pixels of the widget, the area is one pixel short of the bands and ten
    // rows. Half of -1 rounds to 0, so the footer stays and the header gives up the pixel.
    grid->resize(420, kHead + kFoot + kRows * kCell + 1);
    EXPECT_EQ(grid->fitBandsToRows(), -1);
    EXPECT_EQ(grid->footerHeight(), kFoot);
    EXPECT_EQ(grid->headerHeight(), kHead - 1);
}

TEST_F(BrowseTest, CursorRowColoursFollowTheFocus)
{
    for (int i = 1; i <= grid->columnCount(); ++i) {
        // The cursor row is to be painted lit although the grid never gets the focus in this test.
        grid->column(i).alwaysLit = true;
        grid->column(i).colors.set(gui::browse::kNoFocusBack, Fill(4915199, 61680));
    }
    // A rule picks the fill at paint time from the grid's state; here the current cell differs
    // from the rest of its row.
    grid->column(3).colors.setRule(gui::browse::kFocusBack, [](const Browse& g, int column) {
        return column == g.currentColumn() ? Fill(4915199, 255) : Fill(11711231, 8355711);
    });
    const QRect cell = grid->cellRect(1, 2);
    const QImage unfocused = grid->grab().toImage();
    // The cell rectangle is relative to the viewport, while the grabbed image covers the whole
    // widget, frame included.
    const QPoint top = grid->viewport()->mapTo(grid.get(), cell.topLeft() + QPoint(5, 0));
    // 4915199 = 74 * 65536 + 255 * 256 + 255: with red in the lowest byte this is (255, 255, 74).
    EXPECT_TRUE(near(unfocused.pixelColor(top), QColor(255, 255, 74)))
        << unfocused.pixelColor(top).name().toStdString();  // slot 12, top of its gradient
    const QPoint plain = grid->viewport()->mapTo(grid.get(), grid->cellRect(3, 2).center());
    // Row 3 is not the cursor row, so it shows the plain cell background set in build.
    EXPECT_EQ(unfocused.pixelColor(plain), QColor(240, 240, 240));
    const QPoint header = grid->viewport()->mapTo(grid.get(), grid->cellRect(gui::browse::kRowHeader, 3).topLeft());
    // 65280 = 255 * 256, pure green, is the first colour of the header fill.
    EXPECT_TRUE(near(unfocused.pixelColor(header), QColor(0, 255, 0)))
        << unfocused.pixelColor(header).name().toStdString();
}

}  // namespace

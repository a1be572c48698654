// SPDX-License-Identifier: MIT
#include "gui/browse/browse.h"

#include "gui/browse/cell_editor.h"
#include "gui/error_handler.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace gui::browse {

// Implements a grid over a data source whose current record is the grid's cursor. Keys, clicks,
// the wheel and the scroll bars become moves of the source itself; afterVerticalMove then stores
// the new record in m_cursorRecord, updates the bars, reports the change and repaints. m_rowPos is
// the cursor's screen row, from which the top row follows. Relative moves first close the editor
// and call syncToCursor, because other code may have moved the source in between. Columns count
// from 1, and 0 means none.
QColor toQColor(PackedColor color)
{
    // Red is the low byte, then green, then blue: 0x800000 gives (0, 0, 128).
    return QColor(static_cast<int>(color & 0xFFu), static_cast<int>((color >> 8) & 0xFFu),
                  static_cast<int>((color >> 16) & 0xFFu));
}

Browse::Browse(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setFocusPolicy(Qt::StrongFocus);
    // Both bars start off, and syncScrollBars turns each on when it is needed. areaSize reads
    // these policies, so they must be switched there and not left to Qt's automatic mode.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events would arrive only while a button is held, and a visible
    // tooltip could not follow the pointer from cell to cell.
    viewport()->setMouseTracking(true);
    // Qt no longer clears the background before a paint, so the painting code has to cover the
    // whole area itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

    // Grid-wide fills, which cellFill falls back to when a column has none for a slot. addColumn
    // passes them to each new column, so they are set before the first column can be added.
    m_colors.set(kCellText, packColor(0, 0, 0));
    m_colors.set(kCellBack, packColor(255, 255, 255));
    m_colors.set(kHeadText, packColor(0, 0, 0));
    m_colors.set(kHeadBack, packColor(212, 208, 200));
    m_colors.set(kFocusText, packColor(255, 255, 255));
    m_colors.set(kFocusBack, packColor(0, 0, 128));
    m_colors.set(kEditText, packColor(0, 0, 0));
    m_colors.set(kEditBack, packColor(255, 255, 255));
    m_colors.set(kFootText, packColor(0, 0, 0));
    m_colors.set(kFootBack, packColor(212, 208, 200));
    m_colors.set(kNoFocusText, packColor(0, 0, 0));
    m_colors.set(kNoFocusBack, packColor(192, 192, 192));
    m_colors.set(kSortHeadText, packColor(0, 0, 0));
    m_colors.set(kSortHeadBack, packColor(212, 208, 200));
    m_colors.set(kLine, packColor(128, 128, 128));
    m_colors.set(kSuperText, packColor(0, 0, 0));
    m_colors.set(kSuperBack, packColor(212, 208, 200));

    // actionTriggered reports scroll actions, not values set with setValue, so syncScrollBars can
    // position the bar without starting another move.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { gui::guarded([&] { onScrollAction(action); }, "grid scroll bar"); });
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { gui::guarded([&] { onHScrollAction(action); }, "grid scroll bar"); });
    fitCellHeightToFont();
}

Browse::~Browse()
{
    // Children (the editor, the menu) go after this; nothing they trigger may reach a half-destroyed owner.
    onChange = nullptr;
    onDrawRow = nullptr;
    onDrawCursorRow = nullptr;
    toolTipText = nullptr;
    m_source = nullptr;
    // Deleted here, while the members still exist. Left to the base class, the editor would be
    // destroyed as a child after they are gone.
    delete m_editor;
}

void Browse::setDataSource(DataSource* source)
{
    m_source = source;
    m_cursorRecord = m_source ? m_source->recordNumber() : 0;
    m_rowPos = rowCount() > 0 ? 1 : 0;
    fitRowPos();
    syncScrollBars();
    viewport()->update();
}

QString Browse::alias() const { return m_source ? m_source->alias() : QString(); }

int Browse::addColumn(Column column)
{
    column.colors.fillFrom(m_colors);
    m_columns.push_back(std::move(column));
    // The first scrolled column has to lie to the right of the frozen ones: with two frozen, a
    // position of 1 becomes 3.
    if (m_colPos <= m_freeze)
        m_colPos = m_freeze + 1;
    viewport()->update();
    return columnCount();
}

// The index counts from 1. Anything outside 1 to columnCount() makes at() throw std::out_of_range,
// including 0, which wraps to a huge unsigned number.
Column& Browse::column(int index) { return m_columns.at(static_cast<std::size_t>(index - 1)); }

const Column& Browse::column(int index) const { return m_columns.at(static_cast<std::size_t>(index - 1)); }

int Browse::findColumn(const QString& name) const
{
    for (int i = 1; i <= columnCount(); ++i)
        if (column(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return 0;
}

// An unknown name gives column 1, so a caller that must tell a missing column from the first one
// needs findColumn, which returns 0.
int Browse::columnNumber(const QString& name) const { return std::max(1, findColumn(name)); }

// Looks in the column first, then in the grid, and ends with an empty Fill. An index outside the
// columns is allowed and goes straight to the grid's fill.
Fill Browse::cellFill(int columnIndex, int slot) const
{
    if (columnIndex >= 1 && columnIndex <= columnCount()) {
        if (const auto& own = column(columnIndex).colors.get(slot))
            return own->resolve(*this, columnIndex);
    }
    if (const auto& grid = m_colors.get(slot))
        return grid->resolve(*this, columnIndex);
    return {};
}

void Browse::setHeaderHeight(int pixels)
{
    m_heightHead = std::max(0, pixels);
    refresh(false);
}

void Browse::setFooterHeight(int pixels)
{
    m_heightFoot = std::max(0, pixels);
    refresh(false);
}

void Browse::setRowHeight(int pixels)
{
    // At least one pixel, because fitBandsToRows divides by this height.
    m_heightCell = std::max(1, pixels);
    refresh(false);
}

void Browse::setSuperHeaderHeight(int pixels)
{
    m_heightSuper = std::max(0, pixels);
    refresh(false);
}

void Browse::setSpecialHeaderHeight(int pixels)
{
    m_heightSpecHd = std::max(0, pixels);
    refresh(false);
}


// Only raises the row height. A taller height set by the caller stays, and changing to a smaller
// font does not shrink the rows.
void Browse::fitCellHeightToFont()
{
    const int needed = fontMetrics().height() + 1;
    if (needed > m_heightCell)
        m_heightCell = needed;
}

// Decides where the cell cursor may stand. Hidden columns, columns without width and, under
// lockFrozen, the frozen ones are refused; goLeft and goRight step over them.
bool Browse::isSelectable(int index) const
{
    if (index < 1 || index > columnCount())
        return false;
    if (column(index).hidden || column(index).width <= 0)
        return false;
    return !(m_options.lockFrozen && index <= m_freeze);
}

void Browse::setCurrentColumn(int index)
{
    if (!isSelectable(index) || index == m_cell)
        return;
    m_cell = index;
    ensureCellVisible();
    redrawCursorRow();
}

void Browse::setFirstScrolledColumn(int index)
{
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. With 5 columns and 2 frozen the range is 3 to 5; with 2 columns and 2 frozen both
    // bounds are 3.
    m_colPos = std::clamp(index, m_freeze + 1, std::max(m_freeze + 1, columnCount()));
    syncScrollBars();
    viewport()->update();
}

void Browse::setFrozenColumns(int columns)
{
    m_freeze = std::max(0, columns);
    if (m_colPos <= m_freeze)
        m_colPos = m_freeze + 1;
    viewport()->update();
}

void Browse::setOptions(const BrowseOptions& options)
{
    // Switching the footer changes the room for rows, so the cursor's screen row has to be fitted
    // again. The other options need only the bars and a repaint.
    const bool bands = options.footer != m_options.footer;
    m_options = options;
    if (bands)
        refresh(false);
    syncScrollBars();
    viewport()->update();
}

void Browse::setSortColumn(int index)
{
    m_colOrder = index;
    viewport()->update();
}

void Browse::setSortArrows(QPixmap ascending, QPixmap descending)
{
    m_sortBitmaps = {std::move(ascending), std::move(descending)};
    viewport()->update();
}

void Browse::setContextMenu(QMenu* menu) { m_menu = menu; }

long Browse::rowCount() const { return m_source ? m_source->rowCount() : 0; }

// The drawing area as the frame and the scroll bars leave it, also before the grid is first shown (a
// hidden widget's viewport is laid out only when it appears).
QSize Browse::areaSize() const
{
    QRect area = contentsRect();
    if (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
        area.setWidth(area.width() - verticalScrollBar()->sizeHint().width());
    if (horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
        area.setHeight(area.height() - horizontalScrollBar()->sizeHint().height());
    return {std::max(0, area.width()), std::max(0, area.height())};
}

int Browse::visibleRows() const { return gridGeometry().visibleRows(); }

// Another piece of code may have moved the table (a report, a lookup): put it back on the cursor record,
// or take the new record as the cursor's when the grid is told to.
void Browse::syncToCursor()
{
    if (!m_source)
        return;
    const long current = m_source->recordNumber();
    if (current == m_cursorRecord)
        return;
    // If the cursor record can no longer be reached, control falls through and the record the
    // source stands on becomes the cursor's. It is read again below because the failed goTo may
    // have moved the source.
    if (!m_options.adoptTablePosition && m_cursorRecord > 0 && m_source->goTo(m_cursorRecord))
        return;
    m_cursorRecord = m_source->recordNumber();
}

// Keeps the cursor's screen row where the rows allow: never above the first record and, when the table
// has a screenful, never leaving empty rows below the last one.
void Browse::fitRowPos()
{
    const long count = rowCount();
    if (count <= 0) {
        m_rowPos = 0;
        return;
    }
    const int rows = visibleRows();
    // With no room for even one row, the cursor waits on row 1 until a later call finds space.
    if (rows <= 0) {
        m_rowPos = 1;
        return;
    }
    long key = m_source->keyPosition();
    if (key < 1)
        key = 1;
    const int rowPos = std::clamp(m_rowPos, 1, rows);
    // The last top row that still fills the screen. With 10 records and 4 rows it is 7; a cursor
    // at key 9 on row 1 would want top 9, gets 7, and so moves to row 3.
    const long maxTop = std::max(1L, count - rows + 1);
    const long top = std::clamp(key - rowPos + 1, 1L, maxTop);
    m_rowPos = static_cast<int>(key - top + 1);
}

void Browse::syncScrollBars()
{
    // Changing a policy can lay the widget out again and raise a resize event, whose handler calls
    // this method. The flag stops that recursion.
    if (m_syncingScroll)
        return;
    m_syncingScroll = true;
    const long count = rowCount();
    const int rows = visibleRows();
    QScrollBar* bar = verticalScrollBar();
    const bool needed = count > rows;
    setVerticalScrollBarPolicy(needed ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    if (needed) {
        // The bar's values are key positions from 1 to the row count, which lets a drag pass its
        // position directly to goToKeyPosition. QScrollBar works in int, so a larger count is cut.
        const int maximum = static_cast<int>(std::min<long>(count, INT_MAX));
        bar->setRange(1, maximum);
        bar->setPageStep(std::max(1, rows));
        bar->setSingleStep(1);
        const long key = m_source->keyPosition();
        bar->setValue(static_cast<int>(std::clamp<long>(key, 1, maximum)));
    }
    int total = 0;
    for (const Column& c : m_columns)
        total += c.hidden ? 0 : std::max(0, c.width);
    // areaSize takes the vertical policy set above into account, so the vertical bar has to be
    // settled first. With a single scrolled column there is nothing to step to, however wide it
    // is.
    const bool wide = !m_options.noHorizontalScrollBar && total > areaSize().width() && columnCount() > m_freeze + 1;
    setHorizontalScrollBarPolicy(wide ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    if (wide) {
        QScrollBar* hbar = horizontalScrollBar();
        // Horizontal scrolling goes by whole columns: the value is the number of the first
        // scrolled column, not a pixel offset.
        hbar->setRange(m_freeze + 1, columnCount());
        hbar->setPageStep(1);
        hbar->setValue(m_colPos);
    }
    m_syncingScroll = false;
}

void Browse::ensureCellVisible()
{
    // Frozen columns do not scroll, so no scroll position could bring one into view.
    if (m_cell <= m_freeze || m_cell < 1 || m_cell > columnCount())
        return;
    if (m_cell < m_colPos) {
        m_colPos = m_cell;
    } else {
        int frozen = 0;
        for (int i = 1; i <= std::min(m_freeze, columnCount()); ++i)
            frozen += column(i).hidden ? 0 : std::max(0, column(i).width);
        const int room = areaSize().width() - frozen;
        auto widthFrom = [&](int first) {
            int sum = 0;
            for (int i = first; i <= m_cell; ++i)
                sum += column(i).hidden ? 0 : std::max(0, column(i).width);
            return sum;
        };
        // Drops columns from the left until the current one fits. With widths of 50, room for 120,
        // m_colPos 3 and m_cell 5, the sum 150 is too wide, so m_colPos becomes 4 and 100 fits.
        // The loop stops at the current column itself, so one wider than the room begins at the
        // left edge.
        while (m_colPos < m_cell && widthFrom(m_colPos) > room)
            ++m_colPos;
    }
    syncScrollBars();
}

GridGeometry Browse::gridGeometry() const
{
    GridGeometry g;
    const QSize area = areaSize();
    g.areaWidth = area.width();
    g.areaHeight = area.height();
    g.superHeight = m_heightSuper;
    g.headerHeight = m_heightHead;
    g.specialHeaderHeight = m_heightSpecHd;
    g.footerHeight = footerHeight();
    g.rowHeight = m_heightCell;
    g.frozen = m_freeze;
    g.firstScrolled = m_colPos;
    g.widths.reserve(m_columns.size());
    // Hidden columns keep their place with width 0, so that positions in this list still match the
    // column numbers.
    for (const Column& c : m_columns)
        g.widths.push_back(c.hidden ? 0 : c.width);
    return g;
}

QRect Browse::cellRect(int row, int columnIndex) const { return gridGeometry().cellRect(row, columnIndex); }

int Browse::columnAt(int x) const { return gridGeometry().columnAt(x); }

int Browse::rowCodeAt(int y) const { return gridGeometry().rowCodeAt(y); }

QString Browse::cellText(int columnIndex) const
{
    if (columnIndex < 1 || columnIndex > columnCount())
        return {};
    const Column& c = column(columnIndex);
    return displayText(c.value(), c.picture, c.emptyAsBlank);
}

QString Browse::toolTipAt(const QPoint& point)
{
    const int col = columnAt(point.x());
    const int row = rowCodeAt(point.y());
    // The hook is asked once per cell, not for each pixel the pointer moves. Redraws and refreshes
    // clear m_tipValid, since the text under the pointer may then be different.
    if (m_tipValid && col == m_tipColumn && row == m_tipRow)
        return m_tipText;
    m_tipColumn = col;
    m_tipRow = row;
    m_tipValid = true;
    m_tipText = toolTipText ? toolTipText(*this, col, row) : QString();
    return m_tipText;
}

// ---- operations ----

void Browse::reset()
{
    // Unlike refresh, this accepts the source's present record as the cursor instead of returning
    // to the old one. The cursor starts at row 1 before fitting, and onChange runs even if the
    // record is the same.
    resetHook();
    closeEditor(false);
    m_cursorRecord = m_source ? m_source->recordNumber() : 0;
    m_rowPos = rowCount() > 0 ? 1 : 0;
    fitRowPos();
    syncScrollBars();
    m_tipValid = false;
    viewport()->update();
    if (onChange)
        onChange(*this, 0);
    redrawCursorRow();
}

// Refits the grid after its data or band heights change. The height setters pass false, which
// repaints but leaves out the cursor row hook.
void Browse::refresh(bool full)
{
    syncToCursor();
    fitRowPos();
    syncScrollBars();
    m_tipValid = false;
    viewport()->update();
    if (full)
        redrawCursorRow();
}

void Browse::redrawCursorRow()
{
    m_tipValid = false;
    viewport()->update();
    if (onDrawCursorRow && m_source) {
        // The hook reads through the source, so the source must stand on the cursor record before
        // it runs.
        syncToCursor();
        onDrawCursorRow(*this);
    }
}

// Common end of the vertical moves. The caller has already moved the source, which must not be
// null, and normally set m_rowPos. The key is passed on to onChange; 0 means that no key caused
// the move.
void Browse::afterVerticalMove(long previousRecord, int key)
{
    const long now = m_source->recordNumber();
    // Stored before anything can call syncToCursor, which would otherwise see a foreign position
    // and take the source back to the old record.
    m_cursorRecord = now;
    syncScrollBars();
    // Called once the cursor and the bars are settled, and only for a different record, so going
    // to the top while already there reports nothing.
    if (now != previousRecord && onChange)
        onChange(*this, key);
    redrawCursorRow();
}

void Browse::moveRows(long rows, int key)
{
    if (!m_source || rowCount() <= 0 || rows == 0)
        return;
    closeEditor(false);
    syncToCursor();
    const long before = m_source->recordNumber();
    // The result is the signed number of rows really passed, which is smaller near the ends of the
    // table. Zero means that the cursor was already at the end.
    const long moved = m_source->skip(rows);
    if (moved == 0)
        return;
    const int visible = std::max(1, visibleRows());
    // The cursor walks over the screen until it meets an edge, then the rows scroll. From row 3 of
    // 6, moving 5 down gives 8, cut to 6, so the view scrolls by 2.
    m_rowPos = static_cast<int>(std::clamp<long>(m_rowPos + moved, 1, visible));
    afterVerticalMove(before, key);
}

void Browse::movePage(int direction, int key)
{
    if (!m_source || rowCount() <= 0)
        return;
    closeEditor(false);
    syncToCursor();
    const long before = m_source->recordNumber();
    const int visible = std::max(1, visibleRows());
    const long moved = m_source->skip(static_cast<long>(direction) * visible);
    if (moved == 0)
        return;
    // A whole page keeps the cursor on its screen row; a short one (the table's end) moves it.
    if (std::labs(moved) < visible)
        m_rowPos = static_cast<int>(std::clamp<long>(m_rowPos + moved, 1, visible));
    // A full page may still run past the last screenful. With 20 records and 8 rows, paging from
    // key 9 on row 1 reaches key 17; the top is held at 13, so the cursor moves to row 5.
    fitRowPos();
    afterVerticalMove(before, key);
}

void Browse::goUp() { moveRows(-1, Qt::Key_Up); }
void Browse::goDown() { moveRows(1, Qt::Key_Down); }
void Browse::pageUp() { movePage(-1, Qt::Key_PageUp); }
void Browse::pageDown() { movePage(1, Qt::Key_PageDown); }

void Browse::goTop()
{
    if (!m_source || rowCount() <= 0)
        return;
    closeEditor(false);
    syncToCursor();
    const long before = m_source->recordNumber();
    m_source->goTop();
    m_rowPos = 1;
    afterVerticalMove(before, Qt::Key_Home);
}

void Browse::goBottom()
{
    if (!m_source || rowCount() <= 0)
        return;
    closeEditor(false);
    syncToCursor();
    const long before = m_source->recordNumber();
    m_source->goBottom();
    // Asks for the lowest screen row and lets fitRowPos correct it for short tables: 3 records in
    // 10 rows put the cursor on row 3.
    m_rowPos = std::max(1, visibleRows());
    fitRowPos();
    afterVerticalMove(before, Qt::Key_End);
}

void Browse::goLeft()
{
    // Takes the nearest selectable column. If there is none on this side, nothing changes and an
    // open editor stays open.
    for (int i = m_cell - 1; i >= 1; --i) {
        if (isSelectable(i)) {
            closeEditor(false);
            m_cell = i;
            ensureCellVisible();
            redrawCursorRow();
            return;
        }
    }
}

void Browse::goRight()
{
    for (int i = m_cell + 1; i <= columnCount(); ++i) {
        if (isSelectable(i)) {
            closeEditor(false);
            m_cell = i;
            ensureCellVisible();
            redrawCursorRow();
            return;
        }
    }
}

// The target does not depend on the present position, so the source is not synchronised first. The
// screen row is kept where the table allows. A false result can still have closed the editor.
bool Browse::goToRecord(long record)
{
    if (!m_source)
        return false;
    closeEditor(false);
    const long before = m_source->recordNumber();
    if (!m_source->goTo(record))
        return false;
    fitRowPos();
    afterVerticalMove(before, 0);
    return true;
}

bool Browse::orderBy(int index)
{
    if (m_options.fixedOrder || !m_source || index < 1 || index > columnCount())
        return false;
    Column& c = column(index);
    if (c.order <= 0)
        return false;
    closeEditor(false);
    syncToCursor();
    bool descending = false;
    // Choosing the current sort column again reverses it, while another column comes back in the
    // direction it last had. A column without a stored direction starts ascending; a second call
    // then makes it descending.
    if (index == m_colOrder)
        descending = c.descending.has_value() ? !*c.descending : false;
    else
        descending = c.descending.value_or(false);
    const long record = m_source->recordNumber();
    m_source->setOrder(c.order, descending);
    // The new order may leave the source elsewhere. Going back keeps the cursor on the same
    // record, whose key position and screen row may now differ, hence the fitting below.
    if (record > 0 && m_source->recordNumber() != record)
        m_source->goTo(record);
    m_cursorRecord = m_source->recordNumber();
    c.descending = descending;
    m_colOrder = index;
    if (isSelectable(index))
        m_cell = index;
    ensureCellVisible();
    fitRowPos();
    syncScrollBars();
    redrawCursorRow();
    return true;
}

// The result says whether editing was allowed, not whether an editor opened: a column without a
// setter can return true after running only its hook. keyPressEvent therefore checks m_editor as
// well.
bool Browse::edit()
{
    if (!m_source || rowCount() <= 0 || !m_options.cellCursor)
        return false;
    if (m_cell < 1 || m_cell > columnCount())
        return false;
    const int index = m_cell;
    if (!column(index).editable)
        return false;
    syncToCursor();
    const Value value = column(index).value();
    bool allowed = true;
    // The hook may run a whole operation (with its own event loop); take nothing from before it for granted.
    if (auto hook = column(index).beforeEdit)
        allowed = hook(value, *this);
    if (allowed && index <= columnCount() && column(index).setter)
        openEditor(index);
    return allowed;
}

// Spreads the pixels left below the last whole row over the header and footer, keeping delta of
// them aside. At height 500 with bands of 40 and rows of 21, 460 leaves 19: the footer gets 9 and
// the header 10. Bands larger than the height give a negative number and shrink, though not below
// 0.
int Browse::fitBandsToRows(int delta)
{
    const int bands = m_heightSuper + m_heightHead + m_heightSpecHd + footerHeight();
    const int free = height() - bands;
    const int spare = (free > 0 ? free % m_heightCell : free) - delta;
    if (footerHeight() > 0) {
        const int share = spare / 2;  // toward zero, also when the bands shrink
        m_heightFoot = std::max(0, m_heightFoot + share);
        m_heightHead = std::max(0, m_heightHead + spare - share);
    } else {
        m_heightHead = std::max(0, m_heightHead + spare);
    }
    refresh(false);
    return spare;
}

// ---- editing ----

void Browse::openEditor(int index)
{
    closeEditor(false);
    const QRect rect = cellRect(m_rowPos, index);
    // The current cell may be scrolled out of view, and then there is no place for an editor.
    if (rect.isEmpty())
        return;
    m_editorColumn = index;
    auto* editor = new CellEditor(viewport(), [this](bool commit) {
        // The callback comes from the editor, so closing waits for the event loop and the editor's
        // own handler can finish first. With the grid as context, the timer is dropped if the grid
        // is destroyed.
        QTimer::singleShot(0, this, [this, commit] { gui::guarded([&] { closeEditor(commit); }, "grid editor"); });
    });
    editor->setFrame(false);
    QPalette colors = editor->palette();
    colors.setColor(QPalette::Text, toQColor(cellFill(index, kEditText).top));
    colors.setColor(QPalette::Base, toQColor(cellFill(index, kEditBack).top));
    editor->setPalette(colors);
    editor->setFont(font());
    // editorAdjust is ordered top, left, right, bottom, while adjusted() takes left before top,
    // hence the swapped first two.
    editor->setGeometry(rect.adjusted(editorAdjust[1], editorAdjust[0], editorAdjust[2], editorAdjust[3]));
    // Shown without the column's picture, so the user edits the plain value and not its formatted
    // display.
    editor->setText(displayText(column(index).value(), {}, false).trimmed());
    editor->selectAll();
    m_editor = editor;
    editor->show();
    editor->setFocus();
}

void Browse::closeEditor(bool commit)
{
    if (!m_editor)
        return;
    QPointer<QLineEdit> editor = m_editor;
    // Cleared before the setter runs and the editor is hidden. Either can lead back here, and the
    // nested call then returns at the check above instead of committing twice.
    m_editor = nullptr;
    if (commit && m_source && m_editorColumn >= 1 && m_editorColumn <= columnCount()) {
        // The value must go into the cursor record, even if other code moved the source while the
        // editor was open.
        syncToCursor();
        Column& c = column(m_editorColumn);
        if (c.setter)
            c.setter(parseLike(c.value(), editor->text()));
    }
    editor->hide();
    // Deletion waits for the event loop because events of the editor may still be in progress.
    editor->deleteLater();
    setFocus();
    redrawCursorRow();
}

// ---- input ----

void Browse::resizeEvent(QResizeEvent* event)
{
    // A new height changes the number of visible rows, so the cursor row is fitted before the
    // bars, which depend on the same count.
    QAbstractScrollArea::resizeEvent(event);
    gui::guarded([&] {
        if (m_source && m_cursorRecord > 0)
            syncToCursor();
        if (m_source)
            fitRowPos();
        syncScrollBars();
    }, "grid resize");
}

void Browse::keyPressEvent(QKeyEvent* event)
{
    gui::guarded([&] {
        const int key = event->key();
        const bool control = event->modifiers().testFlag(Qt::ControlModifier);
        // Tested before the switch and the typing branch, so that the platform's copy shortcut
        // cannot be taken for cell input.
        if (event->matches(QKeySequence::Copy)) {
            QApplication::clipboard()->setText(cellText(m_cell).trimmed());
            return;
        }
        switch (key) {
        case Qt::Key_Up: goUp(); return;
        case Qt::Key_Down: goDown(); return;
        case Qt::Key_PageUp: control ? goTop() : pageUp(); return;
        case Qt::Key_PageDown: control ? goBottom() : pageDown(); return;
        case Qt::Key_Home: goTop(); return;
        case Qt::Key_End: goBottom(); return;
        case Qt::Key_Left: goLeft(); return;
        case Qt::Key_Right: goRight(); return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F2: edit(); return;
        default: break;
        }
        if (m_options.editKey != 0 && key == m_options.editKey) {
            edit();
            return;
        }
        if (!m_options.ignoreTyping && !event->text().isEmpty() && event->text().at(0).isPrint()) {
            // The typed character replaces the text the editor opened with; without this, the
            // keystroke that started editing would be lost.
            if (edit() && m_editor)
                m_editor->setText(event->text());
            return;
        }
        event->ignore();
    }, "grid key");
}

// Moves the cursor to the clicked row and column. Clicks on bands outside the data rows are
// ignored, as are right clicks on frozen columns.
void Browse::clickCell(const QPoint& point, bool rightButton)
{
    const int row = rowCodeAt(point.y());
    if (row < 1 || row > visibleRows() || !m_source || rowCount() <= 0)
        return;
    // Stays 0 to the right of the last column. isSelectable refuses 0, so such a click still
    // changes the row but keeps the current column.
    int col = 0;
    for (const Span& span : spans())
        if (point.x() >= span.x && point.x() < span.x + span.width)
            col = span.column;
    if (rightButton && col >= 1 && col <= m_freeze)
        return;
    closeEditor(false);
    syncToCursor();
    const long before = m_source->recordNumber();
    bool moved = false;
    if (row != m_rowPos) {
        // Clicking row 7 with the cursor on row 3 asks for 4 records. If only 2 follow, the source
        // is moved back by 2 and the cursor stays where it was.
        const long wanted = row - m_rowPos;
        const long done = m_source->skip(wanted);
        if (done == wanted) {
            m_rowPos = row;
            moved = true;
        } else if (done != 0) {
            m_source->skip(-done);  // below the last row: nothing there to move to
        }
    }
    if (isSelectable(col)) {
        m_cell = col;
        ensureCellVisible();
    }
    if (moved)
        afterVerticalMove(before, 0);
    else
        redrawCursorRow();
}

void Browse::mousePressEvent(QMouseEvent* event)
{
    gui::guarded([&] {
        setFocus(Qt::MouseFocusReason);
        if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
            clickCell(event->position().toPoint(), event->button() == Qt::RightButton);
    }, "grid mouse");
}

void Browse::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void Browse::mouseDoubleClickEvent(QMouseEvent* event)
{
    gui::guarded([&] {
        if (event->button() != Qt::LeftButton)
            return;
        const QPoint point = event->position().toPoint();
        const int row = rowCodeAt(point.y());
        const int col = columnAt(point.x());
        // The super header lies above this limit, so a double-click there does not sort.
        if (row == kRowHeader && point.y() >= m_heightSuper) {
            if (!cellRect(kRowHeader, col).contains(point))
                return;
            orderBy(col);
            return;
        }
        // The first click made the cell under the pointer current; the double-click is its Enter.
        if (row >= 1 && row == m_rowPos && col == m_cell && cellRect(row, col).contains(point))
            edit();
    }, "grid double-click");
}

void Browse::mouseMoveEvent(QMouseEvent* event)
{
    gui::guarded([&] {
        const QPoint point = event->position().toPoint();
        const int col = columnAt(point.x());
        const int row = rowCodeAt(point.y());
        // Only updates a tooltip that is already visible; the first one comes from the ToolTip
        // event in viewportEvent, after Qt's usual delay.
        if (QToolTip::isVisible() && (!m_tipValid || col != m_tipColumn || row != m_tipRow)) {
            const QString text = toolTipAt(point);
            if (text.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(event->globalPosition().toPoint(), text, viewport());
        }
    }, "grid mouse move");
}

void Browse::wheelEvent(QWheelEvent* event)
{
    gui::guarded([&] {
        // Qt reports 120 units per wheel notch, positive when turned away from the user, so the
        // sign is reversed for rows. Two notches of 240 units at 3 lines each move 6 rows up.
        const int notches = event->angleDelta().y() / 120;
        if (notches == 0)
            return;
        const int lines = m_options.wheelLines > 0 ? m_options.wheelLines : QApplication::wheelScrollLines();
        moveRows(-static_cast<long>(notches) * lines, 0);
    }, "grid wheel");
}

void Browse::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    gui::guarded([&] { redrawCursorRow(); }, "grid focus");
}

void Browse::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    gui::guarded([&] { redrawCursorRow(); }, "grid focus");
}

void Browse::contextMenuEvent(QContextMenuEvent* event)
{
    gui::guarded([&] {
        if (!m_menu)
            return;
        QPoint at = event->globalPos();
        // A menu opened from the keyboard has no useful pointer position, so it appears at the
        // centre of the current cell, or at the grid's corner when that cell is out of view.
        if (event->reason() != QContextMenuEvent::Mouse) {
            const QRect cell = cellRect(m_rowPos, m_cell);
            at = viewport()->mapToGlobal(cell.isEmpty() ? QPoint(0, 0) : cell.center());
        }
        m_menu->exec(at);
    }, "grid context menu");
}

bool Browse::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        QString text;
        gui::guarded([&] { text = toolTipAt(help->pos()); }, "grid tooltip");
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, viewport());
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void Browse::scrollContentsBy(int, int)
{
    // The grid draws its rows itself from the cursor; the scroll bars only report actions.
}

void Browse::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitCellHeightToFont();
}

void Browse::onScrollAction(int action)
{
    if (!m_source || rowCount() <= 0)
        return;
    QScrollBar* bar = verticalScrollBar();
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: goDown(); break;
    case QAbstractSlider::SliderSingleStepSub: goUp(); break;
    case QAbstractSlider::SliderPageStepAdd: pageDown(); break;
    case QAbstractSlider::SliderPageStepSub: pageUp(); break;
    case QAbstractSlider::SliderToMinimum: goTop(); break;
    case QAbstractSlider::SliderToMaximum: goBottom(); break;
    case QAbstractSlider::SliderMove: {
        closeEditor(false);
        syncToCursor();
        const long before = m_source->recordNumber();
        m_source->goToKeyPosition(bar->sliderPosition());
        // The dragged position sets only the record; fitRowPos keeps the cursor's screen row
        // unless the table's ends force another.
        fitRowPos();
        afterVerticalMove(before, 0);
        break;
    }
    default: break;
    }
    // Qt applies the slider position after this signal; make it the cursor's.
    if (m_source && rowCount() > 0)
        bar->setSliderPosition(static_cast<int>(std::clamp<long>(m_source->keyPosition(), 1, bar->maximum())));
}

void Browse::onHScrollAction(int action)
{
    QScrollBar* bar = horizontalScrollBar();
    int target = m_colPos;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
    case QAbstractSlider::SliderPageStepAdd: target = m_colPos + 1; break;
    case QAbstractSlider::SliderSingleStepSub:
    case QAbstractSlider::SliderPageStepSub: target = m_colPos - 1; break;
    // Dragging and jumps to either end arrive here, with the wanted column number already in the
    // slider position.
    default: target = bar->sliderPosition(); break;
    }
    // Only the view scrolls. The current cell stays as it is and may leave the visible area until
    // ensureCellVisible brings it back.
    m_colPos = std::clamp(target, m_freeze + 1, std::max(m_freeze + 1, columnCount()));
    bar->setSliderPosition(m_colPos);
    viewport()->update();
}

}  // namespace gui::browse

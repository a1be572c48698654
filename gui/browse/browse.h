// SPDX-License-Identifier: MIT
// The grid over a table: a cell cursor, bands, colour slots, columns with accessors, a frozen column, ordering.
#pragma once

#include "gui/browse/colors.h"
#include "gui/browse/column.h"
#include "gui/browse/data_source.h"
#include "gui/browse/grid_geometry.h"

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPointer>

#include <any>
#include <array>
#include <functional>
#include <map>
#include <vector>


namespace gui::browse {

// An entry of the super-header band: a heading over columns first to last (1-based).
struct SuperHeading {
    int first = 1;
    int last = 1;
    QString heading;
};

// How a grid behaves. The defaults are a plain grid: a row cursor, scroll bars as needed, no footer.
struct BrowseOptions {
    bool cellCursor = false;            // the cursor is one cell of the row, not the whole row
    bool lockFrozen = false;            // the frozen columns never take the cursor
    bool footer = false;                // the footer band is shown
    bool noHorizontalScrollBar = false; // never a horizontal scroll bar, however wide the columns
    bool ignoreTyping = true;           // a typed character does not start an in-place edit
    bool noGreyBar = false;             // without the focus the cursor row is not drawn at all
    bool fixedOrder = true;             // a header double-click does not change the order
    bool noCursorBar = false;           // the cursor row is never lit
    bool fixedColumns = false;          // the user cannot move columns
    bool adoptTablePosition = false;    // a table moved behind the grid's back moves the cursor, else it is put back
    bool datePicker = false;            // date cells edit with a calendar
    int wheelLines = 0;                 // rows per wheel notch; 0 takes the system setting
    int editKey = 0;                    // a Qt key that starts editing besides Enter (Qt::Key_F4); 0 for none
    bool operator==(const BrowseOptions&) const = default;
};

// The grid paints only the rows on screen, reading them through its DataSource; nothing it keeps grows with
// the table. The table's current record is the cursor's record whenever the grid is not painting; painting
// walks the visible rows and puts the table back. Callbacks never run with the table left elsewhere.
class Browse : public QAbstractScrollArea {
    Q_OBJECT
    Q_PROPERTY(int currentColumn READ currentColumn WRITE setCurrentColumn)
    Q_PROPERTY(int cursorRow READ cursorRow)
    Q_PROPERTY(int sortColumn READ sortColumn WRITE setSortColumn)
    Q_PROPERTY(int headerHeight READ headerHeight WRITE setHeaderHeight)
    Q_PROPERTY(int footerHeight READ footerHeight WRITE setFooterHeight)
    Q_PROPERTY(int rowHeight READ rowHeight WRITE setRowHeight)
    Q_PROPERTY(int superHeaderHeight READ superHeaderHeight WRITE setSuperHeaderHeight)
    Q_PROPERTY(int specialHeaderHeight READ specialHeaderHeight WRITE setSpecialHeaderHeight)
    Q_PROPERTY(bool isPainted READ isPainted)

public:
    explicit Browse(QWidget* parent = nullptr);
    ~Browse() override;

    // The table shown; not owned, must outlive the grid or be replaced first. The grid starts on its
    // current record, on the first row of the screen.
    void setDataSource(DataSource* source);
    DataSource* dataSource() const { return m_source; }
    QString alias() const;

    // Columns, numbered from 1. A new column takes the grid's colour for every slot it does not set itself.
    int addColumn(Column column);
    int columnCount() const { return static_cast<int>(m_columns.size()); }
    Column& column(int index);
    const Column& column(int index) const;
    // The column named `name` (case-insensitive); 1 when no column has that name.
    int columnNumber(const QString& name) const;
    // The same, 0 when no column has that name.
    int findColumn(const QString& name) const;

    // The grid's colour slots (1 to 17); columns added later copy them.
    void setColor(int slot, Fill fill) { m_colors.set(slot, fill); }
    void setColorRule(int slot, ColorRule rule) { m_colors.setRule(slot, std::move(rule)); }
    const Palette& colors() const { return m_colors; }
    // The slot as the cell of `column` uses it, its rule evaluated now; the grid's slot for column 0.
    Fill cellFill(int column, int slot) const;

    // Band heights in pixels; 0 hides a band.
    int headerHeight() const { return m_heightHead; }
    int footerHeight() const { return m_options.footer ? m_heightFoot : 0; }
    int rowHeight() const { return m_heightCell; }
    int superHeaderHeight() const { return m_heightSuper; }
    int specialHeaderHeight() const { return m_heightSpecHd; }
    void setHeaderHeight(int pixels);
    void setFooterHeight(int pixels);
    void setRowHeight(int pixels);
    void setSuperHeaderHeight(int pixels);
    void setSpecialHeaderHeight(int pixels);
    // Raises the row height to the font's text height + 1 when that is larger.
    void fitCellHeightToFont();

    // The cursor: its column, and its visible row (0 for an empty table).
    int currentColumn() const { return m_cell; }
    // Makes `column` current unless it is hidden or a locked frozen column; redraws the cursor row.
    void setCurrentColumn(int column);
    int cursorRow() const { return m_rowPos; }
    // The first scrolled (non-frozen) column shown.
    int firstScrolledColumn() const { return m_colPos; }
    void setFirstScrolledColumn(int column);
    int frozenColumns() const { return m_freeze; }
    void setFrozenColumns(int columns);

    // How the grid behaves, set as a whole: the options apply from the next paint, the scroll bars at once.
    const BrowseOptions& options() const { return m_options; }
    void setOptions(const BrowseOptions& options);

    // Ordering: the sort column shown with its arrow, and the arrows for ascending and descending.
    int sortColumn() const { return m_colOrder; }
    void setSortColumn(int column);
    void setSortArrows(QPixmap ascending, QPixmap descending);
    const std::array<QPixmap, 2>& sortArrows() const { return m_sortBitmaps; }

    std::vector<SuperHeading> superHeadings;
    // Added to every rectangle that places an editor over a cell: top, left, width, height.
    std::array<int, 4> editorAdjust{0, 0, 0, 0};

    // Painting state: isPainted once the first full paint has finished; paintingRow the row being painted.
    bool isPainted() const { return m_painted; }
    int paintingRow() const { return m_paintRow; }

    // Extra data attached to the grid by name (case-insensitive).
    template <class T>
    T& addData(const QString& name, T value)
    {
        std::any& slot = m_cargo[name.toLower()];
        slot = std::move(value);
        return std::any_cast<T&>(slot);
    }
    template <class T>
    T* data(const QString& name)
    {
        auto found = m_cargo.find(name.toLower());
        return found == m_cargo.end() ? nullptr : std::any_cast<T>(&found->second);
    }

    // Events. onChange: the cursor has moved to another record (key: the Qt key that moved it, 0 when none),
    // and once after the first paint. onDrawRow: a data row other than the cursor row is about to be
    // painted, paintingRow set and the table on its record. onDrawCursorRow: the cursor row has been redrawn
    // (a cursor move, a focus change, a refresh), the table on the cursor record. toolTipText: the text for the cell
    // under the pointer (column 1-based, never below 1; row code as kRow*), empty for none.
    std::function<void(Browse& grid, int key)> onChange;
    std::function<void(Browse& grid)> onDrawRow;
    std::function<void(Browse& grid)> onDrawCursorRow;
    std::function<QString(Browse& grid, int column, int rowCode)> toolTipText;

    // Operations.
    // Re-reads the table after it was reopened or changed under the grid: the cursor goes to the table's
    // current record on the first screen row; runs onChange.
    void reset();
    // Recomputes the cursor row and the scroll bars and repaints (the cursor row too, with onDrawCursorRow).
    void refresh(bool full = true);
    // Repaints the cursor row and runs onDrawCursorRow.
    void redrawCursorRow();
    void goUp();
    void goDown();
    void pageUp();
    void pageDown();
    void goTop();
    void goBottom();
    void goLeft();
    void goRight();
    // Moves the cursor onto `record`, keeping its screen row where the rows allow; false when there is none.
    bool goToRecord(long record);
    // The header double-click: makes `column` the sort column (reversing its direction when it already is)
    // and its order the table's, in that direction; the record stays current. False when it changes nothing.
    bool orderBy(int column);
    // Enter on the current cell: runs the column's before-edit hook and, when that allows, an in-place
    // editor. Nothing happens in an empty table or on a column that is not editable.
    bool edit();
    // Fits the bands so that whole rows fill the grid: spare = (height - bands) mod row height - delta;
    // the footer grows by half of it, the header by the rest. Returns spare.
    int fitBandsToRows(int delta = 2);
    // The context menu shown on a right-click; owned by the caller (normally parented to the grid).
    void setContextMenu(QMenu* menu);
    QMenu* contextMenu() const { return m_menu; }

    // Geometry, in the coordinates of the drawing area.
    int dataTop() const { return m_heightSuper + m_heightHead + m_heightSpecHd; }
    // Size of the drawing area (inside the frame and the scroll bars).
    QSize areaSize() const;
    // Whole data rows that fit.
    int visibleRows() const;
    // The grid's measures as they stand, for the arithmetic of where things lie.
    GridGeometry gridGeometry() const;
    // Cell rectangle of `row` (1-based data row, or a kRow* band code) and `column`; empty when not shown.
    QRect cellRect(int row, int column) const;
    int columnAt(int x) const;
    int rowCodeAt(int y) const;
    // The tooltip text for a point (what toolTipText answers; asked again only when the cell changes).
    QString toolTipAt(const QPoint& point);
    // The text a cell of the current record shows.
    QString cellText(int column) const;

protected:
    // Called first by reset(), for a derived grid to bring the reopened table into line with its state.
    virtual void resetHook() {}

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    std::vector<Span> spans() const { return gridGeometry().spans(); }
    bool isSelectable(int column) const;
    long rowCount() const;
    void syncToCursor();
    void fitRowPos();
    void syncScrollBars();
    void ensureCellVisible();
    void moveRows(long rows, int key);
    void movePage(int direction, int key);
    void afterVerticalMove(long previousRecord, int key);
    void clickCell(const QPoint& point, bool rightButton);
    void openEditor(int column);
    void closeEditor(bool commit);
    void onScrollAction(int action);
    void onHScrollAction(int action);
    void paintHeaders(QPainter& painter, const std::vector<Span>& spans, int fillerX);
    void paintRows(QPainter& painter, const std::vector<Span>& spans, int fillerX);
    void paintRow(QPainter& painter, const std::vector<Span>& spans, int fillerX, int top, bool cursorRow,
                  bool hasRecord);
    void paintFooter(QPainter& painter, const std::vector<Span>& spans, int fillerX);
    const Palette& fillerColors() const;

    DataSource* m_source = nullptr;
    std::vector<Column> m_columns;
    Palette m_colors;
    int m_heightHead = 20;
    int m_heightFoot = 20;
    int m_heightCell = 20;
    int m_heightSuper = 0;
    int m_heightSpecHd = 0;
    int m_cell = 1;
    int m_rowPos = 1;
    int m_colPos = 1;
    int m_freeze = 0;
    BrowseOptions m_options;
    int m_colOrder = 0;
    std::array<QPixmap, 2> m_sortBitmaps;
    bool m_painted = false;
    int m_paintRow = 0;
    long m_cursorRecord = 0;
    bool m_syncingScroll = false;
    QPointer<QMenu> m_menu;
    QPointer<QLineEdit> m_editor;
    int m_editorColumn = 0;
    int m_tipColumn = 0;
    int m_tipRow = 0;
    bool m_tipValid = false;
    QString m_tipText;
    std::map<QString, std::any> m_cargo;
};

}  // namespace gui::browse

// SPDX-License-Identifier: MIT
// The grid's painting: bands, rows and lines, from the geometry and the colour slots.
#include "gui/browse/browse.h"

#include "gui/error_handler.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace gui::browse {
namespace {

// Grid lines are one-pixel rectangles, not pen strokes: under a fractional display scale (125%, 150%) a filled
// rectangle covers exactly the device pixels that the cell fills beside it leave, where a stroke one pixel wide
// leaves a gap on one side or spills over on the other.
void drawRightAndBottomLines(QPainter& painter, const QRect& rect, const QColor& line)
{
    // QRect::right() is the last pixel inside the rectangle, so for left 10 and width 50 the line
    // lands on x 59, within the cell's own width. Fills in paintRow stop one pixel short to leave
    // it free.
    painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), line);
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), line);
}

// The footer uses this variant, its line on top, because nothing is drawn below it.
void drawRightAndTopLines(QPainter& painter, const QRect& rect, const QColor& line)
{
    painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), line);
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), line);
}

// An empty rectangle paints nothing, so callers may pass a strip of zero height. Without a
// gradient only the fill's top colour counts.
void fillArea(QPainter& painter, const QRect& rect, const Fill& fill)
{
    if (rect.isEmpty())
        return;
    if (!fill.isGradient()) {
        painter.fillRect(rect, toQColor(fill.top));
        return;
    }
    // The gradient spans the whole rectangle, so a band or row repeats it from cell to cell, each
    // starting at its own top edge.
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0.0, toQColor(fill.top));
    gradient.setColorAt(1.0, toQColor(fill.bottom));
    painter.fillRect(rect, gradient);
}

// Turns a cell value into a 1-based index into the column's images: 2.0 gives 2, true gives 1,
// false gives 2. Numbers are rounded, so 1.6 also gives 2.
int imageNumber(const Value& value)
{
    if (const double* number = std::get_if<double>(&value))
        return static_cast<int>(std::lround(*number));
    if (const bool* flag = std::get_if<bool>(&value))
        return *flag ? 1 : 2;
    // Other value types give 0, which paintRow takes as no image.
    return 0;
}

// Puts the table back on the record it was on when the scope began, whatever the painting did.
class PositionKeeper {
public:
    // A record of 0 or less means there is nothing to go back to, and the destructor then leaves
    // the table alone.
    PositionKeeper(DataSource* source, long record) : m_source(source), m_record(record) {}
    // Running in a destructor, the return also happens when a callback or a cell accessor throws
    // halfway down the rows. The comparison spares a goTo when the table has not moved.
    ~PositionKeeper()
    {
        if (m_source && m_record > 0 && m_source->recordNumber() != m_record)
            m_source->goTo(m_record);
    }
    // A copy would move the table a second time when its own scope ends.
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;

private:
    DataSource* m_source;
    long m_record;
};

}  // namespace

const Palette& Browse::fillerColors() const
{
    // The strip right of the last column takes the colours of a hidden last column, when there is one.
    if (!m_columns.empty() && m_columns.back().hidden)
        return m_columns.back().colors;
    return m_colors;
}

// Repaints the entire drawing area whatever region the event names. The spans are worked out once
// and handed to the three painters, so headers, rows and footer share the same column edges.
// fillerX is where the last column ends: a span at x 200 of width 80 gives 280, and with no
// columns it is 0, so the filler strip takes the full width.
void Browse::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setFont(font());
    const auto shown = spans();
    const int fillerX = shown.empty() ? 0 : shown.back().x + shown.back().width;
    paintHeaders(painter, shown, fillerX);
    paintRows(painter, shown, fillerX);
    paintFooter(painter, shown, fillerX);
    if (!m_painted) {
        m_painted = true;
        // The first paint is announced afterwards, from the event loop, not from inside the paint.
        QTimer::singleShot(0, this, [this] {
            gui::guarded([&] {
                if (onChange)
                    onChange(*this, 0);
            }, "grid first paint");
        });
    }
}

void Browse::paintHeaders(QPainter& painter, const std::vector<Span>& shown, int fillerX)
{
    const int width = areaSize().width();
    const QColor line = toQColor(cellFill(0, kLine).top);
    const Palette& filler = fillerColors();
    // A slot may be unset, in which case a default Fill is used. The rule is resolved for the last
    // column, the one whose colours fillerColors may have returned.
    auto fillerFill = [&](int slot) {
        const auto& setting = filler.get(slot);
        return setting ? setting->resolve(*this, columnCount()) : Fill{};
    };

    if (m_heightSuper > 0) {
        const QRect band(0, 0, width, m_heightSuper);
        fillArea(painter, band, cellFill(0, kSuperBack));
        for (const SuperHeading& entry : superHeadings) {
            // The extremes act as "nothing found": if no shown column lies in the entry's range,
            // left stays above right and the heading is skipped. For columns 2 to 4 with 2
            // scrolled away, 3 at x 100 (width 60) and 4 at 160 (width 80), the heading covers 100
            // to 240.
            int left = INT_MAX;
            int right = INT_MIN;
            for (const Span& span : shown) {
                if (span.column >= entry.first && span.column <= entry.last) {
                    left = std::min(left, span.x);
                    right = std::max(right, span.x + span.width);
                }
            }
            if (left >= right)
                continue;
            const QRect rect(left, 0, right - left, m_heightSuper);
            // Colours come from the entry's first column even when that column itself is not on
            // screen.
            fillArea(painter, rect, cellFill(entry.first, kSuperBack));
            painter.setPen(toQColor(cellFill(entry.first, kSuperText).top));
            painter.drawText(rect.adjusted(2, 0, -2, 0), Qt::AlignCenter, entry.heading);
            drawRightAndBottomLines(painter, rect, line);
        }
    }

    if (m_heightHead > 0) {
        const int top = m_heightSuper;
        for (const Span& span : shown) {
            const Column& c = column(span.column);
            const bool sorted = span.column == m_colOrder;
            const QRect rect(span.x, top, span.width, m_heightHead);
            fillArea(painter, rect, cellFill(span.column, sorted ? kSortHeadBack : kHeadBack));
            QRect textRect = rect.adjusted(2, 1, -3, -2);
            if (sorted && m_source) {
                const QPixmap& arrow = m_sortBitmaps[m_source->descending() ? 1 : 0];
                if (!arrow.isNull()) {
                    // With rect.right() at 119 and an arrow 10 wide, the arrow covers 109 to 118
                    // and leaves 119 to the grid line. The text then ends at 108, but never left
                    // of its own start in a narrow column.
                    const int ax = rect.right() - arrow.width();
                    const int ay = rect.top() + (rect.height() - arrow.height()) / 2;
                    painter.drawPixmap(ax, ay, arrow);
                    textRect.setRight(std::max(textRect.left(), ax - 1));
                }
            }
            if (!c.headerImage.isNull()) {
                const QPixmap& image = c.headerImage;
                painter.drawPixmap(rect.left() + (rect.width() - image.width()) / 2,
                                   rect.top() + (rect.height() - image.height()) / 2, image);
            }
            if (!c.heading.isEmpty()) {
                // A rule, when set, replaces the fixed alignment. Only the horizontal part is
                // used; headings are centred vertically.
                const Qt::Alignment horizontal = c.headAlignRule ? c.headAlignRule(*this, span.column) : c.headAlign;
                painter.setPen(toQColor(cellFill(span.column, sorted ? kSortHeadText : kHeadText).top));
                painter.drawText(textRect, static_cast<int>((horizontal & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter),
                                 c.heading);
            }
            // Drawn last so that the line stays on top of the fill and the header image.
            drawRightAndBottomLines(painter, rect, line);
        }
        if (fillerX < width)
            fillArea(painter, QRect(fillerX, top, width - fillerX, m_heightHead), fillerFill(kHeadBack));
    }

    if (m_heightSpecHd > 0) {
        const int top = m_heightSuper + m_heightHead;
        for (const Span& span : shown) {
            const Column& c = column(span.column);
            const QRect rect(span.x, top, span.width, m_heightSpecHd);
            fillArea(painter, rect, cellFill(span.column, kHeadBack));
            painter.setPen(toQColor(cellFill(span.column, kHeadText).top));
            painter.drawText(rect.adjusted(2, 0, -3, 0), Qt::AlignCenter, c.specHeading);
            drawRightAndBottomLines(painter, rect, line);
        }
        if (fillerX < width)
            fillArea(painter, QRect(fillerX, top, width - fillerX, m_heightSpecHd), fillerFill(kHeadBack));
    }
}

void Browse::paintRows(QPainter& painter, const std::vector<Span>& shown, int fillerX)
{
    const int rows = visibleRows();
    const int top = dataTop();
    const int areaBottom = areaSize().height() - footerHeight();
    int painted = 0;
    if (m_source && rows > 0 && m_source->rowCount() > 0) {
        // The sync comes before the record number is read, so the keeper returns the table to the
        // position the sync settled on.
        syncToCursor();
        const long cursorRecord = m_source->recordNumber();
        PositionKeeper keeper(m_source, cursorRecord);
        const int wanted = std::max(0, m_rowPos - 1);
        // skip answers with the signed number of rows really moved. With m_rowPos 5 and only two
        // rows above, skip(-4) gives -2, back is 2 and the cursor row is drawn as row 3.
        const long back = wanted > 0 ? -m_source->skip(-wanted) : 0;
        // Fewer rows above the cursor than its screen row says: it is drawn higher up, where its rows end.
        const int cursorRow = static_cast<int>(back) + 1;
        for (int row = 1; row <= rows; ++row) {
            // The table already stands on the first visible row, so row 1 must not skip. A skip of
            // 0 means the end of the table.
            if (row > 1 && m_source->skip(1) == 0)
                break;
            // Set before onDrawRow so that the callback can ask paintingRow(); it goes back to 0
            // after the last row.
            m_paintRow = row;
            const bool isCursor = row == cursorRow;
            if (!isCursor && onDrawRow)
                onDrawRow(*this);
            paintRow(painter, shown, fillerX, top + (row - 1) * m_heightCell, isCursor, true);
            painted = row;
        }
        m_paintRow = 0;
    }
    // Rows past the end of the table, or all of them when it is empty, get background and lines
    // but read no values.
    for (int row = painted + 1; row <= rows; ++row)
        paintRow(painter, shown, fillerX, top + (row - 1) * m_heightCell, false, false);
    // The sliver below the last whole row, when the bands do not fit the height exactly.
    const int sliverTop = top + rows * m_heightCell;
    if (sliverTop < areaBottom)
        fillArea(painter, QRect(0, sliverTop, areaSize().width(), areaBottom - sliverTop), cellFill(0, kCellBack));
}

// Cell values are read from the table's current record, so the caller must position the table
// first when hasRecord is true.
void Browse::paintRow(QPainter& painter, const std::vector<Span>& shown, int fillerX, int top, bool cursorRow,
                      bool hasRecord)
{
    // The in-place editor takes the focus from the grid; counting it keeps the cursor row in its
    // focus colours while a cell is edited.
    const bool focused = hasFocus() || (m_editor && m_editor->hasFocus());
    const bool barShown = cursorRow && !m_options.noCursorBar && (focused || !m_options.noGreyBar);
    const QColor line = toQColor(cellFill(0, kLine).top);
    for (const Span& span : shown) {
        const Column& c = column(span.column);
        const QRect rect(span.x, top, span.width, m_heightCell);
        // Without cellCursor the whole row is lit. With it, and m_cell at 3, only column 3 and
        // columns marked alwaysLit are.
        const bool lit = barShown && (!m_options.cellCursor || c.alwaysLit || span.column == m_cell);
        const int backSlot = lit ? (focused ? kFocusBack : kNoFocusBack) : kCellBack;
        const int textSlot = lit ? (focused ? kFocusText : kNoFocusText) : kCellText;
        fillArea(painter, rect.adjusted(0, 0, -1, -1), cellFill(span.column, backSlot));
        if (hasRecord) {
            // Both leave room for the grid lines; inset also trims above and below. In a row 20
            // high the text gets 15 pixels with inset and 19 without.
            const QRect inner = c.inset ? rect.adjusted(2, 2, -3, -3) : rect.adjusted(2, 0, -3, -1);
            if (c.showsImages) {
                const int number = imageNumber(c.value());
                // A number outside 1 to the image count leaves the cell blank.
                if (number >= 1 && number <= static_cast<int>(c.images.size())) {
                    const QPixmap& image = c.images[static_cast<std::size_t>(number - 1)];
                    // The clip keeps an image larger than the cell off its neighbours and the
                    // lines. The restore is needed, or the following cells would be clipped to
                    // this one.
                    painter.save();
                    painter.setClipRect(rect.adjusted(0, 0, -1, -1));
                    painter.drawPixmap(rect.left() + (rect.width() - image.width()) / 2,
                                       rect.top() + (rect.height() - image.height()) / 2, image);
                    painter.restore();
                }
            } else {
                const QString text = displayText(c.value(), c.picture, c.emptyAsBlank);
                if (!text.isEmpty()) {
                    painter.setPen(toQColor(cellFill(span.column, textSlot).top));
                    painter.drawText(inner,
                                     static_cast<int>((c.align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter |
                                                      Qt::TextSingleLine),
                                     text);
                }
            }
        }
        drawRightAndBottomLines(painter, rect, line);
    }
    const int width = areaSize().width();
    if (fillerX < width) {
        // The strip right of the columns keeps the plain cell background, even beside a lit cursor
        // row.
        const auto& setting = fillerColors().get(kCellBack);
        fillArea(painter, QRect(fillerX, top, width - fillerX, m_heightCell),
                 setting ? setting->resolve(*this, columnCount()) : Fill{});
    }
}

void Browse::paintFooter(QPainter& painter, const std::vector<Span>& shown, int fillerX)
{
    const int height = footerHeight();
    if (height <= 0)
        return;
    // Measured from the bottom edge, so the footer stays there however many rows fit; paintRows
    // fills any gap above it.
    const int top = areaSize().height() - height;
    const QColor line = toQColor(cellFill(0, kLine).top);
    for (const Span& span : shown) {
        const Column& c = column(span.column);
        const QRect rect(span.x, top, span.width, height);
        fillArea(painter, rect, cellFill(span.column, kFootBack));
        if (!c.footing.isEmpty()) {
            painter.setPen(toQColor(cellFill(span.column, kFootText).top));
            painter.drawText(rect.adjusted(2, 0, -3, 0),
                             static_cast<int>((c.footAlign & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter), c.footing);
        }
        drawRightAndTopLines(painter, rect, line);
    }
    const int width = areaSize().width();
    if (fillerX < width) {
        const auto& setting = fillerColors().get(kFootBack);
        fillArea(painter, QRect(fillerX, top, width - fillerX, height),
                 setting ? setting->resolve(*this, columnCount()) : Fill{});
    }
}

}  // namespace gui::browse

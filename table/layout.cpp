// SPDX-License-Identifier: MIT
#include "table/layout.h"

#include "table/reports.h"

#include <QScrollBar>
#include <QStyle>

namespace table {
namespace {

// The inactive-caption gradient colour of the standard desktop scheme.
constexpr gui::browse::PackedColor kInactiveCaptionGradient = gui::browse::packColor(215, 228, 242);

int columnWidth(const gui::browse::Browse& grid, int index)
{
    // An index out of range and a hidden column both give 0, so GETCELLSIZE can add up widths
    // without checking each column first.
    if (index < 1 || index > grid.columnCount())
        return 0;
    const gui::browse::Column& column = grid.column(index);
    return column.hidden ? 0 : column.width;
}

}  // namespace

gui::browse::Browse* TBRW_CREATE(const QString& name, QWidget* parent, const GridOptions& options)
{
    const QRect client = parent ? parent->rect() : QRect();
    int width = options.width;
    int widthReduction = 0;
    // A positive width is used as it is, 0 fills the parent, and a negative one fills it less that
    // amount: with a parent 800 wide, -20 becomes 0, then 800, then 780.
    if (width < 0) {
        widthReduction = width;
        width = 0;
    }
    if (width == 0)
        width = client.width();  // the column offset is not taken off: the grid may reach past the edge
    width += widthReduction;
    int height = options.height;
    int heightReduction = 0;
    if (height < 0) {
        heightReduction = height;
        height = 0;
    }
    if (height == 0)
        height = client.height() - options.row;
    height += heightReduction;

    auto* grid = new gui::browse::Browse(parent);
    grid->setObjectName(name);
    QFont font = grid->font();
    font.setFamily(options.fontName.isEmpty() ? defaultFontName() : options.fontName);
    font.setPointSize(options.fontSize > 0 ? options.fontSize : defaultFontSize());
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    grid->setFont(font);
    grid->setGeometry(options.column, options.row, width, height);
    if (options.background) {
        const auto& [red, green, blue] = *options.background;
        grid->setColor(gui::browse::kCellBack, gui::browse::packColor(red, green, blue));
    }
    grid->setColor(gui::browse::kLine, kInactiveCaptionGradient);
    // The options are copied, changed and set back as a whole, so those not named here keep the
    // grid's values.
    gui::browse::BrowseOptions behaviour = grid->options();
    behaviour.cellCursor = options.cellCursor;
    behaviour.wheelLines = 1;
    behaviour.noHorizontalScrollBar = true;
    behaviour.fixedColumns = true;
    behaviour.noCursorBar = false;
    behaviour.adoptTablePosition = false;
    behaviour.datePicker = false;
    behaviour.editKey = Qt::Key_F4;
    grid->setOptions(behaviour);
    if (options.source) {
        options.source->goTop();
        grid->setDataSource(options.source);
    }
    grid->show();
    return grid;
}

void TBRW_SHOW(gui::browse::Browse* grid, int delta)
{
    if (!grid)
        return;
    grid->setUpdatesEnabled(true);
    grid->show();
    TBRW_NOHOLES(*grid, delta, true);
    // This pixel must come off after the fit; taken off before, it would be counted as spare
    // height and handed back to the bands.
    grid->setHeaderHeight(grid->headerHeight() - 1);
}

gui::browse::Browse* TBRW_OBJ(const QString& name, QWidget* parent)
{
    if (!parent)
        return nullptr;
    // The search covers nested children too, and the first grid whose name matches in any case is
    // returned.
    for (gui::browse::Browse* grid : parent->findChildren<gui::browse::Browse*>())
        if (grid->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return grid;
    return nullptr;
}

int TBRW_NOHOLES(gui::browse::Browse& grid, int delta, bool apply)
{
    const int footer = grid.footerHeight();
    int spare = grid.height() - grid.headerHeight() - grid.superHeaderHeight() - footer - grid.specialHeaderHeight();
    if (!grid.options().noHorizontalScrollBar)
        spare -= grid.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &grid);
    // The lower bound of 1 keeps the division below from failing on a row height of 0.
    const int cell = std::max(1, grid.rowHeight());
    spare -= (spare / cell) * cell;
    // What remains is the height beyond whole rows, less delta. A grid 500 high with a header of
    // 30 and rows of 20 has 470 left, 23 rows take 460, and delta 2 leaves 8. When the rows fit
    // exactly the result is -delta, and the bands shrink.
    spare -= delta;
    if (!apply)
        return spare;

    const int bands = (grid.superHeaderHeight() > 0) + (grid.headerHeight() > 0) + (grid.specialHeaderHeight() > 0) +
                      (footer > 0);
    if (bands > 0) {
        // The division drops the remainder, so the header takes whatever the other bands leave.
        // With spare 8 and a header, super header and footer, the share is 2 and the header gets
        // 4.
        const int share = spare / bands;
        int left = spare;
        if (footer > 0) {
            grid.setFooterHeight(footer + share);
            left -= share;
        }
        if (grid.superHeaderHeight() > 0) {
            grid.setSuperHeaderHeight(grid.superHeaderHeight() + share);
            left -= share;
        }
        if (grid.specialHeaderHeight() > 0) {
            grid.setSpecialHeaderHeight(grid.specialHeaderHeight() + share);
            left -= share;
        }
        // Without a header what is left after the shares goes nowhere.
        if (grid.headerHeight() > 0)
            grid.setHeaderHeight(grid.headerHeight() + left);
    } else {
        // With no band to absorb it, the spare height comes off the grid itself; a negative value
        // makes the grid taller.
        grid.resize(grid.width(), grid.height() - spare);
    }
    grid.refresh(true);
    return spare;
}

std::array<int, 4> GETCELLSIZE(const gui::browse::Browse& grid, std::optional<int> row, std::optional<int> column,
                               bool specialHeader)
{
    const int r = row.value_or(grid.cursorRow());
    const int c = column.value_or(grid.currentColumn());
    int x = 0;
    // Frozen columns left of the cell count first, then the scrolled ones from the first in view.
    // With one frozen column of 30, scrolling at column 4 and column 4 100 wide, column 5 starts
    // at 130.
    if (grid.frozenColumns() > 0)
        for (int i = 1; i <= std::min(grid.frozenColumns(), c - 1); ++i)
            x += columnWidth(grid, i);
    for (int i = grid.firstScrolledColumn(); i <= c - 1; ++i)
        x += columnWidth(grid, i);
    const bool inset = c >= 1 && c <= grid.columnCount() && grid.column(c).inset;
    const int width = columnWidth(grid, c);
    int top = 0;
    int left = x + (inset ? 2 : 0);
    int w = 0;
    int h = 0;
    if (specialHeader) {
        // The special header lies above the rows, so the row number plays no part here.
        top = grid.headerHeight() + grid.superHeaderHeight() + (inset ? 2 : 0);
        w = width - (inset ? 2 : 1);
        h = grid.specialHeaderHeight() + (inset ? -1 : 1);
    } else {
        // Row 3 with rows of 20 and only a header of 30 starts at 2 * 20 + 30 = 70, before the
        // inset and the adjustments below.
        top = (r - 1) * grid.rowHeight() + grid.headerHeight() + grid.superHeaderHeight() + grid.specialHeaderHeight() +
              (inset ? 2 : 0);
        w = width - (inset ? 2 : 0);
        h = grid.rowHeight() + (inset ? -1 : 1);
    }
    // Adding the grid's own position turns the result into coordinates of its parent, so an editor
    // placed with it must be a sibling of the grid, not a child.
    top += grid.y() - 1;
    left += grid.x();
    top += grid.editorAdjust[0];
    left += grid.editorAdjust[1];
    w += grid.editorAdjust[2] + 2;
    h += grid.editorAdjust[3] + 2;
    return {top, left, w, h};
}

}  // namespace table

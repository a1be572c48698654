// SPDX-License-Identifier: MIT
#include "gui/browse/grid_geometry.h"

#include <algorithm>

namespace gui::browse {

// Lays out the grid by arithmetic alone, working from the measures as they stand at each call, so
// nothing has to be refreshed after a change. The column walk in spans() feeds both cellRect and
// columnAt, which keeps rectangles and lookups by x in agreement. visibleRows() bounds the data
// rows for which cellRect gives a rectangle.
int GridGeometry::visibleRows() const
{
    const int free = areaHeight - dataTop() - footerHeight;
    return free > 0 ? free / std::max(1, rowHeight) : 0;
}

std::vector<Span> GridGeometry::spans() const
{
    std::vector<Span> result;
    const int count = static_cast<int>(widths.size());
    int x = 0;
    auto add = [&](int index) {
        const int width = widths[static_cast<std::size_t>(index - 1)];
        if (width <= 0)
            return;
        // The loop over the frozen columns has no edge test of its own, so this one drops those
        // that start outside the area.
        if (x < areaWidth)
            result.push_back({index, x, width});
        x += width;
    };
    for (int i = 1; i <= std::min(frozen, count); ++i)
        add(i);
    // With frozen 2 and firstScrolled 1 this starts at 3, so no frozen column is listed twice.
    for (int i = std::max(firstScrolled, frozen + 1); i <= count && x < areaWidth; ++i)
        add(i);
    return result;
}

QRect GridGeometry::cellRect(int row, int column) const
{
    for (const Span& span : spans()) {
        if (span.column != column)
            continue;
        if (row == kRowHeader)
            return {span.x, superHeight, span.width, headerHeight};
        if (row == kRowSpecialHeader)
            return {span.x, superHeight + headerHeight, span.width, specialHeaderHeight};
        if (row == kRowFooter)
            return {span.x, areaHeight - footerHeight, span.width, footerHeight};
        if (row >= 1 && row <= visibleRows())
            return {span.x, dataTop() + (row - 1) * rowHeight, span.width, rowHeight};
        return {};
    }
    return {};
}

int GridGeometry::columnAt(int x) const
{
    const std::vector<Span> shown = spans();
    for (const Span& span : shown)
        if (x >= span.x && x < span.x + span.width)
            return span.column;
    if (shown.empty())
        return 1;
    return x < shown.front().x ? shown.front().column : std::max(1, static_cast<int>(widths.size()));
}

int GridGeometry::rowCodeAt(int y) const
{
    if (y < superHeight + headerHeight)
        return kRowHeader;
    if (y < dataTop())
        return kRowSpecialHeader;
    if (footerHeight > 0 && y >= areaHeight - footerHeight)
        return kRowFooter;
    // With dataTop() 40 and rowHeight 20, y = 75 gives 35 / 20 + 1 = 2. The result can exceed
    // visibleRows().
    return (y - dataTop()) / std::max(1, rowHeight) + 1;
}

}  // namespace gui::browse

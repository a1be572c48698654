// SPDX-License-Identifier: MIT
// Where a grid's bands, rows and columns lie in its drawing area: pure arithmetic over the grid's measures.
#pragma once

#include <QRect>

#include <vector>

namespace gui::browse {

// Row codes of the bands, as the tooltip callback receives them; data rows are 1, 2, ... from the top.
inline constexpr int kRowHeader = 0;
inline constexpr int kRowFooter = -1;
inline constexpr int kRowSpecialHeader = -2;

// A column as drawn: its number (1-based), left edge and width.
struct Span {
    int column = 0;
    int x = 0;
    int width = 0;
    bool operator==(const Span&) const = default;
};

// The measures a grid is laid out from, in pixels of its drawing area.
struct GridGeometry {
    int areaWidth = 0;
    int areaHeight = 0;
    int superHeight = 0;          // the super-header band, 0 when hidden
    int headerHeight = 0;
    int specialHeaderHeight = 0;
    int footerHeight = 0;         // 0 when the footer is not shown
    int rowHeight = 1;
    int frozen = 0;               // columns always drawn first, at the left
    int firstScrolled = 1;        // the first non-frozen column drawn
    std::vector<int> widths;      // column k's width at k - 1; 0 for a hidden column

    int dataTop() const { return superHeight + headerHeight + specialHeaderHeight; }
    // Whole data rows that fit between the header bands and the footer.
    int visibleRows() const;
    // The columns drawn, left to right: the frozen ones, then from firstScrolled on, while they start inside.
    std::vector<Span> spans() const;
    // Cell rectangle of `row` (1-based data row, or a kRow* band code) and `column`; empty when not drawn.
    QRect cellRect(int row, int column) const;
    // The column under `x`; right of the last drawn column, the last column (its filler strip).
    int columnAt(int x) const;
    // The band or data row under `y`.
    int rowCodeAt(int y) const;
};

}  // namespace gui::browse

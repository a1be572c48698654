// SPDX-License-Identifier: MIT
// Where a grid's bands, rows and columns lie, worked out without a widget or a paint.
#include "gui/browse/grid_geometry.h"

#include <gtest/gtest.h>

namespace {

using gui::browse::GridGeometry;
using gui::browse::Span;

// 300 x 200: a 34-pixel header, a 27-pixel footer, 36-pixel rows; one frozen column, the third hidden.
GridGeometry grid()
{
    GridGeometry g;
    g.areaWidth = 300;
    g.areaHeight = 200;
    g.headerHeight = 34;
    g.footerHeight = 27;
    g.rowHeight = 36;
    g.frozen = 1;
    g.widths = {40, 100, 0, 80, 120};
    return g;
}

TEST(GridGeometry, WholeRowsBetweenTheBands)
{
    EXPECT_EQ(grid().dataTop(), 34);
    EXPECT_EQ(grid().visibleRows(), 3);  // (200 - 34 - 27) / 36
    GridGeometry low = grid();
    low.areaHeight = 60;
    EXPECT_EQ(low.visibleRows(), 0);
}

TEST(GridGeometry, FrozenColumnsFirstThenTheScrolledOnes)
{
    EXPECT_EQ(grid().spans(), (std::vector<Span>{{1, 0, 40}, {2, 40, 100}, {4, 140, 80}, {5, 220, 120}}));
    GridGeometry scrolled = grid();
    scrolled.firstScrolled = 4;
    EXPECT_EQ(scrolled.spans(), (std::vector<Span>{{1, 0, 40}, {4, 40, 80}, {5, 120, 120}}));
    GridGeometry narrow = grid();
    narrow.areaWidth = 140;  // the fourth column would start at the right edge
    EXPECT_EQ(narrow.spans(), (std::vector<Span>{{1, 0, 40}, {2, 40, 100}}));
}

TEST(GridGeometry, CellsOfRowsAndBands)
{
    const GridGeometry g = grid();
    EXPECT_EQ(g.cellRect(1, 2), QRect(40, 34, 100, 36));
    EXPECT_EQ(g.cellRect(3, 4), QRect(140, 106, 80, 36));
    EXPECT_EQ(g.cellRect(gui::browse::kRowHeader, 5), QRect(220, 0, 120, 34));
    EXPECT_EQ(g.cellRect(gui::browse::kRowFooter, 1), QRect(0, 173, 40, 27));
    EXPECT_TRUE(g.cellRect(4, 2).isEmpty()) << "below the last whole row";
    EXPECT_TRUE(g.cellRect(1, 3).isEmpty()) << "a hidden column";
}

TEST(GridGeometry, WhatLiesUnderAPoint)
{
    GridGeometry g = grid();
    EXPECT_EQ(g.columnAt(39), 1);
    EXPECT_EQ(g.columnAt(40), 2);
    EXPECT_EQ(g.columnAt(145), 4);
    EXPECT_EQ(g.columnAt(400), 5);  // right of the columns: the last one
    EXPECT_EQ(g.rowCodeAt(0), gui::browse::kRowHeader);
    EXPECT_EQ(g.rowCodeAt(33), gui::browse::kRowHeader);
    EXPECT_EQ(g.rowCodeAt(34), 1);
    EXPECT_EQ(g.rowCodeAt(70), 2);
    EXPECT_EQ(g.rowCodeAt(173), gui::browse::kRowFooter);
    g.specialHeaderHeight = 20;
    EXPECT_EQ(g.rowCodeAt(40), gui::browse::kRowSpecialHeader);
    EXPECT_EQ(g.rowCodeAt(54), 1);
}

}  // namespace

// SPDX-License-Identifier: MIT
// Public face of the file table view: the grid of the main window over the catalogue, and its helpers.
//
// The main window builds the grid once, while it is defined, after "Button_1" and before the action buttons:
//     table::FileGrid* grid = table::MYTABLEXLS2CVS(session, window, T, 20, G, H - 215, {240, 240, 240}, font,
//                                                   &panel);   // panel: a table::ButtonPanel of the window
// Both action buttons call grid->pressFromButton(). The init handler calls table::TBLFOCUS(session) and then
// table::CHANGETABLE(session). After a folder change (catalogue closed, rebuilt, reopened) the window calls
// session.OBRW1->catalogueRebuilt().
#pragma once

#include "gui/browse/colors.h"
#include "table/file_grid.h"
#include "table/layout.h"
#include "table/reports.h"

#include <QFont>

namespace app {
struct Session;
}

namespace table {

// A colour triple, components 0 to 255.
struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// red + green * 256 + blue * 65536, no range check.
gui::browse::PackedColor MYRGB(const Rgb& color);

// Builds the file grid "oBrw1" on `parent` at `column`, `row` with `width` x `height` pixels, in `font`,
// cells on `background`, over the catalogue open under "DBMAIN" (positioned on its first row), with its nine
// columns, colours, orders, events and context menu; widens the folder button of `buttons` to the grid's
// right edge and keeps its action buttons in step from then on. Sets session.OBRW1 and returns the grid
// (owned by `parent`).
FileGrid* MYTABLEXLS2CVS(app::Session& session, QWidget* parent, int row, int column, int width, int height,
                         const Rgb& background, const QFont& font, ButtonPanel* buttons);

// The columns, colours, bands and orders of a grid being built (MYTABLEXLS2CVS calls it).
void MYCREATETABLE(FileGrid& grid, const Rgb& background);

// The grid's change handler on session.OBRW1 (the button states); nothing when there is no grid yet.
void CHANGETABLE(app::Session& session);
// Gives session.OBRW1 the keyboard focus.
void TBLFOCUS(app::Session& session);

}  // namespace table

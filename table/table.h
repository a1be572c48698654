// SPDX-License-Identifier: MIT
// Public face of the file table view: the grid of the main window over the catalogue, and its helpers.
//
// The main window builds the grid once, while it is defined (its object name "Forma_1" already set), after
// "Button_1" and before the action buttons, e.g. from its grid factory:
//     table::MYTABLEXLS2CVS(session, &window, rect.y(), rect.x(), rect.width(), rect.height(),
//                           {background.red(), background.green(), background.blue()}, window.windowFont(),
//                           nullptr);  // nullptr: "Button_Conv", "Button_View", "Button_1" are found by name
// Both action buttons call session.OBRW1->pressFromButton(). The init handler calls table::TBLFOCUS(session)
// and then table::CHANGETABLE(session). After a folder change (catalogue closed, rebuilt, reopened) the window
// calls session.OBRW1->catalogueRebuilt(); while session.OBRW1->isConverting() a rebuild is best refused.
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

// The №№ column is as wide as the wider of its heading sample "0№№0" and this text: the largest row number of
// a table of `rows` rows framed by a digit on each side ("0999990" for 10,000 to 99,999 rows).
std::string rowNumberSample(long rows);
// The rows of the catalogue open under "DBMAIN"; 0 when it is not open.
long catalogueRowCount();
// After a rebuild: the №№ column takes the width its row numbers now need, from the workbook name column or
// back to it, so that the grid's width stays as the window was sized for.
void fitRowNumbers(FileGrid& grid);

// The columns, colours, bands and orders of a grid being built (MYTABLEXLS2CVS calls it).
void MYCREATETABLE(FileGrid& grid, const Rgb& background);

// The grid's change handler on session.OBRW1 (the button states); nothing when there is no grid yet.
void CHANGETABLE(app::Session& session);
// Gives session.OBRW1 the keyboard focus.
void TBLFOCUS(app::Session& session);

}  // namespace table

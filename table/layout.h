// SPDX-License-Identifier: MIT
// Grid layout helpers: a grid made with house options, fitting its bands, finding it by name, cell geometry.
#pragma once

#include "gui/browse/browse.h"

#include <QString>

#include <array>
#include <optional>

namespace table {

struct Rgb;

struct GridOptions {
    int row = 0;
    int column = 0;
    int width = 0;   // 0: the parent's full client width; -n: that less n pixels
    int height = 0;  // 0: down to the parent's client bottom; -n: ending n pixels above it
    gui::browse::DataSource* source = nullptr;  // the table shown, not owned; positioned on its first row
    bool cellCursor = true;
    QString fontName;  // empty: the toolkit's default font
    int fontSize = 0;  // 0: the toolkit's default size
    std::optional<std::array<int, 3>> background;  // red, green, blue of the cells
};

// Makes a grid named `name` on `parent`, painting from the start, with the house options: grid lines in the
// inactive-caption colour, one row per wheel notch, no horizontal scroll bar, columns that do not move, the
// cursor bar shown, the cursor record kept when the table moves behind the grid, no date picker, F4 to edit.
gui::browse::Browse* TBRW_CREATE(const QString& name, QWidget* parent, const GridOptions& options = {});

// Ends a grid's definition (painting on, shown); then fits its bands (TBRW_NOHOLES with `delta`) and takes
// one pixel off the header.
void TBRW_SHOW(gui::browse::Browse* grid, int delta = 1);

// The grid named `name` (case-insensitive) among the children of `parent`, nullptr when there is none.
gui::browse::Browse* TBRW_OBJ(const QString& name, QWidget* parent);

// The spare height below the last whole data row less `delta` (negative when the rows overfill by more).
// With `apply`, the spare is shared out: an equal share to the footer, super-header and special header that
// are present, the rest to the header; a grid without bands changes its own height instead.
int TBRW_NOHOLES(gui::browse::Browse& grid, int delta = 1, bool apply = true);

// {top, left, width, height} of a cell in the coordinates of the grid's parent, for an editor placed over
// it: visible `row` (default the cursor row) and `column` (default the current cell); with `specialHeader`
// the cell of the special-header band. The grid's editorAdjust is added.
std::array<int, 4> GETCELLSIZE(const gui::browse::Browse& grid, std::optional<int> row = std::nullopt,
                               std::optional<int> column = std::nullopt, bool specialHeader = false);

}  // namespace table

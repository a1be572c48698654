// SPDX-License-Identifier: MIT
// One grid column: heading, accessor, picture, alignment, width, colours, editing hook, images and order binding.
#pragma once

#include "gui/browse/colors.h"
#include "gui/browse/value.h"

#include <QPixmap>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace gui::browse {

class Browse;

struct Column {
    QString name;                             // name the column is looked up by (case-insensitive)
    QString heading;                          // header text; "\n" starts a second line
    QString specHeading;                      // text in the special-header band, when that band is shown
    QString footing;                          // footer text
    std::function<Value()> getter;            // the cell value of the table's current record
    std::function<void(const Value&)> setter; // stores a value into the current record (editable columns)
    QString picture;                          // number picture such as "@Z 999 999 999"
    Qt::Alignment align = Qt::AlignLeft;      // cells
    Qt::Alignment headAlign = Qt::AlignCenter;
    std::function<Qt::Alignment(const Browse& grid, int column)> headAlignRule; // overrides headAlign
    Qt::Alignment footAlign = Qt::AlignCenter;
    int width = 0;                            // pixels
    bool hidden = false;                      // not drawn, never current
    bool editable = false;
    // Runs before an in-place edit with the cell's value; returning false cancels the edit.
    std::function<bool(const Value& value, Browse& grid)> beforeEdit;
    bool showsImages = false;                 // the accessor yields an image number into images (1-based)
    std::vector<QPixmap> images;
    QPixmap headerImage;                      // drawn centred in the header cell
    int order = 0;                            // order number the column sorts by; 0 when none
    bool indexed = false;                     // bound to an index order
    std::optional<bool> descending;           // remembered direction, unset until first used
    bool emptyAsBlank = false;                // empty values drawn as blanks
    bool alwaysLit = false;                   // the cursor-row cell is lit even when not current
    bool inset = false;                       // cells drawn inset by the 3D border
    Palette colors;                           // the column's own slots; the grid's fill the rest when added

    Value value() const { return getter ? getter() : Value{}; }
};

}  // namespace gui::browse

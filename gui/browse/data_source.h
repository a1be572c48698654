// SPDX-License-Identifier: MIT
// What the grid asks of the table it shows. The grid reads only the rows it paints, through this interface.
#pragma once

#include "gui/browse/value.h"

#include <QString>

#include <string_view>

namespace gui::browse {

// A table with a current record, walked in its controlling order and direction. Positioning never
// leaves the rows: skipping stops on the first or the last one. Record numbers start at 1; 0 means none.
class DataSource {
public:
    virtual ~DataSource() = default;

    // Rows in the controlling order (the number of records when there is none).
    virtual long rowCount() = 0;
    virtual void goTop() = 0;
    virtual void goBottom() = 0;
    // Moves up to `rows` rows (negative: backwards) and returns how many were moved, with its sign.
    virtual long skip(long rows) = 0;
    // Position of the current record in the controlling order and direction, 1 for the first row; 0 when empty.
    virtual long keyPosition() = 0;
    // Moves to the row at key position `position` (clamped to the rows).
    virtual void goToKeyPosition(long position)
    {
        goTop();
        if (position > 1)
            skip(position - 1);
    }
    virtual long recordNumber() = 0;
    // False when there is no such record; the position is then unchanged.
    virtual bool goTo(long record) = 0;

    // Field of the current record by name.
    virtual Value field(std::string_view name) = 0;
    virtual void setField(std::string_view name, const Value& value) = 0;

    // Controlling order (1-based, 0 for none) and its direction; setting them keeps the current record.
    virtual int order() = 0;
    virtual bool descending() = 0;
    virtual void setOrder(int order, bool descending) = 0;

    // The table's alias, for captions.
    virtual QString alias() = 0;
};

}  // namespace gui::browse

// SPDX-License-Identifier: MIT
// The values a grid cell shows: text, number, logical, date or nothing, and how each is written in a cell.
#pragma once

#include "core/text/date.h"

#include <QString>

#include <variant>

namespace gui::browse {

// What a column accessor yields and what it is given; std::monostate is "no value".
using Value = std::variant<std::monostate, QString, double, bool, core::text::Date>;

// True for the values a table calls empty: nothing, blank text, 0, false and the empty date.
bool isEmptyValue(const Value& value);

// The cell text of `value`: numbers through `picture` when one is given ("@Z 999 999 999"), logicals as
// ".T."/".F.", dates "dd.mm.yy", text as it stands. With `emptyAsBlank` an empty value gives an empty text.
QString displayText(const Value& value, const QString& picture = {}, bool emptyAsBlank = false);

// Reads `text` back into a value of the same kind as `like` (what an in-place editor hands its column).
Value parseLike(const Value& like, const QString& text);

}  // namespace gui::browse

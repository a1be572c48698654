// SPDX-License-Identifier: MIT
// Value syntax shared by the parts of an .xlsx package: booleans, numbers, cell references, _xHHHH_ escapes.
#pragma once

#include "core/sheet/workbook.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace core::sheet::detail::xlsx {

inline bool isTrue(std::optional<std::string_view> value)
{
    return value && (*value == "1" || *value == "true");
}

template <class T>
bool parseUnsigned(std::string_view text, T& out)
{
    // Plain digits, as nearly every index and number of a part is written, without the general parser's set-up.
    if (!text.empty() && text.size() <= 9) {
        std::uint32_t value = 0;
        std::size_t i = 0;
        for (; i < text.size(); ++i) {
            const auto digit = static_cast<unsigned>(text[i] - '0');
            if (digit > 9)
                break;
            value = value * 10 + digit;
        }
        if (i == text.size()) {
            if (value > std::numeric_limits<T>::max())
                return false;
            out = static_cast<T>(value);
            return true;
        }
    }
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// A decimal number, blanks around it and a leading '+' allowed.
bool parseDouble(std::string_view text, double& out);

// "AB12" into 0-based column and row; either part may be absent ("AB", "12"). False for nonsense or beyond
// the sheet limits.
bool parseReference(std::string_view ref, std::uint32_t& column, bool& hasColumn, std::uint32_t& row, bool& hasRow);
// "A1:C3" (or one cell) as a range with its corners in order.
bool parseRange(std::string_view ref, CellRange& range);

// Decodes the _xHHHH_ escapes of text that XML cannot carry (ST_Xstring), from `from` on, in place.
void decodeEscapes(std::string& text, std::size_t from);

}  // namespace core::sheet::detail::xlsx

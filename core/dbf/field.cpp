// SPDX-License-Identifier: MIT
#include "core/dbf/field.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace core::dbf::detail {

// Turns the raw bytes of one record field into a typed value and back. decodeField chooses the
// conversion by field type and sends numeric bytes through parseNumber; encodeField first checks
// that the value holds the matching alternative, then writes in place, using formatNumber for
// numbers. Failure travels differently at each level: parseNumber falls back to 0, formatNumber
// returns empty text, and encodeField returns a message, where an empty one means success.
double parseNumber(std::string_view bytes)
{
    std::size_t start = 0;
    while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\0'))
        ++start;
    // A copy is needed because the comma replacement below changes the text, and the view's bytes
    // belong to the caller.
    std::string text(bytes.substr(start));
    // Some writers use a comma as the decimal mark; dBASE writes a point.
    for (char& c : text)
        if (c == ',')
            c = '.';
    double value = 0;
    const char* first = text.data();
    // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over by hand.
    if (!text.empty() && text.front() == '+')
        ++first;
    // Parsing ignores the locale and stops at the first character that cannot continue the number:
    // "12,50 " gives 12.5. An all-blank field leaves nothing to parse, reports an error and so
    // becomes 0.
    auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
    (void)ptr;
    return ec == std::errc() ? value : 0.0;
}

std::string formatNumber(double value, int width, int decimals)
{
    // NaN and infinity have no digits to store; printf would write them as words.
    if (!std::isfinite(value))
        return {};
    // Whole numbers (sizes, counts) are the common case; printf is slow for them.
    if (decimals == 0 && value == std::trunc(value) && std::fabs(value) < 1e15) {
        // Below 1e15 the cast is exact, and it also drops the sign of a negative zero. 42 in width
        // 5 becomes three blanks and "42".
        long long whole = static_cast<long long>(value);
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, whole);
        (void)ec;
        std::size_t length = static_cast<std::size_t>(end - digits);
        // This test must come before the subtraction below, which is unsigned and would wrap
        // around for a number that is too long.
        if (length > static_cast<std::size_t>(width))
            return {};
        std::string text(static_cast<std::size_t>(width) - length, ' ');
        text.append(digits, length);
        return text;
    }
    char buffer[64];
    // The width given to printf is only a minimum, so a long number comes out longer instead of
    // cut: 1234.5 with width 5 and 2 decimals gives the 7 characters of "1234.50" and is refused.
    int written = std::snprintf(buffer, sizeof buffer, "%*.*f", width, decimals, value);
    if (written < 0 || written > width)
        return {};
    std::string text(buffer, static_cast<std::size_t>(written));
    // "-0" is not a value a table should hold.
    if (text.find('-') != std::string::npos && text.find_first_not_of(" -0.") == std::string::npos)
        return formatNumber(0.0, width, decimals);
    return text;
}

FieldValue decodeField(const Field& field, const char* bytes)
{
    std::string_view raw(bytes, field.length);
    switch (field.type) {
    case FieldType::Numeric:
    case FieldType::Float:
        return parseNumber(raw);
    case FieldType::Date:
        return core::text::dateFromDtos(raw);
    case FieldType::Logical: {
        // A field of length zero counts as blank. Blank, '?' and every other letter read as false.
        char c = field.length ? raw[0] : ' ';
        return c == 'T' || c == 't' || c == 'Y' || c == 'y';
    }
    case FieldType::Character:
    case FieldType::Memo:
    case FieldType::Other:
        break;
    }
    // Text keeps its padding blanks and is copied, so it does not depend on the record buffer
    // afterwards.
    return std::string(raw);
}

// Each error is returned before anything is written, so a refused value leaves the field's old
// bytes in place.
std::string encodeField(const Field& field, const FieldValue& value, char* bytes)
{
    const std::size_t width = field.length;
    switch (field.type) {
    case FieldType::Character:
    case FieldType::Memo:
    case FieldType::Other: {
        const auto* text = std::get_if<std::string>(&value);
        if (!text)
            return "a character field takes text";
        std::size_t n = std::min(width, text->size());
        // Lengths are counted in bytes and no terminator is written: "AB" in a field of 5 is
        // stored as "AB" and three blanks.
        std::memcpy(bytes, text->data(), n);
        std::memset(bytes + n, ' ', width - n);
        return {};
    }
    case FieldType::Numeric:
    case FieldType::Float: {
        const auto* number = std::get_if<double>(&value);
        if (!number)
            return "a numeric field takes a number";
        std::string text = formatNumber(*number, static_cast<int>(width), field.decimals);
        if (text.size() != width)
            return "the number " + formatNumber(*number, 1, field.decimals) + " does not fit the field's " +
                   std::to_string(width) + " characters";
        std::memcpy(bytes, text.data(), width);
        return {};
    }
    case FieldType::Date: {
        const auto* date = std::get_if<core::text::Date>(&value);
        if (!date)
            return "a date field takes a date";
        if (!date->isEmpty() && !core::text::isValidDate(date->year, date->month, date->day))
            return "invalid date";
        // The empty date is handled before the width check, since blanks fit a field of any width.
        if (date->isEmpty()) {
            std::memset(bytes, ' ', width);
            return {};
        }
        if (width < 8)
            return "a date field needs 8 characters";
        // YYYYMMDD without going through printf: every record of a catalogue holds two dates.
        char* out = bytes;
        auto digits = [&out](int value, int count) {
            // Digits are filled from the right, which gives leading zeros: month 3 becomes "03".
            // `out` is captured by reference, so the next call continues where this one ended.
            for (int i = count - 1; i >= 0; --i, value /= 10)
                out[i] = static_cast<char>('0' + value % 10);
            out += count;
        };
        digits(date->year, 4);
        digits(date->month, 2);
        digits(date->day, 2);
        return {};
    }
    case FieldType::Logical: {
        const auto* flag = std::get_if<bool>(&value);
        if (!flag)
            return "a logical field takes true or false";
        bytes[0] = *flag ? 'T' : 'F';
        return {};
    }
    }
    // Reached only when `type` holds a value outside the enumeration, as the switch covers all its
    // names.
    return "unknown field type";
}

}  // namespace core::dbf::detail

// SPDX-License-Identifier: MIT
#include "core/sheet/xlsx/values.h"

#include "core/text/cp1251.h"

namespace core::sheet::detail::xlsx {

namespace {

// Reads numbers, cell references and ranges from text, and decodes character escapes inside
// strings. parseDouble tries a fast path for plain decimals before the general parser, parseRange
// builds on parseReference for its two corners, and decodeEscapes uses hexValue, where -1 marks a
// character that is no hex digit. No state is kept between calls. The parsers answer false for
// text they refuse, and their outputs count only after true, as some may already be written by
// then.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

namespace {

// A plain decimal, [-]digits[.digits] with 15 digits at most, by the exact fast path: the digits as an integer
// and the power of ten are exact doubles, and IEEE division rounds their quotient once, so the result is the
// correctly rounded value, bit for bit what the general parser gives. False for anything else.
bool parsePlainDecimal(std::string_view text, double& out)
{
    // Indexed by the number of fraction digits, which the limit of 15 digits keeps inside the
    // table.
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    i += negative ? 1 : 0;
    std::uint64_t mantissa = 0;
    std::size_t digits = 0;
    std::size_t fraction = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            ++digits;
            fraction += point ? 1 : 0;
        } else if (c == '.' && !point && digits > 0) {
            point = true;
        } else {
            return false;
        }
        // Leading zeros count too. Fifteen digits stay below 2^53, so the conversion to double is
        // exact; longer numbers go to the general parser.
        if (digits > 15)
            return false;
    }
    // Refuses "", "-" and "5." here; ".5" has already failed in the loop, where a point needs a
    // digit before it.
    if (digits == 0 || (point && fraction == 0))
        return false;
    // "-12.50" gives mantissa 1250 and fraction 2, so 1250 / 100 = 12.5, negated on the next line.
    // Negating the double rather than the integer keeps the sign of "-0".
    const double value = static_cast<double>(mantissa) / kPowers[fraction];
    out = negative ? -value : value;
    return true;
}

}  // namespace

bool parseDouble(std::string_view text, double& out)
{
    if (parsePlainDecimal(text, out))
        return true;
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    // std::from_chars does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be used up: "12px" yields false, although out then already holds 12.
    return ec == std::errc() && ptr == text.data() + text.size();
}

// Skips '$' marks, so "$AB$12" reads like "AB12". Empty text succeeds with both parts absent, so
// callers must look at the two flags.
bool parseReference(std::string_view ref, std::uint32_t& column, bool& hasColumn, std::uint32_t& row, bool& hasRow)
{
    std::size_t i = 0;
    std::uint64_t col = 0;
    while (i < ref.size() && ref[i] == '$')
        ++i;
    std::size_t letters = 0;
    for (; i < ref.size(); ++i) {
        char c = ref[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        if (c < 'A' || c > 'Z')
            break;
        // Letters are digits from 1 to 26 with no zero: "AB" is 1 * 26 + 2 = 28, stored as the
        // 0-based column 27.
        col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
        if (++letters > 3)
            return false;
    }
    if (i < ref.size() && ref[i] == '$')
        ++i;
    std::uint64_t r = 0;
    std::size_t digits = 0;
    for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i) {
        r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        if (++digits > 7)
            return false;
    }
    // Anything after the row digits, as in "A1B", makes the reference invalid.
    if (i != ref.size())
        return false;
    hasColumn = letters > 0;
    hasRow = digits > 0;
    if ((hasColumn && (col == 0 || col > kMaxColumns)) || (hasRow && (r == 0 || r > kMaxRows)))
        return false;
    // An absent part is stored as 0, the same as column A or row 1; only the flag tells them
    // apart.
    column = hasColumn ? static_cast<std::uint32_t>(col - 1) : 0;
    row = hasRow ? static_cast<std::uint32_t>(r - 1) : 0;
    return true;
}

bool parseRange(std::string_view ref, CellRange& range)
{
    const std::size_t colon = ref.find(':');
    std::string_view first = ref.substr(0, colon);
    // Without a colon, the one cell serves as both corners.
    std::string_view last = colon == std::string_view::npos ? first : ref.substr(colon + 1);
    bool c1 = false, r1 = false, c2 = false, r2 = false;
    if (!parseReference(first, range.firstColumn, c1, range.firstRow, r1) ||
        !parseReference(last, range.lastColumn, c2, range.lastRow, r2))
        return false;
    // Both corners need a column and a row, so "A:C" and "1:3" are refused.
    if (!c1 || !r1 || !c2 || !r2)
        return false;
    // Rows and columns are swapped independently: "C1:A3" has its rows in order and only its
    // columns exchanged, giving A1:C3.
    if (range.firstRow > range.lastRow)
        std::swap(range.firstRow, range.lastRow);
    if (range.firstColumn > range.lastColumn)
        std::swap(range.firstColumn, range.lastColumn);
    return true;
}

void decodeEscapes(std::string& text, std::size_t from)
{
    // Texts are short and seldom hold an underscore: a plain loop answers sooner than a search's set-up.
    std::size_t escape = from;
    while (escape + 1 < text.size() && (text[escape] != '_' || text[escape + 1] != 'x'))
        ++escape;
    // No "_x" was found, so the text stays as it is and nothing is allocated.
    if (escape + 1 >= text.size())
        return;
    std::string out;
    out.reserve(text.size() - from);
    // Holds the first half of a UTF-16 surrogate pair until the next escape; 0 means none is
    // waiting.
    char16_t high = 0;
    for (std::size_t i = from; i < text.size();) {
        if (text[i] == '_' && i + 6 < text.size() + 0 && text[i + 1] == 'x' && text[i + 6] == '_') {
            int value = 0;
            bool hex = true;
            for (std::size_t k = 2; k < 6; ++k) {
                const int h = hexValue(text[i + k]);
                // One bad digit spoils the whole escape; its underscore is then copied as ordinary
                // text and the scan moves on by one character.
                hex = hex && h >= 0;
                value = value * 16 + (h < 0 ? 0 : h);
            }
            if (hex) {
                const auto unit = static_cast<char16_t>(value);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    high = unit;
                } else if (unit >= 0xDC00 && unit <= 0xDFFF && high) {
                    // Joins both halves into one code point: _xD83D_ followed by _xDE00_ gives
                    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    text::appendUtf8(out, 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(unit) - 0xDC00));
                    high = 0;
                } else {
                    high = 0;
                    text::appendUtf8(out, unit);
                }
                // Skips the whole escape, so its output is not decoded again: "_x005F_x000D_"
                // becomes the literal text "_x000D_".
                i += 7;
                continue;
            }
        }
        // An ordinary character between two halves breaks the pair.
        high = 0;
        out.push_back(text[i++]);
    }
    // Characters before `from` are kept as they were; only the tail is replaced.
    text.resize(from);
    text += out;
}

}  // namespace core::sheet::detail::xlsx

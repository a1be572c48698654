// SPDX-License-Identifier: MIT
// In-memory workbook: cell storage, style table, error texts and number-format classification.
#include "core/sheet/workbook.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <stdexcept>

namespace core::sheet {

namespace {

// Translates error, alignment and border codes between their stored and Excel forms, classifies
// number formats, and keeps cells in sorted vectors. A cell is found by binary search, first for
// its row and then for its column; writes go through cellAt, which creates what is absent and
// keeps both orders. Cells name their style by index. The workbook holds three structures that
// must change together: the styles, the FormatInfo at the same index, and a map from a style to
// its index. appendStyle is the one place that fills them.
struct ErrorName {
    ErrorCode code;
    std::string_view russian;
    std::string_view literal;
};

// The three lookups below scan this table. A code without a row would show as "#Н/Д", be written
// as "#N/A" and not be recognised when read.
constexpr std::array<ErrorName, 7> kErrorNames{{
    {ErrorCode::Null, "#ПУСТО!", "#NULL!"},
    {ErrorCode::Div0, "#ДЕЛ/0!", "#DIV/0!"},
    {ErrorCode::Value, "#ЗНАЧ!", "#VALUE!"},
    {ErrorCode::Ref, "#ССЫЛКА!", "#REF!"},
    {ErrorCode::Name, "#ИМЯ?", "#NAME?"},
    {ErrorCode::Num, "#ЧИСЛО!", "#NUM!"},
    {ErrorCode::NA, "#Н/Д", "#N/A"},
}};

// Changes ASCII letters only, so the bytes of UTF-8 text in a format pass through untouched and
// the process locale has no effect.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Requires at <= text.size(): the subtraction is unsigned and would wrap around for a larger
// position.
bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[at + i]) != lower(prefix[i]))
            return false;
    return true;
}

}  // namespace

std::string_view errorText(ErrorCode code)
{
    for (const ErrorName& e : kErrorNames)
        if (e.code == code)
            return e.russian;
    return "#Н/Д";
}

std::string_view errorLiteral(ErrorCode code)
{
    for (const ErrorName& e : kErrorNames)
        if (e.code == code)
            return e.literal;
    return "#N/A";
}

// The match is exact and case-sensitive, against the English column only: "#div/0!" and "#ДЕЛ/0!"
// both give nullopt.
std::optional<ErrorCode> errorFromLiteral(std::string_view literal)
{
    for (const ErrorName& e : kErrorNames)
        if (e.literal == literal)
            return e.code;
    return std::nullopt;
}

// A value outside the enumerators drops out of the switch and gets 1, the constant of General.
int excelConstant(HorizontalAlignment alignment)
{
    switch (alignment) {
    case HorizontalAlignment::General: return 1;
    case HorizontalAlignment::Left: return -4131;
    case HorizontalAlignment::Center: return -4108;
    case HorizontalAlignment::Right: return -4152;
    case HorizontalAlignment::Fill: return 5;
    case HorizontalAlignment::Justify: return -4130;
    case HorizontalAlignment::CenterAcrossSelection: return 7;
    case HorizontalAlignment::Distributed: return -4117;
    }
    return 1;
}

// The inverse of excelConstant; the two switches must stay in step. An unknown constant gives
// nullopt, so a caller can tell it from General.
std::optional<HorizontalAlignment> horizontalAlignmentFromExcel(int constant)
{
    switch (constant) {
    case 1: return HorizontalAlignment::General;
    case -4131: return HorizontalAlignment::Left;
    case -4108: return HorizontalAlignment::Center;
    case -4152: return HorizontalAlignment::Right;
    case 5: return HorizontalAlignment::Fill;
    case -4130: return HorizontalAlignment::Justify;
    case 7: return HorizontalAlignment::CenterAcrossSelection;
    case -4117: return HorizontalAlignment::Distributed;
    default: return std::nullopt;
    }
}

// Medium, Thick, Hair and the three medium dashed styles have no constant here and cannot come out
// of this function. -4142 gives an optional that holds LineStyle::None, which is not the same as
// nullopt for an unknown constant.
std::optional<LineStyle> lineStyleFromExcel(int constant)
{
    switch (constant) {
    case 1: return LineStyle::Thin;
    case -4115: return LineStyle::Dashed;
    case -4118: return LineStyle::Dotted;
    case -4119: return LineStyle::Double;
    case 4: return LineStyle::DashDot;
    case 5: return LineStyle::DashDotDot;
    case 13: return LineStyle::SlantedDashDot;
    case -4142: return LineStyle::None;
    default: return std::nullopt;
    }
}

// One pass over the bytes. A branch that consumes several leaves i on the last of them, because
// the loop adds one more. For "[h]:mm:ss" the bracket sets elapsed to 'h' and time, the m's set
// date, and the s's set time; the final step then decides that no calendar date is shown.
FormatInfo classifyNumberFormat(std::string_view format)
{
    FormatInfo info;
    bool time = false;
    bool date = false;
    bool clockUnits = false;  // h, m or s outside brackets so far
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        switch (c) {
        case ';':
            // Ends the loop. This is why the "@" in the fourth section of built-in format 41 does
            // not make it a text format.
            i = format.size();  // only the first section decides
            continue;
        case '"': {
            // Letters inside quotes are literal, so the d in "0 \"days\"" must not count as a day.
            // A quote that is not closed takes the rest of the string.
            const std::size_t close = format.find('"', i + 1);
            i = close == std::string_view::npos ? format.size() : close;
            continue;
        }
        case '\\': case '_': case '*':
            ++i;  // the next character is shown, padded or repeated, not a code
            continue;
        case '[': {
            const std::size_t close = format.find(']', i + 1);
            // Without a closing bracket the view is empty, so no elapsed code is read, and the
            // rest of the format is skipped below.
            const std::string_view inside = format.substr(i + 1, close == std::string_view::npos ? 0 : close - i - 1);
            // Elapsed-time codes [h], [mm], [ss]; everything else in brackets is colour, locale or condition.
            if (!inside.empty() &&
                std::all_of(inside.begin(), inside.end(), [&](char ch) { return lower(ch) == lower(inside[0]); })) {
                const char code = lower(inside[0]);
                if (code == 'h' || code == 'm' || code == 's') {
                    // Elapsed only as the largest unit: "hh[m]" keeps hours of the day.
                    if (!info.elapsed && !clockUnits)
                        info.elapsed = code;
                    time = true;
                }
            }
            i = close == std::string_view::npos ? format.size() : close;
            continue;
        }
        case '@':
            info.isText = true;
            continue;
        default:
            break;
        }
        // Must come before the single-letter switch, where the g and the e of "General" would each
        // mark a date. It is 7 letters long: 6 are skipped here and the loop steps over the last.
        if (startsWithIgnoringCase(format, i, "general")) {
            i += 6;
            continue;
        }
        // Taken whole, so that its m is not read as a month or minute code.
        if (startsWithIgnoringCase(format, i, "am/pm")) {
            time = true;
            i += 4;
            continue;
        }
        if (startsWithIgnoringCase(format, i, "a/p")) {
            time = true;
            i += 2;
            continue;
        }
        switch (lower(c)) {
        case 'd': case 'y': case 'g': case 'b':
            date = true;
            break;
        case 'e':
            // "0.00E+00" is an exponent; a lone e is the era year of a date.
            if (i + 1 < format.size() && (format[i + 1] == '+' || format[i + 1] == '-'))
                ++i;
            else
                date = true;
            break;
        case 'm':
            date = true;  // month, or minute beside h or s; a date format either way
            clockUnits = true;
            break;
        case 'h': case 's':
            time = true;
            clockUnits = true;
            break;
        default:
            break;
        }
    }
    info.showsTime = time;
    // When a time is shown too, m counts as minutes unless the format has a d or y. "h:mm"
    // therefore has showsDate false and "m/d/yy h:mm" has it true; "mmm" has no time code and
    // stays a date.
    info.showsDate = date && !(time && !std::any_of(format.begin(), format.end(), [](char ch) {
        const char l = lower(ch);
        return l == 'd' || l == 'y';
    }));
    info.isDate = date || time;
    // "00000" gives 5. A single "0" is a plain integer format and is left out, and the limit of 30
    // keeps the length within the 8-bit field.
    if (format.size() >= 2 && format.size() <= 30 && format.find_first_not_of('0') == std::string_view::npos)
        info.zeroPadding = static_cast<std::uint8_t>(format.size());
    return info;
}

// The views point at string literals and stay valid for the life of the program. Indexes 23 to 26,
// those from 59 up and negative ones give an empty view.
std::string_view builtinNumberFormat(int index)
{
    switch (index) {
    case 0: return "General";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 5: return "\"$\"#,##0_);(\"$\"#,##0)";
    case 6: return "\"$\"#,##0_);[Red](\"$\"#,##0)";
    case 7: return "\"$\"#,##0.00_);(\"$\"#,##0.00)";
    case 8: return "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/??";
    // The escape yields a plain question mark, so the format is two digits over two; it keeps the
    // characters from forming a trigraph where the compiler still translates those.
    case 14: return "mm-dd-yy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yy h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 41: return "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)";
    case 42: return "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)";
    case 43: return "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)";
    case 44: return "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mm:ss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default:
        // East Asian locales' built-in dates; files from those systems refer to them by index only.
        if ((index >= 27 && index <= 36) || (index >= 50 && index <= 58))
            return "yyyy-mm-dd";
        return {};
    }
}

// ---- Sheet ----

namespace {

// Requires a range sorted by proj. The result is the first item not below the key, so callers must
// check for the end and for equality; when the key is absent, it is also the place to insert it.
template <class Range, class Key, class Proj>
auto lowerBoundBy(Range& range, Key key, Proj proj)
{
    return std::lower_bound(range.begin(), range.end(), key, [&](const auto& item, Key k) { return proj(item) < k; });
}

}  // namespace

// The pointer leads into a vector, so a later cellAt that adds a row or cell can leave it
// dangling.
const Cell* Sheet::cell(std::uint32_t row, std::uint32_t column) const
{
    auto r = lowerBoundBy(m_rows, row, [](const Row& x) { return x.index; });
    if (r == m_rows.end() || r->index != row)
        return nullptr;
    auto c = lowerBoundBy(r->cells, column, [](const Cell& x) { return x.column; });
    if (c == r->cells.end() || c->column != column)
        return nullptr;
    return &*c;
}

// The last row and the end of a row are tried first, so filling in reading order needs no search
// and no shifting. The reference holds until the next insertion.
Cell& Sheet::cellAt(std::uint32_t row, std::uint32_t column)
{
    assert(row < kMaxRows && column < kMaxColumns);
    std::vector<Row>::iterator r;
    if (!m_rows.empty() && m_rows.back().index == row) {
        r = m_rows.end() - 1;
    } else if (m_rows.empty() || m_rows.back().index < row) {
        m_rows.push_back(Row{row, {}});
        r = m_rows.end() - 1;
    } else {
        // A row between existing ones goes in at the position the search returns, which keeps
        // m_rows sorted but shifts the rows after it.
        r = lowerBoundBy(m_rows, row, [](const Row& x) { return x.index; });
        if (r == m_rows.end() || r->index != row)
            r = m_rows.insert(r, Row{row, {}});
    }
    std::vector<Cell>& cells = r->cells;
    // An empty cell list in the only row means this is the sheet's first cell, so the column
    // becomes the maximum outright; later cells can only raise it.
    if (m_rows.size() == 1 && cells.empty())
        m_lastColumn = column;
    else
        m_lastColumn = std::max(m_lastColumn, column);
    if (cells.empty() || cells.back().column < column) {
        cells.push_back(Cell{column, m_defaultStyle, {}});
        return cells.back();
    }
    // A cell that is already there comes back with its value and style unchanged, which keeps
    // columns free of duplicates.
    auto c = lowerBoundBy(cells, column, [](const Cell& x) { return x.column; });
    if (c != cells.end() && c->column == column)
        return *c;
    return *cells.insert(c, Cell{column, m_defaultStyle, {}});
}

CellValue Sheet::value(std::uint32_t row, std::uint32_t column) const
{
    const Cell* c = cell(row, column);
    return c ? c->value : CellValue{};
}

std::uint32_t Sheet::style(std::uint32_t row, std::uint32_t column) const
{
    const Cell* c = cell(row, column);
    return c ? c->style : m_defaultStyle;
}

// Without restyleCells, present cells keep their styles, and the new default applies to absent
// cells and those created later.
void Sheet::setDefaultStyle(std::uint32_t style, bool restyleCells)
{
    m_defaultStyle = style;
    if (!restyleCells)
        return;
    for (Row& row : m_rows)
        for (Cell& cell : row.cells)
            cell.style = style;
}

// cellAt puts a cell in each row it creates, so the last row is in use. The two limits may come
// from different cells: with cells at row 4, column 0 and row 1, column 3, the extent is {4, 3}.
std::optional<Sheet::Extent> Sheet::usedRange() const
{
    if (m_rows.empty())
        return std::nullopt;
    return Extent{m_rows.back().index, m_lastColumn};
}

// A linear search: where ranges overlap, the one added first wins. The pointer holds until the
// list of merges changes.
const CellRange* Sheet::mergeAt(std::uint32_t row, std::uint32_t column) const
{
    for (const CellRange& range : m_merges)
        if (range.contains(row, column))
            return &range;
    return nullptr;
}

// ---- Workbook ----

Workbook::Workbook()
{
    // Creates style 0, the index that new sheets use as their default.
    appendStyle(Style{});
}

// The reference can dangle after the next addSheet, since the vector may move its sheets.
Sheet& Workbook::addSheet(std::string name)
{
    m_sheets.emplace_back(std::move(name));
    return m_sheets.back();
}

std::uint32_t Workbook::internStyle(const Style& style)
{
    auto found = m_styleIndex.find(style);
    if (found != m_styleIndex.end())
        return found->second;
    return appendStyle(style);
}

// The style is classified and copied into the map before it is moved away. emplace keeps an
// existing entry, so if equal styles are appended as 3 and 7, both indexes work and internStyle
// returns 3.
std::uint32_t Workbook::appendStyle(Style style)
{
    const auto index = static_cast<std::uint32_t>(m_styles.size());
    m_formats.push_back(classifyNumberFormat(style.numberFormat));
    m_styleIndex.emplace(style, index);
    m_styles.push_back(std::move(style));
    return index;
}

// Style indexes already held by sheets are not remapped: afterwards they refer to the new table.
void Workbook::replaceStyles(std::vector<Style> styles)
{
    m_styles.clear();
    m_formats.clear();
    m_styleIndex.clear();
    if (styles.empty())
        styles.emplace_back();
    for (Style& style : styles)
        appendStyle(std::move(style));
}

// An index outside the table gives a plain FormatInfo (not a date, not text), whereas style()
// throws for it.
FormatInfo Workbook::formatOf(std::uint32_t styleIndex) const
{
    return styleIndex < m_formats.size() ? m_formats[styleIndex] : FormatInfo{};
}

}  // namespace core::sheet

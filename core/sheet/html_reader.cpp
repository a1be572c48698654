// SPDX-License-Identifier: MIT
// Web pages (HTML tables) saved with a workbook's extension, as bank systems and Excel's own "Save as" make them.
// Each cell is typed as the spreadsheet application types it when it opens the page: the value attributes of
// the program that wrote it first (sdval/sdnum, x:num, x:str, x:bool, x:err, mso-number-format), then the
// cell's whole text (a number in the page's convention, a date, a logical); anything else stays text.
#include "core/sheet/cell_text.h"
#include "core/sheet/readers.h"
#include "core/sheet/text_codec.h"

#include "core/text/cp1251.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace core::sheet::detail {

namespace {

// The whole page is held (raw, decoded piece by piece as cells are read); this keeps a page, with the rows
// it streams, in some 200 MB.
constexpr std::uint64_t kMaxPage = std::uint64_t{128} << 20;
constexpr std::size_t kMaxFormats = 4096;
constexpr std::size_t kMaxCellText = std::size_t{32} << 20;
constexpr std::size_t kMaxMerges = 1'000'000;

Status tooLarge()
{
    return Status::limitExceeded("слишком велик: больше " + std::to_string(kMaxPage >> 20) + " МБ");
}

// The characters of a few named entities beyond XML's five; enough for what tables of figures carry.
char32_t namedEntity(std::string_view name)
{
    static const std::pair<const char*, char32_t> kNames[] = {
        {"nbsp", U' '}, {"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"quot", U'"'}, {"apos", U'\''},
        {"laquo", U'\u00AB'}, {"raquo", U'\u00BB'}, {"ndash", U'\u2013'}, {"mdash", U'\u2014'},
        {"hellip", U'\u2026'}, {"copy", U'\u00A9'}, {"reg", U'\u00AE'}, {"trade", U'\u2122'},
        {"euro", U'\u20AC'}, {"sect", U'\u00A7'}, {"deg", U'\u00B0'}, {"plusmn", U'\u00B1'},
        {"times", U'\u00D7'}, {"bull", U'\u2022'}, {"lsquo", U'\u2018'}, {"rsquo", U'\u2019'},
        {"ldquo", U'\u201C'}, {"rdquo", U'\u201D'}, {"bdquo", U'\u201E'}, {"minus", U'\u2212'},
        {"thinsp", U'\u2009'}, {"shy", 0},
    };
    for (const auto& [n, cp] : kNames)
        if (name == n)
            return cp == 0 ? U'\u00AD' : cp;
    return 0;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Appends `raw` (UTF-8) with its character references resolved.
void appendResolved(std::string& out, std::string_view raw)
{
    for (std::size_t k = 0; k < raw.size(); ++k) {
        if (raw[k] != '&') {
            out.push_back(raw[k]);
            continue;
        }
        const std::size_t semi = raw.find(';', k);
        if (semi == std::string_view::npos || semi - k > 10) {
            out.push_back('&');
            continue;
        }
        const std::string_view name = raw.substr(k + 1, semi - k - 1);
        char32_t cp = 0;
        if (!name.empty() && name[0] == '#') {
            const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            std::uint32_t v = 0;
            auto [p, ec] = std::from_chars(name.data() + (hex ? 2 : 1), name.data() + name.size(), v, hex ? 16 : 10);
            if (ec == std::errc() && p == name.data() + name.size() && v > 0 && v <= 0x10FFFF &&
                (v < 0xD800 || v > 0xDFFF))
                cp = v == 0xA0 ? U' ' : char32_t(v);
        } else {
            cp = namedEntity(name);
        }
        if (cp == 0) {
            out.push_back('&');
            continue;
        }
        text::appendUtf8(out, cp);
        k = semi;
    }
}

// Where "</name" starts at or after `from`, without regard to case; the end of `html` when it never does.
std::size_t findClosing(std::string_view html, std::size_t from, std::string_view name)
{
    for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
        if (html.size() - at - 2 < name.size())
            break;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k)
            same = asciiLower(html[at + 2 + k]) == name[k];
        if (same)
            return at;
    }
    return html.size();
}

// The raw value of attribute `name` in the text of a tag after its name (`class=x`, `a="b c"`, a bare `x:num`
// gives an empty value); nullopt when absent. Names are matched without regard to case.
std::optional<std::string_view> tagAttribute(std::string_view attributes, std::string_view name)
{
    std::size_t i = 0;
    while (i < attributes.size()) {
        while (i < attributes.size() && (isBlank(attributes[i]) || attributes[i] == '/'))
            ++i;
        const std::size_t nameStart = i;
        while (i < attributes.size() && !isBlank(attributes[i]) && attributes[i] != '=' && attributes[i] != '/')
            ++i;
        const std::string_view key = attributes.substr(nameStart, i - nameStart);
        while (i < attributes.size() && isBlank(attributes[i]))
            ++i;
        std::string_view value;
        if (i < attributes.size() && attributes[i] == '=') {
            ++i;
            while (i < attributes.size() && isBlank(attributes[i]))
                ++i;
            if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
                const char quote = attributes[i++];
                const std::size_t close = attributes.find(quote, i);
                const std::size_t end = close == std::string_view::npos ? attributes.size() : close;
                value = attributes.substr(i, end - i);
                i = end + 1;
            } else {
                const std::size_t start = i;
                while (i < attributes.size() && !isBlank(attributes[i]))
                    ++i;
                value = attributes.substr(start, i - start);
            }
        }
        if (key.empty()) {
            ++i;
            continue;
        }
        if (equalsIgnoringCase(key, name))
            return value;
    }
    return std::nullopt;
}

// The value of "mso-number-format" in CSS declarations, CSS escapes resolved ("\@" is "@", "\0022" a quote).
std::optional<std::string> numberFormatDeclaration(std::string_view declarations)
{
    static constexpr std::string_view kProperty = "mso-number-format";
    std::size_t at = 0;
    for (;;) {
        at = declarations.find(kProperty, at);
        if (at == std::string_view::npos)
            return std::nullopt;
        at += kProperty.size();
        while (at < declarations.size() && isBlank(declarations[at]))
            ++at;
        if (at < declarations.size() && declarations[at] == ':')
            break;
    }
    ++at;
    while (at < declarations.size() && isBlank(declarations[at]))
        ++at;
    std::string value;
    const char quote =
        at < declarations.size() && (declarations[at] == '"' || declarations[at] == '\'') ? declarations[at] : '\0';
    if (quote)
        ++at;
    for (; at < declarations.size(); ++at) {
        const char c = declarations[at];
        if (quote ? c == quote : (c == ';' || c == '}' || isBlank(c)))
            break;
        if (c != '\\' || at + 1 >= declarations.size()) {
            value.push_back(c);
            continue;
        }
        // A CSS escape: up to six hex digits (and one blank after them), or the next character as it is.
        std::size_t end = at + 1;
        std::uint32_t cp = 0;
        while (end < declarations.size() && end < at + 7 &&
               std::isxdigit(static_cast<unsigned char>(declarations[end]))) {
            cp = cp * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(declarations[end]))
                                                          ? declarations[end] - '0'
                                                          : asciiLower(declarations[end]) - 'a' + 10);
            ++end;
        }
        if (end > at + 1) {
            if (cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF))
                text::appendUtf8(value, cp);
            if (end < declarations.size() && declarations[end] == ' ')
                ++end;
            at = end - 1;
        } else {
            value.push_back(declarations[++at]);
        }
    }
    return value;
}

// Excel's named formats as format codes; any other value is a format code already.
std::string formatCode(std::string value)
{
    static const std::pair<const char*, const char*> kNames[] = {
        {"General Date", "dd.mm.yyyy hh:mm"}, {"Long Date", "dd.mm.yyyy"}, {"Medium Date", "dd.mm.yyyy"},
        {"Short Date", "dd.mm.yyyy"}, {"Long Time", "hh:mm:ss"}, {"Medium Time", "hh:mm"},
        {"Short Time", "hh:mm"}, {"Standard", "#,##0.00"}, {"Fixed", "0.00"}, {"Percent", "0.00%"},
        {"Scientific", "0.00E+00"},
    };
    for (const auto& [name, code] : kNames)
        if (equalsIgnoringCase(value, name))
            return code;
    return value;
}

// ---- what a cell's text says it is ----

// The page's decimal mark, as its figures show it: '.' or ',', 0 while they leave it open.
struct Convention {
    std::uint64_t point = 0;
    std::uint64_t comma = 0;
    char decimal() const { return point > comma ? '.' : comma > point ? ',' : '\0'; }
};

// Reads a grouping blank (space, no-break, thin or narrow no-break space) at `i`; its length, 0 for none.
std::size_t groupingBlank(std::string_view t, std::size_t i)
{
    if (t[i] == ' ')
        return 1;
    if (t.compare(i, 2, "\xC2\xA0") == 0)
        return 2;
    if (t.compare(i, 3, "\xE2\x80\xAF") == 0 || t.compare(i, 3, "\xE2\x80\x89") == 0)
        return 3;
    return 0;
}

struct NumberShape {
    bool valid = false;
    bool negative = false;
    std::string digits;          // integer digits, without grouping
    std::string fraction;        // digits after the mark
    char mark = 0;               // the single '.' or ',' it has when it has no other, else 0
    std::size_t afterMark = 0;   // digits after that mark
    char decimal = 0;            // the decimal mark the text itself proves ('.' or ','), 0 when it does not
    std::size_t integerRuns = 0; // groups of the integer part
    std::size_t firstRun = 0;    // digits of its first group
    bool percent = false;
};

// A figure: sign (-, U+2212 or +), digits in groups of three separated by blanks, '.' or ',', an optional
// decimal part and a trailing %. The text decides what it can: "1,234.56" has a decimal point.
NumberShape numberShape(std::string_view t)
{
    NumberShape n;
    std::size_t i = 0;
    if (t.compare(0, 3, "\xE2\x88\x92") == 0) {
        n.negative = true;
        i = 3;
    } else if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        n.negative = t[0] == '-';
        i = 1;
    }
    if (!t.empty() && t.back() == '%') {
        n.percent = true;
        t.remove_suffix(1);
    }
    // Runs of digits and the separators between them.
    std::vector<std::string_view> runs;
    std::string separators;  // ' ' for any blank, or the '.' / ',' between runs
    while (i < t.size()) {
        const std::size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        if (i == start)
            return n;
        runs.push_back(t.substr(start, i - start));
        if (i == t.size())
            break;
        if (const std::size_t blank = groupingBlank(t, i)) {
            separators.push_back(' ');
            i += blank;
        } else if (t[i] == '.' || t[i] == ',') {
            separators.push_back(t[i]);
            ++i;
        } else {
            return n;
        }
        if (i == t.size())
            return n;
    }
    if (runs.empty())
        return n;
    const std::size_t points = static_cast<std::size_t>(std::count(separators.begin(), separators.end(), '.'));
    const std::size_t commas = static_cast<std::size_t>(std::count(separators.begin(), separators.end(), ','));
    // The decimal mark, if any, is the last separator and the only one of its kind.
    std::size_t integerRuns = runs.size();
    char last = separators.empty() ? '\0' : separators.back();
    if (last == '.' || last == ',') {
        const std::size_t sameKind = last == '.' ? points : commas;
        const std::size_t otherKind = last == '.' ? commas : points;
        if (sameKind == 1) {
            if (otherKind > 0)
                n.decimal = last;  // "1,234.56", "1.234,56"
            else if (runs.back().size() != 3 || runs.size() > 2 || runs[0] == "0")
                n.decimal = last;  // "12,5", "1 234,56", "0.125"
            n.mark = last;
            n.afterMark = runs.back().size();
            integerRuns = runs.size() - 1;
        } else if (otherKind > 0) {
            return n;  // "1.2.3,4" or "1,2,3.4": grouping after the decimal mark
        }
    }
    // Grouping: every run after the first of the integer part has three digits, the first one to three.
    for (std::size_t r = 1; r < integerRuns; ++r)
        if (runs[r].size() != 3)
            return n;
    if (integerRuns > 1 && runs[0].size() > 3)
        return n;
    if (integerRuns > 1 && last != 0 && n.mark == 0) {
        // Only grouping separators: "1,234,567" (point convention) or "1.234.567" (comma convention).
        const char grouping = points ? '.' : commas ? ',' : ' ';
        if (grouping != ' ' && points && commas)
            return n;
        if (grouping != ' ')
            n.decimal = grouping == '.' ? ',' : '.';
    }
    n.integerRuns = integerRuns;
    n.firstRun = runs[0].size();
    for (std::size_t r = 0; r < integerRuns; ++r)
        n.digits += runs[r];
    if (integerRuns < runs.size())
        n.fraction = std::string(runs.back());
    n.valid = true;
    return n;
}

// What the shape proves about the page's convention.
void observe(Convention& convention, const NumberShape& n)
{
    if (n.valid && n.decimal == '.')
        ++convention.point;
    else if (n.valid && n.decimal == ',')
        ++convention.comma;
}

// The value of a figure under the page's decimal mark (0 when the page leaves it open); false when the text
// is no number there, or a code (leading zeros), or open to two readings.
bool figureValue(const NumberShape& n, char decimal, double& value)
{
    if (!n.valid)
        return false;
    std::string plain = n.digits;
    if (n.mark) {
        const char mark = n.decimal ? n.decimal : decimal;
        if (mark == 0)
            return false;  // "1,234" on a page that never shows its decimal mark
        if (n.decimal && decimal && n.decimal != decimal)
            return false;  // the other convention than the page's
        if (n.mark == mark) {
            plain += '.';
            plain += n.fraction;
        } else {
            // The mark is grouping: "1,234" on a page with a decimal comma... is 1234 only in groups of three.
            if (n.afterMark != 3 || (n.integerRuns == 1 && n.firstRun > 3))
                return false;
            plain += n.fraction;
        }
    } else if (n.decimal && decimal && n.decimal != decimal) {
        return false;
    }
    if (n.digits.size() > 1 && n.digits[0] == '0')
        return false;  // "0012345": a code, kept as text
    auto [p, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (ec != std::errc() || p != plain.data() + plain.size())
        return false;
    if (n.negative)
        value = -value;
    if (n.percent)
        value /= 100;
    return true;
}

// "dd.mm.yyyy" or "yyyy-mm-dd", each with an optional " hh:mm[:ss]".
bool dateValue(std::string_view t, double& serial, bool& hasTime)
{
    auto number = [&](std::size_t& at, std::size_t minWidth, std::size_t maxWidth, int& out) {
        const std::size_t start = at;
        while (at < t.size() && at - start < maxWidth && t[at] >= '0' && t[at] <= '9')
            ++at;
        if (at - start < minWidth)
            return false;
        std::from_chars(t.data() + start, t.data() + at, out);
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::size_t at = 0;
    if (t.size() >= 10 && t[4] == '-') {
        if (!number(at, 4, 4, y) || t[at++] != '-' || !number(at, 2, 2, mo) || at >= t.size() || t[at++] != '-' ||
            !number(at, 2, 2, d))
            return false;
    } else {
        if (!number(at, 1, 2, d) || at >= t.size() || t[at++] != '.' || !number(at, 1, 2, mo) || at >= t.size() ||
            t[at++] != '.' || !number(at, 4, 4, y))
            return false;
    }
    hasTime = false;
    if (at < t.size()) {
        if (t[at++] != ' ' || !number(at, 1, 2, h) || at >= t.size() || t[at++] != ':' || !number(at, 2, 2, mi))
            return false;
        if (at < t.size() && (t[at++] != ':' || !number(at, 2, 2, s)))
            return false;
        if (at != t.size() || h > 23 || mi > 59 || s > 59)
            return false;
        hasTime = true;
    }
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1900 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1])
        return false;
    if (mo == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)))
        return false;
    serial = serialFromDateTime(DateTime{y, mo, d, h, mi, s}, false);
    return true;
}

std::optional<bool> logicalValue(std::string_view t)
{
    // ИСТИНА and ЛОЖЬ are 12 and 8 bytes of UTF-8.
    if (equalsIgnoringCase(t, "TRUE") ||
        (t.size() == 12 && text::utf8Upper(t) == "\xD0\x98\xD0\xA1\xD0\xA2\xD0\x98\xD0\x9D\xD0\x90"))
        return true;
    if (equalsIgnoringCase(t, "FALSE") || (t.size() == 8 && text::utf8Upper(t) == "\xD0\x9B\xD0\x9E\xD0\x96\xD0\xAC"))
        return false;
    return std::nullopt;
}

// ---- the page ----

// Where the cells are: rows of tables, and paragraphs outside tables as rows of one cell.
class PageSink {
public:
    virtual ~PageSink() = default;
    // One cell's text (UTF-8, blanks collapsed as a browser shows them) and the raw attributes of its tag;
    // `tableCell` is false for a paragraph outside tables.
    virtual bool cell(std::uint32_t row, std::uint32_t column, std::string_view text, std::string_view attributes,
                      bool tableCell) = 0;
    virtual void styleSheet(std::string_view css) { (void)css; }
    Status failure;
};

class HtmlFile final : public WorkbookFile {
public:
    HtmlFile(std::string name, std::string bytes, std::size_t start, std::uint16_t codePage)
        : WorkbookFile(FileFormat::Html, std::move(name)), m_bytes(std::move(bytes)), m_start(start),
          m_codePage(codePage), m_decoder(codePage ? codePage : 1251)
    {
    }

    Status init();

protected:
    Status readRows(std::size_t, RowVisitor& visitor) override;

private:
    friend class Survey;
    friend class Cells;

    Status scan(PageSink& sink, std::vector<CellRange>& merges) const;
    // Appends the page's raw bytes as UTF-8 text, references resolved.
    void appendText(std::string& out, std::string_view raw, std::string& scratch) const
    {
        if (m_codePage == 0 ||
            std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            appendResolved(out, raw);
            return;
        }
        scratch.clear();
        m_decoder.append(scratch, raw);
        appendResolved(out, scratch);
    }
    // The number format a cell's own attributes or classes give it (mso-number-format, sdnum); empty for none.
    std::string cellFormat(std::string_view attributes, std::string& scratch) const;

    std::string m_bytes;
    std::size_t m_start;        // after a byte-order mark
    std::uint16_t m_codePage;   // 0 for UTF-8
    CodePageDecoder m_decoder;
    Convention m_convention;
    std::map<std::string, std::string> m_classFormats;  // lower-case class name to format code
    std::string m_cellFormat;                           // of "td" rules
    std::map<std::string, std::uint32_t> m_formatStyles;
    std::uint32_t m_dateStyle = 0;
};

std::string HtmlFile::cellFormat(std::string_view attributes, std::string& scratch) const
{
    if (const auto style = tagAttribute(attributes, "style")) {
        std::string css;
        appendText(css, *style, scratch);
        if (auto format = numberFormatDeclaration(css))
            return formatCode(std::move(*format));
    }
    if (const auto sdnum = tagAttribute(attributes, "sdnum")) {
        // "1033;0;#,##0.00": language, then the format code after the second ';'.
        const std::size_t first = sdnum->find(';');
        const std::size_t second = first == std::string_view::npos ? first : sdnum->find(';', first + 1);
        if (second != std::string_view::npos) {
            std::string format;
            appendText(format, sdnum->substr(second + 1), scratch);
            return format;
        }
    }
    if (const auto classes = tagAttribute(attributes, "class")) {
        std::size_t i = 0;
        while (i < classes->size()) {
            while (i < classes->size() && isBlank((*classes)[i]))
                ++i;
            const std::size_t start = i;
            while (i < classes->size() && !isBlank((*classes)[i]))
                ++i;
            std::string name(classes->substr(start, i - start));
            std::transform(name.begin(), name.end(), name.begin(), asciiLower);
            if (auto found = m_classFormats.find(name); found != m_classFormats.end())
                return found->second;
        }
    }
    return m_cellFormat;
}

// The first pass: the style sheet's formats, the page's decimal mark, whether it has cells at all.
class Survey final : public PageSink {
public:
    explicit Survey(HtmlFile& file) : m_file(file) {}
    std::uint64_t cells = 0;

    bool cell(std::uint32_t, std::uint32_t, std::string_view text, std::string_view attributes,
              bool tableCell) override
    {
        cells += tableCell;
        observe(m_file.m_convention, numberShape(text));
        if ((tagAttribute(attributes, "sdnum") || tagAttribute(attributes, "style")) && m_formats.size() < kMaxFormats)
            m_formats.insert(m_file.cellFormat(attributes, m_scratch));
        return true;
    }

    void styleSheet(std::string_view css) override
    {
        // Rules "selector, selector { declarations }"; comments and the <!-- --> around the sheet skipped.
        std::string text(css);
        for (std::size_t at; (at = text.find("/*")) != std::string::npos;) {
            const std::size_t end = text.find("*/", at + 2);
            text.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
        }
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t open = text.find('{', at);
            if (open == std::string::npos)
                break;
            const std::size_t close = text.find('}', open);
            const std::string_view selectors = std::string_view(text).substr(at, open - at);
            const std::string_view declarations =
                std::string_view(text).substr(open + 1, (close == std::string::npos ? text.size() : close) - open - 1);
            at = close == std::string::npos ? text.size() : close + 1;
            auto format = numberFormatDeclaration(declarations);
            if (!format)
                continue;
            const std::string code = formatCode(std::move(*format));
            std::size_t s = 0;
            while (s < selectors.size()) {
                std::size_t e = selectors.find(',', s);
                if (e == std::string_view::npos)
                    e = selectors.size();
                std::string_view selector = selectors.substr(s, e - s);
                s = e + 1;
                while (!selector.empty() && (isBlank(selector.front()) || selector.front() == '-' ||
                                             selector.front() == '<' || selector.front() == '!'))
                    selector.remove_prefix(1);
                while (!selector.empty() && isBlank(selector.back()))
                    selector.remove_suffix(1);
                const std::size_t dot = selector.rfind('.');
                if (dot != std::string_view::npos && selector.find(' ') == std::string_view::npos) {
                    std::string name(selector.substr(dot + 1));
                    std::transform(name.begin(), name.end(), name.begin(), asciiLower);
                    if (m_file.m_classFormats.size() < kMaxFormats)
                        m_file.m_classFormats[name] = code;
                    m_formats.insert(code);
                } else if (equalsIgnoringCase(selector, "td") || equalsIgnoringCase(selector, "th")) {
                    m_file.m_cellFormat = code;
                    m_formats.insert(code);
                }
            }
        }
    }

    const std::set<std::string>& formats() const { return m_formats; }

private:
    HtmlFile& m_file;
    std::set<std::string> m_formats;
    std::string m_scratch;
};

// The second pass: typed cells into a batcher.
class Cells final : public PageSink {
public:
    Cells(const HtmlFile& file, RowVisitor& visitor, bool streaming) : m_file(file), m_batcher(visitor, streaming) {}
    RowBatcher& batcher() { return m_batcher; }

    bool cell(std::uint32_t row, std::uint32_t column, std::string_view text, std::string_view attributes,
              bool tableCell) override
    {
        if (!m_batcher.startCell(row)) {
            failure = m_batcher.error();
            return false;
        }
        CellView& cell = m_batcher.next();
        cell.column = column;
        type(cell, text, attributes, tableCell);
        m_batcher.added();
        return true;
    }

private:
    std::uint32_t styleOf(const std::string& format) const
    {
        const auto found = m_file.m_formatStyles.find(format);
        return found == m_file.m_formatStyles.end() ? 0 : found->second;
    }

    void asText(CellView& cell, std::string_view text)
    {
        cell.kind = CellKind::Text;
        cell.text = m_batcher.keep(text);
    }

    void type(CellView& cell, std::string_view text, std::string_view attributes, bool tableCell)
    {
        const bool attributed = attributes.find_first_not_of(" \t\r\n/") != std::string_view::npos;
        std::string format;
        if (attributed)
            format = m_file.cellFormat(attributes, m_scratch);
        else if (tableCell)
            format = m_file.m_cellFormat;  // the style sheet's rule for every cell
        cell.style = styleOf(format);
        const FormatInfo info = m_file.formats()[cell.style];
        if (const auto error = errorFromLiteral(text)) {
            cell.kind = CellKind::Error;
            cell.error = *error;
            return;
        }
        if (attributed) {
            // What the writing program says the value is.
            if (const auto value = tagAttribute(attributes, "x:str")) {
                m_value.clear();
                m_file.appendText(m_value, *value, m_scratch);
                asText(cell, value->empty() ? text : std::string_view(m_value));
                return;
            }
            if (const auto value = tagAttribute(attributes, "x:bool")) {
                cell.kind = CellKind::Boolean;
                cell.boolean = equalsIgnoringCase(*value, "true") || *value == "1" ||
                               (value->empty() && logicalValue(text).value_or(false));
                return;
            }
            if (const auto value = tagAttribute(attributes, "x:err")) {
                cell.kind = CellKind::Error;
                cell.error = errorFromLiteral(value->empty() ? text : *value).value_or(ErrorCode::NA);
                return;
            }
            auto number = tagAttribute(attributes, "sdval");
            if (!number)
                number = tagAttribute(attributes, "x:num");
            if (number && !number->empty()) {
                std::string_view v = *number;
                if (!v.empty() && v.front() == '+')
                    v.remove_prefix(1);
                auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), cell.number);
                if (ec == std::errc() && p == v.data() + v.size() && std::isfinite(cell.number)) {
                    if (equalsIgnoringCase(format, "BOOLEAN")) {
                        cell.kind = CellKind::Boolean;
                        cell.boolean = cell.number != 0;
                        cell.style = 0;
                        return;
                    }
                    cell.kind = CellKind::Number;
                    return;
                }
            }
        }
        if (info.isText) {
            asText(cell, text);  // "@": the page asks for text
            return;
        }
        // The whole text.
        if (const auto logical = logicalValue(text)) {
            cell.kind = CellKind::Boolean;
            cell.boolean = *logical;
            return;
        }
        bool hasTime = false;
        if (dateValue(text, cell.number, hasTime)) {
            cell.kind = CellKind::Number;
            if (!info.isDate)
                cell.style = hasTime ? m_file.m_dateStyle + 1 : m_file.m_dateStyle;
            return;
        }
        if (figureValue(numberShape(text), m_file.m_convention.decimal(), cell.number)) {
            cell.kind = CellKind::Number;
            if (info.isDate)
                cell.style = 0;
            return;
        }
        asText(cell, text);
    }

    const HtmlFile& m_file;
    RowBatcher m_batcher;
    std::string m_scratch;
    std::string m_value;
};

Status HtmlFile::init()
{
    std::string sheet = m_displayName;
    if (const std::size_t dot = sheet.rfind('.'); dot != std::string::npos && dot > 0)
        sheet.resize(dot);
    m_sheets.push_back(SheetInfo{sheet.substr(0, 31), false, true});
    Survey survey(*this);
    std::vector<CellRange> merges;
    if (Status s = scan(survey, merges); !s)
        return s;
    // A page without a single table cell is no table at all.
    if (survey.cells == 0)
        return Status::invalidFormat("— веб-страница (HTML) без таблицы, а не книга Excel");
    std::vector<Style> styles(1);
    for (const std::string& format : survey.formats()) {
        if (format.empty() || equalsIgnoringCase(format, "General") || equalsIgnoringCase(format, "BOOLEAN"))
            continue;
        m_formatStyles[format] = static_cast<std::uint32_t>(styles.size());
        Style style;
        style.numberFormat = format;
        styles.push_back(std::move(style));
    }
    Style date, dateTime;
    date.numberFormat = "dd.mm.yyyy";
    dateTime.numberFormat = "dd.mm.yyyy hh:mm:ss";
    m_dateStyle = static_cast<std::uint32_t>(styles.size());
    styles.push_back(date);
    styles.push_back(dateTime);
    setStyles(std::move(styles));
    return Status::ok();
}

Status HtmlFile::readRows(std::size_t, RowVisitor& visitor)
{
    if (Status s = visitor.beginSheet(std::nullopt); !s)
        return s;
    return streamSheet(visitor, kMaxSortedCells,
                       [&](RowVisitor& into, bool requireOrder, std::vector<CellRange>& merges, bool& outOfOrder) {
                           Cells cells(*this, into, requireOrder);
                           Status s = scan(cells, merges);
                           if (s && !cells.batcher().flush())
                               s = cells.batcher().error();
                           outOfOrder = cells.batcher().outOfOrder();
                           return s;
                       });
}

// One pass over the markup: rows of tables, paragraphs outside them as rows of one cell.
Status HtmlFile::scan(PageSink& sink, std::vector<CellRange>& merges) const
{
    const std::string_view html = std::string_view(m_bytes).substr(m_start);
    merges.clear();
    std::uint32_t row = 0;
    bool rowOpen = false;
    std::uint64_t coveredCells = 0;
    std::uint32_t column = 0;
    int tableDepth = 0;
    bool inCell = false;
    std::string text;
    std::string loose;  // text outside tables, one row per block
    std::string scratch;
    std::string cleaned;
    std::string_view cellAttributes;
    // Columns of each row below covered by rowspans of rows above: spans of columns, sorted when the row begins.
    std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> taken;
    std::size_t takenAt = 0;  // the first span of this row that may still lie ahead of `column`
    std::uint32_t cellColumn = 0;

    auto emit = [&](std::uint32_t r, std::uint32_t c, const std::string& value, std::string_view attributes,
                    bool tableCell) -> bool {
        // Collapse blanks as a browser does, keep the line breaks of <br>.
        cleaned.clear();
        bool blank = false;
        for (char ch : value) {
            if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f') {
                blank = true;
                continue;
            }
            if (ch == '\x01') {  // a <br>
                while (!cleaned.empty() && cleaned.back() == ' ')
                    cleaned.pop_back();
                cleaned.push_back('\n');
                blank = false;
                continue;
            }
            if (blank && !cleaned.empty() && cleaned.back() != '\n')
                cleaned.push_back(' ');
            blank = false;
            cleaned.push_back(ch);
        }
        while (!cleaned.empty() && (cleaned.back() == ' ' || cleaned.back() == '\n'))
            cleaned.pop_back();
        if (cleaned.empty())
            return true;
        return sink.cell(r, c, cleaned, attributes, tableCell);
    };
    auto flushLoose = [&]() -> bool {
        const bool any = loose.find_first_not_of(" \t\r\n\f\x01") != std::string::npos;
        if (!any || row >= kMaxRows) {
            loose.clear();
            return true;
        }
        const bool ok = emit(row, 0, loose, {}, false);
        loose.clear();
        ++row;
        return ok;
    };
    auto finishCell = [&]() -> bool {
        if (!inCell)
            return true;
        inCell = false;
        const bool ok = emit(row, cellColumn, text, cellAttributes, true);
        text.clear();
        return ok;
    };
    auto finishRow = [&]() -> bool {
        if (!finishCell())
            return false;
        if (rowOpen) {
            rowOpen = false;
            taken.erase(row);
            ++row;  // an empty <tr> is an empty line, as the table shows it
        }
        return true;
    };
    auto failed = [&]() { return sink.failure ? Status::invalidFormat("не удалось прочитать") : sink.failure; };

    for (std::size_t i = 0; i < html.size();) {
        if (row >= kMaxRows)
            return Status::limitExceeded("отвергнут: строк больше, чем допускает лист");
        if (html[i] != '<') {
            const std::size_t lt = html.find('<', i);
            const std::string_view raw = html.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i);
            if (tableDepth == 0 || inCell) {
                std::string& target = inCell ? text : loose;
                if (target.size() + raw.size() > kMaxCellText)
                    return Status::limitExceeded("отвергнут: слишком длинный текст ячейки");
                appendText(target, raw, scratch);
            }
            i = lt == std::string_view::npos ? html.size() : lt;
            continue;
        }
        // Markup.
        if (html.compare(i, 4, "<!--") == 0) {
            const std::size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const std::size_t gt = html.find('>', i);
        if (gt == std::string_view::npos)
            break;
        const std::string_view tag = html.substr(i + 1, gt - i - 1);
        i = gt + 1;
        if (tag.empty() || tag[0] == '!' || tag[0] == '?')
            continue;
        const bool closing = tag[0] == '/';
        const std::size_t n = closing ? 1 : 0;
        std::size_t nameEnd = n;
        while (nameEnd < tag.size() && !isBlank(tag[nameEnd]) && tag[nameEnd] != '/')
            ++nameEnd;
        std::string name(tag.substr(n, std::min<std::size_t>(nameEnd - n, 16)));
        std::transform(name.begin(), name.end(), name.begin(), asciiLower);
        if (!closing && (name == "script" || name == "style" || name == "title")) {
            // Not cells: the code, the style sheet (read for its number formats) and the window title.
            const std::size_t end = findClosing(html, i, name);
            if (name == "style")
                sink.styleSheet(html.substr(i, end - i));
            i = end;
            continue;
        }
        if (name == "table") {
            if (closing) {
                if (!finishRow())
                    return failed();
                tableDepth = std::max(0, tableDepth - 1);
            } else {
                if (tableDepth == 0 && !flushLoose())
                    return failed();
                tableDepth = std::min(tableDepth + 1, 1 << 20);
            }
        } else if (tableDepth > 0 && name == "tr") {
            if (!finishRow())
                return failed();
            if (!closing) {
                rowOpen = true;
                column = 0;
                takenAt = 0;
                if (auto spans = taken.find(row); spans != taken.end())
                    std::sort(spans->second.begin(), spans->second.end());
            }
        } else if (tableDepth > 0 && (name == "td" || name == "th")) {
            if (!finishCell())
                return failed();
            if (closing)
                continue;
            if (!rowOpen) {
                rowOpen = true;
                column = 0;
                takenAt = 0;
                if (auto spans = taken.find(row); spans != taken.end())
                    std::sort(spans->second.begin(), spans->second.end());
            }
            const std::string_view attributes = tag.substr(nameEnd);
            auto span = [&](std::string_view key) {
                std::uint32_t v = 1;
                if (const auto value = tagAttribute(attributes, key)) {
                    std::size_t end = 0;
                    while (end < value->size() && (*value)[end] >= '0' && (*value)[end] <= '9')
                        ++end;
                    (void)std::from_chars(value->data(), value->data() + end, v);
                }
                return std::max<std::uint32_t>(1, std::min<std::uint32_t>(v, 1000));
            };
            const std::uint32_t colspan = span("colspan");
            const std::uint32_t rowspan = span("rowspan");
            if (auto spans = taken.find(row); spans != taken.end()) {
                const auto& covered = spans->second;
                while (takenAt < covered.size()) {
                    if (covered[takenAt].second < column) {
                        ++takenAt;
                    } else if (covered[takenAt].first <= column) {
                        column = covered[takenAt++].second + 1;
                    } else {
                        break;
                    }
                }
            }
            if (column >= kMaxColumns)
                return Status::limitExceeded("отвергнут: столбцов больше, чем допускает лист");
            cellColumn = column;
            const std::uint32_t lastColumn = std::min(kMaxColumns - 1, column + colspan - 1);
            const std::uint32_t lastRow = std::min(kMaxRows - 1, row + rowspan - 1);
            if (lastColumn > column || lastRow > row) {
                if (merges.size() >= kMaxMerges)
                    return Status::limitExceeded("отвергнут: слишком много объединённых ячеек");
                merges.push_back(CellRange{row, column, lastRow, lastColumn});
            }
            coveredCells += std::uint64_t{lastRow - row} * (lastColumn - column + 1);
            if (coveredCells > 1000000)
                return Status::limitExceeded("отвергнут: слишком много объединённых ячеек");
            for (std::uint32_t r = row + 1; r <= lastRow; ++r)
                taken[r].emplace_back(column, lastColumn);
            column = lastColumn + 1;
            inCell = true;
            text.clear();
            cellAttributes = attributes;
        } else if (name == "br") {
            (inCell ? text : loose).push_back('\x01');
        } else if (tableDepth == 0 && (name == "p" || name == "div" || name == "h1" || name == "h2" ||
                                       name == "h3" || name == "h4" || name == "h5" || name == "h6" ||
                                       name == "li" || name == "body")) {
            if (!flushLoose())
                return failed();
        } else if (inCell && (name == "p" || name == "div") && closing) {
            text.push_back('\x01');
        }
    }
    if (!finishRow())
        return failed();
    if (!flushLoose())
        return failed();
    return Status::ok();
}

// The page's bytes and their encoding: a byte-order mark or a meta charset decides; without either, UTF-8 when
// the bytes are valid UTF-8, else code page 1251. UTF-16 pages are turned into UTF-8 as they are read.
Status readPage(ByteSource& source, std::string& bytes, std::size_t& start, std::uint16_t& codePage)
{
    if (source.size() > kMaxPage)
        return tooLarge();
    char bom[2] = {};
    if (source.size() >= 2 && !source.read(0, bom, 2))
        return Status::ioError("не удалось прочитать");
    start = 0;
    codePage = 0;
    if ((bom[0] == '\xFF' && bom[1] == '\xFE') || (bom[0] == '\xFE' && bom[1] == '\xFF')) {
        const bool little = bom[0] == '\xFF';
        Utf16Decoder decoder;
        std::string chunk(std::size_t{1} << 20, '\0');
        for (std::uint64_t at = 2; at + 1 < source.size();) {
            const auto n = static_cast<std::size_t>(
                std::min<std::uint64_t>(chunk.size(), (source.size() - at) & ~std::uint64_t{1}));
            if (!source.read(at, chunk.data(), n))
                return Status::ioError("не удалось прочитать");
            for (std::size_t i = 0; i + 1 < n; i += 2) {
                const auto lo = static_cast<unsigned char>(chunk[i + (little ? 0 : 1)]);
                const auto hi = static_cast<unsigned char>(chunk[i + (little ? 1 : 0)]);
                decoder.append(bytes, static_cast<char16_t>(lo | (hi << 8)));
            }
            if (bytes.size() > kMaxPage)
                return tooLarge();
            at += n;
        }
        decoder.finish(bytes);
        return Status::ok();
    }
    bytes.resize(static_cast<std::size_t>(source.size()));
    if (!source.read(0, bytes.data(), bytes.size()))
        return Status::ioError("не удалось прочитать");
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        start = 3;
        return Status::ok();
    }
    std::string head = bytes.substr(0, 4096);
    std::transform(head.begin(), head.end(), head.begin(), asciiLower);
    std::size_t at = head.find("charset=");
    if (at != std::string::npos) {
        at += 8;
        while (at < head.size() && (head[at] == '"' || head[at] == '\'' || head[at] == ' '))
            ++at;
        std::size_t end = at;
        while (end < head.size() &&
               (std::isalnum(static_cast<unsigned char>(head[end])) || head[end] == '-' || head[end] == '_'))
            ++end;
        const std::string charset = head.substr(at, end - at);
        if (charset == "utf-8" || charset == "utf8")
            return Status::ok();
        if (const std::uint16_t page = CodePageDecoder::fromName(charset)) {
            codePage = page;
            return Status::ok();
        }
    }
    // Valid UTF-8 throughout?
    const std::string_view view = bytes;
    for (std::size_t i = 0; i < view.size();) {
        if (static_cast<unsigned char>(view[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t pos = i;
        if (text::nextCodePoint(view, pos) == U'\uFFFD' && view.substr(i, 3) != "\xEF\xBF\xBD") {
            codePage = 1251;
            return Status::ok();
        }
        i = pos;
    }
    return Status::ok();
}

}  // namespace

Result<std::unique_ptr<WorkbookFile>> openHtmlFile(std::unique_ptr<ByteSource> source, std::string name)
{
    std::string bytes;
    std::size_t start = 0;
    std::uint16_t codePage = 0;
    if (Status s = readPage(*source, bytes, start, codePage); !s)
        return s;
    source.reset();
    auto file = std::make_unique<HtmlFile>(std::move(name), std::move(bytes), start, codePage);
    if (Status s = file->init(); !s)
        return s;
    return std::unique_ptr<WorkbookFile>(std::move(file));
}

}  // namespace core::sheet::detail

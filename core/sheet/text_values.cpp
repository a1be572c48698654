// SPDX-License-Identifier: MIT
// Typing cells held as text.
#include "core/sheet/text_values.h"

#include "core/sheet/cell_text.h"
#include "core/text/cp1251.h"

#include <charconv>
#include <string>

namespace core::sheet {

namespace {

// Tests the ASCII range only, so the bytes of a multi-byte UTF-8 character do not count as digits.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A space that groups digits: ' ', U+00A0, U+202F. Returns its length in bytes at `at`, 0 when none.
std::size_t groupSpace(std::string_view t, std::size_t at)
{
    if (at < t.size() && t[at] == ' ')
        return 1;
    // `at` may equal t.size(), where substr gives an empty view, but must not exceed it, or substr
    // throws.
    if (t.substr(at, 2) == "\xC2\xA0")
        return 2;
    if (t.substr(at, 3) == "\xE2\x80\xAF")
        return 3;
    return 0;
}

// Returns a view into the caller's text, so the result lives no longer than that text. A text of
// blanks alone gives an empty view.
std::string_view trimmed(std::string_view t)
{
    for (;;) {
        if (std::size_t n = groupSpace(t, 0)) {
            t.remove_prefix(n);
            continue;
        }
        if (!t.empty() && t.front() == '\t') {
            t.remove_prefix(1);
            continue;
        }
        break;
    }
    // The end is compared by whole sequences. Dropping a lone 0xA0 byte would cut the Cyrillic
    // letter "Р" (0xD0 0xA0) in half.
    for (;;) {
        if (!t.empty() && (t.back() == ' ' || t.back() == '\t')) {
            t.remove_suffix(1);
        } else if (t.size() >= 2 && t.substr(t.size() - 2) == "\xC2\xA0") {
            t.remove_suffix(2);
        } else if (t.size() >= 3 && t.substr(t.size() - 3) == "\xE2\x80\xAF") {
            t.remove_suffix(3);
        } else {
            break;
        }
    }
    return t;
}

// A number in the given convention: sign, digits grouped by threes or not, the decimal mark, an exponent, a
// trailing percent sign. Integer parts with a leading zero ("00123") and more than 15 digits (account numbers)
// are codes, not numbers.
// The digits, sign, point and exponent of a number, in a buffer of its own: a cell's text is typed once.
class PlainNumber {
public:
    void add(char c)
    {
        if (m_size < sizeof m_text)
            m_text[m_size] = c;
        // The size grows even when the character was not stored, so an overlong number shows in
        // fits() instead of passing as its first 64 characters. data() and size() describe a valid
        // range only while fits() holds.
        ++m_size;
    }
    bool fits() const { return m_size <= sizeof m_text; }
    const char* data() const { return m_text; }
    std::size_t size() const { return m_size; }

private:
    char m_text[64];
    std::size_t m_size = 0;
};

// Checks the text from left to right and copies what counts into `plain` in the form
// std::from_chars reads: group marks dropped, the decimal mark written as a point. With a decimal
// comma "-1 234,5" becomes "-1234.5". The caller trims the text first.
bool parseLocaleNumber(std::string_view t, char decimal, double& value)
{
    PlainNumber plain;
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
        if (t[i] == '-')
            plain.add('-');
        ++i;
    } else if (t.substr(0, 3) == "\xE2\x88\x92") {
        // U+2212, the typographic minus, takes three bytes and is passed on as an ASCII '-', the
        // one minus from_chars accepts.
        plain.add('-');
        i = 3;
    }
    bool percent = false;
    // The percent sign and the spaces before it go before the digits are scanned, because the scan
    // must end exactly at the end of `t`. The division comes last: "12,5 %" gives 0.125.
    if (!t.empty() && t.back() == '%') {
        percent = true;
        t.remove_suffix(1);
        while (!t.empty() && t.back() == ' ')
            t.remove_suffix(1);
    }
    // groupDigits counts the digits since the last group mark, while intDigits counts the whole
    // integer part.
    std::size_t intDigits = 0, groupDigits = 0, groups = 0;
    char firstDigit = 0;
    while (i < t.size()) {
        if (isDigit(t[i])) {
            if (intDigits == 0)
                firstDigit = t[i];
            plain.add(t[i]);
            ++intDigits;
            ++groupDigits;
            ++i;
            continue;
        }
        // A comma can group only when the point is the decimal mark. "1,234" is therefore 1234
        // with a decimal point and 1.234 with a decimal comma.
        std::size_t sep = groupSpace(t, i);
        if (sep == 0 && decimal == '.' && t[i] == ',')
            sep = 1;
        if (sep == 0)
            break;
        // A group mark needs 1-3 digits before the first one and exactly three between later ones.
        if (groupDigits == 0 || groupDigits > 3 || (groups > 0 && groupDigits != 3))
            return false;
        ++groups;
        groupDigits = 0;
        i += sep;
        if (i >= t.size() || !isDigit(t[i]))
            return false;
    }
    // The loop checks a group only when another mark follows it, so the last group is checked
    // here: "1 234" passes, "12 34" does not.
    if (groups > 0 && groupDigits != 3)
        return false;
    // A single zero is allowed, so "0,5" is still a number.
    if (intDigits > 1 && firstDigit == '0')
        return false;
    std::size_t fracDigits = 0;
    if (i < t.size() && t[i] == decimal) {
        plain.add('.');
        ++i;
        while (i < t.size() && isDigit(t[i])) {
            plain.add(t[i++]);
            ++fracDigits;
        }
        if (fracDigits == 0)
            return false;
    }
    if (intDigits == 0 && fracDigits == 0)
        return false;
    // A double keeps 15 decimal digits for certain, so a longer integer could change its last
    // digits. Numbers with a fraction are exempt.
    if (intDigits > 15 && fracDigits == 0)
        return false;
    // An exponent after grouped digits is left unread, and the check for the end of the text then
    // rejects it.
    if (i < t.size() && (t[i] == 'E' || t[i] == 'e') && groups == 0) {
        plain.add('e');
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            plain.add(t[i++]);
        std::size_t expDigits = 0;
        while (i < t.size() && isDigit(t[i])) {
            plain.add(t[i++]);
            ++expDigits;
        }
        if (expDigits == 0 || expDigits > 3)
            return false;
    }
    // Anything left over, such as a unit or a second decimal mark, makes the whole text no number.
    if (i != t.size() || !plain.fits())
        return false;
    // from_chars ignores the locale and reports a value outside double's range as an error, so
    // "1e999" is refused here.
    auto [p, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (ec != std::errc() || p != plain.data() + plain.size())
        return false;
    if (percent)
        value /= 100.0;
    return true;
}

// Reads 1 to `maxWidth` digits at `i`.
bool readInt(std::string_view t, std::size_t& i, std::size_t minWidth, std::size_t maxWidth, int& out)
{
    // The last test refuses a longer run of digits instead of splitting it: "123" read with a
    // maximum width of 2 fails. `i` and `out` may have changed even on failure. The widths used
    // here, at most 4, keep `out` far from overflow.
    std::size_t n = 0;
    out = 0;
    while (i < t.size() && isDigit(t[i]) && n < maxWidth) {
        out = out * 10 + (t[i] - '0');
        ++i;
        ++n;
    }
    return n >= minWidth && (i >= t.size() || !isDigit(t[i]));
}

bool validDate(int y, int m, int d)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    // The Gregorian rule makes 1900 a common year, so 29.02.1900 is refused, while 29.02.2000 is
    // valid.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap);
}

// "h:mm" or "h:mm:ss" at `i`, to the end of the text.
bool readTime(std::string_view t, std::size_t i, DateTime& dt)
{
    if (!readInt(t, i, 1, 2, dt.hour) || i >= t.size() || t[i] != ':')
        return false;
    ++i;
    if (!readInt(t, i, 2, 2, dt.minute))
        return false;
    // Without a seconds part dt.second is left as it was, so callers pass a DateTime whose seconds
    // are still at their initial value.
    if (i < t.size() && t[i] == ':') {
        ++i;
        if (!readInt(t, i, 2, 2, dt.second))
            return false;
    }
    return i == t.size() && dt.hour < 24 && dt.minute < 60 && dt.second < 60;
}

// Accepts year-first dates with '-' or '/', and dates ending in the year with '.' or '/'. The
// width of the first number decides between them. Both separators must be the same. `dt` may be
// partly filled when the result is false.
bool parseDate(std::string_view t, const TextConventions& conventions, DateTime& dt, bool& hasTime)
{
    std::size_t i = 0;
    int a = 0, b = 0, c = 0;
    if (!readInt(t, i, 1, 4, a) || i >= t.size())
        return false;
    const std::size_t firstWidth = i;
    const char sep = t[i];
    if (sep != '.' && sep != '-' && sep != '/')
        return false;
    ++i;
    if (!readInt(t, i, 1, 2, b) || i >= t.size() || t[i] != sep)
        return false;
    ++i;
    const std::size_t yearAt = i;
    if (!readInt(t, i, 1, 4, c))
        return false;
    const std::size_t lastWidth = i - yearAt;
    if (firstWidth == 4) {
        if (sep == '.')
            return false;
        dt.year = a;
        dt.month = b;
        dt.day = c;
    } else {
        if (sep == '-' || (lastWidth != 4 && lastWidth != 2))
            return false;
        // Two-digit years turn at 30: "29" is 2029 and "30" is 1930.
        dt.year = lastWidth == 2 ? (c < 30 ? 2000 + c : 1900 + c) : c;
        // Only slash dates can put the month first: "03/04/2024" is 4 March with monthFirstSlash
        // and 3 April without. Dotted dates put the day first.
        const bool monthFirst = sep == '/' && conventions.monthFirstSlash;
        dt.day = monthFirst ? b : a;
        dt.month = monthFirst ? a : b;
    }
    if (!validDate(dt.year, dt.month, dt.day))
        return false;
    hasTime = false;
    if (i == t.size())
        return true;
    // 'T' before the time is accepted only after a year-first date, as in "2024-03-05T10:15".
    if (t[i] != ' ' && !(t[i] == 'T' && firstWidth == 4))
        return false;
    ++i;
    while (i < t.size() && t[i] == ' ')
        ++i;
    hasTime = true;
    return readTime(t, i, dt);
}

}  // namespace

// `="00123"`, the way writers keep a code's zeros through a spreadsheet's import: the text inside.
bool formulaLiteral(std::string_view text, std::string& inner)
{
    // Three characters are the shortest literal, `=""`, which succeeds with an empty `inner`.
    if (text.size() < 3 || text.substr(0, 2) != "=\"" || text.back() != '"')
        return false;
    inner.clear();
    const std::string_view body = text.substr(2, text.size() - 3);
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '"') {
            // A lone quote inside means an expression such as `="a"&"b"`, not one literal. `inner`
            // then holds a partial text the caller must ignore.
            if (i + 1 >= body.size() || body[i + 1] != '"')
                return false;
            ++i;
        }
        inner.push_back(body[i]);
    }
    return true;
}

// Takes a point as the decimal mark whatever the conventions, and no group marks. `value` counts
// only when the result is true: "1,5" stops at the comma and fails.
bool parsePlainNumber(std::string_view text, double& value)
{
    std::string_view t = trimmed(text);
    // from_chars does not accept a leading plus.
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    if (t.empty())
        return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    return ec == std::errc() && p == t.data() + t.size();
}

// Adds a field's evidence to the counters that result() weighs. Ambiguous fields add nothing.
void ConventionSniffer::see(std::string_view field)
{
    const std::string_view t = trimmed(field);
    double ignored = 0;
    DateTime dt;
    bool hasTime = false;
    if (t.empty() || (!isDigit(t.front()) && t.front() != '-'))
        return;
    // Slash dates tell their order by a part above 12, in either place.
    {
        int first = 0, second = 0, year = 0;
        std::size_t i = 0;
        if (readInt(t, i, 1, 2, first) && i < t.size() && t[i] == '/' && readInt(t, ++i, 1, 2, second) &&
            i < t.size() && t[i] == '/' && readInt(t, ++i, 4, 4, year)) {
            // "13/05/2024" counts as day first and "05/13/2024" as month first, while "05/06/2024"
            // counts for neither.
            m_dayFirst += first > 12 && second <= 12;
            m_monthFirst += second > 12 && first <= 12;
            return;
        }
    }
    // A dotted date is no decimal; "1,234" and "1.234" say nothing either (grouping or decimals).
    if (parseDate(t, TextConventions{}, dt, hasTime))
        return;
    const std::size_t comma = t.find(',');
    const std::size_t point = t.find('.');
    auto grouping = [&](std::size_t mark) {
        // True when exactly three characters without another mark follow, as in "1,234". "1,23" is
        // not grouping and can count as a decimal.
        return t.size() - mark - 1 == 3 && t.find_first_of(",.", mark + 1) == std::string_view::npos;
    };
    if (comma != std::string_view::npos && point == std::string_view::npos && !grouping(comma) &&
        parseLocaleNumber(t, ',', ignored))
        ++m_commaDecimals;
    else if (point != std::string_view::npos && comma == std::string_view::npos && !grouping(point) &&
             parseLocaleNumber(t, '.', ignored))
        ++m_pointDecimals;
    else if (point != std::string_view::npos && comma != std::string_view::npos)
        (point > comma ? m_pointDecimals : m_commaDecimals) += 1;
}

// The comma and the day-first order are the defaults. A point or month-first order needs evidence
// with none against it, so a mixed sample falls back to the defaults.
TextConventions ConventionSniffer::result() const
{
    TextConventions c;
    c.decimal = m_pointDecimals > 0 && m_commaDecimals == 0 ? '.' : ',';
    c.monthFirstSlash = m_monthFirst > 0 && m_dayFirst == 0;
    return c;
}

// Tries a number, then a date, then a time, and returns the untouched default when nothing fits.
// `conventions` should come from the same file's fields, since they decide what "1,234" means.
TypedText typeText(std::string_view text, const TextConventions& conventions, bool date1904)
{
    TypedText out;
    const std::string_view t = trimmed(text);
    if (t.empty())
        return out;
    const char first = t.front();
    // 0xE2 is the first byte of U+2212, the minus parseLocaleNumber accepts. Other characters
    // starting with that byte fail in the parser.
    if (isDigit(first) || first == '-' || first == '+' || first == ',' || first == '.' || first == '\xE2') {
        if (parseLocaleNumber(t, conventions.decimal, out.number)) {
            out.kind = CellKind::Number;
            return out;
        }
        DateTime dt;
        bool hasTime = false;
        if (isDigit(first) && parseDate(t, conventions, dt, hasTime)) {
            const double serial = serialFromDateTime(dt, date1904);
            // A date before the start of the date system has no serial to store, so it is left
            // untyped.
            if (serial >= 0) {
                out.kind = CellKind::Number;
                out.number = serial;
                out.date = hasTime ? TextDate::DateTime : TextDate::Date;
            }
            return out;
        }
        // `dt` can be reused: for a text like "9:05" parseDate gives up at the ':' before writing
        // to it.
        if (isDigit(first) && readTime(t, 0, dt)) {
            out.kind = CellKind::Number;
            // A time is a fraction of a day: 6:00 is 21600 / 86400 = 0.25.
            out.number = (dt.hour * 3600 + dt.minute * 60 + dt.second) / 86400.0;
            out.date = TextDate::Time;
        }
        return out;
    }
    // Only a text of a logical's length is compared (case-folding every name and note would cost more).
    const std::size_t n = t.size();
    // Lengths are in UTF-8 bytes, two for each Cyrillic letter: 12 for "ИСТИНА" and 8 for "ЛОЖЬ".
    if ((n == 12 && text::equalsIgnoringCase(t, "ИСТИНА")) || (n == 4 && text::equalsIgnoringCase(t, "TRUE"))) {
        out.kind = CellKind::Boolean;
        out.boolean = true;
    } else if ((n == 8 && text::equalsIgnoringCase(t, "ЛОЖЬ")) || (n == 5 && text::equalsIgnoringCase(t, "FALSE"))) {
        out.kind = CellKind::Boolean;
    }
    return out;
}

}  // namespace core::sheet

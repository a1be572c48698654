// SPDX-License-Identifier: MIT
#include "convert/payment_register.h"

#include "core/text/cp1251.h"
#include "core/text/date.h"
#include "core/text/picture.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TABVERT_CONVERT_SSE2 1
#endif

namespace convert {
namespace {

// The per-line steps sit in the loops that call them: inlined, a line costs a few cycles less.
#if defined(__GNUC__)
#define TABVERT_HOT_INLINE [[gnu::always_inline]] inline
#else
#define TABVERT_HOT_INLINE inline
#endif

// The register is scanned 64 bytes at a time: one bit per byte for ";" and for each CR that a LF follows, so a
// line costs a few bit operations per field instead of a branch per byte.
inline constexpr std::size_t kBlock = 64;

struct BlockMasks {
    std::uint64_t semicolon = 0;
    std::uint64_t crlf = 0;
    std::uint64_t quote = 0;
};

// Requires: p[0] to p[kBlock] readable (the byte after the block tells whether a CR at its end starts a break).
TABVERT_HOT_INLINE BlockMasks masksOf(const char* p)
{
    BlockMasks m;
#ifdef TABVERT_CONVERT_SSE2
    const __m128i semicolon = _mm_set1_epi8(';');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i quote = _mm_set1_epi8('"');
    for (std::size_t k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1));
        const __m128i breaks = _mm_and_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(next, lf));
        m.semicolon |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, semicolon)))}
                       << (16 * k);
        m.crlf |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(breaks))} << (16 * k);
        m.quote |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)))} << (16 * k);
    }
#else
    for (std::size_t k = 0; k < kBlock; ++k) {
        const std::uint64_t bit = std::uint64_t{1} << k;
        m.semicolon |= p[k] == ';' ? bit : 0;
        m.crlf |= p[k] == '\r' && p[k + 1] == '\n' ? bit : 0;
        m.quote |= p[k] == '"' ? bit : 0;
    }
#endif
    return m;
}

// The masks of the block at data[base], for a content of `size` bytes; the last block is read through a
// zero-padded copy (zero bytes are neither ";" nor a break).
TABVERT_HOT_INLINE BlockMasks blockAt(const char* data, std::size_t base, std::size_t size)
{
    if (base + kBlock < size)
        return masksOf(data + base);
    char tail[kBlock + 1] = {};
    std::memcpy(tail, data + base, size - base);
    return masksOf(tail);
}

std::size_t countLineBreaks(std::string_view content)
{
    std::size_t breaks = 0;
    for (std::size_t base = 0; base < content.size(); base += kBlock)
        // Breaks are sparse; clearing bits beats the library popcount of the baseline instruction set.
        for (std::uint64_t bits = blockAt(content.data(), base, content.size()).crlf; bits != 0; bits &= bits - 1)
            ++breaks;
    return breaks;
}

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The amount of a number text beyond the fast path: more than 19 digits, or too many decimals.
double slowAmount(const char* begin, const char* end)
{
    std::string digits(begin, end);
    for (char& c : digits)
        if (c == ',')
            c = '.';
    if (digits.back() == '.')
        digits.pop_back();
    double value = 0.0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc::result_out_of_range) {
        // Only hundreds of digits get here: huge when a non-zero digit stands before the point, else tiny.
        const std::string_view whole = std::string_view(digits).substr(0, digits.find('.'));
        value = whole.find_first_not_of('0') != std::string_view::npos ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return value;
}

// `whole`, when given, tells whether the field is a number and nothing more (blanks around it aside).
TABVERT_HOT_INLINE double readAmount(const char* p, const char* const end, bool* whole = nullptr)
{
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const char* const number = p;
    const char* point = nullptr;
    std::uint64_t mantissa = 0;  // may wrap for long numbers; those take the slow path
    for (; p < end; ++p) {
        const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - unsigned{'0'};
        if (digit < 10) {
            mantissa = mantissa * 10 + digit;
        } else if ((*p == ',' || *p == '.') && !point) {
            point = p;
        } else {
            break;
        }
    }
    const std::size_t digits = static_cast<std::size_t>(p - number) - (point ? 1 : 0);
    if (whole) {
        const char* rest = p;
        while (rest < end && (*rest == ' ' || *rest == '\t'))
            ++rest;
        *whole = digits > 0 && rest == end;
    }
    if (digits == 0)
        return 0.0;
    const std::size_t decimals = point ? static_cast<std::size_t>(p - point - 1) : 0;
    // Both operands exact, so the one division rounds correctly.
    const double value = digits <= 19 && mantissa <= (std::uint64_t{1} << 53) && decimals < std::size(kPowersOfTen)
                             ? static_cast<double>(mantissa) / kPowersOfTen[decimals]
                             : slowAmount(number, p);
    return negative ? -value : value;
}

inline std::uint64_t bitsBelow(std::size_t n) { return n >= kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// One line of the CSV as the register reads it: where it ends, how many fields (counted up to one more than
// the register needs), where field 1 and field 7 lie.
struct LineInfo {
    std::size_t end = 0;       // offset of the CR LF that ends the line, or the content's size
    std::size_t fields = 1;    // kRegisterFields + 1 stands for "more"
    std::size_t firstEnd = 0;  // field 1 is [line start, firstEnd)
    std::size_t amountBegin = 0;
    std::size_t amountEnd = 0;
    bool quoted = false;      // some field is quoted: its text is decoded before it is read
    bool incomplete = false;  // more bytes may follow: the line or a quoted field runs past the end
    bool strayQuote = false;  // a field opens a quote that nothing up to the end closes (read as plain)
};

// A line holding a '"', field by field. A field that begins with '"' is quoted up to the lone '"' that closes
// it: ";" and CR LF inside do not separate. A quote never closed is taken as a plain character, and so is a
// '"' inside an unquoted field.
LineInfo parseLine(const char* data, std::size_t start, std::size_t size, std::size_t lastQuote, bool final = true)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool honourQuotes = attempt == 0;
        LineInfo info;
        std::size_t pos = start;
        std::size_t fieldStart = start;
        std::size_t field = 1;
        bool failed = false;
        for (;;) {
            if (honourQuotes && pos < size && data[pos] == '"') {
                const char* close = nullptr;
                // Past the last quote of the content no field can close: no scan to the end for each line.
                for (std::size_t q = pos + 1; q <= lastQuote && q < size;) {
                    const char* found = static_cast<const char*>(std::memchr(data + q, '"', size - q));
                    if (!found)
                        break;
                    const std::size_t at = static_cast<std::size_t>(found - data);
                    if (at + 1 < size && data[at + 1] == '"') {
                        q = at + 2;
                        continue;
                    }
                    close = found;
                    break;
                }
                if (!close && !final) {
                    LineInfo more;
                    more.end = size;
                    more.incomplete = true;
                    return more;
                }
                if (!close) {
                    failed = true;
                    break;
                }
                info.quoted = true;
                pos = static_cast<std::size_t>(close - data) + 1;
            }
            while (pos < size && data[pos] != ';' && !(data[pos] == '\r' && pos + 1 < size && data[pos + 1] == '\n'))
                ++pos;
            if (field == 1)
                info.firstEnd = pos;
            if (field == kRegisterFields) {
                info.amountBegin = fieldStart;
                info.amountEnd = pos;
            }
            if (pos >= size || data[pos] == '\r') {
                info.end = std::min(pos, size);
                break;
            }
            ++pos;
            fieldStart = pos;
            if (field <= kRegisterFields)
                ++field;
        }
        if (failed)
            continue;
        info.fields = field;
        info.incomplete = !final && info.end >= size;
        info.strayQuote = !honourQuotes;
        return info;
    }
    return {};  // not reached: the plain reading always ends
}

// The line starting at `start`: from a 64-byte window at its start when it has no quote (a register line is
// shorter than that, so one window holds its break and all its separators; longer lines walk on window by
// window), field by field otherwise.
TABVERT_HOT_INLINE LineInfo lineAt(const char* data, std::size_t start, std::size_t size, std::size_t lastQuote,
                                   bool final = true)
{
    LineInfo info;
    BlockMasks m = blockAt(data, start, size);
    if (m.crlf != 0) {
        const auto breakBit = static_cast<std::size_t>(std::countr_zero(m.crlf));
        if ((m.quote & bitsBelow(breakBit)) != 0)
            return parseLine(data, start, size, lastQuote, final);
        info.end = start + breakBit;
        std::uint64_t separators = m.semicolon & bitsBelow(breakBit);
        info.firstEnd = separators != 0 ? start + static_cast<std::size_t>(std::countr_zero(separators)) : info.end;
        // The sixth separator opens field 7, the seventh (if any) closes it.
        for (int i = 0; i < 5 && separators != 0; ++i)
            separators &= separators - 1;
        if (separators != 0) {
            info.amountBegin = start + static_cast<std::size_t>(std::countr_zero(separators)) + 1;
            separators &= separators - 1;
            info.fields = separators != 0 ? kRegisterFields + 1 : kRegisterFields;
            info.amountEnd =
                separators != 0 ? start + static_cast<std::size_t>(std::countr_zero(separators)) : info.end;
        }
        return info;
    }
    // A long line, or the last one: count separators window by window up to the break or the end.
    std::size_t seen = 0;
    std::size_t base = start;
    info.firstEnd = SIZE_MAX;
    for (;;) {
        const std::size_t stop = m.crlf != 0 ? static_cast<std::size_t>(std::countr_zero(m.crlf)) : kBlock;
        if ((m.quote & bitsBelow(stop)) != 0)
            return parseLine(data, start, size, lastQuote, final);
        std::uint64_t separators = m.semicolon & bitsBelow(stop);
        if (separators != 0 && info.firstEnd == SIZE_MAX)
            info.firstEnd = base + static_cast<std::size_t>(std::countr_zero(separators));
        for (; separators != 0 && seen < kRegisterFields; separators &= separators - 1) {
            ++seen;
            const std::size_t pos = base + static_cast<std::size_t>(std::countr_zero(separators));
            if (seen == kRegisterFields - 1)
                info.amountBegin = pos + 1;
            else if (seen == kRegisterFields)
                info.amountEnd = pos;
        }
        if (m.crlf != 0 || base + kBlock >= size) {
            info.end = std::min(base + stop, size);
            break;
        }
        base += kBlock;
        m = blockAt(data, base, size);
    }
    // Past the seventh separator nothing more is counted: eight fields stand for "more than seven".
    info.fields = seen + 1;
    if (info.fields == kRegisterFields)
        info.amountEnd = info.end;
    if (info.firstEnd == SIZE_MAX || info.firstEnd > info.end)
        info.firstEnd = info.end;
    info.incomplete = !final && info.end >= size;
    return info;
}

// The text of the field [begin, end): as it stands, or unquoted into `scratch` when it is quoted.
std::string_view fieldText(const char* data, std::size_t begin, std::size_t end, std::string& scratch)
{
    if (end == begin || data[begin] != '"')
        return std::string_view(data + begin, end - begin);
    scratch.clear();
    std::size_t pos = begin + 1;
    while (pos < end) {
        if (data[pos] == '"') {
            if (pos + 1 < end && data[pos + 1] == '"') {
                scratch += '"';
                pos += 2;
                continue;
            }
            ++pos;
            scratch.append(data + pos, end - pos);  // anything after the closing quote belongs to the field too
            break;
        }
        scratch += data[pos++];
    }
    return scratch;
}

// "Итого", "Всего", "Total" (code page 1251), any case, alone with an optional colon or before a blank
// ("Итого по реестру:").
bool isTotalWord(std::string_view field)
{
    static const std::string words[] = {core::text::utf8ToCp1251("итого"), core::text::utf8ToCp1251("всего"),
                                        core::text::utf8ToCp1251("total")};
    std::size_t b = 0;
    std::size_t e = field.size();
    while (b < e && (field[b] == ' ' || field[b] == '\t'))
        ++b;
    while (e > b && (field[e - 1] == ' ' || field[e - 1] == '\t' || field[e - 1] == ':'))
        --e;
    const std::string_view text = field.substr(b, e - b);
    for (const std::string& word : words) {
        if (text.size() < word.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < word.size() && same; ++i)
            same = core::text::cp1251Lower(text[i]) == word[i];
        if (same && (text.size() == word.size() || text[word.size()] == ' '))
            return true;
    }
    return false;
}

// The first non-empty field of a line, decoded.
std::string firstNonEmptyField(std::string_view line)
{
    for (std::string& field : splitCsvLine(line))
        if (field.find_first_not_of(" \t") != std::string::npos)
            return std::move(field);
    return {};
}

bool sameToTheKopeck(double a, double b) { return std::llround(a * 100.0) == std::llround(b * 100.0); }

void noteLine(std::vector<RegisterCheck::Line>& list, std::size_t& count, std::size_t line, std::string_view text)
{
    if (list.size() < RegisterCheck::kListed)
        list.push_back({line, std::string(text.substr(0, 200))});
    ++count;
}

std::size_t lastQuoteOf(std::string_view content)
{
#if defined(__GLIBC__)
    const void* at = content.empty() ? nullptr : ::memrchr(content.data(), '"', content.size());
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - content.data()) : 0;
#else
    const std::size_t at = content.rfind('"');
    return at == std::string_view::npos ? 0 : at;
#endif
}

TABVERT_HOT_INLINE bool registerDate(std::string_view field, int epoch)
{
    // The register's own shape, "dd.mm.yyyy" or "dd.mm.yy", read at once; any other goes the general way.
    const std::size_t n = field.size();
    if (n == 10 || n == 8) {
        auto digit = [&](std::size_t i) {
            return static_cast<unsigned>(static_cast<unsigned char>(field[i])) - unsigned{'0'};
        };
        bool shaped =
            digit(0) < 10 && digit(1) < 10 && digit(2) >= 10 && digit(3) < 10 && digit(4) < 10 && digit(5) >= 10;
        for (std::size_t i = 6; i < n && shaped; ++i)
            shaped = digit(i) < 10;
        if (shaped) {
            const int day = static_cast<int>(digit(0) * 10 + digit(1));
            const int month = static_cast<int>(digit(3) * 10 + digit(4));
            int year = 0;
            for (std::size_t i = 6; i < n; ++i)
                year = year * 10 + static_cast<int>(digit(i));
            return core::text::isValidDate(core::text::applyDateWindow(year, epoch), month, day);
        }
    }
    return core::text::parseDate(field, epoch).has_value();
}

// What the judge of one line says: keep it or not, its amount, whether it was a total line.
struct Verdict {
    bool keep = false;
    bool totalLine = false;
    double amount = 0.0;
};

// Judges register lines one by one; the findings go into `check`. The running sums stay with the caller, in
// its registers: stores through the content may alias anything this object holds.
struct Judge {
    int epoch = 1950;
    RegisterCheck* check = nullptr;
    std::string scratch;
    std::string amountScratch;

    // The line at data[lineStart] (`info`, number `line`); `sinceTotal` is the sum of the records since the last
    // total line. `last`: the content's last line (its empty form after a final CR LF is no short line).
    TABVERT_HOT_INLINE Verdict operator()(const char* data, std::size_t lineStart, const LineInfo& info,
                                          std::size_t line, bool last, double sinceTotal)
    {
        Verdict verdict;
        if (info.fields < kRegisterFields) {
            if (!(last && lineStart == info.end))
                noteLine(check->shortLines, check->shortLineCount, line, {});
            return verdict;
        }
        verdict.keep = true;
        const std::string_view first = info.quoted ? fieldText(data, lineStart, info.firstEnd, scratch)
                                                   : std::string_view(data + lineStart, info.firstEnd - lineStart);
        const std::string_view amountField =
            info.quoted ? fieldText(data, info.amountBegin, info.amountEnd, amountScratch)
                        : std::string_view(data + info.amountBegin, info.amountEnd - info.amountBegin);
        bool number = false;
        verdict.amount = readAmount(amountField.data(), amountField.data() + amountField.size(), &number);
        if (registerDate(first, epoch)) {
            if (!number)
                noteLine(check->badAmounts, check->badAmountCount, line, amountField);
            return verdict;
        }
        const std::string_view whole(data + lineStart, info.end - lineStart);
        if (whole.find_first_not_of(';') == std::string_view::npos) {
            noteLine(check->emptyRecords, check->emptyRecordCount, line, {});
        } else if (isTotalWord(firstNonEmptyField(whole))) {
            const bool confirmed = sameToTheKopeck(verdict.amount, sinceTotal);
            check->controlTotals.push_back({line, verdict.amount, sinceTotal, confirmed, false});
            verdict.keep = !confirmed;  // a confirmed control total is no record
            verdict.totalLine = true;
        } else {
            noteLine(check->undatedRecords, check->undatedRecordCount, line, first);
            if (!number)
                noteLine(check->badAmounts, check->badAmountCount, line, amountField);
        }
        return verdict;
    }

    // Totals among the titles stand above the data: they are compared with the whole register.
    void finish(const RegisterLayout& layout, double total)
    {
        std::vector<RegisterCheck::ControlTotal> above;
        for (const RegisterLayout::TitleTotal& title : layout.titleTotals)
            above.push_back({title.line, title.amount, total, sameToTheKopeck(title.amount, total), true});
        check->controlTotals.insert(check->controlTotals.begin(), above.begin(), above.end());
    }
};

}  // namespace

bool isRegisterDate(std::string_view field, int epoch) { return registerDate(field, epoch); }

double amountOf(std::string_view field)
{
    return readAmount(field.data(), field.data() + field.size());
}

std::string countText(std::size_t count)
{
    return core::text::pictureText(static_cast<double>(count), kCountPicture);
}

std::string totalText(double total)
{
    return core::text::pictureText(total, kTotalPicture);
}

std::vector<std::string> splitCsvLine(std::string_view line)
{
    std::vector<std::string> fields;
    std::string scratch;
    const std::size_t lastQuote = lastQuoteOf(line);
    std::size_t pos = 0;
    // Field by field: the end of each is found by reading the rest of the line as a line of its own.
    for (;;) {
        const LineInfo info = parseLine(line.data(), pos, line.size(), lastQuote);
        fields.emplace_back(fieldText(line.data(), pos, info.firstEnd, scratch));
        if (info.firstEnd >= line.size() || line[info.firstEnd] != ';')
            break;
        pos = info.firstEnd + 1;
    }
    return fields;
}

namespace {

// The title lines up to the first dated one, read with the layout's quote bound; none is looked for in a line
// that starts past `limit`.
void scanHeader(std::string_view content, RegisterLayout& layout, std::size_t limit = SIZE_MAX)
{
    const int epoch = layout.epoch;
    const std::size_t lastQuote = layout.lastQuote;
    std::string scratch;
    std::size_t pos = 0;
    std::size_t header = 0;
    for (;;) {
        const LineInfo info = lineAt(content.data(), pos, content.size(), lastQuote);
        if (isRegisterDate(fieldText(content.data(), pos, info.firstEnd, scratch), epoch)) {
            layout.headerCount = header;
            layout.firstDatedOffset = pos;
            layout.dated = true;
            return;
        }
        ++header;
        if (info.fields >= kRegisterFields) {
            const std::string_view line = content.substr(pos, info.end - pos);
            if (isTotalWord(firstNonEmptyField(line)))
                layout.titleTotals.push_back(
                    {header, amountOf(fieldText(content.data(), info.amountBegin, info.amountEnd, scratch))});
        }
        if (info.end >= content.size() || info.end + 2 > limit)
            break;
        pos = info.end + 2;
    }
    layout.headerCount = header;
    layout.firstDatedOffset = content.size();
}

}  // namespace

RegisterLayout scanRegister(std::string_view content, int epoch, bool countLines)
{
    RegisterLayout layout;
    layout.epoch = epoch;
    if (countLines)
        layout.lineCount = 1 + countLineBreaks(content);
    layout.lastQuote = lastQuoteOf(content);
    scanHeader(content, layout);
    return layout;
}

RegisterTotals compactRegister(std::string& content, const RegisterLayout& layout,
                               const std::function<void(std::size_t)>& progress)
{
    // Plain locals only, no captures in the loop: stores through `data` may alias anything addressable, and
    // the counters must stay in registers for the loop to run at memory speed.
    char* const data = content.data();
    const std::size_t size = content.size();
    const std::size_t lastQuote = layout.lastQuote;
    RegisterTotals totals;
    totals.check.titleLines = layout.isDated() ? layout.headerCount : 0;
    Judge judge;
    judge.epoch = layout.epoch;
    judge.check = &totals.check;
    std::size_t count = 0;
    double total = 0.0;
    double sinceTotal = 0.0;
    // Retained lines that follow each other form a run, moved down only when a dropped line ends it; a
    // register without dropped lines after its titles is not moved at all.
    std::size_t write = 0;      // where the next run goes
    std::size_t runBegin = layout.startOffset();
    std::size_t runEnd = runBegin;
    bool moved = false;         // some run has been moved down to `write`
    bool needsBreak = false;    // the last line is retained and has no CR LF after it
    std::size_t lineStart = runBegin;
    std::size_t line = layout.startLine();
    std::size_t untilProgress = kProgressStride;

    auto flushRun = [data](std::size_t& to, std::size_t begin, std::size_t end) {
        if (to != begin)
            std::memmove(data + to, data + begin, end - begin);
        to += end - begin;
    };

    while (lineStart < size) {
        const LineInfo info = lineAt(data, lineStart, size, lastQuote);
        const bool last = info.end >= size;
        const std::size_t next = last ? size : info.end + 2;
        const Verdict verdict = judge(data, lineStart, info, line, last, sinceTotal);
        const bool keep = verdict.keep;
        if (verdict.totalLine)
            sinceTotal = 0.0;
        if (keep) {
            total += verdict.amount;
            // A differing total line is kept as a record, but is no part of the next section's sum.
            if (!verdict.totalLine)
                sinceTotal += verdict.amount;
            ++count;
        }
        if (keep) {
            if (lineStart != runEnd) {
                std::size_t to = write;
                flushRun(to, runBegin, runEnd);
                moved = moved || runEnd != runBegin;
                write = to;
                runBegin = lineStart;
            }
            runEnd = next;
            needsBreak = last;
        }
        if (last)
            break;
        lineStart = next;
        ++line;
        if (--untilProgress == 0) {
            untilProgress = kProgressStride;
            if (progress)
                progress(line);
        }
    }

    judge.finish(layout, total);
    totals.count = count;
    totals.total = total;
    if (!moved) {
        totals.outputOffset = runBegin;
        totals.outputSize = runEnd - runBegin;
    } else {
        flushRun(write, runBegin, runEnd);
        totals.outputSize = write;
    }
    if (needsBreak) {
        const std::size_t end = totals.outputOffset + totals.outputSize;
        if (end + 2 > content.size()) {
            content.resize(end);
            content.append("\r\n");  // the one case where the content grows
        } else {
            content[end] = '\r';
            content[end + 1] = '\n';
        }
        totals.outputSize += 2;
    }
    return totals;
}

namespace {

// A window on a file read in chunks: bytes [base, base + used) of the file in `data`, more read on demand.
class ChunkedFile {
public:
    ChunkedFile(const RegisterFileIo& io, std::uint64_t from, std::size_t chunk)
        : m_io(io), m_chunk(chunk), m_base(from)
    {
        m_buffer.resize(chunk);
    }
    const char* data() const { return m_buffer.data(); }
    std::size_t used() const { return m_used; }
    std::uint64_t base() const { return m_base; }
    bool atEnd() const { return m_end; }
    bool failed() const { return m_failed; }
    std::size_t lastQuote() const { return m_lastQuote; }

    // Keeps data()[keep, used()) at the start and reads more after it; false at the end or on failure.
    bool refill(std::size_t keep)
    {
        if (m_end || m_failed)
            return false;
        if (keep > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + keep, m_used - keep);
            m_base += keep;
            m_used -= keep;
        }
        if (m_buffer.size() < m_used + m_chunk)
            m_buffer.resize(m_used + m_chunk);  // a line longer than a chunk
        const std::optional<std::size_t> n =
            m_io.read(m_base + m_used, m_buffer.data() + m_used, m_buffer.size() - m_used);
        if (!n) {
            m_failed = true;
            return false;
        }
        if (*n == 0)
            m_end = true;
        m_used += *n;
        m_lastQuote = lastQuoteOf(std::string_view(m_buffer.data(), m_used));
        return true;
    }

private:
    const RegisterFileIo& m_io;
    std::size_t m_chunk;
    std::vector<char> m_buffer;
    std::uint64_t m_base;
    std::size_t m_used = 0;
    std::size_t m_lastQuote = 0;
    bool m_end = false;
    bool m_failed = false;
};

// A quoted field longer than this is taken as unclosed: a stray quote must not pull the whole file in.
inline constexpr std::size_t kLongestLine = std::size_t{16} << 20;

// The next whole line at `pos` of `file`, reading more as needed; `pos` is moved when the window moves.
LineInfo nextLine(ChunkedFile& file, std::size_t& pos)
{
    for (;;) {
        const bool final = file.atEnd() || file.used() - pos > kLongestLine;
        const LineInfo info = lineAt(file.data(), pos, file.used(), file.lastQuote(), final);
        if (!info.incomplete)
            return info;
        if (!file.refill(pos))
            return lineAt(file.data(), pos = 0, file.used(), file.lastQuote(), true);
        pos = 0;
    }
}

}  // namespace

StreamedRegister streamRegister(const RegisterFileIo& io, int epoch, std::size_t chunk,
                                const std::function<void(const RegisterLayout&)>& started,
                                const std::function<void(std::size_t line)>& progress)
{
    StreamedRegister run;
    RegisterLayout& layout = run.layout;
    layout.epoch = epoch;

    // First pass: the line count over raw chunks (a CR LF may straddle two), the header from the start.
    {
        std::vector<char> buffer(chunk + 1);
        std::uint64_t offset = 0;
        bool pendingCr = false;
        std::size_t breaks = 0;
        for (;;) {
            const std::optional<std::size_t> n = io.read(offset, buffer.data(), chunk);
            if (!n) {
                run.ok = false;
                return run;
            }
            if (*n == 0)
                break;
            if (pendingCr && buffer[0] == '\n')
                ++breaks;
            breaks += countLineBreaks(std::string_view(buffer.data(), *n));
            pendingCr = buffer[*n - 1] == '\r';
            offset += *n;
        }
        layout.lineCount = 1 + breaks;
    }
    {
        ChunkedFile file(io, 0, chunk);
        std::size_t pos = 0;
        std::string scratch;
        if (!file.refill(0) && file.failed()) {
            run.ok = false;
            return run;
        }
        for (;;) {
            const LineInfo info = nextLine(file, pos);
            if (file.failed()) {
                run.ok = false;
                return run;
            }
            if (isRegisterDate(fieldText(file.data(), pos, info.firstEnd, scratch), epoch)) {
                layout.dated = true;
                layout.firstDatedOffset = file.base() + pos;
                break;
            }
            ++layout.headerCount;
            if (info.fields >= kRegisterFields) {
                const std::string_view line(file.data() + pos, info.end - pos);
                if (isTotalWord(firstNonEmptyField(line)))
                    layout.titleTotals.push_back({layout.headerCount, amountOf(fieldText(file.data(), info.amountBegin,
                                                                                         info.amountEnd, scratch))});
            }
            if (info.end >= file.used()) {
                layout.firstDatedOffset = file.base() + file.used();
                break;
            }
            pos = info.end + 2;
        }
    }
    if (started)
        started(layout);

    // Second pass: the kept lines written from offset 0, behind the reading.
    RegisterTotals& totals = run.totals;
    totals.check.titleLines = layout.isDated() ? layout.headerCount : 0;
    Judge judge;
    judge.epoch = epoch;
    judge.check = &totals.check;
    std::size_t count = 0;
    double total = 0.0;
    double sinceTotal = 0.0;
    ChunkedFile file(io, layout.startOffset(), chunk);
    std::string out;
    out.reserve(chunk + 4096);
    std::uint64_t written = 0;
    auto flush = [&] {
        if (!out.empty() && !io.write(written, out))
            run.ok = false;
        written += out.size();
        out.clear();
    };
    if (!file.refill(0) && file.failed()) {
        run.ok = false;
        return run;
    }
    std::size_t pos = 0;
    std::size_t line = layout.startLine();
    std::size_t untilProgress = kProgressStride;
    for (;;) {
        // Before the window moves, what it holds is written: the output never passes the reading.
        if (out.size() >= chunk)
            flush();
        const LineInfo info = nextLine(file, pos);
        if (file.failed()) {
            run.ok = false;
            return run;
        }
        const bool last = info.end >= file.used();
        const Verdict verdict = judge(file.data(), pos, info, line, last, sinceTotal);
        if (verdict.totalLine)
            sinceTotal = 0.0;
        if (verdict.keep) {
            total += verdict.amount;
            if (!verdict.totalLine)
                sinceTotal += verdict.amount;
            ++count;
            out.append(file.data() + pos, info.end - pos);
            out += "\r\n";
        }
        if (last)
            break;
        pos = info.end + 2;
        ++line;
        if (--untilProgress == 0) {
            untilProgress = kProgressStride;
            if (progress)
                progress(line);
        }
    }
    flush();
    judge.finish(layout, total);
    totals.count = count;
    totals.total = total;
    run.outputSize = written;
    return run;
}

namespace {

// One part's judgement: line numbers in its check count from 0 at its first line.
struct PartVerdicts {
    std::size_t begin = 0;
    std::size_t end = 0;     // where its last line ends (after its CR LF), or the content's size
    std::size_t lines = 0;
    std::size_t count = 0;
    std::vector<double> amounts;  // of the kept lines, in order
    RegisterCheck check;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t breaks = 0;   // CR LF pairs in [begin, end)
    double sinceTotal = 0.0;  // the sum of the records since the last total line, at its start and then at its end
    bool needsBreak = false;
    bool totalLine = false;
    bool strayQuote = false;  // some line opens a quote that the content up to its end does not close
    std::size_t narrowest = SIZE_MAX;  // the fewest fields of a line (counted up to kRegisterFields + 1)
};

void judgePart(std::string_view content, const RegisterLayout& layout, std::size_t begin, std::size_t stop,
               PartVerdicts& part)
{
    const char* const data = content.data();
    const std::size_t size = content.size();
    Judge judge;
    judge.epoch = layout.epoch;
    judge.check = &part.check;
    // Right for the first part only (it is given the sum before it): any other meeting a total line is refused.
    double sinceTotal = part.sinceTotal;
    std::size_t runBegin = begin;
    std::size_t runEnd = begin;
    std::size_t lineStart = begin;
    part.begin = begin;
    part.amounts.reserve((stop - begin) / 48 + 16);
    while (lineStart < stop) {
        const LineInfo info = lineAt(data, lineStart, size, layout.lastQuote);
        const bool last = info.end >= size;
        const std::size_t next = last ? size : info.end + 2;
        const Verdict verdict = judge(data, lineStart, info, part.lines, last, sinceTotal);
        part.strayQuote = part.strayQuote || info.strayQuote;
        part.narrowest = std::min(part.narrowest, info.fields);
        if (verdict.totalLine) {
            part.totalLine = true;
            sinceTotal = 0.0;
        }
        if (verdict.keep) {
            if (!verdict.totalLine)
                sinceTotal += verdict.amount;
            part.amounts.push_back(verdict.amount);
            ++part.count;
            if (lineStart != runEnd) {
                if (runEnd != runBegin)
                    part.runs.emplace_back(runBegin, runEnd);
                runBegin = lineStart;
            }
            runEnd = next;
            part.needsBreak = last;
        }
        ++part.lines;
        // Every line but the content's last ends with a break; a quoted field may hold more of them.
        part.breaks += last ? 0 : 1;
        if (info.quoted)
            part.breaks += countLineBreaks(std::string_view(data + lineStart, info.end - lineStart));
        lineStart = next;
        if (last)
            break;
    }
    if (runEnd != runBegin)
        part.runs.emplace_back(runBegin, runEnd);
    part.end = lineStart;
    part.sinceTotal = sinceTotal;
}

void appendLines(std::vector<RegisterCheck::Line>& into, const std::vector<RegisterCheck::Line>& from,
                 std::size_t base)
{
    for (const RegisterCheck::Line& line : from) {
        if (into.size() >= RegisterCheck::kListed)
            return;
        into.push_back({base + line.line, line.text});
    }
}

// Cuts of [begin, end) into about `pieces` shares, each after the first CR LF from an equal share on (the last
// at `end`); a cut inside a quoted field shows later, where the part before does not end at it.
std::vector<std::size_t> cutsOf(std::string_view content, std::size_t begin, std::size_t end, std::size_t pieces)
{
    std::vector<std::size_t> cuts{begin};
    for (std::size_t k = 1; k < pieces; ++k) {
        const std::size_t from = std::max(cuts.back(), begin + (end - begin) / pieces * k);
        const std::size_t at = content.find("\r\n", from);
        if (at == std::string_view::npos || at + 2 >= end)
            break;
        if (at + 2 > cuts.back())
            cuts.push_back(at + 2);
    }
    cuts.push_back(end);
    return cuts;
}

// The shares of one judging, taken in turn by the threads; the caller waits for the shares, not for the threads:
// one the system starts only when all are taken finds nothing to do and touches nothing but the shared counters.
struct Shares {
    std::string_view content;
    RegisterLayout layout;
    std::vector<std::size_t> cuts;
    std::vector<PartVerdicts> verdicts;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;  // under the mutex
};

void takeShares(Shares& s)
{
    const std::size_t total = s.verdicts.size();
    for (std::size_t k; (k = s.next.fetch_add(1, std::memory_order_relaxed)) < total;) {
        PartVerdicts& part = s.verdicts[k];
        judgePart(s.content, s.layout, s.cuts[k], s.cuts[k + 1], part);
        const std::lock_guard lock(s.mutex);
        if (++s.done == total)
            s.finished.notify_all();
    }
}

// Starts judging the shares between `cuts` on `parts` - 1 threads of their own; the first share is given the sum
// of the records above it.
std::shared_ptr<Shares> startShares(std::string_view content, const RegisterLayout& layout,
                                    std::vector<std::size_t> cuts, unsigned parts, double sinceTotal)
{
    auto shares = std::make_shared<Shares>();
    shares->content = content;
    shares->layout = layout;
    shares->cuts = std::move(cuts);
    shares->verdicts.resize(shares->cuts.size() - 1);
    shares->verdicts[0].sinceTotal = sinceTotal;
    try {
        for (unsigned k = 1; k < std::min<std::size_t>(parts, shares->verdicts.size()); ++k)
            std::thread([shares] { takeShares(*shares); }).detach();
    } catch (const std::system_error&) {
        // Fewer threads than asked: the shares are taken by those there are.
    }
    return shares;
}

// Takes what shares are left, then waits for those the other threads hold.
void finishShares(Shares& shares)
{
    takeShares(shares);
    std::unique_lock lock(shares.mutex);
    shares.finished.wait(lock, [&] { return shares.done == shares.verdicts.size(); });
}

// The parts judged so far, put together in line order.
struct Gathered {
    RegisterCheck check;
    std::size_t base = 0;  // the number of the next line
    std::size_t count = 0;
    double total = 0.0;
    double sinceTotal = 0.0;
    std::size_t breaks = 0;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    bool needsBreak = false;
    std::size_t narrowest = SIZE_MAX;
};

// True when every part ended where the next one began (the last may end past its cut when `overrun`) and no part
// but the first met a total line: the parts were judged as one pass judges them.
bool judgedApart(const Shares& shares, bool overrun)
{
    const std::size_t count = shares.verdicts.size();
    for (std::size_t k = 0; k < count; ++k) {
        const PartVerdicts& part = shares.verdicts[k];
        const bool ends =
            part.end == shares.cuts[k + 1] || (overrun && k + 1 == count && part.end > shares.cuts[k + 1]);
        if (!ends || (k > 0 && part.totalLine))
            return false;
    }
    return true;
}

void gatherPart(Gathered& into, PartVerdicts& part)
{
    RegisterCheck& check = into.check;
    {
        const std::size_t base = into.base;
        appendLines(check.shortLines, part.check.shortLines, base);
        appendLines(check.badAmounts, part.check.badAmounts, base);
        appendLines(check.undatedRecords, part.check.undatedRecords, base);
        appendLines(check.emptyRecords, part.check.emptyRecords, base);
        check.shortLineCount += part.check.shortLineCount;
        check.badAmountCount += part.check.badAmountCount;
        check.undatedRecordCount += part.check.undatedRecordCount;
        check.emptyRecordCount += part.check.emptyRecordCount;
        for (RegisterCheck::ControlTotal& total : part.check.controlTotals) {
            total.line += base;
            check.controlTotals.push_back(total);
        }
        into.base += part.lines;
        // Added one by one in line order, as one pass adds them; a part after the first has no total line, so
        // each of its kept lines is a record of the running section.
        // The two sums in one loop: their chains of additions run side by side.
        if (part.totalLine) {
            for (const double amount : part.amounts)
                into.total += amount;
            into.sinceTotal = part.sinceTotal;
        } else {
            double total = into.total;
            double sinceTotal = into.sinceTotal;
            for (const double amount : part.amounts) {
                total += amount;
                sinceTotal += amount;
            }
            into.total = total;
            into.sinceTotal = sinceTotal;
        }
        into.count += part.count;
        into.breaks += part.breaks;
        for (const auto& run : part.runs) {
            if (!into.runs.empty() && into.runs.back().second == run.first)
                into.runs.back().second = run.second;  // runs that meet across a cut are one
            else
                into.runs.push_back(run);
        }
        into.needsBreak = into.needsBreak || part.needsBreak;
        into.narrowest = std::min(into.narrowest, part.narrowest);
    }
}

void gather(Gathered& into, std::vector<PartVerdicts>& verdicts)
{
    for (PartVerdicts& part : verdicts)
        gatherPart(into, part);
}

}  // namespace

std::optional<RegisterParts> judgeRegisterInParts(std::string_view content, const RegisterLayout& layout,
                                                  unsigned parts)
{
    const std::size_t start = layout.startOffset();
    // More shares than threads, taken in turn: a thread the system starts late takes fewer of them.
    const std::shared_ptr<Shares> shares =
        startShares(content, layout, cutsOf(content, start, content.size(), std::size_t{parts} * 3), parts, 0.0);
    finishShares(*shares);
    if (!judgedApart(*shares, false))
        return std::nullopt;

    Gathered gathered;
    gathered.base = layout.startLine();
    gathered.check.titleLines = layout.isDated() ? layout.headerCount : 0;
    gather(gathered, shares->verdicts);
    RegisterParts out;
    out.lineCount = 1 + countLineBreaks(content.substr(0, start)) + gathered.breaks;
    out.totals.check = std::move(gathered.check);
    out.totals.count = gathered.count;
    out.totals.total = gathered.total;
    out.runs = std::move(gathered.runs);
    out.needsBreak = gathered.needsBreak;
    Judge judge;
    judge.check = &out.totals.check;
    judge.finish(layout, gathered.total);
    return out;
}

RegisterLayout scanRegisterStart(std::string_view content, int epoch, std::size_t limit)
{
    RegisterLayout layout;
    layout.epoch = epoch;
    layout.lastQuote = content.size();  // a bound, not the place: it gives the same lines, with nothing scanned
    scanHeader(content, layout, limit);
    return layout;
}

RegisterWindows judgeRegisterInWindows(std::string_view content, const RegisterLayout& layout, unsigned parts,
                                       std::size_t window, const std::function<bool(const RegisterRuns&)>& keep,
                                       const std::function<void(std::size_t offset)>& behind)
{
    RegisterWindows out;
    Gathered gathered;
    gathered.base = layout.startLine();
    gathered.check.titleLines = layout.isDated() ? layout.headerCount : 0;
    const std::size_t size = content.size();
    window = std::max<std::size_t>(window, 1);
    auto start = [&](std::size_t from) {
        return startShares(content, layout,
                           cutsOf(content, from, std::min(size, from + window), std::size_t{parts} * 3), parts, 0.0);
    };
    // The sum a window's first part starts with is known only when the window before is gathered, and it matters
    // only to a total line in that part: one that meets a total line is judged again with the right sum.
    std::size_t from = layout.startOffset();
    std::shared_ptr<Shares> current = from < size ? start(from) : nullptr;
    // Counted before the first write lands over them.
    const std::size_t headBreaks = countLineBreaks(content.substr(0, std::min(from, size)));
    while (current) {
        finishShares(*current);
        const std::size_t windowEnd = current->cuts.back();
        if (!judgedApart(*current, true) || (current->verdicts[0].totalLine && gathered.sinceTotal != 0.0)) {
            // One pass over the window on this thread, from the sum before it.
            std::vector<std::size_t> whole{from, windowEnd};
            current = startShares(content, layout, std::move(whole), 1, gathered.sinceTotal);
            finishShares(*current);
        }
        const std::size_t next = current->verdicts.back().end;
        // The next window is judged while this one's kept lines are handed on: they lie before it.
        std::shared_ptr<Shares> following = next < size ? start(next) : nullptr;
        gather(gathered, current->verdicts);
        if (!gathered.runs.empty()) {
            if (out.ok && keep)
                out.ok = keep(gathered.runs);
            gathered.runs.clear();
        }
        if (behind)
            behind(next);
        current = std::move(following);
        from = next;
    }
    out.lineCount = 1 + headBreaks + gathered.breaks;
    out.totals.check = std::move(gathered.check);
    out.totals.count = gathered.count;
    out.totals.total = gathered.total;
    out.needsBreak = gathered.needsBreak;
    Judge judge;
    judge.check = &out.totals.check;
    judge.finish(layout, gathered.total);
    return out;
}

std::string_view gatherRegister(std::string& content, const RegisterParts& parts)
{
    if (parts.runs.empty())
        return {};
    std::size_t begin = parts.runs.front().first;
    std::size_t end = parts.runs.front().second;
    if (parts.runs.size() > 1) {
        begin = end = 0;
        for (const auto& [from, to] : parts.runs) {
            std::memmove(content.data() + end, content.data() + from, to - from);
            end += to - from;
        }
    }
    if (parts.needsBreak) {
        if (end + 2 > content.size()) {
            content.resize(end);
            content.append("\r\n");
        } else {
            content[end] = '\r';
            content[end + 1] = '\n';
        }
        end += 2;
    }
    return std::string_view(content).substr(begin, end - begin);
}

RegisterRun processRegister(std::string& content, int epoch)
{
    RegisterRun run;
    run.layout = scanRegister(content, epoch);
    run.totals = compactRegister(content, run.layout);
    run.output = run.totals.output(content);
    return run;
}

// One part's text judged ahead of its turn: its title lines up to its first dated line, the lines from there on.
struct RegisterAhead {
    std::size_t judged = 0;  // bytes of the text judged (whole lines)
    bool dated = false;      // its first dated line is found
    std::size_t datedOffset = 0;
    std::size_t titleLines = 0;   // lines before it
    std::size_t titleBreaks = 0;  // CR LF pairs in them, quoted ones too
    std::vector<RegisterLayout::TitleTotal> titleTotals;  // numbered from 1 at the text's first line
    bool narrowTitleTotal = false;  // a title line of fewer than seven fields reads as a total line
    PartVerdicts verdicts;  // of the lines from its first dated line on, the sum since a total line from 0
    bool stray = false;     // a quote the text does not close, or a line without its CR LF: not judged alone
};

void RegisterAheadDeleter::operator()(RegisterAhead* ahead) const { delete ahead; }

struct RegisterStream::State {
    Gathered gathered;  // base: the number of the next line
    std::size_t titleBreaks = 0;
    std::string held;   // text before any dated line, not written yet
    bool started = false;  // a dated line was taken
    bool passive = false;  // too many title lines to hold: everything is written as it comes
    bool failed = false;
    bool narrowTitleTotal = false;
};

namespace {

// Titles held back beyond this (no dated line yet) are written as they are: the register is then judged after
// the export, as a text without a dated line near its start is.
inline constexpr std::size_t kHeldTitles = std::size_t{8} << 20;

bool endsWithBreak(std::string_view text) { return text.size() >= 2 && text.substr(text.size() - 2) == "\r\n"; }

// judgePart over text[from, end) of a part alone: no quote of it is closed past its end.
void judgeAlone(std::string_view text, int epoch, std::size_t from, PartVerdicts& part)
{
    RegisterLayout layout;
    layout.epoch = epoch;
    layout.lastQuote = text.size();  // a bound, not the place: a quote is closed within the text or not at all
    const std::size_t begin = part.begin;
    judgePart(text, layout, from, text.size(), part);
    part.begin = begin;
}

}  // namespace

RegisterStream::RegisterStream(int epoch) : m_epoch(epoch), m_state(std::make_unique<State>()) { restart(); }

RegisterStream::~RegisterStream() = default;

void RegisterStream::restart()
{
    *m_state = State{};
    m_state->gathered.base = 1;
    m_layout = RegisterLayout{};
    m_layout.epoch = m_epoch;
    m_totals = RegisterTotals{};
}

namespace {

void extendAhead(RegisterAhead& a, std::string_view text, int epoch)
{
    if (a.stray || a.judged >= text.size())
        return;
    if (!endsWithBreak(text)) {
        a.stray = true;
        return;
    }
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t pos = a.judged;
    if (!a.dated) {
        // As scanHeader reads the titles.
        std::string scratch;
        while (pos < size) {
            const LineInfo info = lineAt(data, pos, size, size);
            if (info.strayQuote || info.end >= size) {
                a.stray = true;
                return;
            }
            if (isRegisterDate(fieldText(data, pos, info.firstEnd, scratch), epoch)) {
                a.dated = true;
                a.datedOffset = pos;
                a.verdicts.begin = pos;
                break;
            }
            ++a.titleLines;
            const std::string_view line = text.substr(pos, info.end - pos);
            a.titleBreaks += 1 + (info.quoted ? countLineBreaks(line) : 0);
            if (isTotalWord(firstNonEmptyField(line))) {
                if (info.fields >= kRegisterFields)
                    a.titleTotals.push_back(
                        {a.titleLines, amountOf(fieldText(data, info.amountBegin, info.amountEnd, scratch))});
                else
                    a.narrowTitleTotal = true;
            }
            pos = info.end + 2;
        }
        if (!a.dated) {
            a.judged = size;
            return;
        }
    }
    judgeAlone(text, epoch, pos, a.verdicts);
    a.judged = size;
    if (a.verdicts.strayQuote || a.verdicts.end != size)
        a.stray = true;
}

}  // namespace

void RegisterStream::judgeAhead(RegisterAheadPtr& ahead, std::string_view text) const
{
    if (!ahead)
        ahead.reset(new RegisterAhead);
    extendAhead(*ahead, text, m_epoch);
}

bool RegisterStream::take(std::string_view text, RegisterAhead* ahead, std::vector<std::string_view>& keep)
{
    State& s = *m_state;
    if (s.failed)
        return false;
    if (s.passive) {
        keep.push_back(text);
        return true;
    }
    if (text.empty())
        return true;
    RegisterAheadPtr own;
    if (!ahead) {
        judgeAhead(own, text);
        ahead = own.get();
    } else if (ahead->judged < text.size()) {
        extendAhead(*ahead, text, m_epoch);  // the rest of a part, made after its last look ahead
    }
    if (ahead->stray || ahead->judged != text.size()) {
        s.failed = true;
        return false;
    }
    Gathered& g = s.gathered;
    auto apply = [&](PartVerdicts& verdicts) {
        gatherPart(g, verdicts);
        for (const auto& [from, to] : g.runs)
            keep.push_back(text.substr(from, to - from));
        g.runs.clear();
    };
    if (!s.started) {
        for (const RegisterLayout::TitleTotal& title : ahead->titleTotals)
            m_layout.titleTotals.push_back({g.base - 1 + title.line, title.amount});
        m_layout.headerCount += ahead->titleLines;
        s.titleBreaks += ahead->titleBreaks;
        s.narrowTitleTotal = s.narrowTitleTotal || ahead->narrowTitleTotal;
        g.base += ahead->titleLines;
        if (!ahead->dated) {
            if (s.held.size() + text.size() > kHeldTitles) {
                s.passive = true;
                keep.push_back(s.held);  // stays: nothing is held any more
                keep.push_back(text);
                return true;
            }
            s.held.append(text);
            return true;
        }
        std::string().swap(s.held);  // title lines: dropped
        s.started = true;
        apply(ahead->verdicts);
        return true;
    }
    if (ahead->dated && ahead->datedOffset == 0 && (!ahead->verdicts.totalLine || g.sinceTotal == 0.0)) {
        apply(ahead->verdicts);
        return true;
    }
    // Lines before the part's first dated line, or a total line whose sum began in the parts before: judged
    // again from the part's start with the sum so far.
    PartVerdicts again;
    again.sinceTotal = g.sinceTotal;
    judgeAlone(text, m_epoch, 0, again);
    if (again.strayQuote || again.end != text.size()) {
        s.failed = true;
        return false;
    }
    apply(again);
    return true;
}

bool RegisterStream::refits(std::size_t width) const
{
    // Brought to `width` >= 7 fields (empty ones added or taken from the end), a line of seven fields or more
    // keeps its field 1, its amount, its first non-empty field and its being empty: the same judgement. A
    // shorter record, or a short title line that reads as a total, would be judged otherwise.
    const State& s = *m_state;
    return width >= kRegisterFields && s.gathered.narrowest >= kRegisterFields && !s.narrowTitleTotal;
}

bool RegisterStream::finish(std::vector<std::string_view>& tail)
{
    State& s = *m_state;
    if (s.failed || s.passive)
        return false;
    if (!s.started) {
        if (!s.held.empty())
            tail.push_back(s.held);
        return false;
    }
    Gathered& g = s.gathered;
    m_layout.dated = true;
    m_layout.lineCount = 1 + s.titleBreaks + g.breaks;
    m_totals.check = std::move(g.check);
    m_totals.check.titleLines = m_layout.headerCount;
    m_totals.count = g.count;
    m_totals.total = g.total;
    Judge judge;
    judge.check = &m_totals.check;
    judge.finish(m_layout, g.total);
    return true;
}

}  // namespace convert

// SPDX-License-Identifier: MIT
#include "convert/payment_register.h"

#include "core/text/date.h"
#include "core/text/picture.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TABVERT_CONVERT_SSE2 1
#endif

namespace convert {
namespace {

// The register is scanned 64 bytes at a time: one bit per byte for ";" and for each CR that a LF follows, so a
// line costs a few bit operations per field instead of a branch per byte.
inline constexpr std::size_t kBlock = 64;

struct BlockMasks {
    std::uint64_t semicolon = 0;
    std::uint64_t crlf = 0;
};

// Requires: p[0] to p[kBlock] readable (the byte after the block tells whether a CR at its end starts a break).
inline BlockMasks masksOf(const char* p)
{
    BlockMasks m;
#ifdef TABVERT_CONVERT_SSE2
    const __m128i semicolon = _mm_set1_epi8(';');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (std::size_t k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1));
        const __m128i breaks = _mm_and_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(next, lf));
        m.semicolon |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, semicolon)))}
                       << (16 * k);
        m.crlf |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(breaks))} << (16 * k);
    }
#else
    for (std::size_t k = 0; k < kBlock; ++k) {
        const std::uint64_t bit = std::uint64_t{1} << k;
        m.semicolon |= p[k] == ';' ? bit : 0;
        m.crlf |= p[k] == '\r' && p[k + 1] == '\n' ? bit : 0;
    }
#endif
    return m;
}

// The masks of the block at data[base], for a content of `size` bytes; the last block is read through a
// zero-padded copy (zero bytes are neither ";" nor a break).
inline BlockMasks blockAt(const char* data, std::size_t base, std::size_t size)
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

inline double readAmount(const char* p, const char* const end)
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
    if (digits == 0)
        return 0.0;
    const std::size_t decimals = point ? static_cast<std::size_t>(p - point - 1) : 0;
    // Both operands exact, so the one division rounds correctly.
    const double value = digits <= 19 && mantissa <= (std::uint64_t{1} << 53) && decimals < std::size(kPowersOfTen)
                             ? static_cast<double>(mantissa) / kPowersOfTen[decimals]
                             : slowAmount(number, p);
    return negative ? -value : value;
}

}  // namespace

bool isRegisterDate(std::string_view field, int epoch)
{
    return core::text::parseDate(field, epoch).has_value();
}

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

RegisterLayout scanRegister(std::string_view content, int epoch)
{
    RegisterLayout layout;
    layout.lineCount = 1 + countLineBreaks(content);
    std::size_t pos = 0;
    std::size_t header = 0;
    for (;;) {
        const std::size_t end = content.find("\r\n", pos);
        const std::string_view line =
            content.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (isRegisterDate(line.substr(0, line.find(';')), epoch)) {
            layout.headerCount = header;
            layout.firstDatedOffset = pos;
            return layout;
        }
        ++header;
        if (end == std::string_view::npos)
            break;
        pos = end + 2;
    }
    layout.headerCount = header;
    layout.firstDatedOffset = content.size();
    return layout;
}

RegisterTotals compactRegister(std::string& content, std::size_t startOffset, std::size_t startLine,
                               const std::function<void(std::size_t)>& progress)
{
    // Plain locals only, no captures: stores through `data` may alias anything addressable, and the
    // counters must stay in registers for the loop to run at memory speed.
    char* const data = content.data();
    const std::size_t size = content.size();
    std::size_t count = 0;
    double total = 0.0;
    // Retained lines that follow each other form a run, moved down only when a dropped line ends it; a
    // register without dropped lines after its titles is not moved at all.
    std::size_t write = 0;      // where the next run goes
    std::size_t runBegin = startOffset;
    std::size_t runEnd = startOffset;
    bool moved = false;         // some run has been moved down to `write`
    std::size_t lineStart = startOffset;
    std::size_t line = startLine;
    std::size_t fields = 1;
    std::size_t amountBegin = 0;
    std::size_t amountEnd = 0;
    std::size_t untilProgress = kProgressStride;

    auto flushRun = [data](std::size_t& to, std::size_t begin, std::size_t end) {
        if (to != begin)
            std::memmove(data + to, data + begin, end - begin);
        to += end - begin;
    };

    // Line by line, each from a 64-byte window at its start: a register line is shorter than that, so one
    // window holds its break and all its separators; longer lines walk on window by window.
    while (lineStart < size) {
        BlockMasks m = blockAt(data, lineStart, size);
        std::size_t lineEnd;
        if (m.crlf != 0) {
            const auto breakBit = static_cast<unsigned>(std::countr_zero(m.crlf));
            lineEnd = lineStart + breakBit;
            std::uint64_t separators = m.semicolon & ((std::uint64_t{1} << breakBit) - 1);
            // The sixth separator opens field 7, the seventh (if any) closes it.
            for (int i = 0; i < 5 && separators != 0; ++i)
                separators &= separators - 1;
            if (separators != 0) {
                amountBegin = lineStart + static_cast<std::size_t>(std::countr_zero(separators)) + 1;
                separators &= separators - 1;
                fields = separators != 0 ? kRegisterFields + 1 : kRegisterFields;
                amountEnd =
                    separators != 0 ? lineStart + static_cast<std::size_t>(std::countr_zero(separators)) : lineEnd;
            } else {
                fields = 1;
            }
        } else {
            // A long line, or the last one: count separators window by window up to the break or the end.
            std::size_t seen = 0;
            std::size_t base = lineStart;
            for (;;) {
                const std::size_t stop = m.crlf != 0 ? static_cast<std::size_t>(std::countr_zero(m.crlf)) : kBlock;
                std::uint64_t separators = stop < kBlock ? m.semicolon & ((std::uint64_t{1} << stop) - 1) : m.semicolon;
                for (; separators != 0 && seen < kRegisterFields; separators &= separators - 1) {
                    ++seen;
                    const std::size_t pos = base + static_cast<std::size_t>(std::countr_zero(separators));
                    if (seen == kRegisterFields - 1)
                        amountBegin = pos + 1;
                    else if (seen == kRegisterFields)
                        amountEnd = pos;
                }
                if (m.crlf != 0 || base + kBlock >= size) {
                    lineEnd = std::min(base + stop, size);
                    break;
                }
                base += kBlock;
                m = blockAt(data, base, size);
            }
            // Past the seventh separator nothing more is counted: eight fields stand for "more than seven".
            fields = seen + 1;
            if (fields == kRegisterFields)
                amountEnd = lineEnd;
        }
        if (lineEnd >= size)
            break;  // the last line, without a break after it
        // CR LF at lineEnd.
        if (fields >= kRegisterFields) {
            total += readAmount(data + amountBegin, data + amountEnd);
            ++count;
            if (lineStart != runEnd) {
                std::size_t to = write;
                flushRun(to, runBegin, runEnd);
                moved = moved || runEnd != runBegin;
                write = to;
                runBegin = lineStart;
            }
            runEnd = lineEnd + 2;
        }
        lineStart = lineEnd + 2;
        ++line;
        if (--untilProgress == 0) {
            untilProgress = kProgressStride;
            if (progress)
                progress(line);
        }
    }

    // The last line has no CR LF after it; a retained one gets one.
    bool needsBreak = false;
    if (lineStart < size && fields >= kRegisterFields) {
        total += readAmount(data + amountBegin, data + amountEnd);
        ++count;
        if (lineStart != runEnd) {
            std::size_t to = write;
            flushRun(to, runBegin, runEnd);
            moved = moved || runEnd != runBegin;
            write = to;
            runBegin = lineStart;
        }
        runEnd = size;
        needsBreak = true;
    }

    RegisterTotals totals{count, total, 0, 0};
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

RegisterRun processRegister(std::string& content, int epoch)
{
    RegisterRun run;
    run.layout = scanRegister(content, epoch);
    run.totals = compactRegister(content, run.layout.startOffset(), run.layout.startLine());
    run.output = run.totals.output(content);
    return run;
}

}  // namespace convert

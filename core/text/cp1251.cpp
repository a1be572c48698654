// SPDX-License-Identifier: MIT
#include "core/text/cp1251.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace core::text {
namespace {

#include "core/text/cp1251_tables.inc"
#include "core/text/cp1251_bestfit.inc"

constexpr char16_t kUnassignedByte = 0x98;

constexpr char16_t highHalfAt(unsigned char byte)
{
    char16_t cp = kHighHalf[byte - 0x80];
    return cp ? cp : static_cast<char16_t>(byte);
}

// Unicode (BMP) to code page 1251: `exact` holds the code page's own characters, `written` what Windows writes
// for every character, by its best-fit table and then a few substitutes of our own; 0 where there is none.
struct Encoder {
    std::array<unsigned char, 0x10000> exact{};
    std::array<unsigned char, 0x10000> written{};
    constexpr Encoder()
    {
        for (unsigned b = 0x80; b < 0x100; ++b)
            exact[highHalfAt(static_cast<unsigned char>(b))] = static_cast<unsigned char>(b);
        exact[kUnassignedByte] = 0x98;
        for (const BestFitEntry& e : kBestFit)
            written[e.codePoint] = e.byte;
        // Not in the best-fit table, but in figures people paste: the minus sign and the thin spaces that
        // group digits.
        for (const auto& [cp, byte] : {std::pair<char16_t, unsigned char>{0x2212, '-'}, {0x2009, ' '}, {0x202F, ' '}})
            if (!written[cp])
                written[cp] = byte;
        for (std::size_t cp = 0x80; cp < exact.size(); ++cp)
            if (exact[cp])
                written[cp] = exact[cp];
    }
    int encode(char32_t cp) const
    {
        if (cp < 0x80)
            return static_cast<int>(cp);
        if (cp < exact.size() && exact[cp])
            return exact[cp];
        return -1;
    }
};

// Built by the compiler: the tables are read-only data of the program, of which a run touches the few pages
// its characters need, instead of 128 KB built and written at the first export.
constexpr Encoder kEncoder;

const Encoder& encoder() { return kEncoder; }

}  // namespace

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

char32_t nextCodePoint(std::string_view s, std::size_t& pos)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || pos + static_cast<std::size_t>(length) > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    char32_t cp = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        unsigned char c = byte(pos + static_cast<std::size_t>(i));
        if ((c & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += static_cast<std::size_t>(length);
    return cp;
}

namespace {

// The UTF-8 form of each byte of the high half: its length, then up to three bytes (the code page's
// characters are all below U+10000).
struct HighHalfUtf8 {
    unsigned char bytes[128][4] = {};

    constexpr HighHalfUtf8()
    {
        for (unsigned b = 0x80; b < 0x100; ++b) {
            const char16_t cp = highHalfAt(static_cast<unsigned char>(b));
            unsigned char* u = bytes[b - 0x80];
            if (cp < 0x800) {
                u[0] = 2;
                u[1] = static_cast<unsigned char>(0xC0 | cp >> 6);
                u[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            } else {
                u[0] = 3;
                u[1] = static_cast<unsigned char>(0xE0 | cp >> 12);
                u[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
                u[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            }
        }
    }
};
constexpr HighHalfUtf8 kHighHalfUtf8;

}  // namespace

void appendCp1251AsUtf8(std::string& out, std::string_view bytes)
{
    // Room for the longest form, written through a pointer, then cut to what was written; the room grows as
    // appends grow a string, so a text built of many short runs is not copied again for each.
    const std::size_t old = out.size();
    const std::size_t needed = old + 3 * bytes.size();
    if (out.capacity() < needed)
        out.reserve(std::max(needed, 2 * out.capacity()));
    out.resize(needed);
    char* to = out.data() + old;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            *to++ = c;
        } else {
            const unsigned char* u = kHighHalfUtf8.bytes[b - 0x80];
            std::memcpy(to, u + 1, 3);
            to += u[0];
        }
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
}

std::string cp1251ToUtf8(std::string_view bytes)
{
    std::string out;
    appendCp1251AsUtf8(out, bytes);
    return out;
}

const std::array<unsigned char, 0x10000>& cp1251WrittenBytes() { return encoder().written; }

std::string utf8ToCp1251(std::string_view utf8, char replacement)
{
    std::string out;
    out.reserve(utf8.size());
    const auto& written = encoder().written;
    for (std::size_t pos = 0; pos < utf8.size();) {
        if (static_cast<unsigned char>(utf8[pos]) < 0x80) {
            out.push_back(utf8[pos++]);
            continue;
        }
        const char32_t cp = nextCodePoint(utf8, pos);
        const unsigned char b = cp < written.size() ? written[cp] : 0;
        out.push_back(b ? static_cast<char>(b) : replacement);
    }
    return out;
}

bool fitsCp1251(std::string_view utf8)
{
    const Encoder& enc = encoder();
    for (std::size_t pos = 0; pos < utf8.size();)
        if (enc.encode(nextCodePoint(utf8, pos)) < 0)
            return false;
    return true;
}

char cp1251Upper(char byte) { return static_cast<char>(kUpper[static_cast<unsigned char>(byte)]); }
char cp1251Lower(char byte) { return static_cast<char>(kLower[static_cast<unsigned char>(byte)]); }

std::string cp1251Upper(std::string_view bytes)
{
    std::string out(bytes);
    for (char& c : out)
        c = cp1251Upper(c);
    return out;
}

std::string cp1251Lower(std::string_view bytes)
{
    std::string out(bytes);
    for (char& c : out)
        c = cp1251Lower(c);
    return out;
}

namespace {
template <const unsigned char (&Map)[256]>
std::string mapUtf8(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    const Encoder& enc = encoder();
    for (std::size_t pos = 0; pos < utf8.size();) {
        std::size_t start = pos;
        char32_t cp = nextCodePoint(utf8, pos);
        int b = enc.encode(cp);
        if (b < 0) {
            out.append(utf8.substr(start, pos - start));
            continue;
        }
        auto mapped = Map[b];
        if (mapped < 0x80)
            out.push_back(static_cast<char>(mapped));
        else
            appendUtf8(out, highHalfAt(mapped));
    }
    return out;
}
}  // namespace

std::string utf8Upper(std::string_view utf8) { return mapUtf8<kUpper>(utf8); }
std::string utf8Lower(std::string_view utf8) { return mapUtf8<kLower>(utf8); }

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return utf8Lower(a) == utf8Lower(b);
}

bool isValidUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = (c >> 5) == 6 && c >= 0xC2 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 0;
        if (n == 0 || i + n >= bytes.size())
            return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

}  // namespace core::text

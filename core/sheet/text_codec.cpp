// SPDX-License-Identifier: MIT
// Decoding UTF-16 and single-byte code pages into UTF-8.
#include "core/sheet/text_codec.h"

#include "core/text/cp1251.h"

#include <array>

namespace core::sheet {

namespace {
#include "core/sheet/code_pages.inc"

// Aliases are resolved in the local copy only, so a decoder built with 0x8001 uses the 1252 table
// but keeps 0x8001 in m_codePage. An unlisted page gives nullptr.
const CodePageTable* findTable(std::uint16_t codePage)
{
    // CODEPAGE 0x8000 is Mac Roman, 0x8001 is Windows 1252 (BIFF's own aliases).
    if (codePage == 0x8000)
        codePage = 10000;
    else if (codePage == 0x8001)
        codePage = 1252;
    for (const CodePageTable& table : kCodePageTables)
        if (table.codePage == codePage)
            return &table;
    return nullptr;
}
}  // namespace

// A high surrogate waits in m_high for the next unit, even across calls, so a pair may be split
// between them; call finish() after the last unit.
void Utf16Decoder::append(std::string& out, char16_t unit)
{
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // Two high surrogates in a row: the earlier one can no longer be paired and becomes
        // U+FFFD, while the new one waits.
        if (m_high)
            text::appendUtf8(out, U'\uFFFD');
        m_high = unit;
        return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (m_high) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            const char32_t cp = 0x10000 + ((char32_t(m_high) - 0xD800) << 10) + (char32_t(unit) - 0xDC00);
            m_high = 0;
            text::appendUtf8(out, cp);
        } else {
            text::appendUtf8(out, U'\uFFFD');
        }
        return;
    }
    // The unpaired half is replaced first, then the current unit is still written.
    if (m_high) {
        text::appendUtf8(out, U'\uFFFD');
        m_high = 0;
    }
    if (unit < 0x80)
        out.push_back(static_cast<char>(unit));
    else
        text::appendUtf8(out, unit);
}

// Clearing m_high also lets the decoder start on another text.
void Utf16Decoder::finish(std::string& out)
{
    if (m_high)
        text::appendUtf8(out, U'\uFFFD');
    m_high = 0;
}

CodePageDecoder::CodePageDecoder(std::uint16_t codePage)
{
    const CodePageTable* table = findTable(codePage);
    // An unknown page falls back to 1251, and m_codePage then says 1251; ask isKnown() first to
    // tell the difference.
    if (!table) {
        table = findTable(1251);
        codePage = 1251;
    }
    m_codePage = codePage;
    m_upper = table->upper.data();
}

bool CodePageDecoder::isKnown(std::uint16_t codePage)
{
    return findTable(codePage) != nullptr;
}

std::uint16_t CodePageDecoder::fromName(std::string_view name)
{
    // "KOI8-R" becomes "koi8r", so labels in kNames must be lower case without separators to
    // match. No match returns 0.
    std::string n;
    for (char c : name)
        if (c != '-' && c != '_' && c != ' ')
            n.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    static const std::pair<const char*, std::uint16_t> kNames[] = {
        {"windows1251", 1251}, {"cp1251", 1251}, {"win1251", 1251}, {"xcp1251", 1251},
        {"windows1250", 1250}, {"cp1250", 1250}, {"windows1252", 1252}, {"cp1252", 1252},
        {"windows1253", 1253}, {"windows1254", 1254}, {"windows1257", 1257},
        {"koi8r", 20866}, {"koi8u", 21866}, {"ibm866", 866}, {"cp866", 866}, {"866", 866},
        {"iso88595", 28595}, {"latin1", 28591}, {"iso88591", 28591}, {"macintosh", 10000},
        {"xmaccyrillic", 10007},
    };
    for (const auto& [label, page] : kNames)
        if (n == label)
            return page;
    return 0;
}

// Bytes 0x80 to 0xFF index entries 0 to 127 of the table; no state is kept between calls.
void CodePageDecoder::append(std::string& out, std::string_view bytes) const
{
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out.push_back(c);
        else
            text::appendUtf8(out, m_upper[b - 0x80]);
    }
}

}  // namespace core::sheet

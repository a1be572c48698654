// SPDX-License-Identifier: MIT
// Decoding the text encodings of workbook files into UTF-8: UTF-16 units and single-byte code pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core::sheet {

// Appends UTF-16 code units as UTF-8, pairing surrogates across calls; a lone surrogate becomes U+FFFD.
class Utf16Decoder {
public:
    void append(std::string& out, char16_t unit);
    // Ends a string: a pending high surrogate becomes U+FFFD.
    void finish(std::string& out);
    // A high surrogate waits for its pair.
    bool pending() const { return m_high != 0; }

private:
    char16_t m_high = 0;
};

// Decodes bytes of a Windows or Mac single-byte code page (CODEPAGE record values).
class CodePageDecoder {
public:
    // A code page without a table (or 0) decodes as 1251, the program's own code page.
    explicit CodePageDecoder(std::uint16_t codePage = 1251);
    std::uint16_t codePage() const { return m_codePage; }
    // True when the code page has a table of its own.
    static bool isKnown(std::uint16_t codePage);
    void append(std::string& out, std::string_view bytes) const;
    // The character of one byte (U+FFFD where the code page has none).
    char32_t character(unsigned char byte) const { return byte < 0x80 ? byte : m_upper[byte - 0x80]; }
    // The code page an encoding label names ("windows-1251", "cp866", "koi8-r", ...), 0 when none we know.
    static std::uint16_t fromName(std::string_view name);

private:
    std::uint16_t m_codePage;
    const char16_t* m_upper;  // characters of bytes 0x80-0xFF
};

}  // namespace core::sheet

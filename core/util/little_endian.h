// SPDX-License-Identifier: MIT
// Little-endian integers in byte buffers: the on-disk byte order of every binary format the program reads
// and writes (BIFF, OLE2, ZIP, xBase tables and indexes), whatever the machine's own order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core::util {

// Readers take the bytes at `p`, writers overwrite them there or append to a string.
inline std::uint16_t le16(const char* p)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}

inline std::uint32_t le32(const char* p)
{
    return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}

inline std::uint64_t le64(const char* p)
{
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

inline void putLe16(char* p, std::uint16_t v)
{
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}

inline void putLe32(char* p, std::uint32_t v)
{
    putLe16(p, static_cast<std::uint16_t>(v & 0xFFFF));
    putLe16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// The xBase index stores some record numbers big-endian, so that their bytes sort as the numbers do.
inline std::uint32_t be32(const char* p)
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 8) | static_cast<unsigned char>(p[3]);
}

inline void putBe32(char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

inline void appendLe16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

inline void appendLe32(std::string& out, std::uint32_t v)
{
    appendLe16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    appendLe16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace core::util

// SPDX-License-Identifier: MIT
// The compound index file (.cdx) as bytes: a tag directory and one compact B-tree per tag, in 512-byte nodes.
#pragma once

#include "core/util/status.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace core::dbf::detail {

inline constexpr std::size_t kCdxNodeSize = 512;
inline constexpr std::size_t kCdxHeaderSize = 1024;     // 512 bytes of fields and a 512-byte expression pool
inline constexpr std::size_t kCdxHeaderRoot = 0;         // offset of the root node
inline constexpr std::size_t kCdxHeaderFreeList = 4;     // 0: no free nodes
inline constexpr std::size_t kCdxHeaderKeyLength = 12;   // 2 bytes
inline constexpr std::size_t kCdxHeaderOptions = 14;     // 0x20 compact, 0x40 compound, 0x80 directory, 1 unique, 8 FOR
inline constexpr std::size_t kCdxHeaderSignature = 15;
inline constexpr std::size_t kCdxHeaderOrder = 502;      // 0 ascending, 1 descending
inline constexpr std::size_t kCdxHeaderForStart = 504;   // start of the FOR expression in the pool
inline constexpr std::size_t kCdxHeaderForLength = 506;  // its length including the NUL
inline constexpr std::size_t kCdxHeaderKeyStart = 508;   // start of the key expression in the pool
inline constexpr std::size_t kCdxHeaderKeyLengthInPool = 510;
inline constexpr std::size_t kCdxHeaderPool = 512;
inline constexpr std::uint8_t kCdxTagOptions = 0x60;     // compact + compound
inline constexpr std::uint8_t kCdxDirectoryOptions = 0xE0;
inline constexpr std::size_t kCdxTagNameLength = 10;     // key length of the tag directory

inline constexpr std::uint16_t kCdxNodeRoot = 1;         // node attributes, combined
inline constexpr std::uint16_t kCdxNodeLeaf = 2;
inline constexpr std::size_t kCdxNodeHeaderSize = 12;    // attributes, key count, left and right sibling offsets
inline constexpr std::size_t kCdxLeafHeaderSize = 24;    // + free bytes, record mask, masks and bit widths, entry size
inline constexpr std::size_t kCdxLeafArea = kCdxNodeSize - kCdxLeafHeaderSize;   // 488
inline constexpr std::size_t kCdxInteriorArea = kCdxNodeSize - kCdxNodeHeaderSize;  // 500

// One tag to write. Entry i has the key keys + (order[i] - 1) * keyLength and the record number order[i].
struct CdxTagSource {
    std::string name;         // upper case, at most 10 characters
    std::string expression;
    std::size_t keyLength = 0;
    bool binary = false;      // trailing zero bytes are compressed instead of blanks
    const char* keys = nullptr;
    const std::uint32_t* order = nullptr;
    std::size_t count = 0;
};

// The whole file for `tags`, tag headers in the given order (the order the tags were created).
std::string encodeCdx(const std::vector<CdxTagSource>& tags);

struct CdxTagImage {
    std::string name;
    std::string expression;
    std::string forExpression;
    std::size_t keyLength = 0;
    std::uint8_t options = 0;
    bool descending = false;
    std::size_t headerOffset = 0;
    std::string keys;                  // keyLength bytes per entry, in index order
    std::vector<std::uint32_t> records;
};

// Reads every tag, in the order of their header offsets (creation order for files we write).
// `isBinary(expression)` tells which filler a tag's trailing compression stands for.
// InvalidFormat names what is broken; a file that points outside itself or loops is rejected.
Result<std::vector<CdxTagImage>> decodeCdx(std::string_view bytes,
                                           const std::function<bool(std::string_view expression)>& isBinary);

}  // namespace core::dbf::detail

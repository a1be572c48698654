// SPDX-License-Identifier: MIT
// Writer of OLE2 compound files (version 3, 512-byte sectors) whose streams sit in the root storage.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace core::sheet::writer {

// CLSID of an Excel 97-2003 workbook, as the root entry of an .xls carries it.
inline constexpr std::array<std::uint8_t, 16> kExcelWorkbookClsid = {
    0x20, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Collects streams, then lays out the whole file. The output depends only on the streams and the CLSID
// (timestamps are zero), so the same streams give the same bytes.
class CompoundFileBuilder {
public:
    void setRootClsid(const std::array<std::uint8_t, 16>& clsid) { m_rootClsid = clsid; }

    // Adds a stream named `name` (UTF-16, at most 31 code units, unique) with `data` (below 4 GiB).
    // Streams shorter than 4096 bytes go to the mini stream, as readers expect.
    void addStream(std::u16string name, std::string data);

    std::string build() const;

private:
    struct Stream {
        std::u16string name;
        std::string data;
    };
    std::vector<Stream> m_streams;
    std::array<std::uint8_t, 16> m_rootClsid{};
};

}  // namespace core::sheet::writer

// SPDX-License-Identifier: MIT
// Reader of OLE2 compound files (CFB): header, FAT, DIFAT, mini stream and directory, hardened against
// cycles and out-of-range sector numbers.
#pragma once

#include "core/sheet/byte_source.h"
#include "core/util/status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::sheet {

inline constexpr std::string_view kCfbSignature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

class CfbReader {
public:
    enum class EntryType : std::uint8_t { Unused = 0, Storage = 1, Stream = 2, Root = 5 };

    struct Entry {
        std::string name;  // UTF-8
        EntryType type = EntryType::Unused;
        std::uint32_t left = 0;
        std::uint32_t right = 0;
        std::uint32_t child = 0;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };

    // Reads the header, the allocation tables and the directory. The source must outlive the reader.
    // InvalidFormat (with a Russian reason fit for a message) when the container is damaged or cut short.
    static Result<CfbReader> open(ByteSource& source);

    const std::vector<Entry>& entries() const { return m_entries; }
    // The stream directly under the root whose name equals `name` without regard to ASCII case.
    std::optional<std::size_t> findStream(std::string_view name) const;

    // The content of stream `index`. When its sectors lie one after another in a memory source, `out` views
    // the source and `storage` stays empty; otherwise the bytes are gathered into `storage`.
    // Fails when the stream is longer than `maxSize`, its chain is broken or it runs past the end of the file.
    Status readStream(std::size_t index, std::uint64_t maxSize, ByteBuffer& storage, std::string_view& out);

private:
    explicit CfbReader(ByteSource& source) : m_source(&source) {}
    Status readHeader();
    Status readFat();
    Status readDirectory();
    Status chain(std::uint32_t start, std::uint64_t neededSectors, const std::vector<std::uint32_t>& table,
                 std::uint64_t limit, std::vector<std::uint32_t>& out) const;
    Status readSector(std::uint32_t sector, char* out) const;
    Status readBigStream(std::uint32_t start, std::uint64_t size, ByteBuffer& storage, std::string_view& out);
    Status loadMiniStream();

    ByteSource* m_source;
    std::uint32_t m_sectorSize = 512;
    std::uint32_t m_miniSectorSize = 64;
    std::uint32_t m_miniCutoff = 4096;
    std::uint16_t m_majorVersion = 3;
    std::uint64_t m_sectorCount = 0;  // sectors the file holds (the last may be short)
    std::uint32_t m_fatSectorCount = 0;
    std::uint32_t m_firstDirectorySector = 0;
    std::uint32_t m_firstMiniFatSector = 0;
    std::uint32_t m_miniFatSectorCount = 0;
    std::uint32_t m_firstDifatSector = 0;
    std::uint32_t m_difatSectorCount = 0;
    std::vector<std::uint32_t> m_headerDifat;
    std::vector<std::uint32_t> m_fat;
    std::vector<std::uint32_t> m_miniFat;
    std::vector<Entry> m_entries;
    bool m_miniLoaded = false;
    ByteBuffer m_miniStorage;
    std::string_view m_miniStream;
};

}  // namespace core::sheet

// SPDX-License-Identifier: MIT
// Reader of ZIP archives (the .xlsx package): the central directory, and entries inflated as a stream with
// caps on what they may expand to.
#pragma once

#include "core/sheet/byte_source.h"
#include "core/util/status.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::sheet {

struct ZipEntry {
    std::string name;                 // as stored, '/' separated
    std::uint16_t method = 0;         // 0 stored, 8 deflated
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;           // declared; never trusted for allocation
    std::uint64_t localHeaderOffset = 0;
};

// Limits for inflating one entry: the absolute size, and the expansion ratio past a floor (zip bombs).
struct InflateLimits {
    std::uint64_t maxSize = std::uint64_t{64} << 20;
    std::uint64_t ratioFloor = std::uint64_t{128} << 20;  // the ratio is judged only beyond this many bytes
    std::uint64_t maxRatio = 400;
};

class ZipEntryStream;

// Inflated bytes handed over whole, for a reader that keeps them a while (pieces of a sheet parsed on other
// threads) instead of copying them out. The storage before the bytes is free for the reader's own use.
struct ZipBlock {
    std::unique_ptr<char[]> storage;
    std::size_t capacity = 0;  // of the storage
    std::size_t begin = 0;     // where the bytes start: room for as many before them
    std::size_t size = 0;

    char* data() const { return storage.get() + begin; }
};

class ZipReader {
public:
    // Reads the central directory. InvalidFormat with a Russian phrase when the archive is cut short or damaged.
    static Result<ZipReader> open(ByteSource& source);

    const std::vector<ZipEntry>& entries() const { return m_entries; }
    // The entry named `name` (without a leading '/'), matched without regard to ASCII case, as package parts are.
    const ZipEntry* find(std::string_view name) const;

    // A stream of the entry's inflated bytes. The reader and its source must outlive the stream.
    // With `prefetch`, a thread of its own inflates ahead, `readAhead` bytes at most, while the caller parses
    // (entries of a megabyte or less compressed are read without one). The source is then read from that
    // thread: it must allow reads from several threads (a file's positioned reads, memory). It inflates into
    // blocks of `blockSize` bytes, which ZipEntryStream::takeBlock hands over as they are.
    static constexpr std::size_t kDefaultReadAhead = std::size_t{4} << 20;
    static constexpr std::size_t kDefaultBlockSize = std::size_t{1} << 20;
    Result<std::unique_ptr<ZipEntryStream>> openEntry(const ZipEntry& entry, const InflateLimits& limits,
                                                      bool prefetch = false,
                                                      std::size_t readAhead = kDefaultReadAhead,
                                                      std::size_t blockSize = kDefaultBlockSize) const;
    // The whole inflated entry, for the small parts (relationships, workbook, styles).
    Result<std::string> readEntry(const ZipEntry& entry, const InflateLimits& limits) const;

private:
    explicit ZipReader(ByteSource& source) : m_source(&source) {}
    Status readDirectory();

    ByteSource* m_source;
    std::vector<ZipEntry> m_entries;
};

class ZipEntryStream {
public:
    virtual ~ZipEntryStream() = default;
    // Fills `out` with up to `capacity` bytes; `produced` 0 means the end. Fails on damaged data, a CRC
    // mismatch at the end, or when the limits are passed.
    virtual Status read(char* out, std::size_t capacity, std::size_t& produced) = 0;
    virtual std::uint64_t produced() const = 0;

    // The next bytes, those read() would give, as a block the caller keeps: `block.size` 0 means the end.
    // A stream that inflates ahead hands over its own blocks, with the room before their bytes it has; any
    // other reads about `size` bytes into a block of its own, with `room` bytes before them.
    virtual Status takeBlock(ZipBlock& block, std::size_t size, std::size_t room);
    // A block taken, once the caller is done with it: its storage serves again.
    virtual void giveBack(ZipBlock block);

private:
    std::vector<ZipBlock> m_spareBlocks;  // given back, for the default takeBlock
};

}  // namespace core::sheet

// SPDX-License-Identifier: MIT
#include "core/sheet/writer/compound_file.h"

#include "core/sheet/writer/byte_writer.h"

#include <algorithm>
#include <cassert>
#include <functional>

namespace core::sheet::writer {
namespace {

// Packs named byte streams into one compound file held in memory. addStream collects the streams
// and build lays out the whole file in two phases: it first counts and numbers sectors, filling
// the allocation table, then writes everything in that same order. Streams under 4096 bytes share
// a mini stream cut into 64-byte pieces, while larger ones get their own 512-byte sectors. Sector
// numbers leave out the header, so sector n starts at byte (n + 1) * 512. The numbering and the
// writing must stay in step, since the tables and directory refer to data only by sector number.
constexpr std::size_t kSectorSize = 512;
constexpr std::size_t kMiniSectorSize = 64;
constexpr std::size_t kMiniStreamCutoff = 4096;
constexpr std::size_t kEntriesPerFatSector = kSectorSize / 4;        // 128
constexpr std::size_t kHeaderDifatEntries = 109;
// 127 FAT sector numbers fit beside the link.
constexpr std::size_t kEntriesPerDifatSector = kSectorSize / 4 - 1;  // the last one links to the next DIFAT sector
constexpr std::size_t kDirectoryEntrySize = 128;

constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;
constexpr std::uint8_t kRed = 0;
constexpr std::uint8_t kBlack = 1;

// Rounds up: 513 bytes in 512-byte sectors give 2, and 0 gives 0, so absent parts take no sectors.
std::size_t ceilDiv(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// Folds ASCII letters only; other code units compare as they are.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// The directory's sibling order: shorter names first, equal lengths by upper-cased code units.
bool nameLess(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return a.size() < b.size();
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return upper(a[i]) < upper(b[i]);
    // Names differing only in ASCII case end here as equal, which keeps this a strict ordering
    // that std::sort can use.
    return false;
}

// In-memory form of one 128-byte directory record. The left, right and child links are indexes
// into the directory, not sector numbers, and the defaults describe an entry with no links and no
// data.
struct DirectoryEntry {
    std::u16string name;
    std::uint8_t type = 0;
    std::uint8_t colour = kBlack;
    std::uint32_t left = kNoStream;
    std::uint32_t right = kNoStream;
    std::uint32_t child = kNoStream;
    std::uint32_t start = kEndOfChain;
    std::uint32_t size = 0;
};

}  // namespace

void CompoundFileBuilder::addStream(std::u16string name, std::string data)
{
    // The name field is 64 bytes and holds a two-byte terminator, leaving room for 31 code units.
    // build relies on this when it pads the name.
    assert(!name.empty() && name.size() <= 31);
    // The directory entry keeps the size in 32 bits.
    assert(data.size() <= 0xFFFFFFFFu);
    m_streams.push_back({std::move(name), std::move(data)});
}

// Leaves the collected streams unchanged, so it can be called again after more are added.
std::string CompoundFileBuilder::build() const
{
    // Mini stream: the small streams one after the other, each from a mini-sector boundary.
    std::vector<std::uint32_t> streamStart(m_streams.size(), kEndOfChain);
    std::vector<std::uint32_t> miniFat;
    std::string miniStream;
    std::size_t bigSectors = 0;
    for (std::size_t i = 0; i < m_streams.size(); ++i) {
        const std::string& data = m_streams[i].data;
        // An empty stream keeps kEndOfChain as its start and occupies no sector, but still gets a
        // directory entry.
        if (data.empty())
            continue;
        // The same cutoff decides in the chaining and writing loops below; all three must agree or
        // the sector numbers stop matching the data.
        if (data.size() < kMiniStreamCutoff) {
            // miniFat has one entry per mini sector, so its length is the next free mini-sector
            // number. A first stream of 100 bytes takes mini sectors 0 and 1: the entries become 1
            // and kEndOfChain, and 28 zeros fill the second.
            const std::size_t first = miniFat.size();
            const std::size_t count = ceilDiv(data.size(), kMiniSectorSize);
            streamStart[i] = static_cast<std::uint32_t>(first);
            for (std::size_t k = 0; k < count; ++k)
                miniFat.push_back(k + 1 < count ? static_cast<std::uint32_t>(first + k + 1) : kEndOfChain);
            miniStream += data;
            miniStream.append(count * kMiniSectorSize - data.size(), '\0');
        } else {
            bigSectors += ceilDiv(data.size(), kSectorSize);
        }
    }

    const std::size_t directoryEntries = 1 + m_streams.size();
    const std::size_t directorySectors = ceilDiv(directoryEntries * kDirectoryEntrySize, kSectorSize);
    const std::size_t miniFatSectors = ceilDiv(miniFat.size() * 4, kSectorSize);
    const std::size_t miniStreamSectors = ceilDiv(miniStream.size(), kSectorSize);
    const std::size_t dataSectors = directorySectors + miniFatSectors + miniStreamSectors + bigSectors;

    // The FAT covers every sector, its own and the DIFAT's included.
    std::size_t fatSectors = 1;
    std::size_t difatSectors = 0;
    // FAT and DIFAT sectors need FAT entries themselves, so the count is raised until it covers
    // its own cost. With 128 data sectors, one FAT sector gives a total of 129 and needs 2; the
    // next pass totals 130, still needs 2, and stops. The count only grows, so the loop settles.
    for (;;) {
        difatSectors =
            fatSectors > kHeaderDifatEntries ? ceilDiv(fatSectors - kHeaderDifatEntries, kEntriesPerDifatSector) : 0;
        const std::size_t total = fatSectors + difatSectors + dataSectors;
        const std::size_t needed = ceilDiv(total, kEntriesPerFatSector);
        if (needed <= fatSectors)
            break;
        fatSectors = needed;
    }

    // Layout: FAT, DIFAT, directory, mini FAT, mini stream, then the large streams.
    [[maybe_unused]] const std::size_t totalSectors = fatSectors + difatSectors + dataSectors;
    std::vector<std::uint32_t> fat(fatSectors * kEntriesPerFatSector, kFreeSector);
    std::size_t next = 0;
    // Reserves `count` consecutive sectors, links each to the following one and returns the first.
    // A count of zero consumes nothing. The order of the calls fixes the file layout.
    auto chain = [&](std::size_t count) -> std::uint32_t {
        if (count == 0)
            return kEndOfChain;
        const std::size_t first = next;
        for (std::size_t k = 0; k < count; ++k)
            fat[first + k] = k + 1 < count ? static_cast<std::uint32_t>(first + k + 1) : kEndOfChain;
        next += count;
        return static_cast<std::uint32_t>(first);
    };
    for (std::size_t k = 0; k < fatSectors; ++k)
        fat[next++] = kFatSector;
    const std::size_t firstDifat = next;
    for (std::size_t k = 0; k < difatSectors; ++k)
        fat[next++] = kDifatSector;
    const std::uint32_t directoryStart = chain(directorySectors);
    const std::uint32_t miniFatStart = chain(miniFatSectors);
    const std::uint32_t miniStreamStart = chain(miniStreamSectors);
    for (std::size_t i = 0; i < m_streams.size(); ++i) {
        const std::string& data = m_streams[i].data;
        if (data.size() >= kMiniStreamCutoff)
            streamStart[i] = chain(ceilDiv(data.size(), kSectorSize));
    }
    assert(next == totalSectors);

    // Directory: the root, then the streams in the order added; siblings form a balanced tree in name order,
    // black above the last level and red on an incomplete last level, which keeps it a red-black tree.
    std::vector<DirectoryEntry> entries(directoryEntries);
    entries[0].name = u"Root Entry";
    entries[0].type = kTypeRoot;
    entries[0].start = miniStream.empty() ? kEndOfChain : miniStreamStart;
    entries[0].size = static_cast<std::uint32_t>(miniStream.size());
    for (std::size_t i = 0; i < m_streams.size(); ++i) {
        DirectoryEntry& e = entries[i + 1];
        e.name = m_streams[i].name;
        e.type = kTypeStream;
        e.start = streamStart[i];
        e.size = static_cast<std::uint32_t>(m_streams[i].data.size());
    }
    std::vector<std::uint32_t> order;
    for (std::size_t i = 1; i < directoryEntries; ++i)
        order.push_back(static_cast<std::uint32_t>(i));
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return nameLess(entries[a].name, entries[b].name); });
    std::vector<int> depth(directoryEntries, 0);
    // Takes the middle of the sorted range as the node and recurses into both halves, so all
    // levels but the last are full. The bounds are signed because `hi` becomes -1 for an empty
    // left half or when there are no streams.
    std::function<std::uint32_t(std::ptrdiff_t, std::ptrdiff_t, int)> buildTree =
        [&](std::ptrdiff_t lo, std::ptrdiff_t hi, int level) -> std::uint32_t {
        if (lo > hi)
            return kNoStream;
        const std::ptrdiff_t mid = lo + (hi - lo) / 2;
        const std::uint32_t node = order[static_cast<std::size_t>(mid)];
        depth[node] = level;
        entries[node].left = buildTree(lo, mid - 1, level + 1);
        entries[node].right = buildTree(mid + 1, hi, level + 1);
        return node;
    };
    entries[0].child = buildTree(0, static_cast<std::ptrdiff_t>(order.size()) - 1, 0);
    if (!order.empty()) {
        int deepest = 0;
        for (std::uint32_t node : order)
            deepest = std::max(deepest, depth[node]);
        std::size_t atDeepest = 0;
        for (std::uint32_t node : order)
            atDeepest += depth[node] == deepest ? 1 : 0;
        // Level d has room for 2^d nodes. Two streams put one node on level 1, which is short of
        // 2, so it turns red; three streams fill that level and all stay black. Either way every
        // path crosses the same number of black nodes.
        const bool incomplete = deepest > 0 && atDeepest < (std::size_t{1} << deepest);
        for (std::uint32_t node : order)
            entries[node].colour = incomplete && depth[node] == deepest ? kRed : kBlack;
    }

    ByteWriter out;
    // Header.
    out.bytes(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    out.zeros(16);
    out.u16(0x003E);
    out.u16(3);
    out.u16(0xFFFE);
    // Sector sizes as powers of two: 2^9 = 512 here and 2^6 = 64 next, matching kSectorSize and
    // kMiniSectorSize.
    out.u16(9);
    out.u16(6);
    out.zeros(6);
    out.u32(0);
    out.u32(static_cast<std::uint32_t>(fatSectors));
    out.u32(directoryStart);
    out.u32(0);
    out.u32(kMiniStreamCutoff);
    out.u32(miniFatSectors ? miniFatStart : kEndOfChain);
    out.u32(static_cast<std::uint32_t>(miniFatSectors));
    out.u32(difatSectors ? static_cast<std::uint32_t>(firstDifat) : kEndOfChain);
    out.u32(static_cast<std::uint32_t>(difatSectors));
    // FAT sectors come first in the layout, so FAT sector k is simply sector k.
    for (std::size_t k = 0; k < kHeaderDifatEntries; ++k)
        out.u32(k < fatSectors ? static_cast<std::uint32_t>(k) : kFreeSector);
    assert(out.size() == kSectorSize);

    // FAT sectors (0 .. fatSectors-1).
    for (std::uint32_t entry : fat)
        out.u32(entry);
    // DIFAT sectors: the FAT sectors beyond the header's 109, then the link to the next DIFAT sector.
    for (std::size_t d = 0; d < difatSectors; ++d) {
        for (std::size_t k = 0; k < kEntriesPerDifatSector; ++k) {
            // The first DIFAT sector starts at FAT sector 109, the second at 109 + 127 = 236.
            const std::size_t fatIndex = kHeaderDifatEntries + d * kEntriesPerDifatSector + k;
            out.u32(fatIndex < fatSectors ? static_cast<std::uint32_t>(fatIndex) : kFreeSector);
        }
        out.u32(d + 1 < difatSectors ? static_cast<std::uint32_t>(firstDifat + d + 1) : kEndOfChain);
    }
    // Directory.
    for (std::size_t i = 0; i < directorySectors * kSectorSize / kDirectoryEntrySize; ++i) {
        const std::size_t begin = out.size();
        if (i < entries.size()) {
            const DirectoryEntry& e = entries[i];
            for (char16_t c : e.name)
                out.u16(c);
            out.zeros(64 - 2 * e.name.size());
            // Length in bytes including the terminator: "Root Entry" has 10 units and gives 22.
            out.u16(static_cast<std::uint32_t>(2 * (e.name.size() + 1)));
            out.u8(e.type);
            out.u8(e.colour);
            out.u32(e.left);
            out.u32(e.right);
            out.u32(e.child);
            if (e.type == kTypeRoot)
                for (std::uint8_t b : m_rootClsid)
                    out.u8(b);
            else
                out.zeros(16);
            out.u32(0);   // state bits
            out.zeros(16);  // creation and modification times
            out.u32(e.start);
            out.u64(e.size);
        } else {
            out.zeros(64 + 2 + 1 + 1);
            out.u32(kNoStream);
            out.u32(kNoStream);
            out.u32(kNoStream);
            out.zeros(16 + 4 + 16 + 4 + 8);
        }
        assert(out.size() - begin == kDirectoryEntrySize);
        (void)begin;
    }
    // Mini FAT.
    for (std::uint32_t entry : miniFat)
        out.u32(entry);
    out.padTo(kSectorSize);
    // Mini stream, then the large streams.
    out.bytes(miniStream);
    out.padTo(kSectorSize);
    // Same order as the chaining loop, so each stream lands on the sectors reserved for it.
    for (const Stream& stream : m_streams) {
        if (stream.data.size() < kMiniStreamCutoff)
            continue;
        out.bytes(stream.data);
        out.padTo(kSectorSize);
    }
    // The extra sector is the header.
    assert(out.size() == (totalSectors + 1) * kSectorSize);
    return out.take();
}

}  // namespace core::sheet::writer

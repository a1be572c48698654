// SPDX-License-Identifier: MIT
// Reader of OLE2 compound files.
#include "core/sheet/cfb_reader.h"

#include "core/text/cp1251.h"
#include "core/util/little_endian.h"

#include <algorithm>
#include <cstring>

namespace core::sheet {

namespace {

// Reads an OLE2 compound file: its sector tables and directory at open, then single streams on
// request. open must read the header, the FAT and the directory in this order, as each step uses
// what the one before it stored. findStream turns a name into a directory index, and readStream
// follows that entry's chain through ordinary sectors or, for small streams, through the mini
// stream. Chains are checked for range and loops before stream bytes are copied. The text handed
// out is a view into the caller's storage or the source's own memory, so it lasts no longer than
// they do.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kDirectoryEntrySize = 128;
// Streams from this size on are mapped where the source can: below it a copy costs no more.
constexpr std::uint64_t kMapFrom = std::uint64_t{1} << 20;

using util::le16;
using util::le32;
using util::le64;

Status damaged(std::string detail)
{
    return Status::invalidFormat("повреждён: нарушена структура контейнера OLE2 (" + std::move(detail) + ")");
}

// Used where a size or sector number points past the end of the file; damaged() reports a
// structure that contradicts itself.
Status truncated()
{
    return Status::invalidFormat("обрезан или повреждён: данные контейнера OLE2 выходят за конец файла");
}

// Folds A to Z without the locale; bytes of other letters in UTF-8 must match exactly.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equalsAsciiIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return asciiLower(x) == asciiLower(y);
    });
}

}  // namespace

Result<CfbReader> CfbReader::open(ByteSource& source)
{
    CfbReader reader(source);
    if (Status s = reader.readHeader(); !s)
        return s;
    if (Status s = reader.readFat(); !s)
        return s;
    if (Status s = reader.readDirectory(); !s)
        return s;
    return reader;
}

Status CfbReader::readHeader()
{
    char header[kHeaderSize];
    if (m_source->size() < kHeaderSize || !m_source->read(0, header, kHeaderSize))
        return truncated();
    if (std::string_view(header, 8) != kCfbSignature)
        return Status::invalidFormat("не является контейнером OLE2");
    m_majorVersion = le16(header + 0x1A);
    const std::uint16_t sectorShift = le16(header + 0x1E);
    const std::uint16_t miniShift = le16(header + 0x20);
    // Versions 3 and 4 use 512- and 4096-byte sectors; other shifts occur only in damaged or crafted files.
    if (sectorShift != 9 && sectorShift != 12)
        return damaged("размер сектора");
    if (miniShift != 6)
        return damaged("размер мини-сектора");
    m_sectorSize = 1u << sectorShift;
    m_miniSectorSize = 1u << miniShift;
    m_fatSectorCount = le32(header + 0x2C);
    m_firstDirectorySector = le32(header + 0x30);
    m_miniCutoff = le32(header + 0x38);
    if (m_miniCutoff != 4096)
        m_miniCutoff = 4096;  // the only value the format allows; some writers leave junk here
    m_firstMiniFatSector = le32(header + 0x3C);
    m_miniFatSectorCount = le32(header + 0x40);
    m_firstDifatSector = le32(header + 0x44);
    m_difatSectorCount = le32(header + 0x48);
    m_headerDifat.resize(kHeaderDifatEntries);
    for (std::size_t i = 0; i < kHeaderDifatEntries; ++i)
        m_headerDifat[i] = le32(header + 0x4C + 4 * i);
    const std::uint64_t size = m_source->size();
    // The header takes up the whole first sector, 4096 bytes in version 4, so a file without
    // anything after it has no data sectors.
    if (size <= m_sectorSize)
        return truncated();
    // Counts the sectors after the header, a partial last one included: 1600 bytes with 512-byte
    // sectors leave 1088, which makes 3.
    m_sectorCount = (size - m_sectorSize + m_sectorSize - 1) / m_sectorSize;
    return Status::ok();
}

Status CfbReader::readSector(std::uint32_t sector, char* out) const
{
    // This check also guarantees that the offset below lies inside the file, so the subtraction
    // cannot wrap.
    if (sector >= m_sectorCount)
        return truncated();
    // Sector 0 follows the header sector, hence the + 1: with 512-byte sectors it starts at byte
    // 512.
    const std::uint64_t offset = (static_cast<std::uint64_t>(sector) + 1) * m_sectorSize;
    const std::uint64_t available = std::min<std::uint64_t>(m_sectorSize, m_source->size() - offset);
    if (!m_source->read(offset, out, static_cast<std::size_t>(available)))
        return Status::ioError("ошибка чтения файла");
    if (available < m_sectorSize)
        std::memset(out + available, 0, m_sectorSize - available);  // a short last sector reads as zeros
    return Status::ok();
}

Status CfbReader::readFat()
{
    // A FAT entry takes four bytes, so a 512-byte sector holds 128 of them, and a file of 1000
    // sectors needs 8 FAT sectors.
    const std::uint32_t perSector = m_sectorSize / 4;
    // FAT sectors beyond the ones that cover the file's sectors describe nothing we can read.
    const std::uint64_t needed = (m_sectorCount + perSector - 1) / perSector;
    // Taking the smaller number keeps the list in proportion to the file, whatever count the
    // header states.
    const std::uint64_t wanted = std::min<std::uint64_t>(m_fatSectorCount, needed);
    std::vector<std::uint32_t> fatSectors;
    fatSectors.reserve(static_cast<std::size_t>(wanted));
    // The header lists the first 109 FAT sectors; the DIFAT chain below supplies the rest when
    // more are wanted.
    for (std::size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < wanted; ++i)
        fatSectors.push_back(m_headerDifat[i]);
    std::vector<char> buffer(m_sectorSize);
    std::uint32_t difat = m_firstDifatSector;
    std::uint64_t steps = 0;
    while (fatSectors.size() < wanted && difat != kEndOfChain && difat != kFreeSector) {
        // A chain without repeats cannot have more links than the file has sectors, so a longer
        // one is a loop.
        if (++steps > m_sectorCount)
            return damaged("цикл в цепочке DIFAT");
        if (Status s = readSector(difat, buffer.data()); !s)
            return s;
        // The last entry of a DIFAT sector is the link to the next one, so a 512-byte sector gives
        // 127 FAT sector numbers.
        for (std::uint32_t i = 0; i + 1 < perSector && fatSectors.size() < wanted; ++i)
            fatSectors.push_back(le32(buffer.data() + std::size_t{4} * i));
        difat = le32(buffer.data() + std::size_t{4} * (perSector - 1));
    }
    // Filled as free first, so a chain that enters a part no FAT sector covers stops with an error
    // in chain().
    m_fat.assign(static_cast<std::size_t>(needed * perSector), kFreeSector);
    const std::uint64_t fileSize = m_source->size();
    for (std::size_t i = 0; i < fatSectors.size();) {
        const std::uint32_t sector = fatSectors[i];
        if (sector == kFreeSector || sector == kEndOfChain) {
            ++i;
            continue;  // an unlisted FAT sector leaves its part of the table free
        }
        // A number within the reach of the declared FAT means the file is shorter than it was; a
        // larger one is nonsense in a file of any length.
        if (sector >= m_sectorCount)
            return sector < std::uint64_t{m_fatSectorCount} * perSector ? truncated() : damaged("номер сектора FAT");
        // Writers put the FAT sectors in a few runs: each run is read at once, not a sector at a time.
        std::size_t run = 1;
        // The last condition demands that the added sector lie whole within the file. A short last
        // sector is left to readSector, which fills it up with zeros.
        while (i + run < fatSectors.size() && fatSectors[i + run] == sector + run &&
               sector + run < m_sectorCount &&
               (std::uint64_t{sector} + run + 2) * m_sectorSize <= fileSize)
            ++run;
        if (run > 1) {
            buffer.resize(run * m_sectorSize);
            if (!m_source->read((std::uint64_t{sector} + 1) * m_sectorSize, buffer.data(), buffer.size()))
                return Status::ioError("ошибка чтения файла");
        } else if (Status s = readSector(sector, buffer.data()); !s) {
            return s;
        }
        // The position in the list, not the sector's number, decides which part of the table a FAT
        // sector fills.
        for (std::size_t k = 0; k < run * perSector; ++k)
            m_fat[i * perSector + k] = le32(buffer.data() + std::size_t{4} * k);
        i += run;
    }
    // Drops entries for sectors the file does not have. From here on the table's size equals
    // m_sectorCount, and other methods use it as the range limit.
    m_fat.resize(static_cast<std::size_t>(m_sectorCount));
    return Status::ok();
}

// Collects exactly neededSectors numbers into `out`. The stream's size decides where to stop, so
// sectors linked beyond it are ignored, while an end mark that comes too early is an error. `out`
// may hold part of the chain after a failure.
Status CfbReader::chain(std::uint32_t start, std::uint64_t neededSectors, const std::vector<std::uint32_t>& table,
                        std::uint64_t limit, std::vector<std::uint32_t>& out) const
{
    out.clear();
    std::vector<bool> visited(table.size(), false);
    std::uint32_t sector = start;
    while (out.size() < neededSectors) {
        if (sector == kEndOfChain || sector == kFreeSector)
            return damaged("цепочка секторов короче потока");
        // Must come before the marks and the table are indexed. It also catches reserved sector
        // numbers other than the two handled above.
        if (sector >= table.size() || sector >= limit) {
            // A number the FAT could describe, only not within this file, means the file was cut short.
            if (&table == &m_fat && sector < std::uint64_t{m_fatSectorCount} * (m_sectorSize / 4))
                return truncated();
            return damaged("номер сектора");
        }
        // Stops at the first repeated sector, so a loop cannot fill a stream with the same data
        // again and again.
        if (visited[sector])
            return damaged("цикл в цепочке секторов");
        visited[sector] = true;
        out.push_back(sector);
        sector = table[sector];
    }
    return Status::ok();
}

Status CfbReader::readDirectory()
{
    // The directory has no size of its own: follow its chain to the end, bounded by the sector count.
    std::vector<std::uint32_t> sectors;
    std::uint32_t sector = m_firstDirectorySector;
    // Only the end mark finishes this chain; a free mark is larger than the table and fails the
    // range check.
    while (sector != kEndOfChain) {
        if (sector >= m_fat.size())
            return sector < std::uint64_t{m_fatSectorCount} * (m_sectorSize / 4) ? truncated() : damaged("каталог");
        // More links than there are sectors proves a loop, without marks for each sector.
        if (sectors.size() >= m_fat.size())
            return damaged("цикл в цепочке каталога");
        sectors.push_back(sector);
        sector = m_fat[sector];
    }
    if (sectors.empty())
        return damaged("пустой каталог");
    std::vector<char> buffer(m_sectorSize);
    for (std::uint32_t s : sectors) {
        if (Status st = readSector(s, buffer.data()); !st)
            return st;
        for (std::size_t offset = 0; offset + kDirectoryEntrySize <= m_sectorSize; offset += kDirectoryEntrySize) {
            const char* e = buffer.data() + offset;
            Entry entry;
            // The length is in bytes and counts the closing zero. It is held to the 64 bytes of
            // the name field, as a larger value would read into the fields behind it.
            const std::uint16_t nameBytes = std::min<std::uint16_t>(le16(e + 0x40), 64);
            for (std::size_t i = 0; i + 1 < nameBytes; i += 2) {
                const char16_t unit = le16(e + i);
                if (unit == 0)
                    break;
                // Names are short and mostly ASCII; surrogates are kept as replacement characters.
                text::appendUtf8(entry.name, (unit >= 0xD800 && unit <= 0xDFFF) ? U'\uFFFD' : char32_t(unit));
            }
            const auto type = static_cast<unsigned char>(e[0x42]);
            // Entries of other types are kept as unused, not skipped, because siblings and
            // children are referred to by position in the directory.
            entry.type = (type == 1 || type == 2 || type == 5) ? static_cast<EntryType>(type) : EntryType::Unused;
            entry.left = le32(e + 0x44);
            entry.right = le32(e + 0x48);
            entry.child = le32(e + 0x4C);
            entry.start = le32(e + 0x74);
            // In version 3 only the low 32 bits count; writers may leave junk in the upper half.
            entry.size = m_majorVersion == 3 ? le32(e + 0x78) : le64(e + 0x78);
            m_entries.push_back(std::move(entry));
        }
    }
    // findStream and loadMiniStream take entry 0 for the root without a further check.
    if (m_entries.empty() || m_entries[0].type != EntryType::Root)
        return damaged("нет корневого элемента");
    return Status::ok();
}

std::optional<std::size_t> CfbReader::findStream(std::string_view name) const
{
    // Walk the sibling tree of the root's children; the visited marks keep a crafted loop from spinning.
    std::vector<bool> visited(m_entries.size(), false);
    // A list of pending entries replaces recursion, so a tree as deep as a list does not use up
    // the call stack.
    std::vector<std::uint32_t> pending{m_entries.empty() ? kNoStream : m_entries[0].child};
    while (!pending.empty()) {
        const std::uint32_t id = pending.back();
        pending.pop_back();
        if (id == kNoStream || id >= m_entries.size() || visited[id])
            continue;
        visited[id] = true;
        const Entry& entry = m_entries[id];
        // Only the root's direct children are searched: the child link of a storage is not
        // followed, so a stream of the same name inside it is not found.
        if (entry.type == EntryType::Stream && equalsAsciiIgnoringCase(entry.name, name))
            return id;
        // Both sides are visited instead of choosing one by name order, so a stream is found even
        // where the tree is badly sorted.
        pending.push_back(entry.left);
        pending.push_back(entry.right);
    }
    return std::nullopt;
}

Status CfbReader::readBigStream(std::uint32_t start, std::uint64_t size, ByteBuffer& storage, std::string_view& out)
{
    // Earlier content is released first, so a view from a former call with the same storage is no
    // longer valid, even if this call fails.
    storage.allocate(0);
    out = {};
    // An empty stream has no sectors, and sectors.front() below needs at least one.
    if (size == 0)
        return Status::ok();
    const std::uint64_t needed = (size + m_sectorSize - 1) / m_sectorSize;
    // Refuses an impossible size before the chain is walked: without repeats, no chain is longer
    // than the file's sector count.
    if (needed > m_sectorCount)
        return truncated();
    std::vector<std::uint32_t> sectors;
    if (Status s = chain(start, needed, m_fat, m_sectorCount, sectors); !s)
        return s;
    const std::string_view whole = m_source->view();
    const std::uint64_t firstOffset = (static_cast<std::uint64_t>(sectors.front()) + 1) * m_sectorSize;
    // A source in memory can lend the bytes when the stream lies in one piece and wholly inside
    // the file. `storage` then stays empty and the view depends on the source.
    bool consecutive = !whole.empty() && firstOffset + size <= whole.size();
    for (std::size_t i = 1; consecutive && i < sectors.size(); ++i)
        consecutive = sectors[i] == sectors[i - 1] + 1;
    if (consecutive) {
        out = whole.substr(static_cast<std::size_t>(firstOffset), static_cast<std::size_t>(size));
        return Status::ok();
    }
    // Gather the chain run by run: writers lay streams out in a few long runs of consecutive sectors. A large
    // stream is mapped where the file's pages can stand in for its sectors: copying megabytes into fresh
    // memory costs more in page faults than the copy itself.
    if (size >= kMapFrom) {
        std::vector<os::FileMapping::Run> runs;
        for (std::size_t i = 0; i < sectors.size();) {
            // Sectors 5, 6, 7, 20 make two runs: three sectors from 5 and one from 20.
            std::size_t run = 1;
            while (i + run < sectors.size() && sectors[i + run] == sectors[i] + run)
                ++run;
            runs.push_back({(static_cast<std::uint64_t>(sectors[i]) + 1) * m_sectorSize, run * m_sectorSize});
            i += run;
        }
        // The runs cover whole sectors, while the size given is the stream's own, which leaves out
        // the unused tail of the last one. Null means the source cannot map, and the copy below
        // takes over.
        if (auto mapping = m_source->mapRuns(runs, static_cast<std::size_t>(size))) {
            storage.adopt(std::move(mapping));
            out = storage.view();
            return Status::ok();
        }
    }
    // Room for whole sectors, so that each run can be read in full: 5000 bytes take ten 512-byte
    // sectors, 5120 bytes, and are cut back to 5000 at the end.
    storage.allocate(static_cast<std::size_t>(needed * m_sectorSize));
    const std::uint64_t fileSize = m_source->size();
    for (std::size_t i = 0; i < sectors.size();) {
        std::size_t run = 1;
        while (i + run < sectors.size() && sectors[i + run] == sectors[i] + run)
            ++run;
        const std::uint64_t offset = (static_cast<std::uint64_t>(sectors[i]) + 1) * m_sectorSize;
        const std::uint64_t length = std::uint64_t{run} * m_sectorSize;
        // The inner minimum keeps the difference from wrapping below zero if a run were to start
        // past the end.
        const std::uint64_t available = std::min(length, fileSize - std::min(fileSize, offset));
        char* target = storage.data() + i * m_sectorSize;
        if (available > 0 && !m_source->read(offset, target, static_cast<std::size_t>(available)))
            return Status::ioError("ошибка чтения файла");
        if (available < length)
            std::memset(target + available, 0, static_cast<std::size_t>(length - available));  // a short last sector
        i += run;
    }
    storage.truncate(static_cast<std::size_t>(size));
    out = storage.view();
    return Status::ok();
}

Status CfbReader::loadMiniStream()
{
    // The mini stream and its table are loaded once, when the first small stream is asked for. The
    // flag is set at the very end, so a failed attempt is not taken for a loaded one.
    if (m_miniLoaded)
        return Status::ok();
    const Entry& root = m_entries[0];
    const std::uint64_t rootSize = root.size;
    if (rootSize > m_sectorCount * m_sectorSize)
        return truncated();
    // The root entry's own chain of ordinary sectors holds the mini stream, from which the small
    // streams are cut.
    if (Status s = readBigStream(root.start, rootSize, m_miniStorage, m_miniStream); !s)
        return s;
    // The mini FAT is an ordinary chain; its sector count in the header bounds it.
    std::vector<std::uint32_t> sectors;
    std::uint32_t sector = m_firstMiniFatSector;
    while (sector != kEndOfChain && sector != kFreeSector && sectors.size() < m_miniFatSectorCount) {
        if (sector >= m_fat.size())
            return damaged("мини-FAT");
        // Needed besides the header's count, which may be larger than the number of sectors in the
        // file.
        if (sectors.size() >= m_fat.size())
            return damaged("цикл в цепочке мини-FAT");
        sectors.push_back(sector);
        sector = m_fat[sector];
    }
    std::vector<char> buffer(m_sectorSize);
    // Only whole mini sectors get a table entry: a mini stream of 1000 bytes has 15, and a chain
    // that leads beyond them fails the range check.
    const std::uint64_t miniSectors = m_miniStream.size() / m_miniSectorSize;
    m_miniFat.clear();
    for (std::uint32_t s : sectors) {
        if (Status st = readSector(s, buffer.data()); !st)
            return st;
        for (std::uint32_t k = 0; k < m_sectorSize / 4 && m_miniFat.size() < miniSectors; ++k)
            m_miniFat.push_back(le32(buffer.data() + std::size_t{4} * k));
    }
    m_miniLoaded = true;
    return Status::ok();
}

Status CfbReader::readStream(std::size_t index, std::uint64_t maxSize, ByteBuffer& storage, std::string_view& out)
{
    storage.allocate(0);
    out = {};
    if (index >= m_entries.size())
        return damaged("нет потока");
    const Entry& entry = m_entries[index];
    // Checked before anything is allocated, so the caller's limit also bounds the memory used for
    // the stream.
    if (entry.size > maxSize)
        return Status::limitExceeded("отвергнут: поток книги больше допустимого размера");
    if (entry.size > m_sectorCount * m_sectorSize)
        return truncated();
    // Entry 0 is the mini stream itself and lies in ordinary sectors whatever its size. For the
    // others the cutoff decides: 4096 bytes go this way, 4095 through the mini stream.
    if (index == 0 || entry.size >= m_miniCutoff)
        return readBigStream(entry.start, entry.size, storage, out);
    if (Status s = loadMiniStream(); !s)
        return s;
    // 100 bytes need two mini sectors of 64, so 128 bytes are copied and then cut to 100. An empty
    // stream needs none and ends as an empty view.
    const std::uint64_t needed = (entry.size + m_miniSectorSize - 1) / m_miniSectorSize;
    std::vector<std::uint32_t> sectors;
    if (Status s = chain(entry.start, needed, m_miniFat, m_miniFat.size(), sectors); !s)
        return s;
    storage.allocate(static_cast<std::size_t>(needed * m_miniSectorSize));
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        // Mini sectors are counted from the start of the mini stream, which has no header, so
        // there is no + 1 here as in readSector.
        const std::uint64_t offset = static_cast<std::uint64_t>(sectors[i]) * m_miniSectorSize;
        if (offset + m_miniSectorSize > m_miniStream.size())
            return damaged("мини-поток");
        std::memcpy(storage.data() + i * m_miniSectorSize, m_miniStream.data() + offset, m_miniSectorSize);
    }
    storage.truncate(static_cast<std::size_t>(entry.size));
    out = storage.view();
    return Status::ok();
}

}  // namespace core::sheet

// SPDX-License-Identifier: MIT
// Reader of BIFF5 and BIFF8 workbook streams: splitting a large sheet into parts read at once on several
// threads, at its index of row blocks, at ROW records, or from a pass over the record headers.
#include "core/sheet/biff_reader.h"

#include "core/sheet/biff/cells.h"

namespace core::sheet {

using namespace biff;

bool BiffReader::planFromIndex(std::uint64_t start, std::size_t parts, std::vector<Part>& out) const
{
    // The INDEX record comes before the rows; it lists the stream positions of the DBCELL records.
    RecordCursor cursor(m_stream, static_cast<std::size_t>(start));
    Record record;
    std::string_view index;
    for (int i = 0; i < 64 && cursor.next(record); ++i) {
        if (record.id == kIndex) {
            index = record.data;
            break;
        }
        if (isCellRecord(record.id) || record.id == kRowInfo || record.id == kEof || isBof(record.id))
            return false;
    }
    if (m_version < 8 || index.size() < 16 + 2 * 4)
        return false;
    // Each DBCELL is checked against the block it closes (it points back at the block's first ROW record),
    // so a damaged index cannot start a part inside another record.
    const std::size_t count = (index.size() - 16) / 4;
    std::vector<std::uint64_t> ends;
    ends.reserve(count);
    std::uint64_t previous = start;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = le32(index.data() + 16 + 4 * i);
        if (at < previous || at + 8 > m_stream.size())
            return false;
        const char* header = m_stream.data() + at;
        const std::uint32_t size = le16(header + 2);
        if (le16(header) != kDbCell || size < 4 || size > 4 + 2 * 32 || size % 2 != 0 ||
            at + 4 + size > m_stream.size())
            return false;
        const std::uint64_t back = le32(header + 4);
        if (back == 0 || back > at - start || le16(m_stream.data() + (at - back)) != kRowInfo ||
            le16(m_stream.data() + (at - back) + 2) != 16)
            return false;
        previous = at + 4 + size;
        ends.push_back(previous);
    }
    // Parts of about equal size, each beginning right after a DBCELL; the last one runs to the sheet's EOF.
    const std::uint64_t size = ends.back() - start;
    out.push_back(Part{start, 0, 0});
    std::size_t next = 0;
    for (std::size_t k = 1; k < parts; ++k) {
        const std::uint64_t target = start + size * k / parts;
        while (next < ends.size() && ends[next] < target)
            ++next;
        if (next + 1 >= ends.size())
            break;
        out.back().end = ends[next];
        out.push_back(Part{ends[next], 0, Part::kFromFirstRow});
        ++next;
    }
    out.back().end = substreamEnd(start);
    return out.size() >= 2;
}

namespace {

// Whether `at` looks like the start of a run of sheet records: a ROW record, then records of the kinds a
// sheet's rows consist of. A guess only: a part placed at a wrong one fails its seam check when read.
bool looksLikeRowBlock(std::string_view stream, std::uint64_t at)
{
    std::uint64_t position = at;
    for (int i = 0; i < 32; ++i) {
        if (position + 4 > stream.size())
            return i > 0;
        const std::uint16_t id = le16(stream.data() + position);
        const std::uint16_t size = le16(stream.data() + position + 2);
        if (i == 0 ? (id != kRowInfo || size != 16)
                   : !(id == kRowInfo || isCellRecord(id) || id == kString || id == kDbCell))
            return false;
        if (id == kRowInfo ? size != 16 : (isCellRecord(id) && tooShort(id, size)) || size > 8224)
            return false;
        position += 4 + size;
    }
    return true;
}

}  // namespace

bool BiffReader::planFromRowRecords(std::uint64_t start, std::uint64_t end, std::size_t parts,
                                    std::vector<Part>& out) const
{
    // Each row block begins with the ROW records of its rows, before any of their cells: a part beginning at
    // a ROW record holds whole rows. Searched for near equal shares of the sheet's bytes.
    static constexpr std::string_view kRowHeader("\x08\x02\x10\x00", 4);
    out.push_back(Part{start, 0, 0});
    std::uint64_t from = start;
    for (std::size_t k = 1; k < parts; ++k) {
        std::uint64_t at = std::max(from, start + (end - start) * k / parts);
        const std::uint64_t limit = std::min<std::uint64_t>(end, at + (std::uint64_t{1} << 20));
        bool found = false;
        while (at < limit) {
            at = m_stream.find(kRowHeader, static_cast<std::size_t>(at));
            if (at == std::string_view::npos || at >= limit)
                break;
            if (looksLikeRowBlock(m_stream, at)) {
                found = true;
                break;
            }
            ++at;
        }
        if (!found)
            break;
        out.back().end = at;
        out.push_back(Part{at, 0, Part::kFromFirstRow});
        from = at + 1;
    }
    out.back().end = substreamEnd(start);
    return out.size() >= 2;
}

bool BiffReader::planParts(std::size_t index, std::size_t parts, std::vector<Part>& out,
                           std::optional<SheetExtent>& extent) const
{
    out.clear();
    const BiffSheetEntry& entry = m_sheets.at(index);
    RecordCursor cursor(m_stream, entry.offset);
    Record record;
    if (!cursor.next(record) || !isBof(record.id))
        return false;
    const std::uint64_t start = cursor.position();
    if (planFromIndex(start, parts, out)) {
        extent = declaredExtent(m_stream, entry.offset, m_version);
        return true;
    }
    out.clear();
    // The sheet's bytes end where the next substream begins.
    std::uint64_t sheetEnd = m_stream.size();
    for (const BiffSheetEntry& other : m_sheets)
        if (other.offset > entry.offset)
            sheetEnd = std::min<std::uint64_t>(sheetEnd, other.offset);
    if (m_version >= 8 && planFromRowRecords(start, sheetEnd, parts, out)) {
        extent = declaredExtent(m_stream, entry.offset, m_version);
        return true;
    }
    out.clear();
    // One pass over the record headers: the used range, the order of rows, and where each row begins.
    struct RowStart {
        std::uint64_t position;
        std::uint32_t previousRow;
    };
    std::vector<RowStart> starts;
    int depth = 1;
    bool any = false;
    std::uint32_t lastRow = 0, maxRow = 0, maxColumn = 0;
    std::uint64_t end = start;
    for (std::uint64_t position = start; cursor.next(record); position = cursor.position()) {
        if (isBof(record.id)) {
            ++depth;
            continue;
        }
        if (record.id == kEof) {
            if (--depth == 0) {
                end = position;
                break;
            }
            continue;
        }
        end = cursor.position();
        if (depth > 1 || !isCellRecord(record.id) || tooShort(record.id, record.data.size()))
            continue;
        const std::uint32_t row = le16(record.data.data());
        std::uint32_t first = le16(record.data.data() + 2);
        std::uint32_t last = first;
        if (record.id == kMulRk || record.id == kMulBlank) {
            const std::size_t count = (record.data.size() - 6) / (record.id == kMulRk ? 6 : 2);
            if (count == 0)
                continue;
            last = first + static_cast<std::uint32_t>(count) - 1;
        }
        if (first >= kBiffColumns)
            continue;
        last = std::min(last, kBiffColumns - 1);
        if (any && row < lastRow)
            return false;  // out of order: the sequential path sorts
        if (!any || row > lastRow)
            starts.push_back(RowStart{position, any ? lastRow : UINT32_MAX});
        maxRow = any ? std::max(maxRow, row) : row;
        maxColumn = any ? std::max(maxColumn, last) : last;
        lastRow = row;
        any = true;
    }
    if (!any)
        return false;
    extent = SheetExtent{maxRow, maxColumn, true};
    parts = std::max<std::size_t>(1, std::min(parts, starts.size()));
    const std::uint64_t size = end - start;
    std::size_t next = 0;
    for (std::size_t k = 0; k < parts; ++k) {
        const std::uint64_t target = start + size * k / parts;
        while (next < starts.size() && starts[next].position < target)
            ++next;
        if (next >= starts.size())
            break;
        const RowStart& at = starts[next];
        const std::uint64_t begin = k == 0 ? start : at.position;
        if (!out.empty() && begin <= out.back().begin)
            continue;
        if (!out.empty())
            out.back().end = begin;
        out.push_back(Part{begin, end, k == 0 || at.previousRow == UINT32_MAX ? 0 : at.previousRow + 1});
        ++next;
    }
    if (!out.empty())
        out.back().end = substreamEnd(start);
    return !out.empty();
}

}  // namespace core::sheet

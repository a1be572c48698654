// SPDX-License-Identifier: MIT
// Reading a BIFF5/BIFF8 sheet's cell records (internal to the reader): the whole sheet from its BOF, or one
// part of it in the parallel split, held to the same checks.
#pragma once

#include "core/sheet/biff/records.h"
#include "core/sheet/string_table.h"

namespace core::sheet::biff {


// The cell range a sheet's DIMENSIONS record declares. Every cell record's row must lie within it; the
// columns are not held to it, as some writers declare fewer columns than they fill.
struct Dimensions {
    std::uint32_t firstRow = 0;
    std::uint32_t rowsEnd = 0;  // the last row plus one
    std::uint32_t firstColumn = 0;
    std::uint32_t columnsEnd = 0;

    bool holds(std::uint32_t row) const { return row >= firstRow && row < rowsEnd; }
};

// A DIMENSIONS record's range; nullopt for one too short or all zeros (some writers leave it so).
inline std::optional<Dimensions> dimensionsOf(std::string_view d, int version)
{
    Dimensions dims;
    if (version >= 8 && d.size() >= 12)
        dims = Dimensions{le32(d.data()), le32(d.data() + 4), le16(d.data() + 8), le16(d.data() + 10)};
    else if (version < 8 && d.size() >= 8)
        dims = Dimensions{le16(d.data()), le16(d.data() + 2), le16(d.data() + 4), le16(d.data() + 6)};
    else
        return std::nullopt;
    if (dims.rowsEnd == 0 && dims.columnsEnd == 0)
        return std::nullopt;
    return dims;
}

// The DIMENSIONS of the sheet whose BOF is at `bof`, when one comes before its first cell record (the only
// place the sequential read honours it too).
inline std::optional<Dimensions> sheetDimensions(std::string_view stream, std::uint64_t bof, int version)
{
    RecordCursor cursor(stream, static_cast<std::size_t>(bof));
    Record record;
    if (!cursor.next(record))
        return std::nullopt;
    int depth = 1;
    while (cursor.next(record)) {
        if (isBof(record.id))
            ++depth;
        else if (record.id == kEof && --depth == 0)
            break;
        else if (depth == 1 && isCellRecord(record.id))
            break;
        else if (depth == 1 && record.id == kDimensions)
            return dimensionsOf(record.data, version);
    }
    return std::nullopt;
}

// What a sheet's cell records are read against.
struct SheetContext {
    std::string_view stream;
    const TextReader& text;
    const StringTable& sst;
    std::size_t xfCount;  // XF records of the globals; none: indexes go unchecked
};

// The records to read: a whole sheet from its BOF, or one part of it.
struct SheetSpan {
    std::uint64_t begin = 0;       // the sheet's BOF, or a part's first record
    std::uint64_t end = 0;         // where the part ends, or the sheet (at the next substream)
    std::uint64_t bof = 0;         // the sheet's BOF
    std::uint64_t sheetStart = 0;  // the position after it
    std::uint64_t sheetEnd = 0;    // the next substream's BOF, or the end of the stream
    bool fromBof = true;
    bool toEof = true;             // ends with the sheet's EOF, right at `end`
    std::optional<Dimensions> dims;  // a part's declared range (a whole sheet finds its own)
};

// Whether the records stopped where the substream must end: at `end`, or before zero padding that runs to
// the stream's end.
inline bool endsAt(std::string_view stream, std::uint64_t position, std::uint64_t end)
{
    if (position == end)
        return true;
    if (end != stream.size() || position > end)
        return false;
    const std::string_view rest = stream.substr(static_cast<std::size_t>(position));
    return rest.find_first_not_of('\0') == std::string_view::npos;
}

// Whether the DBCELL record at `at`, closing a block of rows, points back at the block's first ROW record
// (an empty block points at nothing).
inline bool soundDbCell(std::string_view stream, std::uint64_t at, std::uint64_t sheetStart)
{
    const std::uint64_t back = le32(stream.data() + at + 4);
    return back == 0 || (back <= at - sheetStart && le16(stream.data() + (at - back)) == kRowInfo &&
                         le16(stream.data() + (at - back) + 2) == 16);
}

// Checks a sheet's INDEX record against the stream: every DBCELL it lists lies within the sheet, in order,
// and points back at a ROW record. Excel counts the positions from the start of the stream; some writers
// from the sheet's BOF or from the record after it: any one of them, used throughout, is sound. Returns the
// number listed, or nullopt when the index is not.
inline std::optional<std::size_t> checkIndex(std::string_view stream, std::string_view index, int version,
                                      std::uint64_t bof, std::uint64_t sheetStart, std::uint64_t sheetEnd)
{
    const std::size_t header = version >= 8 ? 16 : 12;
    if (index.size() < header || (index.size() - header) % 4 != 0)
        return std::nullopt;
    const std::size_t count = (index.size() - header) / 4;
    auto listedFrom = [&](std::uint64_t base) {
        std::uint64_t previous = sheetStart;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t at = base + le32(index.data() + header + 4 * i);
            if (at < previous || at + 8 > sheetEnd || le16(stream.data() + at) != kDbCell ||
                le16(stream.data() + at + 2) < 4 || !soundDbCell(stream, at, sheetStart))
                return false;
            previous = at + 4 + le16(stream.data() + at + 2);
        }
        return true;
    };
    if (listedFrom(0) || listedFrom(bof) || listedFrom(sheetStart))
        return count;
    return std::nullopt;
}


// Reads the cell records of one sheet, or of one part of it, into `batcher`; refuses what cannot be a
// sound sheet (see RecordCursor and BiffReader::checkSubstreams() for the rest): a cell outside the declared
// range or referring to a string or XF that does not exist, text running past its record or holding NUL,
// a row index that disagrees with the rows, a sheet that does not end where the next substream begins.
Status readCells(const SheetContext& sheet, const SheetSpan& span, RowBatcher& batcher,
                 std::vector<CellRange>* merges);

// The position after the BOF record at `bof` (which checkSubstreams() found there).
inline std::uint64_t afterBof(std::string_view stream, std::uint64_t bof)
{
    return bof + 4 + le16(stream.data() + bof + 2);
}

// The code page of the sheets' 8-bit texts: UTF-16 files and unknown pages fall back to the program's 1251.
inline std::uint16_t cellCodePage(std::uint16_t declared)
{
    return (declared == 1200 || !CodePageDecoder::isKnown(declared)) ? std::uint16_t{1251} : declared;
}


}  // namespace core::sheet::biff

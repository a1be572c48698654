// SPDX-License-Identifier: MIT
// Reader of BIFF5 and BIFF8 workbook streams: a sheet's cells, streamed or read in parts.
#include "core/sheet/biff/cells.h"

#include "core/sheet/biff_reader.h"

namespace core::sheet {

namespace biff {

// Walks a sheet's records once, in stream order, and turns each cell record into a slot of the
// batcher, which passes the rows on to the visitor. The public entry points differ only in the
// span they set up: forEachRow() covers a sheet from its BOF to the next substream, while
// readPart() covers a stretch between two record boundaries and looks up beforehand what the sheet
// declared earlier. A slot is taken, filled and then counted, so a formula still waiting for its
// text must be settled before the next cell takes a slot. The callers flush the batcher after a
// successful read, as the last rows may still be in it.
Status readCells(const SheetContext& sheet, const SheetSpan& span, RowBatcher& batcher,
                 std::vector<CellRange>* merges)
{
    const std::string_view stream = sheet.stream;
    const TextReader& text = sheet.text;
    const StringTable& sst = sheet.sst;
    // The stream is cut only at its end, so cursor positions stay offsets from the start of the
    // stream and compare directly with the span's fields.
    RecordCursor cursor(stream.substr(0, static_cast<std::size_t>(span.end)), static_cast<std::size_t>(span.begin));
    Record record;
    if (span.fromBof && (!cursor.next(record) || !isBof(record.id)))
        return damaged("лист не начинается с записи BOF");
    // Level 1 is the sheet itself: its BOF was either consumed just above or lies before the part.
    int depth = 1;
    std::optional<Dimensions> dims = span.dims;
    bool anyCell = false;
    // Empty until an INDEX has been read and found sound; the number it lists is compared at the
    // end with the DBCELL records counted in `blocks`.
    std::optional<std::size_t> listedBlocks;
    std::size_t blocks = 0;
    bool badXf = false;
    // An index past the XF table gives style 0 and raises badXf, which the caller turns into an
    // error. In a workbook without XF records each index becomes 0 and nothing is raised.
    auto styleOf = [&](const char* p) {
        const std::uint32_t xf = le16(p);
        if (xf < sheet.xfCount)
            return xf;
        badXf = badXf || sheet.xfCount > 0;
        return 0u;
    };
    // Starts a cell of `row` and returns its slot.
    auto begin = [&](std::uint32_t row, std::uint32_t column) -> CellView* {
        // Null tells the caller to stop and return batcher.error().
        if (!batcher.startCell(row))
            return nullptr;
        CellView& cell = batcher.next();
        cell.column = column;
        return &cell;
    };
    auto done = [&](CellView&) { batcher.added(); };
    // A FORMULA with a text result waits for the STRING record after it; it already has its slot. Without
    // that record the result was not stored.
    CellView* pending = nullptr;
    // Settles a waiting formula as empty text and reports it to the batcher. It must run before
    // another slot is taken, because the waiting slot has not been counted yet.
    auto resolvePending = [&] {
        if (pending) {
            pending->kind = CellKind::Text;
            pending->text = {};
            batcher.formulaWithoutValue();
            done(*pending);
            pending = nullptr;
        }
    };
    auto textOf = [&](const std::string& value) -> Status {
        if (value.find('\0') != std::string::npos)
            return damaged("нулевой символ в тексте");
        return Status::ok();
    };

    // The sheet's own INDEX and DIMENSIONS come before its cells, so only a read from its start sees them.
    const bool fromStart = span.fromBof || span.begin == span.sheetStart;
    bool ended = false;
    while (cursor.next(record)) {
        // The records are read once, in order, mostly from the file's pages in the page cache: fetch the
        // lines a few records ahead (the processor's own prefetch stops at every page boundary).
        __builtin_prefetch(record.data.data() + 512);
        const std::uint16_t id = record.id;
        const std::string_view d = record.data;
        if (!isCellRecord(id)) {  // most records are cells: the rest are told apart inside
            if (isBof(id)) {
                ++depth;  // an embedded chart's substream: none of its records are cells of this sheet
                continue;
            }
            if (id == kEof) {
                // With an embedded chart the level goes 1, 2 at the chart's BOF, 1 at its EOF, and
                // reaches 0 only at the sheet's own EOF.
                if (--depth == 0) {
                    ended = true;
                    break;
                }
                continue;
            }
            if (depth > 1)
                continue;
            if (id == kString) {
                // A STRING that follows no waiting formula is ignored. Records other than cells
                // may stand between the two, since only a cell record or the end of the loop gives
                // up the wait.
                if (pending) {
                    std::string value;
                    if (!text.readContinued(withContinues(record, cursor), value))
                        return damaged("строка выходит за конец записи");
                    if (Status s = textOf(value); !s)
                        return s;
                    pending->kind = CellKind::Text;
                    // `value` ends with this block, so the cell takes the text that keep()
                    // returns.
                    pending->text = batcher.keep(value);
                    done(*pending);
                    pending = nullptr;
                }
                continue;
            }
            if (id == kMergedCells) {
                if (merges && d.size() >= 2) {
                    // The declared count is capped by what the record holds: 20 bytes of data have
                    // room for (20 - 2) / 8 = 2 ranges, even if 5 are declared.
                    const std::size_t count = std::min<std::size_t>(le16(d.data()), (d.size() - 2) / 8);
                    for (std::size_t i = 0; i < count; ++i) {
                        const char* p = d.data() + 2 + 8 * i;
                        // The record stores first row, last row, first column, last column; the
                        // offsets 0, 4, 2, 6 reorder them for CellRange. An inverted range is
                        // dropped without failing the sheet.
                        CellRange range{le16(p), le16(p + 4), le16(p + 2), le16(p + 6)};
                        if (range.firstRow <= range.lastRow && range.firstColumn <= range.lastColumn)
                            merges->push_back(range);
                    }
                }
                continue;
            }
            if (id == kDimensions) {
                // A DIMENSIONS after the first cell is ignored, as in sheetDimensions(), so a
                // whole read and a read in parts apply the same row limits.
                if (!anyCell && fromStart)
                    dims = dimensionsOf(d, text.version());
                continue;
            }
            if (id == kIndex) {
                if (!anyCell && fromStart) {
                    listedBlocks = checkIndex(stream, d, text.version(), span.bof, span.sheetStart, span.sheetEnd);
                    if (!listedBlocks)
                        return damaged("индекс строк не совпадает со строками листа");
                }
                continue;
            }
            if (id == kDbCell) {
                // The cursor already stands after the record, so its data and 4-byte header are
                // subtracted to get its start: 8 bytes of data ending at 1012 give 1000. The size
                // test comes first because soundDbCell() reads 4 bytes of that data.
                if (d.size() < 4 || !soundDbCell(stream, cursor.position() - 4 - d.size(), span.sheetStart))
                    return damaged("индекс строк не совпадает со строками листа");
                ++blocks;
                continue;
            }
            if (id == kRowInfo && d.size() != 16)
                return damaged("запись строки неверной длины");
            continue;
        }
        if (depth > 1)
            continue;
        // The length is checked before the fixed offsets below are read.
        if (!wellSized(id, d))
            return damaged("запись ячейки неверной длины");
        // Another cell has arrived, so a formula still waiting has no STRING record.
        resolvePending();
        anyCell = true;
        const std::uint32_t row = le16(d.data() + kCellRow);
        const std::uint32_t column = le16(d.data() + kCellColumn);
        if (id == kMulRk || id == kMulBlank) {
            // One cell takes 6 bytes in MULRK (XF and RK number) and 2 in MULBLANK (XF only). The
            // 6 bytes subtracted next are the row, the first column and the closing last column,
            // so 24 bytes of MULRK hold (24 - 6) / 6 = 3 cells.
            const std::size_t each = id == kMulRk ? 6 : 2;
            const std::size_t count = (d.size() - 6) / each;
            if (dims && !dims->holds(row))
                return damaged("ячейка вне объявленных границ листа");
            for (std::size_t i = 0; i < count; ++i) {
                const char* p = d.data() + kMulCells + each * i;
                const std::uint32_t c = column + static_cast<std::uint32_t>(i);
                // The row is shared and checked once, but the column grows along the run, so each
                // one is tested.
                if (c >= kBiffColumns)
                    return damaged("ячейка вне объявленных границ листа");
                CellView* cell = begin(row, c);
                if (!cell)
                    return batcher.error();
                cell->style = styleOf(p);
                if (id == kMulRk) {
                    cell->kind = CellKind::Number;
                    cell->number = rkValue(le32(p + 2));
                }
                done(*cell);
            }
            // Tested once for the whole run; its cells are already in the batcher by then, but the
            // read still fails.
            if (badXf)
                return damaged("ссылка на несуществующий формат ячейки");
            continue;
        }
        if (column >= kBiffColumns || (dims && !dims->holds(row)))
            return damaged("ячейка вне объявленных границ листа");
        CellView* slot = begin(row, column);
        if (!slot)
            return batcher.error();
        CellView& cell = *slot;
        cell.style = styleOf(d.data() + kCellXf);
        if (badXf)
            return damaged("ссылка на несуществующий формат ячейки");
        switch (id) {
        case kBlank:
            break;
        case kNumber:
            cell.kind = CellKind::Number;
            cell.number = f64(d.data() + kCellValue);
            break;
        case kRk:
            cell.kind = CellKind::Number;
            cell.number = rkValue(le32(d.data() + kCellValue));
            break;
        case kLabelSst: {
            const std::uint32_t index = le32(d.data() + kCellValue);
            if (index >= sst.size())
                return damaged("ссылка на несуществующую строку общей таблицы");
            cell.kind = CellKind::Text;
            // This text belongs to the shared table, so it does not go through keep(). NUL
            // characters were already refused when the table was read.
            cell.text = sst.at(index);
            cell.persistent = true;
            break;
        }
        case kLabel:
        case kRString: {
            std::string value;
            bool whole = false;
            // A BIFF8 LABEL may run on into CONTINUE records; the 6 bytes dropped from its first
            // chunk are row, column and XF. The other cases are read from the one record, with a
            // 2-byte length before the text.
            if (text.version() >= 8 && id == kLabel) {
                std::vector<std::string_view> chunks = withContinues(record, cursor);
                chunks[0].remove_prefix(6);
                whole = text.readContinued(std::move(chunks), value);
            } else {
                whole = text.read(d.substr(kCellValue), 2, value);
            }
            if (!whole)
                return damaged("строка выходит за конец записи");
            if (Status s = textOf(value); !s)
                return s;
            cell.kind = CellKind::Text;
            cell.text = batcher.keep(value);
            break;
        }
        case kBoolErr:
            // The flag byte decides whether the value byte is an error code or a boolean.
            if (d[kBoolErrIsError]) {
                cell.kind = CellKind::Error;
                cell.error = errorFromCode(static_cast<std::uint8_t>(d[kCellValue]));
            } else {
                cell.kind = CellKind::Boolean;
                cell.boolean = d[kCellValue] != 0;
            }
            break;
        default: {  // FORMULA: the cached result
            if (id == kFormula && !soundExpression(d))
                return damaged("выражение формулы нарушено");
            const char* result = d.data() + kCellValue;
            // The eight result bytes are a double unless the last two are FFFF. For 1.0 they read
            // 3FF0, so it is taken as a number.
            if (le16(result + 6) != 0xFFFF) {
                cell.kind = CellKind::Number;
                cell.number = f64(result);
                break;
            }
            switch (static_cast<unsigned char>(result[0])) {
            case 0:
                // The slot stays uncounted: this continues the record loop and skips done() below.
                pending = &cell;
                continue;
            case 1:
                cell.kind = CellKind::Boolean;
                cell.boolean = result[2] != 0;
                break;
            case 2:
                cell.kind = CellKind::Error;
                cell.error = errorFromCode(static_cast<std::uint8_t>(result[2]));
                break;
            default:
                cell.kind = CellKind::Text;  // an empty text result
                break;
            }
            break;
        }
        }
        if (pending == &cell)
            continue;
        done(cell);
    }
    // A formula may be the last cell, with no later record to settle it.
    resolvePending();
    if (cursor.fault())
        return damaged(cursor.fault());
    if (span.toEof) {
        if (!ended)
            return Status::invalidFormat("обрезан или повреждён: лист не завершён");
        if (!endsAt(stream, cursor.position(), span.end))
            return damaged("лист не кончается там, где начинается следующий");
        // Only a read from the BOF passes all the DBCELL records, so a part cannot compare the
        // count.
        if (span.fromBof && listedBlocks && *listedBlocks != blocks)
            return damaged("индекс строк не совпадает со строками листа");
        return Status::ok();
    }
    // A part must end exactly where the next one begins, at the sheet's own level: only then does the next
    // part begin at a record (parts may have been placed by a search, see planFromRowRecords()).
    if (ended || cursor.position() != span.end || depth != 1)
        return damaged("части листа не сходятся");
    return Status::ok();
}

}  // namespace biff

using namespace biff;

Status BiffReader::forEachRow(std::size_t index, RowVisitor& visitor) const
{
    const BiffSheetEntry& entry = m_sheets.at(index);
    const TextReader text(m_version, cellCodePage(m_codePage), m_codePage);
    if (Status s = visitor.beginSheet(declaredExtent(m_stream, entry.offset, m_version)); !s)
        return s;
    // Each call of the callback builds its own batcher and span and reads from the BOF again. Rows
    // out of order are reported through outOfOrder, apart from the returned status.
    return streamSheet(visitor, kMaxSortedCells,
                       [&](RowVisitor& into, bool requireOrder, std::vector<CellRange>& merges, bool& outOfOrder) {
                           RowBatcher batcher(into, requireOrder);
                           SheetSpan span;
                           span.begin = entry.offset;
                           span.end = substreamEnd(entry.offset);
                           span.sheetEnd = span.end;
                           span.bof = entry.offset;
                           span.sheetStart = afterBof(m_stream, entry.offset);
                           Status read = readCells(SheetContext{m_stream, text, m_sst, m_xfCount}, span, batcher,
                                                   &merges);
                           outOfOrder = batcher.outOfOrder();
                           // Rows left in the batcher are passed on only after a sound read in
                           // order. With outOfOrder set, the returned status can still be ok, so
                           // the flag has to be looked at as well.
                           if (read && !outOfOrder && !batcher.flush())
                               return batcher.error();
                           return read;
                       });
}

Status BiffReader::readPart(const Part& part, RowVisitor& visitor) const
{
    const TextReader text(m_version, cellCodePage(m_codePage), m_codePage);
    // Rows must come in order here: unlike forEachRow(), nothing receives an out-of-order flag to
    // act on.
    RowBatcher batcher(visitor, true);
    // The part's sheet: the last one whose BOF lies before the part.
    const auto next = std::upper_bound(m_bounds.begin(), m_bounds.end(), part.begin);
    // The last bound is the stream's size. With bounds 500, 900 and 1500, a part at 950 belongs to
    // the sheet at 900; one before 500, or at 1500 and beyond, belongs to none.
    if (next == m_bounds.begin() || next == m_bounds.end())
        return damaged("части листа не сходятся");
    const std::uint64_t bof = *(next - 1);
    SheetSpan span;
    span.begin = part.begin;
    span.end = part.end;
    span.bof = bof;
    span.sheetStart = afterBof(m_stream, bof);
    span.fromBof = false;
    span.sheetEnd = *next;
    // Only the sheet's last part must meet the EOF record; the others must stop exactly at their
    // end.
    span.toEof = part.end == *next;
    // DIMENSIONS stands before the cells, where a later part would not meet it, so it is looked up
    // from the BOF.
    span.dims = sheetDimensions(m_stream, bof, m_version);
    if (part.end > *next || part.begin < span.sheetStart)
        return damaged("части листа не сходятся");
    // Merged ranges are not collected from a part, hence the null.
    if (Status s = readCells(SheetContext{m_stream, text, m_sst, m_xfCount}, span, batcher, nullptr); !s)
        return s;
    if (!batcher.flush())
        return batcher.error();
    return Status::ok();
}

}  // namespace core::sheet

// SPDX-License-Identifier: MIT
// Streaming rows: batches, the batcher the readers share, and an in-memory sheet through the same interface.
#include "core/sheet/row_visitor.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace core::sheet {

namespace {
// The least a block holds, and also the size by which clear() recognises a block worth keeping.
constexpr std::size_t kArenaBlock = 64 << 10;
constexpr std::size_t kBatchCells = 4096;  // 160 KB of cells: in the cache, and few pages to touch
}  // namespace

// The returned view stays valid until clear(): a block is never resized, and a full one is left in
// place while a new one is added behind it.
std::string_view TextArena::store(std::string_view text)
{
    if (text.empty())
        return {};
    // Only the last block is tried, so space left in earlier ones stays unused. With 65,000 of
    // 65,536 bytes taken, a text of 600 does not fit in the remaining 536 and opens a new block.
    // The empty() test must come first, because back() needs an element.
    if (m_blocks.empty() || m_capacity.back() - m_used < text.size()) {
        // A text longer than kArenaBlock gets a block of exactly its own length, which is then
        // full at once.
        const std::size_t size = std::max(kArenaBlock, text.size());
        m_blocks.emplace_back(new char[size]);
        m_capacity.push_back(size);
        m_used = 0;
    }
    char* at = m_blocks.back().get() + m_used;
    std::memcpy(at, text.data(), text.size());
    m_used += text.size();
    return std::string_view(at, text.size());
}

void TextArena::clear()
{
    // Keep one ordinary block for the next batch.
    if (m_blocks.size() > 1 || (!m_blocks.empty() && m_capacity[0] != kArenaBlock)) {
        // Several blocks, or a single one of another size, are all released, and the next store()
        // allocates again. Only a lone block of kArenaBlock bytes stays, so one huge text does not
        // hold its memory for later batches.
        m_blocks.clear();
        m_capacity.clear();
    }
    // The kept block is overwritten from its start, so views handed out before clear() must no
    // longer be read.
    m_used = 0;
}

// The fallback for visitors that only take single rows, RowSorter among them. It stops at the
// first failure, with the rows before it already passed on, and leaves clearing the batch to the
// caller.
Status RowVisitor::rows(RowBatch& batch)
{
    for (std::size_t i = 0; i < batch.rowCount(); ++i)
        if (Status s = row(batch.rows[i], batch.cellsOf(i)); !s)
            return s;
    return Status::ok();
}

namespace {

// Gathers rows as they come and sorts them once at the end: rows in reverse order, inserted one by one into a
// sorted sheet, would take time quadratic in their number.
class RowSorter final : public RowVisitor {
public:
    explicit RowSorter(std::uint64_t maxCells) : m_maxCells(maxCells) {}

    Status row(std::uint32_t index, std::span<const CellView> cells) override
    {
        // Counted before anything is copied, so the row that passes the limit is not stored. A
        // cell given twice counts twice, although deliver() later merges the two.
        m_cells += cells.size();
        if (m_cells > m_maxCells)
            return Status::limitExceeded("слишком велик для загрузки в память: на листе больше " +
                                         std::to_string(m_maxCells) + " ячеек");
        Row& row = m_rows.emplace_back(Row{index, {}});
        row.cells.reserve(cells.size());
        for (const CellView& view : cells)
            row.cells.push_back(
                Cell{view.column, view.style,
                     CellValue{view.kind, view.number, view.boolean, view.error, std::string(view.text)}});
        return Status::ok();
    }
    void formulasWithoutValue(std::uint64_t count) override { m_formulasWithoutValue += count; }
    bool restart() override
    {
        m_rows.clear();
        m_cells = 0;
        m_formulasWithoutValue = 0;
        return true;
    }

    // Delivers the rows sorted, the cells of a row given twice merged (a later cell wins), then `merges`.
    Status deliver(RowVisitor& visitor, std::span<const CellRange> merges)
    {
        // The sort must be stable: records of one row keep their arrival order, which is what lets
        // the later cell win below. Rows arriving as 5, 2, 5 become 2, 5, 5, and the two 5s are
        // joined.
        std::stable_sort(m_rows.begin(), m_rows.end(), [](const Row& a, const Row& b) { return a.index < b.index; });
        std::vector<Row> rows;
        for (Row& r : m_rows) {
            if (!rows.empty() && rows.back().index == r.index) {
                for (Cell& c : r.cells)
                    rows.back().cells.push_back(std::move(c));
            } else {
                rows.push_back(std::move(r));
            }
        }
        m_rows.clear();
        std::uint32_t lastRow = 0, lastColumn = 0;
        bool any = false;
        for (Row& r : rows) {
            // Stable again for the same reason: columns 3, 1, 3 become 1, 3, 3, and the second 3
            // replaces the first.
            std::stable_sort(r.cells.begin(), r.cells.end(),
                             [](const Cell& a, const Cell& b) { return a.column < b.column; });
            std::vector<Cell> unique;
            for (Cell& c : r.cells) {
                if (!unique.empty() && unique.back().column == c.column)
                    unique.back() = std::move(c);
                else
                    unique.push_back(std::move(c));
            }
            r.cells = std::move(unique);
            if (r.cells.empty())
                continue;
            // The cells are sorted by now, so back() is the row's rightmost one. The rows ascend,
            // so the last row with cells simply overwrites lastRow.
            lastColumn = any ? std::max(lastColumn, r.cells.back().column) : r.cells.back().column;
            lastRow = r.index;
            any = true;
        }
        std::optional<SheetExtent> extent;
        if (any)
            extent = SheetExtent{lastRow, lastColumn, true};
        if (Status s = visitor.beginSheet(extent); !s)
            return s;
        std::vector<CellView> views;
        for (const Row& r : rows) {
            if (r.cells.empty())
                continue;
            views.clear();
            // The texts are marked persistent because the strings live in `rows`, which lasts
            // until endSheet() below has returned. A RowPipeline relies on this: it keeps such
            // views uncopied and drains its queue in endSheet().
            for (const Cell& c : r.cells)
                views.push_back(CellView{.column = c.column, .style = c.style, .number = c.value.number,
                                         .text = c.value.text, .kind = c.value.kind, .boolean = c.value.boolean,
                                         .error = c.value.error, .persistent = true});
            if (Status s = visitor.row(r.index, views); !s)
                return s;
        }
        if (m_formulasWithoutValue > 0)
            visitor.formulasWithoutValue(m_formulasWithoutValue);
        if (Status s = visitor.merges(merges); !s)
            return s;
        return visitor.endSheet();
    }

private:
    std::uint64_t m_maxCells;
    std::uint64_t m_cells = 0;
    std::uint64_t m_formulasWithoutValue = 0;
    std::vector<Row> m_rows;
};

}  // namespace

// Reads straight into the visitor first and sorts in memory only when the rows prove to be out of
// order. `pass` may therefore run twice and must read the sheet from its beginning each time.
// maxCells limits the second way only.
Status streamSheet(RowVisitor& visitor, std::uint64_t maxCells, const SheetPass& pass)
{
    std::vector<CellRange> merges;
    bool outOfOrder = false;
    Status read = pass(visitor, true, merges, outOfOrder);
    // Checked before `read`, since a pass stopped by the row order also returns a failure, which
    // the second pass makes obsolete.
    if (!outOfOrder) {
        if (!read)
            return read;
        if (Status s = visitor.merges(merges); !s)
            return s;
        return visitor.endSheet();
    }
    // The visitor has to forget the rows it already took, and its beginSheet() too, because
    // deliver() calls that again.
    if (!visitor.restart())
        return Status::invalidFormat("повреждён: строки листа идут не по порядку");
    RowSorter sorter(maxCells);
    // The first pass may have gathered some ranges, which the second would add once more.
    merges.clear();
    if (Status s = pass(sorter, false, merges, outOfOrder); !s)
        return s;
    return sorter.deliver(visitor, merges);
}

Status visitRows(const Sheet& sheet, RowVisitor& visitor)
{
    std::optional<SheetExtent> extent;
    if (auto used = sheet.usedRange())
        extent = SheetExtent{used->lastRow, used->lastColumn, true};
    if (Status s = visitor.beginSheet(extent); !s)
        return s;
    std::vector<CellView> views;
    for (const Row& row : sheet.rows()) {
        if (row.cells.empty())
            continue;
        views.clear();
        // The texts belong to `sheet`, so it must stay unchanged until endSheet() returns.
        for (const Cell& c : row.cells)
            views.push_back(CellView{.column = c.column, .style = c.style, .number = c.value.number,
                                              .text = c.value.text, .kind = c.value.kind,
                                              .boolean = c.value.boolean, .error = c.value.error, .persistent = true});
        if (Status s = visitor.row(row.index, views); !s)
            return s;
    }
    if (Status s = visitor.merges(sheet.merges()); !s)
        return s;
    return visitor.endSheet();
}

Status SheetCollector::row(std::uint32_t index, std::span<const CellView> cells)
{
    m_cells += cells.size();
    if (m_cells > m_maxCells)
        return Status::limitExceeded(m_prefix + "слишком велик для загрузки в память: на листе больше " +
                                     std::to_string(m_maxCells) + " ячеек");
    for (const CellView& view : cells) {
        // A cell that comes again is overwritten field by field, so the last record wins here as
        // well.
        Cell& cell = m_sheet.cellAt(index, view.column);
        cell.style = view.style;
        cell.value.kind = view.kind;
        cell.value.number = view.number;
        cell.value.boolean = view.boolean;
        cell.value.error = view.error;
        cell.value.text.assign(view.text);
    }
    return Status::ok();
}

Status SheetCollector::merges(std::span<const CellRange> ranges)
{
    for (const CellRange& range : ranges)
        m_sheet.addMerge(range);
    return Status::ok();
}

bool SheetCollector::restart()
{
    // Saved first, because the fresh Sheet replaces everything, the name included.
    std::string name = m_sheet.name();
    m_sheet = Sheet(std::move(name));
    m_cells = 0;
    return true;
}

RowBatcher::RowBatcher(RowVisitor& visitor, bool requireOrder) : m_visitor(visitor), m_requireOrder(requireOrder)
{
    // The limit is checked only between rows, so the spare 256 let the last row run over it
    // without a reallocation: after 4,095 cells a row of 257 still fits.
    m_batch.cells.reserve(kBatchCells + 256);
}

// False means the reader must stop: either the order is broken or the visitor failed, and m_error
// says which.
bool RowBatcher::startRow(std::uint32_t row)
{
    // Comes first because it sets m_last for the row just closed, which the tests below depend on.
    finishRow();
    if (m_started && row == m_row) {
        if (m_last == Last::InBatch) {
            // The same row again right after itself: reopen it, so its cells are sorted as one row.
            m_batch.rows.pop_back();
            m_batch.ends.pop_back();
            // `ends` holds running totals, so the previous row's end is where this one begins:
            // with ends 3, 7 the reopened row starts at cell 3.
            m_rowStart = m_batch.ends.empty() ? 0 : m_batch.ends.back();
            m_open = true;
            m_sorted = false;
            return true;
        }
        // A row already handed over cannot be reopened. Without requireOrder it goes out as a
        // second row of the same index, which RowSorter merges.
        if (m_last == Last::Delivered && m_requireOrder) {
            m_outOfOrder = true;
            m_error = Status::invalidFormat("строки листа идут не по порядку");
            return false;
        }
    } else if (m_requireOrder && m_started && row < m_row) {
        m_outOfOrder = true;  // the reader starts again on the sorted path
        m_error = Status::invalidFormat("строки листа идут не по порядку");
        return false;
    }
    // Tested only here, so a row is never split between batches: 4,000 cells and then a row of 500
    // go out together as 4,500.
    if (m_batch.cells.size() >= kBatchCells && !deliver())
        return false;
    // Set even if the row turns out to have no cells, so a lower index after an empty row still
    // counts as out of order.
    m_row = row;
    // Must follow the delivery above, which empties the batch and moves the start back to 0.
    m_rowStart = m_batch.cells.size();
    m_open = true;
    m_started = true;
    m_sorted = true;
    m_last = Last::None;
    return true;
}

void RowBatcher::finishRow()
{
    if (!m_open)
        return;
    m_open = false;
    auto& cells = m_batch.cells;
    if (cells.size() == m_rowStart)
        return;  // a row without cells is no row
    if (!m_sorted) {
        // Out-of-order or repeated cells: the later record of a cell wins.
        const auto first = cells.begin() + static_cast<std::ptrdiff_t>(m_rowStart);
        std::stable_sort(first, cells.end(), [](const CellView& a, const CellView& b) { return a.column < b.column; });
        // Compacts in place, with `out` marking the end of the cells kept: columns 0, 2, 2 shrink
        // to 0, 2, the second 2 overwriting the first.
        auto out = first;
        for (auto in = first; in != cells.end(); ++in) {
            if (out != first && std::prev(out)->column == in->column)
                *std::prev(out) = *in;
            else
                *out++ = *in;
        }
        cells.erase(out, cells.end());
    }
    m_batch.rows.push_back(m_row);
    m_batch.ends.push_back(cells.size());
    m_last = Last::InBatch;
}

bool RowBatcher::deliver()
{
    if (m_batch.rows.empty()) {
        m_batch.clear();
        return true;
    }
    m_error = m_visitor.rows(m_batch);
    // Cleared even after a failure, and also when the visitor swapped in other storage. A visitor
    // that needs the rows later must copy or take them during the call.
    m_batch.clear();
    if (m_last == Last::InBatch)
        m_last = Last::Delivered;
    return m_error.isOk();
}

bool RowBatcher::flush()
{
    finishRow();
    if (!deliver())
        return false;
    // Reported after the rows it belongs to and reset in the same step, so another flush() does
    // not count it again.
    if (m_formulasWithoutValue > 0)
        m_visitor.formulasWithoutValue(std::exchange(m_formulasWithoutValue, 0));
    return true;
}

Status streamBatched(RowVisitor& visitor, std::uint64_t maxCells, const std::function<Status(RowBatcher&)>& read)
{
    if (Status s = visitor.beginSheet(std::nullopt); !s)
        return s;
    // Such a sheet declares no extent and passes on no merges. Each pass gets a new RowBatcher, so
    // no row state carries over from the abandoned one.
    return streamSheet(visitor, maxCells,
                       [&](RowVisitor& into, bool requireOrder, std::vector<CellRange>&, bool& outOfOrder) {
                           RowBatcher batcher(into, requireOrder);
                           Status s = read(batcher);
                           if (s && !batcher.flush())
                               s = batcher.error();
                           // Passed on even when `s` is a failure, since streamSheet() needs it to
                           // choose the sorted pass.
                           outOfOrder = batcher.outOfOrder();
                           return s;
                       });
}

}  // namespace core::sheet

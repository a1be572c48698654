// SPDX-License-Identifier: MIT
// Streaming a sheet: the reader hands its rows, in order, to a visitor; nothing else of the sheet is kept.
#pragma once

#include "core/sheet/workbook.h"
#include "core/util/status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::sheet {

// One cell as the reader sees it. `text` is UTF-8; it is valid during the RowVisitor call, or for as long as
// the batch that holds it, or, when `persistent`, for as long as the file is open (shared strings).
// Packed into 40 bytes: batches of them cross from the reading thread to the writing one, and that traffic is
// a large share of a big sheet's cost. Build one with designated initializers.
struct CellView {
    std::uint32_t column = 0;  // 0-based
    std::uint32_t style = 0;   // index into the file's style table
    double number = 0.0;
    std::string_view text;
    CellKind kind = CellKind::Empty;
    bool boolean = false;
    ErrorCode error = ErrorCode::NA;
    bool persistent = false;
};

// Texts kept in large blocks: a view into the arena stays valid until clear(), also when the arena moves.
class TextArena {
public:
    std::string_view store(std::string_view text);
    void clear();

private:
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<std::size_t> m_capacity;
    std::size_t m_used = 0;  // in the last block
};

// Many rows at once, with the storage of their texts.
struct RowBatch {
    std::vector<std::uint32_t> rows;  // index of each row, increasing
    std::vector<std::size_t> ends;    // end of each row's cells in `cells`
    std::vector<CellView> cells;
    TextArena texts;                  // the texts of cells that are not persistent

    std::size_t rowCount() const { return rows.size(); }
    std::span<const CellView> cellsOf(std::size_t row) const
    {
        const std::size_t begin = row == 0 ? 0 : ends[row - 1];
        return std::span<const CellView>(cells).subspan(begin, ends[row] - begin);
    }
    void clear()
    {
        rows.clear();
        ends.clear();
        cells.clear();
        texts.clear();
    }
};

// The used range a file declares before its cells (xlsx <dimension>) or that a reader measured.
struct SheetExtent {
    std::uint32_t lastRow = 0;     // 0-based
    std::uint32_t lastColumn = 0;  // 0-based
    bool exact = false;            // measured over the cells; otherwise a hint that may be wrong
};

class RowVisitor {
public:
    virtual ~RowVisitor() = default;
    // Before the first row; the extent is nullopt when neither the file nor the reader knows it.
    virtual Status beginSheet(const std::optional<SheetExtent>& extent) { (void)extent; return Status::ok(); }
    // Rows come in increasing order, each with at least one cell, cells sorted by column without duplicates.
    // A failing Status stops the reading and is returned by forEachRow.
    virtual Status row(std::uint32_t index, std::span<const CellView> cells) = 0;
    // Rows in bulk, in the same order. A visitor may take the batch's storage (swapping in other storage);
    // the caller clears `batch` afterwards either way. By default each row goes to row().
    virtual Status rows(RowBatch& batch);
    // The merged ranges, after the last row.
    virtual Status merges(std::span<const CellRange> ranges) { (void)ranges; return Status::ok(); }
    // Formula cells the file holds without their result (given as empty cells, or not at all): `count` more
    // of them, told after the rows they are in. A restart() forgets them with the rows.
    virtual void formulasWithoutValue(std::uint64_t count) { (void)count; }
    virtual Status endSheet() { return Status::ok(); }
    // The reader found rows out of order and would deliver the sheet again from its first row, sorted.
    // Return true after forgetting everything received so far; false makes forEachRow fail.
    virtual bool restart() { return false; }
};

// Hands the rows of an in-memory sheet to `visitor` (beginSheet with the exact extent, rows, merges, endSheet).
Status visitRows(const Sheet& sheet, RowVisitor& visitor);

// Fills a Sheet from rows in any order; refuses more than `maxCells` cells (LimitExceeded, the message led by
// `messagePrefix`).
class SheetCollector final : public RowVisitor {
public:
    SheetCollector(Sheet& sheet, std::uint64_t maxCells, std::string messagePrefix = {})
        : m_sheet(sheet), m_maxCells(maxCells), m_prefix(std::move(messagePrefix)) {}
    Status row(std::uint32_t index, std::span<const CellView> cells) override;
    Status merges(std::span<const CellRange> ranges) override;
    bool restart() override;

private:
    Sheet& m_sheet;
    std::uint64_t m_maxCells;
    std::string m_prefix;
    std::uint64_t m_cells = 0;
};

// One pass of a reader over a sheet's cells into `into`: with `requireOrder` it stops at a row that comes after
// a later one and sets `outOfOrder`; the sheet's merged areas go to `merges`.
using SheetPass = std::function<Status(RowVisitor& into, bool requireOrder, std::vector<CellRange>& merges,
                                       bool& outOfOrder)>;
// Streams a sheet the caller has begun to `visitor` in one pass, then its merges, and ends it. When the rows
// turn out out of order (rare writers), the visitor starts again and a second pass gathers the sheet in
// memory (up to `maxCells`) to deliver it sorted.
Status streamSheet(RowVisitor& visitor, std::uint64_t maxCells, const SheetPass& pass);

// The cells a sheet whose rows are out of order may have: they are gathered and sorted in memory, about 60
// bytes each, and this keeps that within a hundred-odd megabytes.
inline constexpr std::uint64_t kMaxSortedCells = 1'000'000;

// How readers build batches: cells are added row by row; a row's cells may come in any column order (later
// ones win); a full batch goes to the visitor. The steps answer true to go on and keep a failure in error():
// a Status per cell would cost more than the cell.
class RowBatcher {
public:
    // With `requireOrder`, a row that comes after a later row stops the batcher (outOfOrder()).
    RowBatcher(RowVisitor& visitor, bool requireOrder);

    // Call before the cells of `row`, and before decoding each cell whose text is to be kept (keep()).
    bool startCell(std::uint32_t row)
    {
        if (m_open && row == m_row)
            return true;
        return startRow(row);
    }
    // The slot of the next cell of the row started last; fill it, then call added().
    CellView& next()
    {
        m_batch.cells.emplace_back();
        return m_batch.cells.back();
    }
    void added()
    {
        const std::size_t n = m_batch.cells.size();
        if (n >= m_rowStart + 2 && m_batch.cells[n - 2].column >= m_batch.cells[n - 1].column)
            m_sorted = false;
    }
    // A copy of `text` that lives as long as the batch.
    std::string_view keep(std::string_view text) { return m_batch.texts.store(text); }
    // A formula cell without its result was read (`cells` of them): told to the visitor at flush().
    void formulaWithoutValue(std::uint64_t cells = 1) { m_formulasWithoutValue += cells; }
    // Ends the last row and hands everything to the visitor.
    bool flush();
    bool outOfOrder() const { return m_outOfOrder; }
    const Status& error() const { return m_error; }

private:
    bool startRow(std::uint32_t row);
    void finishRow();
    bool deliver();

    RowVisitor& m_visitor;
    bool m_requireOrder;
    RowBatch m_batch;
    std::uint32_t m_row = 0;
    std::size_t m_rowStart = 0;
    bool m_open = false;
    bool m_started = false;
    bool m_sorted = true;
    bool m_outOfOrder = false;
    enum class Last { None, InBatch, Delivered } m_last = Last::None;  // where the last row with cells went
    std::uint64_t m_formulasWithoutValue = 0;  // not yet told
    Status m_error;
};

// Begins the sheet and streams it with streamSheet, the cells coming from `read` through a batcher; for
// readers whose files hold no merged areas.
Status streamBatched(RowVisitor& visitor, std::uint64_t maxCells, const std::function<Status(RowBatcher&)>& read);

}  // namespace core::sheet

// SPDX-License-Identifier: MIT
// Streaming a sheet: the reader hands its rows, in order, to a visitor; nothing else of the sheet is kept.
#pragma once

#include "core/sheet/workbook.h"
#include "core/util/status.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace core::sheet {

// One cell as the reader sees it. `text` is UTF-8 and valid only during the RowVisitor::row call.
struct CellView {
    std::uint32_t column = 0;  // 0-based
    CellKind kind = CellKind::Empty;
    std::uint32_t style = 0;   // index into the file's style table
    double number = 0.0;
    bool boolean = false;
    ErrorCode error = ErrorCode::NA;
    std::string_view text;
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
    // The merged ranges, after the last row.
    virtual Status merges(std::span<const CellRange> ranges) { (void)ranges; return Status::ok(); }
    virtual Status endSheet() { return Status::ok(); }
    // The reader found rows out of order and would deliver the sheet again from its first row, sorted.
    // Return true after forgetting everything received so far; false makes forEachRow fail.
    virtual bool restart() { return false; }
};

}  // namespace core::sheet

namespace core::sheet {

// Hands the rows of an in-memory sheet to `visitor` (beginSheet with the exact extent, rows, merges, endSheet).
Status visitRows(const Sheet& sheet, RowVisitor& visitor);

}  // namespace core::sheet

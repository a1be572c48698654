// SPDX-License-Identifier: MIT
// The active sheet of a workbook file as the texts its cells show in a CSV export, held compactly for viewing.
#pragma once

#include "core/sheet/workbook.h"
#include "core/util/status.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tools::sheetview {

class SheetTexts {
public:
    // Reads the active sheet of the workbook at `path` (any format the engine reads, by content). On failure the
    // Status message is the engine's, Russian, naming the file.
    static core::Result<SheetTexts> load(const std::filesystem::path& path);

    // Row 1 to the last used row, column 1 to the last used column (0 and 0 for a sheet without cells).
    std::uint32_t rowCount() const { return m_rowCount; }
    std::uint32_t columnCount() const { return m_columnCount; }
    // The cell's text (UTF-8) as the CSV gets it, before quoting; empty for an empty or absent cell.
    std::string_view text(std::uint32_t row, std::uint32_t column) const;
    // True for a number (dates included), shown right-aligned.
    bool isNumber(std::uint32_t row, std::uint32_t column) const;

    const std::vector<core::sheet::CellRange>& merges() const { return m_merges; }
    const std::string& sheetName() const { return m_sheetName; }
    const std::string& fileName() const { return m_fileName; }

private:
    friend class SheetTextsBuilder;
    struct Row {
        std::uint32_t index;
        std::size_t firstCell;  // into m_cells; the row's cells run to the next row's first
    };
    // 16 bytes a cell: a million-row register stays within a few hundred megabytes.
    struct Cell {
        std::uint32_t column;
        std::uint32_t length;
        std::uint64_t offsetAndKind;  // offset into m_text, shifted left by 3, with the CellKind below it
        std::size_t offset() const { return static_cast<std::size_t>(offsetAndKind >> 3); }
        core::sheet::CellKind kind() const { return static_cast<core::sheet::CellKind>(offsetAndKind & 7); }
    };
    const Cell* find(std::uint32_t row, std::uint32_t column) const;

    std::vector<Row> m_rows;
    std::vector<Cell> m_cells;
    std::string m_text;
    std::vector<core::sheet::CellRange> m_merges;
    std::uint32_t m_rowCount = 0;
    std::uint32_t m_columnCount = 0;
    std::string m_sheetName;
    std::string m_fileName;
};

}  // namespace tools::sheetview

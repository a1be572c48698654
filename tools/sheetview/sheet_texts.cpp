// SPDX-License-Identifier: MIT
#include "tools/sheetview/sheet_texts.h"

#include "core/sheet/cell_text.h"
#include "core/sheet/row_visitor.h"
#include "core/sheet/workbook_file.h"

#include <algorithm>

namespace tools::sheetview {

// Streams the rows into the compact form: one text pool, one entry per cell, one per row.
class SheetTextsBuilder : public core::sheet::RowVisitor {
public:
    // Keeps references only, so the texts and the open workbook must outlive the builder. The
    // formats and the date system are read from the file while rows arrive.
    SheetTextsBuilder(SheetTexts& texts, const core::sheet::WorkbookFile& file) : m_texts(texts), m_file(file) {}

    core::Status row(std::uint32_t index, std::span<const core::sheet::CellView> cells) override
    {
        // A row stores just the index of its first cell; its end is the next row's start. Rows
        // must therefore arrive in ascending order, and their cells in ascending columns, for the
        // binary searches in find().
        m_texts.m_rows.push_back({index, m_texts.m_cells.size()});
        for (const core::sheet::CellView& cell : cells) {
            // An offset is kept instead of a pointer, since the pool may move as it grows. Offset
            // and kind share one number, the kind in the low three bits: offset 10 with a kind of
            // value 1 gives 10 * 8 + 1 = 81.
            const std::size_t offset = m_texts.m_text.size();
            appendText(cell);
            m_texts.m_cells.push_back({cell.column, static_cast<std::uint32_t>(m_texts.m_text.size() - offset),
                                       (std::uint64_t{offset} << 3) | static_cast<std::uint64_t>(cell.kind)});
            m_texts.m_columnCount = std::max(m_texts.m_columnCount, cell.column + 1);
        }
        // Counts up to the last row seen, gaps included: one row with index 9 makes 10.
        m_texts.m_rowCount = index + 1;
        return core::Status::ok();
    }

    core::Status beginSheet(const std::optional<core::sheet::SheetExtent>& extent) override
    {
        // The declared extent, when believable, saves the vectors' regrowth (and its peak of twice the size).
        if (extent) {
            // Widened to 64 bits before the sums. Last row 999 and last column 9 give 1000 * 10 =
            // 10,000 cells, which are reserved; a full .xlsx grid of 1,048,576 by 16,384 is over
            // 17 billion and reserves nothing, so the vectors grow as cells come.
            const std::uint64_t rows = std::uint64_t{extent->lastRow} + 1;
            const std::uint64_t cells = rows * (std::uint64_t{extent->lastColumn} + 1);
            if (cells <= kReserveLimit) {
                m_texts.m_rows.reserve(static_cast<std::size_t>(rows));
                m_texts.m_cells.reserve(static_cast<std::size_t>(cells));
            }
        }
        return core::Status::ok();
    }

    core::Status merges(std::span<const core::sheet::CellRange> ranges) override
    {
        m_texts.m_merges.assign(ranges.begin(), ranges.end());
        return core::Status::ok();
    }

    bool restart() override
    {
        // Everything gathered from rows goes together, because the row and cell entries index into
        // the vectors and the pool. The file and sheet names stay, and true tells the reader that
        // it may start again.
        m_texts.m_rows.clear();
        m_texts.m_cells.clear();
        m_texts.m_text.clear();
        m_texts.m_merges.clear();
        m_texts.m_rowCount = m_texts.m_columnCount = 0;
        return true;
    }

private:
    static constexpr std::uint64_t kReserveLimit = 50'000'000;

    void appendText(const core::sheet::CellView& cell)
    {
        using core::sheet::CellKind;
        switch (cell.kind) {
        // Adds nothing, so an empty cell is stored with length 0 and still has its place in the
        // row.
        case CellKind::Empty:
            break;
        case CellKind::Number: {
            static const core::sheet::FormatInfo kGeneral;
            const auto& formats = m_file.formats();
            // A style number beyond the format table falls back to a default FormatInfo instead of
            // reading past its end.
            core::sheet::appendNumberText(m_texts.m_text, cell.number,
                                          cell.style < formats.size() ? formats[cell.style] : kGeneral,
                                          m_file.date1904());
            break;
        }
        case CellKind::Text:
            m_texts.m_text += cell.text;
            break;
        case CellKind::Boolean:
            m_texts.m_text += cell.boolean ? "ИСТИНА" : "ЛОЖЬ";
            break;
        case CellKind::Error:
            m_texts.m_text += core::sheet::errorText(cell.error);
            break;
        }
    }

    SheetTexts& m_texts;
    const core::sheet::WorkbookFile& m_file;
};

core::Result<SheetTexts> SheetTexts::load(const std::filesystem::path& path)
{
    auto opened = core::sheet::openWorkbookFile(path);
    if (!opened)
        return opened.status();
    core::sheet::WorkbookFile& file = *opened.value();
    SheetTexts texts;
    texts.m_fileName = file.displayName();
    // A workbook without sheets is not an error: the result has its file name and no rows.
    if (file.sheetCount() == 0)
        return texts;
    const std::size_t active = file.activeSheet();
    texts.m_sheetName = file.sheets()[active].name;
    SheetTextsBuilder builder(texts, file);
    // A failure midway returns the status alone; the partly filled texts are dropped.
    if (core::Status read = file.forEachRow(active, builder); !read)
        return read;
    return texts;
}

const SheetTexts::Cell* SheetTexts::find(std::uint32_t row, std::uint32_t column) const
{
    auto r = std::lower_bound(m_rows.begin(), m_rows.end(), row,
                              [](const Row& entry, std::uint32_t value) { return entry.index < value; });
    if (r == m_rows.end() || r->index != row)
        return nullptr;
    // With rows 0 and 4 starting at cells 0 and 3, and 5 cells in all, row 0 owns cells 0 to 2 and
    // row 4, being last, runs to the end. Asking for row 2 lands on row 4, whose index differs,
    // and has returned nullptr above.
    const std::size_t end = r + 1 == m_rows.end() ? m_cells.size() : (r + 1)->firstCell;
    auto first = m_cells.begin() + static_cast<std::ptrdiff_t>(r->firstCell);
    auto last = m_cells.begin() + static_cast<std::ptrdiff_t>(end);
    auto c = std::lower_bound(first, last, column,
                              [](const Cell& entry, std::uint32_t value) { return entry.column < value; });
    return c != last && c->column == column ? &*c : nullptr;
}

std::string_view SheetTexts::text(std::uint32_t row, std::uint32_t column) const
{
    const Cell* cell = find(row, column);
    // The view points into the pool, so it lasts no longer than this object. A missing cell and an
    // empty one both give an empty view.
    return cell ? std::string_view(m_text).substr(cell->offset(), cell->length) : std::string_view();
}

bool SheetTexts::isNumber(std::uint32_t row, std::uint32_t column) const
{
    const Cell* cell = find(row, column);
    return cell && cell->kind() == core::sheet::CellKind::Number;
}

}  // namespace tools::sheetview

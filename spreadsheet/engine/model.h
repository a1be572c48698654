// SPDX-License-Identifier: MIT
// The built-in engine's state behind its automation objects: the application, its workbooks, and the
// rectangle of cells a Range stands for, with the helpers the objects share.
#pragma once

#include "spreadsheet/automation.h"

#include "core/sheet/workbook.h"
#include "core/sheet/workbook_file.h"
#include "core/util/status.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spreadsheet::engine {

// SaveAs file formats and other constants of the automation model.
inline constexpr std::int64_t kFormatCsv = 6;
inline constexpr std::int64_t kFormatWorkbookNormal = -4143;
inline constexpr std::int64_t kFormatExcel8 = 56;
inline constexpr std::int64_t kLineStyleNone = -4142;
// Borders(index): edges of a range.
inline constexpr std::int64_t kEdgeLeft = 7, kEdgeTop = 8, kEdgeBottom = 9, kEdgeRight = 10;
inline constexpr std::int64_t kInsideVertical = 11, kInsideHorizontal = 12;
// Days between the 1900 and the 1904 date systems.
inline constexpr double kDate1904Offset = 1462.0;
// A put on more cells than this is refused rather than filling memory; "all cells" puts go to the sheet's default.
inline constexpr std::uint64_t kMaxCellsPerPut = 10'000'000;

struct BookState {
    std::string name;                // "Книга1", or the file name
    std::filesystem::path fullName;  // the file it was opened from or last saved as; empty for a new one
    std::unique_ptr<core::sheet::WorkbookFile> file;  // the opened file, kept for streaming its sheets
    std::optional<core::sheet::Workbook> model;       // cells in memory: a new workbook, or loaded on first access
    bool modified = false;                            // cells, formats or sheets changed since the open
    std::size_t activeSheet = 0;
    std::optional<std::string> title;
    std::optional<std::string> subject;
    bool closed = false;
    // Of the last CSV saved: text cells with characters code page 1251 lacks, written as "?".
    std::uint64_t unencodableCells = 0;
    // Of the last CSV saved: formula cells the file held without their result, written empty.
    std::uint64_t formulasWithoutValue = 0;

    std::size_t sheetCount() const { return model ? model->sheetCount() : (file ? file->sheetCount() : 0); }
    std::string sheetName(std::size_t index) const;
    // The cells in memory, read from the file the first time they are needed.
    core::Status ensureModel();
};

struct AppState {
    bool visible = false;
    bool displayAlerts = true;
    bool quit = false;
    std::int64_t hwnd = 0;
    int newBooks = 0;
    std::vector<std::shared_ptr<BookState>> books;
    std::shared_ptr<BookState> active;

    ~AppState();
    void activate(std::shared_ptr<BookState> book);
    void close(const std::shared_ptr<BookState>& book);
};

// A new application with a window handle of its own, findable through applicationOfWindow() while it lives.
std::shared_ptr<AppState> newApplication();
std::shared_ptr<AppState> applicationOfWindow(std::int64_t hwnd);

// A rectangle of one sheet, or all of its cells.
struct RangeRef {
    std::shared_ptr<BookState> book;
    std::size_t sheet = 0;
    core::sheet::CellRange area;
    bool all = false;

    std::uint64_t cellCount() const
    {
        return std::uint64_t{area.lastRow - area.firstRow + 1} * (area.lastColumn - area.firstColumn + 1);
    }
};

// Which edges of a cell a border put reaches, by the cell's place in the range.
struct EdgeMask {
    bool left = false, right = false, top = false, bottom = false;
    auto operator<=>(const EdgeMask&) const = default;
};

std::string lower(std::string_view text);

Outcome fail(std::string reason);
Outcome badCount();
Outcome fromStatus(const core::Status& status);
Outcome checkBook(const BookState& book);

// The model's sheet of a range, loading the file's cells on first access.
core::Result<core::sheet::Sheet*> sheetOf(RangeRef& ref);
// Applies `change` to the style of every cell of the range (for all cells: the sheet's default and every
// present cell), keeping each cell's other attributes.
core::Status restyle(RangeRef& ref, const std::function<void(core::sheet::Style&, const EdgeMask&)>& change,
                     const std::function<EdgeMask(std::uint32_t, std::uint32_t)>& edgesAt = {});
// The one value every cell of the range shares, or Empty when they differ (as automation answers Null).
Outcome commonStyleValue(RangeRef& ref, const std::function<Variant(const core::sheet::Style&)>& read);

}  // namespace spreadsheet::engine

// SPDX-License-Identifier: MIT
// Streaming an in-memory sheet through the same visitor interface as the file readers.
#include "core/sheet/row_visitor.h"

#include <vector>

namespace core::sheet {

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
        for (const Cell& c : row.cells)
            views.push_back(CellView{c.column, c.value.kind, c.style, c.value.number, c.value.boolean, c.value.error,
                                     c.value.text});
        if (Status s = visitor.row(row.index, views); !s)
            return s;
    }
    if (Status s = visitor.merges(sheet.merges()); !s)
        return s;
    return visitor.endSheet();
}

}  // namespace core::sheet

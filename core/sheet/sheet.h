// SPDX-License-Identifier: MIT
// Public face of the spreadsheet file engine: the workbook model, opening workbook files of any supported
// kind, streaming or loading their sheets, and the CSV export.
#pragma once

#include "core/sheet/cell_text.h"
#include "core/sheet/csv_writer.h"
#include "core/sheet/row_visitor.h"
#include "core/sheet/workbook.h"
#include "core/sheet/workbook_file.h"

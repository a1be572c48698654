// SPDX-License-Identifier: MIT
// Writer of BIFF8 workbooks (.xls, Excel 97-2003) from the workbook model.
#pragma once

#include "core/sheet/workbook.h"
#include "core/util/status.h"

#include <filesystem>
#include <string>

namespace core::sheet::writer {

// BIFF8 sheet limits.
inline constexpr std::uint32_t kBiff8MaxRows = 65536;
inline constexpr std::uint32_t kBiff8MaxColumns = 256;

// The Workbook stream: globals (code page 1200, fonts, number formats, XF records with fonts, formats,
// alignment and borders, sheets, shared strings with CONTINUE) and one substream per sheet (cells, the
// sheet's default cell format, merged areas, window settings). Dates are numbers whose XF has a date format.
// The same model always gives the same bytes.
// LimitExceeded (reason in Russian) when a cell lies beyond 65,536 rows or 256 columns, or the workbook has
// more distinct cell formats than the format holds. Merged areas reaching beyond the limits are clipped.
core::Result<std::string> biff8WorkbookStream(const Workbook& workbook);

// The whole .xls file: the Workbook stream with SummaryInformation (title, subject) and
// DocumentSummaryInformation in a compound file.
core::Result<std::string> xlsFileBytes(const Workbook& workbook);

// Writes xlsFileBytes to `path` through a temporary file renamed over it; a plain file at `path` that holds
// those bytes already is left untouched.
core::Status writeXlsFile(const Workbook& workbook, const std::filesystem::path& path);

}  // namespace core::sheet::writer

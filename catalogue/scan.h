// SPDX-License-Identifier: MIT
// The folder scan behind the catalogue: workbooks with their CSV twins, and the names as the table stores them.
#pragma once

#include "core/text/date.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue::detail {

struct ScannedWorkbook {
    std::filesystem::path name;  // as on disk, without folder
    std::uintmax_t size = 0;
    core::text::Date date;
    std::filesystem::path csvName;  // as on disk; empty when there is no twin
    std::uintmax_t csvSize = 0;
    core::text::Date csvDate;
    bool hasCsv() const { return !csvName.empty(); }
};

// The plain, visible files of `folder` matching "*.xls", then those matching "*.xlsx" (letter case ignored),
// each pass in the byte order of the names, each with its twin: the plain file whose name equals the
// workbook's base name + ".csv" without regard to letter case (the exactly spelt one when several match).
// Hidden means a name starting with "." or "~$" (lock files that spreadsheet programs leave). A folder that
// does not exist or cannot be read gives nothing; an entry that cannot be examined is skipped.
std::vector<ScannedWorkbook> scanFolder(const std::filesystem::path& folder);

// True for a path that names its folder whatever the current directory is ("/x", "C:\\x", and on Windows the
// bare drive "C:" that stands for a drive's root in the working folder).
bool isFullPath(const std::filesystem::path& folder);

// Runs body(begin, end) over [0, count) in slices on up to eight threads (one when count is small), and
// returns when all are done. The slices are disjoint: bodies that write only their own elements need no lock.
void forEachSlice(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& body);

// A UTF-8 file name in code page 1251, lower-cased: characters the code page lacks become their closest
// letter (accents dropped) or "?". Not cut to any width.
std::string tableName(std::string_view utf8Name);

// The twin's name as the table stores it: the table name of the workbook without its last extension + ".csv".
std::string tableCsvName(std::string_view utf8WorkbookName);

}  // namespace catalogue::detail

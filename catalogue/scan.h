// SPDX-License-Identifier: MIT
// The folder scan behind the catalogue: workbooks with their CSV twins, and the names as the table stores them.
#pragma once

#include "core/text/date.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue::detail {

// One workbook of a scan. The texts point into the FolderScan that holds the row.
struct ScannedWorkbook {
    std::string_view name;       // as on disk, without folder, UTF-8
    std::string_view tableName;  // the name as the table stores it before cutting (tableName())
    std::uintmax_t size = 0;
    core::text::Date date;
    std::string_view csvName;  // the twin as on disk, UTF-8; empty when there is no twin
    std::uintmax_t csvSize = 0;
    core::text::Date csvDate;
    bool hasCsv() const { return !csvName.empty(); }
};

struct FolderScan {
    std::vector<ScannedWorkbook> rows;
    std::shared_ptr<const void> text;  // owns what the rows' texts point into; moving the scan keeps them valid
};

// The plain, visible files of `folder` matching "*.xls", then those matching "*.xlsx" (letter case ignored),
// each pass in the byte order of the names, each with its twin: the plain file whose name equals the
// workbook's base name + ".csv" without regard to letter case (the exactly spelt one when several match).
// Hidden means a name starting with "." or "~$" (lock files that spreadsheet programs leave). A folder that
// does not exist or cannot be read gives nothing; an entry that cannot be examined is skipped.
FolderScan scanFolder(const std::filesystem::path& folder);

// True for a path that names its folder whatever the current directory is ("/x", "C:\\x", and on Windows the
// bare drive "C:" that stands for a drive's root in the working folder).
bool isFullPath(const std::filesystem::path& folder);

// Runs body(begin, end) over [0, count) in slices on up to eight threads (one when count is small), and
// returns when all are done. The slices are disjoint: bodies that write only their own elements need no lock.
// An exception from a body is thrown here once every slice has ended (the first one, when several throw).
void forEachSlice(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& body);

// A UTF-8 file name in code page 1251, lower-cased: characters the code page lacks become their closest
// letter (accents dropped) or "?". Not cut to any width.
std::string tableName(std::string_view utf8Name);

// The twin's name as the table stores it: the table name of the workbook without its last extension + ".csv".
std::string tableCsvName(std::string_view utf8WorkbookName);

}  // namespace catalogue::detail

// SPDX-License-Identifier: MIT
// Public face of the file catalogue: the table of workbooks and their CSV twins, its six tags and its report.
//
// The catalogue lives in the process's work areas (core::dbf::workAreas()). After MYUSEDBFINDEX it is open
// exclusively under the alias "DBMAIN"; the grid reads and writes it through
//     core::dbf::Table& table = core::dbf::workAreas().table(catalogue::kMainAlias);
// (keyCount, goTop, skip, keyNo, recNo, goTo, goToKey, get/put, setOrder, setDescending: see core/dbf/table.h).
// Field numbers for get/put are the kField* constants below. To close it (shutdown, or before a rebuild):
//     core::dbf::workAreas().closeAll();
#pragma once

#include "core/util/reporter.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue {

inline constexpr std::string_view kMainAlias = "DBMAIN";  // the catalogue while the main window lives
inline constexpr std::string_view kFillAlias = "TMP2";    // the catalogue while it is being filled
inline constexpr std::string_view kCodePage = "RU1251";

// Field numbers (0-based) of the catalogue row, in table order.
inline constexpr std::size_t kFieldFile1 = 0;  // C 35: workbook name, lower-cased, code page 1251
inline constexpr std::size_t kFieldSize1 = 1;  // N 10: workbook size in bytes
inline constexpr std::size_t kFieldDate1 = 2;  // D: workbook last-write date (local)
inline constexpr std::size_t kFieldFile2 = 3;  // C 35: CSV twin name ("" when none)
inline constexpr std::size_t kFieldSize2 = 4;  // N 10: CSV twin size, 0 when none
inline constexpr std::size_t kFieldDate2 = 5;  // D: CSV twin date, empty when none
inline constexpr std::size_t kFieldLconv = 6;  // L: converted
inline constexpr std::size_t kNameWidth = 35;
inline constexpr std::uintmax_t kLargestSize = 9'999'999'999;  // what SIZE1 and SIZE2 hold at most

// Builds the catalogue table at `tablePath` from the workbooks ("*.xls", then "*.xlsx", letter case ignored)
// of `folder`: one record per workbook with its CSV twin; then closes it and deletes any index file beside it.
// A folder that is missing, cannot be read or is not a full path gives an empty table. A size beyond the
// field's 10 digits is stored as kLargestSize. Also records the real names on disk of every workbook and
// twin (realNames()). An index file that another running copy holds is left alone.
// Requires: the table is not open. Throws core::Fault when a table operation fails (for example a read-only
// table folder, or a table that another running copy holds).
void MYCREATEDBFDIR(const std::filesystem::path& tablePath, const std::filesystem::path& folder);

// Opens the table at `tablePath` in the first free work area under "DBMAIN" (exclusive, read-write, RU1251),
// creates the six tags FILE1, SIZE1, DATE1, FILE2, SIZE2, DATE2 when it has no orders, makes order 1
// controlling and goes to its first record; the other tags, and the index file, are finished on a thread of
// their own (finishIndex). Returns the index file list: the full path of the index file that holds order 1, or
// nothing when the table has no order. Throws core::Fault when a table operation fails.
// `whenIndexed`, when given, runs once they are done, on the thread that built them (see
// core::dbf::Table::createTagsInBackground): it may only tell the thread that then calls finishIndex.
std::vector<std::filesystem::path> MYUSEDBFINDEX(const std::filesystem::path& tablePath,
                                                 std::function<void()> whenIndexed = {});

// Waits until the tags that MYUSEDBFINDEX builds after the first, and the index file, are done (a call that
// needs them waits by itself; see core::dbf::Table::createTagsInBackground). Throws core::Fault when building
// them or writing the index failed.
void finishIndex();

// The open-table report of the selected table (UTF-8, CR LF line breaks). Leaves the controlling order and
// the record position as they were.
std::string baseCurrentText();
// Shows baseCurrentText() in an information box titled "Open databases".
void BASE_CURRENT(core::Reporter& reporter);

// The names on disk, without folder, of the workbook and of its twin of a catalogue record (the table holds
// only lower-cased, cut, code page 1251 forms). `csv` is empty when the record has no twin.
struct RealNames {
    std::filesystem::path workbook;
    std::filesystem::path csv;
};
// For records of the last build; for others (or before any build) the names the open table holds, decoded.
RealNames realNames(std::uint32_t recordNumber);
// Records `csvName` as the twin of record `recordNumber` (after a conversion has written it).
void setRealCsvName(std::uint32_t recordNumber, const std::filesystem::path& csvName);

}  // namespace catalogue

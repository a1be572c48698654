// SPDX-License-Identifier: MIT
// Conversion of a payment-register workbook into its CSV twin: the export, the post-processing, viewing.
#pragma once

#include "convert/window_controls.h"
#include "core/text/date.h"
#include "core/util/reporter.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace convert {

// What a conversion produced: the CSV's name without folder, its size in bytes and its last-write date,
// read from disk after the run (size -1 and the empty date when no file is there).
struct ConversionResult {
    std::string csvName;  // UTF-8
    std::int64_t size = -1;
    core::text::Date date;
    bool operator==(const ConversionResult&) const = default;
};

// Starts `program` with `arguments` (no shell) without waiting; false when it could not be started.
using ProgramStarter = std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& arguments)>;
// Shows a file to the user (the CSV in Notepad, a workbook in the sheet viewer).
using FileOpener = std::function<void(const std::filesystem::path& file)>;
// Appends a report to the error log: what failed, and where.
using ErrorLogger = std::function<void(const std::string& error, const std::string& where)>;

// What a conversion talks to; the window supplies the real ones, tests their recorders.
struct ConversionServices {
    core::Reporter* reporter = nullptr;     // boxes; required
    WindowControls* window = nullptr;       // "Win_Cnvrt"; nullptr: no progress display
    FileOpener openCsv;                     // opens the finished CSV; empty: nothing is opened
    ErrorLogger logError;                   // engine refusals; empty: not logged
    int dateEpoch = 1950;                   // first year of the two-digit year window (current year - 50)
    std::chrono::milliseconds pumpInterval{16};  // least time between two pumps of the window's messages
};

// Services with the process-wide date window and Notepad as the opener, for `reporter` and `window`.
ConversionServices defaultServices(core::Reporter& reporter, WindowControls* window);

// The CSV twin's name: the workbook name up to and including its last ".", then "csv"; "csv" without a ".".
std::string csvNameFor(std::string_view workbookName);

// `name` (UTF-8) inside `folder`.
std::filesystem::path fileIn(const std::filesystem::path& folder, std::string_view name);
// A path as UTF-8 text, as messages show it.
std::string displayPath(const std::filesystem::path& path);

// The Notepad stand-in beside the running program (notepad.exe of the system on Windows).
std::filesystem::path notepadProgram();
// An opener that starts Notepad on the file, the path as its one argument, through `starter`.
FileOpener notepadOpener(ProgramStarter starter);
FileOpener notepadOpener();  // through platform::startDetached

// Post-processes the exported CSV `csvName` in `workingFolder` into the payment register: drops the title
// lines before the first dated line, keeps the lines of seven or more fields, totals field 7, replaces the CSV
// with the kept lines (atomically), drives the progress of `services.window` ("Status2", "Bar_2"), shows the
// result box (a stop box when the total is 0), then opens the CSV. `workbookName` is named in the
// wrong-format box. An unreadable or missing CSV is processed as empty.
ConversionResult PROCESSINGCSV(const std::filesystem::path& workingFolder, const std::string& csvName,
                               const std::string& workbookName, const ConversionServices& services);

}  // namespace convert

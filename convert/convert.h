// SPDX-License-Identifier: MIT
// Conversion of a payment-register workbook into its CSV twin: the export, the post-processing, viewing.
#pragma once

#include "convert/payment_register.h"
#include "convert/window_controls.h"
#include "core/text/date.h"
#include "core/util/reporter.h"
#include "core/util/status.h"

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
using ProgramStarter =
    std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& arguments)>;
// Appends a report to the error log: what failed, and where.
using ErrorLogger = std::function<void(const std::string& error, const std::string& where)>;
// Runs `work` to its end and returns, rethrowing what it threw. The conversion window runs the export on a
// worker thread this way while its own messages (the animation, repaints) go on.
using WorkRunner = std::function<void(const std::function<void()>& work)>;

// What a conversion talks to; the window supplies the real ones, tests their recorders.
struct ConversionServices {
    core::Reporter* reporter = nullptr;     // boxes; required
    WindowControls* window = nullptr;       // "Win_Cnvrt"; nullptr: no progress display
    ProgramStarter startProgram;            // Notepad on the finished CSV, the sheet viewer; empty: nothing is started
    ErrorLogger logError;                   // engine refusals; empty: not logged
    WorkRunner runWork;                     // runs the export; empty: on the calling thread
    int dateEpoch = 1950;                   // first year of the two-digit year window (current year - 50)
    std::chrono::milliseconds pumpInterval{16};  // least time between two pumps of the window's messages
};

// Services with the process-wide date window, programs started detached, for `reporter` and `window`.
ConversionServices defaultServices(core::Reporter& reporter, WindowControls* window = nullptr);

// The CSV twin's name: the workbook name up to and including its last ".", then "csv"; "csv" without a ".".
std::string csvNameFor(std::string_view workbookName);

// `name` (UTF-8) inside `folder`.
std::filesystem::path fileIn(const std::filesystem::path& folder, std::string_view name);
// A path as UTF-8 text, as messages show it.
std::string displayPath(const std::filesystem::path& path);

// The Notepad stand-in beside the running program (the system's notepad.exe on Windows).
std::filesystem::path notepadProgram();
// The workbook viewer beside the running program, which stands in for the visible spreadsheet application.
std::filesystem::path sheetViewProgram();

// Shows `file` in Notepad, the path as the one argument, without waiting. Nothing is reported when it cannot
// be started.
void openInNotepad(const std::filesystem::path& file, const ProgramStarter& starter);
void openInNotepad(const std::filesystem::path& file);  // started detached

// The post-processing of a CSV without window or boxes (the command-line converter): the file read whole (an
// unreadable one as empty), its register kept and written back atomically.
struct RegisterFileRun {
    RegisterLayout layout;
    RegisterTotals totals;
    core::Status written;  // the rewrite's outcome; on failure the file is as it was
};
RegisterFileRun rewriteRegisterFile(const std::filesystem::path& csv, int dateEpoch);

// Post-processes the exported CSV `csvName` in `workingFolder` into the payment register: drops the title
// lines before the first dated line, keeps the lines of seven or more fields, totals field 7, replaces the CSV
// with the kept lines (atomically), drives the progress of `services.window` ("Status2", "Bar_2"), shows the
// result box (a stop box when the total is 0), then opens the CSV. `workbookName` is named in the
// wrong-format box. An unreadable or missing CSV is processed as empty.
ConversionResult PROCESSINGCSV(const std::filesystem::path& workingFolder, const std::string& csvName,
                               const std::string& workbookName, const ConversionServices& services);

// The export: when the application is there (ISEXCELFOUND, which tells the user otherwise), a hidden one opens
// `workbookName` in `workingFolder` and saves it as `csvName` beside it, after deleting the CSV already there.
// True when the CSV was saved. A CSV that cannot be deleted gives the deletion message; a workbook the
// application cannot open or save gives a stop box naming it and the reason, and a report in the error log.
// Other failing calls throw core::Fault. The export itself runs through `services.runWork`.
bool XLSTOCSV(const std::string& workbookName, const std::filesystem::path& workingFolder, const std::string& csvName,
              const ConversionServices& services);

// XLSTOCSV, then PROCESSINGCSV when it saved: the conversion result, also stored in `result`; empty when
// nothing was produced.
std::optional<ConversionResult> STARTCONVERTCSV(std::optional<ConversionResult>& result,
                                                const std::string& workbookName,
                                                const std::filesystem::path& workingFolder, const std::string& csvName,
                                                const ConversionServices& services);

// Shows the workbook at `path` to the user in a visible application, maximised and on top; the application
// stays open under the user's control. Here that is the sheet viewer, started detached through
// `services.startProgram`. Nothing happens without the application (ISEXCELFOUND has told the user); a
// workbook it cannot open gives a stop box and a report in the error log.
void OPENXLSFILE(const std::filesystem::path& path, const ConversionServices& services);

}  // namespace convert

// SPDX-License-Identifier: MIT
// Conversion of a payment-register workbook into its CSV twin: the export, the post-processing, viewing.
#pragma once

#include "convert/messages.h"
#include "convert/payment_register.h"
#include "convert/window_controls.h"
#include "convert/workbook_export.h"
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
    // A batch: no box and no Notepad for the file; what the user would have been told goes into the outcome.
    bool quiet = false;
    bool sync = false;  // flush the finished CSV to the disk before it takes its name
    // Keep the register as the export is written (one write of the CSV), where the application lets it; false:
    // always judge the export after it, from the file.
    bool registerInExport = true;
    // An export up to this size is post-processed in memory (one read); a larger one a window of this many bytes
    // at a time (or in chunks of a megabyte), so that the register step adds at most this much to the export's
    // memory.
    std::uintmax_t wholeReadLimit = std::uintmax_t{8} << 20;
    std::size_t registerWindow = std::size_t{4} << 20;
};

// Everything one conversion ended with, for a batch, the command line and the check report.
struct ConversionOutcome {
    std::optional<ConversionResult> result;  // empty: nothing was written under the CSV's name
    std::string failure;                     // why, when empty (UTF-8, one line)
    bool dated = true;                       // some line had a date in field 1
    std::size_t count = 0;
    double total = 0.0;
    RegisterCheck check;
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

// Post-processes the CSV `csv` in place without window or boxes (its register kept and written back
// atomically); an unreadable file is processed as empty.
struct RegisterFileRun {
    RegisterLayout layout;
    RegisterTotals totals;
    core::Status written;  // the rewrite's outcome; on failure the file is as it was
};
RegisterFileRun rewriteRegisterFile(const std::filesystem::path& csv, int dateEpoch);

// Post-processes the exported CSV `csvName` in `workingFolder` into the payment register: drops the title
// lines before the first dated line, keeps the lines of seven or more fields (fields split as CSV), leaves a
// confirmed control total out, totals field 7, replaces the CSV with the kept lines (atomically), drives the
// progress of `services.window` ("Status2", "Bar_2"), shows the result box (a stop box when the total is 0)
// with the check's warnings after it, then opens the CSV. `workbookName` is named in the wrong-format box.
// An unreadable or missing CSV is processed as empty. A rewrite that fails is told in a stop box and gives
// nothing: no result box, no Notepad.
std::optional<ConversionResult> PROCESSINGCSV(const std::filesystem::path& workingFolder, const std::string& csvName,
                                              const std::string& workbookName, const ConversionServices& services);

// The whole conversion of `workbookName` (XLSTOCSV, then the post-processing of its export, which reaches the
// CSV's name by one rename) with everything it ended with. The check report is remembered for lastReport.
ConversionOutcome convertWorkbook(const std::string& workbookName, const std::filesystem::path& workingFolder,
                                  const std::string& csvName, const ConversionServices& services);

// The post-processing of a saved export (exportWorkbook) into the register under `csv`, as convertWorkbook
// does it after its export.
ConversionOutcome finishConversion(const ExportOutcome& exported, const std::filesystem::path& workbook,
                                   const std::filesystem::path& csv, const ConversionServices& services);

// The check report of the last conversion of the workbook at `workbook` in this process, nullopt when none.
std::optional<CheckReportInput> lastReport(const std::filesystem::path& workbook);

// The export: when the application is there (ISEXCELFOUND, which tells the user otherwise), a hidden one opens
// `workbookName` in `workingFolder` and saves it as `csvName` beside it, after deleting the CSV already there.
// True when the CSV was saved. A CSV that cannot be deleted gives the deletion message; a workbook the
// application cannot open or save gives a stop box naming it and the reason, and a report in the error log.
// Other failing calls throw core::Fault. The export itself runs through `services.runWork`.
bool XLSTOCSV(const std::string& workbookName, const std::filesystem::path& workingFolder, const std::string& csvName,
              const ConversionServices& services);
// XLSTOCSV's work, keeping the export (outcome.exported, not yet under the CSV's name) and the reason of a
// failure in `failure`. `keepRegister`: the payment register kept as the export is written, where it can be
// (outcome.registered).
std::optional<ExportOutcome> exportForConversion(const std::string& workbookName,
                                                 const std::filesystem::path& workingFolder, const std::string& csvName,
                                                 const ConversionServices& services, std::string& failure,
                                                 bool keepRegister = false);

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

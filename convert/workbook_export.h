// SPDX-License-Identifier: MIT
// The export of a workbook to CSV through the spreadsheet application, without any box.
#pragma once

#include "convert/payment_register.h"
#include "core/util/fault.h"
#include "core/util/status.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace convert {

// True for a failing call that the application refused with its own reason (a workbook it cannot read, a
// file it cannot write), as opposed to a call that should never fail.
bool isRefusal(const core::Fault& fault);
// The application's reason in a refusal, without the result code's name in front.
std::string refusalReason(const core::Fault& fault);

// The payment register kept as the export is written (RegisterStream), so that the CSV is written once.
struct RegisterExport {
    int dateEpoch = 1950;  // first year of the two-digit year window
    bool sync = false;     // flush the register to the disk before it takes the CSV's name
};
// What an export judged as it was written ended with: the register already under the CSV's name (unless
// `placed` failed: then the CSV's name keeps what it held).
struct RegisteredExport {
    RegisterLayout layout;
    RegisterTotals totals;
    core::Status placed;
};

// How an export ended. Only Saved leaves a CSV; the others say what the user is to be told.
struct ExportOutcome {
    enum class Kind {
        Saved,        // the application saved the CSV
        NotDeleted,   // an existing CSV could not be deleted; nothing was saved
        OpenRefused,  // the application could not open the workbook
        SaveRefused,  // the application could not save the CSV
    };
    Kind kind = Kind::Saved;
    std::filesystem::path csvPath;  // NotDeleted: the file that could not be deleted
    std::filesystem::path exported;  // Saved: the export, a temporary sibling of the CSV not yet under its name
    // Saved: other names of the CSV in another letter case that no other workbook of the folder claims; they
    // go once the CSV is in place.
    std::vector<std::filesystem::path> variants;
    std::size_t unencodableCells = 0;  // Saved: cells with characters code page 1251 lacks, when the application tells
    std::size_t formulasWithoutValue = 0;  // Saved: formulas with no stored result (exported empty), likewise
    // Saved with a RegisterExport, when the register could be kept as the CSV was written: it is in place under
    // the CSV's name and `exported` is empty. Otherwise the export is to be judged whole, as without one.
    std::optional<RegisteredExport> registered;
    int deletionCode = 0;           // NotDeleted: minus the system's error number
    std::string where;              // refusals: the member that failed ("Workbooks:Open")
    std::string reason;             // refusals: the application's reason (UTF-8)
    std::string error;              // refusals: the whole error text, for the log

    bool isSaved() const { return kind == Kind::Saved; }
};

// Has a hidden application (no alerts) open `workbook` and save its active sheet as CSV (format 6) into a
// temporary sibling of `csv` (outcome.exported): the CSV's own name only ever receives a finished file, by
// one rename (commitExport, or the post-processing). Before that the CSV already there must be replaceable:
// a folder in its place, a read-only file (code -5, as a system that refuses to replace those says) or a
// folder we cannot write give NotDeleted and nothing is exported. On systems whose names have case, a name
// equal to the CSV's in another case is removed too unless another workbook of the folder claims it.
// Leftover temporary files of killed runs in that folder are removed first. The application quits in every
// case. Open and SaveAs failing with the application's exception are outcomes; any other failing call throws
// core::Fault. Safe to run on a worker thread.
// `sheet`, when given, names the sheet to export instead of the active one: its name, or its number from 1.
// With `keep`, the payment register is kept as the CSV is written where the application lets it (see
// ExportOutcome::registered).
ExportOutcome exportWorkbook(const std::filesystem::path& workbook, const std::filesystem::path& csv,
                             const std::optional<std::string>& sheet = std::nullopt,
                             const std::optional<RegisterExport>& keep = std::nullopt);

// The deletion code of a read-only CSV: minus the access-denied code of the system the program was born on.
inline constexpr int kAccessDeniedCode = -5;

// Puts a saved export under the CSV's name as it is (no post-processing) and removes the variants. On
// failure the export is removed and the CSV's name is left as it was.
core::Status commitExport(const ExportOutcome& outcome, const std::filesystem::path& csv);
// Removes a saved export that is not to be kept.
void discardExport(const ExportOutcome& outcome);

}  // namespace convert

// SPDX-License-Identifier: MIT
// The export of a workbook to CSV through the spreadsheet application, without any box.
#pragma once

#include "core/util/fault.h"

#include <filesystem>
#include <string>

namespace convert {

// True for a failing call that the application refused with its own reason (a workbook it cannot read, a
// file it cannot write), as opposed to a call that should never fail.
bool isRefusal(const core::Fault& fault);
// The application's reason in a refusal, without the result code's name in front.
std::string refusalReason(const core::Fault& fault);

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
    int deletionCode = 0;           // NotDeleted: minus the system's error number
    std::string where;              // refusals: the member that failed ("Workbooks:Open")
    std::string reason;             // refusals: the application's reason (UTF-8)
    std::string error;              // refusals: the whole error text, for the log

    bool isSaved() const { return kind == Kind::Saved; }
};

// Has a hidden application (no alerts) open `workbook` and save its active sheet as CSV (format 6) at `csv`,
// after deleting the CSV that is there; on systems whose file names have case, every name in the folder that
// equals the CSV's without regard to case is deleted too. The application quits in every case.
// Open and SaveAs failing with the application's exception are outcomes; any other failing call throws
// core::Fault. Safe to run on a worker thread.
ExportOutcome exportWorkbook(const std::filesystem::path& workbook, const std::filesystem::path& csv);

}  // namespace convert

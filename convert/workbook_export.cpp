// SPDX-License-Identifier: MIT
#include "convert/workbook_export.h"

#include "core/text/cp1251.h"
#include "core/util/fault.h"
#include "core/util/file_io.h"
#include "core/util/os.h"
#include "spreadsheet/automation.h"

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace convert {
namespace {

inline constexpr int kCsvFormat = 6;         // xlCSV
inline constexpr int kDontUpdateLinks = 0;

// The existing CSVs to delete before the export: the path itself, and on a case-sensitive file system every
// other name in the folder that differs from it only in case (the catalogue pairs those with the workbook too).
std::vector<fs::path> existingCsvs(const fs::path& csv)
{
    std::vector<fs::path> found;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(csv, ec)))
        found.push_back(csv);
#ifndef _WIN32
    const std::string name = csv.filename().string();
    for (fs::directory_iterator it(csv.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        if (entry.filename() != csv.filename() && core::text::equalsIgnoringCase(entry.filename().string(), name))
            found.push_back(entry);
    }
#endif
    return found;
}

ExportOutcome refusal(ExportOutcome::Kind kind, const core::Fault& fault)
{
    ExportOutcome outcome;
    outcome.kind = kind;
    outcome.where = fault.where();
    outcome.reason = refusalReason(fault);
    outcome.error = fault.what();
    return outcome;
}

}  // namespace

bool isRefusal(const core::Fault& fault) { return fault.systemError() == spreadsheet::kException; }

std::string refusalReason(const core::Fault& fault)
{
    const std::string what = fault.what();
    const std::string prefix = spreadsheet::resultCodeName(fault.systemError()) + ": ";
    return what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what;
}

ExportOutcome exportWorkbook(const fs::path& workbook, const fs::path& csv)
{
    // The presence test has just succeeded, so creation is not tested again: a missing application makes the
    // first call fail, which is unforeseen.
    spreadsheet::Object application(spreadsheet::kExcelProgId);
    application.put("Visible", false);
    application.put("DisplayAlerts", false);

    ExportOutcome outcome;
    spreadsheet::Object book;
    try {
        application.object("Workbooks").call("Open", workbook, kDontUpdateLinks);
    } catch (const core::Fault& fault) {
        if (!isRefusal(fault))
            throw;
        outcome = refusal(ExportOutcome::Kind::OpenRefused, fault);
    }
    if (outcome.isSaved()) {
        book = application.object("ActiveWorkbook");
        for (const fs::path& existing : existingCsvs(csv)) {
            // The CSV itself is replaced in one step by the save; the other spellings go.
            core::Status removed = existing == csv ? core::os::makeWayFor(existing) : core::removeFile(existing);
            if (!removed) {
                outcome.kind = ExportOutcome::Kind::NotDeleted;
                outcome.csvPath = existing;
                outcome.deletionCode = -removed.systemError();
                break;
            }
        }
    }
    if (outcome.isSaved()) {
        try {
            book.call("SaveAs", csv, kCsvFormat);
        } catch (const core::Fault& fault) {
            if (!isRefusal(fault))
                throw;
            outcome = refusal(ExportOutcome::Kind::SaveRefused, fault);
        }
    }
    application.call("Quit");
    return outcome;
}

}  // namespace convert

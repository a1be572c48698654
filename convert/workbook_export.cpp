// SPDX-License-Identifier: MIT
#include "convert/workbook_export.h"

#include "core/sheet/csv_writer.h"
#include "core/text/cp1251.h"
#include "core/util/fault.h"
#include "core/util/file_io.h"
#include "core/util/os.h"
#include "core/util/path_text.h"
#include "spreadsheet/automation.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif
#include <vector>

namespace fs = std::filesystem;

namespace convert {
namespace {

// Drives the spreadsheet application to save a workbook as CSV, without touching the existing CSV
// until a finished file can replace it. exportWorkbook opens the book, activates the wanted sheet,
// checks that the targets can be replaced and saves under a temporary name; a refusal at one step
// makes the later ones be skipped. With register options, RegisterJudge filters the text while it
// is written and puts the file under its final name itself. Otherwise the temporary file is left
// in `exported`, and the caller has to finish with commitExport or discardExport.
inline constexpr int kCsvFormat = 6;         // xlCSV
inline constexpr int kDontUpdateLinks = 0;

#ifndef _WIN32  // Windows names are case-insensitive: no other spelling of the CSV can exist
// Judges by the text after the last dot in any letter case: "Report.XLSX" counts, "report.xls.bak"
// and a name without a dot do not.
bool isWorkbookName(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string extension = core::text::utf8Lower(name.substr(dot));
    return extension == ".xls" || extension == ".xlsx";
}

// Replaces what follows the last dot: "Report.2.xls" gives "Report.2.csv". The loop below passes
// only names that have an extension.
std::string csvNameOf(const std::string& workbook)
{
    const std::size_t dot = workbook.rfind('.');
    return dot == std::string::npos ? std::string("csv") : workbook.substr(0, dot + 1) + "csv";
}
#endif

// Names in the folder equal to the CSV's in another letter case that only `workbook` can pair with: another
// workbook whose twin would bear that name (in any case) claims it, and it stays.
std::vector<fs::path> unclaimedVariants(const fs::path& workbook, const fs::path& csv)
{
    std::vector<fs::path> variants;
#ifndef _WIN32
    // Example: "Report.xls" is exported to "Report.csv" and the folder also holds "REPORT.csv".
    // That one is returned, unless a "report.xlsx" is there too, whose twin "report.csv" equals it
    // but for case.
    const std::string name = csv.filename().string();
    std::vector<std::string> otherTwins;
    std::error_code ec;
    for (fs::directory_iterator it(csv.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // The CSV's exact name is no variant. The workbook being exported is left out of the
        // claims below, or its own twin would claim every variant.
        if (entry != name && core::text::equalsIgnoringCase(entry, name))
            variants.push_back(it->path());
        else if (entry != workbook.filename().string() && isWorkbookName(entry))
            otherTwins.push_back(csvNameOf(entry));
    }
    // Done after the whole folder has been read, because entries come in no fixed order and a
    // claiming workbook may follow the variant it claims.
    std::erase_if(variants, [&](const fs::path& variant) {
        const std::string v = variant.filename().string();
        return std::any_of(otherTwins.begin(), otherTwins.end(),
                           [&](const std::string& twin) { return core::text::equalsIgnoringCase(twin, v); });
    });
#else
    (void)workbook;
    (void)csv;
#endif
    // Empty on Windows, where the search is compiled out.
    return variants;
}

// Why `path` could not be replaced (its deletion code), 0 when it can be or is not there.
int replacementBlocker(const fs::path& path)
{
    std::error_code ec;
    // Looks at the link itself, not at what it points to, because the name is what gets replaced;
    // a link to a missing target therefore still counts as present.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status))
        return 0;
    if (fs::is_directory(status)) {
#ifdef _WIN32
        return kAccessDeniedCode;  // what the system answers for deleting a folder as a file
#else
        return -EISDIR;
#endif
    }
    if (core::isReadOnlyFile(path))
        return kAccessDeniedCode;
#ifndef _WIN32
    // Replacing or deleting a name needs write and search rights on its folder, not on the file. A
    // bare file name has an empty parent, which stands for the current folder.
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return -errno;
#endif
    return 0;
}

// The register kept inside the CSV writer's stream, then put under the CSV's name with the one rename.
class RegisterJudge final : public core::sheet::CsvTextJudge {
public:
    // Keeps its own copy of the CSV path, under which place() puts the finished file.
    RegisterJudge(const RegisterExport& options, fs::path csv) : m_stream(options.dateEpoch), m_sync(options.sync),
                                                                  m_csv(std::move(csv))
    {
    }

    void judgeAhead(std::unique_ptr<Ahead>& ahead, std::string_view text) const override
    {
        // The box is made on first use and kept by the caller, which hands it back to take(). The
        // method is const: what it finds goes into the box, not into this object.
        if (!ahead)
            ahead = std::make_unique<Box>();
        m_stream.judgeAhead(static_cast<Box&>(*ahead).judged, text);
    }
    bool take(std::string_view text, Ahead* ahead, std::vector<std::string_view>& keep) override
    {
        // The cast holds because judgeAhead() creates the boxes as this class's own type; a null
        // box means nothing was judged in advance.
        return m_stream.take(text, ahead ? static_cast<Box*>(ahead)->judged.get() : nullptr, keep);
    }
    void restart() override
    {
        m_stream.restart();
        // Forgets an earlier placement too, so that a restarted text cannot be reported with the
        // result of the previous one.
        m_result.reset();
    }
    bool finish(std::vector<std::string_view>& tail) override { return m_stream.finish(tail); }
    bool refit(std::size_t width) override { return m_stream.refits(width); }
    // Records the layout and totals together with the outcome of the replacement. A failure is
    // stored as well, so exportWorkbook sees a result either way and reads nothing from the
    // temporary name.
    void place(const fs::path& file) override
    {
        RegisteredExport result{m_stream.layout(), m_stream.totals(), core::Status::ok()};
        // Tested first because on POSIX systems a rename replaces even a read-only file, as only
        // the folder's rights count there.
        if (core::isReadOnlyFile(m_csv)) {
            result.placed = core::Status::ioError(
                "не удалось заменить файл " + core::utf8Of(m_csv) + ": " + core::systemErrorText(EACCES), EACCES);
        } else if (const core::Status replaced = core::os::replaceFile(file, m_csv); !replaced) {
            result.placed = core::Status::ioError("не удалось заменить файл " + core::utf8Of(m_csv) + ": " +
                                                      core::systemErrorText(replaced.systemError()),
                                                  replaced.systemError());
        }
        // The existing CSV keeps its name after a failure, and the new file is dropped so that no
        // temporary is left beside it.
        if (!result.placed) {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
        m_result = std::move(result);
    }
    bool durable() const override { return m_sync; }

    // Set once the register took the CSV's name (or failed to).
    std::optional<RegisteredExport>& result() { return m_result; }

private:
    struct Box final : Ahead {
        RegisterAheadPtr judged;
    };
    RegisterStream m_stream;
    bool m_sync;
    fs::path m_csv;
    std::optional<RegisteredExport> m_result;
};

// `reason` is the text without its code prefix, for the user; `error` keeps the full text.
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

// Tells the application's own refusal of a call from other automation failures. The former becomes
// an outcome, the latter is thrown on.
bool isRefusal(const core::Fault& fault) { return fault.systemError() == spreadsheet::kException; }

std::string refusalReason(const core::Fault& fault)
{
    const std::string what = fault.what();
    const std::string prefix = spreadsheet::resultCodeName(fault.systemError()) + ": ";
    // The prefix is cut only when the text begins with it: for a code named "X", "X: no such
    // sheet" becomes "no such sheet". Other texts are returned whole.
    return what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what;
}

ExportOutcome exportWorkbook(const fs::path& workbook, const fs::path& csv, const std::optional<std::string>& sheet,
                             const std::optional<RegisterExport>& keep)
{
    (void)core::removeStaleTemporaries(csv.parent_path().empty() ? fs::path(".") : csv.parent_path());
    // The presence test has just succeeded, so creation is not tested again: a missing application makes the
    // first call fail, which is unforeseen.
    spreadsheet::Object application(spreadsheet::kExcelProgId);
    application.put("Visible", false);
    // Keeps the application from stopping at a question in a window that nobody can see.
    application.put("DisplayAlerts", false);

    ExportOutcome outcome;
    spreadsheet::Object book;
    try {
        // The returned book is not kept; it is fetched as the active workbook once the sheet has
        // been chosen.
        application.object("Workbooks").call("Open", workbook, kDontUpdateLinks);
    } catch (const core::Fault& fault) {
        if (!isRefusal(fault))
            throw;
        outcome = refusal(ExportOutcome::Kind::OpenRefused, fault);
    }
    if (outcome.isSaved() && sheet) {
        try {
            // Text made of digits alone is a position, so "3" means the third worksheet; other
            // text, an empty one included, is looked up as a name.
            const bool number = !sheet->empty() && sheet->find_first_not_of("0123456789") == std::string::npos;
            spreadsheet::Object workbook = application.object("ActiveWorkbook");
            spreadsheet::Object chosen =
                number ? workbook.object("Worksheets", std::stoll(*sheet)) : workbook.object("Worksheets", *sheet);
            // A CSV holds one sheet, the active one, so the choice has to be made before the save.
            chosen.call("Activate");
        } catch (const core::Fault& fault) {
            if (!isRefusal(fault))
                throw;
            outcome = refusal(ExportOutcome::Kind::OpenRefused, fault);
        } catch (const std::out_of_range&) {
            // Digits beyond the 64-bit range, such as twenty nines, make stoll throw; that is
            // reported like a sheet the application does not know.
            outcome.kind = ExportOutcome::Kind::OpenRefused;
            outcome.reason = "Нет листа с номером " + *sheet;
        }
    }
    if (outcome.isSaved()) {
        book = application.object("ActiveWorkbook");
        std::vector<fs::path> targets{csv};
        outcome.variants = unclaimedVariants(workbook, csv);
        targets.insert(targets.end(), outcome.variants.begin(), outcome.variants.end());
        // The CSV and its variants are all tested before anything is written. The first one that
        // is blocked ends the export, and the cleared list leaves no variant to be deleted.
        for (const fs::path& target : targets) {
            if (const int code = replacementBlocker(target); code != 0) {
                outcome.kind = ExportOutcome::Kind::NotDeleted;
                outcome.csvPath = target;
                outcome.deletionCode = code;
                outcome.variants.clear();
                break;
            }
        }
#ifdef _WIN32
        // A file held open without delete sharing cannot be replaced: ask now, as the deletion always did
        // (code -32). The file itself stays until the save's one-step replace, so a failure keeps it.
        if (outcome.isSaved()) {
            if (core::Status removed = core::os::makeWayFor(csv); !removed) {
                outcome.kind = ExportOutcome::Kind::NotDeleted;
                outcome.csvPath = csv;
                outcome.deletionCode = -removed.systemError();
            }
        }
#endif
    }
    if (outcome.isSaved()) {
        // The save goes to this name, so the old CSV remains complete if the application fails
        // halfway.
        const fs::path exported = core::temporarySibling(csv);
        std::optional<RegisterJudge> judge;
        // Declared after the judge it refers to, and therefore destroyed before it.
        std::optional<core::sheet::CsvJudgeScope> scope;
        if (keep) {
            judge.emplace(*keep, csv);
            scope.emplace(exported, *judge);
        }
        try {
            book.call("SaveAs", exported, kCsvFormat);
            // Without a result from the judge the file still bears its temporary name and awaits
            // the caller's commit.
            if (judge && judge->result())
                outcome.registered = std::move(judge->result());
            else
                outcome.exported = exported;
            // Not every application tells: the check report then says nothing of it.
            try {
                outcome.unencodableCells = static_cast<std::size_t>(book.get("UnencodableCells").toInteger());
            } catch (const core::Fault&) {
            }
            // A separate attempt, so that an application lacking the first count can still supply
            // this one.
            try {
                outcome.formulasWithoutValue =
                    static_cast<std::size_t>(book.get("FormulasWithoutValue").toInteger());
            } catch (const core::Fault&) {
            }
        } catch (const core::Fault& fault) {
            std::error_code ignored;
            fs::remove(exported, ignored);
            if (!isRefusal(fault))
                throw;
            // Replaces the whole outcome, so the variants gathered earlier are dropped with it.
            outcome = refusal(ExportOutcome::Kind::SaveRefused, fault);
            // The user knows the CSV's name, not the temporary one the export went to.
            const std::string temporary = core::utf8Of(exported);
            // Each pass replaces one occurrence, as the message may name the file more than once.
            // Only `reason` is rewritten; `error` keeps the temporary name.
            for (std::size_t at; (at = outcome.reason.find(temporary)) != std::string::npos;)
                outcome.reason.replace(at, temporary.size(), core::utf8Of(csv));
        }
    }
    // Reached after refusals as well, since they were turned into outcomes above instead of being
    // thrown.
    application.call("Quit");
    return outcome;
}

// Expects an outcome whose `exported` is set. When it fails, the temporary file is gone, so
// another try needs a new export.
core::Status commitExport(const ExportOutcome& outcome, const fs::path& csv)
{
    if (core::isReadOnlyFile(csv)) {
        discardExport(outcome);
        return core::Status::ioError("не удалось заменить файл " + csv.string() + ": " + core::systemErrorText(EACCES),
                                     EACCES);
    }
    std::error_code ec;
    // One step: the name refers either to the old CSV or to the complete new one, with no moment
    // without a file.
    fs::rename(outcome.exported, csv, ec);
    if (ec) {
        discardExport(outcome);
        return core::Status::ioError(
            "не удалось заменить файл " + csv.string() + ": " + core::systemErrorText(ec.value()), ec.value());
    }
    // Only after the new CSV is in place, so a failed rename costs none of them. A variant that
    // cannot be removed does not turn the success into a failure.
    for (const fs::path& variant : outcome.variants)
        (void)core::removeFile(variant);
    return core::Status::ok();
}

void discardExport(const ExportOutcome& outcome)
{
    // An empty path means there is no temporary file, as after a refusal or when the register was
    // placed directly. A file already gone is ignored too, so a second call does no harm.
    if (outcome.exported.empty())
        return;
    std::error_code ignored;
    fs::remove(outcome.exported, ignored);
}

}  // namespace convert

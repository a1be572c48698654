// SPDX-License-Identifier: MIT
#include "convert/convert.h"

#include "convert/messages.h"
#include "convert/payment_register.h"
#include "convert/progress_display.h"
#include "convert/workbook_export.h"
#include "core/text/environment.h"
#include "core/text/message.h"
#include "core/util/file_io.h"
#include "platform/process.h"
#include "spreadsheet/builtin_engine.h"
#include "spreadsheet/spreadsheet.h"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace convert {
namespace {

void stopBox(const ConversionServices& services, std::string_view text)
{
    services.reporter->stop(kErrorTitle, core::text::semicolonsToLineBreaks(text));
}

// Name, size and date of the file as it is on disk now.
ConversionResult resultOf(const fs::path& path, const std::string& name)
{
    ConversionResult result;
    result.csvName = name;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec)
        return result;
    const fs::file_time_type written = fs::last_write_time(path, ec);
    if (ec)
        return result;
    result.size = static_cast<std::int64_t>(size);
    result.date = core::text::localDate(written);
    return result;
}

}  // namespace

ConversionServices defaultServices(core::Reporter& reporter, WindowControls* window)
{
    ConversionServices services;
    services.reporter = &reporter;
    services.window = window;
    services.startProgram = platform::startDetached;
    services.dateEpoch = core::text::environment().dateEpoch;
    return services;
}

std::string csvNameFor(std::string_view workbookName)
{
    const std::size_t dot = workbookName.rfind('.');
    if (dot == std::string_view::npos)
        return "csv";
    return std::string(workbookName.substr(0, dot + 1)) + "csv";
}

// File names are UTF-8 text in the program; on POSIX they are bytes already, on Windows they are widened.
fs::path fileIn(const fs::path& folder, std::string_view name)
{
#ifdef _WIN32
    return folder / fs::path(std::u8string(name.begin(), name.end()));
#else
    return folder / fs::path(std::string(name));
#endif
}

std::string displayPath(const fs::path& path)
{
#ifdef _WIN32
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
#else
    return path.string();
#endif
}

fs::path notepadProgram()
{
#ifdef _WIN32
    const char* root = std::getenv("SystemRoot");
    return fs::path(root && *root ? root : "C:\\Windows") / "System32" / "notepad.exe";
#else
    return platform::executablePath().parent_path() / "tabvert-notepad";
#endif
}

fs::path sheetViewProgram()
{
#ifdef _WIN32
    return platform::executablePath().parent_path() / "tabvert-sheetview.exe";
#else
    return platform::executablePath().parent_path() / "tabvert-sheetview";
#endif
}

void openInNotepad(const fs::path& file, const ProgramStarter& starter)
{
    if (starter)
        (void)starter(notepadProgram(), {displayPath(file)});
}

void openInNotepad(const fs::path& file) { openInNotepad(file, platform::startDetached); }

RegisterFileRun rewriteRegisterFile(const fs::path& csv, int dateEpoch)
{
    core::Result<std::string> read = core::readWholeFile(csv);
    std::string content = read ? std::move(read.value()) : std::string();
    RegisterFileRun run;
    const RegisterRun processed = processRegister(content, dateEpoch);
    run.layout = processed.layout;
    run.totals = processed.totals;
    run.written = core::writeFileAtomically(csv, processed.output);
    return run;
}

ConversionResult PROCESSINGCSV(const fs::path& workingFolder, const std::string& csvName,
                               const std::string& workbookName, const ConversionServices& services)
{
    ProgressDisplay progress(services.window, services.pumpInterval);
    progress.readBase();
    const fs::path path = fileIn(workingFolder, csvName);

    core::Result<std::string> read = core::readWholeFile(path);
    std::string content = read ? std::move(read.value()) : std::string();

    const RegisterLayout layout = scanRegister(content, services.dateEpoch);
    if (!layout.isDated())
        stopBox(services, wrongFormatMessage(workbookName));
    progress.start(layout.startLine(), layout.lineCount);
    const RegisterTotals totals = compactRegister(content, layout.startOffset(), layout.startLine(),
                                                  [&](std::size_t line) { progress.reached(line); });
    progress.finish();

    // A temporary file renamed over the CSV: a failed write leaves the export whole, never a torn file.
    const core::Status written = core::writeFileAtomically(path, totals.output(content));
    std::string().swap(content);
    if (!written)
        stopBox(services, rewriteFailedMessage(displayPath(path), written.message()));

    const std::string message = core::text::semicolonsToLineBreaks(
        resultMessage(csvName, countText(totals.count), totalText(totals.total)));
    if (totals.total == 0.0)
        services.reporter->stop(kErrorTitle, message);
    else
        services.reporter->info(kInfoTitle, message);

    ConversionResult result = resultOf(path, csvName);
    openInNotepad(path, services.startProgram);
    return result;
}

}  // namespace convert

namespace convert {

bool XLSTOCSV(const std::string& workbookName, const fs::path& workingFolder, const std::string& csvName,
              const ConversionServices& services)
{
    const fs::path workbook = fileIn(workingFolder, workbookName);
    const fs::path csv = fileIn(workingFolder, csvName);
    if (!spreadsheet::ISEXCELFOUND(*services.reporter))
        return false;

    ExportOutcome outcome;
    auto work = [&] { outcome = exportWorkbook(workbook, csv); };
    if (services.runWork)
        services.runWork(work);
    else
        work();

    switch (outcome.kind) {
    case ExportOutcome::Kind::Saved:
        return true;
    case ExportOutcome::Kind::NotDeleted:
        stopBox(services, spreadsheet::deletionMessage(outcome.csvPath, outcome.deletionCode));
        return false;
    case ExportOutcome::Kind::OpenRefused:
    case ExportOutcome::Kind::SaveRefused:
        // The workbook is refused, not the program broken: tell the user, keep a record, go on.
        stopBox(services, outcome.kind == ExportOutcome::Kind::OpenRefused
                              ? openRefusedMessage(workbookName, outcome.reason)
                              : saveRefusedMessage(workbookName, csvName, outcome.reason));
        if (services.logError)
            services.logError(displayPath(workbook) + ": " + outcome.error, outcome.where + " (XLSTOCSV)");
        return false;
    }
    return false;
}

std::optional<ConversionResult> STARTCONVERTCSV(std::optional<ConversionResult>& result,
                                                const std::string& workbookName, const fs::path& workingFolder,
                                                const std::string& csvName, const ConversionServices& services)
{
    result.reset();
    if (XLSTOCSV(workbookName, workingFolder, csvName, services))
        result = PROCESSINGCSV(workingFolder, csvName, workbookName, services);
    return result;
}

void OPENXLSFILE(const fs::path& path, const ConversionServices& services)
{
    if (!spreadsheet::ISEXCELFOUND(*services.reporter))
        return;
    spreadsheet::Object application(spreadsheet::kExcelProgId);
    application.put("Visible", true);
    try {
        application.object("Workbooks").call("Open", path, 0);
    } catch (const core::Fault& fault) {
        if (!isRefusal(fault))
            throw;
        stopBox(services, openRefusedMessage(displayPath(path.filename()), refusalReason(fault)));
        if (services.logError)
            services.logError(displayPath(path) + ": " + fault.what(), fault.where() + " (OPENXLSFILE)");
        return;
    }
    const std::int64_t window = application.get("Hwnd").toInteger();
    // Showing that window maximised and on top: the built-in application has no window of its own, so the
    // viewer shows the workbook it holds, and outlives this program as the application would.
    const std::optional<fs::path> shown = spreadsheet::workbookOfWindow(window);
    if (shown && services.startProgram)
        (void)services.startProgram(sheetViewProgram(), {displayPath(*shown)});
}

}  // namespace convert

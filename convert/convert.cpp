// SPDX-License-Identifier: MIT
#include "convert/convert.h"

#include "convert/messages.h"
#include "convert/payment_register.h"
#include "convert/progress_display.h"
#include "core/text/environment.h"
#include "core/text/message.h"
#include "core/util/file_io.h"
#include "platform/process.h"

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
    services.openCsv = notepadOpener();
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

FileOpener notepadOpener(ProgramStarter starter)
{
    return [starter = std::move(starter)](const fs::path& file) {
        // Nothing is reported when the editor cannot be started: the CSV is written and listed all the same.
        (void)starter(notepadProgram(), {displayPath(file)});
    };
}

FileOpener notepadOpener() { return notepadOpener(platform::startDetached); }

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
    if (services.openCsv)
        services.openCsv(path);
    return result;
}

}  // namespace convert

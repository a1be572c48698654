// SPDX-License-Identifier: MIT
#include "convert/convert.h"

#include "convert/messages.h"
#include "convert/payment_register.h"
#include "convert/progress_display.h"
#include "convert/workbook_export.h"
#include "core/text/environment.h"
#include "core/text/message.h"
#include "core/util/file_io.h"
#include "core/util/path_text.h"
#include "platform/process.h"
#include "spreadsheet/builtin_engine.h"
#include "spreadsheet/spreadsheet.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// File names are UTF-8 text in the program.
fs::path fileIn(const fs::path& folder, std::string_view name) { return folder / core::pathFromUtf8(name); }

std::string displayPath(const fs::path& path) { return core::utf8Of(path); }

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

namespace {

std::map<std::string, CheckReportInput>& reports()
{
    static std::map<std::string, CheckReportInput> byWorkbook;
    return byWorkbook;
}

core::Status ioFailure(const char* action, const fs::path& path, int error)
{
    return core::Status::ioError(std::string(action) + " " + displayPath(path) + ": " + core::systemErrorText(error),
                                 error);
}

#ifndef _WIN32
// Writes all of `count` bytes at `offset` of `fd`: 0, or the system's error code.
int writeAt(int fd, std::uint64_t offset, const char* bytes, std::size_t count)
{
    for (std::size_t done = 0; done < count;) {
        const ssize_t n = ::pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Ends a rewrite of the export open as `fd`: cut at `size`, synced where the settings ask, closed and renamed
// over `csv`. `ok` false (with the system's `error`, or none) when the rewrite already failed. On any failure
// the export is removed and the CSV's name keeps what it held.
core::Status finishRewrite(int fd, bool ok, int error, std::uint64_t size, bool sync, const fs::path& exported,
                           const fs::path& csv)
{
    auto fail = [&](int code) {
        ok = false;
        error = code;
    };
    if (ok && ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        fail(errno);
    if (ok && sync && ::fsync(fd) != 0 && errno != EINVAL)
        fail(errno);
    if (::close(fd) != 0 && ok)
        fail(errno);
    std::error_code ec;
    if (ok) {
        fs::rename(exported, csv, ec);
        if (!ec)
            return core::Status::ok();
    }
    std::error_code ignored;
    fs::remove(exported, ignored);
    return ok ? ioFailure("не удалось заменить файл", csv, ec.value())
              : ioFailure("не удалось записать файл", csv, error ? error : EIO);
}
#endif

// Writes the register `bytes` over the export `exported` (in place: they are a part of it, and one CR LF at
// most), then gives it the CSV's name with one rename. The export is removed on failure and the CSV's name
// keeps what it held.
core::Status putRegister(const fs::path& exported, const fs::path& csv, std::string_view bytes, bool sync)
{
    core::Status status;
    if (core::isReadOnlyFile(csv)) {
        status = ioFailure("не удалось заменить файл", csv, EACCES);
    } else {
#ifndef _WIN32
        const int fd = ::open(exported.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            status = ioFailure("не удалось открыть файл", exported, errno);
        } else {
            const int error = writeAt(fd, 0, bytes.data(), bytes.size());
            return finishRewrite(fd, error == 0, error, bytes.size(), sync, exported, csv);
        }
#else
        (void)sync;
        status = core::writeWholeFile(exported, bytes);
        if (status) {
            std::error_code ec;
            fs::rename(exported, csv, ec);
            if (ec)
                status = ioFailure("не удалось заменить файл", csv, ec.value());
        }
#endif
    }
    std::error_code ignored;
    fs::remove(exported, ignored);
    return status;
}

// Threads, and bytes at least in each of their parts, for judging a register on several threads.
inline constexpr std::size_t kRegisterThreads = 8;
inline constexpr std::size_t kPartBytes = std::size_t{512} << 10;

// A register of some size is judged on the machine's other cores too: alone, its pass would add a quarter to
// the export it follows (the export reads its workbook on several threads).
unsigned registerParts(std::size_t bytes)
{
    return static_cast<unsigned>(
        std::min<std::size_t>({kRegisterThreads, std::thread::hardware_concurrency(), bytes / kPartBytes}));
}

#ifndef _WIN32
// Our export opened for its rewrite and mapped for reading (`flags` of mmap), or nothing when it is not the
// regular file of `size` bytes it was: the caller then reads it another way.
struct MappedExport {
    int fd = -1;
    char* base = nullptr;
    std::size_t size = 0;

    void unmap() const { ::munmap(base, size); }
    void drop() const
    {
        unmap();
        ::close(fd);
    }
};

std::optional<MappedExport> mapExport(const fs::path& exported, std::size_t size, int flags)
{
    const int fd = ::open(exported.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    void* map = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) == size)
        map = ::mmap(nullptr, size, PROT_READ, flags, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return std::nullopt;
    }
    return MappedExport{fd, static_cast<char*>(map), size};
}

// The kept bytes of a mapped export written over it from its start.
class ExportRewrite {
public:
    explicit ExportRewrite(const MappedExport& file) : m_file(file) {}

    // Appends `count` bytes; false, with error(), when the write fails.
    bool put(const char* bytes, std::size_t count)
    {
        if (const int failed = writeAt(m_file.fd, m_written, bytes, count); failed != 0) {
            m_error = failed;
            return false;
        }
        m_written += count;
        return true;
    }
    // Appends the export's own bytes [from, to). Each stretch is copied out before its write lands: the write
    // goes at or before the bytes copied, so it never reaches a byte still to be read.
    bool copy(std::size_t from, std::size_t to)
    {
        if (!m_buffer)
            m_buffer.reset(new char[kBuffer]);
        for (std::size_t at = from; at < to;) {
            const std::size_t n = std::min(kBuffer, to - at);
            std::memcpy(m_buffer.get(), m_file.base + at, n);
            if (!put(m_buffer.get(), n))
                return false;
            at += n;
        }
        return true;
    }
    // The bytes up to `offset` are already where they belong.
    void keepTo(std::uint64_t offset) { m_written = offset; }

    std::uint64_t written() const { return m_written; }
    int error() const { return m_error; }

private:
    static constexpr std::size_t kBuffer = std::size_t{256} << 10;
    const MappedExport& m_file;
    std::unique_ptr<char[]> m_buffer;
    std::uint64_t m_written = 0;
    int m_error = 0;
};

// The register of our own export judged where it lies: the file is mapped (its pages are in the cache, so
// nothing is read or copied for the judging), its lines are judged in parts on several threads, and the kept
// ones are written over its start through a small buffer (never past what is still to be copied); then it is
// truncated and renamed over `csv`. nullopt, with the export as it was and nothing shown, when it cannot be
// done so (no mapping, no dated line, lines that the parts cannot judge apart): the caller reads it whole.
std::optional<core::Status> judgeInPlace(const fs::path& exported, const fs::path& csv, std::size_t size,
                                         const ConversionServices& services, ProgressDisplay& progress,
                                         ConversionOutcome& outcome)
{
    const unsigned parts = registerParts(size);
    if (parts < 2 || core::isReadOnlyFile(csv))
        return std::nullopt;
    const std::optional<MappedExport> file = mapExport(exported, size, MAP_PRIVATE | MAP_POPULATE);
    if (!file)
        return std::nullopt;
    const std::string_view content(file->base, size);
    const RegisterLayout layout = scanRegister(content, services.dateEpoch, false);
    std::optional<RegisterParts> parted;
    if (layout.isDated())
        parted = judgeRegisterInParts(content, layout, parts);
    if (!parted) {
        file->drop();
        return std::nullopt;
    }
    progress.start(layout.startLine(), parted->lineCount);
    progress.finish();
    outcome.dated = true;
    outcome.count = parted->totals.count;
    outcome.total = parted->totals.total;
    outcome.check = std::move(parted->totals.check);

    ExportRewrite rewrite(*file);
    const bool asItIs = parted->runs.size() == 1 && parted->runs[0].first == 0 && parted->runs[0].second == size &&
                        !parted->needsBreak;
    bool ok = true;
    if (asItIs) {
        rewrite.keepTo(size);  // every line kept, each with its CR LF: the file is the register already
    } else {
        for (const auto& [from, to] : parted->runs)
            ok = ok && rewrite.copy(from, to);
        if (ok && parted->needsBreak)
            ok = rewrite.put("\r\n", 2);
    }
    file->unmap();
    return finishRewrite(file->fd, ok, rewrite.error(), rewrite.written(), services.sync, exported, csv);
}

// The register of our own large export judged where it lies, a window at a time on several threads
// (judgeRegisterInWindows): the file is mapped, the pages of each window are read in as it is judged and let go
// behind it, and the kept lines of a window are written over the file's start while the next one is judged; then
// it is truncated and renamed over `csv`. nullopt, with the export as it was and nothing shown, when it cannot
// be done so (no mapping, no dated line in the first window): the caller streams it on one thread.
std::optional<core::Status> judgeInWindows(const fs::path& exported, const fs::path& csv, std::size_t size,
                                           const ConversionServices& services, ProgressDisplay& progress,
                                           ConversionOutcome& outcome)
{
    const std::size_t window = std::max<std::size_t>(services.registerWindow, 1);
    const unsigned parts = registerParts(size);
    if (parts < 2 || core::isReadOnlyFile(csv))
        return std::nullopt;
    const std::optional<MappedExport> file = mapExport(exported, size, MAP_PRIVATE);
    if (!file)
        return std::nullopt;
    char* const base = file->base;
    const std::string_view content(base, size);
    const RegisterLayout layout = scanRegisterStart(content, services.dateEpoch, window);
    if (!layout.isDated()) {
        file->drop();
        return std::nullopt;
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // The pages of the window after the one being judged asked for ahead (they are in the page cache when the
    // export has just been written, and this costs nothing then).
    auto readAhead = [&](std::size_t from) {
        const std::size_t begin = from / page * page;
        if (begin < size)
            (void)::madvise(base + begin, std::min(size - begin, window + page), MADV_WILLNEED);
    };
    readAhead(layout.startOffset());
    readAhead(layout.startOffset() + window);

    ExportRewrite rewrite(*file);
    std::size_t released = 0;
    const RegisterWindows judged = judgeRegisterInWindows(
        content, layout, parts, window,
        [&](const RegisterRuns& runs) {
            for (const auto& [from, to] : runs) {
                if (from == rewrite.written())
                    rewrite.keepTo(to);  // already where it belongs
                else if (!rewrite.copy(from, to))
                    return false;
            }
            return true;
        },
        [&](std::size_t offset) {
            readAhead(offset + window);
            const std::size_t end = offset / page * page;
            if (end > released) {
                (void)::madvise(base + released, end - released, MADV_DONTNEED);
                released = end;
            }
        });
    file->unmap();
    bool ok = judged.ok;
    if (ok && judged.needsBreak)
        ok = rewrite.put("\r\n", 2);
    progress.start(layout.startLine(), judged.lineCount);
    progress.finish();
    outcome.dated = true;
    outcome.count = judged.totals.count;
    outcome.total = judged.totals.total;
    outcome.check = judged.totals.check;

    return finishRewrite(file->fd, ok, rewrite.error(), rewrite.written(), services.sync, exported, csv);
}

// The register made of the export `exported` in place (streamRegister), truncated, and renamed over `csv`.
core::Status streamInto(const fs::path& exported, const fs::path& csv, const std::string& workbookName,
                        const ConversionServices& services, ProgressDisplay& progress, ConversionOutcome& outcome)
{
    auto discard = [&] {
        std::error_code ignored;
        fs::remove(exported, ignored);
    };
    if (core::isReadOnlyFile(csv)) {
        discard();
        return ioFailure("не удалось заменить файл", csv, EACCES);
    }
    const int fd = ::open(exported.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        discard();
        return ioFailure("не удалось открыть файл", exported, error);
    }
    int error = 0;
    RegisterFileIo io;
    io.read = [&](std::uint64_t offset, char* into, std::size_t size) -> std::optional<std::size_t> {
        for (;;) {
            const ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EINTR) {
                error = errno;
                return std::nullopt;
            }
        }
    };
    io.write = [&](std::uint64_t offset, std::string_view bytes) {
        if (const int failed = writeAt(fd, offset, bytes.data(), bytes.size()); failed != 0) {
            error = failed;
            return false;
        }
        return true;
    };
    const StreamedRegister run = streamRegister(
        io, services.dateEpoch, kStreamChunk,
        [&](const RegisterLayout& layout) {
            if (!layout.isDated() && !services.quiet)
                stopBox(services, wrongFormatMessage(workbookName));
            progress.start(layout.startLine(), layout.lineCount);
        },
        [&](std::size_t line) { progress.reached(line); });
    progress.finish();
    outcome.dated = run.layout.isDated();
    outcome.count = run.totals.count;
    outcome.total = run.totals.total;
    outcome.check = run.totals.check;
    return finishRewrite(fd, run.ok, error, run.outputSize, services.sync, exported, csv);
}
#endif

// The register made of the text at `source` and written under `csv` (source == csv: in place, atomically):
// the post-processing of an export judged after it was written.
core::Status judgeExport(const fs::path& source, const fs::path& csv, const std::string& workbookName,
                         const ConversionServices& services, ProgressDisplay& progress, ConversionOutcome& outcome)
{
#ifndef _WIN32
    std::error_code sizeError;
    const std::uintmax_t size = fs::file_size(source, sizeError);
    std::optional<core::Status> inPlace;
    if (source != csv && !sizeError && size > services.wholeReadLimit) {
        // Our own large export, rewritten in place; the memory is a window's or a chunk's, not the file's.
        inPlace = judgeInWindows(source, csv, static_cast<std::size_t>(size), services, progress, outcome);
        if (!inPlace)
            inPlace = streamInto(source, csv, workbookName, services, progress, outcome);
    } else if (source != csv && !sizeError) {
        inPlace = judgeInPlace(source, csv, static_cast<std::size_t>(size), services, progress, outcome);
    }
    if (inPlace)
        return *inPlace;
#endif
    core::Result<std::string> read = core::readWholeFile(source);
    std::string content = read ? std::move(read.value()) : std::string();
    const RegisterLayout layout = scanRegister(content, services.dateEpoch);
    outcome.dated = layout.isDated();
    if (!layout.isDated() && !services.quiet)
        stopBox(services, wrongFormatMessage(workbookName));
    progress.start(layout.startLine(), layout.lineCount);
    const unsigned parts = registerParts(content.size());
    std::optional<RegisterParts> parted;
    if (parts > 1)
        parted = judgeRegisterInParts(content, layout, parts);
    RegisterTotals totals;
    std::string_view output;
    if (parted) {
        totals = std::move(parted->totals);
        output = gatherRegister(content, *parted);
    } else {
        totals = compactRegister(content, layout, [&](std::size_t line) { progress.reached(line); });
        output = totals.output(content);
    }
    progress.finish();
    outcome.count = totals.count;
    outcome.total = totals.total;
    outcome.check = std::move(totals.check);
    return source == csv ? core::writeFileAtomically(csv, output) : putRegister(source, csv, output, services.sync);
}

// The post-processing of the text at `source` into the register under `csv` (judgeExport), or of the register
// kept as the export was written (`registered`: already under the CSV's name); then the result box and
// Notepad. `variants` go once the CSV is in place.
ConversionOutcome processInto(const fs::path& source, const fs::path& csv, const std::string& csvName,
                              const std::string& workbookName, const std::vector<fs::path>& variants,
                              const ConversionServices& services, std::size_t unencodableCells = 0,
                              std::size_t formulasWithoutValue = 0, const RegisteredExport* registered = nullptr)
{
    ProgressDisplay progress(services.window, services.pumpInterval);
    progress.readBase();

    ConversionOutcome outcome;
    core::Status written;
    if (registered) {
        progress.start(registered->layout.startLine(), registered->layout.lineCount);
        progress.finish();
        outcome.dated = registered->layout.isDated();
        outcome.count = registered->totals.count;
        outcome.total = registered->totals.total;
        outcome.check = registered->totals.check;
        written = registered->placed;
    } else {
        written = judgeExport(source, csv, workbookName, services, progress, outcome);
    }
    outcome.check.unencodableCells = unencodableCells;
    outcome.check.formulasWithoutValue = formulasWithoutValue;
    if (!written) {
        outcome.failure = failureReason(written);
        if (!services.quiet)
            stopBox(services, rewriteFailedMessage(displayPath(csv), failureReason(written)));
        return outcome;
    }
    for (const fs::path& variant : variants)
        (void)core::removeFile(variant);

    if (!services.quiet) {
        const std::string message = core::text::semicolonsToLineBreaks(
            resultMessage(csvName, countText(outcome.count), totalText(outcome.total)) + checkWarnings(outcome.check));
        if (outcome.total == 0.0)
            services.reporter->stop(kErrorTitle, message);
        else
            services.reporter->info(kInfoTitle, message);
    }
    outcome.result = resultOf(csv, csvName);
    if (!services.quiet)
        openInNotepad(csv, services.startProgram);
    return outcome;
}

void remember(const fs::path& workbook, const std::string& workbookName, const std::string& csvName,
              const ConversionOutcome& outcome)
{
    CheckReportInput report;
    report.workbookName = workbookName;
    report.csvName = csvName;
    report.count = outcome.count;
    report.total = outcome.total;
    report.dated = outcome.dated;
    report.check = outcome.check;
    reports()[displayPath(workbook)] = std::move(report);
}

}  // namespace

std::optional<CheckReportInput> lastReport(const fs::path& workbook)
{
    const auto found = reports().find(displayPath(workbook));
    if (found == reports().end())
        return std::nullopt;
    return found->second;
}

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

std::optional<ConversionResult> PROCESSINGCSV(const fs::path& workingFolder, const std::string& csvName,
                                              const std::string& workbookName, const ConversionServices& services)
{
    const fs::path path = fileIn(workingFolder, csvName);
    ConversionOutcome outcome = processInto(path, path, csvName, workbookName, {}, services);
    remember(fileIn(workingFolder, workbookName), workbookName, csvName, outcome);
    return outcome.result;
}

ConversionOutcome finishConversion(const ExportOutcome& exported, const fs::path& workbook, const fs::path& csv,
                                   const ConversionServices& services)
{
    const std::string workbookName = displayPath(workbook.filename());
    const std::string csvName = displayPath(csv.filename());
    ConversionOutcome outcome =
        processInto(exported.exported, csv, csvName, workbookName, exported.variants, services,
                    exported.unencodableCells, exported.formulasWithoutValue,
                    exported.registered ? &*exported.registered : nullptr);
    remember(workbook, workbookName, csvName, outcome);
    return outcome;
}

ConversionOutcome convertWorkbook(const std::string& workbookName, const fs::path& workingFolder,
                                  const std::string& csvName, const ConversionServices& services)
{
    ConversionOutcome outcome;
    const std::optional<ExportOutcome> exported =
        exportForConversion(workbookName, workingFolder, csvName, services, outcome.failure, services.registerInExport);
    if (!exported)
        return outcome;
    outcome = processInto(exported->exported, fileIn(workingFolder, csvName), csvName, workbookName, exported->variants,
                          services, exported->unencodableCells, exported->formulasWithoutValue,
                          exported->registered ? &*exported->registered : nullptr);
    remember(fileIn(workingFolder, workbookName), workbookName, csvName, outcome);
    return outcome;
}

}  // namespace convert

namespace convert {

std::optional<ExportOutcome> exportForConversion(const std::string& workbookName, const fs::path& workingFolder,
                                                 const std::string& csvName, const ConversionServices& services,
                                                 std::string& failure, bool keepRegister)
{
    const fs::path workbook = fileIn(workingFolder, workbookName);
    const fs::path csv = fileIn(workingFolder, csvName);
    if (!spreadsheet::ISEXCELFOUND(*services.reporter)) {
        failure = "Excel не найден";
        return std::nullopt;
    }

    ExportOutcome outcome;
    std::optional<RegisterExport> keep;
    if (keepRegister)
        keep = RegisterExport{services.dateEpoch, services.sync};
    auto work = [&] { outcome = exportWorkbook(workbook, csv, std::nullopt, keep); };
    if (services.runWork)
        services.runWork(work);
    else
        work();

    switch (outcome.kind) {
    case ExportOutcome::Kind::Saved: return outcome;
    case ExportOutcome::Kind::NotDeleted:
        failure = "файл " + displayPath(outcome.csvPath.filename()) + " нельзя заменить, ошибка " +
                  std::to_string(outcome.deletionCode);
        if (!services.quiet)
            stopBox(services, spreadsheet::deletionMessage(outcome.csvPath, outcome.deletionCode));
        return std::nullopt;
    case ExportOutcome::Kind::OpenRefused:
    case ExportOutcome::Kind::SaveRefused:
        // The workbook is refused, not the program broken: tell the user, keep a record, go on.
        failure = outcome.reason;
        if (!services.quiet)
            stopBox(services, outcome.kind == ExportOutcome::Kind::OpenRefused
                                  ? openRefusedMessage(workbookName, outcome.reason)
                                  : saveRefusedMessage(workbookName, csvName, outcome.reason));
        if (services.logError)
            services.logError(displayPath(workbook) + ": " + outcome.error, outcome.where + " (XLSTOCSV)");
        return std::nullopt;
    }
    return std::nullopt;
}

bool XLSTOCSV(const std::string& workbookName, const fs::path& workingFolder, const std::string& csvName,
              const ConversionServices& services)
{
    std::string failure;
    const std::optional<ExportOutcome> outcome =
        exportForConversion(workbookName, workingFolder, csvName, services, failure);
    if (!outcome)
        return false;
    // Asked on its own, the export is the CSV as the application wrote it.
    const core::Status committed = commitExport(*outcome, fileIn(workingFolder, csvName));
    if (!committed && !services.quiet)
        stopBox(services, rewriteFailedMessage(displayPath(fileIn(workingFolder, csvName)), failureReason(committed)));
    return committed.isOk();
}

std::optional<ConversionResult> STARTCONVERTCSV(std::optional<ConversionResult>& result,
                                                const std::string& workbookName, const fs::path& workingFolder,
                                                const std::string& csvName, const ConversionServices& services)
{
    result = convertWorkbook(workbookName, workingFolder, csvName, services).result;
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

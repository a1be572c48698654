// SPDX-License-Identifier: MIT
#include "core/util/file_io.h"

#include "core/util/os.h"
#include "core/util/path_text.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // the C++ library defines it already
#define NOMINMAX
#endif
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace core {
namespace {

// Joins the action, the path as UTF-8 and the reason into one message, such as "ACTION /a/b:
// REASON". The reason comes from systemErrorText, so `error` must be an errno value here.
std::string describe(const char* action, const fs::path& path, int error)
{
    return std::string(action) + " " + utf8Of(path) + ": " + systemErrorText(error);
}

// The pid in a name of temporarySibling's pattern (".NAME.tmp-PID-N-STAMP"), 0 when it is not one.
unsigned long temporaryOwner(const std::string& name)
{
    if (name.size() < 2 || name[0] != '.')
        return 0;
    // The last ".tmp-" counts, because the original name may contain one of its own. With an empty
    // original name the tag stands at 1, after the leading dot, so a tag at 0 cannot come from
    // temporarySibling.
    const std::size_t tag = name.rfind(".tmp-");
    if (tag == std::string::npos || tag == 0)
        return 0;
    // PID, N and STAMP in that order. All three must parse, though only the PID is returned:
    // ".a.txt.tmp-412-0-77" gives 412, while ".a.txt.tmp-412-0" and ".a.txt.tmp-412-0-77x" give 0.
    unsigned long numbers[3] = {};
    std::size_t pos = tag + 5;
    for (int i = 0; i < 3; ++i) {
        const std::size_t begin = pos;
        // Nineteen digits still fit an unsigned 64-bit number. A twentieth stays unread and then
        // fails the test for "-" or for the end of the name, so the name is refused.
        while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9' && pos - begin < 19)
            numbers[i] = numbers[i] * 10 + static_cast<unsigned long>(name[pos++] - '0');
        if (pos == begin)
            return 0;
        if (i < 2) {
            if (pos >= name.size() || name[pos] != '-')
                return 0;
            ++pos;
        }
    }
    return pos == name.size() ? numbers[0] : 0;
}

// Answers true only when the system says that no such process runs; in doubt it is false and the
// file stays. A pid that has since been given to another process also counts as alive, so that
// leftover waits for a later sweep.
bool processIsGone(unsigned long pid)
{
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // ERROR_INVALID_PARAMETER is the answer for a pid that no process has. Other failures, such as
    // access denied, mean that there is a process we may not open.
    if (!process)
        return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    // A process object outlives its process while someone holds a handle to it, so opening it
    // proves nothing and the exit code decides. A process that ended with code 259, the value of
    // STILL_ACTIVE, passes for a live one.
    const bool gone = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return gone;
#else
    // Another user's live process answers EPERM: its files are kept.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

#ifndef _WIN32
// Owns one descriptor and closes it on every early return; a negative one, from a failed open, is
// held without being closed. Copying is forbidden because two owners would close the same number
// twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { if (m_fd >= 0) ::close(m_fd); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // Gives up ownership, so that the caller can close the descriptor itself and look at the
    // result; the destructor then does nothing.
    int release() { int fd = m_fd; m_fd = -1; return fd; }
private:
    int m_fd;
};

// One write may take only part of the bytes: of 100000 it may accept 65536, and the loop goes on
// with the remaining 34464. Empty input succeeds without a call. `path` serves the message only.
Status writeAll(int fd, std::string_view bytes, const fs::path& path)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Status::ioError(describe("не удалось записать файл", path, errno), errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Status::ok();
}
#endif

}  // namespace

Result<std::string> readWholeFile(const fs::path& path, std::uintmax_t limit)
{
#ifndef _WIN32
    // Non-blocking, so that a FIFO put in place of the file cannot hold the open; it is refused below.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        int error = errno;
        if (error == ENOENT)
            return Status::notFound(describe("не удалось открыть файл", path, error));
        return Status::ioError(describe("не удалось открыть файл", path, error), error);
    }
    // Asks about the open descriptor, not the path, so the file checked is the file read even if
    // the name is given to another one meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Status::ioError(describe("не удалось прочитать файл", path, errno), errno);
    // On POSIX a folder can be opened for reading, so it has to be turned away here.
    if (S_ISDIR(st.st_mode))
        return Status::ioError(describe("не удалось прочитать файл", path, EISDIR), EISDIR);
    if (!S_ISREG(st.st_mode))
        return Status::ioError("не удалось прочитать файл " + path.string() + ": это не обычный файл", EINVAL);
    if (static_cast<std::uintmax_t>(st.st_size) > limit)
        return Status::limitExceeded("не удалось прочитать файл " + path.string() + ": " + std::to_string(st.st_size) +
                                     " байт, больше " + std::to_string(limit));
    std::string content;
    // The size is only a hint for the allocation. Some files, such as those under /proc, report 0
    // and still have content, so the loop below reads until read returns 0.
    if (st.st_size > 0)
        content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Status::ioError(describe("не удалось прочитать файл", path, errno), errno);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > limit)  // grown since fstat
            return Status::limitExceeded("cannot read " + path.string() + ": more than " + std::to_string(limit) +
                                         " bytes");
    }
    return content;
#else
    // Binary mode, or the C library would turn CR LF into LF and stop at a Ctrl-Z byte.
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) {
        int error = errno;
        if (error == ENOENT)
            return Status::notFound(describe("не удалось открыть файл", path, error));
        return Status::ioError(describe("не удалось открыть файл", path, error), error);
    }
    std::string content;
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        content.append(buffer, n);
        // A file of exactly `limit` bytes passes: with a limit of 100, 100 bytes are returned and
        // 101 are refused.
        if (content.size() > limit) {
            std::fclose(file);
            return Status::limitExceeded("cannot read " + path.string() + ": more than " + std::to_string(limit) +
                                         " bytes");
        }
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart,
    // and it must be asked before the stream is closed.
    bool failed = std::ferror(file);
    std::fclose(file);
    if (failed)
        return Status::ioError(describe("не удалось прочитать файл", path, EIO), EIO);
    return content;
#endif
}

fs::path temporarySibling(const fs::path& path)
{
    // Shared by all threads, and fetch_add hands each call its own number, so two threads writing
    // the same target do not get the same temporary name.
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
#ifdef _WIN32
    unsigned long pid = static_cast<unsigned long>(_getpid());
#else
    unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    // temporaryOwner parses this tail, so the two must change together. The stamp keeps its low 24
    // bits, at most 8 digits; it tells apart the names of processes that had the same pid one
    // after the other.
    const std::string tail = ".tmp-" + std::to_string(pid) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
                             std::to_string(stamp & 0xffffff);
    std::string head = utf8Of(path.filename());
    // A legal name of 255 bytes still needs a temporary sibling: cut the name, never inside a UTF-8 character.
    const std::size_t room = kMaxNameBytes - 1 - tail.size();
    if (head.size() > room) {
        // head[cut] is the first byte to be dropped. While it is a continuation byte (10xxxxxx),
        // the cut would split a character, so it moves back. If a two-byte letter fills positions
        // 234 and 235, the cut goes from 235 to 234 and the whole letter is dropped.
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(head[cut]) & 0xC0) == 0x80)
            --cut;
        head.resize(cut);
    }
    // GCC 12's optimiser sees an overlapping copy in "literal" + std::string that cannot happen (its bug
    // 105651); the false -Wrestrict is silenced for this statement alone.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    std::string name = "." + head + tail;
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
    // Staying in the target's folder keeps both names on one file system, which the later rename
    // needs.
    return path.parent_path() / pathFromUtf8(name);
}

std::size_t removeStaleTemporaries(const fs::path& folder)
{
    std::size_t removed = 0;
    std::error_code ec;
    // An error in opening or walking the folder ends the loop, and the count so far is returned; a
    // missing folder gives 0.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const unsigned long owner = temporaryOwner(name);
        // Our own temporaries, including those other threads are writing now, are kept because
        // this process is alive.
        if (owner == 0 || !processIsGone(owner))
            continue;
        std::error_code statError;
        // symlink_status: a link of that name is a link, never what it points to.
        if (!fs::is_regular_file(fs::symlink_status(it->path(), statError)))
            continue;
        // Separate from `ec`, so that one file that cannot be removed does not end the sweep.
        std::error_code removeError;
        if (fs::remove(it->path(), removeError))
            ++removed;
    }
    return removed;
}

bool isReadOnlyFile(const fs::path& path)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The read-only attribute of a folder does not protect what is in it, so folders answer false.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
#else
    struct stat st {};
    // lstat looks at the name itself, so a symlink answers false whatever it points to, and so
    // does a missing file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // No write bit at all is read-only for everyone, the superuser included; otherwise ask the system, which
    // also answers for an immutable file.
    if ((st.st_mode & 0222) == 0)
        return true;
    // Only these three errors mean read-only. Others, such as ENOENT when the file has just
    // vanished, leave it to the caller's own operation to fail.
    return ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS);
#endif
}

std::string systemErrorText(int error)
{
    switch (error) {
    case ENOSPC: return "нет места на диске";
    case EACCES:
    case EPERM: return "доступ запрещён";
    case EROFS: return "файловая система только для чтения";
    case ENOENT: return "нет такого файла или папки";
    case ENAMETOOLONG: return "слишком длинное имя файла";
    case EISDIR: return "это папка, а не файл";
    case ENOTDIR: return "путь ведёт не в папку";
    case EEXIST: return "файл уже существует";
    case EBUSY: return "файл занят";
#ifdef EDQUOT
    case EDQUOT: return "превышена дисковая квота";
#endif
    case EIO: return "ошибка ввода-вывода";
    case EMFILE:
    case ENFILE: return "открыто слишком много файлов";
    case ENOMEM: return "недостаточно памяти";
    // Keeps the number beside the system's text, so that an unlisted error can still be
    // identified.
    default: return "системная ошибка " + std::to_string(error) + " (" + std::strerror(error) + ")";
    }
}

Status writeWholeFile(const fs::path& path, std::string_view bytes)
{
#ifndef _WIN32
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return Status::ioError(describe("не удалось создать файл", path, errno), errno);
    Status status = writeAll(fd.get(), bytes, path);
    if (!status)
        return status;
    // Some file systems report a failed write only at close, so the result counts. release() comes
    // first, or the destructor would close the descriptor again.
    if (::close(fd.release()) != 0)
        return Status::ioError(describe("не удалось записать файл", path, errno), errno);
    return Status::ok();
#else
    std::FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file)
        return Status::ioError(describe("не удалось создать файл", path, errno), errno);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that it runs even after a short fwrite. It also writes out the
    // buffered bytes, so its failure is a failed write.
    ok = (std::fclose(file) == 0) && ok;
    return ok ? Status::ok() : Status::ioError(describe("не удалось записать файл", path, EIO), EIO);
#endif
}

Status writeFileAtomically(const fs::path& path, std::string_view bytes, bool flush)
{
    // A rename needs write permission on the folder, not on the file, so without this test it
    // would replace a read-only file.
    if (isReadOnlyFile(path))
        return Status::ioError(describe("не удалось заменить файл", path, EACCES), EACCES);
    const fs::path temporary = temporarySibling(path);
#ifndef _WIN32
    mode_t mode = 0666;
    struct stat st {};
    // lstat: the mode of a link's target, or of a FIFO, is not the new file's business.
    bool keepMode = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    // Returns without the unlink below: with O_EXCL a file already there under this name is not
    // ours to delete.
    if (fd.get() < 0)
        return Status::ioError(describe("не удалось создать файл", temporary, errno), errno);
    Status status = writeAll(fd.get(), bytes, temporary);
    // The mode given to open is cut by the umask, so the old bits are set explicitly. The mask
    // drops the file type: 0100640 becomes 0640. A refusal is ignored, as the content matters more
    // than the mode.
    if (status && keepMode)
        (void)::fchmod(fd.get(), st.st_mode & 07777);
    // Must come before the rename; otherwise a crash could leave the final name on a file whose
    // data never reached the disk. EINVAL means that this file cannot be synchronised and is no
    // failure.
    if (status && flush && ::fsync(fd.get()) != 0 && errno != EINVAL)
        status = Status::ioError(describe("не удалось сбросить на диск файл", temporary, errno), errno);
    // The close runs in any case, but its error is recorded only when nothing failed before, so
    // the first cause is the one reported.
    if (::close(fd.release()) != 0 && status)
        status = Status::ioError(describe("не удалось записать файл", temporary, errno), errno);
    if (status && ::rename(temporary.c_str(), path.c_str()) != 0)
        status = Status::ioError(describe("не удалось заменить файл", path, errno), errno);
    if (!status)
        ::unlink(temporary.c_str());
    return status;
#else
    (void)flush;  // the temporary file is closed before the rename; the system writes it back in its time
    Status status = writeWholeFile(temporary, bytes);
    if (status) {
        if (const Status replaced = os::replaceFile(temporary, path); !replaced)
            status = Status::ioError("не удалось заменить файл " + utf8Of(path) + ": " +
                                         systemErrorText(replaced.systemError()),
                                     replaced.systemError());
    }
    if (!status) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return status;
#endif
}

bool fileHolds(const fs::path& path, std::string_view bytes)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // Comparing sizes first spares the read when the lengths differ. The second look at `ec`
    // catches a failure of file_size itself.
    if (ec || !fs::is_regular_file(status) || fs::file_size(path, ec) != bytes.size() || ec)
        return false;
    // The limit is the expected size, so a file that grew since the check above fails the read and
    // counts as different.
    Result<std::string> content = readWholeFile(path, bytes.size());
    return content && *content == bytes;
}

Status probeWritableFolder(const fs::path& folder)
{
    // Named by temporarySibling, so a probe left by a killed process matches the pattern that
    // removeStaleTemporaries clears.
    const fs::path probe = temporarySibling(folder / ".write-probe");
#ifndef _WIN32
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Status::ioError(describe("cannot create", probe, errno), errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return Status::ok();
#else
    // CREATE_NEW refuses an existing name, and FILE_FLAG_DELETE_ON_CLOSE makes the system remove
    // the file when the handle closes, even if the process ends first.
    HANDLE handle = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return Status::ioError("cannot create " + probe.string() + ": system error " + std::to_string(error),
                               static_cast<int>(error));
    }
    CloseHandle(handle);
    return Status::ok();
#endif
}

Status removeFile(const fs::path& path)
{
#ifndef _WIN32
    // ENOENT covers a missing file and a missing parent folder alike. unlink removes a symlink
    // itself and leaves its target alone.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return Status::ok();
    return Status::ioError(describe("не удалось удалить файл", path, errno), errno);
#else
    // The system's own error code, so a file held open elsewhere reports a sharing violation (32).
    if (DeleteFileW(path.c_str()))
        return Status::ok();
    DWORD error = GetLastError();
    // Windows has two codes for this: the name is missing, or a folder on the way to it is. Either
    // way there is nothing left to remove.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return Status::ok();
    return Status::ioError("не удалось удалить файл " + utf8Of(path) + ": системная ошибка " + std::to_string(error),
                           static_cast<int>(error));
#endif
}

}  // namespace core

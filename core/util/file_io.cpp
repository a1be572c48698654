// SPDX-License-Identifier: MIT
#include "core/util/file_io.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace core {
namespace {

std::string describe(const char* action, const fs::path& path, int error)
{
    return std::string(action) + " " + path.string() + ": " + std::strerror(error);
}

#ifndef _WIN32
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { if (m_fd >= 0) ::close(m_fd); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    int release() { int fd = m_fd; m_fd = -1; return fd; }
private:
    int m_fd;
};

Status writeAll(int fd, std::string_view bytes, const fs::path& path)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Status::ioError(describe("cannot write", path, errno), errno);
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
            return Status::notFound(describe("cannot open", path, error));
        return Status::ioError(describe("cannot open", path, error), error);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Status::ioError(describe("cannot read", path, errno), errno);
    if (S_ISDIR(st.st_mode))
        return Status::ioError(describe("cannot read", path, EISDIR), EISDIR);
    if (!S_ISREG(st.st_mode))
        return Status::ioError("cannot read " + path.string() + ": not a plain file", EINVAL);
    if (static_cast<std::uintmax_t>(st.st_size) > limit)
        return Status::limitExceeded("cannot read " + path.string() + ": " + std::to_string(st.st_size) +
                                     " bytes, more than " + std::to_string(limit));
    std::string content;
    if (st.st_size > 0)
        content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Status::ioError(describe("cannot read", path, errno), errno);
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
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) {
        int error = errno;
        if (error == ENOENT)
            return Status::notFound(describe("cannot open", path, error));
        return Status::ioError(describe("cannot open", path, error), error);
    }
    std::string content;
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        content.append(buffer, n);
        if (content.size() > limit) {
            std::fclose(file);
            return Status::limitExceeded("cannot read " + path.string() + ": more than " + std::to_string(limit) +
                                         " bytes");
        }
    }
    bool failed = std::ferror(file);
    std::fclose(file);
    if (failed)
        return Status::ioError(describe("cannot read", path, EIO), EIO);
    return content;
#endif
}

fs::path temporarySibling(const fs::path& path)
{
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
#ifdef _WIN32
    unsigned long pid = static_cast<unsigned long>(_getpid());
#else
    unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    // GCC 12's optimiser sees an overlapping copy in "literal" + std::string&& that cannot happen (its bug
    // 105651); the false -Wrestrict is silenced for this statement alone.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    std::string name = "." + path.filename().string() + ".tmp-" + std::to_string(pid) + "-" +
                       std::to_string(counter.fetch_add(1)) + "-" + std::to_string(stamp & 0xffffff);
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
    return path.parent_path() / name;
}

Status writeWholeFile(const fs::path& path, std::string_view bytes)
{
#ifndef _WIN32
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return Status::ioError(describe("cannot create", path, errno), errno);
    Status status = writeAll(fd.get(), bytes, path);
    if (!status)
        return status;
    if (::close(fd.release()) != 0)
        return Status::ioError(describe("cannot write", path, errno), errno);
    return Status::ok();
#else
    std::FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file)
        return Status::ioError(describe("cannot create", path, errno), errno);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = (std::fclose(file) == 0) && ok;
    return ok ? Status::ok() : Status::ioError(describe("cannot write", path, EIO), EIO);
#endif
}

Status writeFileAtomically(const fs::path& path, std::string_view bytes, bool flush)
{
    const fs::path temporary = temporarySibling(path);
#ifndef _WIN32
    mode_t mode = 0666;
    struct stat st {};
    // lstat: the mode of a link's target, or of a FIFO, is not the new file's business.
    bool keepMode = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0)
        return Status::ioError(describe("cannot create", temporary, errno), errno);
    Status status = writeAll(fd.get(), bytes, temporary);
    if (status && keepMode)
        (void)::fchmod(fd.get(), st.st_mode & 07777);
    if (status && flush && ::fsync(fd.get()) != 0 && errno != EINVAL)
        status = Status::ioError(describe("cannot flush", temporary, errno), errno);
    if (::close(fd.release()) != 0 && status)
        status = Status::ioError(describe("cannot write", temporary, errno), errno);
    if (status && ::rename(temporary.c_str(), path.c_str()) != 0)
        status = Status::ioError(describe("cannot replace", path, errno), errno);
    if (!status)
        ::unlink(temporary.c_str());
    return status;
#else
    (void)flush;  // the temporary file is closed before the rename; the system writes it back in its time
    Status status = writeWholeFile(temporary, bytes);
    if (status) {
        std::error_code ec;
        fs::rename(temporary, path, ec);
        if (ec)
            status = Status::ioError("cannot replace " + path.string() + ": " + ec.message(), ec.value());
    }
    if (!status) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return status;
#endif
}

Status probeWritableFolder(const fs::path& folder)
{
    const fs::path probe = temporarySibling(folder / ".write-probe");
#ifndef _WIN32
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Status::ioError(describe("cannot create", probe, errno), errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return Status::ok();
#else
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
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return Status::ok();
    return Status::ioError(describe("cannot delete", path, errno), errno);
#else
    // The system's own error code, so a file held open elsewhere reports a sharing violation (32).
    if (DeleteFileW(path.c_str()))
        return Status::ok();
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return Status::ok();
    return Status::ioError("cannot delete " + path.string() + ": system error " + std::to_string(error),
                           static_cast<int>(error));
#endif
}

}  // namespace core

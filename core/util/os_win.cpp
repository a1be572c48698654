// SPDX-License-Identifier: MIT
#include "core/util/os.h"

#include "core/util/path_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // the C++ library defines it already
#define NOMINMAX
#endif
#include <windows.h>

namespace core::os {
namespace {

// The system's own words for `error` (in the user's language), UTF-8.
std::string reasonOf(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason(text ? text : L"", n);
    LocalFree(text);
    while (!reason.empty() &&
           (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' ' || reason.back() == L'.'))
        reason.pop_back();
    if (reason.empty())
        return "system error " + std::to_string(error);
    return utf8Of(std::filesystem::path(reason)) + " (" + std::to_string(error) + ")";
}

Status systemError(const std::string& what, DWORD error)
{
    return Status::ioError(what + ": " + reasonOf(error), static_cast<int>(error));
}

}  // namespace

Result<std::FILE*> createNew(const std::filesystem::path& path)
{
    // _wfopen's "x" needs the newer C runtime; _O_EXCL does the same on every one.
    const int fd = _wopen(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return Status::ioError("cannot create " + utf8Of(path) + ": " + std::strerror(errno), errno);
    std::FILE* file = _fdopen(fd, "w+b");
    if (!file) {
        const int error = errno;
        _close(fd);
        return Status::ioError("cannot create " + utf8Of(path) + ": " + std::strerror(error), error);
    }
    return file;
}

Status syncToDisk(std::FILE* file)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle))
        return systemError("cannot flush", GetLastError());
    return Status::ok();
}

bool truncateToZero(std::FILE* file) { return _chsize_s(_fileno(file), 0) == 0; }

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // One rename over the old file: deleting it first would leave neither file when the rename then
    // fails (an old file held open with delete sharing stays in the way until it is closed).
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return systemError("cannot replace " + utf8Of(to), GetLastError());
    return Status::ok();
}

Result<std::unique_ptr<RandomAccessFile>> RandomAccessFile::open(const std::filesystem::path& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return Status::notFound(utf8Of(path));
        return Status::ioError(utf8Of(path) + ": " + reasonOf(error), static_cast<int>(error));
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return Status::ioError(utf8Of(path) + ": " + reasonOf(error), static_cast<int>(error));
    }
    return std::unique_ptr<RandomAccessFile>(
        new RandomAccessFile(reinterpret_cast<std::intptr_t>(file), static_cast<std::uint64_t>(size.QuadPart)));
}

RandomAccessFile::~RandomAccessFile() { CloseHandle(reinterpret_cast<HANDLE>(m_handle)); }

int RandomAccessFile::readAt(std::uint64_t offset, void* out, std::size_t length) const
{
    auto* bytes = static_cast<char*>(out);
    while (length > 0) {
        // The offset goes with each read: threads reading the same file do not share a position.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, DWORD{1} << 30));
        DWORD n = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(m_handle), bytes, chunk, &n, &at))
            return static_cast<int>(GetLastError());
        if (n == 0)
            return ERROR_HANDLE_EOF;  // the file shrank under us
        bytes += n;
        offset += n;
        length -= n;
    }
    return 0;
}

// A view of a file on Windows may be refused its pages by a network or device failure with an exception the
// readers cannot see; the files are read instead.
std::unique_ptr<FileMapping> FileMapping::map(const RandomAccessFile&, std::span<const Run>, std::size_t)
{
    return nullptr;
}

FileMapping::~FileMapping() = default;

bool FileMapping::lost() const { return false; }

Status makeWayFor(const std::filesystem::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return Status::ok();
        return systemError("cannot delete " + utf8Of(path), error);
    }
    // What DeleteFileW would refuse: a folder, a read-only file, a file open without delete sharing (32).
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
        return systemError("cannot delete " + utf8Of(path), ERROR_ACCESS_DENIED);
    HANDLE probe = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return systemError("cannot delete " + utf8Of(path), GetLastError());
    CloseHandle(probe);
    return Status::ok();
}

Status checkDeletable(const std::filesystem::path& path) { return makeWayFor(path); }

int currentProcessor() { return -1; }

void keepThisThreadOff(int) {}

}  // namespace core::os

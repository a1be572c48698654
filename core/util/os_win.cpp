// SPDX-License-Identifier: MIT
#include "core/util/os.h"

#include "core/util/path_text.h"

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

Status systemError(const std::string& what, DWORD error)
{
    return Status::ioError(what + ": system error " + std::to_string(error), static_cast<int>(error));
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

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // One rename over the old file: deleting it first would leave neither file when the rename then
    // fails (an old file held open with delete sharing stays in the way until it is closed).
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return systemError("cannot replace " + utf8Of(to), GetLastError());
    return Status::ok();
}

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

}  // namespace core::os

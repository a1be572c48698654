// SPDX-License-Identifier: MIT
#include "core/util/os.h"

#include "core/util/path_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core::os {

Result<std::FILE*> createNew(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return Status::ioError("cannot create " + utf8Of(path) + ": " + std::strerror(errno), errno);
    std::FILE* file = ::fdopen(fd, "w+b");
    if (!file) {
        const int error = errno;
        ::close(fd);
        return Status::ioError("cannot create " + utf8Of(path) + ": " + std::strerror(error), error);
    }
    return file;
}

Status syncToDisk(std::FILE* file)
{
    // EINVAL: a file that cannot be synchronised (a pipe, some file systems); nothing more to do.
    if (::fsync(fileno(file)) != 0 && errno != EINVAL)
        return Status::ioError(std::string("cannot flush: ") + std::strerror(errno), errno);
    return Status::ok();
}

bool truncateToZero(std::FILE* file) { return ::ftruncate(fileno(file), 0) == 0; }

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Status::ioError("cannot replace " + utf8Of(to) + ": " + std::strerror(errno), errno);
    return Status::ok();
}

Result<std::unique_ptr<RandomAccessFile>> RandomAccessFile::open(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return Status::notFound(utf8Of(path));
        return Status::ioError(utf8Of(path) + ": " + std::strerror(error), error);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return Status::ioError(utf8Of(path) + ": " + std::strerror(error), error);
    }
    return std::unique_ptr<RandomAccessFile>(new RandomAccessFile(fd, static_cast<std::uint64_t>(st.st_size)));
}

RandomAccessFile::~RandomAccessFile() { ::close(static_cast<int>(m_handle)); }

int RandomAccessFile::readAt(std::uint64_t offset, void* out, std::size_t length) const
{
    auto* bytes = static_cast<char*>(out);
    while (length > 0) {
        const ssize_t n = ::pread(static_cast<int>(m_handle), bytes, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;  // the file shrank under us
        bytes += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return 0;
}

Status makeWayFor(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return Status::ok();
    return Status::ioError("cannot delete " + utf8Of(path) + ": " + std::strerror(errno), errno);
}

Status checkDeletable(const std::filesystem::path& path)
{
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0)
        return errno == ENOENT ? Status::ok()
                               : Status::ioError("cannot delete " + utf8Of(path) + ": " + std::strerror(errno), errno);
    if (S_ISDIR(file.st_mode))
        return Status::ioError("cannot delete " + utf8Of(path) + ": " + std::strerror(EISDIR), EISDIR);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    struct stat parent {};
    if (::stat(folder.c_str(), &parent) != 0 || ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return Status::ioError("cannot delete " + utf8Of(path) + ": " + std::strerror(errno), errno);
    const uid_t self = ::geteuid();
    if ((parent.st_mode & S_ISVTX) && self != 0 && self != file.st_uid && self != parent.st_uid)
        return Status::ioError("cannot delete " + utf8Of(path) + ": " + std::strerror(EPERM), EPERM);
    return Status::ok();
}

}  // namespace core::os

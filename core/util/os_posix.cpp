// SPDX-License-Identifier: MIT
#include "core/util/os.h"

#include "core/util/path_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Status::ioError("cannot replace " + utf8Of(to) + ": " + std::strerror(errno), errno);
    return Status::ok();
}

Status makeWayFor(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return Status::ok();
    return Status::ioError("cannot delete " + utf8Of(path) + ": " + std::strerror(errno), errno);
}

}  // namespace core::os

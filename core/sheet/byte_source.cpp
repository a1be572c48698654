// SPDX-License-Identifier: MIT
// Random-access bytes of a workbook.
#include "core/sheet/byte_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core::sheet {

bool MemorySource::read(std::uint64_t offset, void* out, std::size_t length)
{
    if (offset > m_bytes.size() || length > m_bytes.size() - offset)
        return false;
    if (length > 0)
        std::memcpy(out, m_bytes.data() + offset, length);
    return true;
}

#ifdef _WIN32

FileSource::~FileSource()
{
    if (m_file)
        std::fclose(static_cast<std::FILE*>(m_file));
}

Result<std::unique_ptr<FileSource>> FileSource::open(const std::filesystem::path& path)
{
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) {
        const int error = errno;
        if (error == ENOENT)
            return Status::notFound(path.string());
        return Status::ioError(path.string() + ": " + std::strerror(error), error);
    }
    std::unique_ptr<FileSource> source(new FileSource());
    source->m_file = file;
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return Status::ioError(path.string() + ": " + std::strerror(errno), errno);
    source->m_size = static_cast<std::uint64_t>(_ftelli64(file));
    return source;
}

bool FileSource::read(std::uint64_t offset, void* out, std::size_t length)
{
    if (offset > m_size || length > m_size - offset)
        return false;
    auto* file = static_cast<std::FILE*>(m_file);
    if (_fseeki64(file, static_cast<long long>(offset), SEEK_SET) != 0 || std::fread(out, 1, length, file) != length) {
        m_lastError = errno;
        return false;
    }
    return true;
}

#else

FileSource::~FileSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<std::unique_ptr<FileSource>> FileSource::open(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return Status::notFound(path.string());
        return Status::ioError(path.string() + ": " + std::strerror(error), error);
    }
    std::unique_ptr<FileSource> source(new FileSource());
    source->m_fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Status::ioError(path.string() + ": " + std::strerror(errno), errno);
    if (S_ISDIR(st.st_mode))
        return Status::ioError(path.string() + ": " + std::strerror(EISDIR), EISDIR);
    source->m_size = static_cast<std::uint64_t>(st.st_size);
    return source;
}

bool FileSource::read(std::uint64_t offset, void* out, std::size_t length)
{
    if (offset > m_size || length > m_size - offset)
        return false;
    auto* bytes = static_cast<char*>(out);
    while (length > 0) {
        const ssize_t n = ::pread(m_fd, bytes, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_lastError = errno;
            return false;
        }
        if (n == 0) {
            m_lastError = EIO;  // the file shrank under us
            return false;
        }
        bytes += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

#endif

}  // namespace core::sheet

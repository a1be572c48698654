// SPDX-License-Identifier: MIT
// Random-access bytes of a workbook.
#include "core/sheet/byte_source.h"
#include "core/util/path_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core::sheet {

void ByteBuffer::allocate(std::size_t size)
{
    m_data.reset();
    m_size = 0;
    if (size == 0)
        return;
#ifndef _WIN32
    // A stream of megabytes is filled at once: in huge pages it costs a few page faults instead of thousands.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (size >= 2 * kHuge) {
        const std::size_t length = (size + kHuge - 1) / kHuge * kHuge;
        void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
#ifdef MADV_HUGEPAGE
            ::madvise(p, length, MADV_HUGEPAGE);
#endif
            m_data = std::unique_ptr<char[], Release>(static_cast<char*>(p), Release{length});
            m_size = size;
            return;
        }
    }
#endif
    m_data = std::unique_ptr<char[], Release>(new char[size], Release{0});
    m_size = size;
}

void ByteBuffer::Release::operator()(char* p) const
{
#ifndef _WIN32
    if (mapped) {
        ::munmap(p, mapped);
        return;
    }
#endif
    delete[] p;
}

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
            return Status::notFound(utf8Of(path));
        return Status::ioError(utf8Of(path) + ": " + std::strerror(error), error);
    }
    std::unique_ptr<FileSource> source(new FileSource());
    source->m_file = file;
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return Status::ioError(utf8Of(path) + ": " + std::strerror(errno), errno);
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
            return Status::notFound(utf8Of(path));
        return Status::ioError(utf8Of(path) + ": " + std::strerror(error), error);
    }
    std::unique_ptr<FileSource> source(new FileSource());
    source->m_fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Status::ioError(utf8Of(path) + ": " + std::strerror(errno), errno);
    if (S_ISDIR(st.st_mode))
        return Status::ioError(utf8Of(path) + ": " + std::strerror(EISDIR), EISDIR);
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

// SPDX-License-Identifier: MIT
// Random-access bytes of a workbook.
#include "core/sheet/byte_source.h"
#include "core/util/path_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace core::sheet {

// Holds a workbook's bytes, either in memory that a buffer owns or through a mapped file, and
// copies ranges out of a memory or file source. A buffer has one holder at a time: adopt and
// allocate drop the former memory, so views into it must not be used after either call. Both
// sources check the range before they copy and answer false when it passes the end.
void ByteBuffer::adopt(std::unique_ptr<os::FileMapping> mapping)
{
    m_data.reset();
    m_mapping = std::move(mapping);
    m_size = m_mapping ? m_mapping->size() : 0;
}

void ByteBuffer::allocate(std::size_t size)
{
    m_data.reset();
    m_mapping.reset();
    m_size = 0;
    if (size == 0)
        return;
#ifndef _WIN32
    // A stream of megabytes is filled at once: in huge pages it costs a few page faults instead of thousands.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (size >= 2 * kHuge) {
        // Rounds up to whole huge pages: 5 MB becomes 6 MB. Release keeps this length for munmap,
        // while m_size keeps the size asked for.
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
    // Comparing with the remainder avoids offset + length, which could wrap for a huge length.
    if (offset > m_bytes.size() || length > m_bytes.size() - offset)
        return false;
    if (length > 0)
        std::memcpy(out, m_bytes.data() + offset, length);
    return true;
}

FileSource::~FileSource() = default;

Result<std::unique_ptr<FileSource>> FileSource::open(const std::filesystem::path& path)
{
    auto file = os::RandomAccessFile::open(path);
    if (!file)
        return file.status();
    std::unique_ptr<FileSource> source(new FileSource());
    source->m_size = file.value()->size();
    source->m_file = std::move(file.value());
    return source;
}

bool FileSource::read(std::uint64_t offset, void* out, std::size_t length)
{
    if (offset > m_size || length > m_size - offset)
        return false;
    if (const int error = m_file->readAt(offset, out, length); error != 0) {
        // A range refused above leaves this code as it was, so it tells of system failures only.
        m_lastError.store(error, std::memory_order_relaxed);
        return false;
    }
    return true;
}

}  // namespace core::sheet

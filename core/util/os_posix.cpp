// SPDX-License-Identifier: MIT
#include "core/util/os.h"

#include "core/util/path_text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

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

namespace {

// The views that the bus-error handler stands in for. A view is live while `begin` is not 0; the handler
// reads the slots without locks, as a signal handler must.
struct MappedRange {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> lost{false};
};
constexpr std::size_t kMappingSlots = 64;
MappedRange g_mappings[kMappingSlots];
std::uintptr_t g_pageSize = 4096;
struct sigaction g_previousBusAction {};
std::once_flag g_busHandlerInstalled;
bool g_busHandlerOk = false;

// A read of a mapped page that the file no longer has (cut short by another program) or that the device
// cannot deliver raises SIGBUS. In one of our views the page is replaced by zeros and the view marked lost,
// so the reader goes on and its caller reports the failure; any other bus error goes where it went before.
void onBusError(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (MappedRange& range : g_mappings) {
        const std::uintptr_t begin = range.begin.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= range.end.load(std::memory_order_acquire))
            continue;
        void* page = static_cast<char*>(info->si_addr) - (address & (g_pageSize - 1));
        if (::mmap(page, g_pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            range.lost.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    if ((g_previousBusAction.sa_flags & SA_SIGINFO) != 0 && g_previousBusAction.sa_sigaction != nullptr) {
        g_previousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if ((g_previousBusAction.sa_flags & SA_SIGINFO) == 0 && g_previousBusAction.sa_handler != SIG_DFL &&
        g_previousBusAction.sa_handler != SIG_IGN) {
        g_previousBusAction.sa_handler(signal);
        return;
    }
    // The default action, as it would have been: pending until the handler returns, whether the signal came
    // from a fault (which would repeat anyway) or was sent.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    ::raise(signal);
}

std::int64_t modifiedNanoseconds(const struct stat& st)
{
#ifdef __APPLE__
    return std::int64_t{st.st_mtimespec.tv_sec} * 1000000000 + st.st_mtimespec.tv_nsec;
#else
    return std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
#endif
}

void installBusHandler()
{
    g_pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    g_busHandlerOk = ::sigaction(SIGBUS, &action, &g_previousBusAction) == 0;
}

}  // namespace

std::unique_ptr<FileMapping> FileMapping::map(const RandomAccessFile& file, std::span<const Run> runs,
                                              std::size_t size)
{
    if (size == 0)
        return nullptr;
    std::call_once(g_busHandlerInstalled, installBusHandler);
    if (!g_busHandlerOk)
        return nullptr;
    const int fd = static_cast<int>(file.m_handle);
    const std::uintptr_t page = g_pageSize;
    // A file page can stand in a run's place only where the run's offset in the file and in the view agree
    // within the page. The view starts where most bytes agree: those are mapped, the rest copied.
    std::uint64_t at = 0;
    std::vector<std::pair<std::uintptr_t, std::uint64_t>> agreeing;  // shift within the page, bytes
    for (const Run& run : runs) {
        const std::uintptr_t shift = static_cast<std::uintptr_t>(run.offset - at) & (page - 1);
        auto found = std::find_if(agreeing.begin(), agreeing.end(), [&](const auto& a) { return a.first == shift; });
        if (found == agreeing.end())
            agreeing.emplace_back(shift, run.length);
        else
            found->second += run.length;
        at += run.length;
    }
    if (at < size)
        return nullptr;
    const std::uintptr_t shift =
        agreeing.empty() ? 0
                         : std::max_element(agreeing.begin(), agreeing.end(), [](const auto& a, const auto& b) {
                               return a.second < b.second;
                           })->first;
    const std::size_t regionSize = (shift + size + page - 1) & ~(page - 1);
    void* region = ::mmap(nullptr, regionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED)
        return nullptr;
    std::unique_ptr<FileMapping> mapping(new FileMapping());
    struct stat st {};
    mapping->m_file = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (mapping->m_file < 0 || ::fstat(mapping->m_file, &st) != 0) {
        ::munmap(region, regionSize);
        return nullptr;
    }
    mapping->m_modified = modifiedNanoseconds(st);
    mapping->m_fileSize = static_cast<std::uint64_t>(st.st_size);
    mapping->m_region = static_cast<char*>(region);
    mapping->m_regionSize = regionSize;
    mapping->m_data = mapping->m_region + shift;
    mapping->m_size = size;
    mapping->m_slot = kMappingSlots;
    for (std::size_t slot = 0; slot < kMappingSlots; ++slot) {
        MappedRange& range = g_mappings[slot];
        // A slot is claimed by its end; the begin, set last, makes it live for the handler.
        std::uintptr_t free = 0;
        if (!range.end.compare_exchange_strong(free, reinterpret_cast<std::uintptr_t>(region) + regionSize,
                                               std::memory_order_acq_rel))
            continue;
        range.lost.store(false, std::memory_order_release);
        range.begin.store(reinterpret_cast<std::uintptr_t>(region), std::memory_order_release);
        mapping->m_slot = slot;
        break;
    }
    if (mapping->m_slot == kMappingSlots)
        return nullptr;  // all slots taken: read instead
    // Where a run's whole pages agree, the file's own pages replace the anonymous ones; the bytes of the
    // other runs and of the partial pages at a run's ends are copied.
    const std::uint64_t fileSize = file.size();
    char* view = mapping->m_region + shift;
    at = 0;
    for (const Run& run : runs) {
        if (at >= size)
            break;
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(run.length, size - at));
        const std::size_t available = static_cast<std::size_t>(
            std::min<std::uint64_t>(length, fileSize - std::min(fileSize, run.offset)));
        char* target = view + at;
        std::size_t mappedFrom = 0, mappedTo = 0;  // within the run
        if ((static_cast<std::uintptr_t>(run.offset - at) & (page - 1)) == shift) {
            // The whole pages within the run's bytes that the file has.
            const auto address = reinterpret_cast<std::uintptr_t>(target);
            const std::size_t from = (page - (address & (page - 1))) & (page - 1);
            const std::size_t to = static_cast<std::size_t>(((address + available) & ~(page - 1)) - address);
            if (available > from && to > from) {
                mappedFrom = from;
                mappedTo = to;
                if (::mmap(target + from, to - from, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd,
                           static_cast<off_t>(run.offset + from)) == MAP_FAILED)
                    return nullptr;
            }
        }
#ifdef MADV_POPULATE_WRITE
        // The bytes copied go to fresh pages: made present in one call, not a fault at a time.
        {
            const auto address = reinterpret_cast<std::uintptr_t>(target);
            const std::size_t from = (page - (address & (page - 1))) & (page - 1);  // whole pages of the run only
            const std::size_t to = static_cast<std::size_t>(((address + available) & ~(page - 1)) - address);
            if (mappedTo == 0 && available >= (std::size_t{64} << 10) && to > from)
                (void)::madvise(target + from, to - from, MADV_POPULATE_WRITE);
        }
#endif
        if (mappedTo == 0) {
            if (file.readAt(run.offset, target, available) != 0)
                return nullptr;
        } else if (file.readAt(run.offset, target, mappedFrom) != 0 ||
                   file.readAt(run.offset + mappedTo, target + mappedTo, available - mappedTo) != 0) {
            return nullptr;
        }
        at += length;
    }
    return mapping;
}

FileMapping::~FileMapping()
{
    if (m_slot < kMappingSlots)
        g_mappings[m_slot].begin.store(0, std::memory_order_release);
    if (m_region)
        ::munmap(m_region, m_regionSize);
    if (m_slot < kMappingSlots)
        g_mappings[m_slot].end.store(0, std::memory_order_release);
    if (m_file >= 0)
        ::close(m_file);
}

bool FileMapping::lost() const
{
    if (g_mappings[m_slot].lost.load(std::memory_order_acquire))
        return true;
    // Cut short within a page, the rest of that page reads as zeros without a fault.
    struct stat st {};
    return ::fstat(m_file, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != m_fileSize ||
           modifiedNanoseconds(st) != m_modified;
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

int currentProcessor()
{
#ifdef __linux__
    return sched_getcpu();
#else
    return -1;
#endif
}

void keepThisThreadOff(int processor)
{
#ifdef __linux__
    cpu_set_t allowed;
    if (processor < 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0 || !CPU_ISSET(processor, &allowed) ||
        CPU_COUNT(&allowed) < 2)
        return;
    CPU_CLR(processor, &allowed);
    (void)sched_setaffinity(0, sizeof allowed, &allowed);
#else
    (void)processor;
#endif
}

}  // namespace core::os

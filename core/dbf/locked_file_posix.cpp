// SPDX-License-Identifier: MIT
// POSIX files locked with flock: the lock belongs to the open file description, so a second open of the same
// file inside this process is refused as well as one from another process.
#include "core/dbf/locked_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core::dbf::detail {

// Keeps one file descriptor and its flock together for the life of a LockedFile. open creates the
// pair, moves hand it on, and close or the destructor ends it, with -1 marking an object that owns
// nothing. Reads and writes name their absolute offset, so they neither use nor move the file
// position. System failures come back as a Status carrying the errno value.
const int LockedFile::kInUse = EWOULDBLOCK;

namespace {
// The error is passed in as a value because errno can change while the message is being built.
std::string describe(const std::filesystem::path& path, const char* what, int error)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}
}  // namespace

LockedFile::~LockedFile() { close(); }

// The source is set to -1 so that its destructor does not close the descriptor that now belongs
// here.
LockedFile::LockedFile(LockedFile&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept
{
    // Without this test a self-move would close the file and lose it.
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

Result<LockedFile> LockedFile::open(const std::filesystem::path& path, bool writable, bool exclusive, bool create)
{
    // Non-blocking, so that a FIFO in the file's place cannot hold the open (it is refused below); a file
    // opened for writing is never reached through a symbolic link.
    int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    if (create)
        flags |= O_CREAT;
    if (writable || create)
        flags |= O_NOFOLLOW;
    // The mode matters only when the call creates the file, and the process umask narrows it.
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT)
            return Status::notFound(describe(path, "cannot open", error));
        return Status::ioError(describe(path, "cannot open", error), error);
    }
    struct stat info {};
    // A directory can be opened for reading, so success above does not prove a plain file.
    // Anything else is closed again and reported as EISDIR.
    if (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Status::ioError("not a plain file: " + path.string(), EISDIR);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        // Saved before ::close, which may overwrite errno.
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Status::ioError("the file " + path.string() + " is in use", kInUse);
        return Status::ioError(describe(path, "cannot lock", error), error);
    }
    // From here the object owns the descriptor, and its destructor closes it if it is not moved
    // on.
    LockedFile file;
    file.m_fd = fd;
    return file;
}

bool LockedFile::isOpen() const { return m_fd >= 0; }

Result<std::string> LockedFile::readAll() const
{
    struct stat info {};
    if (::fstat(m_fd, &info) != 0)
        return Status::ioError(std::string("cannot read: ") + std::strerror(errno), errno);
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    // pread may deliver fewer bytes than asked, so the loop continues at `done` until the size
    // taken above is reached.
    while (done < bytes.size()) {
        ssize_t n = ::pread(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            // A signal interrupted the call before it read anything; the same range is tried
            // again.
            if (errno == EINTR)
                continue;
            return Status::ioError(std::string("cannot read: ") + std::strerror(errno), errno);
        }
        // The file ended before the size fstat gave; the resize below then drops the unused zero
        // bytes.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

Status LockedFile::writeAt(std::uint64_t offset, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A short write resumes behind the part already written: 30 bytes done from offset 100
        // continue at 130. Writing past the end extends the file.
        ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Status::ioError(std::string("cannot write: ") + std::strerror(errno), errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return Status::ok();
}

Status LockedFile::truncate(std::uint64_t size)
{
    // A size beyond the current end lengthens the file with zero bytes.
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
        return Status::ioError(std::string("cannot set the file size: ") + std::strerror(errno), errno);
    return Status::ok();
}

Status LockedFile::sync()
{
    if (::fsync(m_fd) != 0)
        return Status::ioError(std::string("cannot flush to disk: ") + std::strerror(errno), errno);
    return Status::ok();
}

void LockedFile::close()
{
    // The unlock is explicit because a duplicate of the descriptor, such as one inherited through
    // fork, would otherwise keep the lock alive after ::close. Setting -1 makes a second call do
    // nothing.
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace core::dbf::detail

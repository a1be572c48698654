// SPDX-License-Identifier: MIT
// Windows files locked by their share mode: an exclusive open shares nothing, a read-only one shares reading.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // the C++ library defines it already
#define NOMINMAX
#endif
#include <windows.h>

#include "core/dbf/locked_file.h"
#include "core/util/path_text.h"

#include <algorithm>

namespace core::dbf::detail {

// Implements the locked file on a Windows handle, where the lock is the share mode passed to
// CreateFileW. It therefore begins with the open and ends with the handle, without separate lock
// calls. A null handle marks an object that owns nothing, and moves pass the handle on so that one
// object closes it. Reads and writes carry their own offset and loop until done, while failures
// become a Status with the system error number.
const int LockedFile::kInUse = ERROR_SHARING_VIOLATION;

namespace {
// Call this directly after the failing function: another system call in between may replace the
// error code. The code is also fetched before the message is built.
Status lastError(const std::string& what)
{
    DWORD error = ::GetLastError();
    return Status::ioError(what + " (system error " + std::to_string(error) + ")", static_cast<int>(error));
}
}  // namespace

LockedFile::~LockedFile() { close(); }

// The source is left null so that its destructor does not close the handle taken over here.
LockedFile::LockedFile(LockedFile&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept
{
    // A self-move must be skipped, or close() would end the very handle being kept.
    if (this != &other) {
        close();
        m_handle = other.m_handle;
        other.m_handle = nullptr;
    }
    return *this;
}

Result<LockedFile> LockedFile::open(const std::filesystem::path& path, bool writable, bool exclusive, bool create)
{
    DWORD access = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // Share modes are checked in both directions: a later open needs access this one shares, and
    // must itself share the access already held. With 0 here every further open is refused until
    // this handle closes.
    DWORD share = exclusive ? 0 : FILE_SHARE_READ;
    // OPEN_ALWAYS opens an existing file with its contents kept and creates it only when missing.
    HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null. It must be caught here,
    // because isOpen and close test only for null.
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        // A missing folder counts as not found, just like a missing file.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return Status::notFound("cannot open " + core::utf8Of(path));
        if (error == ERROR_SHARING_VIOLATION)
            return Status::ioError("the file " + core::utf8Of(path) + " is in use", kInUse);
        return Status::ioError("cannot open " + core::utf8Of(path) + " (system error " + std::to_string(error) + ")",
                               static_cast<int>(error));
    }
    LockedFile file;
    file.m_handle = handle;
    return file;
}

bool LockedFile::isOpen() const { return m_handle != nullptr; }

Result<std::string> LockedFile::readAll() const
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(m_handle, &size))
        return lastError("cannot read");
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED at{};
        // The 64-bit offset is passed as two 32-bit halves: at 5 GiB, 0x140000000, Offset is
        // 0x40000000 and OffsetHigh is 1.
        at.Offset = static_cast<DWORD>(done & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(done) >> 32);
        // ReadFile takes a 32-bit count, so a pass asks for at most 1 GiB. The minimum is taken as
        // size_t, before the cast could lose high bits.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD read = 0;
        if (!::ReadFile(m_handle, bytes.data() + done, chunk, &read, &at))
            return lastError("cannot read");
        if (read == 0)
            break;
        done += read;
    }
    bytes.resize(done);
    return bytes;
}

Status LockedFile::writeAt(std::uint64_t offset, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED at{};
        // Computed anew on each pass, so a partial write continues right behind the bytes already
        // stored.
        std::uint64_t position = offset + done;
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(m_handle, bytes.data() + done, chunk, &written, &at))
            return lastError("cannot write");
        done += written;
    }
    return Status::ok();
}

Status LockedFile::truncate(std::uint64_t size)
{
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts or extends the file at the file pointer, so the pointer has to be moved
    // first; if that fails, the size is left alone. Moving it does not disturb readAll or writeAt,
    // which give explicit offsets.
    if (!::SetFilePointerEx(m_handle, position, nullptr, FILE_BEGIN) || !::SetEndOfFile(m_handle))
        return lastError("cannot set the file size");
    return Status::ok();
}

Status LockedFile::sync()
{
    // Windows requires a handle with write access for this call, so the file must have been opened
    // as `writable`.
    if (!::FlushFileBuffers(m_handle))
        return lastError("cannot flush to disk");
    return Status::ok();
}

void LockedFile::close()
{
    // Closing the handle also ends its share mode, so no unlock step is needed. The null set
    // afterwards makes a repeated call, or the destructor after close(), do nothing.
    if (m_handle) {
        ::CloseHandle(m_handle);
        m_handle = nullptr;
    }
}

}  // namespace core::dbf::detail

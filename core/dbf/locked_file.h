// SPDX-License-Identifier: MIT
// An open file held under an operating-system lock, so that no other open (in this process or another) gets in.
#pragma once

#include "core/util/status.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace core::dbf::detail {

class LockedFile {
public:
    LockedFile() = default;
    ~LockedFile();
    LockedFile(LockedFile&& other) noexcept;
    LockedFile& operator=(LockedFile&& other) noexcept;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // Opens `path` for reading (and writing when `writable`) and takes its lock without waiting: an exclusive
    // lock refuses every other open of the file while this one lives, a shared one refuses exclusive opens.
    // `create` makes the file when missing (never truncates). Requires: `writable` only with `exclusive`.
    // Failures: NotFound; IoError with the system error (a lock held elsewhere gives kInUse).
    static Result<LockedFile> open(const std::filesystem::path& path, bool writable, bool exclusive, bool create);

    // The system error number that a refused lock reports through Status::systemError().
    static const int kInUse;

    bool isOpen() const;
    Result<std::string> readAll() const;
    Status writeAt(std::uint64_t offset, std::string_view bytes);
    Status truncate(std::uint64_t size);
    Status sync();
    // Releases the lock and closes; safe to call twice.
    void close();

private:
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

}  // namespace core::dbf::detail

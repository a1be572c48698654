// SPDX-License-Identifier: MIT
// A system-wide lock that exists exactly while some copy of the program started from one path runs.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The lock's name for a program file: its full path with every separator replaced by "_".
std::string instanceLockName(const std::filesystem::path& programFile);

// Creates (without waiting on) the named lock for the life of this object. The operating system drops it
// when the process ends, however it ends, so no crash leaves it behind.
class InstanceGuard {
public:
    explicit InstanceGuard(const std::string& name);
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // True when another process held the lock when this one asked for it.
    bool anotherCopyRunning() const { return m_anotherCopyRunning; }

private:
    bool m_anotherCopyRunning = false;
    long long m_handle = -1;
};

}  // namespace platform

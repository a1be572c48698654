// SPDX-License-Identifier: MIT
// A named lock that exists exactly while some copy of the program started from one path runs (per user), or
// while some copy keeps its catalogue in one folder (machine-wide).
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
    // Who shares one name: every user of the machine, or only the user who runs this process (so that on a
    // shared machine each user may run their own copy).
    enum class Scope { Machine, User };

    explicit InstanceGuard(const std::string& name, Scope scope = Scope::Machine);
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

// SPDX-License-Identifier: MIT
#include "platform/instance_guard.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

std::string instanceLockName(const std::filesystem::path& programFile)
{
    std::string name = programFile.string();
    for (char& c : name)
        if (c == '/' || c == '\\')
            c = '_';
    return name;
}

// An abstract Unix socket: bound names live in the kernel, not on disk, and vanish with the last
// descriptor, so the lock is gone the moment the process ends for whatever reason.
InstanceGuard::InstanceGuard(const std::string& name, Scope scope)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract names are shared by every user of the machine; a user's own locks carry the user's id.
    std::string key = scope == Scope::User ? "tabvert:" + std::to_string(::getuid()) + ":" + name : "tabvert:" + name;
    constexpr std::size_t kRoom = sizeof(address.sun_path) - 1;
    if (key.size() > kRoom) {
        // Long paths keep their tail and a hash of the whole, so distinct paths stay distinct.
        std::uint64_t hash = 1469598103934665603ull;
        for (unsigned char c : key)
            hash = (hash ^ c) * 1099511628211ull;
        char hex[17];
        for (int i = 0; i < 16; ++i)
            hex[i] = "0123456789abcdef"[(hash >> (60 - 4 * i)) & 0xF];
        hex[16] = 0;
        key = std::string(hex) + key.substr(key.size() - (kRoom - 16));
    }
    std::memcpy(address.sun_path + 1, key.data(), key.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;  // without sockets there is no way to tell; let this copy run
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        m_anotherCopyRunning = errno == EADDRINUSE;
        ::close(fd);
        return;
    }
    m_handle = fd;
}

InstanceGuard::~InstanceGuard()
{
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
}

}  // namespace platform

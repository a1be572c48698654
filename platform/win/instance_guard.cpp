// SPDX-License-Identifier: MIT
#include "platform/instance_guard.h"

#include "core/util/path_text.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // the C++ library defines it already
#define NOMINMAX
#endif
#include <windows.h>

namespace platform {

std::string instanceLockName(const std::filesystem::path& programFile)
{
    std::string name = core::utf8Of(programFile);
    for (char& c : name)
        if (c == '\\' || c == '/')
            c = '_';
    return name;
}

// A named mutex, created and not owned; the handle stays open until the process ends. A bare name lives in the
// session's own namespace (one user), "Global\\" makes it machine-wide.
InstanceGuard::InstanceGuard(const std::string& name, Scope scope)
{
    const std::string full = scope == Scope::Machine ? "Global\\" + name : name;
    int length = MultiByteToWideChar(CP_ACP, 0, full.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, full.c_str(), -1, wide.data(), length);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
    m_anotherCopyRunning = GetLastError() == ERROR_ALREADY_EXISTS;
    m_handle = reinterpret_cast<long long>(mutex);
}

InstanceGuard::~InstanceGuard()
{
    if (m_handle)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

}  // namespace platform

// SPDX-License-Identifier: MIT
#include "platform/registry.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // the C++ library defines it already
#define NOMINMAX
#endif
#include <windows.h>

namespace platform {

std::optional<std::string> readRegistryString(std::string_view fullName)
{
    std::size_t first = fullName.find('\\');
    std::size_t last = fullName.rfind('\\');
    if (first == std::string_view::npos || last <= first)
        return std::nullopt;
    std::string hiveName(fullName.substr(0, first));
    std::string key(fullName.substr(first + 1, last - first - 1));
    std::string value(fullName.substr(last + 1));
    HKEY hive = hiveName == "HKLM" ? HKEY_LOCAL_MACHINE
              : hiveName == "HKCU" ? HKEY_CURRENT_USER
              : hiveName == "HKCR" ? HKEY_CLASSES_ROOT
                                   : nullptr;
    if (!hive)
        return std::nullopt;
    HKEY handle = nullptr;
    if (RegOpenKeyExA(hive, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::string> result;
    if (RegQueryValueExA(handle, value.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::string data(size, '\0');
        if (RegQueryValueExA(handle, value.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size) ==
            ERROR_SUCCESS) {
            data.resize(size);
            while (!data.empty() && data.back() == '\0')
                data.pop_back();
            result = data;
        }
    }
    RegCloseKey(handle);
    return result;
}

}  // namespace platform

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
namespace {

// Converts in two passes: a call without a buffer measures, then a second fills a string of
// exactly that length. The explicit source length means the view needs no terminator and none is
// counted.
std::wstring widened(std::string_view utf8)
{
    // The conversion call fails on a length of zero, so empty text is answered first.
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string utf8Of(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

}  // namespace

// The wide functions: the ANSI ones would hand back names and folders in the ANSI code page.
std::optional<std::string> readRegistryString(std::string_view fullName)
{
    // The first backslash ends the hive and the last one starts the value name.
    // "HKLM\Software\App\Path" has them at 4 and 17, giving the key "Software\App" and the value
    // "Path". A single backslash leaves no key and is refused; a trailing one gives an empty value
    // name, which reads the key's default value.
    std::size_t first = fullName.find('\\');
    std::size_t last = fullName.rfind('\\');
    if (first == std::string_view::npos || last <= first)
        return std::nullopt;
    const std::string_view hiveName = fullName.substr(0, first);
    const std::wstring key = widened(fullName.substr(first + 1, last - first - 1));
    const std::wstring value = widened(fullName.substr(last + 1));
    HKEY hive = hiveName == "HKLM" ? HKEY_LOCAL_MACHINE
              : hiveName == "HKCU" ? HKEY_CURRENT_USER
              : hiveName == "HKCR" ? HKEY_CLASSES_ROOT
                                   : nullptr;
    if (!hive)
        return std::nullopt;
    HKEY handle = nullptr;
    if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::string> result;
    // This query fetches the type and the size in bytes, without data; a value that is not a
    // string gives no result.
    if (RegQueryValueExW(handle, value.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // The extra character makes up for an odd byte count, which the division rounds down.
        std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
        DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        if (RegQueryValueExW(handle, value.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &bytes) ==
            ERROR_SUCCESS) {
            // The count now covers what was really read. Stored strings may or may not include
            // terminators, so trailing ones are stripped. References in a REG_EXPAND_SZ value stay
            // unexpanded.
            data.resize(bytes / sizeof(wchar_t));
            while (!data.empty() && data.back() == L'\0')
                data.pop_back();
            result = utf8Of(data);
        }
    }
    RegCloseKey(handle);
    return result;
}

}  // namespace platform

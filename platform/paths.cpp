// SPDX-License-Identifier: MIT
#include "platform/paths.h"

#include "core/util/file_io.h"
#include "core/util/path_text.h"

#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {

// Turns paths into text and works out which per-user folders the program uses. userFolder takes a
// base folder from the environment, with the temporary folder as the last resort, and adds the
// program's own folder; the data and configuration functions differ only in what they pass to it.
// installFolder then makes one folder per program file inside the folder it is given. Errors while
// creating folders are not reported: the path comes back either way, and isWritableFolder can tell
// whether it is usable.
std::string withoutTrailingSeparator(const fs::path& folder)
{
    std::string text = core::utf8Of(folder);
#ifdef _WIN32
    while (text.size() > 1 && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
#else
    // Stopping at one character keeps the root "/" from becoming empty, while "/a//" still gives
    // "/a".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
#endif
    return text;
}

std::string baseNameOf(const fs::path& file)
{
    std::string name = core::utf8Of(file.filename());
    // Only the last dot counts, and a leading dot counts as well: ".profile" gives an empty name.
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool isWritableFolder(const fs::path& folder)
{
    return core::probeWritableFolder(folder).isOk();
}

namespace {
#ifdef _WIN32
// The user's application-data folders: %LOCALAPPDATA% for the catalogue, %APPDATA% for the settings.
fs::path userFolder(const wchar_t* variable)
{
    fs::path base;
    if (const wchar_t* value = _wgetenv(variable); value && *value)
        base = value;
    else
        base = fs::temp_directory_path();
    fs::path folder = base / "tabvert";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}
#else
fs::path userFolder(const char* variable, const char* fallback)
{
    fs::path base;
    // A value that does not start with "/" is passed over as if unset, so the result never depends
    // on the current directory through this variable.
    if (const char* value = std::getenv(variable); value && *value == '/')
        base = value;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = fs::path(home) / fallback;
    else
        base = fs::temp_directory_path();
    fs::path folder = base / "tabvert";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}
#endif
}  // namespace

#ifdef _WIN32
fs::path userDataFolder() { return userFolder(L"LOCALAPPDATA"); }
fs::path userConfigFolder() { return userFolder(L"APPDATA"); }
#else
fs::path userDataFolder() { return userFolder("XDG_DATA_HOME", ".local/share"); }
fs::path userConfigFolder() { return userFolder("XDG_CONFIG_HOME", ".config"); }
#endif

// The path is hashed as spelled, without resolving links, so a different spelling of the same file
// gives a different folder. Changing the hash or the name's format would cut existing copies off
// from their folders.
fs::path installFolder(const fs::path& userFolder, const fs::path& programFile)
{
    // FNV-1a over the path's bytes: stable across runs and builds, unlike std::hash.
    std::uint64_t hash = 1469598103934665603ull;
    // The unsigned type matters: a signed char above 127 would be sign-extended and change the
    // upper bits of the hash.
    for (unsigned char c : programFile.string())
        hash = (hash ^ c) * 1099511628211ull;
    char hex[13];
    // Writes the low 48 bits, highest digit first: the shift runs from 44 down to 0 in steps of 4.
    for (int i = 0; i < 12; ++i)
        hex[i] = "0123456789abcdef"[(hash >> (44 - 4 * i)) & 0xF];
    hex[12] = 0;
    fs::path folder = userFolder / (baseNameOf(programFile) + "-" + hex);
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

}  // namespace platform

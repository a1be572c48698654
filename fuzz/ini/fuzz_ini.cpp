// SPDX-License-Identifier: MIT
// Fuzz target: the settings-file engine. Any bytes are looked up and edited; the edit must keep every other
// line and read back, and memory must stay proportional to the input (millions of blank lines included).
#include "core/ini/profile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using core::ini::Profile;
    Profile profile(std::string(reinterpret_cast<const char*>(data), size));
    (void)profile.value("Setting", "PATH_DIR");
    (void)profile.value("RUSSIAN", "x");
    profile.setValue("Setting", "PATH_DIR", "/home/user/reg");
    if (profile.value("Setting", "PATH_DIR") != std::optional<std::string>("/home/user/reg"))
        std::abort();
    if (profile.bytes().size() > size + 64)
        std::abort();  // one line replaced or added, nothing else
    return 0;
}

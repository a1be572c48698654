// SPDX-License-Identifier: MIT
// Reading one string value of the system registry, named "HIVE\key\path\value".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The string value, without its terminating NUL; nullopt when the key or the value does not exist.
// Systems without a registry answer the application-path question for the spreadsheet engine
// ("...\App Paths\excel.exe\Path") with the folder that holds the built-in engine, and nothing else.
std::optional<std::string> readRegistryString(std::string_view fullName);

}  // namespace platform

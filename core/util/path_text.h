// SPDX-License-Identifier: MIT
// Paths to and from the program's text, which is UTF-8 on every system. On POSIX a file name is its bytes
// as they are; on Windows it is widened from UTF-8, where path(std::string) and path::string() would use
// the ANSI code page and lose every name outside it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace core {

std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8Of(const std::filesystem::path& path);

}  // namespace core

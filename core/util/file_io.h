// SPDX-License-Identifier: MIT
// Whole-file reads and writes; writes of user data go through a temporary file renamed over the target.
#pragma once

#include "core/util/status.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace core {

// The whole content of `path` as bytes. NotFound when it does not exist, IoError when it cannot be read.
Result<std::string> readWholeFile(const std::filesystem::path& path);

// Writes `bytes` as the whole content of `path`: into a temporary file in the same folder, flushed,
// then renamed over `path`, so readers see either the old or the new content, never a half-written one.
// The temporary file is removed on failure. Keeps the permission bits of an existing target.
Status writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` straight into `path` (created or truncated). For files no one reads while we write.
Status writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

// Removes `path`; Ok when it is gone afterwards (also when it was never there).
// On failure the Status carries the system's error code (errno here, the Windows error code there).
Status removeFile(const std::filesystem::path& path);

// A file name for a sibling temporary file of `path`, unique within this process and unlikely across processes.
std::filesystem::path temporarySibling(const std::filesystem::path& path);

}  // namespace core

// SPDX-License-Identifier: MIT
// Whole-file reads and writes; writes of user data go through a temporary file renamed over the target.
#pragma once

#include "core/util/status.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace core {

// The whole content of `path` as bytes. NotFound when it does not exist, IoError when it cannot be read or is
// not a plain file (a FIFO or a device is never opened so that it could block or stream without end),
// LimitExceeded when it holds more than `limit` bytes (nothing is read then).
Result<std::string> readWholeFile(const std::filesystem::path& path, std::uintmax_t limit = UINTMAX_MAX);

// Writes `bytes` as the whole content of `path`: into a temporary file in the same folder, flushed,
// then renamed over `path`, so readers see either the old or the new content, never a half-written one.
// The existing name is never opened: a symlink there is replaced, not followed, and a FIFO is not opened.
// The temporary file is removed on failure. Keeps the permission bits of an existing plain-file target; a
// read-only target (isReadOnlyFile) is refused with EACCES and left as it is.
// `flush` false leaves out the flush to disk, for files that do not outlive the program (the catalogue).
Status writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, bool flush = true);

// True when `path` is a plain file (not a link, not a FIFO) whose whole content is `bytes`: a file that is
// already right need not be written again.
bool fileHolds(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` straight into `path` (created or truncated). For files no one reads while we write.
Status writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

// Ok when a file can be created in `folder` (tested by creating and removing an empty temporary file);
// otherwise IoError with the system's error code (ENOENT, ENOTDIR, EACCES, EROFS, ENAMETOOLONG...).
Status probeWritableFolder(const std::filesystem::path& folder);

// Removes `path`; Ok when it is gone afterwards (also when it was never there).
// On failure the Status carries the system's error code (errno here, the Windows error code there).
Status removeFile(const std::filesystem::path& path);

// A file name for a sibling temporary file of `path`, unique within this process and unlikely across processes:
// "." + the name + ".tmp-PID-N-STAMP", the name cut (at a character boundary) so that the whole fits the file
// system's limit of 255 bytes for one name.
std::filesystem::path temporarySibling(const std::filesystem::path& path);
inline constexpr std::size_t kMaxNameBytes = 255;

// Removes the temporary files of temporarySibling's pattern in `folder` whose process is gone (left by a
// process that was killed). Only regular files are removed; links are never followed. Returns how many.
std::size_t removeStaleTemporaries(const std::filesystem::path& folder);

// True when `path` exists and may not be replaced because it is read-only for us (its mode, or an immutable
// flag): a program born on a system that refuses to replace read-only files refuses here too.
bool isReadOnlyFile(const std::filesystem::path& path);

// The system's reason for error number `error` in Russian for the common ones (no space, access denied,
// read-only file system, no such file, name too long, ...); otherwise a Russian lead-in and the system's text.
std::string systemErrorText(int error);

}  // namespace core

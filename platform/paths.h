// SPDX-License-Identifier: MIT
// Where the program keeps its files: beside itself, or in the user's folders when its own folder is read-only.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// A path as text without a trailing separator, except at the root ("/" or "C:\" stays as the bare "C:").
std::string withoutTrailingSeparator(const std::filesystem::path& folder);

// The file name without its folder and without its last extension: a.b.exe gives a.b.
std::string baseNameOf(const std::filesystem::path& file);

// True when a file can be created in `folder` (tested by creating and removing one).
bool isWritableFolder(const std::filesystem::path& folder);

// The per-user folders for data (the default working folder of installed copies) and configuration.
// Created when missing.
std::filesystem::path userDataFolder();
std::filesystem::path userConfigFolder();

// The folder inside `userFolder` that belongs to one installed copy: its base name and a short hash of its
// full path, so that two installs (even of the same name) never share a catalogue or settings file.
// Created when missing.
std::filesystem::path installFolder(const std::filesystem::path& userFolder, const std::filesystem::path& programFile);

}  // namespace platform

// SPDX-License-Identifier: MIT
// The Qt-free steps of start-up and shutdown: paths, environment, the refusal text, the release handler.
#pragma once

#include "app/session.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace app {

inline constexpr const char* kProgramCaption = "Tabvert / Version 0.2";

// The folder an installed copy runs from: the binary folder the build was configured to install into
// (/usr/bin in the Debian package).
std::filesystem::path installedProgramFolder();

// Program folder, base name, table and settings paths for the executable at `programFile`. When the
// program runs from `installedFolder` the catalogue, log and settings go to the user's data and configuration
// folders (XDG) and the default working folder is the user's data folder. When its folder is not writable,
// or another running copy keeps its catalogue there (another user of a shared program folder), they go to
// this copy's own folders inside those (its base name and a hash of its path), so that two copies of one
// name never share a catalogue; otherwise (a copy unpacked anywhere, the build folder) they stay beside the
// program. The chosen catalogue folder stays claimed while the session lives.
Session makeSession(const std::filesystem::path& programFile,
                    const std::filesystem::path& installedFolder = installedProgramFolder());

// Environment settings 1 to 7: the date window from `currentYear` - 50, "dd.mm.yy", Russian texts, code
// page 1251, and the table engine's driver, hidden deleted records and production-index auto-open.
void applyEnvironment(int currentYear);

// The four lines, joined by CR LF, that refuse a second copy started from `programFile` (UTF-8).
std::string secondCopyMessage(const std::filesystem::path& programFile);

// The main window's release handler: closes every open table, deletes the table file, then each index
// file in list order; every outcome is ignored.
void ONCLOSEFORMA1(const std::filesystem::path& tablePath, const std::vector<std::filesystem::path>& indexFiles);

}  // namespace app

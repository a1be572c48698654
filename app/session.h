// SPDX-License-Identifier: MIT
// The program-wide values and the paths start-up computes, owned by main and passed down by reference.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class InstanceGuard;
}

namespace table {
class FileGrid;
}

namespace app {

struct Session {
    // The working folder whose workbooks are listed, without a trailing separator.
    std::string CPUBFINDDIR;
    // The file grid; assigned while the main window is built.
    table::FileGrid* OBRW1 = nullptr;

    std::filesystem::path programFile;    // the running executable, links resolved
    std::filesystem::path programFolder;  // its folder
    std::string programBaseName;          // its name without the last extension
    // Where the catalogue, its index and the error log live: the program folder, or the user's data folder
    // when the program folder is read-only. The settings file lives in settingsFolder likewise.
    std::filesystem::path dataFolder;
    std::filesystem::path settingsFolder;
    std::filesystem::path tablePath;      // dataFolder / (base name + ".dbf")
    std::filesystem::path settingsPath;   // settingsFolder / (base name + ".ini")
    std::filesystem::path defaultFolder;  // the working folder before the settings are read
    std::vector<std::filesystem::path> indexFiles;  // kept from start-up, deleted at shutdown
    // Held for the life of the process: this copy's claim on dataFolder, so that another copy (another user
    // running the same shared program) keeps its catalogue elsewhere instead of replacing this one's.
    std::shared_ptr<platform::InstanceGuard> dataClaim;
};

}  // namespace app

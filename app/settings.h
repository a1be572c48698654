// SPDX-License-Identifier: MIT
// The settings file: its template, the two private-profile wrappers, reading and writing the working folder.
#pragma once

#include "app/build_info.h"
#include "app/session.h"

#include <filesystem>
#include <string>

namespace app {

inline constexpr const char* kSettingSection = "Setting";
inline constexpr const char* kFolderKey = "PATH_DIR";

// The whole content of a new settings file: nine lines ending in CR LF, code page 1251, no end-of-file byte.
std::string settingsTemplate(const BuildTexts& build);

// The value of `key` in `section` of `file`, or `fallback` when the file, the section or the key is missing
// or the value is empty or holds a control character (a NUL among them). Texts are UTF-8; the file is read as code page
// 1251.
std::string GETINI(const std::string& section, const std::string& key, const std::string& fallback,
                   const std::filesystem::path& file);

// Writes key=value into `section` of `file`, creating the file, the section and the key as needed; true on
// success. A value that code page 1251 cannot hold is stored as UTF-8 so that it is not lost.
bool WRITEINI(const std::string& section, const std::string& key, const std::string& value,
              const std::filesystem::path& file);

// Start-up: creates the settings file when it is missing (with the working folder as it stands), then takes
// the saved working folder into session.CPUBFINDDIR, unless it is missing, empty or holds a control character.
void INIFILEREAD(Session& session, const BuildTexts& build);

// Creates the settings file from the template when it is missing, then writes the working folder. Failures
// are silent: the folder then lasts only until the program ends.
void INIFILEWRITE(const Session& session, const BuildTexts& build);

// The folder of a file path as the working folder takes it: the text before the last separator, "/" or the
// bare drive (C:) for a file at a root.
std::string folderOfFile(const std::string& file);

// Where the folder choice's dialog opens: the working folder when it is a full path to an existing folder,
// else its nearest existing parent, else `fallback` (the program's default working folder). A saved folder
// on an unplugged disk or a dropped share so still lets the user browse for another.
std::string dialogStartFolder(const std::string& folder, const std::filesystem::path& fallback);

// The saved folder's bytes as UTF-8: code page 1251, except bytes written as UTF-8 because the folder did not
// fit the code page (they are valid UTF-8 and name an existing folder, where the code-page reading does not).
std::string decodeSavedFolder(const std::string& bytes);

}  // namespace app

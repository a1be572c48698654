// SPDX-License-Identifier: MIT
// Settings files in the INI layout with the lookup and edit rules of the Windows private-profile functions.
#pragma once

#include "core/util/status.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace core::ini {

// An INI text held as its bytes (code page 1251 in this program). Lookups and edits follow the private-profile
// rules: section and key names match without regard to case (the code page's case map), values are read with
// surrounding blanks and one pair of enclosing quotes removed, and an edit touches only the one line it writes,
// so every other line stays byte for byte.
class Profile {
public:
    explicit Profile(std::string bytes = {}) : m_bytes(std::move(bytes)) {}

    // The value of `key` in the first section named `section`; nullopt when the section or the key is missing.
    // A key line without "=" has the empty value. Lines before the first section and ";" comments are no keys.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;

    // Writes the line key=value: in place of the key's line when the section has it, else after the section's
    // last non-blank line, else in a new section appended at the end. New lines end with CR LF.
    // Requires: isWritableName(section), isWritableName(key), isWritableValue(value).
    void setValue(std::string_view section, std::string_view key, std::string_view value);

    const std::string& bytes() const { return m_bytes; }

    // A name the layout can hold: not empty, no line break, no "]" (it would end a section line) and no "="
    // (it would end a key); blanks at either end would be lost on reading.
    static bool isWritableName(std::string_view name);
    // A value the layout can hold: no line break (a value with one would turn into further lines on reading).
    static bool isWritableValue(std::string_view value);

private:
    std::string m_bytes;
};

// The largest settings file read or written: a real one holds a few lines; anything larger is refused
// (treated as unreadable) rather than held in memory.
inline constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

// GetPrivateProfileString: the value of `key` in `section` of the file at `path`; nullopt when the file, the
// section or the key is missing or the file cannot be read (also when it is not a plain file, or larger than
// kMaxFileBytes).
std::optional<std::string> readValue(const std::filesystem::path& path, std::string_view section,
                                     std::string_view key);

// WritePrivateProfileString: writes key=value into `section` of the file at `path`, creating the file, the
// section and the key as needed. The new content replaces the old atomically (temporary file, rename).
// InvalidFormat when a name or the value cannot be stored in the layout; IoError when the file cannot be
// read or written; LimitExceeded (file untouched) when it is larger than kMaxFileBytes.
Status writeValue(const std::filesystem::path& path, std::string_view section, std::string_view key,
                  std::string_view value);

}  // namespace core::ini

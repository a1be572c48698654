// SPDX-License-Identifier: MIT
#include "app/settings.h"

#include "core/ini/profile.h"
#include "core/text/cp1251.h"
#include "core/util/file_io.h"
#include "platform/paths.h"
#include "core/util/path_text.h"

#include <system_error>

namespace fs = std::filesystem;

namespace app {
namespace {

// Keeps the working folder in the settings file between runs. INIFILEREAD creates a missing file
// through INIFILEWRITE, then loads the saved folder into the session; INIFILEWRITE stores the
// session's folder again. Text is UTF-8 in memory and code page 1251 on disk, with UTF-8 as the
// way out for folders the code page cannot hold, so decodeSavedFolder has to work out which of the
// two it was given.
bool isFolder(const std::string& utf8)
{
    std::error_code ec;
    return fs::is_directory(core::pathFromUtf8(utf8), ec);
}

bool isAscii(const std::string& bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool isValidUtf8(const std::string& bytes)
{
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t start = pos;
        // U+FFFD marks a malformed sequence, unless the text really holds that character, spelled
        // EF BF BD.
        if (core::text::nextCodePoint(bytes, pos) == U'\uFFFD' && bytes.compare(start, 3, "\xEF\xBF\xBD") != 0)
            return false;
    }
    return true;
}

// A value with a NUL or another control character is no folder anyone typed: a file cut or planted so
// that the path would mean something else to the system than it shows. It counts as no value.
bool isUsableValue(const std::string& bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return !bytes.empty();
}

std::string encodeValue(const std::string& utf8)
{
    // Nothing in the file records which encoding was taken; a reader has to find out from the
    // bytes.
    return core::text::fitsCp1251(utf8) ? core::text::utf8ToCp1251(utf8) : utf8;
}

}  // namespace

std::string settingsTemplate(const BuildTexts& build)
{
    const std::string text = std::string("[Information]\r\n") +
                             "Program = Tabvert / Version 0.2\r\n" +
                             "Author  = " + kAuthorshipNotice + "\r\n" +
                             "Free Open Source Software = " + build.runtimeLibrary + "\r\n" +
                             "Free Compiler = " + build.compiler + "\r\n" +
                             "Free Library  = " + build.toolkit + "\r\n" +
                             "\r\n" +
                             "[RUSSIAN]\r\n" +
                             "\r\n";
    // Converted once as a whole, so the build texts passed in are encoded along with the fixed
    // lines.
    return core::text::utf8ToCp1251(text);
}

std::string GETINI(const std::string& section, const std::string& key, const std::string& fallback,
                   const fs::path& file)
{
    std::optional<std::string> value =
        core::ini::readValue(file, core::text::utf8ToCp1251(section), core::text::utf8ToCp1251(key));
    if (!value || !isUsableValue(*value))
        return fallback;
    // Decodes as code page 1251 without a check, so a value that WRITEINI stored as UTF-8 would
    // come back garbled.
    return core::text::cp1251ToUtf8(*value);
}

bool WRITEINI(const std::string& section, const std::string& key, const std::string& value, const fs::path& file)
{
    return core::ini::writeValue(file, encodeValue(section), encodeValue(key), encodeValue(value)).isOk();
}

void INIFILEREAD(Session& session, const BuildTexts& build)
{
    const fs::path& file = session.settingsPath;
    std::error_code ec;
    // The file is created with the folder the session holds now, so the read below normally finds
    // that same folder.
    if (!fs::exists(file, ec))
        INIFILEWRITE(session, build);
    // Read as bytes rather than through GETINI: the folder may have been stored as UTF-8.
    std::optional<std::string> saved = core::ini::readValue(file, kSettingSection, kFolderKey);
    if (saved && isUsableValue(*saved))
        session.CPUBFINDDIR = decodeSavedFolder(*saved);
}

void INIFILEWRITE(const Session& session, const BuildTexts& build)
{
    const fs::path& file = session.settingsPath;
    std::error_code ec;
    // The template has to be written first: WRITEINI would create a missing file itself, but
    // without the information section. An existing file keeps its content and gets just the folder
    // value.
    if (!fs::exists(file, ec))
        (void)core::writeFileAtomically(file, settingsTemplate(build));
    (void)WRITEINI(kSettingSection, kFolderKey, session.CPUBFINDDIR, file);
}

std::string folderOfFile(const std::string& file)
{
    return platform::withoutTrailingSeparator(core::pathFromUtf8(file).parent_path());
}

std::string dialogStartFolder(const std::string& folder, const fs::path& fallback)
{
    const fs::path path = core::pathFromUtf8(folder);
    std::error_code ec;
    // A bare drive such as "C:" has no root directory and so is not absolute, yet it counts as
    // full here; "C:work" does not.
    const bool full = path.is_absolute() || (path.has_root_name() && path.relative_path().empty());
    if (full && fs::is_directory(path, ec))
        return folder;
    // For /mnt/disk/a with only /mnt present, this tries /mnt/disk, then /mnt. A path that is not
    // full skips the climb and ends at the fallback.
    for (fs::path up = path.parent_path(); full && !up.empty(); up = up.parent_path()) {
        if (fs::is_directory(up, ec))
            return core::utf8Of(up);
        // The parent of a root is the root itself, so without this stop the loop would not end.
        if (up == up.parent_path())
            break;
    }
    return platform::withoutTrailingSeparator(fallback);
}

std::string decodeSavedFolder(const std::string& bytes)
{
    std::string asCodePage = core::text::cp1251ToUtf8(bytes);
    // ASCII bytes read the same either way, and bytes that are not valid UTF-8 can only be code
    // page text.
    if (isAscii(bytes) || !isValidUtf8(bytes))
        return asCodePage;
    // Both readings are possible here: D0 90 is one letter in UTF-8 but two in code page 1251. The
    // disk decides, and when neither folder exists, as with an unplugged drive, the code page
    // reading stands.
    if (!isFolder(asCodePage) && isFolder(bytes))
        return bytes;
    return asCodePage;
}

}  // namespace app

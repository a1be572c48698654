// SPDX-License-Identifier: MIT
#include "catalogue/scan.h"

#include "core/text/cp1251.h"
#include "core/util/path_text.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <system_error>
#include <unordered_map>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // the C++ library defines it already
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace catalogue::detail {

namespace {

// Closest ASCII letter of U+00C0..U+017F (Latin-1 letters and Latin Extended-A), '?' where there is none.
constexpr std::string_view kLatin1Letters = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUY?saaaaaaaceeeeiiiidnooooo?ouuuuy?y";
constexpr std::string_view kLatinExtendedA =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiIiJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";

char closestLetter(char32_t cp)
{
    if (cp >= 0xC0 && cp < 0xC0 + kLatin1Letters.size())
        return kLatin1Letters[cp - 0xC0];
    if (cp >= 0x100 && cp < 0x100 + kLatinExtendedA.size())
        return kLatinExtendedA[cp - 0x100];
    return '?';
}


using core::utf8Of;

bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view tail)
{
    if (text.size() < tail.size())
        return false;
    text = text.substr(text.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != tail[i])
            return false;
    return true;
}

bool isHidden(std::string_view name) { return name.empty() || name[0] == '.' || name.rfind("~$", 0) == 0; }

enum class Kind { Workbook, Csv, Other };

Kind kindOf(std::string_view name)
{
    if (endsWithIgnoringAsciiCase(name, ".xls") || endsWithIgnoringAsciiCase(name, ".xlsx"))
        return Kind::Workbook;
    if (endsWithIgnoringAsciiCase(name, ".csv"))
        return Kind::Csv;
    return Kind::Other;
}

struct Listed {
    std::string name;  // UTF-8 (on Linux the bytes on disk)
    std::uintmax_t size = 0;
    core::text::Date date;
    Kind kind = Kind::Other;
};

// The plain, visible workbooks and CSV files of `folder`, unordered; files that cannot be examined are left out.
std::vector<Listed> listFolder(const fs::path& folder)
{
    std::vector<Listed> out;
#ifndef _WIN32
    // readdir and one fstatat per candidate: the folder may hold tens of thousands of files, and path-based
    // calls would look every name up again from the root.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return out;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (isHidden(name) || entry->d_type == DT_DIR)
            continue;
        Kind kind = kindOf(name);
        if (kind == Kind::Other)
            continue;
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode))
            continue;
        out.push_back({std::string(name), static_cast<std::uintmax_t>(info.st_size),
                       core::text::localDate(static_cast<std::time_t>(info.st_mtime)), kind});
    }
    ::closedir(dir);
#else
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::string name = utf8Of(it->path().filename());
        if (isHidden(name))
            continue;
        Kind kind = kindOf(name);
        std::error_code entryError;
        if (kind == Kind::Other || !it->is_regular_file(entryError) || entryError)
            continue;
        // Hidden and system files, as the system's own listing hides them.
        DWORD attributes = ::GetFileAttributesW(it->path().c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
            continue;
        std::uintmax_t size = it->file_size(entryError);
        auto time = it->last_write_time(entryError);
        if (entryError)
            continue;
        out.push_back({name, size, core::text::localDate(time), kind});
    }
#endif
    return out;
}

}  // namespace

std::string tableName(std::string_view utf8Name)
{
    std::string bytes;
    if (core::text::fitsCp1251(utf8Name)) {
        bytes = core::text::utf8ToCp1251(utf8Name);
    } else {
        std::size_t pos = 0;
        std::string one;
        while (pos < utf8Name.size()) {
            char32_t cp = core::text::nextCodePoint(utf8Name, pos);
            one.clear();
            core::text::appendUtf8(one, cp);
            if (cp != 0xFFFD && core::text::fitsCp1251(one))
                bytes += core::text::utf8ToCp1251(one);
            else
                bytes += closestLetter(cp);
        }
    }
    return core::text::cp1251Lower(bytes);
}

std::string tableCsvName(std::string_view utf8WorkbookName)
{
    std::string name = tableName(utf8WorkbookName);
    std::size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".csv";
}

std::vector<ScannedWorkbook> scanFolder(const fs::path& folder)
{
    std::vector<Listed> files = listFolder(folder);
    // The order of a directory listing is arbitrary on Linux; byte order of the names makes the
    // catalogue (and so the order of rows with equal keys) the same on every run.
    std::sort(files.begin(), files.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });

    std::unordered_map<std::string, std::vector<const Listed*>> csvByLowerName;
    for (const Listed& f : files)
        if (f.kind == Kind::Csv)
            csvByLowerName[core::text::utf8Lower(f.name)].push_back(&f);

    std::vector<ScannedWorkbook> out;
    for (std::string_view mask : {std::string_view(".xls"), std::string_view(".xlsx")}) {
        for (const Listed& f : files) {
            if (f.kind != Kind::Workbook || !endsWithIgnoringAsciiCase(f.name, mask))
                continue;
            ScannedWorkbook book;
            book.name = core::pathFromUtf8(f.name);
            book.size = f.size;
            book.date = f.date;
            if (!csvByLowerName.empty()) {
                std::string csv = f.name.substr(0, f.name.rfind('.')) + ".csv";
                auto twins = csvByLowerName.find(core::text::utf8Lower(csv));
                if (twins != csvByLowerName.end()) {
                    const Listed* twin = twins->second.front();
                    for (const Listed* candidate : twins->second)
                        if (candidate->name == csv)
                            twin = candidate;
                    book.csvName = core::pathFromUtf8(twin->name);
                    book.csvSize = twin->size;
                    book.csvDate = twin->date;
                }
            }
            out.push_back(std::move(book));
        }
    }
    return out;
}

}  // namespace catalogue::detail

// SPDX-License-Identifier: MIT
#include "catalogue/scan.h"

#include "core/text/cp1251.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>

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

std::string utf8Of(const fs::path& path)
{
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool endsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

struct Entry {
    std::string name;  // UTF-8 (the bytes on disk on Linux)
    std::string lower;
    fs::path path;
};

bool statFile(const fs::path& path, std::uintmax_t& size, core::text::Date& date)
{
    std::error_code ec;
    size = fs::file_size(path, ec);
    if (ec)
        return false;
    auto time = fs::last_write_time(path, ec);
    if (ec)
        return false;
    date = core::text::localDate(time);
    return true;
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
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::string name = utf8Of(it->path().filename());
        if (name.empty() || name[0] == '.' || name.rfind("~$", 0) == 0)
            continue;
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || typeError)
            continue;
        entries.push_back({name, core::text::utf8Lower(name), it->path()});
    }
    // The order of a directory listing is arbitrary on Linux; byte order of the names makes the
    // catalogue (and so the order of rows with equal keys) the same on every run.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

    std::unordered_map<std::string, std::vector<const Entry*>> csvByLowerName;
    for (const Entry& e : entries)
        if (endsWith(e.lower, ".csv"))
            csvByLowerName[e.lower].push_back(&e);

    std::vector<ScannedWorkbook> out;
    for (std::string_view mask : {std::string_view(".xls"), std::string_view(".xlsx")}) {
        for (const Entry& e : entries) {
            if (!endsWith(e.lower, mask))
                continue;
            ScannedWorkbook book;
            book.name = e.path.filename();
            if (!statFile(e.path, book.size, book.date))
                continue;
            std::string base = e.name.substr(0, e.name.rfind('.'));
            auto twins = csvByLowerName.find(core::text::utf8Lower(base + ".csv"));
            if (twins != csvByLowerName.end()) {
                const Entry* twin = twins->second.front();
                for (const Entry* candidate : twins->second)
                    if (candidate->name == base + ".csv")
                        twin = candidate;
                if (statFile(twin->path, book.csvSize, book.csvDate))
                    book.csvName = twin->path.filename();
                else
                    book.csvSize = 0;
            }
            out.push_back(std::move(book));
        }
    }
    return out;
}

}  // namespace catalogue::detail

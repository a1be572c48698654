// SPDX-License-Identifier: MIT
#include "catalogue/scan.h"

#include "core/text/cp1251.h"
#include "core/util/path_text.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <limits>
#include <system_error>
#include <thread>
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

// A name lower-cased as utf8Lower does, without its code-point walk for the common all-ASCII name.
std::string lowerName(std::string_view name)
{
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80)
            return core::text::utf8Lower(name);
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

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

// Local dates of modification times, remembered per quarter of an hour: local midnights fall on quarter
// hours wherever the offset from UTC is a whole number of quarters, as every zone's has been since 1972,
// and localtime takes a process-wide lock that threads listing side by side would queue on.
class LocalDates {
public:
    core::text::Date of(std::time_t time)
    {
        const std::time_t quarter = time >= 0 ? time / 900 : (time - 899) / 900;
        if (quarter != m_quarter) {
            m_quarter = quarter;
            m_date = core::text::localDate(time);
        }
        return m_date;
    }

private:
    std::time_t m_quarter = std::numeric_limits<std::time_t>::min();
    core::text::Date m_date;
};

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
    // The names first (readdir, no stat: the name and its entry type tell the candidates), then one fstatat
    // per candidate relative to the open folder, spread over a few threads: a folder of a hundred thousand
    // files spends most of its listing time in the kernel's lookups, which run side by side.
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
        out.push_back({std::string(name), 0, {}, kind});
    }
    std::vector<char> examined(out.size(), 0);
    forEachSlice(out.size(), [&](std::size_t begin, std::size_t end) {
        LocalDates dates;
        for (std::size_t i = begin; i < end; ++i) {
            struct stat info {};
            if (::fstatat(fd, out[i].name.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode))
                continue;
            out[i].size = static_cast<std::uintmax_t>(info.st_size);
            out[i].date = dates.of(static_cast<std::time_t>(info.st_mtime));
            examined[i] = 1;
        }
    });
    ::closedir(dir);
    // Files that cannot be examined (gone meanwhile, not plain files) are left out.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (examined[i] && kept++ != i)
            out[kept - 1] = std::move(out[i]);
    out.resize(kept);
#else
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::string name = core::utf8Of(it->path().filename());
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

bool isFullPath(const fs::path& folder)
{
#ifdef _WIN32
    if (folder.has_root_name() && !folder.has_root_directory() && folder.relative_path().empty())
        return true;
#endif
    return folder.is_absolute();
}

void forEachSlice(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& body)
{
    constexpr std::size_t kPerThread = 4096;
    const std::size_t threads =
        std::min<std::size_t>({8, std::max(1u, std::thread::hardware_concurrency()), count / kPerThread + 1});
    if (threads <= 1) {
        body(0, count);
        return;
    }
    std::vector<std::thread> workers;
    const std::size_t slice = (count + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t) {
        const std::size_t begin = std::min(count, t * slice), end = std::min(count, (t + 1) * slice);
        try {
            workers.emplace_back(body, begin, end);
        } catch (const std::system_error&) {
            body(begin, end);  // no thread to be had: this one does the slice
        }
    }
    body(0, std::min(count, slice));
    for (std::thread& worker : workers)
        worker.join();
}

std::string tableName(std::string_view utf8Name)
{
    // Characters the code page lacks take their best fit, as a name written by Windows would.
    return core::text::cp1251Lower(core::text::utf8ToCp1251(utf8Name));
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

    // Twins by their lower-cased name: the first spelling in byte order, and whether there are others (then
    // the exactly spelt one is looked for among them).
    struct Twins {
        const Listed* first = nullptr;
        bool several = false;
    };
    std::unordered_map<std::string, Twins> csvByLowerName;
    bool anySeveral = false;
    std::vector<const Listed*> workbooks;
    workbooks.reserve(files.size());
    for (const Listed& f : files) {
        if (f.kind == Kind::Workbook) {
            workbooks.push_back(&f);
            continue;
        }
        Twins& twins = csvByLowerName[lowerName(f.name)];
        if (twins.first) {
            twins.several = anySeveral = true;
            if (f.name < twins.first->name)
                twins.first = &f;
        } else {
            twins.first = &f;
        }
    }
    // Where one lower-cased name has several spellings, each spelling by its exact name.
    std::unordered_map<std::string_view, const Listed*> csvByExactName;
    for (const Listed& f : files)
        if (anySeveral && f.kind == Kind::Csv)
            if (auto group = csvByLowerName.find(lowerName(f.name)); group->second.several)
                csvByExactName.emplace(f.name, &f);
    // The order of a directory listing is arbitrary on Linux; byte order of the names makes the
    // catalogue (and so the order of rows with equal keys) the same on every run.
    std::sort(workbooks.begin(), workbooks.end(), [](const Listed* a, const Listed* b) { return a->name < b->name; });

    // All ".xls" workbooks, then all ".xlsx", each pass in byte order; every row is then filled on its own.
    std::vector<const Listed*> ordered;
    ordered.reserve(workbooks.size());
    for (std::string_view mask : {std::string_view(".xls"), std::string_view(".xlsx")})
        for (const Listed* f : workbooks)
            if (endsWithIgnoringAsciiCase(f->name, mask))
                ordered.push_back(f);
    std::vector<ScannedWorkbook> out(ordered.size());
    forEachSlice(ordered.size(), [&](std::size_t begin, std::size_t end) {
        std::string csv;
        for (std::size_t i = begin; i < end; ++i) {
            const Listed* f = ordered[i];
            ScannedWorkbook& book = out[i];
            book.name = core::pathFromUtf8(f->name);
            book.size = f->size;
            book.date = f->date;
            if (csvByLowerName.empty())
                continue;
            csv.assign(f->name, 0, f->name.rfind('.'));
            csv += ".csv";
            auto found = csvByLowerName.find(lowerName(csv));
            if (found == csvByLowerName.end())
                continue;
            const Listed* twin = found->second.first;
            if (found->second.several)
                if (auto exact = csvByExactName.find(csv); exact != csvByExactName.end())
                    twin = exact->second;
            book.csvName = core::pathFromUtf8(twin->name);
            book.csvSize = twin->size;
            book.csvDate = twin->date;
        }
    });
    return out;
}

}  // namespace catalogue::detail

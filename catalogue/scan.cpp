// SPDX-License-Identifier: MIT
#include "catalogue/scan.h"

#include "core/text/cp1251.h"
#include "core/util/path_text.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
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

constexpr std::size_t kMaxThreads = 8;

std::size_t threadsFor(std::size_t count, std::size_t perThread)
{
    return std::min<std::size_t>({kMaxThreads, std::max(1u, std::thread::hardware_concurrency()),
                                  count / perThread + 1});
}

// A name lower-cased as utf8Lower does, without its code-point walk for the common all-ASCII name.
void appendLower(std::string& out, std::string_view name)
{
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) {
            out += core::text::utf8Lower(name);
            return;
        }
    for (char c : name)
        out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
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

enum class Kind : std::uint8_t { Xls, Xlsx, Csv, Other };

Kind kindOf(std::string_view name)
{
    if (endsWithIgnoringAsciiCase(name, ".xls"))
        return Kind::Xls;
    if (endsWithIgnoringAsciiCase(name, ".xlsx"))
        return Kind::Xlsx;
    if (endsWithIgnoringAsciiCase(name, ".csv"))
        return Kind::Csv;
    return Kind::Other;
}

// Text that stays where it was put: blocks are never moved, so views into them stay valid while the arena
// lives, and moving the arena keeps them too.
class Arena {
public:
    std::string_view add(std::string_view text)
    {
        if (m_blocks.empty() || m_used + text.size() > m_size) {
            m_size = std::max(kBlock, text.size());
            m_blocks.push_back(std::make_unique<char[]>(m_size));
            m_used = 0;
        }
        char* at = m_blocks.back().get() + m_used;
        if (!text.empty())
            std::memcpy(at, text.data(), text.size());
        m_used += text.size();
        return {at, text.size()};
    }

private:
    static constexpr std::size_t kBlock = std::size_t{64} * 1024;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_size = 0;
    std::size_t m_used = 0;
};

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

// One candidate of the listing: a workbook or a CSV file.
struct Entry {
    std::string_view name;  // UTF-8 (on Linux the bytes on disk), NUL-terminated in its arena
    Kind kind = Kind::Other;
    bool kept = false;      // a plain file that could be examined
    std::uintmax_t size = 0;
    core::text::Date date;
    std::string_view key;        // lower-cased: a CSV's own name, a workbook's twin name (base name + ".csv")
    std::size_t hash = 0;        // of key
    std::string_view tableName;  // workbooks: tableName(name)
};

// A slice of the listing with the text it points into; one thread fills it, one examines it.
struct Batch {
    Arena text;
    std::vector<Entry> entries;
};

// What the entries need besides their size and date: the key that pairs twins and the table's form of a
// workbook name. Written into the batch's own arena.
void derive(Entry& entry, Arena& text, std::string& scratch)
{
    scratch.clear();
    if (entry.kind == Kind::Csv) {
        appendLower(scratch, entry.name);
    } else {
        appendLower(scratch, entry.name.substr(0, entry.name.rfind('.')));
        scratch += ".csv";
        entry.tableName = text.add(tableName(entry.name));
    }
    entry.key = text.add(scratch);
    entry.hash = std::hash<std::string_view>()(entry.key);
}

#ifndef _WIN32
// Stats and derives the entries of `batch`, relative to the open folder `fd`.
void examine(int fd, Batch& batch, LocalDates& dates, std::string& scratch)
{
    for (Entry& entry : batch.entries) {
        struct stat info {};
        if (::fstatat(fd, entry.name.data(), &info, 0) != 0 || !S_ISREG(info.st_mode))
            continue;
        entry.size = static_cast<std::uintmax_t>(info.st_size);
        entry.date = dates.of(static_cast<std::time_t>(info.st_mtime));
        entry.kept = true;
        derive(entry, batch.text, scratch);
    }
}

// Batches handed from the thread that reads the folder to the threads that stat its entries.
class BatchQueue {
public:
    void push(Batch* batch)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.push_back(batch);
        }
        m_ready.notify_one();
    }
    void close()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }
    // The next batch, or nullptr once the queue is closed and empty.
    Batch* pop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [this] { return m_closed || !m_pending.empty(); });
        if (m_pending.empty())
            return nullptr;
        Batch* batch = m_pending.front();
        m_pending.pop_front();
        return batch;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Batch*> m_pending;
    bool m_closed = false;
};
#endif

// The plain, visible workbooks and CSV files of `folder`, unordered, in batches; files that cannot be
// examined are marked not kept.
std::vector<std::unique_ptr<Batch>> listFolder(const fs::path& folder)
{
    std::vector<std::unique_ptr<Batch>> batches;
#ifndef _WIN32
    // The names arrive from one thread (readdir, no stat: the name and its entry type tell the candidates) in
    // batches, which other threads stat relative to the open folder while the listing goes on: a folder of a
    // hundred thousand files spends most of its time in the kernel's lookups, which run side by side.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return batches;
    const int fd = ::dirfd(dir);
    constexpr std::size_t kBatchSize = 2048;
    BatchQueue queue;
    std::vector<std::thread> workers;
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&] {
        try {
            LocalDates dates;
            std::string scratch;
            while (Batch* batch = queue.pop())
                examine(fd, *batch, dates, scratch);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    auto startWorkers = [&] {
        const std::size_t count = std::min<std::size_t>(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
        for (std::size_t i = 1; i < count; ++i) {
            try {
                workers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // fewer threads: the reader examines what is left
            }
        }
    };
    auto batch = std::make_unique<Batch>();
    batch->entries.reserve(kBatchSize);
    try {
        while (const dirent* found = ::readdir(dir)) {
            std::string_view name = found->d_name;
            if (isHidden(name) || found->d_type == DT_DIR)
                continue;
            Kind kind = kindOf(name);
            if (kind == Kind::Other)
                continue;
            // With its NUL, for fstatat.
            std::string_view stored = batch->text.add({name.data(), name.size() + 1});
            Entry& entry = batch->entries.emplace_back();
            entry.name = stored.substr(0, name.size());
            entry.kind = kind;
            if (batch->entries.size() == kBatchSize) {
                if (workers.empty())
                    startWorkers();
                queue.push(batch.get());
                batches.push_back(std::move(batch));
                batch = std::make_unique<Batch>();
                batch->entries.reserve(kBatchSize);
            }
        }
    } catch (...) {
        queue.close();
        for (std::thread& worker : workers)
            worker.join();
        ::closedir(dir);
        throw;
    }
    if (!batch->entries.empty()) {
        queue.push(batch.get());
        batches.push_back(std::move(batch));
    }
    queue.close();
    work();  // the reader helps with what is left
    for (std::thread& worker : workers)
        worker.join();
    ::closedir(dir);
    if (failure)
        std::rethrow_exception(failure);
#else
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return batches;
    auto batch = std::make_unique<Batch>();
    std::string scratch;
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
        Entry& entry = batch->entries.emplace_back();
        entry.name = batch->text.add(name);
        entry.kind = kind;
        entry.kept = true;
        entry.size = size;
        entry.date = core::text::localDate(time);
        derive(entry, batch->text, scratch);
    }
    batches.push_back(std::move(batch));
#endif
    return batches;
}

// The first 16 bytes of a name as two numbers that compare as the bytes do (zero-padded).
struct NamePrefix {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

NamePrefix prefixOf(std::string_view name)
{
    NamePrefix prefix;
    for (std::size_t i = 0; i < 16; ++i) {
        const std::uint64_t byte = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
        (i < 8 ? prefix.high : prefix.low) |= byte << (8 * (7 - i % 8));
    }
    return prefix;
}

// The CSV files by their lower-cased names (open addressing): for each name the first spelling in byte
// order, and whether there are others (then the exactly spelt one is looked for among them).
class TwinIndex {
public:
    explicit TwinIndex(const std::vector<const Entry*>& csvs)
    {
        std::size_t capacity = 16;
        while (capacity < csvs.size() * 2)
            capacity *= 2;
        m_slots.assign(capacity, Slot{});
        m_mask = capacity - 1;
        for (const Entry* csv : csvs) {
            Slot& slot = m_slots[slotOf(csv->key, csv->hash)];
            if (!slot.first) {
                slot.first = csv;
                continue;
            }
            slot.several = m_anySeveral = true;
            if (csv->name < slot.first->name)
                slot.first = csv;
        }
        if (!m_anySeveral)
            return;
        for (const Entry* csv : csvs)
            if (m_slots[slotOf(csv->key, csv->hash)].several)
                m_exact.emplace(csv->name, csv);
    }

    // The twin of a workbook: its key and hash, and its own name (for the exact spelling); nullptr when none.
    const Entry* twinOf(const Entry& workbook, std::string& scratch) const
    {
        const Slot& slot = m_slots[slotOf(workbook.key, workbook.hash)];
        if (!slot.first || !slot.several)
            return slot.first;
        scratch.assign(workbook.name.substr(0, workbook.name.rfind('.')));
        scratch += ".csv";
        auto exact = m_exact.find(scratch);
        return exact != m_exact.end() ? exact->second : slot.first;
    }

private:
    struct Slot {
        const Entry* first = nullptr;
        bool several = false;
    };
    // The slot that holds `key`, or the empty one where it would go.
    std::size_t slotOf(std::string_view key, std::size_t hash) const
    {
        for (std::size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (!slot.first || (slot.first->hash == hash && slot.first->key == key))
                return i;
        }
    }
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    bool m_anySeveral = false;
    std::unordered_map<std::string_view, const Entry*> m_exact;
};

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
    const std::size_t threads = threadsFor(count, 4096);
    if (threads <= 1) {
        body(0, count);
        return;
    }
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto run = [&](std::size_t begin, std::size_t end) {
        try {
            body(begin, end);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    const std::size_t slice = (count + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t) {
        const std::size_t begin = std::min(count, t * slice), end = std::min(count, (t + 1) * slice);
        try {
            workers.emplace_back(run, begin, end);
        } catch (const std::system_error&) {
            run(begin, end);  // no thread to be had: this one does the slice
        }
    }
    run(0, std::min(count, slice));
    for (std::thread& worker : workers)
        worker.join();
    if (failure)
        std::rethrow_exception(failure);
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

FolderScan scanFolder(const fs::path& folder)
{
    auto batches = std::make_shared<std::vector<std::unique_ptr<Batch>>>(listFolder(folder));

    std::vector<const Entry*> csvs;
    struct Sorted {
        NamePrefix prefix;
        const Entry* entry;
    };
    std::vector<Sorted> workbooks;
    for (const auto& batch : *batches)
        for (const Entry& entry : batch->entries) {
            if (!entry.kept)
                continue;
            if (entry.kind == Kind::Csv)
                csvs.push_back(&entry);
            else
                workbooks.push_back({prefixOf(entry.name), &entry});
        }
    const TwinIndex twins(csvs);

    // All ".xls" workbooks, then all ".xlsx", each pass in the byte order of the names: the order of a
    // directory listing is arbitrary on Linux, and this one makes the catalogue (and so the order of rows with
    // equal keys) the same on every run.
    std::sort(workbooks.begin(), workbooks.end(), [](const Sorted& a, const Sorted& b) {
        if (a.entry->kind != b.entry->kind)
            return a.entry->kind < b.entry->kind;
        if (a.prefix.high != b.prefix.high)
            return a.prefix.high < b.prefix.high;
        if (a.prefix.low != b.prefix.low)
            return a.prefix.low < b.prefix.low;
        return a.entry->name < b.entry->name;
    });

    FolderScan scan;
    scan.rows.resize(workbooks.size());
    forEachSlice(workbooks.size(), [&](std::size_t begin, std::size_t end) {
        std::string scratch;
        for (std::size_t i = begin; i < end; ++i) {
            const Entry& f = *workbooks[i].entry;
            ScannedWorkbook& book = scan.rows[i];
            book.name = f.name;
            book.tableName = f.tableName;
            book.size = f.size;
            book.date = f.date;
            if (const Entry* twin = twins.twinOf(f, scratch)) {
                book.csvName = twin->name;
                book.csvSize = twin->size;
                book.csvDate = twin->date;
            }
        }
    });
    // Only the text is needed from here on.
    for (const auto& batch : *batches)
        std::vector<Entry>().swap(batch->entries);
    scan.text = std::move(batches);
    return scan;
}

}  // namespace catalogue::detail

// SPDX-License-Identifier: MIT
#include "core/dbf/table.h"

#include "core/dbf/cdx_format.h"
#include "core/dbf/dbf_format.h"
#include "core/dbf/locked_file.h"
#include "core/dbf/settings.h"
#include "core/dbf/tag.h"
#include "core/util/fault.h"
#include "core/util/file_io.h"
#include "core/util/path_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <numeric>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace core::dbf {

using detail::kNotInOrder;
using detail::Tag;

// The instance is created on the first call and shared by the whole process. Methods such as
// isHidden() read it at each call, so a changed setting also reaches tables that are already open.
Settings& settings()
{
    static Settings instance;
    return instance;
}

namespace detail {

// Builds a Fenwick tree in one pass. Node i, counted from 1, holds the number of visible entries
// in the block that ends at i and is as long as the lowest set bit of i. Node 0 stays unused. With
// four visible entries the nodes 1 to 4 become 1, 2, 1, 4.
void VisibleCounts::build(std::size_t size, const std::function<bool(std::size_t position)>& visibleAt)
{
    m_tree.assign(size + 1, 0);
    m_total = 0;
    for (std::size_t i = 1; i <= size; ++i) {
        if (visibleAt(i - 1)) {
            ++m_tree[i];
            ++m_total;
        }
        // `i & (~i + 1)` isolates the lowest set bit, so 6 gives 2 and the parent of 6 is 8. A
        // node is complete once the loop reaches it, because its children have smaller numbers;
        // handing its sum to the parent here saves a walk per entry.
        std::size_t parent = i + (i & (~i + 1));
        if (parent <= size)
            m_tree[parent] += m_tree[i];
    }
    m_valid = true;
}

// Counts the visible entries at positions 0 to position - 1; the position itself is not included.
// `position` may equal the size the tree was built with, which gives the total, but must not
// exceed it.
std::uint32_t VisibleCounts::before(std::size_t position) const
{
    std::uint32_t sum = 0;
    // Each step drops the lowest set bit: position 6 adds node 6 (entries 5 and 6), then node 4
    // (entries 1 to 4), and stops at 0.
    for (std::size_t i = position; i > 0; i -= i & (~i + 1))
        sum += m_tree[i];
    return sum;
}

// Inverse of before(): finds where the rank-th visible entry stands, with rank from 1 to total().
// It walks down the tree in halving steps instead of searching with before(). For visible, hidden,
// visible, visible and rank 2, step 4 is refused (3 is not below 2), step 2 is taken (1 is), step
// 1 is refused, and the result is position 2.
std::size_t VisibleCounts::find(std::uint32_t rank) const
{
    const std::size_t size = m_tree.size() - 1;
    std::size_t step = 1;
    while (step * 2 <= size)
        step *= 2;
    std::size_t position = 0;
    for (; step > 0; step /= 2) {
        // The comparison is strict so that the walk stops in front of the entry that brings the
        // count up to `rank`. With `<=` it would step over the entry looked for.
        if (position + step <= size && m_tree[position + step] < rank) {
            position += step;
            rank -= m_tree[position];
        }
    }
    return position;  // the 1-based node after `position` holds the rank-th entry, i.e. 0-based `position`
}

}  // namespace detail

namespace {

// Tables and indexes are read whole, and so are their keys: a catalogue of workbooks is a few hundred
// kilobytes, and a file beyond this is refused before it takes the memory.
constexpr std::uint64_t kMaxTableFile = std::uint64_t{48} << 20;

// Table names, field names, tag names and driver names pass through here before they are compared,
// which makes their lookup independent of case.
std::string upperAscii(std::string_view text)
{
    std::string out(text);
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // and a plain char above 127 can be negative.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Below this many records tags are built one after the other, on the calling thread.
constexpr std::uint32_t kRecordsPerThread = 8192;

[[noreturn]] void fault(const std::string& what, const char* where, int systemError = 0)
{
    throw core::Fault(what, std::string("dbf::Table::") + where, systemError);
}

// Ok unless a plain file at `path` is open under a lock here or in another process (kInUse then). Whatever
// else stands there (nothing, a link, a FIFO) is no one's table: replacing or removing its name is safe.
Status heldElsewhere(const fs::path& path)
{
    // symlink_status looks at the name itself, so a link counts as a link even when it points to a
    // regular file.
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec)))
        return Status::ok();
    // The probe asks for an exclusive lock without write access, so a shared reader is noticed as
    // well as a writer. Only kInUse is reported; another failure to open counts as not held and is
    // left to the replacing or removing step to run into.
    auto probe = detail::LockedFile::open(path, false, true, false);
    if (!probe && probe.status().systemError() == detail::LockedFile::kInUse)
        return Status::ioError("the file is in use (open elsewhere)", detail::LockedFile::kInUse);
    return Status::ok();
}

// An empty name stands for the default in the settings, and that default is held to the same test
// as a name given by the caller.
void checkDriver(std::string_view driver, const char* where)
{
    std::string name = upperAscii(driver.empty() ? std::string_view(settings().defaultDriver) : driver);
    if (name != "DBFCDX")
        fault("unknown table driver " + name, where);
}

// An empty name is accepted, and open() then stores RU1251. The name is checked and kept only: the
// calls that decode and encode fields are not given a code page.
bool knownCodePage(std::string_view codePage)
{
    std::string name = upperAscii(codePage);
    return name.empty() || name == "RU1251" || name == "1251" || name == "CP1251" || name == "WINDOWS-1251";
}

// Order of a tag: key bytes first, record number second. The record number makes the order total,
// so equal keys stand in record order and a binary search has exactly one place for each record.
// It must agree with the sort in buildTag(). Descending tags use it too, since their direction is
// applied while moving.
bool lessKey(const Tag& tag, std::uint32_t a, const char* keyB, std::uint32_t b)
{
    int c = std::memcmp(tag.keyOf(a), keyB, tag.keyLength);
    return c < 0 || (c == 0 && a < b);
}

}  // namespace

Table::Table() : m_natural(std::make_unique<detail::VisibleCounts>()) {}

// close() returns at once when there is no file, so the builder thread is joined separately.
// Destroying a std::thread that is still joinable would end the program.
Table::~Table()
{
    try {
        close();
    } catch (...) {
        // A destructor cannot report; callers that care close() first.
    }
    if (m_tagBuilder.joinable())
        m_tagBuilder.join();
}

// Adds the table's path, and the record number where one is given, to the message. It does not
// return, which is why getters such as getString() can end with it.
void Table::fail(const std::string& what, const char* where, int systemError,
                 std::optional<std::uint32_t> recordNumber) const
{
    std::string text = what + " (table " + core::utf8Of(m_path);
    if (recordNumber)
        text += ", record " + std::to_string(*recordNumber);
    text += ")";
    fault(text, where, systemError);
}

// m_file is the one mark of an open table: open() sets it and close() resets it. The other
// members, such as the path and the records, outlive close().
void Table::requireOpen(const char* where) const
{
    if (!m_file)
        fault("the table " + core::utf8Of(m_path) + " is not open", where);
}

void Table::requireWritable(const char* where) const
{
    requireOpen(where);
    if (m_readOnly)
        fail("the table is open read-only", where);
}

bool Table::isOpen() const { return m_file != nullptr; }

// Writes a table without records, that is, a header alone. The whole definition is checked before
// the disk is touched, so a refused definition leaves a file at `path` as it was.
void Table::create(const fs::path& path, const std::vector<FieldDefinition>& fields, std::string_view driver)
{
    checkDriver(driver, "create");
    if (fields.empty() || fields.size() > 255)
        fault("a table needs 1 to 255 fields: " + core::utf8Of(path), "create");
    // Starts at 1 for the deletion flag, the byte in front of the fields of each record. Fields of
    // 10 and 5 bytes make a record of 16.
    std::size_t recordLength = 1;
    std::vector<std::string> names;
    for (const FieldDefinition& definition : fields) {
        std::string name = upperAscii(definition.name);
        if (!detail::validName(name, 10))
            fault("invalid field name \"" + definition.name + "\" for " + core::utf8Of(path), "create");
        // The names are compared in upper case, so "Name" and "NAME" count as the same field.
        if (std::find(names.begin(), names.end(), name) != names.end())
            fault("field " + name + " given twice for " + core::utf8Of(path), "create");
        if (std::string problem = detail::fieldProblem(definition); !problem.empty())
            fault(std::string("field ")
                      .append(name)
                      .append(" of ")
                      .append(core::utf8Of(path))
                      .append(": ")
                      .append(problem),
                  "create");
        names.push_back(name);
        recordLength += definition.length;
    }
    // A DBF header stores the record length in 16 bits.
    if (recordLength > 0xFFFF)
        fault("records too long for " + core::utf8Of(path), "create");

    const std::string bytes = detail::encodeDbfHeader(fields, names, recordLength);

    // A table that is open somewhere is refused instead of replaced under its user.
    if (Status held = heldElsewhere(path); !held)
        fault("cannot create the table " + core::utf8Of(path) + ": " + held.message(), "create", held.systemError());
    Status written = core::writeFileAtomically(path, bytes, false);
    if (!written)
        fault("cannot create the table " + core::utf8Of(path) + ": " + written.message(), "create",
              written.systemError());
}

// Removes the file unless it is open under a lock; then the kInUse status comes back and the file
// stays. Unlike create(), it reports by status and not by exception.
Status removeUnlessInUse(const fs::path& path)
{
    if (Status held = heldElsewhere(path); !held)
        return held;
    return core::removeFile(path);
}

// Takes the lock, reads the file whole and works from memory afterwards. The steps depend on each
// other: the header gives the record layout, the records are needed to rebuild the tags, and
// goTop() needs the counts. An exception on the way destroys the half-filled table, which lets go
// of its files.
std::unique_ptr<Table> Table::open(const fs::path& path, const OpenOptions& options)
{
    checkDriver(options.driver, "open");
    if (!knownCodePage(options.codePage))
        fault("unknown code page " + options.codePage + " for " + core::utf8Of(path), "open");
    // Changes are made to a private copy in memory and written back later. A second user of a
    // writable table would not see them and could overwrite them, hence writing requires exclusive
    // access.
    if (!options.exclusive && !options.readOnly)
        fault("a shared open must be read-only: " + core::utf8Of(path), "open");

    std::unique_ptr<Table> table(new Table());
    std::error_code ec;
    // Made absolute so that indexPath() and the messages still mean the same file after the
    // process changes its working directory.
    table->m_path = fs::absolute(path, ec);
    if (ec)
        table->m_path = path;
    table->m_alias = upperAscii(options.alias.empty() ? core::utf8Of(path.stem()) : options.alias);
    table->m_codePage = options.codePage.empty() ? "RU1251" : options.codePage;
    table->m_driver = upperAscii(options.driver.empty() ? settings().defaultDriver : options.driver);
    table->m_exclusive = options.exclusive;
    table->m_readOnly = options.readOnly;

    // The lock comes before the size check and the reading, so both see the file as it stands
    // under the lock.
    auto file = detail::LockedFile::open(table->m_path, !options.readOnly, options.exclusive, false);
    if (!file) {
        const Status& s = file.status();
        std::string why = s.code() == Status::Code::NotFound ? "the file does not exist"
                          : s.systemError() == detail::LockedFile::kInUse
                              ? "the file is in use (open elsewhere)"
                              : s.message();
        fault("cannot open the table " + core::utf8Of(table->m_path) + ": " + why, "open", s.systemError());
    }
    std::error_code sizeError;
    // On failure file_size returns the largest possible number, which would pass for a huge file;
    // sizeError tells the two apart. It is set by the call on the left, so the order of the two
    // tests matters. If the size cannot be had, reading goes on.
    if (fs::file_size(table->m_path, sizeError) > kMaxTableFile && !sizeError)
        fault("the table " + core::utf8Of(table->m_path) + " is too large to be a catalogue (more than " +
                  std::to_string(kMaxTableFile >> 20) + " MB)",
              "open");
    auto bytes = file->readAll();
    if (!bytes)
        fault("cannot read the table " + core::utf8Of(table->m_path) + ": " + bytes.status().message(), "open",
              bytes.status().systemError());
    table->m_file = std::make_unique<detail::LockedFile>(std::move(*file));

    const std::string& b = *bytes;
    detail::DbfHeader header;
    if (std::string why; !detail::decodeDbfHeader(b, header, why))
        table->fail(why, "open");
    table->m_headerLength = header.headerLength;
    table->m_recordLength = header.recordLength;
    table->m_fields = std::move(header.fields);

    // The header's count decides, except that a cut-off file cannot give records it does not hold.
    const std::uint32_t count = header.recordCount;
    // Whole records only, as the division drops a partial one at the end. A file of 160 bytes with
    // a header of 97 and records of 20 holds 63 / 20 = 3 records, whatever larger number the
    // header gives.
    std::size_t available = (b.size() - table->m_headerLength) / table->m_recordLength;
    table->m_recordCount = static_cast<std::uint32_t>(std::min<std::size_t>(count, available));
    // flush() compares against this to see whether the count and the end mark must be written. It
    // is the count in use and not the header's, so a cut-off file is not rewritten merely because
    // it was opened.
    table->m_savedRecordCount = table->m_recordCount;
    // Must be copied before the erase below, which removes the header from this same buffer.
    // flush() stamps and writes this copy.
    table->m_header = b.substr(0, kFileHeaderSize);
    // The records stay in the buffer they were read into: a catalogue's megabytes are not copied again.
    std::string& records = *bytes;
    records.erase(0, table->m_headerLength);
    // Cuts off the end mark and whatever else follows the last counted record, so that append()
    // can add a new record directly behind it.
    records.resize(static_cast<std::size_t>(table->m_recordCount) * table->m_recordLength);
    table->m_records = std::move(records);
    // Counted once here and kept up to date by deleteRecord(), recall() and appendRecords(). While
    // it is 0, allVisible() spares the position counts altogether.
    for (std::uint32_t r = 1; r <= table->m_recordCount; ++r)
        if (table->record(r)[0] == kDeletedFlag)
            ++table->m_deletedCount;

    // A link in the index's place is no production index: it is not followed, and a new index replaces it.
    if (settings().autoOpenIndex && fs::is_regular_file(fs::symlink_status(table->indexPath(), ec)))
        table->loadIndex();
    table->goTop();
    return table;
}

// The index lies beside the table under the same stem: books.dbf has books.cdx. One file holds the
// tags of the table together.
fs::path Table::indexPath() const
{
    fs::path index = m_path;
    index.replace_extension(".cdx");
    return index;
}

// Opens the index with the same access and sharing as the table and keeps it locked until close().
// An index that cannot be opened, read or decoded makes the opening of the table fail; it is not
// skipped.
void Table::loadIndex()
{
    const fs::path path = indexPath();
    auto file = detail::LockedFile::open(path, !m_readOnly, m_exclusive, false);
    if (!file)
        fail("cannot open the index " + core::utf8Of(path) + ": " + file.status().message(), "open",
             file.status().systemError());
    std::error_code sizeError;
    if (fs::file_size(path, sizeError) > kMaxTableFile && !sizeError)
        fail("the index " + core::utf8Of(path) + " is too large (more than " + std::to_string(kMaxTableFile >> 20) +
                 " MB)",
             "open");
    auto bytes = file->readAll();
    if (!bytes)
        fail("cannot read the index " + core::utf8Of(path) + ": " + bytes.status().message(), "open",
             bytes.status().systemError());
    // The decoder asks back for each expression whether its keys are binary. An expression that
    // cannot be parsed is answered with no.
    auto images = detail::decodeCdx(*bytes, [this](std::string_view expression) {
        auto key = detail::KeyExpression::parse(expression, m_fields);
        return key && key->isBinary();
    });
    if (!images)
        fail("the index " + core::utf8Of(path) + " is damaged: " + images.status().message(), "open");
    m_indexFile = std::make_unique<detail::LockedFile>(std::move(*file));

    for (detail::CdxTagImage& image : *images) {
        auto tag = std::make_unique<Tag>();
        // Each tag holds a key of every record: far more than a catalogue needs is refused, not allocated.
        if (std::uint64_t{m_recordCount} * image.keyLength * (m_tags.size() + 1) > kMaxTableFile)
            fail("the index " + core::utf8Of(path) + " is too large for its table", "open");
        tag->name = upperAscii(image.name);
        tag->expression = image.expression;
        tag->key = detail::KeyExpression::parse(image.expression, m_fields);
        // Keys we can compute are rebuilt from the records, so a stale file cannot mislead the orders;
        // conditional and unique tags, and expressions we do not know, keep the file's keys as they stand.
        bool rebuild = tag->key && tag->key->keyLength() == image.keyLength && image.forExpression.empty() &&
                       (image.options & 0x01) == 0;
        if (rebuild) {
            tag->keyLength = tag->key->keyLength();
            tag->binary = tag->key->isBinary();
            tag->descending = image.descending;
            buildTag(*tag);
        } else {
            // A tag without `key` is frozen: moveInTags() passes it by, and appended records get a
            // key slot but no place in its order.
            tag->key.reset();
            tag->keyLength = image.keyLength;
            // Keys are stored by record number, one slot for each record of the table, and records
            // that the index does not list keep a blank key.
            tag->keys.assign(static_cast<std::size_t>(m_recordCount) * tag->keyLength, ' ');
            tag->position.assign(m_recordCount, kNotInOrder);
            for (std::size_t i = 0; i < image.records.size(); ++i) {
                std::uint32_t r = image.records[i];
                // Numbers outside the table are dropped, and so is a record listed a second time:
                // its first place counts. Without this the copy below could write outside the
                // keys, and `order` and `position` would contradict each other.
                if (r < 1 || r > m_recordCount || tag->position[r - 1] != kNotInOrder)
                    continue;
                // The place is the number of entries accepted so far and not `i`. In a table of 5
                // records the list 3, 9, 1 gives record 3 place 0 and record 1 place 1.
                tag->position[r - 1] = static_cast<std::uint32_t>(tag->order.size());
                tag->order.push_back(r);
                std::memcpy(&tag->keys[(r - 1) * tag->keyLength], &image.keys[i * image.keyLength], tag->keyLength);
            }
        }
        m_tags.push_back(std::move(tag));
    }
    // Nothing is being built in the background at this point, so every loaded tag may be chosen
    // without waiting.
    m_readyTags = m_tags.size();
}

// Computes the key of every record and sorts the record numbers by it. The tag must have its `key`
// and `keyLength`. It writes to the given tag alone and only reads the records, so several tags
// can be built at the same time, provided nobody changes the records meanwhile.
void Table::buildTag(Tag& tag) const
{
    const std::size_t length = tag.keyLength;
    const std::uint32_t count = m_recordCount;
    tag.keys.resize(static_cast<std::size_t>(count) * length);
    for (std::uint32_t r = 1; r <= count; ++r)
        tag.key->evaluate(record(r), &tag.keys[(r - 1) * length]);
    // This pointer is used by the sort below and stays valid because `tag.keys` is not resized
    // again in this method.
    const char* keys = tag.keys.data();

    // The keys are sorted by their first 16 bytes past the part that all of them share (leading blanks of a
    // number, the century of a date), held as two numbers beside the record number, and by the rest of the
    // key only where those are equal: most comparisons then touch no key at all.
    std::size_t common = length;
    // Comparing each key with the first one is enough: what all of them share with the first they
    // share with each other. The keys "  12", "  47" and "   5" have two leading bytes in common.
    // With fewer than two records the whole key counts as common.
    for (std::uint32_t r = 1; r < count && common > 0; ++r) {
        const char* key = keys + static_cast<std::size_t>(r) * length;
        std::size_t same = 0;
        while (same < common && key[same] == keys[same])
            ++same;
        common = same;
    }
    // With keys of 30 bytes and 4 in common, the numbers cover bytes 4 to 19 and the rest is the
    // last 10. With keys of 10 bytes nothing is left over and the rest is empty.
    const std::size_t restStart = std::min(length, common + 16);
    const std::size_t restLength = length - restStart;
    struct Entry {
        std::uint64_t high;
        std::uint64_t low;
        std::uint32_t record;
    };
    std::vector<Entry> entries(count);
    for (std::uint32_t r = 1; r <= count; ++r) {
        const auto* key = reinterpret_cast<const unsigned char*>(keys + (r - 1) * length);
        Entry& entry = entries[r - 1];
        entry.high = entry.low = 0;
        // The earliest byte goes into the highest bits, which makes comparing the numbers the same
        // as comparing the bytes with memcmp. Byte 0 is shifted by 56, byte 7 by 0, and byte 8
        // starts again at 56 in `low`. Places past the end of the key are 0 for all entries alike
        // and decide nothing.
        for (std::size_t i = 0; i < 16; ++i) {
            const std::uint64_t byte = common + i < length ? key[common + i] : 0;
            (i < 8 ? entry.high : entry.low) |= byte << (8 * (7 - i % 8));
        }
        entry.record = r;
    }
    std::sort(entries.begin(), entries.end(), [keys, length, restStart, restLength](const Entry& a, const Entry& b) {
        if (a.high != b.high)
            return a.high < b.high;
        if (a.low != b.low)
            return a.low < b.low;
        if (restLength > 0) {
            const int c = std::memcmp(keys + (a.record - 1) * length + restStart,
                                      keys + (b.record - 1) * length + restStart, restLength);
            if (c != 0)
                return c < 0;
        }
        // std::sort does not keep equal elements in their old order, so the record number has to
        // settle ties, as it does in lessKey().
        return a.record < b.record;
    });
    tag.order.resize(count);
    tag.position.resize(count);
    // `order` leads from place to record and `position` from record to place. They are inverses of
    // each other, and each change to one must be carried into the other.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        tag.order[i] = entries[i].record;
        tag.position[entries[i].record - 1] = static_cast<std::uint32_t>(i);
    }
    tag.visible.invalidate();
}

// Encodes all tags and replaces the whole content of the index, even if one key changed. The tags
// must be completely built, so callers settle the builder first, or are the builder itself after
// its last tag.
void Table::writeIndex()
{
    const fs::path path = indexPath();
    std::vector<detail::CdxTagSource> sources;
    // The sources hold pointers into the tags' own buffers, so no tag may change before
    // encodeCdx() has returned.
    for (const auto& tag : m_tags)
        sources.push_back({tag->name, tag->expression, tag->keyLength, tag->binary, tag->keys.data(),
                           tag->order.data(), tag->order.size()});
    std::string bytes = detail::encodeCdx(sources);
    if (!m_indexFile) {
        // A new index is written whole under a temporary name and renamed into place, then held open; an
        // index that another open holds is refused rather than replaced.
        Status created = heldElsewhere(path);
        if (created)
            created = core::writeFileAtomically(path, bytes, false);
        if (!created)
            fail("cannot create the index " + core::utf8Of(path) + ": " + created.message(), "writeIndex",
                 created.systemError());
        // Opened for writing and exclusively, in keeping with the table itself, which is exclusive
        // whenever it is writable.
        auto file = detail::LockedFile::open(path, true, true, false);
        if (!file)
            fail("cannot create the index " + core::utf8Of(path) + ": " + file.status().message(), "writeIndex",
                 file.status().systemError());
        m_indexFile = std::make_unique<detail::LockedFile>(std::move(*file));
        m_indexDirty = false;
        return;
    }
    // An index already held is overwritten in place from its first byte, which keeps the lock on
    // it.
    Status written = m_indexFile->writeAt(0, bytes);
    // The new content may be shorter than the old, and without the cut the tail of the old index
    // would remain behind it.
    if (written)
        written = m_indexFile->truncate(bytes.size());
    if (!written)
        fail("cannot write the index " + core::utf8Of(path) + ": " + written.message(), "writeIndex",
             written.systemError());
    m_indexDirty = false;
}

// A plain search from the first field; the name sought is put in upper case and compared with the
// stored names. The result counts from 0, while messages to the user count fields from 1.
std::optional<std::size_t> Table::fieldIndex(std::string_view name) const
{
    std::string wanted = upperAscii(name);
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name == wanted)
            return i;
    return std::nullopt;
}

// Past the end there is no flag to read, and the answer is false instead of an exception.
bool Table::isDeleted() const
{
    return !m_eof && m_recNo >= 1 && m_recNo <= m_recordCount && record(m_recNo)[0] == kDeletedFlag;
}

FieldValue Table::get(std::size_t field) const
{
    requireOpen("get");
    if (field >= m_fields.size())
        fail("no field number " + std::to_string(field + 1), "get");
    const Field& f = m_fields[field];
    // Without a current record the field is decoded from blanks, so a read at the end of the table
    // gives what a blank field would give and does not throw. Writing is stricter: put() refuses
    // there.
    if (m_recNo < 1 || m_recNo > m_recordCount) {
        std::string blank(f.length, ' ');
        return detail::decodeField(f, blank.data());
    }
    return detail::decodeField(f, record(m_recNo) + f.offset);
}

FieldValue Table::get(std::string_view name) const
{
    auto index = fieldIndex(name);
    if (!index)
        fail("no field " + std::string(name), "get");
    return get(*index);
}

// The typed getters do not convert: the value must already be of the type asked for, as decided by
// decodeField(), or the call fails. getNumber(), getDate() and getLogical() follow the same
// pattern.
std::string Table::getString(std::string_view name) const
{
    FieldValue v = get(name);
    if (auto* s = std::get_if<std::string>(&v))
        return *s;
    fail("field " + std::string(name) + " is not a character field", "getString");
}

double Table::getNumber(std::string_view name) const
{
    FieldValue v = get(name);
    if (auto* d = std::get_if<double>(&v))
        return *d;
    fail("field " + std::string(name) + " is not a numeric field", "getNumber");
}

core::text::Date Table::getDate(std::string_view name) const
{
    FieldValue v = get(name);
    if (auto* d = std::get_if<core::text::Date>(&v))
        return *d;
    fail("field " + std::string(name) + " is not a date field", "getDate");
}

bool Table::getLogical(std::string_view name) const
{
    FieldValue v = get(name);
    if (auto* b = std::get_if<bool>(&v))
        return *b;
    fail("field " + std::string(name) + " is not a logical field", "getLogical");
}

// Changes the record in memory and the places of its keys; the disk waits for commit() or close().
// Tags under construction are settled first because their builder reads these same records.
void Table::put(std::size_t field, const FieldValue& value)
{
    requireWritable("put");
    settleTags();
    if (field >= m_fields.size())
        fail("no field number " + std::to_string(field + 1), "put");
    if (m_recNo < 1 || m_recNo > m_recordCount)
        fail("no current record to write (end of file)", "put");
    const Field& f = m_fields[field];
    char bytes[256];  // a field is at most 255 bytes wide; no allocation per field of a bulk fill
    // The value is encoded here and not in the record, so that a value refused by encodeField()
    // leaves the record as it was.
    std::memset(bytes, ' ', f.length);
    if (std::string problem = detail::encodeField(f, value, bytes); !problem.empty())
        fail("cannot write field " + f.name + ": " + problem, "put", 0, m_recNo);
    char* target = record(m_recNo) + f.offset;
    // A value that changes no byte marks nothing dirty and leaves the tags alone, so writing the
    // same data again costs no disk write.
    if (std::memcmp(target, bytes, f.length) == 0)
        return;
    std::memcpy(target, bytes, f.length);
    markDirty(m_recNo);
    // Comes after the copy because the new key is computed from the record as it now stands.
    moveInTags(m_recNo, field);
}

void Table::put(std::string_view name, const FieldValue& value)
{
    auto index = fieldIndex(name);
    if (!index)
        fail("no field " + std::string(name), "put");
    put(*index, value);
}

// One range covers all changes: after writes to records 10 and 500, flush() writes 10 to 500 in
// one piece. Records count from 1, which leaves 0 free to mean that nothing is dirty.
void Table::markDirty(std::uint32_t recordNumber)
{
    if (m_dirtyFirst == 0 || recordNumber < m_dirtyFirst)
        m_dirtyFirst = recordNumber;
    m_dirtyLast = std::max(m_dirtyLast, recordNumber);
    m_headerDirty = true;
}

// Gives one record its new place in the tags whose key is made from the changed field. Only that
// record moves, and the rest of the order stays sorted, so no tag is sorted again.
void Table::moveInTags(std::uint32_t recordNumber, std::size_t field)
{
    std::string key;
    for (auto& tagPointer : m_tags) {
        Tag& tag = *tagPointer;
        if (!tag.key || tag.key->fieldIndex() != field)
            continue;
        key.resize(tag.keyLength);
        tag.key->evaluate(record(recordNumber), key.data());
        char* stored = &tag.keys[(recordNumber - 1) * tag.keyLength];
        if (std::memcmp(stored, key.data(), tag.keyLength) == 0)
            continue;
        std::memcpy(stored, key.data(), tag.keyLength);
        std::size_t from = tag.position[recordNumber - 1];
        // The record is taken out before the search. Its stored key is already the new one, so
        // left at its old place it would break the sorting that lower_bound relies on.
        tag.order.erase(tag.order.begin() + static_cast<std::ptrdiff_t>(from));
        auto at =
            std::lower_bound(tag.order.begin(), tag.order.end(), recordNumber,
                             [&](std::uint32_t r, std::uint32_t) { return lessKey(tag, r, stored, recordNumber); });
        // The index must be worked out before the insert, which may move the vector and make the
        // iterator useless.
        std::size_t to = static_cast<std::size_t>(at - tag.order.begin());
        tag.order.insert(at, recordNumber);
        // Only records between the old and the new place have shifted. A move from place 7 to
        // place 2 renumbers 2 to 7 and leaves the others alone.
        for (std::size_t i = std::min(from, to); i <= std::max(from, to); ++i)
            tag.position[tag.order[i] - 1] = static_cast<std::uint32_t>(i);
        tag.visible.invalidate();
        m_indexDirty = true;
    }
}

// Needed when a deletion flag changes: keys and places remain the same, but the counts of visible
// entries are wrong in every order. The index on disk is not affected, so it is not marked dirty.
void Table::invalidateVisibility()
{
    m_natural->invalidate();
    for (auto& tag : m_tags)
        tag->visible.invalidate();
}

// Adds a blank, live record at the end, gives it its place in each tag with a key and makes it the
// current one. Fields are then filled by put(), which moves the record again as its keys change.
void Table::append()
{
    requireWritable("append");
    settleTags();
    // Stops one short of the largest number, because setEof() needs m_recordCount + 1 to fit as
    // well.
    if (m_recordCount == std::numeric_limits<std::uint32_t>::max() - 1)
        fail("the table is full", "append");
    m_records.append(m_recordLength, ' ');
    ++m_recordCount;
    const std::uint32_t r = m_recordCount;
    markDirty(r);
    for (auto& tagPointer : m_tags) {
        Tag& tag = *tagPointer;
        // Each tag gets a slot for the new record, even one without a key, because keys and places
        // are looked up by record number.
        tag.keys.append(tag.keyLength, tag.binary ? '\0' : ' ');
        tag.position.push_back(kNotInOrder);
        if (!tag.key)
            continue;
        // Taken after the append above, which may have moved the buffer.
        char* key = &tag.keys[(r - 1) * tag.keyLength];
        tag.key->evaluate(record(r), key);
        auto at = std::lower_bound(tag.order.begin(), tag.order.end(), r,
                                   [&](std::uint32_t a, std::uint32_t) { return lessKey(tag, a, key, r); });
        std::size_t to = static_cast<std::size_t>(at - tag.order.begin());
        tag.order.insert(at, r);
        // Everything from the new place on has shifted by one. Inserting at place 2 among five
        // entries renumbers places 2 to 5.
        for (std::size_t i = to; i < tag.order.size(); ++i)
            tag.position[tag.order[i] - 1] = static_cast<std::uint32_t>(i);
        tag.visible.invalidate();
        m_indexDirty = true;
    }
    m_natural->invalidate();
    m_recNo = r;
    m_eof = m_bof = false;
}

// Takes finished records, one behind the other, each with its deletion flag in front;
// encodeField() can fill them. The last one becomes the current record. All checks come before the
// first change, so a refused batch leaves the table untouched.
void Table::appendRecords(std::string records)
{
    requireWritable("appendRecords");
    settleTags();
    if (m_recordLength == 0 || records.size() % m_recordLength != 0)
        fail("the bytes given are not whole records of the table", "appendRecords");
    const std::size_t count = records.size() / m_recordLength;
    if (count == 0)
        return;
    if (count >= std::numeric_limits<std::uint32_t>::max() - 1 - m_recordCount)
        fail("the table is full", "appendRecords");
    std::uint32_t deleted = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char flag = records[i * m_recordLength];
        if (flag != kLiveFlag && flag != kDeletedFlag)
            fail("a record given does not start with its deletion flag", "appendRecords");
        deleted += flag == kDeletedFlag ? 1 : 0;
    }
    const std::uint32_t first = m_recordCount + 1;
    // An empty table takes over the given buffer as it is, which spares a copy when a new table is
    // filled in one go.
    if (m_records.empty())
        m_records = std::move(records);
    else
        m_records.append(records);
    m_recordCount += static_cast<std::uint32_t>(count);
    m_deletedCount += deleted;
    // The two calls stretch the dirty range from the first new record to the last.
    markDirty(first);
    markDirty(m_recordCount);
    // Many records at once: each tag is built again over the whole table rather than moved record by record.
    for (auto& tagPointer : m_tags) {
        Tag& tag = *tagPointer;
        if (tag.key) {
            buildTag(tag);
        } else {
            tag.keys.append(count * tag.keyLength, tag.binary ? '\0' : ' ');
            tag.position.resize(m_recordCount, kNotInOrder);
        }
        m_indexDirty = true;
    }
    invalidateVisibility();
    m_recNo = m_recordCount;
    m_eof = m_bof = false;
}

// Writes a field into a record that the caller is still assembling, for appendRecords(). `target`
// is the start of the record with its flag byte, since the field's offset is added here, and must
// have room for the whole field. Unlike put(), it does not blank the field first, and it touches
// neither the current record nor the tags.
void Table::encodeField(char* target, std::size_t field, const FieldValue& value) const
{
    if (field >= m_fields.size())
        fail("no field number " + std::to_string(field + 1), "encodeField");
    const Field& f = m_fields[field];
    if (std::string problem = detail::encodeField(f, value, target + f.offset); !problem.empty())
        fail("cannot write field " + f.name + ": " + problem, "encodeField");
}

// Sets the flag only: the record keeps its number, its data and its place in the tags, and
// recall() brings it back. It also stays the current record, even when deleted records are hidden.
void Table::deleteRecord()
{
    requireWritable("deleteRecord");
    settleTags();
    if (m_recNo < 1 || m_recNo > m_recordCount)
        fail("no current record to delete (end of file)", "deleteRecord");
    // Returning here keeps m_deletedCount right, as a second deletion of the same record must not
    // count again.
    if (record(m_recNo)[0] == kDeletedFlag)
        return;
    record(m_recNo)[0] = kDeletedFlag;
    ++m_deletedCount;
    markDirty(m_recNo);
    invalidateVisibility();
}

void Table::recall()
{
    requireWritable("recall");
    settleTags();
    if (m_recNo < 1 || m_recNo > m_recordCount)
        fail("no current record to recall (end of file)", "recall");
    // The same guard as in deleteRecord(): recalling a live record would take one too many from
    // the count.
    if (record(m_recNo)[0] != kDeletedFlag)
        return;
    record(m_recNo)[0] = kLiveFlag;
    --m_deletedCount;
    markDirty(m_recNo);
    invalidateVisibility();
}

// ---- the controlling order as a sequence of positions ----

std::size_t Table::sequenceLength() const
{
    // m_order counts tags from 1, and 0 stands for record order. The length includes hidden
    // records; a tag that kept the places of its file may list fewer records than the table has.
    return m_order ? m_tags[m_order - 1]->order.size() : m_recordCount;
}

// Place of a record in the current order, counted from 0 and from the ascending end. It is npos
// for a number outside the table and for a record that the tag does not list.
std::size_t Table::positionOf(std::uint32_t recordNumber) const
{
    if (recordNumber < 1 || recordNumber > m_recordCount)
        return std::string::npos;
    if (!m_order)
        return recordNumber - 1;
    std::uint32_t p = m_tags[m_order - 1]->position[recordNumber - 1];
    return p == kNotInOrder ? std::string::npos : p;
}

// The inverse of positionOf(). It does not check its argument, which must be below
// sequenceLength().
std::uint32_t Table::recordAt(std::size_t position) const
{
    return m_order ? m_tags[m_order - 1]->order[position] : static_cast<std::uint32_t>(position + 1);
}

bool Table::isHidden(std::uint32_t recordNumber) const
{
    return settings().hideDeleted && record(recordNumber)[0] == kDeletedFlag;
}

// When this holds, places and ranks differ by exactly one and the callers below do without the
// counts, which would cost a pass over the whole order to build.
bool Table::allVisible() const { return m_deletedCount == 0 || !settings().hideDeleted; }

// Each order has its own counts, built on first use after a change and kept until they are
// invalidated. A const method that gets here may therefore write to this cache. The counts are
// built only while deleted records are hidden, so switching that setting does not make them wrong.
const detail::VisibleCounts& Table::counts() const
{
    detail::VisibleCounts& c = m_order ? m_tags[m_order - 1]->visible : *m_natural;
    if (!c.isValid())
        c.build(sequenceLength(), [this](std::size_t p) { return !isHidden(recordAt(p)); });
    return c;
}

std::uint32_t Table::visibleCount() const
{
    return allVisible() ? static_cast<std::uint32_t>(sequenceLength()) : counts().total();
}

std::uint32_t Table::visibleBefore(std::size_t position) const
{
    return allVisible() ? static_cast<std::uint32_t>(position) : counts().before(position);
}

// Ranks count from 1 and places from 0, hence the subtraction. The rank must lie between 1 and
// visibleCount().
std::size_t Table::positionOfVisible(std::uint32_t rank) const
{
    return allVisible() ? rank - 1 : counts().find(rank);
}

// The end is one past the last record. m_bof is left to the caller, since it depends on how the
// end was reached.
void Table::setEof()
{
    m_recNo = m_recordCount + 1;
    m_eof = true;
}

// `rank` counts in the direction of travel, while the orders are held ascending, so a descending
// order is mirrored: of 10 visible entries the first is the ascending number 10. `count` must be
// the current visibleCount() and `rank` between 1 and it.
void Table::goToRank(std::uint32_t rank, std::uint32_t count)
{
    std::uint32_t ascending = isDescending() ? count - rank + 1 : rank;
    m_recNo = recordAt(positionOfVisible(ascending));
    m_eof = m_bof = false;
}

void Table::goTop()
{
    requireOpen("goTop");
    std::uint32_t count = visibleCount();
    // With nothing visible, both the beginning and the end are reported, so loops in either
    // direction stop at once. goBottom() and skip() do the same.
    if (count == 0) {
        setEof();
        m_bof = true;
        return;
    }
    goToRank(1, count);
}

void Table::goBottom()
{
    requireOpen("goBottom");
    std::uint32_t count = visibleCount();
    if (count == 0) {
        setEof();
        m_bof = true;
        return;
    }
    goToRank(count, count);
}

// Moves by n visible records and returns how many it really moved, negative for backwards. The
// starting record may itself be hidden or missing from the order; it then counts as standing in
// the gap between two visible ones.
long Table::skip(long n)
{
    requireOpen("skip");
    const std::uint32_t count = visibleCount();
    if (count == 0) {
        setEof();
        m_bof = true;
        return 0;
    }
    // Stays where it is, even on a hidden record.
    if (n == 0)
        return 0;
    // `before`: visible keys ahead of the current record in the direction of the order.
    std::size_t position = m_eof ? std::string::npos : positionOf(m_recNo);
    std::uint32_t before = 0;
    bool visible = false;
    if (m_eof) {
        // The end counts as the place behind the last visible record, so skip(-1) from there lands
        // on the last one.
        before = count;
    } else if (position != std::string::npos) {
        visible = !isHidden(m_recNo);
        std::uint32_t ascendingBefore = visibleBefore(position);
        // In descending order the records ahead are those with higher keys. Of 5 visible records,
        // the second in ascending order has 5 - 1 - 1 = 3 ahead of it. A record missing from the
        // order keeps 0, as if it stood in front of the first.
        before = isDescending() ? count - ascendingBefore - (visible ? 1 : 0) : ascendingBefore;
    }
    const long current = static_cast<long>(before) + 1;
    // From a hidden record with three visible ones ahead, skip(1) goes to the fourth and skip(-1)
    // to the third: forwards the count starts from `before`, backwards from `current`.
    long target = visible ? current + n : (n > 0 ? static_cast<long>(before) + n : current + n);
    if (target > static_cast<long>(count)) {
        // Only steps onto visible records count. From the 8th of 10, skip(5) reaches the end and
        // returns 2; from the end itself it returns 0.
        long moved = static_cast<long>(count) - (visible ? current : static_cast<long>(before));
        setEof();
        m_bof = false;
        return moved;
    }
    if (target < 1) {
        // There is no place in front of the first record, so it becomes the current one and m_bof
        // tells that the start was hit. From the third record, skip(-5) returns -2.
        goToRank(1, count);
        m_bof = true;
        return 1 - current;
    }
    goToRank(static_cast<std::uint32_t>(target), count);
    return n > 0 ? target - (visible ? current : static_cast<long>(before)) : target - current;
}

// Goes by record number alone: the order and the hiding of deleted records are ignored, so the
// current record can afterwards be one that skip() would not stop at. A number outside the table
// leads to the end.
void Table::goTo(std::uint32_t recordNumber)
{
    requireOpen("goTo");
    if (recordNumber < 1 || recordNumber > m_recordCount) {
        setEof();
        m_bof = m_recordCount == 0;
        return;
    }
    m_recNo = recordNumber;
    m_eof = m_bof = false;
}

// Rank of the current record among the visible ones, in the direction of the order. The value 0
// means it has none: table closed, at the end, record hidden or not in the order. goToKey() takes
// the same numbers, so the two can save and restore a place.
std::uint32_t Table::keyNo() const
{
    if (!m_file || m_eof)
        return 0;
    std::size_t position = positionOf(m_recNo);
    if (position == std::string::npos || isHidden(m_recNo))
        return 0;
    std::uint32_t ascending = visibleBefore(position) + 1;
    return isDescending() ? visibleCount() - ascending + 1 : ascending;
}

std::uint32_t Table::keyCount() const
{
    requireOpen("keyCount");
    return visibleCount();
}

bool Table::goToKey(std::uint32_t position)
{
    requireOpen("goToKey");
    std::uint32_t count = visibleCount();
    // A rank out of range leaves the current record where it is.
    if (position < 1 || position > count)
        return false;
    goToRank(position, count);
    return true;
}

// ---- orders ----

std::size_t Table::orderCount() const { return m_tags.size(); }

void Table::setOrder(std::size_t number)
{
    // Tags up to m_readyTags can be used while later ones are still being built; only the choice
    // of a later one waits for the builder.
    requireOpen("setOrder");
    if (number > m_readyTags)
        settleTags();
    if (number > m_tags.size())
        fail("no order number " + std::to_string(number), "setOrder");
    // The current record stays the same, and only its neighbours change.
    m_order = number;
}

bool Table::setOrder(std::string_view name)
{
    std::size_t number = orderNumber(name);
    if (number == 0)
        return false;
    setOrder(number);
    return true;
}

// Returns the tag's number from 1, or 0 for none. Names are set before a tag is attached, so a tag
// still being built is found without waiting.
std::size_t Table::orderNumber(std::string_view name) const
{
    std::string wanted = upperAscii(name);
    for (std::size_t i = 0; i < m_tags.size(); ++i)
        if (m_tags[i]->name == wanted)
            return i + 1;
    return 0;
}

// Without a number the current order is meant. Record order and numbers beyond the last tag give
// an empty text; orderKey() and orderBagName() follow the same rule.
std::string Table::orderName(std::optional<std::size_t> number) const
{
    std::size_t n = number.value_or(m_order);
    return n >= 1 && n <= m_tags.size() ? m_tags[n - 1]->name : std::string();
}

std::string Table::orderKey(std::optional<std::size_t> number) const
{
    std::size_t n = number.value_or(m_order);
    return n >= 1 && n <= m_tags.size() ? m_tags[n - 1]->expression : std::string();
}

fs::path Table::orderBagName(std::optional<std::size_t> number) const
{
    std::size_t n = number.value_or(m_order);
    return n >= 1 && n <= m_tags.size() ? indexPath() : fs::path();
}

bool Table::isDescending(std::optional<std::size_t> number) const
{
    std::size_t n = number.value_or(m_order);
    if (n == 0)
        return m_naturalDescending;
    return n <= m_tags.size() && m_tags[n - 1]->descending;
}

// Changes a flag only, without a new sort or a move of the current record. goToRank(), skip() and
// keyNo() read it when they count. The index is not marked dirty, as writeIndex() is given no
// direction.
void Table::setDescending(bool descending, std::optional<std::size_t> number)
{
    std::size_t n = number.value_or(m_order);
    if (n > m_readyTags)
        settleTags();
    if (n > m_tags.size())
        fail("no order number " + std::to_string(n), "setDescending");
    if (n == 0)
        m_naturalDescending = descending;
    else
        m_tags[n - 1]->descending = descending;
}

void Table::createTag(std::string_view name, std::string_view expression)
{
    createTags({{std::string(name), std::string(expression)}});
}

// Checks the definitions and prepares tags without keys. They are not attached to the table yet,
// so one bad definition rejects the whole set and leaves the existing tags unchanged.
std::vector<std::unique_ptr<Tag>> Table::newTags(const std::vector<TagDefinition>& definitions) const
{
    std::vector<std::unique_ptr<Tag>> fresh;
    for (const TagDefinition& definition : definitions) {
        std::string name = upperAscii(definition.name);
        if (!detail::validName(name, kMaxTagNameLength))
            fail("invalid tag name \"" + definition.name + "\"", "createTag");
        if (orderNumber(name) != 0)
            fail("tag " + name + " exists already", "createTag");
        auto tag = std::make_unique<Tag>();
        tag->name = name;
        tag->expression = definition.expression;
        tag->key = detail::KeyExpression::parse(definition.expression, m_fields);
        if (!tag->key || definition.expression.size() > kMaxKeyExpressionLength)
            fail("key expression not understood: " + definition.expression, "createTag");
        tag->keyLength = tag->key->keyLength();
        tag->binary = tag->key->isBinary();
        for (const auto& other : fresh)
            if (other->name == name)
                fail("tag " + name + " given twice", "createTag");
        fresh.push_back(std::move(tag));
    }
    return fresh;
}

void Table::buildTags(const std::vector<Tag*>& tags) const
{
    // Each tag reads the records and sorts its own keys: on a large table they are built side by side.
    if (tags.size() > 1 && m_recordCount >= kRecordsPerThread) {
        std::vector<std::thread> builders;
        // The first tag is left for the calling thread, so three tags need two new threads.
        for (std::size_t i = 1; i < tags.size(); ++i) {
            try {
                builders.emplace_back([this, tag = tags[i]] { buildTag(*tag); });
            } catch (const std::system_error&) {
                buildTag(*tags[i]);  // no thread to be had: built here
            }
        }
        buildTag(*tags[0]);
        // The threads use this table and the tags through plain pointers, so they must end before
        // the method returns.
        for (std::thread& builder : builders)
            builder.join();
    } else {
        for (Tag* tag : tags)
            buildTag(*tag);
    }
}

// The new tags are attached only after all are built, so a failed check or build leaves the orders
// as they were. The index is written at once and does not wait for commit().
void Table::createTags(const std::vector<TagDefinition>& definitions)
{
    requireWritable("createTag");
    settleTags();
    std::vector<std::unique_ptr<Tag>> fresh = newTags(definitions);
    std::vector<Tag*> building;
    building.reserve(fresh.size());
    for (const auto& tag : fresh)
        building.push_back(tag.get());
    buildTags(building);
    for (auto& tag : fresh)
        m_tags.push_back(std::move(tag));
    m_readyTags = m_tags.size();
    writeIndex();
}

// Builds the first tag before returning, so that one order can be used immediately, and leaves the
// others and the writing of the index to a thread. On a large table `whenBuilt` normally runs on
// that thread, also after a failure. It must not call a method that settles the tags, because the
// thread would then be joining itself.
void Table::createTagsInBackground(const std::vector<TagDefinition>& definitions, std::function<void()> whenBuilt)
{
    // A small table is indexed in less time than a thread takes to start.
    if (m_recordCount < kRecordsPerThread) {
        createTags(definitions);
        if (whenBuilt)
            whenBuilt();
        return;
    }
    requireWritable("createTag");
    settleTags();
    std::vector<std::unique_ptr<Tag>> fresh = newTags(definitions);
    if (fresh.empty())
        return;
    buildTag(*fresh.front());
    std::vector<Tag*> rest;
    rest.reserve(fresh.size() - 1);
    for (std::size_t i = 1; i < fresh.size(); ++i)
        rest.push_back(fresh[i].get());
    // All tags are attached before the thread starts, so the list does not grow under it. The
    // pointers in `rest` stay valid, since moving a unique_ptr does not move its tag.
    for (auto& tag : fresh)
        m_tags.push_back(std::move(tag));
    // Tags attached earlier plus the one just built: with two old tags and three new ones this is
    // 5 - 2 = 3.
    m_readyTags = m_tags.size() - rest.size();
    m_indexDirty = true;
    auto finish = [this, rest, whenBuilt = std::move(whenBuilt)] {
        // An exception leaving a thread would end the program. It is kept here and thrown by
        // settleTags() on the thread that next needs the tags.
        try {
            buildTags(rest);
            writeIndex();
        } catch (...) {
            m_tagFailure = std::current_exception();
        }
        if (whenBuilt)
            whenBuilt();
    };
    try {
        // `finish` is copied into the thread and not moved, so it is still whole if the thread
        // cannot be started.
        m_tagBuilder = std::thread(finish);
    } catch (const std::system_error&) {
        finish();  // no thread to be had: finished here
        settleTags();
    }
}

// Waits for the builder and passes on its failure. Methods that change records or tags call it
// first, because the builder reads the records and writes the tags without a lock. The join also
// makes m_tagFailure readable here without further protection.
void Table::settleTags()
{
    if (m_tagBuilder.joinable())
        m_tagBuilder.join();
    m_readyTags = m_tags.size();
    // The failure is cleared as it is thrown, so it is reported once and later calls go on.
    if (m_tagFailure)
        std::rethrow_exception(std::exchange(m_tagFailure, nullptr));
}

// ---- locks, commit, close ----

bool Table::lockRecord()
{
    // The locks are a list in memory, and nothing is written to the file. Locking a record twice
    // is the same as once, and a single unlock releases it.
    requireOpen("lockRecord");
    if (m_recNo < 1 || m_recNo > m_recordCount)
        return false;
    // The file is ours alone (or read-only), so no other user can hold the record.
    m_locks.insert(m_recNo);
    return true;
}

void Table::unlockRecord() { m_locks.erase(m_recNo); }

void Table::unlockAll() { m_locks.clear(); }

bool Table::isLocked(std::uint32_t recordNumber) const { return m_locks.count(recordNumber) != 0; }

// Writes the changed records and then the header, but neither the index nor a sync. The marks are
// cleared only after a successful write, so after a failure the next call tries the same range
// again.
void Table::flush()
{
    if (!m_file || m_readOnly)
        return;
    if (m_dirtyFirst != 0) {
        // Offsets within the records: for records 3 to 5 of 20 bytes the range is 40 to 100, and
        // the header's length is added for the place in the file.
        std::size_t from = (m_dirtyFirst - 1) * m_recordLength;
        std::size_t to = m_dirtyLast * m_recordLength;
        Status written = m_file->writeAt(m_headerLength + from, std::string_view(m_records).substr(from, to - from));
        if (!written)
            fail("cannot write the table: " + written.message(), "commit", written.systemError(), m_dirtyFirst);
        m_dirtyFirst = m_dirtyLast = 0;
    }
    // The header follows the records, so the count in the file is not raised for records whose
    // writing has failed.
    if (m_headerDirty || m_recordCount != m_savedRecordCount) {
        detail::stampDbfHeader(m_header, m_recordCount);
        Status written = m_file->writeAt(0, m_header);
        // The end mark stands right behind the last record and needs writing only when the count
        // has changed. A header of 97 bytes and four records of 20 put it at offset 177.
        if (written && m_recordCount != m_savedRecordCount)
            written = m_file->writeAt(m_headerLength + static_cast<std::uint64_t>(m_recordCount) * m_recordLength,
                                      std::string(1, kEndOfFile));
        if (!written)
            fail("cannot write the table header: " + written.message(), "commit", written.systemError());
        m_savedRecordCount = m_recordCount;
        m_headerDirty = false;
    }
}

// Brings the table and its index to disk and waits for the system to store them. Tags are settled
// first, so a failure in the background surfaces here before anything is written.
void Table::commit()
{
    requireOpen("commit");
    settleTags();
    flush();
    if (m_indexDirty)
        writeIndex();
    if (m_readOnly)
        return;
    Status synced = m_file->sync();
    if (synced && m_indexFile)
        synced = m_indexFile->sync();
    if (!synced)
        fail("cannot flush to disk: " + synced.message(), "commit", synced.systemError());
}

// Writes what is pending and releases the files; unlike commit(), it does not sync. A second call
// finds no file and does nothing, which lets the destructor call it in every case.
void Table::close()
{
    if (!m_file)
        return;
    // The records are written and the files let go whatever happened to tags still being built.
    std::exception_ptr unsettled;
    try {
        settleTags();
    } catch (...) {
        unsettled = std::current_exception();
    }
    // Works as a guard: its destructor runs even when flush() or writeIndex() throws, so the files
    // and locks are released either way. It is set up after the builder has ended, since that
    // thread may still be using the index file.
    struct Release {
        Table& table;
        ~Release()
        {
            table.m_file.reset();
            table.m_indexFile.reset();
            table.m_locks.clear();
        }
    } release{*this};
    flush();
    // Tags whose building failed are not written: what failed is thrown instead.
    if (unsettled)
        std::rethrow_exception(unsettled);
    if (m_indexDirty && !m_readOnly)
        writeIndex();
}

}  // namespace core::dbf

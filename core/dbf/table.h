// SPDX-License-Identifier: MIT
// A dBASE III table (.dbf) open in a work area, with the orders of its production compound index (.cdx).
//
// The table is held in memory while open: reads never touch the disk, writes go to the file on commit(),
// close() and when the table is destroyed. The file is locked for the whole time it is open (see OpenOptions),
// so no other program changes it underneath. Every tag of the production index is kept as a sorted array of
// record numbers with the inverse map, so that the key position of a record, skipping, going to a key position
// and counting keys cost O(1) (O(log n) while deleted records are hidden); writing a key field moves the record
// inside every tag over that field (O(n) memory moves) and the whole .cdx is rewritten on commit.
//
// Record numbers and order numbers are 1-based, as in xBase; order 0 is the natural (record number) order.
// Field indexes are 0-based positions in fields().
//
// What a data grid needs, cheaply, on the open table:
//   row count ....... keyCount()            go top ........ goTop()         skip ......... skip(n)
//   key position .... keyNo()               record number . recNo()         go to record . goTo(recno)
//   go to a row ..... goToKey(position)     field read .... get(i)          field write .. put(i, value)
//   order and direction: order(), setOrder(n), isDescending(), setDescending(bool)
//
// Failures of the file system (cannot create, open, read or write) and misuse that xBase reports at run time
// (a field that does not exist, a value of the wrong type, a number too wide, writing at end of file) throw
// core::Fault naming the file and, where there is one, the record.
// Not thread-safe: one thread uses a table.
#pragma once

#include "core/util/status.h"

#include "core/dbf/field.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace core::dbf {

inline constexpr std::uint8_t kVersionDbase3 = 0x03;      // header byte 0, no memo file
inline constexpr std::size_t kFileHeaderSize =
    32;  // version, date YMD, record count (4), header and record length (2+2)
inline constexpr std::size_t kFieldDescriptorSize = 32;   // name (11), type, address, length, decimals, reserved
inline constexpr std::size_t kHeaderRecordCount = 4;
inline constexpr std::size_t kHeaderHeaderLength = 8;
inline constexpr std::size_t kHeaderRecordLength = 10;
inline constexpr std::size_t kHeaderLanguageDriver = 29;  // left 0
inline constexpr char kHeaderTerminator = '\x0D';         // after the last descriptor
inline constexpr char kEndOfFile = '\x1A';                // after the last record
inline constexpr char kLiveFlag = ' ';
inline constexpr char kDeletedFlag = '*';
inline constexpr std::size_t kMaxTagNameLength = 10;
inline constexpr std::size_t kMaxKeyExpressionLength = 255;  // the index header's expression pool holds 512 bytes

struct OpenOptions {
    // The alias the table is known by in its work area; empty gives the file's base name in upper case.
    std::string alias;
    // Exclusive: no other open of the file, from this process or another, is allowed while this one lasts.
    // A shared open must be read-only (records are cached in memory, so shared writers could not agree).
    bool exclusive = true;
    bool readOnly = false;
    // The code page of the character fields; only Windows-1251 ("RU1251", "1251", "CP1251") is known.
    // Text passes unchanged; the code page decides upper-casing in keys.
    std::string codePage = "RU1251";
    // Empty: settings().defaultDriver.
    std::string driver;
};

namespace detail {
struct Tag;
class LockedFile;
class VisibleCounts;
}  // namespace detail

class Table {
public:
    // Creates (or replaces) the table file `path` with `fields` and no records: header, descriptors, terminator
    // and the end-of-file mark. Refused (Fault) while the file is open, here or in another process. The new
    // file is written under a temporary name and renamed into place: a link or FIFO there is replaced, never
    // followed or opened.
    static void create(const std::filesystem::path& path, const std::vector<FieldDefinition>& fields,
                       std::string_view driver = {});

    // Opens `path`; with settings().autoOpenIndex its production index (same base name, ".cdx") opens too
    // when present. The table is positioned on the first record of the natural order.
    static std::unique_ptr<Table> open(const std::filesystem::path& path, const OpenOptions& options = {});

    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const std::filesystem::path& path() const { return m_path; }  // absolute
    const std::string& alias() const { return m_alias; }
    const std::string& codePage() const { return m_codePage; }
    const std::string& driver() const { return m_driver; }
    bool isExclusive() const { return m_exclusive; }
    bool isReadOnly() const { return m_readOnly; }
    bool isOpen() const;

    // Structure.
    const std::vector<Field>& fields() const { return m_fields; }
    // The index of the field called `name` (letter case ignored), nullopt when there is none.
    std::optional<std::size_t> fieldIndex(std::string_view name) const;
    std::size_t recordLength() const { return m_recordLength; }
    std::size_t headerLength() const { return m_headerLength; }

    // Records.
    std::uint32_t recordCount() const { return m_recordCount; }  // all records, deleted ones included
    std::uint32_t recNo() const { return m_recNo; }              // recordCount() + 1 at end of file
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }
    bool isDeleted() const;

    // The value of a field of the current record; at end of file the blank value of the field.
    FieldValue get(std::size_t field) const;
    FieldValue get(std::string_view name) const;
    std::string getString(std::string_view name) const;    // raw bytes, padded to the width
    double getNumber(std::string_view name) const;
    core::text::Date getDate(std::string_view name) const;
    bool getLogical(std::string_view name) const;

    // Writes a field of the current record; every tag over the field follows at once.
    void put(std::size_t field, const FieldValue& value);
    void put(std::string_view name, const FieldValue& value);

    // Appends a blank record and makes it current.
    void append();
    // Appends records encoded as this table lays them out (recordLength() bytes each: the deletion flag, ' ' or
    // '*', then the fields, see encodeField) and makes the last one current; every tag follows. For a bulk fill
    // whose records were encoded side by side (moved in, the buffer of an empty table becomes its records).
    // Fault when the bytes are not whole records of this table.
    void appendRecords(std::string records);
    // Encodes `value` as field `field` into `record`, a buffer laid out as one of this table's records, as
    // put() would store it. Reads only the field descriptions: threads may encode side by side while no one
    // changes the table. Fault when the value does not suit the field.
    void encodeField(char* record, std::size_t field, const FieldValue& value) const;
    // Marks / unmarks the current record as deleted.
    void deleteRecord();
    void recall();

    // Navigation in the controlling order and its direction.
    void goTop();
    void goBottom();
    // Moves `n` records (back when negative); past the last record the table is at end of file, before the
    // first it stays on the first with bof() set. Returns how many records it actually moved.
    long skip(long n = 1);
    // Positions on record `recordNumber` whatever the order; an invalid number gives end of file.
    void goTo(std::uint32_t recordNumber);
    // The position (1-based) of the current record in the controlling order and direction; 0 at end of file
    // or when the record is hidden (deleted) or not in the order.
    std::uint32_t keyNo() const;
    // The number of keys (records) in the controlling order, hidden ones not counted.
    std::uint32_t keyCount() const;
    // Positions on the `position`-th key of the controlling order and direction; false (not moved) when out of range.
    bool goToKey(std::uint32_t position);

    // Orders: tags of the production index in creation order.
    std::size_t orderCount() const;
    std::size_t order() const { return m_order; }
    // Makes order `number` (0 = natural) controlling; the current record stays current. Fault when out of range.
    void setOrder(std::size_t number);
    // Makes the order called `name` (letter case ignored) controlling; false when there is none.
    bool setOrder(std::string_view name);
    // The number of the order called `name`, 0 when there is none.
    std::size_t orderNumber(std::string_view name) const;
    // Name, key expression and index file of order `number` (the controlling one by default); empty when the
    // order does not exist (so callers can walk orders until the first empty name).
    std::string orderName(std::optional<std::size_t> number = std::nullopt) const;
    std::string orderKey(std::optional<std::size_t> number = std::nullopt) const;
    std::filesystem::path orderBagName(std::optional<std::size_t> number = std::nullopt) const;
    // Direction of order `number` (the controlling one by default). The tags in the file stay ascending;
    // the direction belongs to this open table.
    bool isDescending(std::optional<std::size_t> number = std::nullopt) const;
    void setDescending(bool descending, std::optional<std::size_t> number = std::nullopt);
    // The production index file (beside the table, extension ".cdx"), whether or not it exists yet.
    std::filesystem::path indexPath() const;

    // Adds an ascending, non-unique tag over every record, building its keys now; the first tag creates the
    // production index file, each one rewrites it. Does not change the controlling order or the position.
    // Fault when the name is taken or longer than 10 characters, or the expression is not understood
    // (FIELD, UPPER(char field), STR(numeric field[, length[, decimals]]), DTOS(date field)).
    void createTag(std::string_view name, std::string_view expression);
    struct TagDefinition {
        std::string name;
        std::string expression;
    };
    // The same for several tags, in order, writing the index file once.
    void createTags(const std::vector<TagDefinition>& tags);
    // As createTags, except that only the first tag is built on return, so that its order can be used at once;
    // the others are built, and the index file written, on a thread of their own while the caller goes on. A
    // call that needs them (another order, a change to the records, commit, close) first waits for that thread
    // (settleTags), and what failed there is thrown then. For a large table that is shown in its first order; a
    // small one (below 8,192 records) gets all its tags and its index file at once, as from createTags.
    // `whenBuilt`, when given, runs on that thread as its last step, whether or not it succeeded: it may only
    // pass the news on (to the thread that then calls settleTags).
    void createTagsInBackground(const std::vector<TagDefinition>& tags, std::function<void()> whenBuilt = {});
    // Waits for the tags that createTagsInBackground builds; throws (once) what building them or writing the
    // index threw. Returns at once when nothing is being built.
    void settleTags();

    // Record locks: an exclusive open grants every lock.
    bool lockRecord();  // the current record; false at end of file
    void unlockRecord();
    void unlockAll();
    bool isLocked(std::uint32_t recordNumber) const;

    // Writes every change to the table and index files and flushes them to disk.
    void commit();
    // Writes every change and closes both files; the table can no longer be used. Closing twice is harmless.
    void close();

private:
    Table();
    [[noreturn]] void fail(const std::string& what, const char* where, int systemError = 0,
                           std::optional<std::uint32_t> record = std::nullopt) const;
    void requireOpen(const char* where) const;
    void requireWritable(const char* where) const;
    void loadIndex();
    std::vector<std::unique_ptr<detail::Tag>> newTags(const std::vector<TagDefinition>& definitions) const;
    void buildTags(const std::vector<detail::Tag*>& tags) const;
    void buildTag(detail::Tag& tag) const;
    void writeIndex();
    void flush();
    bool isHidden(std::uint32_t recordNumber) const;
    void markDirty(std::uint32_t recordNumber);
    void moveInTags(std::uint32_t recordNumber, std::size_t field);
    void invalidateVisibility();
    char* record(std::uint32_t recordNumber) { return m_records.data() + (recordNumber - 1) * m_recordLength; }
    const char* record(std::uint32_t recordNumber) const
    {
        return m_records.data() + (recordNumber - 1) * m_recordLength;
    }

    // The controlling order as positions 0..length()-1.
    std::size_t sequenceLength() const;
    std::size_t positionOf(std::uint32_t recordNumber) const;  // npos when not in the order
    std::uint32_t recordAt(std::size_t position) const;
    const detail::VisibleCounts& counts() const;
    bool allVisible() const;
    std::uint32_t visibleCount() const;
    std::uint32_t visibleBefore(std::size_t position) const;
    std::size_t positionOfVisible(std::uint32_t rank) const;  // rank 1-based, ascending
    void goToRank(std::uint32_t rank, std::uint32_t count);
    void setEof();

    std::filesystem::path m_path;
    std::string m_alias;
    std::string m_codePage;
    std::string m_driver;
    bool m_exclusive = true;
    bool m_readOnly = false;
    std::unique_ptr<detail::LockedFile> m_file;
    std::unique_ptr<detail::LockedFile> m_indexFile;

    std::string m_header;  // the original header bytes up to the first descriptor
    std::vector<Field> m_fields;
    std::size_t m_headerLength = 0;
    std::size_t m_recordLength = 0;
    std::uint32_t m_recordCount = 0;
    std::uint32_t m_savedRecordCount = 0;  // what the file holds
    std::string m_records;
    std::uint32_t m_deletedCount = 0;
    std::uint32_t m_dirtyFirst = 0;  // dirty records [m_dirtyFirst, m_dirtyLast], 0 when none
    std::uint32_t m_dirtyLast = 0;
    bool m_headerDirty = false;

    std::vector<std::unique_ptr<detail::Tag>> m_tags;
    bool m_indexDirty = false;
    // While createTagsInBackground's thread runs, the tags after the first m_readyTags and the index file are
    // its own: nothing else touches them until settleTags has joined it.
    std::thread m_tagBuilder;
    std::exception_ptr m_tagFailure;
    std::size_t m_readyTags = 0;
    std::unique_ptr<detail::VisibleCounts> m_natural;  // visibility counts of the natural order
    std::size_t m_order = 0;
    bool m_naturalDescending = false;

    std::uint32_t m_recNo = 1;
    bool m_eof = true;
    bool m_bof = true;
    std::set<std::uint32_t> m_locks;
};

// Deletes the table or index file `path` unless an open (here or in another process) holds it: Ok when it is
// gone afterwards (or was never there); IoError when it is held (and left alone) or cannot be deleted.
// A link is removed itself, never what it points to.
Status removeUnlessInUse(const std::filesystem::path& path);

}  // namespace core::dbf

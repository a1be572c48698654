// SPDX-License-Identifier: MIT
// CSV export of one sheet as the program's post-processing reads it: ";" between fields, CR LF after every
// line, code page 1251, no byte-order mark, lines from row 1 to the last used row, fields from column 1 to
// the last used column.
#pragma once

#include "core/sheet/row_visitor.h"
#include "core/sheet/workbook.h"
#include "core/util/status.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace core::sheet {

class CsvWriter;
class WorkbookFile;

// A judge between the CSV writer and its file, set by a caller above the sheet layer: it decides which bytes of
// the text are written, so that a text checked as it is made is written once. The writer hands it whole lines:
// parts judged ahead on the threads that make them, then all of the text in the file's order. When the judge
// cannot stand for the text (take() false, or the writer must change lines it has already handed on), saveCsv
// writes the sheet again without it.
class CsvTextJudge {
public:
    // What was judged of one part's text before its turn.
    class Ahead {
    public:
        virtual ~Ahead() = default;
    };
    virtual ~CsvTextJudge() = default;
    // Any thread, several at once: `ahead` (made when null) extended over the lines of `text` it has not judged
    // yet; the bytes it judged before are unchanged.
    virtual void judgeAhead(std::unique_ptr<Ahead>& ahead, std::string_view text) const = 0;
    // The writer's thread, in the file's order: `text` comes next in the file; `ahead` judged some of exactly
    // this text, or is null. Appends to `keep` what is written in its place (bytes of `text`, or of the judge's
    // own that stay until its next call). False: it cannot stand for the text.
    virtual bool take(std::string_view text, Ahead* ahead, std::vector<std::string_view>& keep) = 0;
    // The text handed on so far is void: the writer starts again.
    virtual void restart() = 0;
    // The end of the text: what is still to be written goes to `tail`. True when the file is the judge's (it is
    // then given to place()), false when it is the text as it came, committed as usual.
    virtual bool finish(std::vector<std::string_view>& tail) = 0;
    // After finish() true: whether the judgement stands when every line handed on is brought to `width` fields
    // (empty fields added at the end, or surplus empty ones removed); the writer then does so to the judge's
    // file. False: the sheet is written again without the judge.
    virtual bool refit(std::size_t width) = 0;
    // The judged file, complete and closed (flushed to the disk first when durable()): the judge puts it where
    // it belongs, or removes it.
    virtual void place(const std::filesystem::path& file) = 0;
    virtual bool durable() const { return false; }
};

// While it lives, the CSV that saveCsv writes to `target` passes through `judge`: how a caller that reaches
// the writer only through the spreadsheet application's automation sets one. Requires: `judge` outlives it.
class CsvJudgeScope {
public:
    CsvJudgeScope(const std::filesystem::path& target, CsvTextJudge& judge);
    ~CsvJudgeScope();
    CsvJudgeScope(const CsvJudgeScope&) = delete;
    CsvJudgeScope& operator=(const CsvJudgeScope&) = delete;

private:
    std::filesystem::path m_target;
};

struct CsvOptions {
    // Flush the file to the disk before it replaces the target. Off by default: the export is read back and
    // rewritten at once by the post-processing, and the rename alone already keeps readers from a half-written
    // file.
    bool sync = false;
    // Use the machine's other cores (when it has more than one): a large .xls is read in parts at once, other
    // files are formatted and written on a second thread while they are read.
    bool overlap = true;
    // When set, receives at commit the number of text cells with characters code page 1251 lacks (written
    // as "?"), for the register's check report.
    std::uint64_t* unencodableCells = nullptr;
    // When set, receives at commit the number of formula cells the file holds without their result (written
    // as empty fields), for the same report.
    std::uint64_t* formulasWithoutValue = nullptr;
    // The judge the text passes through (see CsvTextJudge); saveCsv takes a CsvJudgeScope's when none is set.
    CsvTextJudge* judge = nullptr;
};

// Writes sheet `sheet` of an open file (its active sheet when nullopt) as CSV at `target`, streaming: only one
// row is held at a time. The text goes into a temporary file beside the target, renamed over it when complete;
// on failure the target is untouched and the temporary file removed.
Status saveCsv(WorkbookFile& file, const std::filesystem::path& target, std::optional<std::size_t> sheet = {},
               const CsvOptions& options = {});
// The same for a workbook in memory (one built by automation).
Status saveCsv(const Workbook& workbook, const std::filesystem::path& target, std::optional<std::size_t> sheet = {},
               const CsvOptions& options = {});
namespace detail {
// Writes sheet `sheet` of `file` into `output` read in parts on `threads` threads at once, each part into
// memory, then all of them in order, and commits `output`; the bytes are those of one stream. nullopt, with
// nothing written, when the file cannot be split, has fewer than `minBytes` of records, or a part fails (rows
// out of order, too much text, damage): the streaming path then reads the sheet.
std::optional<Status> writeInParts(WorkbookFile& file, std::size_t sheet, CsvWriter& output, unsigned threads,
                                   std::uint64_t minBytes);
// Writes sheet `sheet` of `file` into `output`, the file's stream parsed in pieces on `threads` threads as it
// comes (detail::PiecewiseRows), and commits `output`. nullopt, with `output` restarted, when the file cannot
// be read so: the streaming path then reads the sheet.
// Below `minBytes` of XML the threads would cost more than they save; the pieces are about `pieceBytes`, enough
// to spread the work, few enough bytes in flight, and small enough that the last ones end soon after the stream.
std::optional<Status> writeInPieces(WorkbookFile& file, std::size_t sheet, CsvWriter& output, unsigned threads,
                                    std::uint64_t minBytes = std::uint64_t{4} << 20,
                                    std::size_t pieceBytes = std::size_t{256} << 10);
}  // namespace detail

// The CSV bytes of a sheet in memory (code page 1251).
std::string csvText(const Workbook& workbook, std::optional<std::size_t> sheet = {});

// Bytes of CSV text. Unlike a string it leaves new room unfilled: a line is written through a pointer into
// room made for its longest form, and filling that room first would touch every byte twice.
class CsvText {
public:
    CsvText() = default;
    CsvText(CsvText&&) noexcept = default;
    CsvText& operator=(CsvText&&) noexcept = default;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const char* data() const { return m_data.get(); }
    std::string_view view() const { return {m_data.get(), m_size}; }
    void clear() { m_size = 0; }
    void reserve(std::size_t bytes)
    {
        if (bytes > m_capacity)
            regrow(bytes);
    }
    // Room for `bytes` more at the end; close what was written there with setEnd().
    char* extend(std::size_t bytes)
    {
        if (m_capacity - m_size < bytes)
            regrow(std::max(m_size + bytes, 2 * m_capacity));
        return m_data.get() + m_size;
    }
    void setEnd(const char* end) { m_size = static_cast<std::size_t>(end - m_data.get()); }
    void append(std::string_view bytes)
    {
        if (!bytes.empty()) {
            std::memcpy(extend(bytes.size()), bytes.data(), bytes.size());
            m_size += bytes.size();
        }
    }
    void append(std::size_t count, char c)
    {
        if (count > 0) {
            std::memset(extend(count), c, count);
            m_size += count;
        }
    }
    void swap(CsvText& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

private:
    void regrow(std::size_t capacity)
    {
        std::unique_ptr<char[]> grown(new char[capacity]);  // not value-initialised: no fill
        if (m_size > 0)
            std::memcpy(grown.get(), m_data.get(), m_size);
        m_data = std::move(grown);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// The visitor behind saveCsv and csvText, for callers that stream rows themselves. `formats` holds the
// FormatInfo of each style index the rows refer to.
class CsvWriter final : public RowVisitor {
public:
    CsvWriter(std::vector<FormatInfo> formats, bool date1904);
    ~CsvWriter() override;
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    // Writes into a temporary sibling of `target`; commit() renames it over the target.
    Status openFile(const std::filesystem::path& target, const CsvOptions& options = {});
    // Writes into memory; text() returns the bytes after endSheet().
    void openMemory();

    Status beginSheet(const std::optional<SheetExtent>& extent) override;
    Status row(std::uint32_t index, std::span<const CellView> cells) override;
    // Judges the batch's lines ahead when the part's text is judged as it is made (judgeAhead).
    Status rows(RowBatch& batch) override;
    Status endSheet() override;
    bool restart() override;
    void formulasWithoutValue(std::uint64_t count) override { m_formulasWithoutValue += count; }

    // Replaces the target with the finished file. Requires: endSheet() succeeded.
    Status commit();
    // Removes the temporary file (also done by the destructor when commit() was not called).
    void abandon();
    // The text in memory mode; valid while the writer lives and writes nothing more.
    std::string_view text() const { return m_memory.view(); }

    // Refuses (LimitExceeded) a sheet whose lines would hold more fields than this in all, padding included:
    // a few bytes of cells far apart would otherwise become gigabytes of separators.
    void setFieldLimit(std::uint64_t fields) { m_fieldLimit = fields; }
    static constexpr std::uint64_t kDefaultFieldLimit = std::uint64_t{256} << 20;

    // For writing one part of a sheet (the rows from `line` on) into memory, joined with the others later;
    // kFromFirstRow begins the text at the first row written.
    static constexpr std::uint32_t kFromFirstRow = UINT32_MAX;
    void startAtLine(std::uint32_t line) { m_nextRow = m_firstLine = line; }
    // The lines a part's text covers: [firstLine(), nextLine()); meaningful once a row was written.
    std::uint32_t firstLine() const { return m_firstLine; }
    std::uint32_t nextLine() const { return m_nextRow; }
    bool anyRow() const { return m_anyRow; }
    // Moves a part's lines `rows` down (a part whose rows were numbered from its own start); false when they
    // would pass the last line a sheet has.
    bool shiftLines(std::uint32_t rows);
    // Ends a part: its text is complete, widths are left as they are (see uniformWidth()).
    Status finishPart();
    // In memory mode, fails (LimitExceeded) once the text passes `bytes`.
    void setMemoryLimit(std::size_t bytes) { m_memoryLimit = bytes; }
    // Reserves room for the text in memory mode; pages never written to cost no memory.
    void reserveMemory(std::size_t bytes) { m_buffer.reserve(bytes); }
    std::size_t usedWidth() const { return m_usedWidth; }
    // Every line written has `width` fields.
    bool uniformWidth(std::size_t width) const { return !m_anyRow || (m_narrowest == width && m_widest == width); }
    // Brings every line of `text` to `width` fields (padding appended, surplus trailing empty fields removed).
    static std::string fitWidth(std::string_view text, std::size_t width);
    // Writes bytes already encoded (parts made by other writers) in file mode; `ahead` is what the judge made of
    // exactly these bytes ahead, or null.
    Status writeEncoded(std::string_view bytes, CsvTextJudge::Ahead* ahead = nullptr);
    // The judge of the file, while it stands for the text; null otherwise.
    CsvTextJudge* judge() const { return m_judging == Judging::On ? m_judge : nullptr; }
    // The judge could not stand for the text already written: the file is to be written again without it.
    bool judgeFailed() const { return m_judging == Judging::Failed; }
    // In memory mode: the part's text judged by `judge` as it is made (on the thread that makes it); null: not.
    void judgeAhead(CsvTextJudge* judge) { m_aheadJudge = judge; }
    // Judges the part's text made so far; ahead() is the judgement.
    void extendAhead();
    CsvTextJudge::Ahead* ahead() const { return m_ahead.get(); }
    // Writes the text of a part made by another writer (a piece of the sheet read on its own, begun at its
    // first row) as though its rows had come here; its rows must follow those written so far. False, leaving
    // the rest to restart(), when they do not, or when the sheet could pass the field limit here (the rows
    // streamed would say so in their own way); status() tells a write failure.
    bool appendPart(const CsvWriter& part);
    const Status& status() const { return m_status; }

    // Text cells written so far with characters code page 1251 lacks; a part's count joins the whole's.
    std::uint64_t unencodableCells() const { return m_unencodable; }
    void addUnencodable(std::uint64_t cells) { m_unencodable += cells; }
    // Formula cells without their result that the reader told of so far; a part's count joins the whole's.
    std::uint64_t formulasWithoutValueCount() const { return m_formulasWithoutValue; }

    // Appends `utf8` as code page 1251 ("?" for characters it lacks), quoted when it holds ";", '"', CR or LF.
    static void appendField(std::string& out, std::string_view utf8);

private:
    char* writeCell(char* out, const CellView& cell);
    char* writeSharedField(char* out, std::string_view utf8);
    void endLine(std::size_t fields);
    bool flushBuffer(bool force);
    Status fixWidths();
    // Writes `bytes` to the file, through the judge when there is one.
    bool writeOut(std::string_view bytes, CsvTextJudge::Ahead* ahead);
    bool writeRaw(std::string_view bytes);
    // Ends the judge's text once (its tail written): true when the file is the judge's.
    bool finishJudge();

    std::vector<FormatInfo> m_formats;
    bool m_date1904;
    CsvText m_buffer;   // encoded lines not yet written
    CsvText m_memory;   // the whole text in memory mode
    std::string m_scratch;
    bool m_toMemory = false;
    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    std::FILE* m_file = nullptr;
    CsvOptions m_options;
    Status m_status;        // the first write failure, kept until commit
    std::uint32_t m_nextRow = 0;
    std::uint32_t m_firstLine = 0;
    std::size_t m_width = 0;          // fields per line as known now
    std::size_t m_usedWidth = 0;      // 1 + the last column that holds a cell
    std::size_t m_narrowest = SIZE_MAX;
    std::size_t m_widest = 0;         // of the lines written so far
    bool m_anyRow = false;
    std::uint64_t m_fieldLimit = kDefaultFieldLimit;
    std::size_t m_memoryLimit = SIZE_MAX;
    // In memory the text stays in the line buffer until it passes the limit or the end: one copy less.
    std::size_t flushAt() const;
    std::uint64_t m_fields = 0;  // written so far
    std::uint64_t m_unencodable = 0;
    std::uint64_t m_formulasWithoutValue = 0;
    bool countFields(std::size_t fields);
    // 16 bytes a slot: the table is made for every part of a sheet read at once, and its pages are fresh.
    struct SharedText {
        std::uintptr_t key = 0;
        std::uint32_t offset = 0;  // of its encoded form in m_sharedBytes (at most a few megabytes)
        std::uint16_t size = 0;    // of the UTF-8 text (at most three bytes for each of 256 encoded ones)
        std::uint8_t length = 0;   // of the encoded form, less one (1 to 256 bytes)
        bool lacked = false;       // some character became "?"
    };
    std::vector<SharedText> m_shared = std::vector<SharedText>(4096);
    std::string m_sharedBytes;
    enum class Judging : std::uint8_t { None, On, Failed };
    CsvTextJudge* m_judge = nullptr;
    Judging m_judging = Judging::None;
    std::vector<std::string_view> m_keep;
    CsvTextJudge* m_aheadJudge = nullptr;
    std::unique_ptr<CsvTextJudge::Ahead> m_ahead;
    std::size_t m_aheadAt = 0;  // bytes of the text judged ahead
    std::optional<bool> m_judged;  // set once the judge has finished: whether the file is its
};

}  // namespace core::sheet

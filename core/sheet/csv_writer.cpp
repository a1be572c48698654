// SPDX-License-Identifier: MIT
// CSV export of one sheet, streamed into a temporary file that replaces the target when complete.
#include "core/sheet/csv_writer.h"

#include "core/sheet/cell_text.h"
#include "core/sheet/row_pipeline.h"
#include "core/sheet/readers.h"
#include "core/sheet/workbook_file.h"
#include "core/sheet/worker_pool.h"
#include "core/text/cp1251.h"
#include "core/util/file_io.h"
#include "core/util/os.h"
#include "core/util/path_text.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace core::sheet {

namespace {

constexpr std::size_t kFlushSize = 1 << 20;
constexpr char kSeparator = ';';

// Code page 1251 forms of the logicals and the error texts, converted once.
const std::string& cp1251Of(std::string_view utf8)
{
    static const auto table = [] {
        std::vector<std::pair<std::string_view, std::string>> t;
        for (std::string_view word : {std::string_view("ИСТИНА"), std::string_view("ЛОЖЬ")})
            t.emplace_back(word, text::utf8ToCp1251(word));
        for (ErrorCode code : {ErrorCode::Null, ErrorCode::Div0, ErrorCode::Value, ErrorCode::Ref, ErrorCode::Name,
                               ErrorCode::Num, ErrorCode::NA})
            t.emplace_back(errorText(code), text::utf8ToCp1251(errorText(code)));
        return t;
    }();
    for (const auto& [key, bytes] : table)
        if (key == utf8)
            return bytes;
    return table.back().second;
}

Status writeError(const std::filesystem::path& path, int error)
{
    return Status::ioError("не удалось записать файл " + utf8Of(path.filename()) + ": " + systemErrorText(error),
                           error);
}

// Brings every line to `width` fields: padding appended, surplus empty fields at the end removed.
// `in` is CSV as this writer makes it (quoted fields may hold CR and LF; lines end with CR LF).
class WidthFixer {
public:
    explicit WidthFixer(std::size_t width) : m_width(width) {}

    template <class Sink>
    void feed(std::string_view bytes, Sink&& sink)
    {
        for (char c : bytes) {
            if (m_skipLf) {
                m_skipLf = false;
                if (c == '\n')
                    continue;
            }
            if (c == '"') {
                m_quoted = !m_quoted;
            } else if (!m_quoted && c == kSeparator) {
                ++m_fields;
            } else if (!m_quoted && c == '\r') {
                finishLine();
                sink(m_line);
                m_line.clear();
                m_skipLf = true;
                continue;
            }
            m_line.push_back(c);
        }
    }

private:
    void finishLine()
    {
        while (m_fields > m_width && !m_line.empty() && m_line.back() == kSeparator) {
            m_line.pop_back();
            --m_fields;
        }
        for (; m_fields < m_width; ++m_fields)
            m_line.push_back(kSeparator);
        m_line += "\r\n";
        m_fields = 1;
    }

    std::size_t m_width;
    std::string m_line;
    std::size_t m_fields = 1;
    bool m_quoted = false;
    bool m_skipLf = false;
};

// The judges of CsvJudgeScope, by target.
struct Judges {
    std::mutex mutex;
    std::vector<std::pair<std::filesystem::path, CsvTextJudge*>> byTarget;
};

Judges& judges()
{
    static Judges all;
    return all;
}

std::filesystem::path judgeKey(const std::filesystem::path& target)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(target, ec);
    return (ec ? target : absolute).lexically_normal();
}

CsvTextJudge* judgeFor(const std::filesystem::path& target)
{
    Judges& all = judges();
    const std::lock_guard lock(all.mutex);
    if (all.byTarget.empty())
        return nullptr;
    const std::filesystem::path key = judgeKey(target);
    for (const auto& [path, judge] : all.byTarget)
        if (path == key)
            return judge;
    return nullptr;
}

// Bytes of the text judged ahead at a time while a part is made: the lines are still in the cache.
constexpr std::size_t kAheadStep = std::size_t{64} << 10;

std::vector<FormatInfo> formatsOf(const std::vector<Style>& styles)
{
    std::vector<FormatInfo> formats;
    formats.reserve(styles.size());
    for (const Style& s : styles)
        formats.push_back(s.format());
    return formats;
}

}  // namespace

CsvJudgeScope::CsvJudgeScope(const std::filesystem::path& target, CsvTextJudge& judge) : m_target(judgeKey(target))
{
    Judges& all = judges();
    const std::lock_guard lock(all.mutex);
    all.byTarget.emplace_back(m_target, &judge);
}

CsvJudgeScope::~CsvJudgeScope()
{
    Judges& all = judges();
    const std::lock_guard lock(all.mutex);
    for (auto it = all.byTarget.begin(); it != all.byTarget.end(); ++it) {
        if (it->first == m_target) {
            all.byTarget.erase(it);
            return;
        }
    }
}

CsvWriter::CsvWriter(std::vector<FormatInfo> formats, bool date1904)
    : m_formats(std::move(formats)), m_date1904(date1904)
{
}

CsvWriter::~CsvWriter()
{
    abandon();
}

Status CsvWriter::openFile(const std::filesystem::path& target, const CsvOptions& options)
{
    m_target = target;
    m_options = options;
    m_temporary = temporarySibling(target);
    Result<std::FILE*> created = os::createNew(m_temporary);
    if (!created) {
        const int error = created.status().systemError();
        return Status::ioError("не удалось создать файл " + utf8Of(target.filename()) + ": " + systemErrorText(error),
                               error);
    }
    m_file = *created;
    std::setvbuf(m_file, nullptr, _IONBF, 0);  // we write in large blocks of our own
    m_judge = options.judge;
    m_judging = m_judge ? Judging::On : Judging::None;
    m_buffer.reserve(kFlushSize + (1 << 16));
    return Status::ok();
}

void CsvWriter::openMemory()
{
    m_toMemory = true;
}

void CsvWriter::abandon()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_temporary.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_temporary, ignored);
        m_temporary.clear();
    }
}

std::size_t CsvWriter::flushAt() const { return m_toMemory ? m_memoryLimit : kFlushSize; }

bool CsvWriter::flushBuffer(bool force)
{
    if (!force && m_buffer.size() < flushAt())
        return m_status.isOk();
    if (m_toMemory) {
        if (m_memory.empty())
            m_memory.swap(m_buffer);
        else
            m_memory.append(m_buffer.view());
        if (m_memory.size() > m_memoryLimit && m_status)
            m_status = Status::limitExceeded("текст CSV больше допустимого в памяти");
    } else if (m_status && m_file && !m_buffer.empty()) {
        (void)writeOut(m_buffer.view(), nullptr);
    }
    m_buffer.clear();
    return m_status.isOk();
}

bool CsvWriter::writeRaw(std::string_view bytes)
{
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
        m_status = writeError(m_target, errno ? errno : EIO);
    return m_status.isOk();
}

bool CsvWriter::writeOut(std::string_view bytes, CsvTextJudge::Ahead* ahead)
{
    if (m_judging == Judging::None)
        return writeRaw(bytes);
    if (m_judging == Judging::Failed)
        return m_status.isOk();  // the sheet is written again without the judge
    m_keep.clear();
    if (!m_judge->take(bytes, ahead, m_keep)) {
        m_judging = Judging::Failed;
        return m_status.isOk();
    }
    for (const std::string_view kept : m_keep)
        if (!writeRaw(kept))
            return false;
    return true;
}

bool CsvWriter::finishJudge()
{
    if (!m_judged) {
        m_keep.clear();
        m_judged = m_judge->finish(m_keep);
        for (const std::string_view kept : m_keep)
            if (!writeRaw(kept))
                break;
    }
    return *m_judged;
}

void CsvWriter::extendAhead()
{
    if (!m_aheadJudge)
        return;
    // The text is in one of the two buffers while a part is made within its limit.
    const CsvText& text = m_memory.empty() ? m_buffer : m_memory;
    if (!m_memory.empty() && !m_buffer.empty())
        return;
    m_aheadJudge->judgeAhead(m_ahead, text.view());
    m_aheadAt = text.size();
}

namespace {

// Whether any byte of `word` equals `byte` (the classic zero-byte test on word ^ pattern).
constexpr bool hasByte(std::uint64_t word, char byte)
{
    const std::uint64_t x = word ^ (0x0101010101010101ull * static_cast<unsigned char>(byte));
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

// Writes `utf8` at `out` as code page 1251 and returns the end; room for 2 * size + 2 bytes is needed, as a
// quoted field may double every character.
char* writeField(char* out, std::string_view utf8, bool* transformed = nullptr, bool* lacked = nullptr)
{
    // Bytes that force quoting: the separator, the quote, CR and LF.
    static constexpr auto kSpecial = [] {
        std::array<bool, 128> t{};
        t[static_cast<unsigned char>(kSeparator)] = t['"'] = t['\r'] = t['\n'] = true;
        return t;
    }();
    const auto& table = text::cp1251WrittenBytes();
    char* const start = out;
    bool special = false;
    const auto* base = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* p = base;
    const auto* end = p + utf8.size();
    while (p < end) {
        // Eight ASCII bytes at a time while none of them needs quoting (most of a register is digits).
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull)
                break;
            if (hasByte(word, kSeparator) || hasByte(word, '"') || hasByte(word, '\r') || hasByte(word, '\n'))
                break;
            std::memcpy(out, p, 8);
            out += 8;
            p += 8;
        }
        if (p >= end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            special |= kSpecial[c];
            *out++ = static_cast<char>(c);
            ++p;
            continue;
        }
        char32_t cp;
        if ((c & 0xE0) == 0xC0 && p + 1 < end && (p[1] & 0xC0) == 0x80 && c >= 0xC2) {
            cp = (char32_t(c & 0x1F) << 6) | char32_t(p[1] & 0x3F);  // two bytes: Cyrillic and most of 1251
            p += 2;
        } else {
            std::size_t at = static_cast<std::size_t>(p - base);
            cp = text::nextCodePoint(utf8, at);
            p = base + at;
        }
        const unsigned char b = cp < 0x10000 ? table[cp] : 0;
        *out++ = b ? static_cast<char>(b) : '?';
        if (!b && lacked)
            *lacked = true;
        if (transformed)
            *transformed = true;
    }
    if (!special)
        return out;
    if (transformed)
        *transformed = true;
    std::string quoted = "\"";
    for (const char* c = start; c < out; ++c) {
        if (*c == '"')
            quoted.push_back('"');
        quoted.push_back(*c);
    }
    quoted.push_back('"');
    std::memcpy(start, quoted.data(), quoted.size());
    return start + quoted.size();
}

char* writeSeparators(char* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        *out++ = kSeparator;
    return out;
}

}  // namespace

void CsvWriter::appendField(std::string& out, std::string_view utf8)
{
    const std::size_t start = out.size();
    out.resize(start + 2 * utf8.size() + 2);
    char* end = writeField(out.data() + start, utf8);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

char* CsvWriter::writeCell(char* out, const CellView& cell)
{
    switch (cell.kind) {
    case CellKind::Empty:
        return out;
    case CellKind::Number: {
        static const FormatInfo kGeneral;
        const FormatInfo& format = cell.style < m_formats.size() ? m_formats[cell.style] : kGeneral;
        return out + writeNumberText(out, cell.number, format, m_date1904);
    }
    case CellKind::Text:
        if (cell.persistent)
            return writeSharedField(out, cell.text);
        {
            bool lacked = false;
            char* end = writeField(out, cell.text, nullptr, &lacked);
            m_unencodable += lacked ? 1 : 0;
            return end;
        }
    case CellKind::Boolean:
    case CellKind::Error: {
        const std::string& text = cp1251Of(cell.kind == CellKind::Boolean ? (cell.boolean ? "ИСТИНА" : "ЛОЖЬ")
                                                                          : errorText(cell.error));
        std::memcpy(out, text.data(), text.size());
        return out + text.size();
    }
    }
    return out;
}

char* CsvWriter::writeSharedField(char* out, std::string_view utf8)
{
    // Shared strings repeat (street names in every row): remember the encoded form of those that needed more
    // than copying, keyed by where the string lives. Short ASCII ones (numbers kept as text) are cheaper to
    // copy than to look up.
    if (utf8.size() <= 8 && (utf8.empty() || static_cast<unsigned char>(utf8[0]) < 0x80)) {
        bool lacked = false;
        char* end = writeField(out, utf8, nullptr, &lacked);
        m_unencodable += lacked ? 1 : 0;
        return end;
    }
    const auto key = reinterpret_cast<std::uintptr_t>(utf8.data());
    SharedText& slot = m_shared[(key >> 3) % m_shared.size()];
    if (slot.key == key && slot.size == utf8.size()) {
        const std::size_t length = std::size_t{slot.length} + 1;
        std::memcpy(out, m_sharedBytes.data() + slot.offset, length);
        m_unencodable += slot.lacked ? 1 : 0;
        return out + length;
    }
    bool transformed = false;
    bool lacked = false;
    char* end = writeField(out, utf8, &transformed, &lacked);
    m_unencodable += lacked ? 1 : 0;
    const auto length = static_cast<std::size_t>(end - out);
    if (transformed && length >= 1 && length <= 256 && utf8.size() <= UINT16_MAX &&
        m_sharedBytes.size() < (std::size_t{4} << 20)) {
        slot = SharedText{key, static_cast<std::uint32_t>(m_sharedBytes.size()),
                          static_cast<std::uint16_t>(utf8.size()), static_cast<std::uint8_t>(length - 1), lacked};
        m_sharedBytes.append(out, length);
    }
    return end;
}

void CsvWriter::endLine(std::size_t fields)
{
    m_buffer.append("\r\n");
    m_narrowest = std::min(m_narrowest, fields);
    m_widest = std::max(m_widest, fields);
}

Status CsvWriter::beginSheet(const std::optional<SheetExtent>& extent)
{
    m_width = extent ? std::size_t{extent->lastColumn} + 1 : 0;
    return m_status;
}

Status CsvWriter::row(std::uint32_t index, std::span<const CellView> cells)
{
    if (cells.empty())
        return m_status;
    if (!m_anyRow && m_nextRow == kFromFirstRow)
        m_nextRow = m_firstLine = index;
    m_anyRow = true;
    const std::size_t needed = std::size_t{cells.back().column} + 1;
    m_usedWidth = std::max(m_usedWidth, needed);
    m_width = std::max(m_width, needed);
    if (!countFields((std::size_t{index} - m_nextRow + 1) * m_width))
        return m_status;
    for (; m_nextRow < index; ++m_nextRow) {
        m_buffer.append(m_width - 1, kSeparator);
        endLine(m_width);
        if (m_buffer.size() >= flushAt() && !flushBuffer(true))
            return m_status;
    }
    // Room for the line at its longest, then written through a pointer: this loop runs for every cell.
    std::size_t bound = m_width + 2;
    for (const CellView& cell : cells)
        bound += cell.kind == CellKind::Text ? 2 * cell.text.size() + 2 : kMaxNumberText;
    char* out = m_buffer.extend(bound);
    std::size_t written = 0;  // fields begun on this line
    for (const CellView& cell : cells) {
        out = writeSeparators(out, cell.column - written + (written > 0 ? 1 : 0));
        written = std::size_t{cell.column} + 1;
        out = writeCell(out, cell);
    }
    out = writeSeparators(out, m_width - written);
    *out++ = '\r';
    *out++ = '\n';
    m_buffer.setEnd(out);
    m_narrowest = std::min(m_narrowest, m_width);
    m_widest = std::max(m_widest, m_width);
    m_nextRow = index + 1;
    if (m_aheadJudge && m_buffer.size() - m_aheadAt >= kAheadStep && m_memory.empty())
        extendAhead();
    if (m_buffer.size() >= flushAt() && !flushBuffer(true))
        return m_status;
    return Status::ok();
}

Status CsvWriter::rows(RowBatch& batch)
{
    for (std::size_t i = 0; i < batch.rowCount(); ++i)
        if (Status s = CsvWriter::row(batch.rows[i], batch.cellsOf(i)); !s)
            return s;
    // After every batch: the last one of a piece is judged on the thread that parsed it too.
    if (m_aheadJudge && m_buffer.size() > m_aheadAt && m_memory.empty())
        extendAhead();
    return Status::ok();
}

bool CsvWriter::countFields(std::size_t fields)
{
    m_fields += fields;
    if (m_fields > m_fieldLimit && m_status)
        m_status = Status::limitExceeded("отвергнут: лист слишком велик для CSV (больше " +
                                         std::to_string(m_fieldLimit) + " полей вместе с пустыми)");
    return m_status.isOk();
}

bool CsvWriter::restart()
{
    m_buffer.clear();
    m_memory.clear();
    m_nextRow = 0;
    m_width = m_usedWidth = m_widest = 0;
    m_narrowest = SIZE_MAX;
    m_fields = 0;
    m_anyRow = false;
    m_unencodable = 0;
    m_formulasWithoutValue = 0;
    m_ahead.reset();
    m_aheadAt = 0;
    if (m_judging != Judging::None) {
        m_judge->restart();
        m_judging = Judging::On;
        m_judged.reset();
    }
    if (m_file) {
        std::rewind(m_file);
        if (!os::truncateToZero(m_file))
            return false;
    }
    return m_status.isOk();
}

Status CsvWriter::endSheet()
{
    if (!flushBuffer(true))
        return m_status;
    if (!m_anyRow || (m_narrowest == m_usedWidth && m_widest == m_usedWidth))
        return Status::ok();
    // Widening the earlier lines must stay within the limit as well.
    m_fields = 0;
    if (!countFields(std::size_t{m_nextRow} * m_usedWidth))
        return m_status;
    return fixWidths();
}

Status CsvWriter::finishPart()
{
    flushBuffer(true);
    return m_status;
}

std::string CsvWriter::fitWidth(std::string_view text, std::size_t width)
{
    WidthFixer fixer(width);
    std::string fixed;
    fixed.reserve(text.size());
    fixer.feed(text, [&](const std::string& line) { fixed += line; });
    return fixed;
}

Status CsvWriter::writeEncoded(std::string_view bytes, CsvTextJudge::Ahead* ahead)
{
    if (!flushBuffer(true))
        return m_status;
    if (m_toMemory) {
        m_memory.append(bytes);
        return Status::ok();
    }
    (void)writeOut(bytes, ahead);
    return m_status;
}

Status CsvWriter::fixWidths()
{
    // Lines written before a wider row came, or padded to a declared width the cells never reached.
    WidthFixer fixer(m_usedWidth);
    if (m_toMemory) {
        std::string fixed;
        fixed.reserve(m_memory.size());
        fixer.feed(m_memory.view(), [&](const std::string& line) { fixed += line; });
        m_memory.clear();
        m_memory.append(fixed);
        return Status::ok();
    }
    if (m_judging == Judging::On && finishJudge() && !m_judge->refit(m_usedWidth)) {
        // The judge saw the lines before their widths were fixed, and would judge them otherwise now: the sheet
        // goes again without it.
        m_judging = Judging::Failed;
    }
    if (m_judging == Judging::Failed)
        return m_status;
    if (std::fflush(m_file) != 0)
        return m_status = writeError(m_target, errno);
    const std::filesystem::path second = temporarySibling(m_target);
    Result<std::FILE*> created = os::createNew(second);
    if (!created)
        return m_status = writeError(m_target, created.status().systemError());
    std::FILE* out = *created;
    std::rewind(m_file);
    std::vector<char> chunk(kFlushSize);
    std::string pending;
    bool ok = true;
    std::size_t n;
    while (ok && (n = std::fread(chunk.data(), 1, chunk.size(), m_file)) > 0) {
        fixer.feed(std::string_view(chunk.data(), n), [&](const std::string& line) { pending += line; });
        ok = std::fwrite(pending.data(), 1, pending.size(), out) == pending.size();
        pending.clear();
    }
    ok = ok && !std::ferror(m_file);
    const int error = errno ? errno : EIO;
    std::fclose(m_file);
    m_file = out;
    std::error_code ignored;
    std::filesystem::remove(m_temporary, ignored);
    m_temporary = second;
    if (!ok)
        return m_status = writeError(m_target, error);
    return Status::ok();
}

Status CsvWriter::commit()
{
    if (!m_status)
        return m_status;
    if (m_options.unencodableCells)
        *m_options.unencodableCells = m_unencodable;
    if (m_options.formulasWithoutValue)
        *m_options.formulasWithoutValue = m_formulasWithoutValue;
    if (m_toMemory)
        return Status::ok();
    if (!m_file)
        return Status::ioError("нет файла для записи");
    const bool judged = m_judging == Judging::On && finishJudge();
    if (!m_status)
        return m_status;
    if (m_judging == Judging::Failed) {
        abandon();
        return Status::ioError("текст CSV пишется заново");
    }
    bool ok = std::fflush(m_file) == 0;
    int error = ok ? 0 : errno;
    if (ok && (m_options.sync || (judged && m_judge->durable()))) {
        const Status synced = os::syncToDisk(m_file);
        if (!synced) {
            ok = false;
            error = synced.systemError();
        }
    }
    ok = (std::fclose(m_file) == 0) && ok;
    m_file = nullptr;
    if (!ok) {
        abandon();
        return m_status = writeError(m_target, error ? error : EIO);
    }
    if (judged) {
        // The judge's file, not the text as it came: it goes where the judge puts it.
        m_judge->place(m_temporary);
        m_temporary.clear();
        return Status::ok();
    }
    // In one step: a failure keeps the old CSV.
    if (const Status replaced = os::replaceFile(m_temporary, m_target); !replaced) {
        abandon();
        return m_status = Status::ioError("не удалось заменить файл " + utf8Of(m_target.filename()) + ": " +
                                              systemErrorText(replaced.systemError()),
                                          replaced.systemError());
    }
    m_temporary.clear();
    return Status::ok();
}

static_assert(detail::SplittableRows::Part::kFromFirstRow == CsvWriter::kFromFirstRow);

std::optional<Status> detail::writeInParts(WorkbookFile& file, std::size_t index, CsvWriter& output, unsigned threads,
                                           std::uint64_t minBytes)
{
    const auto* splittable = dynamic_cast<const detail::SplittableRows*>(&file);
    if (!splittable || threads < 2)
        return std::nullopt;
    std::optional<detail::SplittableRows::Plan> plan = splittable->planParts(index, threads, minBytes);
    if (!plan)
        return std::nullopt;
    if (plan->extent) {
        const std::uint64_t fields =
            (std::uint64_t{plan->extent->lastRow} + 1) * (std::uint64_t{plan->extent->lastColumn} + 1);
        if (plan->extent->exact && fields > CsvWriter::kDefaultFieldLimit)
            return std::nullopt;  // the streaming path refuses it with its own message
    }
    const std::size_t count = plan->parts.size();
    std::vector<std::unique_ptr<CsvWriter>> writers(count);
    std::vector<Status> results(count);
    // Each part's writer is made on the part's thread: its memory is fresh, and faulting it in one after
    // another on this thread held back the start of the parts.
    auto readPart = [&](std::size_t i) {
        auto writer = std::make_unique<CsvWriter>(file.formats(), file.date1904());
        writer->openMemory();
        // A few cells repeated many times could make far more text than the stream: then stream instead.
        constexpr std::size_t kPartLimit = std::size_t{64} << 20;
        writer->setMemoryLimit(kPartLimit);
        // A register's CSV is about half the size of its records: room for as much as them avoids regrowing.
        writer->reserveMemory(static_cast<std::size_t>(
            std::min<std::uint64_t>(kPartLimit, plan->parts[i].end - plan->parts[i].begin)));
        writer->startAtLine(plan->parts[i].firstLine);
        writer->judgeAhead(output.judge());
        (void)writer->beginSheet(plan->extent);
        results[i] = splittable->readPart(index, plan->parts[i], *writer);
        if (results[i] && writer->finishPart())
            writer->extendAhead();  // on the part's thread, while the others are read
        writers[i] = std::move(writer);
    };
    // The later parts on the pool's threads (started while the file was opened), the first one here.
    detail::TaskGroup tasks;
    for (std::size_t i = 1; i < count; ++i)
        tasks.run([&readPart, i] { readPart(i); });
    readPart(0);
    // Each part is written as soon as it and those before it are read, while the later ones are still being
    // read, at the widest width so far. A failure (too much text, rows out of order, damage) empties the
    // file again and leaves it to the streaming path, which sorts such rows or reports the damage in its own
    // words; a part wider than the lines already written has them all written again at the end.
    std::size_t width = 0;
    auto write = [&](std::size_t from, std::size_t to, std::uint32_t& line) -> Status {
        for (std::size_t i = from; i < to; ++i) {
            if (!writers[i]->anyRow())
                continue;
            // The empty rows between the previous part's last row and this part's first one.
            if (const std::uint32_t gap = writers[i]->firstLine() - line; gap > 0) {
                std::string empty(width - 1, kSeparator);
                empty += "\r\n";
                std::string lines;
                lines.reserve(empty.size() * gap);
                for (std::uint32_t k = 0; k < gap; ++k)
                    lines += empty;
                if (Status s = output.writeEncoded(lines); !s)
                    return s;
            }
            Status s = writers[i]->uniformWidth(width)
                           ? output.writeEncoded(writers[i]->text(), writers[i]->ahead())
                           : output.writeEncoded(CsvWriter::fitWidth(writers[i]->text(), width));
            if (!s)
                return s;
            line = writers[i]->nextLine();
            output.addUnencodable(writers[i]->unencodableCells());
        }
        return Status::ok();
    };
    std::uint32_t next = 0;     // the line after the last part's rows
    std::uint32_t written = 0;  // the line after the rows in the file
    bool anyWritten = false;
    bool fallBack = false;
    bool rewrite = false;
    Status failure;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            tasks.wait(i - 1);
        if (fallBack || !failure)
            continue;
        if (results[i])
            results[i] = writers[i]->finishPart();
        if (!results[i] || (writers[i]->anyRow() && writers[i]->firstLine() < next)) {
            fallBack = true;
            continue;
        }
        if (writers[i]->usedWidth() > width) {
            rewrite = rewrite || anyWritten;
            width = writers[i]->usedWidth();
        }
        if (!writers[i]->anyRow())
            continue;
        next = writers[i]->nextLine();
        if (!rewrite) {
            failure = write(i, i + 1, written);
            anyWritten = true;
        }
    }
    if (!failure)
        return failure;
    if ((fallBack || rewrite) && anyWritten && !output.restart())
        return Status::ioError("не удалось очистить файл CSV для повторной записи");
    if (fallBack)
        return std::nullopt;
    if (rewrite) {
        written = 0;
        if (Status s = write(0, count, written); !s)
            return s;
    }
    for (const std::unique_ptr<CsvWriter>& writer : writers)
        output.formulasWithoutValue(writer->formulasWithoutValueCount());
    writers.clear();
    return output.commit();
}

namespace {

Status saveSheet(WorkbookFile& file, const std::filesystem::path& target, std::size_t index, const CsvOptions& options,
                 bool& judgeFailed)
{
    CsvWriter writer(file.formats(), file.date1904());
    const auto done = [&](Status status) {
        judgeFailed = writer.judgeFailed();
        return status;
    };
    if (Status s = writer.openFile(target, options); !s)
        return s;
    // Splitting pays from a few hundred kilobytes of records on; when it does not apply nothing was written,
    // and the same writer streams the sheet.
    if (options.overlap) {
        if (std::optional<Status> parts =
                detail::writeInParts(file, index, writer, detail::WorkerPool::shared().threads() + 1,
                                     detail::SplittableRows::kWorthSplitting))
            return done(*parts);
        if (std::optional<Status> pieces =
                detail::writeInPieces(file, index, writer, std::min(8u, std::thread::hardware_concurrency())))
            return done(*pieces);
    }
    // Formatting and writing the rows on a second thread overlaps them with reading the file; the readers
    // hand over whole batches, so nothing is copied on the way. It pays where reading is the larger part
    // (inflating and parsing XML); over a BIFF stream in memory the second thread only adds its own costs.
    const bool costlyReading = file.format() != FileFormat::Biff8 && file.format() != FileFormat::Biff5;
    // Below a megabyte of XML the thread's start and hand-overs cost more than the overlap saves.
    const auto* piecewise = dynamic_cast<const detail::PiecewiseRows*>(&file);
    const bool smallSheet = piecewise && piecewise->declaredSheetBytes(index) < (std::uint64_t{1} << 20);
    Status read;
    if (options.overlap && costlyReading && !smallSheet && std::thread::hardware_concurrency() > 1) {
        RowPipeline pipeline(writer);
        read = file.forEachRow(index, pipeline);
    } else {
        read = file.forEachRow(index, writer);
    }
    if (read.code() == Status::Code::LimitExceeded && read.message().rfind("Файл ", 0) != 0)
        return Status::limitExceeded("Файл " + file.displayName() + " " + read.message());
    if (!read)
        return read;
    return done(writer.commit());
}

// The judge of the options, or of a CsvJudgeScope for `target`.
CsvOptions judged(const std::filesystem::path& target, const CsvOptions& options)
{
    CsvOptions resolved = options;
    if (!resolved.judge)
        resolved.judge = judgeFor(target);
    return resolved;
}

}  // namespace

Status saveCsv(WorkbookFile& file, const std::filesystem::path& target, std::optional<std::size_t> sheet,
               const CsvOptions& options)
{
    const std::size_t index = sheet.value_or(file.activeSheet());
    if (index >= file.sheetCount())
        return Status::notFound("в книге нет листа " + std::to_string(index + 1));
    CsvOptions resolved = judged(target, options);
    bool judgeFailed = false;
    Status status = saveSheet(file, target, index, resolved, judgeFailed);
    if (judgeFailed && resolved.judge) {
        // The judge could not stand for the text: the sheet as it is, for the caller to judge whole.
        resolved.judge = nullptr;
        status = saveSheet(file, target, index, resolved, judgeFailed);
    }
    return status;
}

Status saveCsv(const Workbook& workbook, const std::filesystem::path& target, std::optional<std::size_t> sheet,
               const CsvOptions& options)
{
    const std::size_t index = sheet.value_or(workbook.activeSheetIndex());
    if (index >= workbook.sheetCount())
        return Status::notFound("в книге нет листа " + std::to_string(index + 1));
    CsvOptions resolved = judged(target, options);
    for (;;) {
        CsvWriter writer(formatsOf(workbook.styles()), workbook.date1904());
        if (Status s = writer.openFile(target, resolved); !s)
            return s;
        if (Status s = visitRows(workbook.sheets()[index], writer); !s)
            return s;
        Status committed = writer.commit();
        if (!writer.judgeFailed() || !resolved.judge)
            return committed;
        resolved.judge = nullptr;  // written again as it is
    }
}

std::string csvText(const Workbook& workbook, std::optional<std::size_t> sheet)
{
    const std::size_t index = sheet.value_or(workbook.activeSheetIndex());
    if (index >= workbook.sheetCount())
        return {};
    CsvWriter writer(formatsOf(workbook.styles()), workbook.date1904());
    writer.openMemory();
    (void)visitRows(workbook.sheets()[index], writer);
    return std::string(writer.text());
}

}  // namespace core::sheet

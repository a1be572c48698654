// SPDX-License-Identifier: MIT
// CSV export of one sheet, streamed into a temporary file that replaces the target when complete.
#include "core/sheet/csv_writer.h"

#include "core/sheet/cell_text.h"
#include "core/sheet/workbook_file.h"
#include "core/text/cp1251.h"
#include "core/util/file_io.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace core::sheet {

namespace {

constexpr std::size_t kFlushSize = 1 << 20;
constexpr char kSeparator = ';';

// Code page 1251 byte of every BMP code point; 0 where the code page has no character.
const std::array<unsigned char, 65536>& cp1251Bytes()
{
    static const auto table = [] {
        auto t = std::make_unique<std::array<unsigned char, 65536>>();
        t->fill(0);
        for (int b = 0x80; b <= 0xFF; ++b) {
            const std::string utf8 = text::cp1251ToUtf8(std::string(1, static_cast<char>(b)));
            std::size_t pos = 0;
            const char32_t cp = text::nextCodePoint(utf8, pos);
            if (cp < 0x10000)
                (*t)[cp] = static_cast<unsigned char>(b);
        }
        return t;
    }();
    return *table;
}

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
    return Status::ioError("не удалось записать файл " + path.filename().string() + ": " + std::strerror(error), error);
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

std::vector<FormatInfo> formatsOf(const std::vector<Style>& styles)
{
    std::vector<FormatInfo> formats;
    formats.reserve(styles.size());
    for (const Style& s : styles)
        formats.push_back(s.format());
    return formats;
}

}  // namespace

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
#ifdef _WIN32
    m_file = _wfopen(m_temporary.c_str(), L"w+b");
#else
    m_file = std::fopen(m_temporary.c_str(), "w+bx");
#endif
    if (!m_file)
        return Status::ioError("не удалось создать файл " + target.filename().string() + ": " + std::strerror(errno),
                               errno);
    std::setvbuf(m_file, nullptr, _IONBF, 0);  // we write in large blocks of our own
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

Status CsvWriter::flushBuffer(bool force)
{
    if (!force && m_buffer.size() < kFlushSize)
        return Status::ok();
    if (m_toMemory) {
        m_memory += m_buffer;
    } else if (m_status && m_file && !m_buffer.empty()) {
        if (std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) != m_buffer.size())
            m_status = writeError(m_target, errno ? errno : EIO);
    }
    m_buffer.clear();
    return m_status;
}

void CsvWriter::appendField(std::string& out, std::string_view utf8)
{
    const auto& table = cp1251Bytes();
    const std::size_t start = out.size();
    bool special = false;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            special = special || c == kSeparator || c == '"' || c == '\r' || c == '\n';
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const char32_t cp = text::nextCodePoint(utf8, i);
        const unsigned char b = cp < 0x10000 ? table[cp] : 0;
        out.push_back(b ? static_cast<char>(b) : '?');
    }
    if (!special)
        return;
    std::string quoted = "\"";
    for (std::size_t i = start; i < out.size(); ++i) {
        if (out[i] == '"')
            quoted.push_back('"');
        quoted.push_back(out[i]);
    }
    quoted.push_back('"');
    out.resize(start);
    out += quoted;
}

void CsvWriter::appendCell(const CellView& cell)
{
    switch (cell.kind) {
    case CellKind::Empty:
        break;
    case CellKind::Number: {
        static const FormatInfo kGeneral;
        const FormatInfo& format = cell.style < m_formats.size() ? m_formats[cell.style] : kGeneral;
        appendNumberText(m_buffer, cell.number, format, m_date1904);
        break;
    }
    case CellKind::Text:
        appendField(m_buffer, cell.text);
        break;
    case CellKind::Boolean:
        m_buffer += cp1251Of(cell.boolean ? "ИСТИНА" : "ЛОЖЬ");
        break;
    case CellKind::Error:
        m_buffer += cp1251Of(errorText(cell.error));
        break;
    }
}

void CsvWriter::endLine(std::size_t fields)
{
    m_buffer += "\r\n";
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
    m_anyRow = true;
    const std::size_t needed = std::size_t{cells.back().column} + 1;
    m_usedWidth = std::max(m_usedWidth, needed);
    m_width = std::max(m_width, needed);
    for (; m_nextRow < index; ++m_nextRow) {
        m_buffer.append(m_width - 1, kSeparator);
        endLine(m_width);
        if (Status s = flushBuffer(false); !s)
            return s;
    }
    std::size_t written = 0;  // fields begun on this line
    for (const CellView& cell : cells) {
        const std::size_t separators = cell.column - written + (written > 0 ? 1 : 0);
        m_buffer.append(separators, kSeparator);
        written = std::size_t{cell.column} + 1;
        appendCell(cell);
    }
    m_buffer.append(m_width - written, kSeparator);
    endLine(m_width);
    m_nextRow = index + 1;
    return flushBuffer(false);
}

bool CsvWriter::restart()
{
    m_buffer.clear();
    m_memory.clear();
    m_nextRow = 0;
    m_width = m_usedWidth = m_widest = 0;
    m_narrowest = SIZE_MAX;
    m_anyRow = false;
    if (m_file) {
        std::rewind(m_file);
#ifndef _WIN32
        if (::ftruncate(fileno(m_file), 0) != 0)
            return false;
#else
        if (_chsize_s(_fileno(m_file), 0) != 0)
            return false;
#endif
    }
    return m_status.isOk();
}

Status CsvWriter::endSheet()
{
    if (Status s = flushBuffer(true); !s)
        return s;
    if (!m_anyRow || (m_narrowest == m_usedWidth && m_widest == m_usedWidth))
        return Status::ok();
    return fixWidths();
}

Status CsvWriter::fixWidths()
{
    // Lines written before a wider row came, or padded to a declared width the cells never reached.
    WidthFixer fixer(m_usedWidth);
    if (m_toMemory) {
        std::string fixed;
        fixed.reserve(m_memory.size());
        fixer.feed(m_memory, [&](const std::string& line) { fixed += line; });
        m_memory.swap(fixed);
        return Status::ok();
    }
    if (std::fflush(m_file) != 0)
        return m_status = writeError(m_target, errno);
    const std::filesystem::path second = temporarySibling(m_target);
#ifdef _WIN32
    std::FILE* out = _wfopen(second.c_str(), L"w+b");
#else
    std::FILE* out = std::fopen(second.c_str(), "w+bx");
#endif
    if (!out)
        return m_status = writeError(m_target, errno);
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
    if (m_toMemory)
        return Status::ok();
    if (!m_file)
        return Status::ioError("нет файла для записи");
    bool ok = std::fflush(m_file) == 0;
#ifndef _WIN32
    if (ok && m_options.sync && ::fsync(fileno(m_file)) != 0 && errno != EINVAL)
        ok = false;
#endif
    const int error = errno;
    ok = (std::fclose(m_file) == 0) && ok;
    m_file = nullptr;
    if (!ok) {
        abandon();
        return m_status = writeError(m_target, error ? error : EIO);
    }
    std::error_code ec;
    std::filesystem::rename(m_temporary, m_target, ec);
    if (ec) {
        abandon();
        return m_status = Status::ioError(
                   "не удалось заменить файл " + m_target.filename().string() + ": " + ec.message(), ec.value());
    }
    m_temporary.clear();
    return Status::ok();
}

Status saveCsv(WorkbookFile& file, const std::filesystem::path& target, std::optional<std::size_t> sheet,
               const CsvOptions& options)
{
    const std::size_t index = sheet.value_or(file.activeSheet());
    if (index >= file.sheetCount())
        return Status::notFound("в книге нет листа " + std::to_string(index + 1));
    CsvWriter writer(file.formats(), file.date1904());
    if (Status s = writer.openFile(target, options); !s)
        return s;
    if (Status s = file.forEachRow(index, writer); !s)
        return s;
    return writer.commit();
}

Status saveCsv(const Workbook& workbook, const std::filesystem::path& target, std::optional<std::size_t> sheet,
               const CsvOptions& options)
{
    const std::size_t index = sheet.value_or(workbook.activeSheetIndex());
    if (index >= workbook.sheetCount())
        return Status::notFound("в книге нет листа " + std::to_string(index + 1));
    CsvWriter writer(formatsOf(workbook.styles()), workbook.date1904());
    if (Status s = writer.openFile(target, options); !s)
        return s;
    if (Status s = visitRows(workbook.sheets()[index], writer); !s)
        return s;
    return writer.commit();
}

std::string csvText(const Workbook& workbook, std::optional<std::size_t> sheet)
{
    const std::size_t index = sheet.value_or(workbook.activeSheetIndex());
    if (index >= workbook.sheetCount())
        return {};
    CsvWriter writer(formatsOf(workbook.styles()), workbook.date1904());
    writer.openMemory();
    (void)visitRows(workbook.sheets()[index], writer);
    return writer.text();
}

}  // namespace core::sheet

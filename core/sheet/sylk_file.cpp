// SPDX-License-Identifier: MIT
// SYLK (.slk), the symbolic link format: one record a line, fields after ';' (";;" is a ';' of the text).
// P;P records list the number formats, F records give a cell, a row, a column or the sheet one of them, C
// records carry the cells with their position. Writers differ in where F records go (all before the cells, or
// beside each), so a first pass gathers the formats and the text's code page (UTF-8 when the whole file is
// valid UTF-8, else 1251), and a second one streams the cells.
#include "core/sheet/line_reader.h"
#include "core/sheet/readers.h"
#include "core/sheet/text_codec.h"
#include "core/sheet/text_values.h"

#include "core/text/cp1251.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>

namespace core::sheet::detail {

namespace {

constexpr std::uint64_t kMaxStyledCells = 20'000'000;

#include "core/sheet/iso6937.inc"

// Appends the character an escape sequence of SYLK text stands for, `text` starting at its ESC; returns the
// bytes it took, 0 when it is none (left as it is). Two kinds are written: ESC N and a character of ISO
// 6937's supplementary set, or a diacritic and the letter under it; and ESC, a byte 0x20-0x2F and one
// 0x30-0x3F for the code of the writer's code page (the high and low four bits, plus 0x20 and 0x30).
std::size_t appendEscaped(std::string_view text, const CodePageDecoder& codePage, std::string& out)
{
    if (text.size() < 3)
        return 0;
    const auto high = static_cast<unsigned char>(text[1]), low = static_cast<unsigned char>(text[2]);
    if (high >= 0x20 && high <= 0x2F && low >= 0x30 && low <= 0x3F) {
        const auto byte = static_cast<unsigned char>((high - 0x20) << 4 | (low - 0x30));
        if (byte != 0)
            text::appendUtf8(out, codePage.character(byte));
        return 3;
    }
    if (high != 'N' || low < 0x20 || low > 0x7F)
        return 0;
    const unsigned code = low | 0x80u;
    if (code < 0xC0 || code > 0xCF) {
        if (kSupplementary[code - 0xA0] == 0)
            return 0;
        text::appendUtf8(out, kSupplementary[code - 0xA0]);
        return 3;
    }
    const Diacritic& mark = kDiacritics[code - 0xC0];
    if (mark.combining == 0 || text.size() < 4)
        return 0;
    const char base = text[3];
    const bool upper = base >= 'A' && base <= 'Z', lower = base >= 'a' && base <= 'z';
    if (base == ' ') {
        text::appendUtf8(out, mark.spacing);
    } else if ((upper || lower) && mark.letters[upper ? base - 'A' : base - 'a' + 26] != 0) {
        text::appendUtf8(out, mark.letters[upper ? base - 'A' : base - 'a' + 26]);
    } else if (upper || lower) {
        out.push_back(base);  // a letter Unicode has not composed with it: the letter and the mark
        text::appendUtf8(out, mark.combining);
    } else {
        return 0;
    }
    return 4;
}

// The fields of a record: split at ';' but not at ";;", which becomes ';'. The views stay valid until the next
// split and while the line does; the storage is kept from line to line.
class Fields {
public:
    void split(std::string_view line)
    {
        m_fields.clear();
        std::size_t begin = 0;
        if (line.find(";;") == std::string_view::npos) {
            // Nearly every record: the fields are the line's own bytes.
            for (std::size_t at; (at = line.find(';', begin)) != std::string_view::npos; begin = at + 1)
                m_fields.push_back(line.substr(begin, at - begin));
            m_fields.push_back(line.substr(begin));
            return;
        }
        m_text.clear();
        m_ends.clear();
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == ';') {
                if (i + 1 < line.size() && line[i + 1] == ';') {
                    m_text.push_back(';');
                    ++i;
                } else {
                    m_ends.push_back(m_text.size());
                }
                continue;
            }
            // Copy up to the next ';' at once.
            const std::size_t next = line.find(';', i);
            const std::size_t stop = next == std::string_view::npos ? line.size() : next;
            m_text.append(line.substr(i, stop - i));
            i = stop - 1;
        }
        m_ends.push_back(m_text.size());
        for (const std::size_t end : m_ends) {
            m_fields.push_back(std::string_view(m_text).substr(begin, end - begin));
            begin = end;
        }
    }
    std::size_t size() const { return m_fields.size(); }
    std::string_view operator[](std::size_t i) const { return m_fields[i]; }

private:
    std::vector<std::string_view> m_fields;
    std::string m_text;
    std::vector<std::size_t> m_ends;
};

bool parseIndex(std::string_view text, std::uint32_t limit, std::uint32_t& out)
{
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || v == 0 || v > limit)
        return false;
    out = v - 1;
    return true;
}

std::uint64_t key(std::uint32_t row, std::uint32_t column) { return std::uint64_t{row} << 32 | column; }

// Where each cell's format comes from: its own F record, else its row's, its column's, the sheet's.
struct Formats {
    std::vector<std::string> codes;  // P;P records in order; style i + 1 is code i
    std::unordered_map<std::uint64_t, std::uint32_t> cells;
    std::unordered_map<std::uint32_t, std::uint32_t> rows, columns;
    std::uint32_t sheet = 0;
    bool date1904 = false;
    bool utf8 = true;

    std::uint32_t styleOf(std::uint32_t row, std::uint32_t column) const
    {
        if (auto c = cells.find(key(row, column)); c != cells.end())
            return c->second;
        if (auto r = rows.find(row); r != rows.end())
            return r->second;
        if (auto c = columns.find(column); c != columns.end())
            return c->second;
        return sheet;
    }
};

class SylkFile final : public WorkbookFile {
public:
    SylkFile(std::unique_ptr<ByteSource> source, std::string name)
        : WorkbookFile(FileFormat::Sylk, std::move(name)), m_source(std::move(source))
    {}

    Status init()
    {
        LineReader lines(*m_source);
        std::string_view line;
        Fields fields;
        std::uint32_t row = 0, column = 0;
        bool first = true;
        while (lines.next(line)) {
            if (first && line.substr(0, 3) == "\xEF\xBB\xBF")
                line.remove_prefix(3);
            if (first && line.substr(0, 3) != "ID;")
                return Status::invalidFormat("повреждён: нет записи ID в начале файла SYLK");
            first = false;
            if (m_formats.utf8 && !core::text::isValidUtf8(line))
                m_formats.utf8 = false;
            if (line.empty())
                continue;
            if (line == "E")
                break;
            fields.split(line);
            const std::string_view type = fields[0];
            if (type == "P") {
                for (std::size_t i = 1; i < fields.size(); ++i)
                    if (!fields[i].empty() && fields[i][0] == 'P')
                        m_formats.codes.emplace_back(fields[i].substr(1));
            } else if (type == "O") {
                for (std::size_t i = 1; i < fields.size(); ++i)
                    if (fields[i] == "V4")
                        m_formats.date1904 = true;
            } else if (type == "C" || type == "F") {
                std::optional<std::uint32_t> format, onRow, onColumn;
                bool positioned = false, sheetDefault = false;
                for (std::size_t i = 1; i < fields.size(); ++i) {
                    const std::string_view f = fields[i];
                    if (f.empty())
                        continue;
                    const std::string_view v = f.substr(1);
                    std::uint32_t n = 0;
                    switch (f[0]) {
                    case 'X':
                        if (parseIndex(v, kMaxColumns, n)) {
                            column = n;
                            positioned = true;
                        }
                        break;
                    case 'Y':
                        if (parseIndex(v, kMaxRows, n)) {
                            row = n;
                            positioned = true;
                        }
                        break;
                    case 'P':
                        if (type == "F" && std::from_chars(v.data(), v.data() + v.size(), n).ec == std::errc())
                            format = n;
                        break;
                    case 'C':
                        if (type == "F" && parseIndex(v, kMaxColumns, n))
                            onColumn = n;
                        break;
                    case 'R':
                        if (type == "F" && parseIndex(v, kMaxRows, n))
                            onRow = n;
                        break;
                    case 'D': sheetDefault = type == "F"; break;
                    default: break;
                    }
                }
                if (type == "F" && format && *format < m_formats.codes.size()) {
                    const std::uint32_t style = *format + 1;
                    if (onColumn)
                        m_formats.columns[*onColumn] = style;
                    else if (onRow)
                        m_formats.rows[*onRow] = style;
                    else if (sheetDefault && !positioned)
                        m_formats.sheet = style;
                    else if (m_formats.cells.size() < kMaxStyledCells)
                        m_formats.cells[key(row, column)] = style;
                    else
                        return Status::limitExceeded("отвергнут: слишком много форматов ячеек");
                }
            }
        }
        if (!lines.error())
            return lines.error();
        m_sheets.push_back(SheetInfo{sheetNameOfFile(m_displayName), false, true});
        m_date1904 = m_formats.date1904;
        std::vector<Style> styles(m_formats.codes.size() + 1);
        for (std::size_t i = 0; i < m_formats.codes.size(); ++i)
            styles[i + 1].numberFormat = unescapeFormat(m_formats.codes[i]);
        setStyles(std::move(styles));
        return Status::ok();
    }

protected:
    Status readRows(std::size_t, RowVisitor& visitor) override
    {
        return streamBatched(visitor, kMaxLoadedCells, [&](RowBatcher& batcher) { return readCells(batcher); });
    }

private:
    // A picture as SYLK stores it: ";;" is already ';'; the rest is the format code as it is.
    static std::string unescapeFormat(const std::string& code) { return code; }

    std::string_view decoded(std::string_view text, std::string& storage) const
    {
        if (text.find('\x1B') != std::string_view::npos)
            return unescaped(text, storage);
        if (m_formats.utf8)
            return text;
        storage.clear();
        text::appendCp1251AsUtf8(storage, text);
        return storage;
    }

    // Text with escape sequences: the plain runs decoded as the rest of the file is, the sequences as they say.
    // The code page of a byte sequence is the file's when its text is in one (1251); a file in UTF-8, or
    // ASCII with the sequences for the rest, has the one the format's descriptions give them, 1252.
    std::string_view unescaped(std::string_view text, std::string& storage) const
    {
        const CodePageDecoder codePage(m_formats.utf8 ? 1252 : 1251);
        storage.clear();
        while (!text.empty()) {
            std::size_t esc = text.find('\x1B');
            const std::string_view plain = text.substr(0, esc);
            if (m_formats.utf8)
                storage.append(plain);
            else
                text::appendCp1251AsUtf8(storage, plain);
            if (esc == std::string_view::npos)
                break;
            std::size_t used = appendEscaped(text.substr(esc), codePage, storage);
            if (used == 0) {
                storage.push_back('\x1B');
                used = 1;
            }
            text.remove_prefix(esc + used);
        }
        return storage;
    }

    Status readCells(RowBatcher& batcher)
    {
        LineReader lines(*m_source);
        std::string_view line;
        Fields fields;
        std::uint32_t row = 0, column = 0;
        std::string text;
        while (lines.next(line)) {
            if (line == "E")
                break;
            if (line.size() < 2 || (line[0] != 'C' && line[0] != 'F') || line[1] != ';')
                continue;
            const bool isCell = line[0] == 'C';
            fields.split(line);
            std::optional<std::string_view> value;
            bool formula = false;
            for (std::size_t i = 1; i < fields.size(); ++i) {
                const std::string_view f = fields[i];
                if (f.empty())
                    continue;
                std::uint32_t n = 0;
                const std::string_view v = f.substr(1);
                // A cell beyond the sheet is refused; a format record's position only moves the cursor.
                if (f[0] == 'X') {
                    if (parseIndex(v, kMaxColumns, n))
                        column = n;
                    else if (isCell)
                        return Status::limitExceeded("отвергнут: номер столбца вне пределов листа");
                } else if (f[0] == 'Y') {
                    if (parseIndex(v, kMaxRows, n))
                        row = n;
                    else if (isCell)
                        return Status::limitExceeded("отвергнут: номер строки вне пределов листа");
                } else if (f[0] == 'K' && isCell) {
                    value = f;
                } else if (f[0] == 'E' && isCell) {
                    formula = true;
                }
            }
            if (!value) {
                if (formula)
                    batcher.formulaWithoutValue();
                continue;  // a formula without its value, or an empty cell
            }
            std::string_view k = value->substr(1);
            if (!batcher.startCell(row))
                return batcher.error();
            CellView& cell = batcher.next();
            cell.column = column;
            cell.style = m_formats.styleOf(row, column);
            if (!k.empty() && k.front() == '"') {
                // Writers do not agree on quotes inside the text; the outer pair is what delimits it.
                k.remove_prefix(1);
                if (!k.empty() && k.back() == '"')
                    k.remove_suffix(1);
                cell.kind = CellKind::Text;
                cell.text = batcher.keep(decoded(k, text));
            } else if (k == "TRUE" || k == "FALSE") {
                cell.kind = CellKind::Boolean;
                cell.boolean = k == "TRUE";
            } else if (!k.empty() && k.front() == '#') {
                cell.kind = CellKind::Error;
                cell.error = errorFromLiteral(k).value_or(ErrorCode::NA);
            } else if (parsePlainNumber(k, cell.number) && std::isfinite(cell.number)) {
                cell.kind = CellKind::Number;
            } else {
                cell.kind = CellKind::Text;
                cell.text = batcher.keep(decoded(k, text));
            }
            batcher.added();
        }
        return lines.error();
    }

    std::unique_ptr<ByteSource> m_source;
    Formats m_formats;
};

}  // namespace

Result<std::unique_ptr<WorkbookFile>> openSylkFile(std::unique_ptr<ByteSource> source, std::string name)
{
    auto file = std::make_unique<SylkFile>(std::move(source), std::move(name));
    if (Status s = file->init(); !s)
        return s;
    return std::unique_ptr<WorkbookFile>(std::move(file));
}

}  // namespace core::sheet::detail

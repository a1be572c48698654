// SPDX-License-Identifier: MIT
// A dBase table opened as a sheet, as a spreadsheet opens one: the field names as the first row, then one row
// a live record (deleted ones are left out). Text is in the code page the language byte names (1251, 866, and
// the others of the text codec's tables); a table without one is taken as 1251, the code page this program's
// own tables are written in. Records are read piecewise, never the whole table.
#include "core/sheet/cell_text.h"
#include "core/sheet/readers.h"
#include "core/sheet/text_codec.h"
#include "core/sheet/text_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace core::sheet::detail {

namespace {

// Turns the binary layout of a dBase table into batches of typed cells. looksLikeDbf judges a file
// by its first bytes alone, while openDbfFile builds a DbfFile and runs init, which reads the
// header, works out where each field lies in a record and registers the styles. Rows are produced
// only later, when readRows streams them through a RowBatcher, so init must have succeeded first:
// readCells relies on the lengths, record count and decoder it left in the members. These
// enumerators are indexes into the style list that init builds, so the two must stay in step.
enum : std::uint32_t { kGeneral = 0, kDate = 1, kDateTime = 2 };

constexpr std::size_t kHeader = 32;
constexpr std::size_t kDescriptor = 32;
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Assembled byte by byte, so the result does not depend on the host's byte order: 0x61 0x01 gives
// 0x0161, or 353.
std::uint32_t le16(const unsigned char* p) { return p[0] | p[1] << 8; }
std::uint32_t le32(const unsigned char* p)
{
    // Each byte is widened to unsigned before the shift, because a top byte of 0x80 or more
    // shifted by 24 would not fit a signed int.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Consulted only by looksLikeDbf; init does not look at the version byte.
bool knownVersion(unsigned char v)
{
    switch (v) {
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x43:
    case 0x63:
    case 0x7B:
    case 0x83:
    case 0x8B:
    case 0x8C:
    case 0xCB:
    case 0xF5:
    case 0xFB: return true;
    default: return false;
    }
}

// strchr also finds the terminating zero of its string, so a zero type byte has to be excluded
// separately.
bool knownType(char t) { return std::strchr("CNFDLMIBYTG0PQVW@+O", t) != nullptr && t != '\0'; }

// The code page a language byte names (the values of the common xBase tables); 0 for none.
std::uint16_t codePageOf(unsigned char mark)
{
    switch (mark) {
    case 0x01: return 437;
    case 0x02: return 850;
    case 0x03: return 1252;
    case 0x04: return 10000;
    case 0x26:
    case 0x65: return 866;
    case 0x57: return 1252;
    case 0x64: return 852;
    case 0x66: return 865;
    case 0x67: return 861;
    case 0x6A: return 737;
    case 0x6B: return 857;
    case 0x7D: return 1255;
    case 0x7E: return 1256;
    case 0x96: return 10007;
    case 0xC8: return 1250;
    case 0xC9: return 1251;
    case 0xCA: return 1254;
    case 0xCB: return 1253;
    // A zero here makes init fall back to 1251.
    default: return 0;
    }
}

struct Field {
    std::string name;
    char type = 'C';
    std::uint32_t offset = 0;  // in the record, after the deletion flag
    std::uint32_t length = 0;
    std::uint32_t decimals = 0;
};

// Drops zero bytes as well as blanks, since either may pad a field. The result is a view into the
// caller's bytes.
std::string_view trimmedRight(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.remove_suffix(1);
    return s;
}

std::string_view trimmed(std::string_view s)
{
    s = trimmedRight(s);
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    return s;
}

class DbfFile final : public WorkbookFile {
public:
    DbfFile(std::unique_ptr<ByteSource> source, std::string name)
        : WorkbookFile(FileFormat::Dbf, std::move(name)), m_source(std::move(source))
    {}

    // Checks run before the values they guard are used: the lengths before the subtraction and
    // division below, and the total field width before any record is cut into fields.
    Status init()
    {
        unsigned char header[kHeader];
        if (m_source->size() < kHeader + 1 || !m_source->read(0, header, kHeader))
            return Status::invalidFormat("обрезан или повреждён: нет заголовка таблицы");
        m_records = le32(header + 4);
        m_headerLength = le16(header + 8);
        m_recordLength = le16(header + 10);
        const std::uint16_t codePage = codePageOf(header[29]);
        // The fallback also covers a language byte that names a page the decoder does not know.
        m_decoder = CodePageDecoder(codePage && CodePageDecoder::isKnown(codePage) ? codePage : 1251);
        if (m_headerLength < kHeader + 1 || m_recordLength < 1 || m_headerLength > m_source->size())
            return Status::invalidFormat("повреждён: неверный заголовок таблицы");
        std::string descriptors(m_headerLength - kHeader, '\0');
        if (!m_source->read(kHeader, descriptors.data(), descriptors.size()))
            return Status::ioError("не удалось прочитать");
        std::uint32_t offset = 0;
        // Stops at the 0x0D terminator, or when less than a whole descriptor is left in the
        // header.
        for (std::size_t at = 0; at + kDescriptor <= descriptors.size() && descriptors[at] != '\x0D';
             at += kDescriptor) {
            const auto* d = reinterpret_cast<const unsigned char*>(descriptors.data() + at);
            Field f;
            const char* name = descriptors.data() + at;
            // A name that fills all 11 bytes has no terminating zero, hence the bounded length.
            std::string raw(name, strnlen(name, 11));
            m_decoder.append(f.name, trimmedRight(raw));
            f.type = static_cast<char>(d[11]);
            f.length = d[16];
            f.decimals = d[17];
            // For a text field with 0x2C in byte 16 and 0x01 in byte 17, the length becomes
            // 0x012C, or 300.
            if (f.type == 'C')
                f.length |= static_cast<std::uint32_t>(d[17]) << 8;  // wide text fields keep the high byte there
            // The offset advances for every descriptor, including the type that is not listed as a
            // column; otherwise the fields after it would be read from the wrong place.
            f.offset = offset;
            offset += f.length;
            // Visual FoxPro's hidden null flags take room in the record but are no column.
            if (f.type != '0')
                m_fields.push_back(std::move(f));
        }
        if (m_fields.empty())
            return Status::invalidFormat("повреждён: в таблице нет полей");
        // The extra 1 is the deletion flag. This guarantees that each field's substr in readCells
        // starts and ends inside the record.
        if (offset + 1 > m_recordLength)
            return Status::invalidFormat("повреждён: поля длиннее записи");
        if (m_fields.size() > kMaxColumns)
            return Status::limitExceeded("отвергнут: столбцов больше, чем допускает лист");
        // The count in the header, but no more records than the file holds.
        const std::uint64_t room = (m_source->size() - m_headerLength) / m_recordLength;
        m_records = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_records, room));

        m_sheets.push_back(SheetInfo{sheetNameOfFile(m_displayName), false, true});
        // Entry 0 keeps the default style, used by cells that set none.
        std::vector<Style> styles(3);
        styles[kDate].numberFormat = "dd.mm.yyyy";
        styles[kDateTime].numberFormat = "dd.mm.yyyy hh:mm:ss";
        setStyles(std::move(styles));
        return Status::ok();
    }

protected:
    // The sheet index is ignored because init registers a single sheet.
    Status readRows(std::size_t, RowVisitor& visitor) override
    {
        return streamBatched(visitor, kMaxLoadedCells, [&](RowBatcher& batcher) { return readCells(batcher); });
    }

private:
    Status readCells(RowBatcher& batcher)
    {
        // One scratch string serves all text cells, which spares an allocation for each.
        std::string text;
        if (!batcher.startCell(0))
            return batcher.error();
        for (std::uint32_t c = 0; c < m_fields.size(); ++c) {
            CellView& cell = batcher.next();
            cell.column = c;
            cell.kind = CellKind::Text;
            cell.text = batcher.keep(m_fields[c].name);
            batcher.added();
        }
        // Whole records only, so none straddles two reads: 100-byte records give 10485 to a chunk.
        // The record length comes from 16 bits, so even the longest leaves 16 to a chunk.
        const std::size_t perChunk = std::max<std::size_t>(1, kChunk / m_recordLength);
        std::string buffer(perChunk * m_recordLength, '\0');
        std::uint32_t row = 1;
        // The 64-bit counter also makes the file offset below a 64-bit product, which large tables
        // need.
        for (std::uint64_t first = 0; first < m_records; first += perChunk) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(perChunk, m_records - first));
            if (!m_source->read(m_headerLength + first * m_recordLength, buffer.data(), count * m_recordLength))
                return Status::ioError("не удалось прочитать");
            for (std::size_t r = 0; r < count; ++r) {
                const std::string_view record(buffer.data() + r * m_recordLength, m_recordLength);
                // A skipped record does not advance `row`, so live records stay on consecutive
                // rows.
                if (record[0] == '*')
                    continue;
                // Rows count from 0 and the field names hold row 0, so at most kMaxRows - 1 live
                // records fit.
                if (row >= kMaxRows)
                    return Status::limitExceeded("отвергнут: строк больше, чем допускает лист");
                if (!batcher.startCell(row))
                    return batcher.error();
                for (std::uint32_t c = 0; c < m_fields.size(); ++c)
                    if (!addCell(batcher, c, record.substr(1 + m_fields[c].offset, m_fields[c].length), text))
                        return batcher.error();
                ++row;
            }
        }
        return Status::ok();
    }

    // Returning true early means the cell is left empty and reading goes on. The value is built in
    // a local CellView, and a batcher slot is taken only at the end, so a rejected value leaves no
    // half-filled slot behind.
    bool addCell(RowBatcher& batcher, std::uint32_t column, std::string_view bytes, std::string& text)
    {
        const Field& f = m_fields[column];
        CellView cell;
        cell.column = column;
        const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
        switch (f.type) {
        case 'N':
        case 'F': {
            const std::string_view t = trimmed(bytes);
            if (t.empty() || !parsePlainNumber(t, cell.number) || !std::isfinite(cell.number))
                return true;  // blank, or the stars of an overflow
            cell.kind = CellKind::Number;
            break;
        }
        case 'D': {
            int y = 0, m = 0, d = 0;
            // The field is eight characters, year, month, day: "20240305" gives 2024, 3 and 5. A
            // blank field fails the first conversion and yields no cell.
            if (bytes.size() < 8 || std::from_chars(bytes.data(), bytes.data() + 4, y).ec != std::errc() ||
                std::from_chars(bytes.data() + 4, bytes.data() + 6, m).ec != std::errc() ||
                std::from_chars(bytes.data() + 6, bytes.data() + 8, d).ec != std::errc() || m < 1 || m > 12 || d < 1 ||
                d > 31)
                return true;
            cell.kind = CellKind::Number;
            cell.number = serialFromDateTime(DateTime{y, m, d, 0, 0, 0}, false);
            cell.style = kDate;
            // Dates that fall before the serial system's day 0 are left out.
            if (cell.number < 0)
                return true;
            break;
        }
        case 'L': {
            const char v = bytes.empty() ? ' ' : bytes[0];
            // The test of `v` itself is needed because strchr matches a zero byte against the
            // string's end. Any other mark, such as a blank or "?", means no value.
            if (std::strchr("TtYy", v) && v) {
                cell.kind = CellKind::Boolean;
                cell.boolean = true;
            } else if (std::strchr("FfNn", v) && v) {
                cell.kind = CellKind::Boolean;
            } else {
                return true;
            }
            break;
        }
        case 'I':
            if (bytes.size() < 4)
                return true;
            cell.kind = CellKind::Number;
            // The cast restores the sign: four 0xFF bytes read as 4294967295 and become -1.
            cell.number = static_cast<std::int32_t>(le32(u));
            break;
        case 'B':
        case 'O':
            if (bytes.size() < 8)
                return true;
            // Copied rather than read through a pointer, since a field may start at any offset and
            // need not be aligned.
            std::memcpy(&cell.number, bytes.data(), 8);
            if (!std::isfinite(cell.number))
                return true;
            cell.kind = CellKind::Number;
            break;
        case 'Y': {
            if (bytes.size() < 8)
                return true;
            std::int64_t v = 0;
            std::memcpy(&v, bytes.data(), 8);
            cell.kind = CellKind::Number;
            // The stored integer counts ten-thousandths: 123456 becomes 12.3456.
            cell.number = static_cast<double>(v) / 10000.0;
            break;
        }
        case 'T': {
            if (bytes.size() < 8)
                return true;
            // The first four bytes are the day, the next four the milliseconds since midnight. Day
            // 2460375 with 43200000 ms gives 45356.5, noon on 05.03.2024; with 0 ms the cell gets
            // the plain date style.
            const std::uint32_t julian = le32(u), ms = le32(u + 4);
            if (julian == 0)
                return true;
            // Julian day 2415019 is 30.12.1899, the 1900 system's day 0.
            cell.number = static_cast<double>(julian) - 2415019.0 + ms / 86400000.0;
            if (cell.number < 0)
                return true;
            cell.kind = CellKind::Number;
            cell.style = ms ? kDateTime : kDate;
            break;
        }
        case 'M':
        case 'G':
        case 'P': return true;  // memo files are not opened
        default: {
            // Only the right side is trimmed, so leading blanks stay part of the text.
            const std::string_view t = trimmedRight(bytes);
            if (t.empty())
                return true;
            text.clear();
            m_decoder.append(text, t);
            cell.kind = CellKind::Text;
            break;
        }
        }
        CellView& slot = batcher.next();
        slot = cell;
        // `text` is cleared for the next text cell, so the slot takes the view that keep returns,
        // not one of the scratch string.
        if (cell.kind == CellKind::Text)
            slot.text = batcher.keep(text);
        batcher.added();
        return true;
    }

    // Held for the object's whole life, because records are read long after init.
    std::unique_ptr<ByteSource> m_source;
    std::uint32_t m_records = 0;
    // Also the file offset of the first record.
    std::uint32_t m_headerLength = 0;
    // Includes the deletion flag byte.
    std::uint32_t m_recordLength = 0;
    CodePageDecoder m_decoder;
    std::vector<Field> m_fields;
};

}  // namespace

// `head` must reach past the field terminator: a table whose descriptors run beyond it is not
// recognised.
bool looksLikeDbf(std::string_view head, std::uint64_t size)
{
    if (head.size() < kHeader + kDescriptor + 1 || !knownVersion(static_cast<unsigned char>(head[0])))
        return false;
    const auto* h = reinterpret_cast<const unsigned char*>(head.data());
    const std::uint32_t month = h[2], day = h[3];
    const std::uint32_t headerLength = le16(h + 8), recordLength = le16(h + 10);
    // The least accepted is a header with one descriptor and its terminator, and a record with the
    // flag and one byte of data. A month or day of 0 passes.
    if (month > 12 || day > 31 || headerLength < kHeader + kDescriptor + 1 || recordLength < 2 || headerLength > size)
        return false;
    // Field descriptors of known types up to the terminator, which is where the header says it ends (or
    // before it, for writers that leave room after it).
    std::uint32_t width = 1;
    std::size_t at = kHeader;
    for (; at + 1 <= headerLength && at < head.size(); at += kDescriptor) {
        if (h[at] == 0x0D)
            break;
        // The size test comes first, as it keeps the reads of the descriptor's bytes inside
        // `head`.
        if (at + kDescriptor > head.size() || !knownType(static_cast<char>(h[at + 11])) || h[at] < 0x20)
            return false;
        // Text fields take their high length byte from byte 17, as in init, so both arrive at the
        // same width.
        width += h[at + 16] + (h[at + 11] == 'C' ? h[at + 17] << 8 : 0);
    }
    // Reaching the terminator at once means a table without fields, which init would refuse too.
    if (at >= head.size() || h[at] != 0x0D || at == kHeader)
        return false;
    // The width began at 1 for the deletion flag: fields of 10 and 9 bytes need a record of at
    // least 20. A longer record is accepted.
    return width <= recordLength;
}

Result<std::unique_ptr<WorkbookFile>> openDbfFile(std::unique_ptr<ByteSource> source, std::string name)
{
    // The file object owns the source from here on, so a failed init releases both on return.
    auto file = std::make_unique<DbfFile>(std::move(source), std::move(name));
    if (Status s = file->init(); !s)
        return s;
    return std::unique_ptr<WorkbookFile>(std::move(file));
}

}  // namespace core::sheet::detail

// SPDX-License-Identifier: MIT
// Reader of BIFF5 and BIFF8 workbook streams.
#include "core/sheet/biff_reader.h"

#include "core/sheet/text_codec.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

namespace core::sheet {

namespace {

// Record ids ([MS-XLS] 2.3; BIFF5 uses the same numbers).
constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kBofBiff2 = 0x0009;
constexpr std::uint16_t kBofBiff3 = 0x0209;
constexpr std::uint16_t kBofBiff4 = 0x0409;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kCodePage = 0x0042;
constexpr std::uint16_t kDateMode = 0x0022;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kWindow1 = 0x003D;
constexpr std::uint16_t kFont = 0x0031;
constexpr std::uint16_t kFormat = 0x041E;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kBlank = 0x0201;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kFormulaBiff3 = 0x0206;
constexpr std::uint16_t kFormulaBiff4 = 0x0406;
constexpr std::uint16_t kString = 0x0207;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kMulRk = 0x00BD;
constexpr std::uint16_t kMulBlank = 0x00BE;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kRString = 0x00D6;
constexpr std::uint16_t kMergedCells = 0x00E5;

constexpr std::uint16_t kBiff8Version = 0x0600;
constexpr std::uint16_t kBofGlobals = 0x0005;

std::uint16_t u16(const char* p)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}

std::uint32_t u32(const char* p)
{
    return static_cast<std::uint32_t>(u16(p)) | (static_cast<std::uint32_t>(u16(p + 2)) << 16);
}

double f64(const char* p)
{
    double d;
    std::memcpy(&d, p, 8);  // BIFF is little-endian, as are the machines we build for
    return d;
}

double rkValue(std::uint32_t rk)
{
    double value;
    if (rk & 2) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, 8);
    }
    if (rk & 1)
        value /= 100;  // dividing gives the double Excel shows; multiplying by 0.01 does not always
    return value;
}

ErrorCode errorFromCode(std::uint8_t code)
{
    switch (code) {
    case 0x00: return ErrorCode::Null;
    case 0x07: return ErrorCode::Div0;
    case 0x0F: return ErrorCode::Value;
    case 0x17: return ErrorCode::Ref;
    case 0x1D: return ErrorCode::Name;
    case 0x24: return ErrorCode::Num;
    default: return ErrorCode::NA;
    }
}

struct Record {
    std::uint16_t id = 0;
    std::string_view data;
};

// Walks the records of a stream; stops at its end or at a record cut short.
class RecordCursor {
public:
    RecordCursor(std::string_view stream, std::size_t position) : m_stream(stream), m_position(position) {}

    bool next(Record& record)
    {
        if (m_position > m_stream.size() || m_stream.size() - m_position < 4)
            return false;
        const char* header = m_stream.data() + m_position;
        const std::size_t length = u16(header + 2);
        if (m_stream.size() - m_position - 4 < length) {
            m_truncated = true;
            return false;
        }
        record.id = u16(header);
        record.data = m_stream.substr(m_position + 4, length);
        m_position += 4 + length;
        return true;
    }
    // The record after the current one, without moving.
    bool peek(Record& record) const
    {
        RecordCursor copy = *this;
        return copy.next(record);
    }
    bool truncated() const { return m_truncated; }

private:
    std::string_view m_stream;
    std::size_t m_position;
    bool m_truncated = false;
};

// A record with its CONTINUE records: bytes read across their boundaries, and BIFF8 strings whose characters
// resume after a boundary with a fresh option byte.
class ChunkReader {
public:
    explicit ChunkReader(std::vector<std::string_view> chunks) : m_chunks(std::move(chunks)) {}

    bool atEnd()
    {
        settle();
        return m_chunk >= m_chunks.size();
    }
    bool byte(std::uint8_t& out)
    {
        if (atEnd())
            return false;
        out = static_cast<std::uint8_t>(m_chunks[m_chunk][m_offset++]);
        return true;
    }
    bool u16le(std::uint16_t& out)
    {
        std::uint8_t a = 0, b = 0;
        if (!byte(a) || !byte(b))
            return false;
        out = static_cast<std::uint16_t>(a | (b << 8));
        return true;
    }
    bool u32le(std::uint32_t& out)
    {
        std::uint16_t a = 0, b = 0;
        if (!u16le(a) || !u16le(b))
            return false;
        out = a | (static_cast<std::uint32_t>(b) << 16);
        return true;
    }
    // Formatting runs and phonetic data cross boundaries without an option byte.
    bool skip(std::uint64_t count)
    {
        while (count > 0) {
            if (atEnd())
                return false;
            const std::size_t here =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, m_chunks[m_chunk].size() - m_offset));
            m_offset += here;
            count -= here;
        }
        return true;
    }
    // `count` characters, one or two bytes each as `wide` says. Whenever the characters go on past the end of
    // a chunk, the next chunk starts with an option byte whose bit 0 sets the width of the rest.
    bool characters(std::size_t count, bool wide, std::string& out)
    {
        Utf16Decoder decoder;
        while (count > 0) {
            if (m_chunk >= m_chunks.size())
                return false;
            const std::string_view chunk = m_chunks[m_chunk];
            const std::size_t available = chunk.size() - m_offset;
            if (wide ? available < 2 : available == 0) {
                ++m_chunk;
                m_offset = 0;
                if (m_chunk >= m_chunks.size())
                    return false;
                wide = (static_cast<unsigned char>(m_chunks[m_chunk][0]) & 1) != 0;
                m_offset = 1;
                continue;
            }
            const char* p = chunk.data() + m_offset;
            if (wide) {
                const std::size_t n = std::min(count, available / 2);
                for (std::size_t i = 0; i < n; ++i)
                    decoder.append(out, static_cast<char16_t>(u16(p + 2 * i)));
                count -= n;
                m_offset += 2 * n;
            } else {
                const std::size_t n = std::min(count, available);
                for (std::size_t i = 0; i < n; ++i) {
                    const auto b = static_cast<unsigned char>(p[i]);
                    if (b < 0x80)
                        out.push_back(static_cast<char>(b));
                    else
                        decoder.append(out, b);  // the low byte of a UTF-16 unit, i.e. Latin-1
                }
                count -= n;
                m_offset += n;
            }
        }
        decoder.finish(out);
        return true;
    }

private:
    void settle()
    {
        while (m_chunk < m_chunks.size() && m_offset >= m_chunks[m_chunk].size()) {
            ++m_chunk;
            m_offset = 0;
        }
    }

    std::vector<std::string_view> m_chunks;
    std::size_t m_chunk = 0;
    std::size_t m_offset = 0;
};

// The CONTINUE records after `first`, as chunks (the record itself first).
std::vector<std::string_view> withContinues(const Record& first, RecordCursor& cursor)
{
    std::vector<std::string_view> chunks{first.data};
    Record next;
    while (cursor.peek(next) && next.id == kContinue) {
        cursor.next(next);
        if (!next.data.empty())
            chunks.push_back(next.data);
    }
    return chunks;
}

Status damaged(const std::string& what)
{
    return Status::invalidFormat("повреждён: " + what);
}

// Decodes BIFF's text fields for one version and code page.
class TextReader {
public:
    TextReader(int version, std::uint16_t codePage) : m_version(version), m_decoder(codePage) {}

    // A string with a `lengthBytes`-byte character count: BIFF8 adds an option byte and may use UTF-16,
    // BIFF5 stores bytes of the code page. Returns false when the data is too short.
    bool read(std::string_view data, std::size_t lengthBytes, std::string& out) const
    {
        out.clear();
        if (data.size() < lengthBytes)
            return false;
        const std::size_t count = lengthBytes == 1 ? static_cast<unsigned char>(data[0]) : u16(data.data());
        data.remove_prefix(lengthBytes);
        if (m_version < 8) {
            m_decoder.append(out, data.substr(0, std::min(count, data.size())));
            return data.size() >= count;
        }
        if (data.empty())
            return count == 0;
        const auto flags = static_cast<unsigned char>(data[0]);
        std::size_t skip = 1;
        std::size_t runs = 0;
        std::size_t extension = 0;
        if (flags & 0x08) {  // rich text: run count before the characters (only in some writers' LABELs)
            if (data.size() < skip + 2)
                return false;
            runs = u16(data.data() + skip);
            skip += 2;
        }
        if (flags & 0x04) {
            if (data.size() < skip + 4)
                return false;
            extension = u32(data.data() + skip);
            skip += 4;
        }
        (void)runs;
        (void)extension;
        data.remove_prefix(skip);
        ChunkReader reader({data});
        return reader.characters(count, (flags & 1) != 0, out);
    }

    // A BIFF8 XLUnicodeString continued in CONTINUE records (long STRING and LABEL records).
    bool readContinued(std::vector<std::string_view> chunks, std::string& out) const
    {
        out.clear();
        if (m_version < 8) {
            std::string joined;
            for (std::string_view chunk : chunks)
                joined.append(chunk);
            return read(joined, 2, out);
        }
        ChunkReader reader(std::move(chunks));
        std::uint16_t count = 0;
        std::uint8_t flags = 0;
        if (!reader.u16le(count) || !reader.byte(flags))
            return false;
        std::uint16_t runs = 0;
        std::uint32_t extension = 0;
        if ((flags & 0x08) && !reader.u16le(runs))
            return false;
        if ((flags & 0x04) && !reader.u32le(extension))
            return false;
        return reader.characters(count, (flags & 1) != 0, out);
    }

    void decode(std::string_view bytes, std::string& out) const { m_decoder.append(out, bytes); }
    int version() const { return m_version; }

private:
    int m_version;
    CodePageDecoder m_decoder;
};

bool isCellRecord(std::uint16_t id)
{
    switch (id) {
    case kBlank: case kNumber: case kLabel: case kBoolErr: case kFormula: case kFormulaBiff3: case kFormulaBiff4:
    case kRk: case kMulRk: case kMulBlank: case kLabelSst: case kRString:
        return true;
    default:
        return false;
    }
}

bool isBof(std::uint16_t id) { return id == kBof || id == kBofBiff2 || id == kBofBiff3 || id == kBofBiff4; }

// Cells of one row, gathered until the row changes.
class RowBuffer {
public:
    explicit RowBuffer(RowVisitor& visitor) : m_visitor(visitor) {}

    // Call before decoding a cell of `row`: a change of row hands the finished row on, so texts kept for the
    // new cell survive.
    Status startCell(std::uint32_t row)
    {
        if (row != m_row || m_cells.empty()) {
            if (Status s = flush(); !s)
                return s;
            m_row = row;
        }
        return Status::ok();
    }
    Status add(std::uint32_t row, CellView cell)
    {
        if (Status s = startCell(row); !s)
            return s;
        m_sorted = m_sorted && (m_cells.empty() || m_cells.back().column < cell.column);
        m_cells.push_back(cell);
        return Status::ok();
    }
    // Keeps a text for the cells of the current row; the view stays valid until the row is flushed.
    std::string_view keep(std::string text)
    {
        m_texts.push_back(std::move(text));
        return m_texts.back();
    }
    Status flush()
    {
        if (m_cells.empty())
            return Status::ok();
        if (!m_sorted) {
            // Out-of-order or repeated cells: the later record of a cell wins.
            std::stable_sort(m_cells.begin(), m_cells.end(),
                             [](const CellView& a, const CellView& b) { return a.column < b.column; });
            std::vector<CellView> unique;
            for (const CellView& c : m_cells) {
                if (!unique.empty() && unique.back().column == c.column)
                    unique.back() = c;
                else
                    unique.push_back(c);
            }
            m_cells.swap(unique);
        }
        Status s = m_visitor.row(m_row, m_cells);
        m_cells.clear();
        m_texts.clear();
        m_sorted = true;
        return s;
    }
    std::uint32_t row() const { return m_row; }
    bool empty() const { return m_cells.empty(); }

private:
    RowVisitor& m_visitor;
    std::vector<CellView> m_cells;
    std::deque<std::string> m_texts;
    std::uint32_t m_row = 0;
    bool m_sorted = true;
};

// Everything a first pass over a sheet learns: the used range, whether rows come in order, the merges.
struct SheetSurvey {
    bool any = false;
    bool ordered = true;
    std::uint32_t lastRow = 0;
    std::uint32_t lastColumn = 0;
    std::vector<CellRange> merges;
};

}  // namespace

Result<BiffReader> BiffReader::open(std::string_view stream)
{
    BiffReader reader;
    reader.m_stream = stream;
    if (Status s = reader.readGlobals(); !s)
        return s;
    return reader;
}

Status BiffReader::readGlobals()
{
    RecordCursor cursor(m_stream, 0);
    Record record;
    if (!cursor.next(record))
        return Status::invalidFormat("обрезан или повреждён: нет начала книги");
    if (record.id == kBofBiff2 || record.id == kBofBiff3 || record.id == kBofBiff4)
        return Status::unsupported("сохранён в формате Excel 2.x-4.0, который не поддерживается; "
                                   "сохраните его в формате Excel 97-2003 или .xlsx");
    if (record.id != kBof || record.data.size() < 4)
        return Status::invalidFormat("не является книгой Excel: поток книги не начинается с записи BOF");
    const std::uint16_t bofVersion = u16(record.data.data());
    const std::uint16_t bofType = u16(record.data.data() + 2);
    if (bofType != kBofGlobals && bofType != 0x0100)
        return Status::unsupported("содержит один лист в формате Excel 4.0 и ранее, который не поддерживается");
    m_version = (bofVersion == kBiff8Version) ? 8 : 5;
    if (bofVersion != kBiff8Version && bofVersion != 0x0500 && bofVersion != 0)
        m_version = record.data.size() >= 16 ? 8 : 5;  // unusual version numbers: judge by the BOF size

    // The code page decodes names in BIFF5, and CODEPAGE may come after records that need it: find it first.
    m_codePage = m_version >= 8 ? 1200 : 1251;  // BIFF5 without CODEPAGE: the program's own code page
    {
        RecordCursor scan = cursor;
        Record r;
        while (scan.next(r) && r.id != kEof) {
            if (r.id == kCodePage && r.data.size() >= 2) {
                m_codePage = u16(r.data.data());
                break;
            }
            if (r.id == kFilePass)
                break;
        }
    }
    const std::uint16_t textCodePage =
        (m_codePage == 1200 || !CodePageDecoder::isKnown(m_codePage)) ? std::uint16_t{1251} : m_codePage;
    const TextReader text(m_version, textCodePage);

    std::vector<Font> fonts;
    std::map<std::uint16_t, std::string> formats;
    struct RawXf {
        std::uint16_t font = 0;
        std::uint16_t format = 0;
        HorizontalAlignment horizontal = HorizontalAlignment::General;
        bool wrap = false;
        Borders borders;
    };
    std::vector<RawXf> xfs;
    std::uint16_t activeTab = 0;
    bool sawEof = false;
    std::string scratch;

    while (cursor.next(record)) {
        const std::string_view d = record.data;
        switch (record.id) {
        case kEof:
            sawEof = true;
            break;
        case kFilePass:
            return Status::unsupported("зашифрован паролем");
        case kDateMode:
            if (d.size() >= 2)
                m_date1904 = u16(d.data()) == 1;
            break;
        case kWindow1:
            if (d.size() >= 12)
                activeTab = u16(d.data() + 10);
            break;
        case kFont: {
            Font font;
            if (d.size() >= 14) {
                font.size = u16(d.data()) / 20.0;
                font.italic = (u16(d.data() + 2) & 0x02) != 0;
                font.bold = u16(d.data() + 6) >= 700;
                std::string name;
                if (text.read(d.substr(14), 1, name))
                    font.name = std::move(name);
            }
            fonts.push_back(std::move(font));
            break;
        }
        case kFormat:
            if (d.size() >= 3) {
                std::string code;
                // BIFF8 stores an XLUnicodeString, BIFF5 a byte-counted string of the code page.
                if (text.read(d.substr(2), m_version >= 8 ? 2 : 1, code) || !code.empty())
                    formats[u16(d.data())] = std::move(code);
            }
            break;
        case kXf: {
            RawXf xf;
            if (d.size() >= 16) {
                xf.font = u16(d.data());
                xf.format = u16(d.data() + 2);
                const auto align = static_cast<unsigned char>(d[6]);
                xf.horizontal = static_cast<HorizontalAlignment>(align & 0x07);
                xf.wrap = (align & 0x08) != 0;
                if (m_version >= 8 && d.size() >= 20) {
                    const std::uint32_t lines = u32(d.data() + 10);
                    xf.borders.left = static_cast<LineStyle>(std::min<std::uint32_t>(lines & 0x0F, 13));
                    xf.borders.right = static_cast<LineStyle>(std::min<std::uint32_t>((lines >> 4) & 0x0F, 13));
                    xf.borders.top = static_cast<LineStyle>(std::min<std::uint32_t>((lines >> 8) & 0x0F, 13));
                    xf.borders.bottom = static_cast<LineStyle>(std::min<std::uint32_t>((lines >> 12) & 0x0F, 13));
                } else if (m_version < 8) {
                    const std::uint32_t fill = u32(d.data() + 8);
                    const std::uint32_t lines = u32(d.data() + 12);
                    xf.borders.bottom = static_cast<LineStyle>((fill >> 22) & 0x07);
                    xf.borders.top = static_cast<LineStyle>(lines & 0x07);
                    xf.borders.left = static_cast<LineStyle>((lines >> 3) & 0x07);
                    xf.borders.right = static_cast<LineStyle>((lines >> 6) & 0x07);
                }
            }
            xfs.push_back(xf);
            break;
        }
        case kBoundSheet:
            if (d.size() >= 7) {
                BiffSheetEntry entry;
                entry.offset = u32(d.data());
                entry.visibility = static_cast<std::uint8_t>(d[4]);
                entry.type = static_cast<std::uint8_t>(d[5]);
                text.read(d.substr(6), 1, entry.name);
                m_sheets.push_back(std::move(entry));
            }
            break;
        case kSst: {
            std::vector<std::string_view> chunks = withContinues(record, cursor);
            std::size_t total = 0;
            for (std::string_view c : chunks)
                total += c.size();
            if (record.data.size() < 8)
                break;
            chunks[0].remove_prefix(8);
            // The declared count may be wrong (it is in some files); every string needs at least 3 bytes.
            const std::size_t declared = u32(record.data.data() + 4);
            m_sst.reserve(std::min(declared, total / 3), total);
            ChunkReader reader(std::move(chunks));
            while (!reader.atEnd()) {
                std::uint16_t count = 0;
                std::uint8_t flags = 0;
                std::uint16_t runs = 0;
                std::uint32_t extension = 0;
                if (!reader.u16le(count) || !reader.byte(flags))
                    break;
                if ((flags & 0x08) && !reader.u16le(runs))
                    break;
                if ((flags & 0x04) && !reader.u32le(extension))
                    break;
                if (!reader.characters(count, (flags & 1) != 0, m_sst.arena())) {
                    m_sst.rollback();
                    break;
                }
                m_sst.commit();
                if (!reader.skip(std::uint64_t{runs} * 4) || !reader.skip(extension))
                    break;
            }
            break;
        }
        default:
            break;
        }
        if (sawEof)
            break;
    }
    if (!sawEof && m_sheets.empty())
        return Status::invalidFormat("обрезан или повреждён: описание книги не завершено");

    // Remove the sheets whose BOF lies outside the stream: nothing of them can be read.
    m_sheets.erase(std::remove_if(m_sheets.begin(), m_sheets.end(),
                                  [&](const BiffSheetEntry& e) { return e.offset >= m_stream.size(); }),
                   m_sheets.end());
    if (m_sheets.empty())
        return Status::invalidFormat("повреждён: в книге нет ни одного листа");
    m_activeSheet = activeTab < m_sheets.size() ? activeTab : 0;

    m_styles.reserve(xfs.size());
    for (const RawXf& xf : xfs) {
        Style style;
        // Font index 4 does not exist: the fifth FONT record is font 5.
        const std::size_t fontIndex = xf.font < 4 ? xf.font : xf.font - 1u;
        if (fontIndex < fonts.size())
            style.font = fonts[fontIndex];
        if (auto f = formats.find(xf.format); f != formats.end())
            style.numberFormat = f->second;
        else if (std::string_view builtin = builtinNumberFormat(xf.format); !builtin.empty())
            style.numberFormat = std::string(builtin);
        style.horizontal = xf.horizontal;
        style.wrapText = xf.wrap;
        style.borders = xf.borders;
        m_styles.push_back(std::move(style));
    }
    if (m_styles.empty())
        m_styles.emplace_back();
    m_sst.shrinkToFit();
    return Status::ok();
}

namespace {

// Reads the cell records of one sheet substream, handing decoded cells to `emit(row, CellView)`.
template <class Emit>
Status readCells(std::string_view stream, std::uint32_t offset, const TextReader& text, const StringTable& sst,
                 std::size_t styleCount, RowBuffer* buffer, Emit&& emit, std::vector<CellRange>* merges)
{
    RecordCursor cursor(stream, offset);
    Record record;
    if (!cursor.next(record) || !isBof(record.id))
        return damaged("лист не начинается с записи BOF");
    int depth = 1;
    std::string scratch;
    auto styleOf = [&](const char* p) {
        const std::uint32_t xf = u16(p);
        return xf < styleCount ? xf : 0u;
    };
    // A FORMULA with a text result waits for the STRING record after it.
    bool pendingText = false;
    std::uint32_t pendingRow = 0;
    CellView pendingCell;
    auto resolvePending = [&]() -> Status {
        if (!pendingText)
            return Status::ok();
        pendingText = false;
        pendingCell.kind = CellKind::Text;
        pendingCell.text = {};
        return emit(pendingRow, pendingCell);
    };

    while (cursor.next(record)) {
        const std::uint16_t id = record.id;
        const std::string_view d = record.data;
        if (isBof(id)) {
            ++depth;  // an embedded chart's substream: none of its records are cells of this sheet
            continue;
        }
        if (id == kEof) {
            if (--depth == 0)
                break;
            continue;
        }
        if (depth > 1)
            continue;
        if (id == kString) {
            if (pendingText) {
                pendingText = false;
                std::string value;
                text.readContinued(withContinues(record, cursor), value);
                pendingCell.kind = CellKind::Text;
                pendingCell.text = buffer ? buffer->keep(std::move(value)) : std::string_view{};
                if (Status s = emit(pendingRow, pendingCell); !s)
                    return s;
            }
            continue;
        }
        if (id == kMergedCells) {
            if (merges && d.size() >= 2) {
                const std::size_t count = std::min<std::size_t>(u16(d.data()), (d.size() - 2) / 8);
                for (std::size_t i = 0; i < count; ++i) {
                    const char* p = d.data() + 2 + 8 * i;
                    CellRange range{u16(p), u16(p + 4), u16(p + 2), u16(p + 6)};
                    if (range.firstRow <= range.lastRow && range.firstColumn <= range.lastColumn)
                        merges->push_back(range);
                }
            }
            continue;
        }
        if (!isCellRecord(id) || d.size() < 6)
            continue;
        if (Status s = resolvePending(); !s)
            return s;
        const std::uint32_t row = u16(d.data());
        const std::uint32_t column = u16(d.data() + 2);
        if (buffer) {
            if (Status s = buffer->startCell(row); !s)
                return s;
        }
        CellView cell;
        cell.column = column;
        switch (id) {
        case kMulRk:
        case kMulBlank: {
            const std::size_t each = id == kMulRk ? 6 : 2;
            if (d.size() < 6)
                break;
            const std::size_t count = (d.size() - 6) / each;
            for (std::size_t i = 0; i < count; ++i) {
                const char* p = d.data() + 4 + each * i;
                CellView c;
                c.column = column + static_cast<std::uint32_t>(i);
                if (c.column >= kMaxColumns)
                    break;
                c.style = styleOf(p);
                if (id == kMulRk) {
                    c.kind = CellKind::Number;
                    c.number = rkValue(u32(p + 2));
                }
                if (Status s = emit(row, c); !s)
                    return s;
            }
            continue;
        }
        default:
            break;
        }
        if (column >= kMaxColumns)
            continue;
        cell.style = styleOf(d.data() + 4);
        switch (id) {
        case kBlank:
            break;
        case kNumber:
            if (d.size() < 14)
                continue;
            cell.kind = CellKind::Number;
            cell.number = f64(d.data() + 6);
            break;
        case kRk:
            if (d.size() < 10)
                continue;
            cell.kind = CellKind::Number;
            cell.number = rkValue(u32(d.data() + 6));
            break;
        case kLabelSst: {
            if (d.size() < 10)
                continue;
            const std::uint32_t index = u32(d.data() + 6);
            cell.kind = CellKind::Text;
            cell.text = index < sst.size() ? sst.at(index) : std::string_view{};
            break;
        }
        case kLabel:
        case kRString: {
            std::string value;
            if (text.version() >= 8 && id == kLabel) {
                std::vector<std::string_view> chunks = withContinues(record, cursor);
                chunks[0].remove_prefix(6);
                text.readContinued(std::move(chunks), value);
            }
            else
                text.read(d.substr(6), 2, value);
            cell.kind = CellKind::Text;
            cell.text = buffer ? buffer->keep(std::move(value)) : std::string_view{};
            break;
        }
        case kBoolErr:
            if (d.size() < 8)
                continue;
            if (d[7]) {
                cell.kind = CellKind::Error;
                cell.error = errorFromCode(static_cast<std::uint8_t>(d[6]));
            } else {
                cell.kind = CellKind::Boolean;
                cell.boolean = d[6] != 0;
            }
            break;
        default: {  // FORMULA: the cached result
            if (d.size() < 14)
                continue;
            const char* result = d.data() + 6;
            if (u16(result + 6) != 0xFFFF) {
                cell.kind = CellKind::Number;
                cell.number = f64(result);
                break;
            }
            switch (static_cast<unsigned char>(result[0])) {
            case 0:
                pendingText = true;
                pendingRow = row;
                pendingCell = cell;
                continue;
            case 1:
                cell.kind = CellKind::Boolean;
                cell.boolean = result[2] != 0;
                break;
            case 2:
                cell.kind = CellKind::Error;
                cell.error = errorFromCode(static_cast<std::uint8_t>(result[2]));
                break;
            default:
                cell.kind = CellKind::Text;  // an empty text result
                break;
            }
            break;
        }
        }
        if (Status s = emit(row, cell); !s)
            return s;
    }
    return resolvePending();
}

}  // namespace

Status BiffReader::forEachRow(std::size_t index, RowVisitor& visitor) const
{
    const BiffSheetEntry& entry = m_sheets.at(index);
    const TextReader text(m_version,
                          (m_codePage == 1200 || !CodePageDecoder::isKnown(m_codePage)) ? std::uint16_t{1251} : m_codePage);

    // First pass: the used range and whether rows come in order (cheap: the stream is in memory).
    SheetSurvey survey;
    std::uint32_t previousRow = 0;
    Status surveyed = readCells(
        m_stream, entry.offset, text, m_sst, m_styles.size(), nullptr,
        [&](std::uint32_t row, const CellView& cell) {
            if (survey.any && row < previousRow)
                survey.ordered = false;
            previousRow = row;
            survey.lastRow = survey.any ? std::max(survey.lastRow, row) : row;
            survey.lastColumn = survey.any ? std::max(survey.lastColumn, cell.column) : cell.column;
            survey.any = true;
            return Status::ok();
        },
        &survey.merges);
    if (!surveyed)
        return surveyed;

    std::optional<SheetExtent> extent;
    if (survey.any)
        extent = SheetExtent{survey.lastRow, survey.lastColumn, true};
    if (Status s = visitor.beginSheet(extent); !s)
        return s;

    if (survey.ordered) {
        RowBuffer buffer(visitor);
        Status read = readCells(m_stream, entry.offset, text, m_sst, m_styles.size(), &buffer,
                                [&](std::uint32_t row, const CellView& cell) { return buffer.add(row, cell); }, nullptr);
        if (!read)
            return read;
        if (Status s = buffer.flush(); !s)
            return s;
    } else {
        // Rows out of order (rare writers): gather the sheet, then hand it over sorted.
        Sheet sheet;
        RowBuffer unused(visitor);
        Status read = readCells(m_stream, entry.offset, text, m_sst, m_styles.size(), &unused,
                                [&](std::uint32_t row, const CellView& cell) {
                                    Cell& target = sheet.cellAt(row, cell.column);
                                    target.style = cell.style;
                                    target.value.kind = cell.kind;
                                    target.value.number = cell.number;
                                    target.value.boolean = cell.boolean;
                                    target.value.error = cell.error;
                                    target.value.text.assign(cell.text);
                                    return Status::ok();
                                },
                                nullptr);
        if (!read)
            return read;
        std::vector<CellView> views;
        for (const Row& row : sheet.rows()) {
            views.clear();
            for (const Cell& c : row.cells)
                views.push_back(CellView{c.column, c.value.kind, c.style, c.value.number, c.value.boolean,
                                         c.value.error, c.value.text});
            if (Status s = visitor.row(row.index, views); !s)
                return s;
        }
    }
    if (Status s = visitor.merges(survey.merges); !s)
        return s;
    return visitor.endSheet();
}

}  // namespace core::sheet

// SPDX-License-Identifier: MIT
// Excel binary workbooks (.xlsb): the package of .xlsx with its parts as records instead of XML. Record ids
// and layouts after the published binary file format: workbook properties (1904), the sheets and the selected
// tab, shared strings, number formats and cell formats, and the cell records of each sheet, streamed.
#include "core/sheet/cell_text.h"
#include "core/sheet/readers.h"
#include "core/sheet/string_table.h"
#include "core/sheet/text_codec.h"
#include "core/sheet/xml_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace core::sheet::detail {

namespace {

// Opens a binary workbook in a zip package and streams its sheets to a visitor. init loads the
// relationships, the workbook, the styles and the shared strings, and must succeed before
// readRows, because cells refer to styles and strings by index. The binary parts go through
// eachRecord, where RecordReader cuts the inflated stream into records and Fields decodes a body.
// readCells turns cell records into cells of a RowBatcher, which streamSheet connects to the
// visitor. m_sheets and m_parts run in parallel, so one index serves both.
const InflateLimits kSheetPart{std::uint64_t{4} << 30, std::uint64_t{128} << 20, 400};
const InflateLimits kSmallPart{std::uint64_t{256} << 20, std::uint64_t{16} << 20, 400};
// Four length bytes can claim up to 256 MiB. This bound is checked before the buffer grows to hold
// the body.
constexpr std::uint32_t kMaxRecord = std::uint32_t{16} << 20;

// Record ids.
namespace rec {
constexpr std::uint32_t kRowHdr = 0x0000;
constexpr std::uint32_t kCellBlank = 0x0001;
constexpr std::uint32_t kCellRk = 0x0002;
constexpr std::uint32_t kCellError = 0x0003;
constexpr std::uint32_t kCellBool = 0x0004;
constexpr std::uint32_t kCellReal = 0x0005;
constexpr std::uint32_t kCellSt = 0x0006;
constexpr std::uint32_t kCellIsst = 0x0007;
constexpr std::uint32_t kFmlaString = 0x0008;
constexpr std::uint32_t kFmlaNum = 0x0009;
constexpr std::uint32_t kFmlaBool = 0x000A;
constexpr std::uint32_t kFmlaError = 0x000B;
// The short forms (newer writers) of the seven cell records above, in the same order, leave out the column:
// it is the one after the previous cell's.
constexpr std::uint32_t kShortBlank = 0x000C;
// The last cell id: readCells skips what lies above it, so the cell ids have to stay one unbroken
// range from 0x0001 to here.
constexpr std::uint32_t kShortIsst = 0x0012;
constexpr std::uint32_t kSstItem = 0x0013;
constexpr std::uint32_t kFmt = 0x002C;
constexpr std::uint32_t kXf = 0x002F;
constexpr std::uint32_t kBookView = 0x009E;
constexpr std::uint32_t kWbProp = 0x0099;
constexpr std::uint32_t kBundleSh = 0x009C;
constexpr std::uint32_t kMergeCell = 0x00B0;
constexpr std::uint32_t kBeginCellXfs = 0x0269;
constexpr std::uint32_t kEndCellXfs = 0x026A;
}  // namespace rec

Status damaged(std::string_view part, std::string_view what)
{
    return Status::invalidFormat("повреждён: " + std::string(what) + " в части " + std::string(part));
}

// Reads the records of a part from its stream: a 1-2 byte id and a 1-4 byte length, 7 bits a byte.
class RecordReader {
public:
    RecordReader(ZipEntryStream& stream, std::string_view part) : m_stream(stream), m_part(part) {}

    // False at the end of the part or on failure (error()).
    bool next(std::uint32_t& id, std::string_view& body)
    {
        // The id bytes are kept whole, 8 bits apart and with their flag bits, and are packed after
        // the loop. The length is packed as it is read.
        std::uint32_t values[2] = {0, 0};
        for (int field = 0; field < 2; ++field) {
            const int maxBytes = field == 0 ? 2 : 4;
            for (int i = 0;; ++i) {
                if (!ensure(1)) {
                    // The part may end only before the first byte of an id. Anywhere later the
                    // record is cut short, unless the stream itself failed and has already set the
                    // error.
                    if (field == 0 && i == 0 && m_error.isOk())
                        return false;  // the end, between records
                    if (m_error.isOk())
                        m_error = damaged(m_part, "запись оборвана");
                    return false;
                }
                // For the length, bytes 80 02 give 0 | 2 << 7 = 256.
                const auto byte = static_cast<unsigned char>(m_buffer[m_begin++]);
                if (field == 0)
                    values[0] |= static_cast<std::uint32_t>(byte) << (8 * i);
                else
                    values[1] |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
                if (!(byte & 0x80))
                    break;
                // The last permitted byte still announces another one, so the header cannot be
                // valid.
                if (i + 1 >= maxBytes) {
                    m_error = damaged(m_part, "неверный заголовок записи");
                    return false;
                }
            }
        }
        // 7 bits of the id a byte: 0x0269 is stored E9 04.
        id = (values[0] & 0x7F) | ((values[0] >> 8 & 0x7F) << 7);
        if (values[1] > kMaxRecord) {
            m_error = damaged(m_part, "слишком длинная запись");
            return false;
        }
        // This may move the buffer, so the view of the body is taken only afterwards. An empty
        // body needs no bytes and passes even at the end of the part.
        if (!ensure(values[1])) {
            if (m_error.isOk())
                m_error = damaged(m_part, "запись оборвана");
            return false;
        }
        // The view points into m_buffer and holds only until the next call, which may shift or
        // reallocate the bytes. A caller that needs them longer must copy them.
        body = std::string_view(m_buffer.data() + m_begin, values[1]);
        m_begin += values[1];
        return true;
    }
    const Status& error() const { return m_error; }

private:
    // Reads until n unread bytes lie in one piece at m_begin. False means the stream ended or
    // failed first, and m_error tells the two apart.
    bool ensure(std::size_t n)
    {
        while (m_end - m_begin < n) {
            if (m_eof)
                return false;
            // Moves the unread tail to the front so that the space behind it can be filled. The
            // two ranges may overlap, hence memmove.
            if (m_begin > 0) {
                std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
                m_end -= m_begin;
                m_begin = 0;
            }
            // Fewer than n bytes are held here, so at least 65536 stay free for the read. It is
            // never asked for zero bytes, which would look like the end of the stream.
            if (m_buffer.size() < n + 65536)
                m_buffer.resize(std::max<std::size_t>(n + 65536, std::size_t{1} << 20));
            std::size_t produced = 0;
            if (Status s = m_stream.read(m_buffer.data() + m_end, m_buffer.size() - m_end, produced); !s) {
                m_error = s;
                return false;
            }
            if (produced == 0)
                m_eof = true;
            m_end += produced;
        }
        return true;
    }

    // The stream and the characters behind the part name are borrowed, and both must outlive the
    // reader.
    ZipEntryStream& m_stream;
    std::string_view m_part;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_eof = false;
    Status m_error;
};

// Little-endian fields of a record body; reading past the end leaves ok() false.
class Fields {
public:
    explicit Fields(std::string_view body) : m_body(body) {}
    std::uint32_t u8() { return take(1); }
    std::uint32_t u16() { return take(2); }
    std::uint32_t u32() { return take(4); }
    double f64()
    {
        // The bytes are copied in stored order, which relies on a little-endian host.
        double v = 0;
        if (m_at + 8 > m_body.size()) {
            m_ok = false;
            return 0;
        }
        std::memcpy(&v, m_body.data() + m_at, 8);
        m_at += 8;
        return v;
    }
    // XLWideString: a count of UTF-16 units and the units; `nullable` takes 0xFFFFFFFF for none.
    bool wide(std::string& out, bool nullable = false)
    {
        out.clear();
        const std::uint32_t n = u32();
        // With nullable, the count 0xFFFFFFFF succeeds and leaves the string empty. Without it,
        // the same count goes on to the length check.
        if (!m_ok || (nullable && n == 0xFFFFFFFF))
            return m_ok;
        // The remaining bytes are halved instead of doubling n, which would wrap in 32 bits:
        // 0x80000000 units would seem to need 0 bytes.
        if (n > (m_body.size() - m_at) / 2) {
            m_ok = false;
            return false;
        }
        // A character above U+FFFF takes two units, so one decoder sees the whole string and is
        // finished only after the last unit.
        Utf16Decoder decoder;
        for (std::size_t i = 0; i < n; ++i) {
            const auto lo = static_cast<unsigned char>(m_body[m_at + 2 * i]);
            const auto hi = static_cast<unsigned char>(m_body[m_at + 2 * i + 1]);
            decoder.append(out, static_cast<char16_t>(lo | hi << 8));
        }
        decoder.finish(out);
        m_at += 2 * std::size_t{n};
        return true;
    }
    bool ok() const { return m_ok; }

private:
    // A read past the end gives 0 and consumes nothing. m_ok is never set back to true, so callers
    // can read several fields in a row and check once at the end.
    std::uint32_t take(std::size_t n)
    {
        if (m_at + n > m_body.size()) {
            m_ok = false;
            return 0;
        }
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(m_body[m_at + i])) << (8 * i);
        m_at += n;
        return v;
    }
    std::string_view m_body;
    std::size_t m_at = 0;
    bool m_ok = true;
};

// Unpacks a number from 32 bits. Bit 1 chooses a 30-bit integer over the top of a double, and bit
// 0 divides the result by 100. For example, 49383 is 12345 * 4 + 3, which gives 12345 / 100 =
// 123.45.
double rkValue(std::uint32_t rk)
{
    double v = 0;
    if (rk & 2) {
        // The shift is done on the signed value to keep the sign: 0xFFFFFFFE is -2 and gives -1.
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        // The flag bits are masked off and the rest becomes the high half of the double, with a
        // zero low half: 0x3FF00000 gives 1.0.
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&v, &bits, 8);
    }
    return (rk & 1) ? v / 100 : v;
}

// The listed codes are cast as they are, so the values of ErrorCode must equal the codes in the
// file. Other codes become NA.
ErrorCode errorOf(std::uint32_t code)
{
    switch (code) {
    case 0x00:
    case 0x07:
    case 0x0F:
    case 0x17:
    case 0x1D:
    case 0x24:
    case 0x2A: return static_cast<ErrorCode>(code);
    default: return ErrorCode::NA;
    }
}

// The relationships of a part (XML in .xlsb as in .xlsx): id to target.
class Relationships final : public XmlHandler {
public:
    struct Entry {
        std::string type;  // the last path segment of the type ("worksheet", "sharedStrings")
        std::string target;
    };
    std::map<std::string, Entry> byId;
    void startElement(std::string_view name, XmlAttributes attributes) override
    {
        if (name != "Relationship")
            return;
        std::string_view type = attribute(attributes, "Type").value_or("");
        if (const std::size_t slash = type.rfind('/'); slash != std::string_view::npos)
            type.remove_prefix(slash + 1);
        // A repeated Id replaces the earlier entry.
        byId[std::string(attribute(attributes, "Id").value_or(""))] =
            Entry{std::string(type), std::string(attribute(attributes, "Target").value_or(""))};
    }
    void endElement(std::string_view) override {}
};

// A target relative to the folder of `base` ("xl/workbook.bin"), or absolute from the package root.
std::string resolve(std::string_view base, std::string_view target)
{
    // From "xl/workbook.bin", the target "worksheets/sheet1.bin" gives "xl/worksheets/sheet1.bin",
    // and "../a.bin" gives "a.bin".
    std::string path;
    if (!target.empty() && target.front() == '/') {
        target.remove_prefix(1);
    } else if (const std::size_t slash = base.rfind('/'); slash != std::string_view::npos) {
        path = std::string(base.substr(0, slash + 1));
    }
    path += target;
    // Fold "a/../b" the way package names are meant.
    std::vector<std::string> segments;
    std::size_t at = 0;
    // When the path is empty or ends in a slash, the last pass sees an empty segment, which is
    // dropped below.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string segment = path.substr(at, end - at);
        // A ".." at the root has nothing to remove and is ignored.
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        at = end + 1;
    }
    std::string out;
    for (const std::string& s : segments)
        out += (out.empty() ? "" : "/") + s;
    return out;
}

class XlsbFile final : public WorkbookFile {
public:
    XlsbFile(std::unique_ptr<ByteSource> source, std::string name)
        : WorkbookFile(FileFormat::Xlsb, std::move(name)), m_source(std::move(source))
    {}

    Status init()
    {
        auto zip = ZipReader::open(*m_source);
        if (!zip)
            return zip.status();
        m_zip = std::make_unique<ZipReader>(std::move(zip.value()));
        const std::string workbookPart = "xl/workbook.bin";
        Relationships rels;
        // This part may be absent. The strings and styles then keep their default names, but the
        // sheets have no targets and read as empty.
        if (const ZipEntry* entry = m_zip->find("xl/_rels/workbook.bin.rels")) {
            auto text = m_zip->readEntry(*entry, kSmallPart);
            if (!text)
                return text.status();
            if (Status s = parseXml(*text, rels, entry->name); !s)
                return s;
        }
        std::string stringsPart = "xl/sharedStrings.bin", stylesPart = "xl/styles.bin";
        for (const auto& [id, r] : rels.byId) {
            if (r.type == "sharedStrings")
                stringsPart = resolve(workbookPart, r.target);
            else if (r.type == "styles")
                stylesPart = resolve(workbookPart, r.target);
        }
        std::size_t activeTab = 0;
        Status s = eachRecord(workbookPart, [&](std::uint32_t id, std::string_view body) {
            Fields f(body);
            if (id == rec::kWbProp) {
                // A body too short for the field reads as 0, which leaves the 1904 date system
                // off.
                m_date1904 = f.u32() & 1;
            } else if (id == rec::kBundleSh) {
                const std::uint32_t state = f.u32();
                (void)f.u32();
                std::string relId, name;
                // The relationship id may be null but the name may not. A null id leaves relId
                // empty.
                f.wide(relId, true);
                f.wide(name);
                if (!f.ok())
                    return damaged(workbookPart, "неверная запись листа");
                auto r = rels.byId.find(relId);
                const bool worksheet = r != rels.byId.end() && r->second.type == "worksheet";
                // A sheet without a relationship still gets an entry in both vectors, with an
                // empty path. Leaving it out would shift the later sheets and the selected tab.
                m_sheets.push_back(SheetInfo{name, state != 0, worksheet});
                m_parts.push_back(r != rels.byId.end() ? resolve(workbookPart, r->second.target) : std::string());
            } else if (id == rec::kBookView && activeTab == 0) {
                // Six 32-bit fields, 24 bytes in all, come before the selected tab.
                for (int i = 0; i < 6; ++i)
                    (void)f.u32();
                const std::uint32_t tab = f.u32();
                // A short record is ignored. While the tab is still 0, a later view record can set
                // it, so the first nonzero one wins.
                if (f.ok())
                    activeTab = tab;
            }
            return Status::ok();
        });
        if (!s)
            return s;
        if (m_sheets.empty())
            return Status::invalidFormat("повреждён: в книге нет ни одного листа");
        // A tab beyond the last sheet falls back to the first sheet.
        m_activeSheet = activeTab < m_sheets.size() ? activeTab : 0;

        std::vector<Style> styles;
        if (m_zip->find(stylesPart)) {
            // Formats are looked up as each cell format is read, so a format record counts only
            // for the cell formats that come after it.
            std::map<std::uint32_t, std::string> formats;
            // Records with the same id also describe named cell styles in a group of their own.
            // Cells index only the group between these two markers, so counting the others would
            // shift every style.
            bool inCellXfs = false;
            s = eachRecord(stylesPart, [&](std::uint32_t id, std::string_view body) {
                Fields f(body);
                if (id == rec::kFmt) {
                    const std::uint32_t index = f.u16();
                    std::string code;
                    // An unreadable format code is left out without failing the workbook.
                    if (f.wide(code))
                        formats[index] = code;
                } else if (id == rec::kBeginCellXfs) {
                    inCellXfs = true;
                } else if (id == rec::kEndCellXfs) {
                    inCellXfs = false;
                } else if (id == rec::kXf && inCellXfs) {
                    (void)f.u16();
                    const std::uint32_t format = f.u16();
                    Style style;
                    // A code from the file wins over the built-in one with the same number. If
                    // neither exists, the style keeps its default format.
                    if (auto found = formats.find(format); found != formats.end())
                        style.numberFormat = found->second;
                    else if (std::string_view builtin = builtinNumberFormat(static_cast<int>(format)); !builtin.empty())
                        style.numberFormat = std::string(builtin);
                    // Added even when no format was found, because the position in this list is
                    // the index that cells store.
                    styles.push_back(std::move(style));
                }
                return Status::ok();
            });
            if (!s)
                return s;
        }
        setStyles(std::move(styles));

        if (m_zip->find(stringsPart)) {
            std::string text;
            s = eachRecord(stringsPart, [&](std::uint32_t id, std::string_view body) {
                if (id != rec::kSstItem)
                    return Status::ok();
                Fields f(body);
                (void)f.u8();
                // An unreadable string fails the load, unlike a number format: skipping it would
                // shift the index of every string after it.
                if (!f.wide(text))
                    return damaged(stringsPart, "неверная строка");
                m_strings.add(text);
                return Status::ok();
            });
            if (!s)
                return s;
            m_strings.shrinkToFit();
        }
        return Status::ok();
    }

protected:
    Status readRows(std::size_t index, RowVisitor& visitor) override
    {
        // at() throws on an index out of range. The same index is then good for m_sheets, which
        // has the same length.
        const std::string& part = m_parts.at(index);
        const ZipEntry* entry = part.empty() ? nullptr : m_zip->find(part);
        // The sheet is begun before its part is checked, so a sheet with no part, or one that is
        // not a worksheet, reaches the visitor as an empty sheet and not as an error.
        if (Status s = visitor.beginSheet(std::nullopt); !s)
            return s;
        if (!entry || !m_sheets[index].worksheet)
            return visitor.endSheet();
        // Each call of the lambda makes its own batcher and opens the part anew, so no row or
        // column position carries over from one call to another.
        return streamSheet(visitor, kMaxLoadedCells,
                           [&](RowVisitor& into, bool requireOrder, std::vector<CellRange>& merges, bool& outOfOrder) {
                               RowBatcher batcher(into, requireOrder);
                               Status s = readCells(*entry, batcher, merges);
                               // Cells still held in the batcher have no later row to send them
                               // on. The flush runs only after success, so an earlier error is not
                               // replaced.
                               if (s && !batcher.flush())
                                   s = batcher.error();
                               // Set before returning on both paths, so the caller learns of
                               // misplaced rows even when reading failed.
                               outOfOrder = batcher.outOfOrder();
                               return s;
                           });
    }

private:
    // Passes the records of a part to visit in file order and stops at the first failure. The body
    // is valid only during the call, so visit must copy what it keeps.
    template<class Visit>
    Status eachRecord(const std::string& part, Visit&& visit, bool prefetch = false)
    {
        const ZipEntry* entry = m_zip->find(part);
        if (!entry)
            return Status::invalidFormat("повреждён: в архиве нет части " + part);
        // Only the workbook part is held to the small limits. Styles, shared strings and sheets
        // get the large ones.
        auto stream = m_zip->openEntry(*entry, part == "xl/workbook.bin" ? kSmallPart : kSheetPart, prefetch);
        if (!stream)
            return stream.status();
        RecordReader reader(*stream.value(), entry->name);
        std::uint32_t id = 0;
        std::string_view body;
        while (reader.next(id, body))
            if (Status s = visit(id, body); !s)
                return s;
        // The loop ends both at the end of the part and on a read failure. The reader's status, ok
        // in the first case, tells which.
        return reader.error();
    }

    Status readCells(const ZipEntry& entry, RowBatcher& batcher, std::vector<CellRange>& merges)
    {
        // Cell records do not name their row, so the row of the last header and the next column
        // are kept from record to record.
        std::uint32_t row = 0;
        std::uint32_t nextColumn = 0;
        std::string text;
        const std::string part = entry.name;
        return eachRecord(
            part,
            [&](std::uint32_t id, std::string_view body) -> Status {
                Fields f(body);
                if (id == rec::kRowHdr) {
                    row = f.u32();
                    // A short cell that comes first in a row therefore lands in column 0.
                    nextColumn = 0;
                    if (!f.ok() || row >= kMaxRows)
                        return Status::limitExceeded("отвергнут: номер строки вне пределов листа");
                    return Status::ok();
                }
                if (id == rec::kMergeCell) {
                    // The file stores both rows before both columns, while CellRange takes them
                    // corner by corner.
                    const std::uint32_t r1 = f.u32(), r2 = f.u32(), c1 = f.u32(), c2 = f.u32();
                    // A reversed, truncated or out-of-range merge is dropped without failing the
                    // sheet, and so are merges past the first million.
                    if (f.ok() && r1 <= r2 && c1 <= c2 && r2 < kMaxRows && c2 < kMaxColumns && merges.size() < 1000000)
                        merges.push_back(CellRange{r1, c1, r2, c2});
                    return Status::ok();
                }
                if (id > rec::kShortIsst || id == rec::kRowHdr)
                    return Status::ok();
                const bool isShort = id >= rec::kShortBlank;
                // A short record starts directly with the style, so no column may be read from it.
                const std::uint32_t column = isShort ? nextColumn : f.u32();
                // The style index is the low 24 bits; the upper 8 are not part of it.
                const std::uint32_t style = f.u32() & 0xFFFFFF;
                // Maps the short ids onto the full ones so that one switch serves both: 0x0C -
                // 0x0B = 1 for a blank cell, 0x12 - 0x0B = 7 for a shared string.
                if (isShort)
                    id -= rec::kShortBlank - rec::kCellBlank;
                if (!f.ok() || column >= kMaxColumns)
                    return damaged(part, "неверная запись ячейки");
                // A cell is handed over in three steps: startCell for its row, next for the slot
                // to fill, and added once it is complete. A damaged record returns before the last
                // step.
                if (!batcher.startCell(row))
                    return batcher.error();
                CellView& cell = batcher.next();
                cell.column = column;
                // Set after full and short cells alike, so the two forms can be mixed in a row.
                nextColumn = column + 1;
                // An unknown style index falls back to style 0.
                cell.style = style < m_styles.size() ? style : 0;
                switch (id) {
                case rec::kCellBlank: cell.kind = CellKind::Empty; break;
                case rec::kCellRk:
                    cell.kind = CellKind::Number;
                    cell.number = rkValue(f.u32());
                    break;
                case rec::kCellError:
                // A formula record keeps its last result where a plain cell keeps its value, so
                // both share a branch. The formula behind the result is not read.
                case rec::kFmlaError:
                    cell.kind = CellKind::Error;
                    cell.error = errorOf(f.u8());
                    break;
                case rec::kCellBool:
                case rec::kFmlaBool:
                    cell.kind = CellKind::Boolean;
                    cell.boolean = f.u8() != 0;
                    break;
                case rec::kCellReal:
                case rec::kFmlaNum:
                    cell.kind = CellKind::Number;
                    cell.number = f.f64();
                    break;
                case rec::kCellSt:
                case rec::kFmlaString:
                    cell.kind = CellKind::Text;
                    f.wide(text);
                    // The next text cell overwrites text, so the cell takes its view from the
                    // batcher and not from this string.
                    cell.text = batcher.keep(text);
                    break;
                case rec::kCellIsst: {
                    const std::uint32_t isst = f.u32();
                    cell.kind = CellKind::Text;
                    if (isst < m_strings.size()) {
                        // The view points into m_strings, which does not change after init, and
                        // persistent marks it as outliving the batch.
                        cell.text = m_strings.at(isst);
                        cell.persistent = true;
                    } else {
                        // An index past the table makes the cell blank instead of failing the
                        // sheet.
                        cell.kind = CellKind::Empty;
                    }
                    break;
                }
                default: break;
                }
                // One check covers all the value reads in the switch, since a failed read is
                // remembered.
                if (!f.ok())
                    return damaged(part, "неверная запись ячейки");
                // The stored bits can spell an infinity or a NaN, which no sheet cell can show as
                // a number; such a cell becomes blank.
                if (cell.kind == CellKind::Number && !std::isfinite(cell.number))
                    cell.kind = CellKind::Empty;
                batcher.added();
                return Status::ok();
            },
            true);
    }

    // The zip reader works on this source, so it is declared first and destroyed last.
    std::unique_ptr<ByteSource> m_source;
    std::unique_ptr<ZipReader> m_zip;
    std::vector<std::string> m_parts;
    // Filled in file order by init. Cells hold views into it, so it must stay unchanged while they
    // are in use.
    StringTable m_strings;
};

}  // namespace

// The caller gets only a fully loaded workbook. If init fails, the object is destroyed here
// together with the source it took over.
Result<std::unique_ptr<WorkbookFile>> openXlsbFile(std::unique_ptr<ByteSource> source, std::string name)
{
    auto file = std::make_unique<XlsbFile>(std::move(source), std::move(name));
    if (Status s = file->init(); !s)
        return s;
    return std::unique_ptr<WorkbookFile>(std::move(file));
}

}  // namespace core::sheet::detail

// SPDX-License-Identifier: MIT
// Reader of Excel 2.x, 3.0 and 4.0 files: a bare BIFF2, BIFF3 or BIFF4 worksheet stream, or the BIFF4
// workbook form, whose globals hold each sheet's substream after a SHEETHDR record. These versions store
// every number format in FORMAT records, numbered in file order, and 8-bit text of the CODEPAGE's page.
#include "core/sheet/readers.h"

#include "core/sheet/row_visitor.h"
#include "core/sheet/text_codec.h"
#include "core/util/little_endian.h"

#include <algorithm>
#include <cstring>

namespace core::sheet::detail {

namespace {

using util::le16;
using util::le32;

// Record ids ([MS-XLS] 2.3 and the Excel 2.x-4.0 file format notes; ids shared with BIFF5 keep their value).
constexpr std::uint16_t kBof2 = 0x0009, kBof3 = 0x0209, kBof4 = 0x0409, kEof = 0x000A;
constexpr std::uint16_t kDimensions2 = 0x0000, kBlank2 = 0x0001, kInteger2 = 0x0002, kNumber2 = 0x0003,
                        kLabel2 = 0x0004, kBoolErr2 = 0x0005, kFormula2 = 0x0006, kString2 = 0x0007;
constexpr std::uint16_t kBlank = 0x0201, kNumber = 0x0203, kLabel = 0x0204, kBoolErr = 0x0205,
                        kFormula3 = 0x0206, kFormula4 = 0x0406, kString = 0x0207, kRk = 0x027E;
constexpr std::uint16_t kCodePage = 0x0042, kDateMode = 0x0022, kFormat2 = 0x001E, kFormat4 = 0x041E,
                        kXf2 = 0x0043, kXf3 = 0x0243, kXf4 = 0x0443, kIxfe = 0x0044,
                        kBoundSheet = 0x0085, kSheetHeader = 0x008F, kWindow1 = 0x003D;
constexpr std::uint16_t kBofWorkbook = 0x0100;
// Cursor::next refuses a longer length field before taking the data, so a damaged length ends the
// walk with a fault instead of swallowing the records after it.
constexpr std::size_t kMaxRecordData = 2080;  // the record size these versions allow
constexpr std::uint32_t kColumns = 256;
// 80 shifted left by 20 is 83,886,080 bytes. The error text shifts it back by 20 to print 80, so a
// new limit should stay a whole number of mebibytes.
constexpr std::uint64_t kMaxStream = std::uint64_t{80} << 20;

// Puts one prefix before the reason, so that structural faults found in the globals and in a
// sheet's cells read alike.
Status damaged(const std::string& what) { return Status::invalidFormat("повреждён: " + what); }

// Also accepts 0x0809, the BOF id of BIFF5. init then takes the file as version 4, since that is
// its answer for any BOF other than BIFF2's and BIFF3's, and readCells treats the id as the start
// of another substream.
bool isBof(std::uint16_t id) { return id == kBof2 || id == kBof3 || id == kBof4 || id == 0x0809; }

struct Record {
    std::uint16_t id = 0;
    // A view into the stream, not a copy: it holds as long as the source's bytes do, so whatever
    // must outlive the walk has to be copied out.
    std::string_view data;
    std::size_t at = 0;
};

// Walks records; stops at the end, or where records cannot be (then fault() says why).
class Cursor {
public:
    Cursor(std::string_view stream, std::size_t position) : m_stream(stream), m_position(position) {}
    // Gives false both at a regular end and on a fault, so callers must look at fault() after the
    // loop. The record and the position change only on success: after a failure r still holds the
    // previous record and position() still points at the header that was refused.
    bool next(Record& r)
    {
        if (m_position >= m_stream.size())
            return false;
        if (m_stream.size() - m_position < 4)
            return fail("запись выходит за конец файла");
        const std::uint16_t id = le16(m_stream.data() + m_position);
        const std::size_t length = le16(m_stream.data() + m_position + 2);
        // The length is compared with what remains after the four header bytes. The test above has
        // made sure those four exist, so the subtraction cannot wrap below zero.
        if (length > kMaxRecordData || m_stream.size() - m_position - 4 < length)
            return fail(length > kMaxRecordData ? "запись длиннее допустимого" : "запись выходит за конец файла");
        if (id >= 0x1100 || (id >= 0x0900 && id < 0x1000))
            return fail("запись неизвестного вида");
        // A run of zero bytes reads as empty records of id 0 (BIFF2's DIMENSIONS is id 0, never empty).
        const bool zero = id == 0 && length == 0;
        // One empty record of id 0 is let through and the second in a row is a fault. Eight zero
        // bytes at a record boundary therefore end the walk, while four followed by a real record
        // do not.
        if (zero && m_previousZero)
            return fail("нули на месте записей");
        m_previousZero = zero;
        r = Record{id, m_stream.substr(m_position + 4, length), m_position};
        m_position += 4 + length;
        return true;
    }
    const char* fault() const { return m_fault; }
    std::size_t position() const { return m_position; }

private:
    bool fail(const char* why)
    {
        m_fault = why;
        return false;
    }
    std::string_view m_stream;
    std::size_t m_position;
    const char* m_fault = nullptr;
    bool m_previousZero = false;
};

// Serves both BOOLERR cells and cached formula results. A code outside the list becomes NA, so an
// unknown error still shows as an error cell and does not stop the reading.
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

// Copies the bytes because a record's data can begin at any address, where reading through a
// double pointer would be undefined. The bytes are taken in the machine's own order, so this
// expects a little-endian host.
double f64(const char* p)
{
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

// Bit 1 chooses a 30-bit signed integer over the top 30 bits of a double, and bit 0 asks for a
// division by 100. For example 0x134B has both bits set: 4939 >> 2 is 1234, and the result is
// 12.34. 0x3FF00001 has only bit 0 set: the masked bits make 1.0, and the result is 0.01.
double rkValue(std::uint32_t rk)
{
    double value;
    if (rk & 2) {
        // The cast to a signed type comes before the shift so that the sign is kept: 0xFFFFFFFE
        // gives -1, where an unsigned shift would give 1073741823.
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, 8);
    }
    if (rk & 1)
        value /= 100;
    return value;
}

struct SheetRange {
    std::string name;
    std::size_t begin = 0;  // the sheet's BOF
    std::size_t end = 0;    // where its EOF must end: its SHEETHDR's length, or the stream's end
};

// init must succeed before rows are read: it takes over the source, walks the globals once and
// leaves the code page, the style count and the sheet ranges. readRows then walks one range by
// itself, with a cursor of its own and without changing those members.
class OldBiffFile final : public WorkbookFile {
public:
    // Biff4 is what the base class is told for all three versions, as the true one is not known
    // until init has read the BOF. m_version holds it from then on.
    OldBiffFile(std::string name) : WorkbookFile(FileFormat::Biff4, std::move(name)) {}

    Status init(std::unique_ptr<ByteSource> source)
    {
        m_source = std::move(source);
        // The view points into the bytes held by m_source, so the source must stay in this object
        // as long as m_stream or any view cut from it is in use.
        m_stream = m_source->view();
        Cursor cursor(m_stream, 0);
        Record bof;
        // An empty stream gives false without a fault. bof then keeps id 0 and no data, and the
        // next test reports the missing BOF.
        if (!cursor.next(bof) && cursor.fault())
            return Status::invalidFormat(std::string("обрезан или повреждён: ") + cursor.fault());
        if (!isBof(bof.id) || bof.data.size() < 4)
            return Status::invalidFormat("не является книгой Excel: нет записи BOF");
        m_version = bof.id == kBof2 ? 2 : bof.id == kBof3 ? 3 : 4;
        const bool workbook = m_version == 4 && le16(bof.data.data() + 2) == kBofWorkbook;
        // The globals of a worksheet file are its own first records; those of the workbook form end where the
        // first SHEETHDR's sheet begins.
        std::vector<std::string> names;
        std::vector<std::size_t> headers;
        std::vector<std::uint64_t> ends;
        Record r;
        std::uint16_t activeTab = 0;
        // One loop serves both layouts. A worksheet file leaves it at its first cell record or
        // EOF, and its cells are left for readCells. In the workbook form the loop steps over the
        // sheets and goes on to the globals' own EOF or the end of the stream.
        while (cursor.next(r)) {
            const std::string_view d = r.data;
            if (r.id == kEof)
                break;
            if (!workbook && isCellRecord(r.id))
                break;
            switch (r.id) {
            case kCodePage:
                if (d.size() >= 2)
                    m_codePage = le16(d.data());
                break;
            case kDateMode:
                if (d.size() >= 2)
                    m_date1904 = le16(d.data()) == 1;
                break;
            case kWindow1:
                if (d.size() >= 12)
                    activeTab = le16(d.data() + 10);
                break;
            case kFormat2:
            case kFormat4: {
                const std::size_t at = r.id == kFormat4 ? 2 : 0;
                // The first half of the test guards the read of the length byte in the second. A
                // BIFF4 record has two more bytes before that length: for the code 0.00 it must
                // hold at least 2 + 1 + 4 = 7 bytes, and an id 0x001E record at least 5.
                if (d.size() <= at || d.size() < at + 1 + static_cast<unsigned char>(d[at]))
                    return damaged("формат числа выходит за конец записи");
                // Stored as raw bytes and decoded after the loop, because a CODEPAGE record may
                // still follow. The position in this list is the format's number, so an entry must
                // not be dropped or reordered.
                m_formatCodes.emplace_back(d.substr(at + 1, static_cast<unsigned char>(d[at])));
                break;
            }
            case kXf2:
                if (d.size() >= 3)
                    m_xfFormats.push_back(static_cast<std::uint8_t>(d[2]) & 0x3F);
                break;
            case kXf3:
            case kXf4:
                if (d.size() >= 2)
                    m_xfFormats.push_back(static_cast<std::uint8_t>(d[1]));
                break;
            case kBoundSheet:
                if (workbook && d.size() >= 1 && d.size() >= 1u + static_cast<unsigned char>(d[0]))
                    names.emplace_back(d.substr(1, static_cast<unsigned char>(d[0])));
                break;
            case kSheetHeader:
                // The sheet's substream follows; its length tells where the globals go on.
                if (!workbook || d.size() < 5)
                    return damaged("заголовок листа");
                // After the SHEETHDR has been read, the cursor stands on the first byte of the
                // sheet. The position has to be taken here, before the cursor is replaced. If it
                // is 1000 and the length is 500, the sheet covers 1000 to 1499 and the globals go
                // on at 1500.
                headers.push_back(cursor.position());
                ends.push_back(cursor.position() + std::uint64_t{le32(d.data())});
                // The sum is made in 64 bits so that a huge length cannot wrap where size_t has
                // 32. Passing this test is also what lets the end be narrowed to size_t when the
                // ranges are built.
                if (cursor.position() + std::uint64_t{le32(d.data())} > m_stream.size())
                    return damaged("лист выходит за конец файла");
                // A new Cursor, not a moved one, so the memory of a preceding zero record does not
                // carry over from before the sheet.
                cursor = Cursor(m_stream, cursor.position() + le32(d.data()));
                break;
            default:
                break;
            }
        }
        if (cursor.fault())
            return damaged(cursor.fault());
        // Built after the loop, when the code page is final. An unknown page falls back to 1251,
        // and readCells repeats the same choice so that sheet names, formats and cell text are
        // decoded alike.
        const CodePageDecoder decoder(CodePageDecoder::isKnown(m_codePage) ? m_codePage : 1251);
        if (workbook) {
            if (headers.empty())
                return damaged("в книге нет ни одного листа");
            // Headers and names are matched by their order in the globals. A sheet with no name,
            // or an empty one, is called by its number counted from 1, so the first becomes
            // Sheet1.
            for (std::size_t i = 0; i < headers.size(); ++i) {
                std::string name;
                decoder.append(name, i < names.size() ? std::string_view(names[i]) : std::string_view{});
                if (name.empty())
                    name = "Sheet" + std::to_string(i + 1);
                if (headers[i] + 4 > m_stream.size() || !isBof(le16(m_stream.data() + headers[i])))
                    return damaged("лист не начинается с записи BOF");
                m_ranges.push_back(SheetRange{name, headers[i], static_cast<std::size_t>(ends[i])});
            }
        } else {
            // The whole stream is the range, BOF included. readCells thus passes over the global
            // records again and ignores them, since they are not cell records.
            m_ranges.push_back(SheetRange{"Sheet1", 0, m_stream.size()});
        }
        for (const SheetRange& s : m_ranges)
            m_sheets.push_back(SheetInfo{s.name, false, true});
        // An active tab beyond the last sheet falls back to the first one. There is at least one
        // sheet at this point, so index 0 exists.
        m_activeSheet = activeTab < m_sheets.size() ? activeTab : 0;
        m_formatsOf = m_version == 2;
        // One style per XF; BIFF2 cells name their format themselves (six bits of it), so there a style is
        // a format: the FORMAT records' in file order, else the built-in one of that number.
        std::vector<Style> styles;
        // BIFF2 cells carry a six-bit format number, so 64 styles cover 0 to 63 and no style in
        // such a file can miss the table, however few FORMAT records it has.
        const std::size_t count = m_formatsOf ? 64 : m_xfFormats.size();
        for (std::size_t i = 0; i < count; ++i) {
            Style style;
            const std::size_t format = m_formatsOf ? i : m_xfFormats[i];
            // The number is looked up in the file's own list first. With three FORMAT records,
            // numbers 0 to 2 come from the file and number 3 from the built-in table. If that has
            // no entry either, the style keeps its default format.
            if (format < m_formatCodes.size())
                decoder.append(style.numberFormat, m_formatCodes[format]);
            else if (std::string_view builtin = builtinNumberFormat(static_cast<int>(format)); !builtin.empty())
                style.numberFormat = std::string(builtin);
            styles.push_back(std::move(style));
        }
        // Taken before the placeholder style is added below. A count of zero therefore still tells
        // readCells that the file had no XF records, while index 0 is nevertheless a valid style.
        m_styleCount = styles.size();
        if (styles.empty())
            styles.emplace_back();
        setStyles(std::move(styles));
        return Status::ok();
    }

protected:
    Status readRows(std::size_t sheet, RowVisitor& visitor) override
    {
        if (Status s = visitor.beginSheet(std::nullopt); !s)
            return s;
        // The callback makes a new batcher, and readCells a new cursor, so a call starts again
        // from the sheet's BOF and keeps nothing from an earlier one. beginSheet stays outside and
        // is not repeated with it.
        return streamSheet(visitor, kMaxSortedCells,
                           [&](RowVisitor& into, bool requireOrder, std::vector<CellRange>&, bool& outOfOrder) {
                               RowBatcher batcher(into, requireOrder);
                               Status read = readCells(m_ranges.at(sheet), batcher);
                               // The flag is handed over even when reading failed. The last rows
                               // are flushed only after a complete read in order, and an error
                               // from readCells takes precedence over one from the flush.
                               outOfOrder = batcher.outOfOrder();
                               if (read && !outOfOrder && !batcher.flush())
                                   return batcher.error();
                               return read;
                           });
    }

private:
    // This list has two uses: it ends the globals of a worksheet file in init and selects the
    // records that readCells decodes. An id added here without a case of its own in readCells
    // would be read there as a FORMULA.
    static bool isCellRecord(std::uint16_t id)
    {
        switch (id) {
        case kBlank2: case kInteger2: case kNumber2: case kLabel2: case kBoolErr2: case kFormula2:
        case kBlank: case kNumber: case kLabel: case kBoolErr: case kFormula3: case kFormula4: case kRk:
            return true;
        default:
            return false;
        }
    }

    Status readCells(const SheetRange& range, RowBatcher& batcher) const
    {
        const CodePageDecoder decoder(CodePageDecoder::isKnown(m_codePage) ? m_codePage : 1251);
        // The view is cut at the sheet's end but still starts at 0. Records cannot run into the
        // next sheet, and positions remain offsets in the whole stream, which the check after EOF
        // relies on.
        Cursor cursor(m_stream.substr(0, range.end), range.begin);
        Record r;
        if (!cursor.next(r) || !isBof(r.id))
            return damaged("лист не начинается с записи BOF");
        // No limit until a DIMENSIONS record gives one. The bound is exclusive: with 10, rows 0 to
        // 9 pass and row 10 is damage. A stored zero is ignored, so it sets no limit.
        std::uint32_t rowsEnd = UINT32_MAX;
        std::uint8_t ixfe = 0;
        // The formula cell waiting for its STRING record. It has been taken from the batcher but
        // not yet reported with added(), so it must be finished before another cell is started.
        CellView* pending = nullptr;
        // Decodes into a buffer that is emptied first and can be used again. The zero test looks
        // at the decoded text, so a zero character is refused in labels and formula results alike.
        auto text = [&](std::string_view bytes, std::string& out) -> Status {
            out.clear();
            decoder.append(out, bytes);
            if (out.find('\0') != std::string::npos)
                return damaged("нулевой символ в тексте");
            return Status::ok();
        };
        auto resolvePending = [&] {  // a text result whose STRING record never came: none was stored
            if (pending) {
                pending->kind = CellKind::Text;
                batcher.formulaWithoutValue();
                batcher.added();
                pending = nullptr;
            }
        };
        bool ended = false;
        std::string value;
        while (cursor.next(r)) {
            const std::uint16_t id = r.id;
            const std::string_view d = r.data;
            if (id == kEof) {
                ended = true;
                break;
            }
            if (isBof(id))
                return damaged("лист не завершён записью EOF");
            if (id == kDimensions2 || id == 0x0200) {
                if (d.size() >= 4 && le16(d.data() + 2) > 0)
                    rowsEnd = le16(d.data() + 2);
                continue;
            }
            if (id == kIxfe) {
                if (d.size() >= 2)
                    ixfe = static_cast<std::uint8_t>(le16(d.data()));
                continue;
            }
            // A STRING record with no formula waiting is ignored. Records that are not cells may
            // stand between the formula and its text, because they leave pending untouched.
            if (id == kString || id == kString2) {
                if (pending) {
                    const std::size_t lengthBytes = id == kString2 ? 1 : 2;
                    if (d.size() < lengthBytes)
                        return damaged("строка выходит за конец записи");
                    const std::size_t count = lengthBytes == 1 ? static_cast<unsigned char>(d[0]) : le16(d.data());
                    if (d.size() < lengthBytes + count)
                        return damaged("строка выходит за конец записи");
                    if (Status s = text(d.substr(lengthBytes, count), value); !s)
                        return s;
                    pending->kind = CellKind::Text;
                    // value is overwritten by the next string, so the cell takes the text that the
                    // batcher keeps and not a view of this buffer.
                    pending->text = batcher.keep(value);
                    batcher.added();
                    pending = nullptr;
                }
                continue;
            }
            if (!isCellRecord(id))
                continue;
            // The cell ids below 0x0100 are BIFF2's. Their head is row, column and three attribute
            // bytes, 7 in all; the later ones have row, column and a two-byte XF index, 6 in all.
            // The choice follows the record's id, not m_version.
            const bool biff2 = id < 0x0100;
            const std::size_t head = biff2 ? 7 : 6;
            if (d.size() < head)
                return damaged("запись ячейки неверной длины");
            // Must come before startCell and next: the waiting cell belongs before this one, and
            // pending points at the batcher's current cell.
            resolvePending();
            const std::uint32_t row = le16(d.data());
            const std::uint32_t column = le16(d.data() + 2);
            if (column >= kColumns || row >= rowsEnd)
                return damaged("ячейка вне объявленных границ листа");
            // The cell's style: BIFF2 names the format in its attributes (and the XF, 63 meaning the IXFE
            // record before it); later versions give the XF.
            std::uint32_t style = 0;
            if (biff2) {
                style = static_cast<std::uint8_t>(d[5]) & 0x3F;
                (void)ixfe;
            } else {
                style = le16(d.data() + 4);
            }
            // With XF records present, an index past the last one is damage. Without any, each
            // index is mapped to the placeholder style that init added.
            if (style >= m_styleCount) {
                if (m_styleCount > 0)
                    return damaged("ссылка на несуществующий формат ячейки");
                style = 0;  // no XF records: every cell general
            }
            const std::string_view rest = d.substr(head);
            if (!batcher.startCell(row))
                return batcher.error();
            CellView& cell = batcher.next();
            cell.column = column;
            cell.style = style;
            switch (id) {
            case kBlank2:
            case kBlank:
                if (!rest.empty())
                    return damaged("запись ячейки неверной длины");
                break;
            case kInteger2:
                if (rest.size() != 2)
                    return damaged("запись ячейки неверной длины");
                cell.kind = CellKind::Number;
                // The value is unsigned, so the range is 0 to 65535; a negative number cannot come
                // from this record.
                cell.number = le16(rest.data());
                break;
            case kNumber2:
            case kNumber:
                if (rest.size() != 8)
                    return damaged("запись ячейки неверной длины");
                cell.kind = CellKind::Number;
                cell.number = f64(rest.data());
                break;
            case kRk:
                if (rest.size() != 4)
                    return damaged("запись ячейки неверной длины");
                cell.kind = CellKind::Number;
                cell.number = rkValue(le32(rest.data()));
                break;
            case kLabel2:
            case kLabel: {
                const std::size_t lengthBytes = biff2 ? 1 : 2;
                if (rest.size() < lengthBytes)
                    return damaged("строка выходит за конец записи");
                const std::size_t count = biff2 ? static_cast<unsigned char>(rest[0]) : le16(rest.data());
                if (rest.size() < lengthBytes + count)
                    return damaged("строка выходит за конец записи");
                if (Status s = text(rest.substr(lengthBytes, count), value); !s)
                    return s;
                cell.kind = CellKind::Text;
                cell.text = batcher.keep(value);
                break;
            }
            case kBoolErr2:
            case kBoolErr:
                if (rest.size() != 2)
                    return damaged("запись ячейки неверной длины");
                // The second byte tells an error from a boolean, and the first holds the code or
                // the value. In a cached formula result the order differs: the kind is in byte 0
                // and the value in byte 2.
                if (rest[1]) {
                    cell.kind = CellKind::Error;
                    cell.error = errorFromCode(static_cast<std::uint8_t>(rest[0]));
                } else {
                    cell.kind = CellKind::Boolean;
                    cell.boolean = rest[0] != 0;
                }
                break;
            default: {  // FORMULA: the cached result, then flags and the parsed expression
                if (rest.size() < 8 + (biff2 ? 2u : 4u))
                    return damaged("запись ячейки неверной длины");
                // The result is a plain double unless its top two bytes are 0xFFFF. A double with
                // those bits would be a NaN, so no finite number can be mistaken for the marker.
                if (le16(rest.data() + 6) != 0xFFFF) {
                    cell.kind = CellKind::Number;
                    cell.number = f64(rest.data());
                    break;
                }
                switch (static_cast<unsigned char>(rest[0])) {
                case 0:
                    pending = &cell;  // the text follows in a STRING record
                    // This continues the while loop and so skips added() below. The cell is
                    // reported when its STRING record arrives, or by resolvePending at the next
                    // cell or the end of the sheet.
                    continue;
                case 1:
                    cell.kind = CellKind::Boolean;
                    cell.boolean = rest[2] != 0;
                    break;
                case 2:
                    cell.kind = CellKind::Error;
                    cell.error = errorFromCode(static_cast<std::uint8_t>(rest[2]));
                    break;
                default:
                    // Any other kind becomes a text cell with no text assigned, and no STRING
                    // record is waited for.
                    cell.kind = CellKind::Text;
                    break;
                }
                break;
            }
            }
            batcher.added();
        }
        // The last formula of the sheet may still be waiting here, as there was no later cell to
        // settle it.
        resolvePending();
        if (cursor.fault())
            return damaged(cursor.fault());
        // Reached without a fault when the range stops exactly between two records, so a file cut
        // at a record boundary is still reported as truncated.
        if (!ended)
            return Status::invalidFormat("обрезан или повреждён: лист не завершён");
        // The sheet ends where its SHEETHDR says, or the file does (zeros may pad it).
        const std::string_view rest = m_stream.substr(cursor.position(), range.end - cursor.position());
        if (rest.find_first_not_of('\0') != std::string_view::npos)
            return damaged("лист не кончается там, где должен");
        return Status::ok();
    }

    std::unique_ptr<ByteSource> m_source;
    std::string_view m_stream;
    int m_version = 4;
    std::uint16_t m_codePage = 1251;
    std::vector<std::string> m_formatCodes;
    std::vector<std::uint32_t> m_xfFormats;
    bool m_formatsOf = false;
    std::size_t m_styleCount = 0;
    std::vector<SheetRange> m_ranges;
};

}  // namespace

Result<std::unique_ptr<WorkbookFile>> openOldBiffStream(std::unique_ptr<ByteSource> source, std::string name)
{
    // Checked before anything is read, so the buffer below is at most 80 MB and its size fits
    // size_t.
    if (source->size() > kMaxStream)
        return Status::limitExceeded("слишком велик: больше " + std::to_string(kMaxStream >> 20) + " МБ");
    // A source with no view is not in memory. It is read whole and wrapped, because init and the
    // cursors work on one continuous view. An empty file also comes this way and is then refused
    // by init for want of a BOF.
    if (source->view().empty()) {
        std::string bytes(static_cast<std::size_t>(source->size()), '\0');
        if (!source->read(0, bytes.data(), bytes.size()))
            return Status::ioError("не удалось прочитать");
        source = std::make_unique<MemorySource>(std::move(bytes));
    }
    auto file = std::make_unique<OldBiffFile>(std::move(name));
    if (Status s = file->init(std::move(source)); !s)
        return s;
    return std::unique_ptr<WorkbookFile>(std::move(file));
}

}  // namespace core::sheet::detail

// SPDX-License-Identifier: MIT
// BIFF records (internal to the BIFF5/BIFF8 reader): ids, the fields' offsets, the record cursor, CONTINUE
// chunks and the text fields, and the checks that tell a sound record from damage.
#pragma once

#include "core/sheet/row_visitor.h"
#include "core/sheet/text_codec.h"
#include "core/sheet/workbook.h"
#include "core/util/little_endian.h"
#include "core/util/status.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::sheet::biff {

using util::le16;
using util::le32;


// Record ids ([MS-XLS] 2.3; BIFF5 uses the same numbers).
inline constexpr std::uint16_t kBof = 0x0809;
inline constexpr std::uint16_t kBofBiff2 = 0x0009;
inline constexpr std::uint16_t kBofBiff3 = 0x0209;
inline constexpr std::uint16_t kBofBiff4 = 0x0409;
inline constexpr std::uint16_t kEof = 0x000A;
inline constexpr std::uint16_t kContinue = 0x003C;
inline constexpr std::uint16_t kCodePage = 0x0042;
inline constexpr std::uint16_t kDateMode = 0x0022;
inline constexpr std::uint16_t kFilePass = 0x002F;
inline constexpr std::uint16_t kWindow1 = 0x003D;
inline constexpr std::uint16_t kFont = 0x0031;
inline constexpr std::uint16_t kFormat = 0x041E;
inline constexpr std::uint16_t kXf = 0x00E0;
inline constexpr std::uint16_t kBoundSheet = 0x0085;
inline constexpr std::uint16_t kSst = 0x00FC;
inline constexpr std::uint16_t kExtSst = 0x00FF;
inline constexpr std::uint16_t kBlank = 0x0201;
inline constexpr std::uint16_t kNumber = 0x0203;
inline constexpr std::uint16_t kLabel = 0x0204;
inline constexpr std::uint16_t kBoolErr = 0x0205;
inline constexpr std::uint16_t kFormula = 0x0006;
inline constexpr std::uint16_t kFormulaBiff3 = 0x0206;
inline constexpr std::uint16_t kFormulaBiff4 = 0x0406;
inline constexpr std::uint16_t kString = 0x0207;
inline constexpr std::uint16_t kRk = 0x027E;
inline constexpr std::uint16_t kMulRk = 0x00BD;
inline constexpr std::uint16_t kMulBlank = 0x00BE;
inline constexpr std::uint16_t kLabelSst = 0x00FD;
inline constexpr std::uint16_t kRString = 0x00D6;
inline constexpr std::uint16_t kMergedCells = 0x00E5;
inline constexpr std::uint16_t kIndex = 0x020B;
inline constexpr std::uint16_t kRowInfo = 0x0208;
inline constexpr std::uint16_t kDbCell = 0x00D7;
inline constexpr std::uint16_t kDimensions = 0x0200;

// Fields by offset. Every cell record begins with its row, column and XF; its value follows.
inline constexpr std::size_t kCellRow = 0, kCellColumn = 2, kCellXf = 4, kCellValue = 6;
// BOOLERR: the value, then whether it is an error code.
inline constexpr std::size_t kBoolErrIsError = 7;
// FORMULA: the cached result (8 bytes) at kCellValue, flags, a cache word, the expression's length.
inline constexpr std::size_t kFormulaExpressionLength = 20, kFormulaHeader = 22;
// MULRK and MULBLANK: per cell an XF (and an RK value), from the first column's field on.
inline constexpr std::size_t kMulCells = 4;
// XF: font and format indexes, then the alignment byte.
inline constexpr std::size_t kXfFont = 0, kXfFormat = 2, kXfAlignment = 6;
// BOUNDSHEET: the sheet's BOF position, visibility, type, then its name.
inline constexpr std::size_t kSheetOffset = 0, kSheetVisibility = 4, kSheetType = 5, kSheetName = 6;

inline constexpr std::uint16_t kBiff8Version = 0x0600;
// BIFF5 and BIFF8 sheets have 256 columns (A to IV): a cell record beyond them is damage, not data.
inline constexpr std::uint32_t kBiffColumns = 256;
inline constexpr std::uint16_t kBofGlobals = 0x0005;
// FORMAT records number the codes they add from 164 on; below are the built-in ones, some never written.
inline constexpr std::uint16_t kFirstCustomFormat = 164;
// The text of the shared-string table kept in memory at most.
inline constexpr std::size_t kMaxSharedText = std::size_t{40} << 20;

using util::le16;
using util::le32;

inline double f64(const char* p)
{
    double d;
    std::memcpy(&d, p, 8);  // BIFF is little-endian, as are the machines we build for
    return d;
}

inline double rkValue(std::uint32_t rk)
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

inline ErrorCode errorFromCode(std::uint8_t code)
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

// BIFF has no checksums: a damaged stream shows itself only in records that cannot be. The largest record
// data BIFF8 allows (BIFF5 and earlier stay below it), and the run of zero bytes that a lost or blanked
// sector leaves (two empty records of id 0: one alone occurs in some writers' files).
inline constexpr std::size_t kMaxRecordData = 8224;

// Record ids lie in two ranges: the workbook's and sheets' (up to the BIFF8 "future records" at 0x08xx)
// and the charts' (0x10xx). Bytes that are not records mostly fall outside them.
inline bool knownId(std::uint16_t id) { return id < 0x0900 || (id >= 0x1000 && id < 0x1100); }

// Walks the records of a stream; stops at its end, or where the records cannot be read on: then fault()
// says why (a record cut short or too long, a run of zeros).
class RecordCursor {
public:
    RecordCursor(std::string_view stream, std::size_t position) : m_stream(stream), m_position(position) {}

    bool next(Record& record)
    {
        if (m_position >= m_stream.size())
            return false;
        if (m_stream.size() - m_position < 4)
            return fail("запись выходит за конец потока книги");
        const char* header = m_stream.data() + m_position;
        const std::uint16_t id = le16(header);
        const std::size_t length = le16(header + 2);
        if (length > kMaxRecordData)
            return fail("запись длиннее допустимого");
        if (!knownId(id))
            return fail("запись неизвестного вида");
        if (m_stream.size() - m_position - 4 < length)
            return fail("запись выходит за конец потока книги");
        const bool zero = id == 0 && length == 0;
        if (zero && m_previousZero)
            return fail("нули на месте записей");
        m_previousZero = zero;
        record.id = id;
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
    // Why next() stopped before the end of the stream; null when it reached the end.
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
    // The bytes left in the current chunk, without moving; advance() steps over some of them.
    std::string_view rest()
    {
        settle();
        return m_chunk < m_chunks.size() ? m_chunks[m_chunk].substr(m_offset) : std::string_view();
    }
    // Requires: count <= rest().size().
    void advance(std::size_t count) { m_offset += count; }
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
                // Written through a pointer into room for three bytes a unit: appending byte by byte costs
                // more than the decoding itself. Surrogates go through the decoder, which pairs them.
                std::size_t base = out.size();
                out.resize(base + 3 * n);
                char* w = out.data() + base;
                for (std::size_t i = 0; i < n; ++i) {
                    const char16_t unit = static_cast<char16_t>(le16(p + 2 * i));
                    if (decoder.pending() || (unit >= 0xD800 && unit <= 0xDFFF)) {
                        out.resize(static_cast<std::size_t>(w - out.data()));
                        decoder.append(out, unit);
                        base = out.size();
                        out.resize(base + 3 * (n - i - 1));
                        w = out.data() + base;
                    } else if (unit < 0x80) {
                        *w++ = static_cast<char>(unit);
                    } else if (unit < 0x800) {
                        *w++ = static_cast<char>(0xC0 | (unit >> 6));
                        *w++ = static_cast<char>(0x80 | (unit & 0x3F));
                    } else {
                        *w++ = static_cast<char>(0xE0 | (unit >> 12));
                        *w++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
                        *w++ = static_cast<char>(0x80 | (unit & 0x3F));
                    }
                }
                out.resize(static_cast<std::size_t>(w - out.data()));
                count -= n;
                m_offset += 2 * n;
            } else {
                const std::size_t n = std::min(count, available);
                std::size_t i = 0;
                while (i < n) {
                    std::size_t run = i;
                    while (run < n && static_cast<unsigned char>(p[run]) < 0x80)
                        ++run;
                    out.append(p + i, run - i);
                    if (run < n) {
                        const auto b = static_cast<unsigned char>(p[run]);  // the low byte of a UTF-16 unit: Latin-1
                        const char pair[2] = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
                        out.append(pair, 2);
                        ++run;
                    }
                    i = run;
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

// The characters of a short BIFF8 string that lies whole in one chunk, appended to `out` as UTF-8 the way
// ChunkReader::characters() would: the shared-string table is mostly such strings, and read by the tens
// of thousands. False, with `out` as it was, for one holding a surrogate (left to characters(), which
// pairs them); `nul` tells of a NUL character.
inline constexpr std::size_t kShortString = 512;
inline bool appendShortString(std::string_view bytes, bool wide, std::string& out, bool& nul)
{
    // Eight bytes (or four UTF-16 units) at a time while they are ASCII and not NUL, the most common case
    // for codes and numbers kept as text; the word test is the classic zero-byte one.
    constexpr std::uint64_t kLow = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    char buffer[3 * kShortString];
    char* w = buffer;
    bool zero = false;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    if (wide) {
        const char* const last = p + bytes.size() / 2 * 2;
        while (last - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // Each unit below 0x80 and not zero: no bit above the low seven, every unit's low byte non-zero.
            if ((word & 0xFF80FF80FF80FF80ull) != 0 ||
                ((word - 0x0001000100010001ull) & ~word & 0x0080008000800080ull) != 0)
                break;
            w[0] = static_cast<char>(word);
            w[1] = static_cast<char>(word >> 16);
            w[2] = static_cast<char>(word >> 32);
            w[3] = static_cast<char>(word >> 48);
            w += 4;
            p += 8;
        }
        for (; p < last; p += 2) {
            const unsigned unit = le16(p);
            if (unit < 0x80) {
                zero = zero || unit == 0;
                *w++ = static_cast<char>(unit);
            } else if (unit < 0x800) {
                w[0] = static_cast<char>(0xC0 | (unit >> 6));
                w[1] = static_cast<char>(0x80 | (unit & 0x3F));
                w += 2;
            } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                return false;
            } else {
                w[0] = static_cast<char>(0xE0 | (unit >> 12));
                w[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
                w[2] = static_cast<char>(0x80 | (unit & 0x3F));
                w += 3;
            }
        }
    } else {
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & kHigh) != 0 || ((word - kLow) & ~word & kHigh) != 0)
                break;
            std::memcpy(w, p, 8);
            w += 8;
            p += 8;
        }
        for (; p < end; ++p) {
            const auto b = static_cast<unsigned char>(*p);  // the low byte of a UTF-16 unit: Latin-1
            if (b < 0x80) {
                zero = zero || b == 0;
                *w++ = static_cast<char>(b);
            } else {
                w[0] = static_cast<char>(0xC0 | (b >> 6));
                w[1] = static_cast<char>(0x80 | (b & 0x3F));
                w += 2;
            }
        }
    }
    out.append(buffer, static_cast<std::size_t>(w - buffer));
    nul = zero;
    return true;
}

// The CONTINUE records after `first`, as chunks (the record itself first).
inline std::vector<std::string_view> withContinues(const Record& first, RecordCursor& cursor)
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

inline Status damaged(const std::string& what)
{
    return Status::invalidFormat("повреждён: " + what);
}

// Decodes BIFF's text fields for one version and code page.
class TextReader {
public:
    // `declared` is the CODEPAGE record's value: 1200 in a BIFF5 stream (one writer's) means that strings
    // with characters beyond ASCII hold UTF-16LE bytes, counted in bytes; the others stay 8-bit. Such
    // bytes show as control characters, which 8-bit text does not hold (but for tab and line breaks).
    TextReader(int version, std::uint16_t codePage, std::uint16_t declared = 0)
        : m_version(version), m_decoder(codePage), m_utf16Bytes(version < 8 && declared == 1200)
    {
    }

    // A string with a `lengthBytes`-byte character count: BIFF8 adds an option byte and may use UTF-16,
    // BIFF5 stores bytes of the code page. Returns false when the data is too short.
    bool read(std::string_view data, std::size_t lengthBytes, std::string& out) const
    {
        out.clear();
        if (data.size() < lengthBytes)
            return false;
        const std::size_t count = lengthBytes == 1 ? static_cast<unsigned char>(data[0]) : le16(data.data());
        data.remove_prefix(lengthBytes);
        if (m_version < 8) {
            const std::string_view bytes = data.substr(0, std::min(count, data.size()));
            if (m_utf16Bytes && bytes.size() % 2 == 0 &&
                std::any_of(bytes.begin(), bytes.end(), [](char c) {
                    return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
                })) {
                Utf16Decoder decoder;
                for (std::size_t i = 0; i < bytes.size(); i += 2)
                    decoder.append(out, static_cast<char16_t>(le16(bytes.data() + i)));
                decoder.finish(out);
            } else {
                m_decoder.append(out, bytes);
            }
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
            runs = le16(data.data() + skip);
            skip += 2;
        }
        if (flags & 0x04) {
            if (data.size() < skip + 4)
                return false;
            extension = le32(data.data() + skip);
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
    bool m_utf16Bytes;
};

inline bool isCellRecord(std::uint16_t id)
{
    switch (id) {
    case kBlank: case kNumber: case kLabel: case kBoolErr: case kFormula: case kFormulaBiff3: case kFormulaBiff4:
    case kRk: case kMulRk: case kMulBlank: case kLabelSst: case kRString:
        return true;
    default:
        return false;
    }
}

inline bool isBof(std::uint16_t id) { return id == kBof || id == kBofBiff2 || id == kBofBiff3 || id == kBofBiff4; }

// Cell records too short for their kind are skipped (MULRK and MULBLANK are judged by their cell count).
inline bool tooShort(std::uint16_t id, std::size_t size)
{
    switch (id) {
    case kNumber: case kFormula: case kFormulaBiff3: case kFormulaBiff4: return size < 14;
    case kRk: case kLabelSst: return size < 10;
    case kBoolErr: return size < 8;
    default: return size < 6;
    }
}

// Whether a BIFF5/BIFF8 cell record has the size its kind has: the fixed ones exactly, the lists of cells
// whole, a formula with room for its parsed expression.
inline bool wellSized(std::uint16_t id, std::string_view d)
{
    switch (id) {
    case kBlank: return d.size() == 6;
    case kBoolErr: return d.size() == 8;
    case kRk: case kLabelSst: return d.size() == 10;
    case kNumber: return d.size() == 14;
    case kMulRk: return d.size() >= 12 && (d.size() - 6) % 6 == 0;
    case kMulBlank: return d.size() >= 8 && d.size() % 2 == 0;
    case kFormula:
        return d.size() >= kFormulaHeader && kFormulaHeader + le16(d.data() + kFormulaExpressionLength) <= d.size();
    case kLabel: case kRString: return d.size() >= 8;
    default: return !tooShort(id, d.size());
    }
}

// Whether a FORMULA record's parsed expression can be one: every token begins with a nonzero id and holds
// at most ten bytes of operands, so the expression neither starts with a zero byte nor holds a run of
// sixteen (a blanked sector inside a long formula shows so; its cached result would read as 0).
inline bool soundExpression(std::string_view d)
{
    const std::string_view expression = d.substr(kFormulaHeader);
    if (le16(d.data() + kFormulaExpressionLength) > 0 && expression[0] == '\0')
        return false;
    return expression.find(std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16)) == std::string_view::npos;
}

// The used range the sheet's DIMENSIONS record declares, if it comes before the cells (a hint only).
inline std::optional<SheetExtent> declaredExtent(std::string_view stream, std::uint32_t offset, int version)
{
    RecordCursor cursor(stream, offset);
    Record record;
    if (!cursor.next(record))
        return std::nullopt;
    for (int i = 0; i < 64 && cursor.next(record); ++i) {
        if (isCellRecord(record.id) || record.id == kEof)
            break;
        if (record.id != kDimensions)
            continue;
        const std::string_view d = record.data;
        std::uint32_t lastRowPlusOne = 0, lastColumnPlusOne = 0;
        if (version >= 8 && d.size() >= 12) {
            lastRowPlusOne = le32(d.data() + 4);
            lastColumnPlusOne = le16(d.data() + 10);
        } else if (d.size() >= 8) {
            lastRowPlusOne = le16(d.data() + 2);
            lastColumnPlusOne = le16(d.data() + 6);
        }
        if (lastRowPlusOne == 0 || lastColumnPlusOne == 0 || lastRowPlusOne > kMaxRows ||
            lastColumnPlusOne > kBiffColumns)
            return std::nullopt;
        return SheetExtent{lastRowPlusOne - 1, lastColumnPlusOne - 1u, false};
    }
    return std::nullopt;
}


}  // namespace core::sheet::biff

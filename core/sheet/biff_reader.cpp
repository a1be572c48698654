// SPDX-License-Identifier: MIT
// Reader of BIFF5 and BIFF8 workbook streams.
#include "core/sheet/biff_reader.h"

#include "core/sheet/crypto.h"
#include "core/sheet/text_codec.h"

#include <algorithm>
#include <cstring>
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
constexpr std::uint16_t kIndex = 0x020B;
constexpr std::uint16_t kRowInfo = 0x0208;
constexpr std::uint16_t kDbCell = 0x00D7;
constexpr std::uint16_t kDimensions = 0x0200;

constexpr std::uint16_t kBiff8Version = 0x0600;
// BIFF5 and BIFF8 sheets have 256 columns (A to IV): a cell record beyond them is damage, not data.
constexpr std::uint32_t kBiffColumns = 256;
constexpr std::uint16_t kBofGlobals = 0x0005;
// FORMAT records number the codes they add from 164 on; below are the built-in ones, some never written.
constexpr std::uint16_t kFirstCustomFormat = 164;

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

// BIFF has no checksums: a damaged stream shows itself only in records that cannot be. The largest record
// data BIFF8 allows (BIFF5 and earlier stay below it), and the run of zero bytes that a lost or blanked
// sector leaves (two empty records of id 0: one alone occurs in some writers' files).
constexpr std::size_t kMaxRecordData = 8224;

// Record ids lie in two ranges: the workbook's and sheets' (up to the BIFF8 "future records" at 0x08xx)
// and the charts' (0x10xx). Bytes that are not records mostly fall outside them.
bool knownId(std::uint16_t id) { return id < 0x0900 || (id >= 0x1000 && id < 0x1100); }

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
        const std::uint16_t id = u16(header);
        const std::size_t length = u16(header + 2);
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
                for (std::size_t i = 0; i < n; ++i) {
                    const char16_t unit = static_cast<char16_t>(u16(p + 2 * i));
                    if (unit < 0x80 && !decoder.pending()) {
                        out.push_back(static_cast<char>(unit));
                    } else if (unit < 0x800 && !decoder.pending()) {
                        out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
                        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
                    } else {
                        decoder.append(out, unit);
                    }
                }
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
                        out.push_back(static_cast<char>(0xC0 | (b >> 6)));
                        out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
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
        const std::size_t count = lengthBytes == 1 ? static_cast<unsigned char>(data[0]) : u16(data.data());
        data.remove_prefix(lengthBytes);
        if (m_version < 8) {
            const std::string_view bytes = data.substr(0, std::min(count, data.size()));
            if (m_utf16Bytes && bytes.size() % 2 == 0 &&
                std::any_of(bytes.begin(), bytes.end(), [](char c) {
                    return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
                })) {
                Utf16Decoder decoder;
                for (std::size_t i = 0; i < bytes.size(); i += 2)
                    decoder.append(out, static_cast<char16_t>(u16(bytes.data() + i)));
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
    bool m_utf16Bytes;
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

// Cell records too short for their kind are skipped (MULRK and MULBLANK are judged by their cell count).
bool tooShort(std::uint16_t id, std::size_t size)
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
bool wellSized(std::uint16_t id, std::string_view d)
{
    switch (id) {
    case kBlank: return d.size() == 6;
    case kBoolErr: return d.size() == 8;
    case kRk: case kLabelSst: return d.size() == 10;
    case kNumber: return d.size() == 14;
    case kMulRk: return d.size() >= 12 && (d.size() - 6) % 6 == 0;
    case kMulBlank: return d.size() >= 8 && d.size() % 2 == 0;
    case kFormula: return d.size() >= 22 && 22u + u16(d.data() + 20) <= d.size();
    case kLabel: case kRString: return d.size() >= 8;
    default: return !tooShort(id, d.size());
    }
}

// The used range the sheet's DIMENSIONS record declares, if it comes before the cells (a hint only).
std::optional<SheetExtent> declaredExtent(std::string_view stream, std::uint32_t offset, int version)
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
            lastRowPlusOne = u32(d.data() + 4);
            lastColumnPlusOne = u16(d.data() + 10);
        } else if (d.size() >= 8) {
            lastRowPlusOne = u16(d.data() + 2);
            lastColumnPlusOne = u16(d.data() + 6);
        }
        if (lastRowPlusOne == 0 || lastColumnPlusOne == 0 || lastRowPlusOne > kMaxRows || lastColumnPlusOne > kBiffColumns)
            return std::nullopt;
        return SheetExtent{lastRowPlusOne - 1, lastColumnPlusOne - 1u, false};
    }
    return std::nullopt;
}

}  // namespace

Result<BiffReader> BiffReader::open(std::string_view stream)
{
    BiffReader reader;
    reader.m_stream = stream;
    Status s = reader.readGlobals();
    if (!s && !reader.m_filePass.empty() && reader.m_decrypted.empty()) {
        // Excel opens workbooks encrypted with its built-in password without asking; so do we.
        if (!reader.decryptWithDefaultPassword())
            return s;
        reader.m_sheets.clear();
        reader.m_styles.clear();
        reader.m_sst = StringTable();
        reader.m_date1904 = false;
        s = reader.readGlobals();
    }
    if (!s)
        return s;
    return reader;
}

bool BiffReader::decryptWithDefaultPassword()
{
    // FILEPASS for RC4 (MS-OFFCRYPTO "Office binary document RC4"): type 1, version 1.1, salt, encrypted
    // verifier and its encrypted MD5 hash, 16 bytes each.
    const std::string_view fp = m_filePass;
    if (m_version < 8 || fp.size() < 54 || u16(fp.data()) != 1 || u16(fp.data() + 2) != 1 || u16(fp.data() + 4) != 1)
        return false;
    const std::string_view salt = fp.substr(6, 16);
    std::string password;
    for (char c : std::string_view("VelvetSweatshop")) {
        password.push_back(c);
        password.push_back('\0');
    }
    const auto h0 = md5(password);
    std::string buffer;
    for (int i = 0; i < 16; ++i) {
        buffer.append(reinterpret_cast<const char*>(h0.data()), 5);
        buffer.append(salt);
    }
    const auto h1 = md5(buffer);
    const std::string base(reinterpret_cast<const char*>(h1.data()), 5);
    auto blockCipher = [&](std::uint32_t block) {
        std::string key = base;
        for (int i = 0; i < 4; ++i)
            key.push_back(static_cast<char>((block >> (8 * i)) & 0xFF));
        const auto k = md5(key);
        return Rc4(std::string_view(reinterpret_cast<const char*>(k.data()), 16));
    };
    Rc4 check = blockCipher(0);
    std::string verifier(16, '\0'), hash(16, '\0');
    for (int i = 0; i < 16; ++i)
        verifier[i] = static_cast<char>(static_cast<std::uint8_t>(fp[22 + i]) ^ check.next());
    for (int i = 0; i < 16; ++i)
        hash[i] = static_cast<char>(static_cast<std::uint8_t>(fp[38 + i]) ^ check.next());
    const auto expected = md5(verifier);
    if (std::memcmp(expected.data(), hash.data(), 16) != 0)
        return false;

    // Every record after FILEPASS has its data encrypted, except the few that must be readable before
    // decryption and the sheet offsets of BOUNDSHEET; the key stream runs over the whole stream by position,
    // headers included, and changes every 1024 bytes.
    m_decrypted.allocate(m_stream.size());
    std::memcpy(m_decrypted.data(), m_stream.data(), m_stream.size());
    char* data = m_decrypted.data();
    std::uint32_t block = UINT32_MAX;
    std::uint8_t keystream[1024];
    auto keyAt = [&](std::size_t position) {
        const auto b = static_cast<std::uint32_t>(position / 1024);
        if (b != block) {
            block = b;
            Rc4 cipher = blockCipher(b);
            for (std::uint8_t& k : keystream)
                k = cipher.next();
        }
        return keystream[position % 1024];
    };
    for (std::size_t pos = m_encryptedFrom; pos + 4 <= m_stream.size();) {
        const std::uint16_t id = u16(data + pos);
        const std::size_t length = std::min<std::size_t>(u16(data + pos + 2), m_stream.size() - pos - 4);
        const bool plain = id == kBof || id == kFilePass || id == 0x0194 || id == 0x0195 || id == 0x00E1 ||
                           id == 0x0196 || id == 0x0138;
        if (!plain)
            for (std::size_t i = id == kBoundSheet ? 4 : 0; i < length; ++i)
                data[pos + 4 + i] = static_cast<char>(static_cast<std::uint8_t>(data[pos + 4 + i]) ^ keyAt(pos + 4 + i));
        pos += 4 + length;
    }
    m_stream = m_decrypted.view();
    return true;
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
    const TextReader text(m_version, textCodePage, m_codePage);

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
            if (!m_decrypted.empty())
                break;  // already decrypted: the record only marks where encryption began
            m_filePass = std::string(d);
            m_encryptedFrom = cursor.position();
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
            // Every string must end within the record and its CONTINUEs, and the last one exactly at their end.
            ChunkReader reader(std::move(chunks));
            while (!reader.atEnd()) {
                std::uint16_t count = 0;
                std::uint8_t flags = 0;
                std::uint16_t runs = 0;
                std::uint32_t extension = 0;
                const std::size_t from = m_sst.byteSize();
                if (!reader.u16le(count) || !reader.byte(flags) || ((flags & 0x08) && !reader.u16le(runs)) ||
                    ((flags & 0x04) && !reader.u32le(extension)) ||
                    !reader.characters(count, (flags & 1) != 0, m_sst.arena()))
                    return damaged("строка общей таблицы выходит за конец записи");
                if (std::string_view(m_sst.arena()).find('\0', from) != std::string_view::npos)
                    return damaged("нулевой символ в тексте");
                m_sst.commit();
                if (!reader.skip(std::uint64_t{runs} * 4) || !reader.skip(extension))
                    return damaged("строка общей таблицы выходит за конец записи");
            }
            // More strings than declared: bytes that were not strings read as some (a run of zeros reads as
            // empty ones). Fewer occur: a writer that put the count of references there.
            if (declared > 0 && m_sst.size() > declared)
                return damaged("в общей таблице строк больше, чем объявлено");
            break;
        }
        default:
            break;
        }
        if (sawEof)
            break;
    }
    if (cursor.fault())
        return damaged(cursor.fault());
    if (!sawEof)
        return Status::invalidFormat("обрезан или повреждён: описание книги не завершено");
    if (m_sheets.empty())
        return Status::invalidFormat("повреждён: в книге нет ни одного листа");
    if (Status s = checkSubstreams(cursor.position()); !s)
        return s;
    m_activeSheet = activeTab < m_sheets.size() ? activeTab : 0;

    m_xfCount = xfs.size();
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
        else if (xf.format >= kFirstCustomFormat)
            return damaged("ссылка на несуществующий числовой формат");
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

Status BiffReader::checkSubstreams(std::uint64_t globalsEnd)
{
    // The substreams lie end to end: the globals, then each sheet at the offset its BOUNDSHEET gives, the
    // last one ending the stream (writers may pad it with zeros). Where each sheet ends is checked as it is
    // read; here, that every offset is the start of a substream.
    m_bounds.clear();
    for (const BiffSheetEntry& e : m_sheets)
        m_bounds.push_back(e.offset);
    std::sort(m_bounds.begin(), m_bounds.end());
    if (m_bounds.front() != globalsEnd)
        return damaged("описание книги не кончается там, где начинается первый лист");
    for (std::size_t i = 0; i < m_bounds.size(); ++i) {
        const std::uint64_t at = m_bounds[i];
        if ((i > 0 && at <= m_bounds[i - 1]) || at + 8 > m_stream.size() || !isBof(u16(m_stream.data() + at)))
            return damaged("смещение листа не указывает на его начало");
    }
    m_bounds.push_back(m_stream.size());
    return Status::ok();
}

std::uint64_t BiffReader::substreamEnd(std::uint64_t position) const
{
    const auto next = std::upper_bound(m_bounds.begin(), m_bounds.end(), position);
    return next == m_bounds.end() ? m_stream.size() : *next;
}

namespace {

// The cell range a sheet's DIMENSIONS record declares. Every cell record's row must lie within it; the
// columns are not held to it, as some writers declare fewer columns than they fill.
struct Dimensions {
    std::uint32_t firstRow = 0;
    std::uint32_t rowsEnd = 0;  // the last row plus one
    std::uint32_t firstColumn = 0;
    std::uint32_t columnsEnd = 0;

    bool holds(std::uint32_t row) const { return row >= firstRow && row < rowsEnd; }
};

// A DIMENSIONS record's range; nullopt for one too short or all zeros (some writers leave it so).
std::optional<Dimensions> dimensionsOf(std::string_view d, int version)
{
    Dimensions dims;
    if (version >= 8 && d.size() >= 12)
        dims = Dimensions{u32(d.data()), u32(d.data() + 4), u16(d.data() + 8), u16(d.data() + 10)};
    else if (version < 8 && d.size() >= 8)
        dims = Dimensions{u16(d.data()), u16(d.data() + 2), u16(d.data() + 4), u16(d.data() + 6)};
    else
        return std::nullopt;
    if (dims.rowsEnd == 0 && dims.columnsEnd == 0)
        return std::nullopt;
    return dims;
}

// The DIMENSIONS of the sheet whose BOF is at `bof`, when one comes before its first cell record (the only
// place the sequential read honours it too).
std::optional<Dimensions> sheetDimensions(std::string_view stream, std::uint64_t bof, int version)
{
    RecordCursor cursor(stream, static_cast<std::size_t>(bof));
    Record record;
    if (!cursor.next(record))
        return std::nullopt;
    int depth = 1;
    while (cursor.next(record)) {
        if (isBof(record.id))
            ++depth;
        else if (record.id == kEof && --depth == 0)
            break;
        else if (depth == 1 && isCellRecord(record.id))
            break;
        else if (depth == 1 && record.id == kDimensions)
            return dimensionsOf(record.data, version);
    }
    return std::nullopt;
}

// What a sheet's cell records are read against.
struct SheetContext {
    std::string_view stream;
    const TextReader& text;
    const StringTable& sst;
    std::size_t xfCount;  // XF records of the globals; none: indexes go unchecked
};

// The records to read: a whole sheet from its BOF, or one part of it.
struct SheetSpan {
    std::uint64_t begin = 0;       // the sheet's BOF, or a part's first record
    std::uint64_t end = 0;         // where the part ends, or the sheet (at the next substream)
    std::uint64_t bof = 0;         // the sheet's BOF
    std::uint64_t sheetStart = 0;  // the position after it
    std::uint64_t sheetEnd = 0;    // the next substream's BOF, or the end of the stream
    bool fromBof = true;
    bool toEof = true;             // ends with the sheet's EOF, right at `end`
    std::optional<Dimensions> dims;  // a part's declared range (a whole sheet finds its own)
};

// Whether the records stopped where the substream must end: at `end`, or before zero padding that runs to
// the stream's end.
bool endsAt(std::string_view stream, std::uint64_t position, std::uint64_t end)
{
    if (position == end)
        return true;
    if (end != stream.size() || position > end)
        return false;
    const std::string_view rest = stream.substr(static_cast<std::size_t>(position));
    return rest.find_first_not_of('\0') == std::string_view::npos;
}

// Whether the DBCELL record at `at`, closing a block of rows, points back at the block's first ROW record
// (an empty block points at nothing).
bool soundDbCell(std::string_view stream, std::uint64_t at, std::uint64_t sheetStart)
{
    const std::uint64_t back = u32(stream.data() + at + 4);
    return back == 0 || (back <= at - sheetStart && u16(stream.data() + (at - back)) == kRowInfo &&
                         u16(stream.data() + (at - back) + 2) == 16);
}

// Checks a sheet's INDEX record against the stream: every DBCELL it lists lies within the sheet, in order,
// and points back at a ROW record. Excel counts the positions from the start of the stream; some writers
// from the sheet's BOF or from the record after it: any one of them, used throughout, is sound. Returns the
// number listed, or nullopt when the index is not.
std::optional<std::size_t> checkIndex(std::string_view stream, std::string_view index, int version,
                                      std::uint64_t bof, std::uint64_t sheetStart, std::uint64_t sheetEnd)
{
    const std::size_t header = version >= 8 ? 16 : 12;
    if (index.size() < header || (index.size() - header) % 4 != 0)
        return std::nullopt;
    const std::size_t count = (index.size() - header) / 4;
    auto listedFrom = [&](std::uint64_t base) {
        std::uint64_t previous = sheetStart;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t at = base + u32(index.data() + header + 4 * i);
            if (at < previous || at + 8 > sheetEnd || u16(stream.data() + at) != kDbCell ||
                u16(stream.data() + at + 2) < 4 || !soundDbCell(stream, at, sheetStart))
                return false;
            previous = at + 4 + u16(stream.data() + at + 2);
        }
        return true;
    };
    if (listedFrom(0) || listedFrom(bof) || listedFrom(sheetStart))
        return count;
    return std::nullopt;
}

// Reads the cell records of one sheet, or of one part of it, into `batcher`; refuses what cannot be a
// sound sheet (see RecordCursor and checkSubstreams() for the rest): a cell outside the declared range or
// referring to a string or XF that does not exist, text running past its record or holding NUL, a row
// index that disagrees with the rows, a sheet that does not end where the next substream begins.
Status readCells(const SheetContext& sheet, const SheetSpan& span, RowBatcher& batcher,
                 std::vector<CellRange>* merges)
{
    const std::string_view stream = sheet.stream;
    const TextReader& text = sheet.text;
    const StringTable& sst = sheet.sst;
    RecordCursor cursor(stream.substr(0, static_cast<std::size_t>(span.end)), static_cast<std::size_t>(span.begin));
    Record record;
    if (span.fromBof && (!cursor.next(record) || !isBof(record.id)))
        return damaged("лист не начинается с записи BOF");
    int depth = 1;
    std::optional<Dimensions> dims = span.dims;
    bool anyCell = false;
    std::optional<std::size_t> listedBlocks;
    std::size_t blocks = 0;
    bool badXf = false;
    auto styleOf = [&](const char* p) {
        const std::uint32_t xf = u16(p);
        if (xf < sheet.xfCount)
            return xf;
        badXf = badXf || sheet.xfCount > 0;
        return 0u;
    };
    // Starts a cell of `row` and returns its slot.
    auto begin = [&](std::uint32_t row, std::uint32_t column) -> CellView* {
        if (!batcher.startCell(row))
            return nullptr;
        CellView& cell = batcher.next();
        cell.column = column;
        return &cell;
    };
    auto done = [&](CellView&) { batcher.added(); };
    // A FORMULA with a text result waits for the STRING record after it; it already has its slot.
    CellView* pending = nullptr;
    auto resolvePending = [&] {
        if (pending) {
            pending->kind = CellKind::Text;
            pending->text = {};
            done(*pending);
            pending = nullptr;
        }
    };
    auto textOf = [&](const std::string& value) -> Status {
        if (value.find('\0') != std::string::npos)
            return damaged("нулевой символ в тексте");
        return Status::ok();
    };

    // The sheet's own INDEX and DIMENSIONS come before its cells, so only a read from its start sees them.
    const bool fromStart = span.fromBof || span.begin == span.sheetStart;
    bool ended = false;
    while (cursor.next(record)) {
        const std::uint16_t id = record.id;
        const std::string_view d = record.data;
        if (isBof(id)) {
            ++depth;  // an embedded chart's substream: none of its records are cells of this sheet
            continue;
        }
        if (id == kEof) {
            if (--depth == 0) {
                ended = true;
                break;
            }
            continue;
        }
        if (depth > 1)
            continue;
        if (id == kString) {
            if (pending) {
                std::string value;
                if (!text.readContinued(withContinues(record, cursor), value))
                    return damaged("строка выходит за конец записи");
                if (Status s = textOf(value); !s)
                    return s;
                pending->kind = CellKind::Text;
                pending->text = batcher.keep(value);
                done(*pending);
                pending = nullptr;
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
        if (id == kDimensions) {
            if (!anyCell && fromStart)
                dims = dimensionsOf(d, text.version());
            continue;
        }
        if (id == kIndex) {
            if (!anyCell && fromStart) {
                listedBlocks = checkIndex(stream, d, text.version(), span.bof, span.sheetStart, span.sheetEnd);
                if (!listedBlocks)
                    return damaged("индекс строк не совпадает со строками листа");
            }
            continue;
        }
        if (id == kDbCell) {
            if (d.size() < 4 || !soundDbCell(stream, cursor.position() - 4 - d.size(), span.sheetStart))
                return damaged("индекс строк не совпадает со строками листа");
            ++blocks;
            continue;
        }
        if (id == kRowInfo && d.size() != 16)
            return damaged("запись строки неверной длины");
        if (!isCellRecord(id))
            continue;
        if (!wellSized(id, d))
            return damaged("запись ячейки неверной длины");
        resolvePending();
        anyCell = true;
        const std::uint32_t row = u16(d.data());
        const std::uint32_t column = u16(d.data() + 2);
        if (id == kMulRk || id == kMulBlank) {
            const std::size_t each = id == kMulRk ? 6 : 2;
            const std::size_t count = (d.size() - 6) / each;
            if (dims && !dims->holds(row))
                return damaged("ячейка вне объявленных границ листа");
            for (std::size_t i = 0; i < count; ++i) {
                const char* p = d.data() + 4 + each * i;
                const std::uint32_t c = column + static_cast<std::uint32_t>(i);
                if (c >= kBiffColumns)
                    return damaged("ячейка вне объявленных границ листа");
                CellView* cell = begin(row, c);
                if (!cell)
                    return batcher.error();
                cell->style = styleOf(p);
                if (id == kMulRk) {
                    cell->kind = CellKind::Number;
                    cell->number = rkValue(u32(p + 2));
                }
                done(*cell);
            }
            if (badXf)
                return damaged("ссылка на несуществующий формат ячейки");
            continue;
        }
        if (column >= kBiffColumns || (dims && !dims->holds(row)))
            return damaged("ячейка вне объявленных границ листа");
        CellView* slot = begin(row, column);
        if (!slot)
            return batcher.error();
        CellView& cell = *slot;
        cell.style = styleOf(d.data() + 4);
        if (badXf)
            return damaged("ссылка на несуществующий формат ячейки");
        switch (id) {
        case kBlank:
            break;
        case kNumber:
            cell.kind = CellKind::Number;
            cell.number = f64(d.data() + 6);
            break;
        case kRk:
            cell.kind = CellKind::Number;
            cell.number = rkValue(u32(d.data() + 6));
            break;
        case kLabelSst: {
            const std::uint32_t index = u32(d.data() + 6);
            if (index >= sst.size())
                return damaged("ссылка на несуществующую строку общей таблицы");
            cell.kind = CellKind::Text;
            cell.text = sst.at(index);
            cell.persistent = true;
            break;
        }
        case kLabel:
        case kRString: {
            std::string value;
            bool whole = false;
            if (text.version() >= 8 && id == kLabel) {
                std::vector<std::string_view> chunks = withContinues(record, cursor);
                chunks[0].remove_prefix(6);
                whole = text.readContinued(std::move(chunks), value);
            } else {
                whole = text.read(d.substr(6), 2, value);
            }
            if (!whole)
                return damaged("строка выходит за конец записи");
            if (Status s = textOf(value); !s)
                return s;
            cell.kind = CellKind::Text;
            cell.text = batcher.keep(value);
            break;
        }
        case kBoolErr:
            if (d[7]) {
                cell.kind = CellKind::Error;
                cell.error = errorFromCode(static_cast<std::uint8_t>(d[6]));
            } else {
                cell.kind = CellKind::Boolean;
                cell.boolean = d[6] != 0;
            }
            break;
        default: {  // FORMULA: the cached result
            const char* result = d.data() + 6;
            if (u16(result + 6) != 0xFFFF) {
                cell.kind = CellKind::Number;
                cell.number = f64(result);
                break;
            }
            switch (static_cast<unsigned char>(result[0])) {
            case 0:
                pending = &cell;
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
        if (pending == &cell)
            continue;
        done(cell);
    }
    resolvePending();
    if (cursor.fault())
        return damaged(cursor.fault());
    if (span.toEof) {
        if (!ended)
            return Status::invalidFormat("обрезан или повреждён: лист не завершён");
        if (!endsAt(stream, cursor.position(), span.end))
            return damaged("лист не кончается там, где начинается следующий");
        if (span.fromBof && listedBlocks && *listedBlocks != blocks)
            return damaged("индекс строк не совпадает со строками листа");
        return Status::ok();
    }
    // A part must end exactly where the next one begins, at the sheet's own level: only then does the next
    // part begin at a record (parts may have been placed by a search, see planFromRowRecords()).
    if (ended || cursor.position() != span.end || depth != 1)
        return damaged("части листа не сходятся");
    return Status::ok();
}

// The position after the BOF record at `bof` (which checkSubstreams() found there).
std::uint64_t afterBof(std::string_view stream, std::uint64_t bof)
{
    return bof + 4 + u16(stream.data() + bof + 2);
}

// The code page of the sheets' 8-bit texts: UTF-16 files and unknown pages fall back to the program's 1251.
std::uint16_t cellCodePage(std::uint16_t declared)
{
    return (declared == 1200 || !CodePageDecoder::isKnown(declared)) ? std::uint16_t{1251} : declared;
}

}  // namespace

Status BiffReader::forEachRow(std::size_t index, RowVisitor& visitor) const
{
    const BiffSheetEntry& entry = m_sheets.at(index);
    const TextReader text(m_version, cellCodePage(m_codePage), m_codePage);
    if (Status s = visitor.beginSheet(declaredExtent(m_stream, entry.offset, m_version)); !s)
        return s;
    return streamSheet(visitor, kMaxRows * std::uint64_t{256},
                       [&](RowVisitor& into, bool requireOrder, std::vector<CellRange>& merges, bool& outOfOrder) {
                           RowBatcher batcher(into, requireOrder);
                           SheetSpan span;
                           span.begin = entry.offset;
                           span.end = substreamEnd(entry.offset);
                           span.sheetEnd = span.end;
                           span.bof = entry.offset;
                           span.sheetStart = afterBof(m_stream, entry.offset);
                           Status read = readCells(SheetContext{m_stream, text, m_sst, m_xfCount}, span, batcher,
                                                   &merges);
                           outOfOrder = batcher.outOfOrder();
                           if (read && !outOfOrder && !batcher.flush())
                               return batcher.error();
                           return read;
                       });
}

bool BiffReader::planFromIndex(std::uint64_t start, std::size_t parts, std::vector<Part>& out) const
{
    // The INDEX record comes before the rows; it lists the stream positions of the DBCELL records.
    RecordCursor cursor(m_stream, static_cast<std::size_t>(start));
    Record record;
    std::string_view index;
    for (int i = 0; i < 64 && cursor.next(record); ++i) {
        if (record.id == kIndex) {
            index = record.data;
            break;
        }
        if (isCellRecord(record.id) || record.id == kRowInfo || record.id == kEof || isBof(record.id))
            return false;
    }
    if (m_version < 8 || index.size() < 16 + 2 * 4)
        return false;
    // Each DBCELL is checked against the block it closes (it points back at the block's first ROW record),
    // so a damaged index cannot start a part inside another record.
    const std::size_t count = (index.size() - 16) / 4;
    std::vector<std::uint64_t> ends;
    ends.reserve(count);
    std::uint64_t previous = start;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = u32(index.data() + 16 + 4 * i);
        if (at < previous || at + 8 > m_stream.size())
            return false;
        const char* header = m_stream.data() + at;
        const std::uint32_t size = u16(header + 2);
        if (u16(header) != kDbCell || size < 4 || size > 4 + 2 * 32 || size % 2 != 0 || at + 4 + size > m_stream.size())
            return false;
        const std::uint64_t back = u32(header + 4);
        if (back == 0 || back > at - start || u16(m_stream.data() + (at - back)) != kRowInfo ||
            u16(m_stream.data() + (at - back) + 2) != 16)
            return false;
        previous = at + 4 + size;
        ends.push_back(previous);
    }
    // Parts of about equal size, each beginning right after a DBCELL; the last one runs to the sheet's EOF.
    const std::uint64_t size = ends.back() - start;
    out.push_back(Part{start, 0, 0});
    std::size_t next = 0;
    for (std::size_t k = 1; k < parts; ++k) {
        const std::uint64_t target = start + size * k / parts;
        while (next < ends.size() && ends[next] < target)
            ++next;
        if (next + 1 >= ends.size())
            break;
        out.back().end = ends[next];
        out.push_back(Part{ends[next], 0, Part::kFromFirstRow});
        ++next;
    }
    out.back().end = substreamEnd(start);
    return out.size() >= 2;
}

namespace {

// Whether `at` looks like the start of a run of sheet records: a ROW record, then records of the kinds a
// sheet's rows consist of. A guess only: a part placed at a wrong one fails its seam check when read.
bool looksLikeRowBlock(std::string_view stream, std::uint64_t at)
{
    std::uint64_t position = at;
    for (int i = 0; i < 32; ++i) {
        if (position + 4 > stream.size())
            return i > 0;
        const std::uint16_t id = u16(stream.data() + position);
        const std::uint16_t size = u16(stream.data() + position + 2);
        if (i == 0 ? (id != kRowInfo || size != 16) : !(id == kRowInfo || isCellRecord(id) || id == kString || id == kDbCell))
            return false;
        if (id == kRowInfo ? size != 16 : (isCellRecord(id) && tooShort(id, size)) || size > 8224)
            return false;
        position += 4 + size;
    }
    return true;
}

}  // namespace

bool BiffReader::planFromRowRecords(std::uint64_t start, std::uint64_t end, std::size_t parts,
                                    std::vector<Part>& out) const
{
    // Each row block begins with the ROW records of its rows, before any of their cells: a part beginning at
    // a ROW record holds whole rows. Searched for near equal shares of the sheet's bytes.
    static constexpr std::string_view kRowHeader("\x08\x02\x10\x00", 4);
    out.push_back(Part{start, 0, 0});
    std::uint64_t from = start;
    for (std::size_t k = 1; k < parts; ++k) {
        std::uint64_t at = std::max(from, start + (end - start) * k / parts);
        const std::uint64_t limit = std::min<std::uint64_t>(end, at + (std::uint64_t{1} << 20));
        bool found = false;
        while (at < limit) {
            at = m_stream.find(kRowHeader, static_cast<std::size_t>(at));
            if (at == std::string_view::npos || at >= limit)
                break;
            if (looksLikeRowBlock(m_stream, at)) {
                found = true;
                break;
            }
            ++at;
        }
        if (!found)
            break;
        out.back().end = at;
        out.push_back(Part{at, 0, Part::kFromFirstRow});
        from = at + 1;
    }
    out.back().end = substreamEnd(start);
    return out.size() >= 2;
}

bool BiffReader::planParts(std::size_t index, std::size_t parts, std::vector<Part>& out,
                           std::optional<SheetExtent>& extent) const
{
    out.clear();
    const BiffSheetEntry& entry = m_sheets.at(index);
    RecordCursor cursor(m_stream, entry.offset);
    Record record;
    if (!cursor.next(record) || !isBof(record.id))
        return false;
    const std::uint64_t start = cursor.position();
    if (planFromIndex(start, parts, out)) {
        extent = declaredExtent(m_stream, entry.offset, m_version);
        return true;
    }
    out.clear();
    // The sheet's bytes end where the next substream begins.
    std::uint64_t sheetEnd = m_stream.size();
    for (const BiffSheetEntry& other : m_sheets)
        if (other.offset > entry.offset)
            sheetEnd = std::min<std::uint64_t>(sheetEnd, other.offset);
    if (m_version >= 8 && planFromRowRecords(start, sheetEnd, parts, out)) {
        extent = declaredExtent(m_stream, entry.offset, m_version);
        return true;
    }
    out.clear();
    // One pass over the record headers: the used range, the order of rows, and where each row begins.
    struct RowStart {
        std::uint64_t position;
        std::uint32_t previousRow;
    };
    std::vector<RowStart> starts;
    int depth = 1;
    bool any = false;
    std::uint32_t lastRow = 0, maxRow = 0, maxColumn = 0;
    std::uint64_t end = start;
    for (std::uint64_t position = start; cursor.next(record); position = cursor.position()) {
        if (isBof(record.id)) {
            ++depth;
            continue;
        }
        if (record.id == kEof) {
            if (--depth == 0) {
                end = position;
                break;
            }
            continue;
        }
        end = cursor.position();
        if (depth > 1 || !isCellRecord(record.id) || tooShort(record.id, record.data.size()))
            continue;
        const std::uint32_t row = u16(record.data.data());
        std::uint32_t first = u16(record.data.data() + 2);
        std::uint32_t last = first;
        if (record.id == kMulRk || record.id == kMulBlank) {
            const std::size_t count = (record.data.size() - 6) / (record.id == kMulRk ? 6 : 2);
            if (count == 0)
                continue;
            last = first + static_cast<std::uint32_t>(count) - 1;
        }
        if (first >= kBiffColumns)
            continue;
        last = std::min(last, kBiffColumns - 1);
        if (any && row < lastRow)
            return false;  // out of order: the sequential path sorts
        if (!any || row > lastRow)
            starts.push_back(RowStart{position, any ? lastRow : UINT32_MAX});
        maxRow = any ? std::max(maxRow, row) : row;
        maxColumn = any ? std::max(maxColumn, last) : last;
        lastRow = row;
        any = true;
    }
    if (!any)
        return false;
    extent = SheetExtent{maxRow, maxColumn, true};
    parts = std::max<std::size_t>(1, std::min(parts, starts.size()));
    const std::uint64_t size = end - start;
    std::size_t next = 0;
    for (std::size_t k = 0; k < parts; ++k) {
        const std::uint64_t target = start + size * k / parts;
        while (next < starts.size() && starts[next].position < target)
            ++next;
        if (next >= starts.size())
            break;
        const RowStart& at = starts[next];
        const std::uint64_t begin = k == 0 ? start : at.position;
        if (!out.empty() && begin <= out.back().begin)
            continue;
        if (!out.empty())
            out.back().end = begin;
        out.push_back(Part{begin, end, k == 0 || at.previousRow == UINT32_MAX ? 0 : at.previousRow + 1});
        ++next;
    }
    if (!out.empty())
        out.back().end = substreamEnd(start);
    return !out.empty();
}

Status BiffReader::readPart(const Part& part, RowVisitor& visitor) const
{
    const TextReader text(m_version, cellCodePage(m_codePage), m_codePage);
    RowBatcher batcher(visitor, true);
    // The part's sheet: the last one whose BOF lies before the part.
    const auto next = std::upper_bound(m_bounds.begin(), m_bounds.end(), part.begin);
    if (next == m_bounds.begin() || next == m_bounds.end())
        return damaged("части листа не сходятся");
    const std::uint64_t bof = *(next - 1);
    SheetSpan span;
    span.begin = part.begin;
    span.end = part.end;
    span.bof = bof;
    span.sheetStart = afterBof(m_stream, bof);
    span.fromBof = false;
    span.sheetEnd = *next;
    span.toEof = part.end == *next;
    span.dims = sheetDimensions(m_stream, bof, m_version);
    if (part.end > *next || part.begin < span.sheetStart)
        return damaged("части листа не сходятся");
    if (Status s = readCells(SheetContext{m_stream, text, m_sst, m_xfCount}, span, batcher, nullptr); !s)
        return s;
    if (!batcher.flush())
        return batcher.error();
    return Status::ok();
}

}  // namespace core::sheet

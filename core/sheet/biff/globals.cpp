// SPDX-License-Identifier: MIT
// Reader of BIFF5 and BIFF8 workbook streams: the globals (code page, date system, fonts, formats, XF,
// sheets, shared strings), decryption under Excel's built-in password, and the substreams' layout.
#include "core/sheet/biff_reader.h"

#include "core/sheet/biff/records.h"
#include "core/sheet/crypto.h"
#include "core/sheet/worker_pool.h"

#include <map>

namespace core::sheet {

using namespace biff;

namespace {

Status tooMuchSharedText()
{
    return Status::limitExceeded("отвергнут: в общей таблице строк больше " + std::to_string(kMaxSharedText >> 20) +
                                 " МБ текста");
}

// Up to `count` strings of the shared-string table, as many as there are when the chunks end first. Every
// string must end within the chunks.
Status readStrings(ChunkReader& reader, StringTable& table, std::size_t count)
{
    for (; count > 0 && !reader.atEnd(); --count) {
        // Most strings lie whole in the current chunk with neither formatting runs nor phonetic data.
        if (const std::string_view here = reader.rest(); here.size() >= 3 && (here[2] & 0x0C) == 0) {
            const std::size_t length = le16(here.data());
            const bool wide = (here[2] & 1) != 0;
            const std::size_t bytes = wide ? 2 * length : length;
            bool nul = false;
            if (length <= kShortString && 3 + bytes <= here.size() &&
                appendShortString(here.substr(3, bytes), wide, table.arena(), nul)) {
                if (nul)
                    return damaged("нулевой символ в тексте");
                reader.advance(3 + bytes);
                table.commit();
                if (table.byteSize() > kMaxSharedText)
                    return tooMuchSharedText();
                continue;
            }
        }
        std::uint16_t length = 0;
        std::uint8_t flags = 0;
        std::uint16_t runs = 0;
        std::uint32_t extension = 0;
        const std::size_t from = table.byteSize();
        if (!reader.u16le(length) || !reader.byte(flags) || ((flags & 0x08) && !reader.u16le(runs)) ||
            ((flags & 0x04) && !reader.u32le(extension)) || !reader.characters(length, (flags & 1) != 0, table.arena()))
            return damaged("строка общей таблицы выходит за конец записи");
        if (std::string_view(table.arena()).find('\0', from) != std::string_view::npos)
            return damaged("нулевой символ в тексте");
        table.commit();
        if (table.byteSize() > kMaxSharedText)  // far more text than any register holds
            return tooMuchSharedText();
        if (!reader.skip(std::uint64_t{runs} * 4) || !reader.skip(extension))
            return damaged("строка общей таблицы выходит за конец записи");
    }
    return Status::ok();
}

// The shared strings read in pieces at once, each beginning at a string whose stream position EXTSST gives
// (it gives one for every `dsst` strings). False when that does not pay, or when a piece fails or does not
// end exactly where the next begins (the positions were wrong): the caller then reads the table in one
// pass, which finds and words any damage. Each piece reads the strings the one pass would from the same
// position, so the table is the same.
bool readStringsAtOnce(std::string_view stream, const std::vector<std::string_view>& chunks, std::size_t total,
                       std::string_view extSst, StringTable& out)
{
    constexpr std::size_t kWorthSplitting = std::size_t{256} << 10;
    const std::size_t workers = detail::WorkerPool::shared().threads();
    if (total < kWorthSplitting || workers == 0 || extSst.size() < 2 + 8 * 2 || chunks.empty())
        return false;
    const std::size_t dsst = le16(extSst.data());
    const std::size_t entries = (extSst.size() - 2) / 8;
    if (dsst == 0)
        return false;
    const std::size_t bucketsPerPiece = (entries + workers) / (workers + 1);
    const std::size_t perPiece = bucketsPerPiece * dsst;
    // Where each piece begins: a chunk, and the byte in it. The first piece begins with the table.
    struct Start {
        std::size_t chunk = 0;
        const char* at = nullptr;
    };
    std::vector<Start> starts{Start{0, chunks.front().data()}};
    for (std::size_t entry = bucketsPerPiece; entry < entries; entry += bucketsPerPiece) {
        const std::uint32_t position = le32(extSst.data() + 2 + 8 * entry);
        if (position >= stream.size())
            return false;
        const char* at = stream.data() + position;
        // The chunks lie in the stream in order: the one `at` falls in, at or after the previous start's.
        std::size_t c = starts.back().chunk;
        while (c < chunks.size() && !(at >= chunks[c].data() && at < chunks[c].data() + chunks[c].size()))
            ++c;
        if (c == chunks.size() || at <= starts.back().at)
            return false;
        starts.push_back(Start{c, at});
    }
    const std::size_t count = starts.size();
    if (count < 2)
        return false;
    std::vector<StringTable> tables(count);
    std::vector<Status> results(count);
    std::vector<const char*> ends(count);  // where each piece but the last stopped
    auto readPiece = [&](std::size_t k) {
        std::vector<std::string_view> own(chunks.begin() + static_cast<std::ptrdiff_t>(starts[k].chunk), chunks.end());
        own.front().remove_prefix(static_cast<std::size_t>(starts[k].at - own.front().data()));
        // Room for what the piece's bytes can hold (a string takes three at least), whatever EXTSST claims.
        const char* const until = k + 1 < count ? starts[k + 1].at : chunks.back().data() + chunks.back().size();
        const auto bytes = static_cast<std::size_t>(until - starts[k].at);
        tables[k].reserve(std::min(perPiece, bytes / 3 + 1), bytes);
        ChunkReader reader(std::move(own));
        const bool last = k + 1 == count;
        results[k] = readStrings(reader, tables[k], last ? SIZE_MAX : perPiece);
        ends[k] = reader.rest().data();
    };
    {
        detail::TaskGroup tasks;
        for (std::size_t k = 1; k < count; ++k)
            tasks.run([&readPiece, k] { readPiece(k); });
        readPiece(0);
        for (std::size_t k = 1; k < count; ++k)
            tasks.wait(k - 1);
    }
    for (std::size_t k = 0; k < count; ++k)
        if (!results[k] || (k + 1 < count && (tables[k].size() != perPiece || ends[k] != starts[k + 1].at)))
            return false;
    out = StringTable::joined(std::move(tables), static_cast<std::uint32_t>(perPiece));
    return true;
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
    if (m_version < 8 || fp.size() < 54 || le16(fp.data()) != 1 || le16(fp.data() + 2) != 1 || le16(fp.data() + 4) != 1)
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
        const std::uint16_t id = le16(data + pos);
        const std::size_t length = std::min<std::size_t>(le16(data + pos + 2), m_stream.size() - pos - 4);
        const bool plain = id == kBof || id == kFilePass || id == 0x0194 || id == 0x0195 || id == 0x00E1 ||
                           id == 0x0196 || id == 0x0138;
        if (!plain)
            for (std::size_t i = id == kBoundSheet ? 4 : 0; i < length; ++i)
                data[pos + 4 + i] =
                    static_cast<char>(static_cast<std::uint8_t>(data[pos + 4 + i]) ^ keyAt(pos + 4 + i));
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
    const std::uint16_t bofVersion = le16(record.data.data());
    const std::uint16_t bofType = le16(record.data.data() + 2);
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
                m_codePage = le16(r.data.data());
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
                m_date1904 = le16(d.data()) == 1;
            break;
        case kWindow1:
            if (d.size() >= 12)
                activeTab = le16(d.data() + 10);
            break;
        case kFont: {
            Font font;
            if (d.size() >= 14) {
                font.size = le16(d.data()) / 20.0;
                font.italic = (le16(d.data() + 2) & 0x02) != 0;
                font.bold = le16(d.data() + 6) >= 700;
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
                    formats[le16(d.data())] = std::move(code);
            }
            break;
        case kXf: {
            RawXf xf;
            if (d.size() >= 16) {
                xf.font = le16(d.data() + kXfFont);
                xf.format = le16(d.data() + kXfFormat);
                const auto align = static_cast<unsigned char>(d[kXfAlignment]);
                xf.horizontal = static_cast<HorizontalAlignment>(align & 0x07);
                xf.wrap = (align & 0x08) != 0;
                if (m_version >= 8 && d.size() >= 20) {
                    const std::uint32_t lines = le32(d.data() + 10);
                    xf.borders.left = static_cast<LineStyle>(std::min<std::uint32_t>(lines & 0x0F, 13));
                    xf.borders.right = static_cast<LineStyle>(std::min<std::uint32_t>((lines >> 4) & 0x0F, 13));
                    xf.borders.top = static_cast<LineStyle>(std::min<std::uint32_t>((lines >> 8) & 0x0F, 13));
                    xf.borders.bottom = static_cast<LineStyle>(std::min<std::uint32_t>((lines >> 12) & 0x0F, 13));
                } else if (m_version < 8) {
                    const std::uint32_t fill = le32(d.data() + 8);
                    const std::uint32_t lines = le32(d.data() + 12);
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
                entry.offset = le32(d.data() + kSheetOffset);
                entry.visibility = static_cast<std::uint8_t>(d[kSheetVisibility]);
                entry.type = static_cast<std::uint8_t>(d[kSheetType]);
                text.read(d.substr(kSheetName), 1, entry.name);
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
            const std::size_t declared = le32(record.data.data() + 4);
            Record extSst;
            if (!cursor.peek(extSst) || extSst.id != kExtSst ||
                !readStringsAtOnce(m_stream, chunks, total, extSst.data, m_sst)) {
                m_sst = StringTable();
                m_sst.reserve(std::min(declared, total / 3), std::min(total, kMaxSharedText));
                ChunkReader reader(std::move(chunks));
                if (Status s = readStrings(reader, m_sst, SIZE_MAX); !s)
                    return s;
            } else if (m_sst.byteSize() > kMaxSharedText) {
                return tooMuchSharedText();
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
    // The table keeps the room reserved for it: the pages never written hold no memory, and shrinking would
    // copy the whole text into fresh pages.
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
        if ((i > 0 && at <= m_bounds[i - 1]) || at + 8 > m_stream.size() || !isBof(le16(m_stream.data() + at)))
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

}  // namespace core::sheet

// SPDX-License-Identifier: MIT
#include "core/sheet/writer/biff8_writer.h"

#include "core/sheet/writer/byte_writer.h"
#include "core/sheet/writer/compound_file.h"
#include "core/sheet/writer/property_set.h"
#include "core/text/cp1251.h"
#include "core/util/file_io.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

namespace core::sheet::writer {
namespace {

// Record ids.
constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kCodePage = 0x0042;
constexpr std::uint16_t kWindow1 = 0x003D;
constexpr std::uint16_t kDateMode = 0x0022;
constexpr std::uint16_t kFont = 0x0031;
constexpr std::uint16_t kFormat = 0x041E;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kStyle = 0x0293;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kExtSst = 0x00FF;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kColInfo = 0x007D;
constexpr std::uint16_t kDimensions = 0x0200;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kMulRk = 0x00BD;
constexpr std::uint16_t kBlank = 0x0201;
constexpr std::uint16_t kMulBlank = 0x00BE;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kWindow2 = 0x023E;
constexpr std::uint16_t kMergedCells = 0x00E5;

// The limit counts the data only. The four bytes of id and length that record() puts in front come
// on top of it.
constexpr std::size_t kMaxRecordData = 8224;
constexpr std::size_t kMaxMergesPerRecord = 1027;  // 2 + 8 x 1027 = 8218 bytes
constexpr std::size_t kMaxCellText = 32767;        // characters (UTF-16 code units) a cell holds
// This counts the 16 fixed XFs as well, so 4034 is the largest number of further cell formats
// gather() accepts.
constexpr std::size_t kMaxXfCount = 4050;
constexpr std::size_t kMaxSheetName = 31;
constexpr std::uint16_t kFirstUserFormat = 164;
constexpr std::uint16_t kDefaultCellXf = 15;        // XF 0..14 are style XFs, 15 the default cell format
constexpr std::uint16_t kFirstUserXf = 16;
constexpr std::uint16_t kDefaultFontCopies = 4;     // fonts 0..3; index 4 does not exist, user fonts start at 5
constexpr std::uint16_t kFirstUserFont = 5;
constexpr std::uint16_t kAutomaticColour = 0x40;
constexpr std::uint16_t kColumnWidth = 2340;        // 1/256 of a character: the standard 8.43 characters plus padding
constexpr std::uint16_t kBiffVersion = 0x0600;
constexpr std::uint16_t kGlobalsType = 0x0005;
constexpr std::uint16_t kWorksheetType = 0x0010;

// Built-in number formats that mean the same in every locale; everything else gets a FORMAT record.
const std::map<std::string, std::uint16_t>& builtinFormats()
{
    static const std::map<std::string, std::uint16_t> formats = {
        {"General", 0}, {"0", 1}, {"0.00", 2}, {"#,##0", 3}, {"#,##0.00", 4}, {"0%", 9}, {"0.00%", 10},
        {"0.00E+00", 11}, {"# ?/?", 12}, {"# ?\?/?\?", 13}, {"@", 49},
    };
    return formats;
}

// Code points above the 16-bit range become a surrogate pair. U+1F600 leaves 0xF600 after the
// subtraction, whose upper bits give 0xD83D and whose lower ten give 0xDE00.
std::u16string toUtf16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = core::text::nextCodePoint(utf8, pos);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Cuts to at most `limit` code units without splitting a surrogate pair.
std::u16string truncated(std::u16string text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t n = limit;
    // The last unit kept would be a high surrogate whose partner is cut off. With a limit of 31
    // and a pair at units 30 and 31, the result has 30 units.
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] < 0xDC00)
        --n;
    text.resize(n);
    return text;
}

// Decides for a whole string between one and two bytes per character. One Cyrillic letter (0x0400
// and up) makes the string wide, while text up to 0xFF stays at one byte each.
bool needsHighBytes(std::u16string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
}

// Writes the characters without count or flags, so that a string can be written in pieces. `high`
// has to match the flags byte written before them, and false is valid only when needsHighBytes()
// is false for the text.
void characters(ByteWriter& w, std::u16string_view text, bool high)
{
    for (char16_t c : text) {
        if (high)
            w.u16(c);
        else
            w.u8(c);
    }
}

// ShortXLUnicodeString (1-byte count) and XLUnicodeString (2-byte count).
void shortString(ByteWriter& w, const std::u16string& text)
{
    // The count below is a single byte, so the text must be at most 255 units long. The callers
    // cut to 31 for sheet names and 255 for font names first.
    const bool high = needsHighBytes(text);
    w.u8(static_cast<std::uint32_t>(text.size()));
    w.u8(high ? 1 : 0);
    characters(w, text, high);
}

void longString(ByteWriter& w, const std::u16string& text)
{
    const bool high = needsHighBytes(text);
    w.u16(static_cast<std::uint32_t>(text.size()));
    w.u8(high ? 1 : 0);
    characters(w, text, high);
}

// Frames `data` as one record. The length field has 16 bits and nothing is split here, so long
// payloads are cut by the caller, as sharedStrings() and the merge loop of sheetStream() do.
void record(ByteWriter& out, std::uint16_t id, std::string_view data)
{
    out.u16(id);
    out.u16(static_cast<std::uint32_t>(data.size()));
    out.bytes(data);
}

// Opens a substream, the globals or a sheet. Whoever calls this has to close the substream with an
// EOF record.
void bof(ByteWriter& out, std::uint16_t type)
{
    ByteWriter d;
    d.u16(kBiffVersion);
    d.u16(type);
    d.u16(0x0DBB);  // build
    d.u16(0x07CC);  // year
    d.u32(0);       // file history
    d.u32(6);       // lowest BIFF version that can read the file
    record(out, kBof, d.data());
}

// The inverse of encodeRk(), which uses it to prove a candidate. Bit 1 marks a signed 30-bit
// integer, otherwise the upper 30 bits are the top of a double; bit 0 means the value was stored
// times 100. So 22 is 5, and 7 is 0.01.
double decodeRk(std::uint32_t rk)
{
    double value = 0.0;
    if (rk & 2) {
        // The shift is done on a signed value so that negative integers keep their sign.
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & ~std::uint32_t{3}) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 1) ? value / 100.0 : value;
}

// Unlike ==, this tells -0.0 from 0.0, so a negative zero is not turned into a plain one.
bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The RK form of `x` when one gives back exactly the same double.
std::optional<std::uint32_t> encodeRk(double x)
{
    auto asInteger = [](double v) -> std::optional<std::uint32_t> {
        // The bounds are those of a signed 30-bit integer, -2^29 to 2^29 - 1, as two of the 32
        // bits are flags. A NaN fails the comparisons and gets no value.
        if (v >= -536870912.0 && v <= 536870911.0 && v == std::floor(v))
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) << 2 | 2u;
        return std::nullopt;
    };
    auto asDouble = [](double v) -> std::optional<std::uint32_t> {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        // The low 34 bits of the double are dropped by the form, so they must be zero. The two
        // lowest bits of the result are then zero too, which marks a double that is not scaled.
        if ((bits & 0x3FFFFFFFFull) == 0)
            return static_cast<std::uint32_t>(bits >> 32);
        return std::nullopt;
    };
    std::optional<std::uint32_t> candidates[4] = {asInteger(x), asDouble(x), std::nullopt, std::nullopt};
    // The product may be rounded, so a candidate made from it is a guess until it is decoded and
    // compared below. 0.01 gives 1, hence 1 << 2 | 2 | 1 = 7, and 1 / 100 is 0.01 again.
    const double hundred = x * 100.0;
    if (auto i = asInteger(hundred))
        candidates[2] = *i | 1u;
    if (auto d = asDouble(hundred))
        candidates[3] = *d | 1u;
    // Unscaled forms are tried first. -0.0 shows why one match in form is not enough: the integer
    // candidate decodes to +0.0 and is passed over, and the double candidate 0x80000000 is taken.
    for (const auto& rk : candidates)
        if (rk && sameBits(decodeRk(*rk), x))
            return rk;
    return std::nullopt;
}

struct XfFields {
    std::uint16_t font = 0;
    std::uint16_t format = 0;
    std::uint16_t typeAndParent = 0;
    std::uint8_t alignment = 0x20;  // general, bottom
    std::uint8_t used = 0;
    std::uint32_t border1 = 0;
    std::uint32_t border2 = 0;
    std::uint16_t pattern = 0x20C0;  // automatic pattern colours, no fill
};

void xfRecord(ByteWriter& out, const XfFields& f)
{
    ByteWriter d;
    d.u16(f.font);
    d.u16(f.format);
    d.u16(f.typeAndParent);
    d.u8(f.alignment);
    d.u8(0);  // rotation
    d.u8(0);  // indent, shrink, reading order
    d.u8(f.used);
    d.u32(f.border1);
    d.u32(f.border2);
    d.u16(f.pattern);
    record(out, kXf, d.data());
}

// Row and column come in counted from 0 and are shown counted from 1.
std::string limitMessage(const Sheet& sheet, std::uint32_t row, std::uint32_t column)
{
    return "Лист «" + sheet.name() + "» не помещается в формат XLS: ячейка в строке " + std::to_string(row + 1) +
           ", столбце " + std::to_string(column + 1) + " лежит за пределами 65536 строк и 256 столбцов";
}

// Everything the globals describe, gathered in one pass over the model so both substreams agree.
class Plan {
public:
    // Keeps a reference, not a copy: the workbook must outlive the plan and stay unchanged while
    // it is used. gather() must succeed before xf(), sharedStringIndex() or globals() is called,
    // as they read the tables it fills.
    explicit Plan(const Workbook& workbook) : m_workbook(workbook) {}

    core::Status gather()
    {
        m_defaultFont = m_workbook.style(0).font;
        // A sorted set, so the XF numbers follow the style numbers and not the order in which
        // cells are met. The same model therefore gives the same numbering.
        std::set<std::uint32_t> used;
        for (const Sheet& sheet : m_workbook.sheets()) {
            // The default style needs an XF even if no cell uses it, because sheetStream() puts it
            // on the columns.
            used.insert(sheet.defaultStyle());
            for (const Row& row : sheet.rows()) {
                for (const Cell& cell : row.cells) {
                    // Checked before any record is made: cellHeader() writes row and column as
                    // 16-bit fields and relies on them being in range.
                    if (row.index >= kBiff8MaxRows || cell.column >= kBiff8MaxColumns)
                        return core::Status::limitExceeded(limitMessage(sheet, row.index, cell.column));
                    used.insert(cell.style);
                    if (cell.value.kind == CellKind::Text)
                        sharedString(cell.value.text);
                }
            }
        }
        // Style 0 has its fixed place at XF 15, so it is neither counted nor numbered with the
        // others.
        used.erase(0);
        if (kFirstUserXf + used.size() > kMaxXfCount)
            return core::Status::limitExceeded(
                "Книга не помещается в формат XLS: в ней " + std::to_string(used.size()) +
                " разных форматов ячеек, формат хранит не больше " + std::to_string(kMaxXfCount - kFirstUserXf));
        // With styles 0, 3 and 7 in use, the map becomes 0 to 15, 3 to 16, 7 to 17. m_cellStyles
        // below lists them in this same order, which is the order globals() writes the records in.
        // An XF is known by its position alone, so the two must not diverge.
        m_xfOf[0] = kDefaultCellXf;
        std::uint16_t next = kFirstUserXf;
        for (std::uint32_t style : used)
            m_xfOf[style] = next++;
        m_cellStyles.push_back(0);
        m_cellStyles.insert(m_cellStyles.end(), used.begin(), used.end());
        // Registers the fonts and formats now, because globals() is const and its lookups,
        // fontIndexOf() and formatIdOf(), expect to find what they are asked for.
        for (std::uint32_t style : m_cellStyles) {
            fontIndex(m_workbook.style(style).font);
            formatId(m_workbook.style(style).numberFormat);
        }
        return core::Status::ok();
    }

    // Throws std::out_of_range for a style gather() has not seen, as does the string lookup below
    // for an unknown text.
    std::uint16_t xf(std::uint32_t style) const { return m_xfOf.at(style); }
    std::uint32_t sharedStringIndex(const std::string& text) const { return m_stringIndex.at(text); }

    // Builds the whole globals substream from its BOF to its EOF. With `sheetOffsets` empty the
    // offsets are written as zeros of the same width, which lets the caller measure the size
    // first. `boundSheetPosition` receives the position of the first BOUNDSHEET record.
    std::string globals(const std::vector<std::uint32_t>& sheetOffsets, std::size_t& boundSheetPosition) const
    {
        ByteWriter out;
        bof(out, kGlobalsType);
        {
            ByteWriter d;
            d.u16(1200);  // strings are UTF-16 throughout BIFF8
            record(out, kCodePage, d.data());
        }
        {
            ByteWriter d;
            d.u16(0);
            d.u16(0);
            d.u16(0x4000);
            d.u16(0x2000);
            d.u16(0x0038);  // scroll bars and sheet tabs shown
            d.u16(static_cast<std::uint32_t>(m_workbook.sheets().empty() ? 0 : m_workbook.activeSheetIndex()));
            d.u16(0);
            d.u16(1);
            d.u16(600);
            record(out, kWindow1, d.data());
        }
        {
            ByteWriter d;
            d.u16(m_workbook.date1904() ? 1 : 0);
            record(out, kDateMode, d.data());
        }
        // Cells in the default font refer to font 0. Since index 4 is skipped in the numbering,
        // the record after these four is font 5, the first of m_fonts.
        for (int i = 0; i < kDefaultFontCopies; ++i)
            fontRecord(out, m_defaultFont);
        if (m_fonts.empty())
            fontRecord(out, m_defaultFont);  // at least five FONT records, as older readers expect
        for (const Font& font : m_fonts)
            fontRecord(out, font);
        for (std::size_t i = 0; i < m_formats.size(); ++i) {
            ByteWriter d;
            // The ids follow the order of m_formats, which is how formatIdOf() computes them: the
            // first is 164, the second 165.
            d.u16(static_cast<std::uint32_t>(kFirstUserFormat + i));
            longString(d, toUtf16(m_formats[i]));
            record(out, kFormat, d.data());
        }
        // Style XFs 0..14: the Normal style and the ones every workbook carries; all on font 0, General.
        for (int i = 0; i < kDefaultCellXf; ++i) {
            XfFields f;
            f.typeAndParent = 0xFFF5;  // locked, style XF, no parent
            f.used = i == 0 ? 0x00 : 0xF4;
            xfRecord(out, f);
        }
        // These follow the 15 style XFs directly, so the first lands on XF 15, the default cell
        // format, and the rest on the numbers gathered in m_xfOf.
        for (std::uint32_t style : m_cellStyles)
            xfRecord(out, cellXf(m_workbook.style(style)));
        {
            ByteWriter d;
            d.u16(0x8000);  // built-in style on XF 0
            d.u8(0);        // Normal
            d.u8(0xFF);
            record(out, kStyle, d.data());
        }
        boundSheetPosition = out.size();
        for (std::size_t i = 0; i < sheetNames().size(); ++i) {
            ByteWriter d;
            d.u32(i < sheetOffsets.size() ? sheetOffsets[i] : 0);
            d.u8(0);  // visible
            d.u8(0);  // worksheet
            shortString(d, sheetNames()[i]);
            record(out, kBoundSheet, d.data());
        }
        // The string index stores positions taken from out.size(). They are positions in the
        // stream because the globals come first in it and `out` has held them from their first
        // byte.
        sharedStrings(out);
        record(out, kEof, {});
        return out.take();
    }

    // Sheet names as BIFF8 stores them: at most 31 characters, a workbook without sheets gets an empty one.
    const std::vector<std::u16string>& sheetNames() const
    {
        // Computed on first use and kept. The finished list has at least one name, so an empty one
        // can only mean that it was not made yet.
        if (m_sheetNames.empty()) {
            for (std::size_t i = 0; i < m_workbook.sheets().size(); ++i) {
                std::u16string name = truncated(toUtf16(m_workbook.sheets()[i].name()), kMaxSheetName);
                // A nameless sheet is named by its position: the third becomes "Лист3".
                if (name.empty())
                    name = toUtf16("Лист" + std::to_string(i + 1));
                m_sheetNames.push_back(std::move(name));
            }
            if (m_sheetNames.empty())
                m_sheetNames.push_back(toUtf16("Лист1"));
        }
        return m_sheetNames;
    }

private:
    // Gives equal texts one index but counts each use, since the SST header states both numbers.
    // Cells "a", "b", "a" give the indices 0, 1, 0, with 3 uses and 2 strings.
    void sharedString(const std::string& text)
    {
        ++m_sharedStringUses;
        if (m_stringIndex.emplace(text, static_cast<std::uint32_t>(m_strings.size())).second)
            m_strings.push_back(text);
    }

    // Registers the font if it is new. Its place in m_fonts fixes its number, so entries may be
    // appended but not reordered: the first is font 5.
    std::uint16_t fontIndex(const Font& font)
    {
        if (font == m_defaultFont)
            return 0;
        auto it = std::find(m_fonts.begin(), m_fonts.end(), font);
        if (it == m_fonts.end()) {
            m_fonts.push_back(font);
            it = m_fonts.end() - 1;
        }
        return static_cast<std::uint16_t>(kFirstUserFont + (it - m_fonts.begin()));
    }
    // The const counterpart of fontIndex(). It has no answer for an unknown font, so the font must
    // have been registered by gather().
    std::uint16_t fontIndexOf(const Font& font) const
    {
        if (font == m_defaultFont)
            return 0;
        auto it = std::find(m_fonts.begin(), m_fonts.end(), font);
        return static_cast<std::uint16_t>(kFirstUserFont + (it - m_fonts.begin()));
    }

    // Collects formats that need a FORMAT record. The exemptions here and in formatIdOf() must
    // stay the same: a format skipped here but not resolved there would get an id that has no
    // record.
    void formatId(const std::string& format)
    {
        if (builtinFormats().count(format) || core::text::equalsIgnoringCase(format, "General") || format.empty())
            return;
        if (std::find(m_formats.begin(), m_formats.end(), format) == m_formats.end())
            m_formats.push_back(format);
    }
    std::uint16_t formatIdOf(const std::string& format) const
    {
        // An empty format counts as General, and so does "general" in any letter case; the other
        // built-in formats must match exactly.
        if (format.empty() || core::text::equalsIgnoringCase(format, "General"))
            return 0;
        if (auto it = builtinFormats().find(format); it != builtinFormats().end())
            return it->second;
        auto it = std::find(m_formats.begin(), m_formats.end(), format);
        return static_cast<std::uint16_t>(kFirstUserFormat + (it - m_formats.begin()));
    }

    static void fontRecord(ByteWriter& out, const Font& font)
    {
        ByteWriter d;
        // The height is stored in twentieths of a point: 10 points become 200. The clamp keeps it
        // between 1 and 409 points.
        const long height = std::lround(font.size * 20.0);
        d.u16(static_cast<std::uint32_t>(std::clamp(height, 20L, 8180L)));
        d.u16((font.bold ? 0x0001 : 0) | (font.italic ? 0x0002 : 0));  // bit 0 repeats the weight for old readers
        d.u16(0x7FFF);  // automatic colour
        d.u16(font.bold ? 700 : 400);
        d.u16(0);       // escapement
        d.u8(0);        // underline
        d.u8(0);        // family
        d.u8(204);      // Cyrillic character set, as on the systems these workbooks come from
        d.u8(0);
        // The count of a short string is one byte, hence the cut to 255. An empty name is replaced
        // so that the record names a font.
        shortString(d, truncated(toUtf16(font.name.empty() ? std::string("Arial") : font.name), 255));
        record(out, kFont, d.data());
    }

    XfFields cellXf(const Style& style) const
    {
        XfFields f;
        f.font = fontIndexOf(style.font);
        f.format = formatIdOf(style.numberFormat);
        f.typeAndParent = 0x0001;  // locked cell XF on the Normal style
        // The low three bits hold the horizontal alignment, 0x08 is wrapping, and 0x20 is the
        // bottom alignment that XfFields also starts with.
        f.alignment = static_cast<std::uint8_t>(static_cast<std::uint8_t>(style.horizontal) & 0x07) |
                      (style.wrapText ? 0x08 : 0) | 0x20;
        f.used = 0xFC;
        auto line = [](LineStyle s) { return static_cast<std::uint32_t>(s) & 0x0F; };
        // An edge without a line gets colour 0 and not the automatic colour, so a style without
        // borders leaves both border fields zero.
        auto colour = [](LineStyle s) { return s == LineStyle::None ? 0u : kAutomaticColour; };
        const Borders& b = style.borders;
        // Four bits of line style for each of left, right, top and bottom, then seven bits of
        // colour for left and right. A left line of style 1 alone gives 1 | 0x40 << 16 =
        // 0x00400001. The top and bottom colours go into the second field.
        f.border1 = line(b.left) | line(b.right) << 4 | line(b.top) << 8 | line(b.bottom) << 12 | colour(b.left) << 16 |
                    colour(b.right) << 23;
        f.border2 = colour(b.top) | colour(b.bottom) << 7;
        return f;
    }

    // SST in records of at most 8224 data bytes: a string's header never splits, and where its characters run
    // into the next CONTINUE that record starts with the string's flags byte again.
    void sharedStrings(ByteWriter& out) const
    {
        // Strings per bucket, chosen so that there are at most 128 buckets and the EXTSST fits one
        // record. 10000 strings give 10000 / 128 + 1 = 79 per bucket and 127 buckets, 2 + 8 x 127
        // = 1018 bytes.
        const std::size_t bucketSize = std::max<std::size_t>(8, m_strings.size() / 128 + 1);
        struct Bucket {
            std::uint32_t streamOffset;
            std::uint16_t recordOffset;
        };
        std::vector<Bucket> buckets;

        std::string chunk;
        std::uint16_t chunkId = kSst;
        std::size_t chunkStart = out.size();  // where the current record's header goes
        // Writes out the collected data and starts the next record, which is a CONTINUE from the
        // first call on. chunkStart has to be moved after the write, as the bucket offsets build
        // on it.
        auto flush = [&] {
            record(out, chunkId, chunk);
            chunk.clear();
            chunkId = kContinue;
            chunkStart = out.size();
        };
        {
            ByteWriter d;
            // All uses first, then the distinct strings. These eight bytes sit in front of the
            // first string.
            d.u32(static_cast<std::uint32_t>(m_sharedStringUses));
            d.u32(static_cast<std::uint32_t>(m_strings.size()));
            chunk = d.take();
        }
        for (std::size_t i = 0; i < m_strings.size(); ++i) {
            const std::u16string text = truncated(toUtf16(m_strings[i]), kMaxCellText);
            const bool high = needsHighBytes(text);
            const std::size_t unit = high ? 2 : 1;
            // Asks for room for the three header bytes and at least one character; an empty string
            // needs the header alone. A string that starts a CONTINUE this way has its own header,
            // so no extra flags byte is written.
            if (chunk.size() + 3 + (text.empty() ? 0 : unit) > kMaxRecordData)
                flush();
            // Must come after the flush above, or the offsets would point into the record just
            // finished. Both count the four bytes of the record header: the first string, behind
            // the eight bytes of counts, has the record offset 12.
            if (i % bucketSize == 0)
                buckets.push_back({static_cast<std::uint32_t>(chunkStart + 4 + chunk.size()),
                                   static_cast<std::uint16_t>(4 + chunk.size())});
            ByteWriter header;
            header.u16(static_cast<std::uint32_t>(text.size()));
            header.u8(high ? 1 : 0);
            chunk += header.data();
            std::size_t pos = 0;
            while (pos < text.size()) {
                // As many whole characters as the record still holds. With 8000 bytes in the
                // chunk, a wide string of 300 units adds its header and 110 units, making 8223;
                // the odd byte left holds none, so the other 190 go to a CONTINUE.
                std::size_t take = std::min((kMaxRecordData - chunk.size()) / unit, text.size() - pos);
                // Keep a surrogate pair in one record: readers decode each record's characters apart.
                if (take > 0 && take < text.size() - pos && text[pos + take - 1] >= 0xD800 &&
                    text[pos + take - 1] < 0xDC00)
                    --take;
                // Reached when the record is full or when the only unit that fits is half of a
                // pair. The fresh record has 8223 bytes free after the flags byte, so the next
                // round makes progress.
                if (take == 0) {
                    flush();
                    chunk.push_back(high ? '\x01' : '\x00');
                    continue;
                }
                ByteWriter part;
                characters(part, std::u16string_view(text).substr(pos, take), high);
                chunk += part.data();
                pos += take;
            }
        }
        // The last chunk is still pending here. For a workbook without text it holds just the two
        // zero counts, and the SST is written all the same.
        flush();

        ByteWriter d;
        d.u16(static_cast<std::uint32_t>(bucketSize));
        for (const Bucket& bucket : buckets) {
            d.u32(bucket.streamOffset);
            d.u16(bucket.recordOffset);
            d.u16(0);
        }
        record(out, kExtSst, d.data());
    }

    const Workbook& m_workbook;
    Font m_defaultFont;
    std::vector<Font> m_fonts;          // fonts 5, 6, ...
    std::vector<std::string> m_formats;  // formats 164, 165, ...
    std::map<std::uint32_t, std::uint16_t> m_xfOf;
    std::vector<std::uint32_t> m_cellStyles;  // model style of XF 15, 16, ...
    // Distinct texts in order of first use; the position is the index that LABELSST cells store.
    // m_stringIndex is the way back from text to position and must grow together with it.
    std::vector<std::string> m_strings;
    std::unordered_map<std::string, std::uint32_t> m_stringIndex;
    // Counts text cells, not distinct texts.
    std::size_t m_sharedStringUses = 0;
    mutable std::vector<std::u16string> m_sheetNames;
};

// The start shared by the records of single cells. The multi-cell records do not use it, as they
// carry an XF for each column.
void cellHeader(ByteWriter& d, std::uint32_t row, std::uint32_t column, std::uint16_t xf)
{
    d.u16(row);
    d.u16(column);
    d.u16(xf);
}

// Writes the cells of one row from left to right, choosing the record by the kind of value and by
// whether neighbours can join. Runs look for a column exactly one higher than the one before, so
// cells have to be in column order.
void rowCells(ByteWriter& out, const Plan& plan, const Row& row)
{
    const std::vector<Cell>& cells = row.cells;
    std::size_t i = 0;
    while (i < cells.size()) {
        const Cell& cell = cells[i];
        const std::uint16_t xf = plan.xf(cell.style);
        const CellValue& value = cell.value;
        ByteWriter d;
        if (value.kind == CellKind::Number && std::isfinite(value.number)) {
            if (auto rk = encodeRk(value.number)) {
                // A run of RK numbers in adjacent columns goes into one MULRK.
                std::size_t end = i + 1;
                std::vector<std::uint32_t> rks{*rk};
                // A gap in the columns, another kind of value or a number without an RK form ends
                // the run. 1, 2 and one third in adjacent columns give a MULRK for the first two,
                // and the third is taken up by the next round as a NUMBER.
                while (end < cells.size() && cells[end].column == cells[end - 1].column + 1 &&
                       cells[end].value.kind == CellKind::Number && std::isfinite(cells[end].value.number)) {
                    auto next = encodeRk(cells[end].value.number);
                    if (!next)
                        break;
                    rks.push_back(*next);
                    ++end;
                }
                if (rks.size() == 1) {
                    cellHeader(d, row.index, cell.column, xf);
                    d.u32(*rk);
                    record(out, kRk, d.data());
                } else {
                    // Row and first column, then an XF and a value for each cell, then the last
                    // column. Even 256 columns take 6 + 6 x 256 = 1542 bytes, so the run needs no
                    // splitting.
                    d.u16(row.index);
                    d.u16(cell.column);
                    for (std::size_t k = i; k < end; ++k) {
                        d.u16(plan.xf(cells[k].style));
                        d.u32(rks[k - i]);
                    }
                    d.u16(cells[end - 1].column);
                    record(out, kMulRk, d.data());
                }
                // The run is consumed as a whole; `continue` passes by the ++i at the end of the
                // loop, which would skip a cell.
                i = end;
                continue;
            }
            cellHeader(d, row.index, cell.column, xf);
            d.f64(value.number);
            record(out, kNumber, d.data());
        } else if (value.kind == CellKind::Number) {
            // Infinities and NaN have no cell form; the error keeps the cell from looking like a number.
            cellHeader(d, row.index, cell.column, xf);
            d.u8(static_cast<std::uint8_t>(ErrorCode::Num));
            // The second byte tells an error code from a boolean; without it the code would be
            // read as a truth value.
            d.u8(1);
            record(out, kBoolErr, d.data());
        } else if (value.kind == CellKind::Text) {
            cellHeader(d, row.index, cell.column, xf);
            d.u32(plan.sharedStringIndex(value.text));
            record(out, kLabelSst, d.data());
        } else if (value.kind == CellKind::Boolean || value.kind == CellKind::Error) {
            cellHeader(d, row.index, cell.column, xf);
            d.u8(value.kind == CellKind::Boolean ? (value.boolean ? 1 : 0) : static_cast<std::uint8_t>(value.error));
            d.u8(value.kind == CellKind::Error ? 1 : 0);
            record(out, kBoolErr, d.data());
        } else {
            // Formatted empty cells; adjacent ones share a MULBLANK.
            std::size_t end = i + 1;
            while (end < cells.size() && cells[end].column == cells[end - 1].column + 1 &&
                   cells[end].value.kind == CellKind::Empty)
                ++end;
            if (end - i == 1) {
                cellHeader(d, row.index, cell.column, xf);
                record(out, kBlank, d.data());
            } else {
                d.u16(row.index);
                d.u16(cell.column);
                for (std::size_t k = i; k < end; ++k)
                    d.u16(plan.xf(cells[k].style));
                d.u16(cells[end - 1].column);
                record(out, kMulBlank, d.data());
            }
            i = end;
            continue;
        }
        ++i;
    }
}

// Builds a worksheet substream from BOF to EOF. `sheet` is null for the one sheet made up for a
// workbook that has none; it then gets the records without cells, columns or merges. `plan` must
// have been gathered.
std::string sheetStream(const Plan& plan, const Sheet* sheet, bool active)
{
    ByteWriter out;
    bof(out, kWorksheetType);
    if (sheet && plan.xf(sheet->defaultStyle()) != kDefaultCellXf) {
        // The format of every cell not set one by one: all 256 columns carry it.
        ByteWriter d;
        d.u16(0);
        d.u16(kBiff8MaxColumns - 1);
        d.u16(kColumnWidth);
        d.u16(plan.xf(sheet->defaultStyle()));
        d.u16(0);
        d.u16(0);
        record(out, kColInfo, d.data());
    }
    {
        ByteWriter d;
        std::uint32_t firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0;
        // Last row and last column are one past the end. A single cell in row 4, column 2 gives
        // rows 4 to 5 and columns 2 to 3. Front and back are taken as the extremes, so rows and
        // cells must be in order.
        if (sheet && !sheet->rows().empty()) {
            firstRow = sheet->rows().front().index;
            lastRow = sheet->rows().back().index + 1;
            firstColumn = kBiff8MaxColumns;
            for (const Row& row : sheet->rows()) {
                if (row.cells.empty())
                    continue;
                firstColumn = std::min(firstColumn, row.cells.front().column);
                lastColumn = std::max(lastColumn, row.cells.back().column + 1);
            }
            // The starting value is left over when no row had a cell; it becomes 0 so that the
            // range does not begin beyond its end.
            if (firstColumn == kBiff8MaxColumns)
                firstColumn = 0;
        }
        d.u32(firstRow);
        d.u32(lastRow);
        d.u16(firstColumn);
        d.u16(lastColumn);
        d.u16(0);
        record(out, kDimensions, d.data());
    }
    if (sheet)
        for (const Row& row : sheet->rows())
            rowCells(out, plan, row);
    {
        ByteWriter d;
        d.u16(0x00B6 | (active ? 0x0600 : 0));  // grid lines, headers, zeros, default grid colour, outline; selected
        d.u16(0);
        d.u16(0);
        d.u16(kAutomaticColour);
        d.u16(0);
        d.u16(0);
        d.u16(0);
        d.u32(0);
        record(out, kWindow2, d.data());
    }
    if (sheet) {
        std::vector<CellRange> merges;
        // A copy, so the clipping does not touch the model. gather() refuses cells beyond the
        // limits but does not look at merges: those that start outside are left out, and those
        // that reach outside are cut at the last row or column.
        for (CellRange range : sheet->merges()) {
            if (range.firstRow >= kBiff8MaxRows || range.firstColumn >= kBiff8MaxColumns)
                continue;
            range.lastRow = std::min(range.lastRow, kBiff8MaxRows - 1);
            range.lastColumn = std::min(range.lastColumn, kBiff8MaxColumns - 1);
            merges.push_back(range);
        }
        // 3000 merges become three records of 1027, 1027 and 946. Without merges no record is
        // written.
        for (std::size_t first = 0; first < merges.size(); first += kMaxMergesPerRecord) {
            const std::size_t count = std::min(kMaxMergesPerRecord, merges.size() - first);
            ByteWriter d;
            d.u16(static_cast<std::uint32_t>(count));
            for (std::size_t k = first; k < first + count; ++k) {
                d.u16(merges[k].firstRow);
                d.u16(merges[k].lastRow);
                d.u16(merges[k].firstColumn);
                d.u16(merges[k].lastColumn);
            }
            record(out, kMergedCells, d.data());
        }
    }
    record(out, kEof, {});
    return out.take();
}

}  // namespace

core::Result<std::string> biff8WorkbookStream(const Workbook& workbook)
{
    // The numbers are fixed by gather() before any substream is built, so the XF and string
    // indices in the sheets match the tables in the globals.
    Plan plan(workbook);
    if (core::Status status = plan.gather(); !status)
        return status;

    // Taken from the plan and not the model, because a workbook without sheets still gets one.
    // That one has no Sheet behind it and is marked active below.
    const std::size_t sheetCount = plan.sheetNames().size();
    std::vector<std::string> sheets;
    for (std::size_t i = 0; i < sheetCount; ++i) {
        const Sheet* sheet = i < workbook.sheets().size() ? &workbook.sheets()[i] : nullptr;
        const bool active = workbook.sheets().empty() ? i == 0 : i == workbook.activeSheetIndex();
        // The sheets are rendered before the globals, since their sizes are needed for the
        // offsets.
        sheets.push_back(sheetStream(plan, sheet, active));
    }
    // BOUNDSHEET holds absolute offsets of the sheets, which follow the globals; the globals' size does not
    // depend on the offsets' values.
    std::size_t boundSheetPosition = 0;
    const std::size_t globalsSize = plan.globals({}, boundSheetPosition).size();
    std::vector<std::uint32_t> offsets;
    // Globals of 1000 bytes and sheets of 300 and 500 give the offsets 1000 and 1300. The sheets
    // must be appended below in this same order with nothing in between.
    std::size_t offset = globalsSize;
    for (const std::string& sheet : sheets) {
        offsets.push_back(static_cast<std::uint32_t>(offset));
        offset += sheet.size();
    }
    std::string stream = plan.globals(offsets, boundSheetPosition);
    for (const std::string& sheet : sheets)
        stream += sheet;
    return stream;
}

core::Result<std::string> xlsFileBytes(const Workbook& workbook)
{
    core::Result<std::string> stream = biff8WorkbookStream(workbook);
    if (!stream)
        return stream.status();
    // Workbook streams below the mini-stream cutoff are padded to it: spreadsheet applications expect the
    // workbook in ordinary sectors, and readers stop at the last EOF record.
    std::string data = std::move(stream).value();
    if (data.size() < 4096)
        data.resize(4096, '\0');
    // The container holds the workbook stream and the two property streams, of which the first
    // carries the title and subject.
    CompoundFileBuilder file;
    file.setRootClsid(kExcelWorkbookClsid);
    file.addStream(u"Workbook", std::move(data));
    file.addStream(std::u16string(kSummaryInformationName),
                   summaryInformationStream(workbook.title(), workbook.subject()));
    file.addStream(std::u16string(kDocumentSummaryInformationName), documentSummaryInformationStream());
    return file.build();
}

core::Status writeXlsFile(const Workbook& workbook, const std::filesystem::path& path)
{
    // The complete file is made in memory before `path` is touched, so a workbook that exceeds the
    // format's limits leaves an existing file as it was.
    core::Result<std::string> bytes = xlsFileBytes(workbook);
    if (!bytes)
        return bytes.status();
    // A file that holds these very bytes already is left as it is: nothing to write, nothing to flush.
    if (core::fileHolds(path, *bytes))
        return core::Status::ok();
    return core::writeFileAtomically(path, *bytes);
}

}  // namespace core::sheet::writer

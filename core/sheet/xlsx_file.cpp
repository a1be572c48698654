// SPDX-License-Identifier: MIT
// Reader of Office Open XML workbooks (.xlsx, .xlsm): package relationships, workbook, shared strings,
// styles, and worksheets parsed as a stream.
#include "core/sheet/cell_text.h"
#include "core/sheet/readers.h"
#include "core/sheet/string_table.h"
#include "core/sheet/xml_stream.h"
#include "core/sheet/zip_reader.h"

#include "core/text/cp1251.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

namespace core::sheet::detail {

namespace {

// How far package parts may inflate. A 1,048,576-row sheet is some hundreds of megabytes of XML.
constexpr InflateLimits kSmallPart{std::uint64_t{64} << 20, std::uint64_t{32} << 20, 400};
// Two parts are read through parseLarge, with limits of their own: 1 GiB as the first figure for
// the strings here, 8 GiB for a worksheet below. The remaining parts opened through parsePart
// share kSmallPart.
constexpr InflateLimits kStringsPart{std::uint64_t{1} << 30, std::uint64_t{128} << 20, 400};
// The shift is made on a 64-bit value because 8 << 30 does not fit in 32 bits; dropping the
// uint64_t would overflow before the limit was ever stored.
constexpr InflateLimits kSheetPart{std::uint64_t{8} << 30, std::uint64_t{128} << 20, 400};
// Shared strings are held in memory for the whole read: far more text than a register holds is refused.
constexpr std::size_t kMaxSharedStringBytes = std::size_t{96} << 20;
// Cells are counted as they arrive, not by column, and a file may repeat a column within a row.
// Four times the sheet width leaves room for that while still bounding the work one row can cause.
constexpr std::size_t kMaxCellsPerRow = std::size_t{kMaxColumns} * 4;

// Reads an XML boolean attribute. An absent attribute counts as false, so a caller whose default
// is true has to test for absence itself, as StylesHandler does for bold and italic. The
// comparison is case-sensitive.
bool isTrue(std::optional<std::string_view> value)
{
    return value && (*value == "1" || *value == "true");
}

// Trims spaces, then requires from_chars to consume the whole rest, so "12" passes and "12x" or
// "-1" does not. Text with no leading digit, and a value too large for T, leave `out` untouched;
// callers that ignore the result rely on this to keep their default.
template <class T>
bool parseUnsigned(std::string_view text, T& out)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// Works without regard to the locale: the decimal separator is a dot whatever the system settings
// are. White space around the number is dropped first, since cell text may be indented or wrapped;
// " +1.5E3\n" gives 1500.
bool parseDouble(std::string_view text, double& out)
{
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    // from_chars takes a leading minus but not a leading plus, so the plus is removed by hand.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// "AB12" into 0-based column and row; either part may be absent ("AB", "12"). False for nonsense or beyond
// the sheet limits.
bool parseReference(std::string_view ref, std::uint32_t& column, bool& hasColumn, std::uint32_t& row, bool& hasRow)
{
    // The letters are a base-26 number without a zero digit, A = 1 to Z = 26. For "AB12": A gives
    // 1, B gives 1 * 26 + 2 = 28, so the column is 27; the digits give 12, so the row is 11. A '$'
    // before either part is skipped, so "$AB$12" reads the same.
    std::size_t i = 0;
    std::uint64_t col = 0;
    while (i < ref.size() && ref[i] == '$')
        ++i;
    std::size_t letters = 0;
    for (; i < ref.size(); ++i) {
        char c = ref[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        if (c < 'A' || c > 'Z')
            break;
        col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
        // Stopping at three letters here, and at seven digits below, keeps the sums small on
        // overlong input: three letters reach at most 18278. The real sheet limits are checked
        // once both parts are read.
        if (++letters > 3)
            return false;
    }
    if (i < ref.size() && ref[i] == '$')
        ++i;
    std::uint64_t r = 0;
    std::size_t digits = 0;
    for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i) {
        r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        if (++digits > 7)
            return false;
    }
    // Leftover characters make the reference invalid, for example the second letter group in
    // "A1B". An empty reference gets past this point with both flags false, so callers must look
    // at the flags and not just at the result.
    if (i != ref.size())
        return false;
    hasColumn = letters > 0;
    hasRow = digits > 0;
    if ((hasColumn && (col == 0 || col > kMaxColumns)) || (hasRow && (r == 0 || r > kMaxRows)))
        return false;
    column = hasColumn ? static_cast<std::uint32_t>(col - 1) : 0;
    row = hasRow ? static_cast<std::uint32_t>(r - 1) : 0;
    return true;
}

// Turns "A1:C10" into inclusive 0-based bounds, rows 0 to 9 and columns 0 to 2. Without a colon
// the one cell is both corners. On false the range may be partly filled and must not be used.
bool parseRange(std::string_view ref, CellRange& range)
{
    const std::size_t colon = ref.find(':');
    std::string_view first = ref.substr(0, colon);
    std::string_view last = colon == std::string_view::npos ? first : ref.substr(colon + 1);
    bool c1 = false, r1 = false, c2 = false, r2 = false;
    if (!parseReference(first, range.firstColumn, c1, range.firstRow, r1) ||
        !parseReference(last, range.lastColumn, c2, range.lastRow, r2))
        return false;
    // Whole-column and whole-row ranges such as "A:C" or "1:5" parse as references but lack a
    // corner, so they are refused here.
    if (!c1 || !r1 || !c2 || !r2)
        return false;
    // Corners may come in either order. Rows and columns are swapped independently, so "C1:A5"
    // becomes columns 0 to 2 with rows 0 to 4, and users of the range can count on first <= last.
    if (range.firstRow > range.lastRow)
        std::swap(range.firstRow, range.lastRow);
    if (range.firstColumn > range.lastColumn)
        std::swap(range.firstColumn, range.lastColumn);
    return true;
}

// Returns -1 for a character that is not a hex digit; decodeEscapes uses that to tell an escape
// from ordinary text.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes the _xHHHH_ escapes of text that XML cannot carry (ST_Xstring), from `from` on, in place.
void decodeEscapes(std::string& text, std::size_t from)
{
    // Most strings hold no escape, and this early exit spares them the second buffer and the copy.
    if (text.find("_x", from) == std::string::npos)
        return;
    // The result goes to a separate buffer and is never scanned again, which matters for an
    // escaped underscore: "_x005F_x0041_" decodes its first seven characters to "_" and copies the
    // rest, giving the literal text "_x0041_" and not "_A".
    std::string out;
    out.reserve(text.size() - from);
    char16_t high = 0;
    for (std::size_t i = from; i < text.size();) {
        if (text[i] == '_' && i + 6 < text.size() + 0 && text[i + 1] == 'x' && text[i + 6] == '_') {
            int value = 0;
            bool hex = true;
            for (std::size_t k = 2; k < 6; ++k) {
                const int h = hexValue(text[i + k]);
                hex = hex && h >= 0;
                value = value * 16 + (h < 0 ? 0 : h);
            }
            if (hex) {
                const auto unit = static_cast<char16_t>(value);
                // Escapes carry UTF-16 units, so a character beyond U+FFFF takes two of them. The
                // high half waits in `high` until the next escape: D83D then DE00 gives 0x10000 +
                // (0x3D << 10) + 0x200 = U+1F600. A high half that is not followed at once by a
                // low one produces no output.
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    high = unit;
                } else if (unit >= 0xDC00 && unit <= 0xDFFF && high) {
                    text::appendUtf8(out, 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(unit) - 0xDC00));
                    high = 0;
                } else {
                    high = 0;
                    text::appendUtf8(out, unit);
                }
                // Seven is the length of a whole escape, from the opening underscore to the
                // closing one. An underscore that starts no valid escape falls through and is
                // copied as a plain character.
                i += 7;
                continue;
            }
        }
        high = 0;
        out.push_back(text[i++]);
    }
    // Text before `from` stays as it was. SharedStringsHandler depends on this, because the
    // strings already committed lie in the same buffer ahead of the current one.
    text.resize(from);
    text += out;
}

// "worksheets/sheet1.xml" relative to the folder of "xl/workbook.xml"; "/xl/..." from the package root.
std::string resolvePart(std::string_view base, std::string_view target)
{
    // The path is built as a stack of folder names, so ".." can simply drop the last one. From
    // "xl/workbook.xml" the stack starts as "xl"; the target "../docs/a.xml" drops it and gives
    // "docs/a.xml".
    std::vector<std::string> segments;
    if (target.empty() || target.front() != '/') {
        const std::size_t slash = base.rfind('/');
        std::string_view folder = slash == std::string_view::npos ? std::string_view{} : base.substr(0, slash);
        while (!folder.empty()) {
            const std::size_t s = folder.find('/');
            segments.emplace_back(folder.substr(0, s));
            folder = s == std::string_view::npos ? std::string_view{} : folder.substr(s + 1);
        }
    }
    while (!target.empty()) {
        const std::size_t s = target.find('/');
        const std::string_view segment = target.substr(0, s);
        target = s == std::string_view::npos ? std::string_view{} : target.substr(s + 1);
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            // At the package root there is nothing left to drop, so a surplus ".." is ignored and
            // the path stays inside the package.
            if (!segments.empty())
                segments.pop_back();
            continue;
        }
        segments.emplace_back(segment);
    }
    std::string path;
    for (const std::string& s : segments) {
        if (!path.empty())
            path.push_back('/');
        path += s;
    }
    return path;
}

// Names the part that holds the relationships of another part: "xl/workbook.xml" gives
// "xl/_rels/workbook.xml.rels", and a part in the root folder gives "_rels/name.rels".
std::string relationshipsOf(std::string_view part)
{
    const std::size_t slash = part.rfind('/');
    if (slash == std::string_view::npos)
        return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

// Relationship types are long URIs whose beginning differs between the transitional and strict
// forms of the format. Comparing just the last segment lets one name match both.
std::string_view lastSegment(std::string_view type)
{
    const std::size_t slash = type.rfind('/');
    return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

// One link from a part to another. The target is kept as written in the file; init resolves it
// against the folder of the part that owns the relationships, which this handler does not know.
struct Relationship {
    std::string id;
    std::string type;  // last segment: "worksheet", "sharedStrings", ...
    std::string target;
};

class RelationshipsHandler final : public XmlHandler {
public:
    std::vector<Relationship> relationships;
    void startElement(std::string_view name, XmlAttributes attributes) override
    {
        if (name != "Relationship")
            return;
        const auto mode = attribute(attributes, "TargetMode");
        // External targets lie outside the archive, so they could not be looked up as zip entries.
        if (mode && *mode == "External")
            return;
        const auto id = attribute(attributes, "Id");
        const auto type = attribute(attributes, "Type");
        const auto target = attribute(attributes, "Target");
        if (id && type && target)
            relationships.push_back(
                Relationship{std::string(*id), std::string(lastSegment(*type)), std::string(*target)});
    }
    void endElement(std::string_view) override {}
};

// A sheet as the workbook lists it. `relationship` holds the id that init looks up among the
// workbook's relationships to find the sheet's part; the sheet element itself carries no path.
struct SheetEntry {
    std::string name;
    std::string relationship;
    bool hidden = false;
};

// Collects sheets in document order, which is also the order of the sheet index used by activeTab
// and readRows. It tracks its place by depth: the root opens at 0, its children at 1 and their
// children at 2.
class WorkbookHandler final : public XmlHandler {
public:
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
    std::size_t activeTab = 0;
    bool sawView = false;
    // Only the workbook's own children count: extensions repeat names such as workbookPr in other namespaces.
    void startElement(std::string_view name, XmlAttributes attributes) override
    {
        const int depth = m_depth++;
        if (depth == 1)
            m_section = std::string(name);
        if (depth == 2 && m_section == "sheets" && name == "sheet") {
            SheetEntry entry;
            if (const auto n = attribute(attributes, "name"))
                entry.name = std::string(*n);
            if (const auto id = attribute(attributes, "id"))
                entry.relationship = std::string(*id);
            const auto state = attribute(attributes, "state");
            // "hidden" and "veryHidden" both count as hidden; a missing state means visible.
            entry.hidden = state && *state != "visible";
            sheets.push_back(std::move(entry));
        } else if (depth == 1 && name == "workbookPr") {
            date1904 = isTrue(attribute(attributes, "date1904"));
        } else if (depth == 2 && m_section == "bookViews" && name == "workbookView" && !sawView) {
            sawView = true;  // the first view is the one the workbook opens in
            if (const auto tab = attribute(attributes, "activeTab"))
                (void)parseUnsigned(*tab, activeTab);
        }
    }
    void endElement(std::string_view) override
    {
        // The depth falls back to 1 when a direct child of the root closes, so the section name
        // lasts exactly as long as that child is open.
        if (--m_depth == 1)
            m_section.clear();
    }

private:
    int m_depth = 0;
    std::string m_section;
};

// An absent or unknown name gives None, so an unfamiliar border style shows as no line and does
// not fail the workbook.
LineStyle lineStyleNamed(std::optional<std::string_view> name)
{
    static const std::pair<const char*, LineStyle> kNames[] = {
        {"thin", LineStyle::Thin}, {"medium", LineStyle::Medium}, {"dashed", LineStyle::Dashed},
        {"dotted", LineStyle::Dotted}, {"thick", LineStyle::Thick}, {"double", LineStyle::Double},
        {"hair", LineStyle::Hair}, {"mediumDashed", LineStyle::MediumDashed}, {"dashDot", LineStyle::DashDot},
        {"mediumDashDot", LineStyle::MediumDashDot}, {"dashDotDot", LineStyle::DashDotDot},
        {"mediumDashDotDot", LineStyle::MediumDashDotDot}, {"slantDashDot", LineStyle::SlantedDashDot},
    };
    if (!name)
        return LineStyle::None;
    for (const auto& [n, style] : kNames)
        if (*name == n)
            return style;
    return LineStyle::None;
}

// Falls back to General for an absent or unknown name, in the same way as lineStyleNamed.
HorizontalAlignment alignmentNamed(std::optional<std::string_view> name)
{
    static const std::pair<const char*, HorizontalAlignment> kNames[] = {
        {"left", HorizontalAlignment::Left}, {"center", HorizontalAlignment::Center},
        {"right", HorizontalAlignment::Right}, {"fill", HorizontalAlignment::Fill},
        {"justify", HorizontalAlignment::Justify}, {"centerContinuous", HorizontalAlignment::CenterAcrossSelection},
        {"distributed", HorizontalAlignment::Distributed},
    };
    if (!name)
        return HorizontalAlignment::General;
    for (const auto& [n, a] : kNames)
        if (*name == n)
            return a;
    return HorizontalAlignment::General;
}

// Gathers the tables of the styles part separately, because an xf refers to fonts and borders by
// index and to number formats by id. The references are joined in styles(), after the parse, so
// the order in which the tables come does not matter.
class StylesHandler final : public XmlHandler {
public:
    std::map<std::uint32_t, std::string> numberFormats;
    std::vector<Font> fonts;
    std::vector<Borders> borders;
    struct Xf {
        std::uint32_t numberFormat = 0;
        std::uint32_t font = 0;
        std::uint32_t border = 0;
        HorizontalAlignment horizontal = HorizontalAlignment::General;
        bool wrap = false;
    };
    // Position is meaning here: a cell's "s" attribute is an index into this list. That is why an
    // xf with bad or missing attributes is still added; skipping it would shift the style of each
    // later one.
    std::vector<Xf> xfs;

    void startElement(std::string_view name, XmlAttributes attributes) override
    {
        // Unlike WorkbookHandler, the tests below look at the section and not at the depth. The
        // section is what separates the font list proper from the font elements inside "dxfs", and
        // "cellXfs" from "cellStyleXfs", whose entries must not take up an index here.
        if (m_depth++ == 1)
            m_section = std::string(name);
        if (m_section == "numFmts" && name == "numFmt") {
            std::uint32_t id = 0;
            const auto idText = attribute(attributes, "numFmtId");
            const auto code = attribute(attributes, "formatCode");
            if (idText && code && parseUnsigned(*idText, id))
                numberFormats[id] = std::string(*code);
        } else if (m_section == "fonts") {
            // An opening font element adds an entry, and the child elements that follow fill in
            // the last one. The same pattern serves borders and xf below. A bare <b/> means bold,
            // so an absent "val" counts as true and just an explicit value can switch it off.
            if (name == "font")
                fonts.emplace_back();
            else if (!fonts.empty() && name == "name")
                fonts.back().name = std::string(attribute(attributes, "val").value_or(""));
            else if (!fonts.empty() && name == "sz")
                (void)parseDouble(attribute(attributes, "val").value_or(""), fonts.back().size);
            else if (!fonts.empty() && name == "b")
                fonts.back().bold = !attribute(attributes, "val") || isTrue(attribute(attributes, "val"));
            else if (!fonts.empty() && name == "i")
                fonts.back().italic = !attribute(attributes, "val") || isTrue(attribute(attributes, "val"));
        } else if (m_section == "borders") {
            if (name == "border")
                borders.emplace_back();
            else if (!borders.empty() && name == "left")
                borders.back().left = lineStyleNamed(attribute(attributes, "style"));
            else if (!borders.empty() && name == "right")
                borders.back().right = lineStyleNamed(attribute(attributes, "style"));
            else if (!borders.empty() && name == "top")
                borders.back().top = lineStyleNamed(attribute(attributes, "style"));
            else if (!borders.empty() && name == "bottom")
                borders.back().bottom = lineStyleNamed(attribute(attributes, "style"));
        } else if (m_section == "cellXfs") {
            if (name == "xf") {
                Xf xf;
                if (const auto v = attribute(attributes, "numFmtId"))
                    (void)parseUnsigned(*v, xf.numberFormat);
                if (const auto v = attribute(attributes, "fontId"))
                    (void)parseUnsigned(*v, xf.font);
                if (const auto v = attribute(attributes, "borderId"))
                    (void)parseUnsigned(*v, xf.border);
                xfs.push_back(xf);
            } else if (!xfs.empty() && name == "alignment") {
                xfs.back().horizontal = alignmentNamed(attribute(attributes, "horizontal"));
                xfs.back().wrap = isTrue(attribute(attributes, "wrapText"));
            }
        }
    }
    void endElement(std::string_view) override
    {
        if (--m_depth == 1)
            m_section.clear();
    }

    // Produces one Style for each xf, in the same order, so cell style numbers index the result
    // directly. A font or border index beyond its table leaves that part of the style at its
    // default.
    std::vector<Style> styles() const
    {
        std::vector<Style> out;
        out.reserve(xfs.size());
        for (const Xf& xf : xfs) {
            Style style;
            if (xf.font < fonts.size())
                style.font = fonts[xf.font];
            if (xf.border < borders.size())
                style.borders = borders[xf.border];
            // A format defined in the file wins over a built-in one with the same id. If neither
            // exists, the default number format of Style stays.
            if (auto f = numberFormats.find(xf.numberFormat); f != numberFormats.end())
                style.numberFormat = f->second;
            else if (std::string_view builtin = builtinNumberFormat(static_cast<int>(xf.numberFormat));
                     !builtin.empty())
                style.numberFormat = std::string(builtin);
            style.horizontal = xf.horizontal;
            style.wrapText = xf.wrap;
            out.push_back(std::move(style));
        }
        return out;
    }

private:
    int m_depth = 0;
    std::string m_section;
};

// Writes text straight into the table's arena rather than into a string per item. Between <si> and
// </si> the pieces from several <t> runs land one after another, so rich text comes out as one
// plain string, and commit then closes it.
class SharedStringsHandler final : public XmlHandler {
public:
    explicit SharedStringsHandler(StringTable& table) : m_table(table) {}
    void startElement(std::string_view name, XmlAttributes) override
    {
        if (name == "si") {
            m_inItem = true;
            // Marks where this item begins in the shared buffer, so that decoding at the end of
            // the item touches nothing earlier.
            m_start = m_table.arena().size();
        } else if (name == "rPh" || name == "phoneticPr") {
            ++m_phonetic;  // readings of East Asian text: not part of the string
        } else if (name == "t" && m_inItem && m_phonetic == 0) {
            m_inText = true;
        }
    }
    void endElement(std::string_view name) override
    {
        if (name == "t") {
            m_inText = false;
        } else if (name == "rPh" || name == "phoneticPr") {
            --m_phonetic;
        } else if (name == "si" && m_inItem) {
            m_inItem = false;
            // Decoding waits for the end of the item, because characters may deliver an escape in
            // pieces. It must come before commit, since it can shorten the tail of the arena. An
            // item without text is committed as well: cells refer to strings by position, and a
            // skipped one would shift all that follow.
            decodeEscapes(m_table.arena(), m_start);
            m_table.commit();
        }
    }
    void characters(std::string_view text) override
    {
        if (!m_inText)
            return;
        // The check comes before the append, so the text that would cross the limit is never
        // stored.
        if (m_table.byteSize() + text.size() > kMaxSharedStringBytes) {
            failure = Status::limitExceeded("отвергнут: таблица строк больше " +
                                            std::to_string(kMaxSharedStringBytes >> 20) + " МБ");
            return;
        }
        m_table.arena().append(text);
    }

private:
    StringTable& m_table;
    bool m_inItem = false;
    bool m_inText = false;
    int m_phonetic = 0;
    std::size_t m_start = 0;
};

// The cells of one worksheet, handed on row by row.
class SheetHandler final : public XmlHandler {
public:
    // What the sheet needs from the rest of the workbook. The strings and formats are held by
    // pointer, so both must outlive the handler; they are members of the XlsxFile that runs the
    // parse.
    struct Context {
        const StringTable* strings;
        const std::vector<FormatInfo>* formats;
        std::uint32_t dateStyle;      // synthetic styles for t="d" cells whose own style shows no date
        std::uint32_t dateTimeStyle;
        std::uint32_t timeStyle;
        bool date1904;
    };

    // `streaming`: rows must come in order and beginSheet is called; otherwise rows are gathered in any order.
    SheetHandler(const Context& context, RowVisitor& visitor, bool streaming)
        : m_context(context), m_visitor(visitor), m_streaming(streaming), m_batcher(visitor, streaming)
    {
    }

    // Meaningful once the parse has run. readRows passes it on to streamSheet along with the
    // status.
    bool outOfOrder() const { return m_batcher.outOfOrder(); }
    const std::vector<CellRange>& merges() const { return m_merges; }
    const std::optional<SheetExtent>& extent() const { return m_extent; }
    bool begun() const { return m_begun; }

    void startElement(std::string_view name, XmlAttributes attributes) override
    {
        // Cells make up nearly all of a sheet, so names are sorted by length first and the
        // frequent one-letter ones are settled by a single character. A new element has to go
        // under the case that matches its length, or it will never be seen.
        switch (name.size()) {
        case 1:
            // The state flags give the one-letter names their context: <t> counts inside <is> but
            // not inside a phonetic run. A formula's <f> has no branch, so its source text is not
            // collected and the cell takes the stored result from <v>.
            if (name[0] == 'c' && m_inRow)
                startCell(attributes);
            else if (name[0] == 'v' && m_inCell)
                beginText();
            else if (name[0] == 't' && m_inInline && m_phonetic == 0)
                beginText();
            break;
        case 2:
            if (name == "is" && m_inCell)
                m_inInline = true;
            break;
        case 3:
            if (name == "row")
                startRow(attributes);
            else if (name == "rPh")
                ++m_phonetic;
            break;
        case 9:
            if (name == "dimension")
                dimension(attributes);
            else if (name == "sheetData")
                begin();
            else if (name == "mergeCell") {
                CellRange range;
                const auto ref = attribute(attributes, "ref");
                if (ref && parseRange(*ref, range))
                    m_merges.push_back(range);
            }
            break;
        default:
            break;
        }
    }

    void endElement(std::string_view name) override
    {
        switch (name.size()) {
        case 1:
            if (name[0] == 'c' && m_inCell)
                endCell();
            else if (name[0] == 'v' || name[0] == 't')
                m_inText = false;
            break;
        case 2:
            if (name == "is")
                m_inInline = false;
            break;
        case 3:
            if (name == "row" && m_inRow) {
                m_inRow = false;
            } else if (name == "rPh") {
                --m_phonetic;
            }
            break;
        case 9:
            if (name == "sheetData")
                m_inRow = false;
            break;
        default:
            break;
        }
    }

    void characters(std::string_view text) override
    {
        if (m_inText)
            m_text.append(text);
    }

    // After the parse: hands on the last rows; begins the sheet if no sheetData came (an empty sheet).
    Status finish()
    {
        // The order matters: the sheet must have begun before the batcher hands over its remaining
        // rows. A Status converts to true when it is good, so `if (failure ...)` here and in
        // fail() means that nothing has gone wrong yet.
        begin();
        if (failure && !m_batcher.flush())
            failure = m_batcher.error();
        return failure;
    }

private:
    enum class Type : std::uint8_t { Number, Shared, Inline, Formula, Boolean, Error, Date };

    // Called from sheetData, from each row and from finish; the flag makes the later calls do
    // nothing. The dimension element comes ahead of sheetData in a worksheet, so the extent is
    // already known when beginSheet receives it.
    void begin()
    {
        if (m_begun || !failure)
            return;
        m_begun = true;
        if (m_streaming)
            failure = m_visitor.beginSheet(m_extent);
    }

    void dimension(XmlAttributes attributes)
    {
        CellRange range;
        const auto ref = attribute(attributes, "ref");
        // Keeps the far corner as 0-based indexes: "A1:C10" gives last row 9 and last column 2. An
        // absent or unreadable reference leaves the extent empty.
        if (ref && parseRange(*ref, range))
            m_extent = SheetExtent{range.lastRow, range.lastColumn, false};
    }

    // The first failure is the one kept, so a later one cannot hide the original cause.
    void fail(const std::string& why)
    {
        if (failure)
            failure = Status::limitExceeded(why);
    }

    void startRow(XmlAttributes attributes)
    {
        begin();
        m_inRow = true;
        // The row number is optional. Without it a row follows the previous one, and the first is
        // row 0; m_haveRow tells "no row yet" from "last row was 0". After r="5" (row 4), a row
        // with no number becomes row 5.
        std::uint32_t row = m_haveRow ? m_row + 1 : 0;
        if (const auto r = attribute(attributes, "r")) {
            std::uint32_t number = 0;
            if (!parseUnsigned(*r, number) || number == 0 || number > kMaxRows) {
                fail("отвергнут: номер строки " + std::string(r->substr(0, 20)) + " вне пределов листа");
                return;
            }
            // The range was checked while the number was still 1-based, so the subtraction cannot
            // wrap below zero.
            row = number - 1;
        }
        if (row >= kMaxRows) {
            fail("отвергнут: строк больше, чем допускает лист");
            return;
        }
        m_row = row;
        m_haveRow = true;
        // Both counters belong to a single row. Keeping the old column would push cells without a
        // reference to the right of where they belong.
        m_nextColumn = 0;
        m_rowCells = 0;
    }

    void startCell(XmlAttributes attributes)
    {
        m_inCell = true;
        m_type = Type::Number;
        m_style = 0;
        m_hasValue = false;
        // A cell without a reference sits right after the previous one: after "C7" (column 2) the
        // next such cell is column 3. An "r" attribute overrides this below.
        m_column = m_nextColumn;
        for (const XmlAttribute& a : attributes) {
            const std::string_view key = a.name;
            const std::string_view value = a.value;
            if (key == "r") {
                std::uint32_t column = 0, row = 0;
                bool hasColumn = false, hasRow = false;
                if (!parseReference(value, column, hasColumn, row, hasRow)) {
                    fail("отвергнут: ссылка на ячейку " + std::string(value.substr(0, 20)) + " вне пределов листа");
                    return;
                }
                // Just the column is taken from the reference. The row part is checked for
                // validity, but the cell goes to the row of the enclosing <row> element.
                if (hasColumn)
                    m_column = column;
            } else if (key == "s") {
                std::uint32_t style = 0;
                // An unknown style number falls back to 0. The bound must hold, because dateCell
                // later indexes the formats with this value without checking again.
                if (parseUnsigned(value, style) && style < m_context.formats->size())
                    m_style = style;
            } else if (key == "t") {
                const std::string_view t = value;
                if (t == "s")
                    m_type = Type::Shared;
                else if (t == "inlineStr")
                    m_type = Type::Inline;
                else if (t == "str")
                    m_type = Type::Formula;
                else if (t == "b")
                    m_type = Type::Boolean;
                else if (t == "e")
                    m_type = Type::Error;
                else if (t == "d")
                    m_type = Type::Date;
            }
        }
        if (m_column >= kMaxColumns) {
            fail("отвергнут: столбцов больше, чем допускает лист");
            return;
        }
        m_nextColumn = m_column + 1;
        m_text.clear();
    }

    // Sets m_hasValue even if no characters follow, so an empty <v/> differs from a cell with no
    // <v>. The buffer is not cleared here, since an inline string may have several <t> runs that
    // must be joined; startCell clears it.
    void beginText()
    {
        m_inText = true;
        m_hasValue = true;
    }

    // Builds the cell at its closing tag, when type, style and full text are known. The batcher
    // calls go in a fixed order: startCell for the row, next for the slot to fill, added once it
    // is filled. A cell with no value takes the same path, so its style still reaches the visitor.
    void endCell()
    {
        m_inCell = false;
        m_inInline = false;
        m_inText = false;
        if (++m_rowCells > kMaxCellsPerRow) {
            fail("отвергнут: в строке слишком много ячеек");
            return;
        }
        if (!m_batcher.startCell(m_row)) {
            failure = m_batcher.error();
            return;
        }
        CellView& cell = m_batcher.next();
        cell.column = m_column;
        cell.style = m_style;
        if (m_hasValue) {
            switch (m_type) {
            case Type::Number:
                if (parseDouble(m_text, cell.number)) {
                    cell.kind = CellKind::Number;
                } else if (!m_text.empty()) {
                    cell.kind = CellKind::Text;  // a number that is none: keep what the file says
                    // m_text is reused by the next cell, so the batcher is asked to keep the
                    // characters; the cell must not depend on this buffer.
                    cell.text = m_batcher.keep(m_text);
                }
                break;
            case Type::Shared: {
                std::size_t index = 0;
                cell.kind = CellKind::Text;
                if (parseUnsigned(std::string_view(m_text), index) && index < m_context.strings->size())
                    cell.text = m_context.strings->at(index);
                // The text lives in the workbook's string table, which stays in place after the
                // read of this sheet, so it needs no keep(). With an unusable index the cell is
                // still a text cell, but no text is assigned.
                cell.persistent = true;
                break;
            }
            case Type::Inline:
            case Type::Formula:
                cell.kind = CellKind::Text;
                decodeEscapes(m_text, 0);
                cell.text = m_batcher.keep(m_text);
                break;
            case Type::Boolean:
                cell.kind = CellKind::Boolean;
                cell.boolean = m_text == "1" || m_text == "true";
                break;
            case Type::Error:
                cell.kind = CellKind::Error;
                // An error literal that is not recognised is shown as NA, so the cell stays an
                // error and does not turn into text.
                cell.error = errorFromLiteral(m_text).value_or(ErrorCode::NA);
                break;
            case Type::Date:
                dateCell(cell);
                break;
            }
        }
        m_batcher.added();
    }

    // An ISO 8601 date, date-time or time ("2024-03-05", "2024-03-05T13:45:00", "13:45:00").
    void dateCell(CellView& cell)
    {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        double s = 0;
        std::string_view t = m_text;
        bool hasDate = false, hasTime = false;
        // Reads exactly `width` characters as a number and moves past them. It fails if the text
        // is too short or the number ends early, so "3-" does not pass for a two-digit month.
        auto number = [&](std::string_view& text, int& out, std::size_t width) {
            if (text.size() < width)
                return false;
            auto [p, ec] = std::from_chars(text.data(), text.data() + width, out);
            if (ec != std::errc() || p != text.data() + width)
                return false;
            text.remove_prefix(width);
            return true;
        };
        // The position of the first separator tells the forms apart: '-' at index 4 starts a date,
        // ':' at index 2 starts a time. After a date and its 'T' are consumed, the rest is
        // examined as a time by the same test below.
        if (t.size() >= 10 && t[4] == '-') {
            hasDate = number(t, y, 4) && !t.empty() && t[0] == '-' && (t.remove_prefix(1), number(t, mo, 2)) &&
                      !t.empty() && t[0] == '-' && (t.remove_prefix(1), number(t, d, 2));
            if (!hasDate)
                return;
            if (!t.empty() && (t[0] == 'T' || t[0] == ' '))
                t.remove_prefix(1);
        }
        if (t.size() >= 5 && t[2] == ':') {
            hasTime = number(t, h, 2) && (t.remove_prefix(1), number(t, mi, 2));
            if (hasTime && !t.empty() && t[0] == ':') {
                t.remove_prefix(1);
                std::size_t n = 0;
                while (n < t.size() && ((t[n] >= '0' && t[n] <= '9') || t[n] == '.'))
                    ++n;
                (void)std::from_chars(t.data(), t.data() + n, s);
            }
        }
        // From here a return leaves the cell without a number; endCell still adds it, with the
        // style it had.
        if (!hasDate && !hasTime)
            return;
        if (hasDate && (mo < 1 || mo > 12 || d < 1 || d > 31))
            return;
        DateTime dt;
        // A time alone is placed on day zero of the workbook's date system, 30 December 1899 or 1
        // January 1904, so that just the fraction of a day remains: "13:45:00" is 49500 / 86400,
        // about 0.573.
        dt.year = hasDate ? y : (m_context.date1904 ? 1904 : 1899);
        dt.month = hasDate ? mo : (m_context.date1904 ? 1 : 12);
        dt.day = hasDate ? d : (m_context.date1904 ? 1 : 30);
        dt.hour = h;
        dt.minute = mi;
        cell.kind = CellKind::Number;
        // Seconds may have a fraction, so they are added as part of a day after the conversion,
        // which gets whole hours and minutes: 30.5 seconds add about 0.000353.
        cell.number = serialFromDateTime(dt, m_context.date1904) + s / 86400.0;
        // The stored value is a plain serial number and would display as one. A style that already
        // formats dates is respected; otherwise the cell gets the synthetic style that matches
        // what the text held.
        if (!(*m_context.formats)[cell.style].isDate)
            cell.style = !hasDate ? m_context.timeStyle : (hasTime ? m_context.dateTimeStyle : m_context.dateStyle);
    }

    Context m_context;
    RowVisitor& m_visitor;
    bool m_streaming;
    RowBatcher m_batcher;
    std::optional<SheetExtent> m_extent;
    std::vector<CellRange> m_merges;
    bool m_begun = false;
    bool m_inRow = false;
    bool m_inCell = false;
    bool m_inInline = false;
    bool m_inText = false;
    bool m_hasValue = false;
    bool m_haveRow = false;
    int m_phonetic = 0;
    std::uint32_t m_row = 0;
    std::uint32_t m_column = 0;
    std::uint32_t m_nextColumn = 0;
    std::uint32_t m_style = 0;
    std::size_t m_rowCells = 0;
    Type m_type = Type::Number;
    std::string m_text;
};

// Opening happens in two steps: the constructor just stores the source, and init reads everything
// the sheets share. readRows then parses one sheet at a time, using the strings and formats that
// init left behind, so init must have succeeded first.
class XlsxFile final : public WorkbookFile {
public:
    XlsxFile(std::unique_ptr<ByteSource> source, std::string name)
        : WorkbookFile(FileFormat::Xlsx, std::move(name)), m_source(std::move(source))
    {
    }

    Status init()
    {
        auto zip = ZipReader::open(*m_source);
        if (!zip)
            return zip.status();
        m_zip = std::make_unique<ZipReader>(std::move(zip.value()));
        if (m_zip->entries().empty())
            return Status::invalidFormat("— пустой архив ZIP, в нём нет книги Excel");

        // The workbook part from the package relationships; "xl/workbook.xml" when they are missing.
        std::string workbookPart;
        if (const ZipEntry* rels = m_zip->find("_rels/.rels")) {
            RelationshipsHandler handler;
            if (Status s = parsePart(*rels, handler); !s)
                return s;
            for (const Relationship& r : handler.relationships)
                if (r.type == "officeDocument")
                    workbookPart = resolvePart("", r.target);
        }
        // Also covers relationships that name a part the archive does not have. If the usual path
        // is missing too, the archive is no workbook, and notWorkbook picks the message.
        if (workbookPart.empty() || !m_zip->find(workbookPart))
            workbookPart = "xl/workbook.xml";
        const ZipEntry* workbookEntry = m_zip->find(workbookPart);
        if (!workbookEntry)
            return notWorkbook();

        WorkbookHandler workbook;
        if (Status s = parsePart(*workbookEntry, workbook); !s)
            return s;
        std::map<std::string, Relationship> byId;
        std::string stringsPart, stylesPart;
        if (const ZipEntry* rels = m_zip->find(relationshipsOf(workbookPart))) {
            RelationshipsHandler handler;
            if (Status s = parsePart(*rels, handler); !s)
                return s;
            for (Relationship& r : handler.relationships) {
                // Targets are resolved once here, against the workbook's folder, so from this
                // point on they are full entry names that m_zip->find can take directly.
                r.target = resolvePart(workbookPart, r.target);
                if (r.type == "sharedStrings")
                    stringsPart = r.target;
                else if (r.type == "styles")
                    stylesPart = r.target;
                byId[r.id] = r;
            }
        }
        for (const SheetEntry& entry : workbook.sheets) {
            auto r = byId.find(entry.relationship);
            const bool worksheet = r != byId.end() && r->second.type == "worksheet";
            // m_sheets and m_parts grow together and share one index. A sheet whose relationship
            // is missing gets an empty part name rather than being dropped, which would shift
            // activeTab and the later sheets.
            m_sheets.push_back(SheetInfo{entry.name, entry.hidden, worksheet});
            m_parts.push_back(r != byId.end() ? r->second.target : std::string());
        }
        if (m_sheets.empty())
            return Status::invalidFormat("повреждён: в книге нет ни одного листа");
        // An active tab beyond the list falls back to the first sheet, which exists because an
        // empty list was refused above.
        m_activeSheet = workbook.activeTab < m_sheets.size() ? workbook.activeTab : 0;
        m_date1904 = workbook.date1904;

        std::vector<Style> styles;
        if (const ZipEntry* entry = stylesPart.empty() ? nullptr : m_zip->find(stylesPart)) {
            StylesHandler handler;
            if (Status s = parsePart(*entry, handler); !s)
                return s;
            styles = handler.styles();
        }
        // Cells without a style use number 0, so at least one style has to exist even if the
        // workbook brings none.
        if (styles.empty())
            styles.emplace_back();
        // Formats for ISO-dated cells (t="d") whose own style shows no date.
        Style date, dateTime, time;
        date.numberFormat = "dd.mm.yyyy";
        dateTime.numberFormat = "dd.mm.yyyy hh:mm:ss";
        time.numberFormat = "hh:mm:ss";
        // The synthetic styles go after the file's own so that existing numbers keep their
        // meaning: with 5 styles they become 5, 6 and 7. readRows derives the second and third as
        // m_dateStyle + 1 and + 2, so the order of the three pushes must not change.
        m_dateStyle = static_cast<std::uint32_t>(styles.size());
        styles.push_back(date);
        styles.push_back(dateTime);
        styles.push_back(time);
        setStyles(std::move(styles));

        if (const ZipEntry* entry = stringsPart.empty() ? nullptr : m_zip->find(stringsPart)) {
            // A first guess at the text size, half the entry size, to avoid repeated growth. The
            // cap keeps an entry that states a huge size from claiming more than 64 MiB up front;
            // the table can still grow past it.
            m_strings.reserve(0, static_cast<std::size_t>(std::min<std::uint64_t>(entry->size / 2, 64 << 20)));
            SharedStringsHandler handler(m_strings);
            if (Status s = parseLarge(*entry, kStringsPart, handler); !s)
                return s;
            m_strings.shrinkToFit();
        }
        return Status::ok();
    }

protected:
    Status readRows(std::size_t index, RowVisitor& visitor) override
    {
        const std::string& part = m_parts.at(index);
        const ZipEntry* entry = part.empty() ? nullptr : m_zip->find(part);
        // Sheet-level calls are still made for a sheet without cells, so the visitor sees a
        // beginning and an end in each case.
        if (!entry || !m_sheets[index].worksheet) {
            // A chart sheet, or a sheet whose part is missing: no cells.
            if (Status s = visitor.beginSheet(std::nullopt); !s)
                return s;
            return visitor.endSheet();
        }
        const SheetHandler::Context context{&m_strings, &m_formats, m_dateStyle, m_dateStyle + 1, m_dateStyle + 2,
                                            m_date1904};
        return streamSheet(visitor, kMaxSortedCells,
                           [&](RowVisitor& into, bool requireOrder, std::vector<CellRange>& merges, bool& outOfOrder) {
                               // Each call makes a new handler and opens the entry again, so it
                               // starts from the top of the sheet with no state from an earlier
                               // pass. finish runs after a successful parse only, while the order
                               // flag and merges are passed out even on failure, for streamSheet
                               // to judge.
                               SheetHandler handler(context, into, requireOrder);
                               Status s = parseSheet(*entry, handler);
                               if (s)
                                   s = handler.finish();
                               outOfOrder = handler.outOfOrder();
                               merges = handler.merges();
                               return s;
                           });
    }

private:
    Status parseSheet(const ZipEntry& entry, SheetHandler& handler)
    {
        return parseLarge(entry, kSheetPart, handler);
    }

    // The fast tokenizer, or expat for a part in another encoding than UTF-8 (nothing was delivered then).
    Status parseLarge(const ZipEntry& entry, const InflateLimits& limits, XmlHandler& handler)
    {
        {
            // The inner block closes this first stream before the part is opened again for expat.
            auto stream = m_zip->openEntry(entry, limits, true);
            if (!stream)
                return stream.status();
            Status s = scanXml(*stream.value(), handler, entry.name);
            // Unsupported is the one code that leads to a second attempt. Success and other errors
            // are final, because by then the handler may have received content, and a second pass
            // would deliver it twice.
            if (s.code() != Status::Code::Unsupported)
                return s;
        }
        auto stream = m_zip->openEntry(entry, limits);
        if (!stream)
            return stream.status();
        return parseXml(*stream.value(), handler, entry.name);
    }

    // For the small parts: relationships, workbook and styles. They go straight to expat under
    // kSmallPart, as speed matters little at their size.
    Status parsePart(const ZipEntry& entry, XmlHandler& handler)
    {
        auto stream = m_zip->openEntry(entry, kSmallPart);
        if (!stream)
            return stream.status();
        return parseXml(*stream.value(), handler, entry.name);
    }

    // Looks for signs of other document kinds so that the user learns what the file is. The
    // spreadsheet test must come before the general one, since its text contains "opendocument" as
    // well.
    Status notWorkbook() const
    {
        if (const ZipEntry* mime = m_zip->find("mimetype")) {
            auto content = m_zip->readEntry(*mime, kSmallPart);
            if (content && content->find("opendocument.spreadsheet") != std::string::npos)
                return Status::invalidFormat("— таблица OpenDocument (.ods), а не книга Excel");
            if (content && content->find("opendocument") != std::string::npos)
                return Status::invalidFormat("— документ OpenDocument, а не книга Excel");
        }
        if (m_zip->find("word/document.xml"))
            return Status::invalidFormat("— документ Word (.docx), а не книга Excel");
        return Status::invalidFormat("— архив ZIP без книги Excel");
    }

    // Declared ahead of m_zip so that it is destroyed after it: the zip reader is opened on this
    // source by reference.
    std::unique_ptr<ByteSource> m_source;
    std::unique_ptr<ZipReader> m_zip;
    // Entry name of each sheet's part, by the same index as m_sheets; empty when the workbook
    // gives no relationship for the sheet.
    std::vector<std::string> m_parts;
    StringTable m_strings;
    std::uint32_t m_dateStyle = 0;
};

}  // namespace

// Takes ownership of the source. If init fails, the half-built file and its source are released
// here and the caller gets just the status.
Result<std::unique_ptr<WorkbookFile>> openXlsxFile(std::unique_ptr<ByteSource> source, std::string name)
{
    auto file = std::make_unique<XlsxFile>(std::move(source), std::move(name));
    if (Status s = file->init(); !s)
        return s;
    return std::unique_ptr<WorkbookFile>(std::move(file));
}

}  // namespace core::sheet::detail

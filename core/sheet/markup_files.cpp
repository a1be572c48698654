// SPDX-License-Identifier: MIT
// Workbooks saved as markup with a workbook's extension, as bank systems and Excel's own "Save as" make them:
// XML Spreadsheet 2003 and HTML tables.
#include "core/sheet/cell_text.h"
#include "core/sheet/readers.h"
#include "core/sheet/text_codec.h"
#include "core/sheet/xml_stream.h"

#include "core/text/cp1251.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <set>

namespace core::sheet::detail {

namespace {

// Turns two kinds of markup into workbook rows: XML Spreadsheet 2003 and HTML tables. Both open
// functions read the whole source into memory, build a WorkbookFile and call its init(), which
// must succeed before rows are read. The XML side parses its bytes once for sheets and styles,
// then again with a cell handler whenever a sheet is streamed. The HTML side first brings the page
// to UTF-8, then scans it by hand into a temporary Sheet and delivers that. In both, a RowBatcher
// carries the cells towards the visitor, and a failed batcher call ends the work with its error.
constexpr std::uint64_t kMaxMarkupFile = std::uint64_t{256} << 20;

Result<std::string> readAll(ByteSource& source)
{
    // Checked before the string is allocated, so a huge source fails without taking the memory.
    // The cap is 256 << 20 bytes, and the shift back by 20 makes the message say 256.
    if (source.size() > kMaxMarkupFile)
        return Status::limitExceeded("слишком велик: больше " + std::to_string(kMaxMarkupFile >> 20) + " МБ");
    std::string bytes(static_cast<std::size_t>(source.size()), '\0');
    if (!source.read(0, bytes.data(), bytes.size()))
        return Status::ioError("не удалось прочитать");
    return bytes;
}

// Converts a one-based Index attribute into the zero-based number used everywhere else: "3" gives
// 2, and a text equal to the limit gives limit - 1. The whole text must be digits; zero, a
// trailing character, an overflow or a value above the limit returns false and leaves `out`
// untouched.
bool parseIndex(std::string_view text, std::uint32_t limit, std::uint32_t& out)
{
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value == 0 || value > limit)
        return false;
    out = value - 1;
    return true;
}

// An ISO 8601 date and time ("2024-03-05T13:45:00.000") as a serial number; false when it is none.
bool isoSerial(std::string_view text, bool date1904, double& serial, bool& hasTime)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double s = 0;
    // Reads exactly `width` characters at `at`. The end pointer is compared as well, because
    // from_chars stops quietly at the first non-digit and would accept "3-" as 3.
    auto number = [&](std::size_t at, std::size_t width, int& out) {
        if (text.size() < at + width)
            return false;
        auto [p, ec] = std::from_chars(text.data() + at, text.data() + at + width, out);
        return ec == std::errc() && p == text.data() + at + width;
    };
    // The length test stands after the first number and before text[4], so the separators are
    // never looked up past the end of a short text.
    if (!number(0, 4, y) || text.size() < 10 || text[4] != '-' || !number(5, 2, mo) || text[7] != '-' ||
        !number(8, 2, d))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31)
        return false;
    // The time is optional: a text of ten characters is a plain date and keeps midnight.
    if (text.size() >= 16 && text[10] == 'T' && number(11, 2, h) && text[13] == ':' && number(14, 2, mi)) {
        if (text.size() >= 19 && text[16] == ':') {
            std::size_t end = 17;
            // Takes digits and the dot, so fractional seconds stay in the number and a suffix
            // after them is left out of it.
            while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.'))
                ++end;
            (void)std::from_chars(text.data() + 17, text.data() + end, s);
        }
    }
    hasTime = h != 0 || mi != 0 || s != 0;
    DateTime dt{y, mo, d, h, mi, 0};
    // DateTime gets zero seconds and the real ones are added as a part of a day, which keeps their
    // fraction: 30.5 s adds 30.5 / 86400, about 0.000353.
    serial = serialFromDateTime(dt, date1904) + s / 86400.0;
    return true;
}

// Excel's named formats of XML Spreadsheet 2003, as format codes.
std::string namedFormat(std::string_view name)
{
    static const std::pair<const char*, const char*> kNames[] = {
        {"General", "General"}, {"General Number", "0"}, {"General Date", "dd.mm.yyyy hh:mm"},
        {"Long Date", "dd.mm.yyyy"}, {"Medium Date", "dd.mm.yyyy"}, {"Short Date", "dd.mm.yyyy"},
        {"Long Time", "hh:mm:ss"}, {"Medium Time", "hh:mm"}, {"Short Time", "hh:mm"},
        {"Currency", "#,##0.00"}, {"Euro Currency", "#,##0.00"}, {"Fixed", "0.00"}, {"Standard", "#,##0.00"},
        {"Percent", "0.00%"}, {"Scientific", "0.00E+00"}, {"Yes/No", "General"}, {"True/False", "General"},
        {"On/Off", "General"},
    };
    for (const auto& [n, code] : kNames)
        if (name == n)
            return code;
    // A name not in the table is taken to be a format code already, so "0.000" passes through
    // unchanged.
    return std::string(name);
}

// Combines the line style with its weight, since one LineStyle value stands for both. For example,
// "Dash" with weight "2" gives MediumDashed, and without a weight it gives Dashed. A missing style
// means no line at all.
LineStyle borderStyle(std::optional<std::string_view> style, std::optional<std::string_view> weight)
{
    if (!style || *style == "None")
        return LineStyle::None;
    // A missing or unlisted weight counts as 1, the thinnest.
    const int w = weight ? (*weight == "3" ? 3 : *weight == "2" ? 2 : 1) : 1;
    if (*style == "Double")
        return LineStyle::Double;
    if (*style == "Dot")
        return LineStyle::Dotted;
    if (*style == "Dash")
        return w >= 2 ? LineStyle::MediumDashed : LineStyle::Dashed;
    if (*style == "DashDot")
        return w >= 2 ? LineStyle::MediumDashDot : LineStyle::DashDot;
    if (*style == "DashDotDot")
        return w >= 2 ? LineStyle::MediumDashDotDot : LineStyle::DashDotDot;
    if (*style == "SlantDashDot")
        return LineStyle::SlantedDashDot;
    // Every style name not matched above ends here as a solid line, told apart by weight alone.
    return w >= 3 ? LineStyle::Thick : w == 2 ? LineStyle::Medium : LineStyle::Thin;
}

// ---- XML Spreadsheet 2003 ----

// What the whole document says besides the cells: sheets, styles, the active sheet, the date system.
class Xml2003Outline final : public XmlHandler {
public:
    // In document order, one entry for each Worksheet element; Xml2003Cells finds its sheet by
    // counting the same elements, so no entry may be skipped or reordered.
    std::vector<std::string> sheets;
    // From the document's style ID to an index in `styles`.
    std::map<std::string, std::uint32_t> styleIds;
    // Index 0 is the default style, used by cells that have no StyleID or an unknown one. Declared
    // styles therefore start at 1.
    std::vector<Style> styles{Style{}};
    bool date1904 = false;
    std::size_t activeSheet = 0;
    bool sawWorkbook = false;

    // GCC 12 at -O3 takes the strings of the fresh Style below for uninitialised: a false
    // -Wmaybe-uninitialized, reported for this function as a whole.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    void startElement(std::string_view name, XmlAttributes attributes) override
    {
        // Cleared at every element, so that the text gathered for ActiveSheet starts empty.
        m_text.clear();
        if (name == "Workbook") {
            sawWorkbook = true;
        } else if (name == "Worksheet") {
            // A sheet without a name is still added, to keep the positions in step with the
            // Worksheet elements.
            sheets.emplace_back(attribute(attributes, "Name").value_or(""));
        } else if (name == "Date1904") {
            // The element's presence is enough; its content is not read.
            date1904 = true;
        } else if (name == "ActiveSheet") {
            m_inActive = true;
        } else if (name == "Style") {
            // Begins from a fresh Style so nothing of the previous one leaks in. The child
            // elements fill it, and it is stored only when the Style element ends.
            m_style = Style{};
            m_styleId = std::string(attribute(attributes, "ID").value_or(""));
            m_inStyle = true;
        } else if (m_inStyle && name == "NumberFormat") {
            if (auto f = attribute(attributes, "Format"))
                m_style.numberFormat = namedFormat(*f);
        } else if (m_inStyle && name == "Font") {
            if (auto f = attribute(attributes, "FontName"))
                m_style.font.name = std::string(*f);
            // A size that cannot be parsed leaves the default size, since from_chars does not
            // change its target on an error.
            if (auto size = attribute(attributes, "Size"))
                (void)std::from_chars(size->data(), size->data() + size->size(), m_style.font.size);
            m_style.font.bold = attribute(attributes, "Bold").value_or("0") == "1";
            m_style.font.italic = attribute(attributes, "Italic").value_or("0") == "1";
        } else if (m_inStyle && name == "Alignment") {
            // An absent or unlisted alignment becomes General.
            const std::string_view h = attribute(attributes, "Horizontal").value_or("");
            m_style.horizontal = h == "Left" ? HorizontalAlignment::Left
                                 : h == "Center" ? HorizontalAlignment::Center
                                 : h == "Right" ? HorizontalAlignment::Right
                                 : h == "Fill" ? HorizontalAlignment::Fill
                                 : h == "Justify" ? HorizontalAlignment::Justify
                                 : h == "CenterAcrossSelection" ? HorizontalAlignment::CenterAcrossSelection
                                 : h == "Distributed" ? HorizontalAlignment::Distributed
                                 : HorizontalAlignment::General;
            m_style.wrapText = attribute(attributes, "WrapText").value_or("0") == "1";
        } else if (m_inStyle && name == "Border") {
            const std::string_view position = attribute(attributes, "Position").value_or("");
            const LineStyle line = borderStyle(attribute(attributes, "LineStyle"), attribute(attributes, "Weight"));
            // Other positions match no branch and are ignored.
            if (position == "Left") m_style.borders.left = line;
            else if (position == "Right") m_style.borders.right = line;
            else if (position == "Top") m_style.borders.top = line;
            else if (position == "Bottom") m_style.borders.bottom = line;
        }
    }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
    void endElement(std::string_view name) override
    {
        if (name == "ActiveSheet" && m_inActive) {
            m_inActive = false;
            std::size_t index = 0;
            auto [p, ec] = std::from_chars(m_text.data(), m_text.data() + m_text.size(), index);
            // On text that is no number activeSheet keeps its 0. The index is not compared with
            // the number of sheets here; Xml2003File::init does that once all sheets are known.
            if (ec == std::errc())
                activeSheet = index;
        } else if (name == "Style" && m_inStyle) {
            m_inStyle = false;
            // The first style with a given ID wins, and past 65536 entries further styles are
            // dropped. Cells that refer to a dropped style fall back to index 0.
            if (styles.size() < 65536 && !styleIds.count(m_styleId)) {
                // The index is taken before the push, so it is the position the style is about to
                // get: the first declared style gets 1.
                styleIds[m_styleId] = static_cast<std::uint32_t>(styles.size());
                styles.push_back(m_style);
            }
        }
    }
    void characters(std::string_view text) override
    {
        // The length is tested before appending, which stops a long text from piling up; a sheet
        // index needs only a few digits.
        if (m_inActive && m_text.size() < 32)
            m_text.append(text);
    }

private:
    bool m_inActive = false;
    bool m_inStyle = false;
    Style m_style;
    std::string m_styleId;
    std::string m_text;
};

// The cells of one worksheet.
class Xml2003Cells final : public XmlHandler {
public:
    // Keeps references to the outline and the formats, so both must outlive the handler.
    // `dateStyle` is the index of the date-only style, and the next index must be the style with
    // date and time.
    Xml2003Cells(std::size_t sheet, const Xml2003Outline& outline, const std::vector<FormatInfo>& formats,
                 std::uint32_t dateStyle, RowVisitor& visitor, bool streaming)
        : m_sheet(sheet), m_outline(outline), m_formats(formats), m_dateStyle(dateStyle), m_batcher(visitor, streaming)
    {
    }
    // Complete only after the parse has run to its end, as ranges are added cell by cell.
    const std::vector<CellRange>& merges() const { return m_merges; }
    bool outOfOrder() const { return m_batcher.outOfOrder(); }
    Status finish()
    {
        // A Status is true while all is well, so the last batch is flushed only after a parse
        // without failure. Without this call the rows still held by the batcher would never reach
        // the visitor.
        if (failure && !m_batcher.flush())
            failure = m_batcher.error();
        return failure;
    }

    void startElement(std::string_view name, XmlAttributes attributes) override
    {
        if (name == "Worksheet") {
            // Compares the count before raising it. For sheet 1 the first Worksheet compares 0 and
            // is passed over, the second compares 1 and is read.
            m_inSheet = m_worksheets++ == m_sheet;
            m_nextRow = 0;
            return;
        }
        if (!m_inSheet)
            return;
        if (name == "Row") {
            if (auto index = attribute(attributes, "Index")) {
                // An explicit Index may jump over rows: Index "5" makes m_row 4, and a following
                // Row without an Index gets 5.
                if (!parseIndex(*index, kMaxRows, m_row)) {
                    failure = Status::limitExceeded("отвергнут: номер строки вне пределов листа");
                    return;
                }
            } else {
                m_row = m_nextRow;
            }
            // Needed for rows numbered by counting, since parseIndex has already bounded the
            // explicit ones.
            if (m_row >= kMaxRows) {
                failure = Status::limitExceeded("отвергнут: строк больше, чем допускает лист");
                return;
            }
            m_nextRow = m_row + 1;
            // Each row counts its columns from the left again.
            m_nextColumn = 0;
        } else if (name == "Cell") {
            m_inCell = true;
            m_column = m_nextColumn;
            if (auto index = attribute(attributes, "Index"); index && !parseIndex(*index, kMaxColumns, m_column)) {
                failure = Status::limitExceeded("отвергнут: номер столбца вне пределов листа");
                return;
            }
            // Reset for every cell, otherwise a cell without a StyleID would inherit the style of
            // the one before.
            m_style = 0;
            if (auto id = attribute(attributes, "StyleID")) {
                auto found = m_outline.styleIds.find(std::string(*id));
                if (found != m_outline.styleIds.end())
                    m_style = found->second;
            }
            // Extra columns and rows beyond the cell itself, so 0 means no merge; text that cannot
            // be parsed also leaves 0.
            std::uint32_t across = 0, down = 0;
            if (auto a = attribute(attributes, "MergeAcross"))
                (void)std::from_chars(a->data(), a->data() + a->size(), across);
            if (auto d = attribute(attributes, "MergeDown"))
                (void)std::from_chars(d->data(), d->data() + d->size(), down);
            across = std::min(across, kMaxColumns - 1 - m_column);
            down = std::min(down, kMaxRows - 1 - m_row);
            if (across || down)
                m_merges.push_back(CellRange{m_row, m_column, m_row + down, m_column + across});
            // The next cell without an Index starts to the right of the merged columns: a cell in
            // column 2 with MergeAcross 2 covers 2 to 4, and the next one is 5.
            m_nextColumn = m_column + across + 1;
            // Data, type and text are reset together here, so endCell sees only what belongs to
            // this cell.
            m_hasData = false;
            m_text.clear();
            m_type.clear();
        } else if (name == "Data" && m_inCell && m_comment == 0) {
            // A comment may hold a Data element of its own. The m_comment test in the condition
            // keeps it from replacing the type and text of the cell.
            m_inData = true;
            m_hasData = true;
            m_type = std::string(attribute(attributes, "Type").value_or("String"));
        } else if (name == "Comment") {
            ++m_comment;
        }
    }

    void endElement(std::string_view name) override
    {
        if (name == "Worksheet") {
            m_inSheet = false;
        } else if (!m_inSheet) {
            return;
        } else if (name == "Data") {
            m_inData = false;
        } else if (name == "Comment") {
            --m_comment;
        } else if (name == "Cell" && m_inCell) {
            m_inCell = false;
            endCell();
        }
    }

    void characters(std::string_view text) override
    {
        // Appends instead of assigning, because the text of one Data element may come in several
        // pieces or be split by formatting elements inside it.
        if (m_inData && m_comment == 0) {
            // The total is tested before appending, so a cell never grows past 32 MiB.
            if (m_text.size() + text.size() > (std::size_t{32} << 20)) {
                failure = Status::limitExceeded("отвергнут: слишком длинный текст ячейки");
                return;
            }
            m_text.append(text);
        }
    }

private:
    // Hands the finished cell to the batcher. The order matters: startCell() for the row, next()
    // for the view to fill, added() when it is complete. A cell without Data goes through as well,
    // so that its style is not lost.
    void endCell()
    {
        if (!m_batcher.startCell(m_row)) {
            failure = m_batcher.error();
            return;
        }
        CellView& cell = m_batcher.next();
        cell.column = m_column;
        cell.style = m_style;
        if (m_hasData) {
            if (m_type == "Number") {
                std::string_view t = m_text;
                // std::from_chars accepts neither leading blanks nor a plus sign, so both are
                // stripped first.
                while (!t.empty() && (t.front() == ' ' || t.front() == '+'))
                    t.remove_prefix(1);
                auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), cell.number);
                // Text that gives no number, or one out of range, is kept as the cell's text with
                // nothing stripped.
                cell.kind = ec == std::errc() ? CellKind::Number : CellKind::Text;
                if (cell.kind == CellKind::Text)
                    cell.text = m_batcher.keep(m_text);
            } else if (m_type == "DateTime") {
                bool hasTime = false;
                if (isoSerial(m_text, m_outline.date1904, cell.number, hasTime)) {
                    cell.kind = CellKind::Number;
                    // A date in a cell without a date format would show as a bare serial number,
                    // so such a cell gets one of the two added styles. The size test guards the
                    // lookup.
                    if (cell.style >= m_formats.size() || !m_formats[cell.style].isDate)
                        cell.style = hasTime ? m_dateStyle + 1 : m_dateStyle;
                } else {
                    cell.kind = CellKind::Text;
                    // m_text is reused by the next cell, so the text goes through the batcher's
                    // keep().
                    cell.text = m_batcher.keep(m_text);
                }
            } else if (m_type == "Boolean") {
                cell.kind = CellKind::Boolean;
                cell.boolean = m_text == "1" || m_text == "true" || m_text == "TRUE";
            } else if (m_type == "Error") {
                cell.kind = CellKind::Error;
                // An error literal that is not recognised still makes an error cell, shown as NA.
                cell.error = errorFromLiteral(m_text).value_or(ErrorCode::NA);
            } else {
                // "String", which is also the default for a missing Type, and any type not listed
                // above end here.
                cell.kind = CellKind::Text;
                cell.text = m_batcher.keep(m_text);
            }
        }
        m_batcher.added();
    }

    std::size_t m_sheet;
    const Xml2003Outline& m_outline;
    const std::vector<FormatInfo>& m_formats;
    std::uint32_t m_dateStyle;
    RowBatcher m_batcher;
    std::vector<CellRange> m_merges;
    std::size_t m_worksheets = 0;
    bool m_inSheet = false;
    bool m_inCell = false;
    bool m_inData = false;
    bool m_hasData = false;
    int m_comment = 0;
    std::uint32_t m_row = 0;
    std::uint32_t m_nextRow = 0;
    std::uint32_t m_column = 0;
    std::uint32_t m_nextColumn = 0;
    std::uint32_t m_style = 0;
    std::string m_type;
    std::string m_text;
};

// Holds the document's bytes for its whole life, because every reading of a sheet parses them
// again. The outline made by init() stays unchanged afterwards and is shared by all those
// readings.
class Xml2003File final : public WorkbookFile {
public:
    Xml2003File(std::string name, std::string bytes)
        : WorkbookFile(FileFormat::Xml2003, std::move(name)), m_bytes(std::move(bytes))
    {
    }

    Status init()
    {
        if (Status s = parseXml(m_bytes, m_outline, "XML"); !s)
            return s;
        // Well-formed XML of another kind parses without an error, so the root element and at
        // least one sheet are asked for explicitly.
        if (!m_outline.sawWorkbook || m_outline.sheets.empty())
            return Status::invalidFormat("— документ XML без листов таблицы");
        for (const std::string& name : m_outline.sheets)
            m_sheets.push_back(SheetInfo{name, false, true});
        // An active sheet outside the list falls back to the first one.
        m_activeSheet = m_outline.activeSheet < m_sheets.size() ? m_outline.activeSheet : 0;
        m_date1904 = m_outline.date1904;
        std::vector<Style> styles = m_outline.styles;
        Style date, dateTime;
        date.numberFormat = "dd.mm.yyyy";
        dateTime.numberFormat = "dd.mm.yyyy hh:mm:ss";
        // The two date styles go after the declared ones, so the indices stored in styleIds stay
        // valid. With two declared styles the default is 0, they are 1 and 2, the date is 3 and
        // the date with time is 4.
        m_dateStyle = static_cast<std::uint32_t>(styles.size());
        styles.push_back(date);
        styles.push_back(dateTime);
        setStyles(std::move(styles));
        return Status::ok();
    }

protected:
    Status readRows(std::size_t sheet, RowVisitor& visitor) override
    {
        if (Status s = visitor.beginSheet(std::nullopt); !s)
            return s;
        return streamSheet(visitor, kMaxLoadedCells,
                           [&](RowVisitor& into, bool requireOrder, std::vector<CellRange>& merges, bool& outOfOrder) {
                               // The handler is built inside the callback and the parse starts
                               // from the first byte, so a repeated call carries over no state
                               // from the one before.
                               Xml2003Cells cells(sheet, m_outline, m_formats, m_dateStyle, into, requireOrder);
                               Status s = parseXml(m_bytes, cells, "XML");
                               // finish() runs only after a good parse; otherwise the parse error
                               // is returned and the batch still held is not flushed.
                               if (s)
                                   s = cells.finish();
                               // Both results are handed over on failure too, before the status is
                               // returned.
                               outOfOrder = cells.outOfOrder();
                               merges = cells.merges();
                               return s;
                           });
    }

private:
    std::string m_bytes;
    Xml2003Outline m_outline;
    std::uint32_t m_dateStyle = 0;
};

// ---- HTML tables ----

// The characters of a few named entities beyond XML's five; enough for what tables of figures carry.
char32_t namedEntity(std::string_view name)
{
    static const std::pair<const char*, char32_t> kNames[] = {
        {"nbsp", U' '}, {"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"quot", U'"'}, {"apos", U'\''},
        {"laquo", U'\u00AB'}, {"raquo", U'\u00BB'}, {"ndash", U'\u2013'}, {"mdash", U'\u2014'},
        {"hellip", U'\u2026'}, {"copy", U'\u00A9'}, {"reg", U'\u00AE'}, {"trade", U'\u2122'},
        {"euro", U'\u20AC'}, {"sect", U'\u00A7'}, {"deg", U'\u00B0'}, {"plusmn", U'\u00B1'},
        {"times", U'\u00D7'}, {"bull", U'\u2022'}, {"lsquo", U'\u2018'}, {"rsquo", U'\u2019'},
        {"ldquo", U'\u201C'}, {"rdquo", U'\u201D'}, {"bdquo", U'\u201E'}, {"shy", 0},
    };
    for (const auto& [n, cp] : kNames)
        if (name == n)
            return cp == 0 ? U'\u00AD' : cp;
    return 0;
}

// Touches only A to Z, so the bytes of multi-byte UTF-8 characters pass unchanged and the text
// keeps its length.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), asciiLower);
    return out;
}

// The document as UTF-8: a byte-order mark or a meta charset decides; without either, UTF-8 when the bytes
// are valid UTF-8, else code page 1251.
std::string htmlAsUtf8(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return std::string(bytes.substr(3));
    if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
        const bool little = bytes[0] == '\xFF';
        std::string out;
        Utf16Decoder decoder;
        // Takes two bytes at a time after the mark and leaves out an odd last byte. In big-endian
        // order the bytes 04 10 give hi 0x04 and lo 0x10, which is U+0410.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto lo = static_cast<unsigned char>(bytes[i + (little ? 0 : 1)]);
            const auto hi = static_cast<unsigned char>(bytes[i + (little ? 1 : 0)]);
            decoder.append(out, static_cast<char16_t>(lo | (hi << 8)));
        }
        decoder.finish(out);
        return out;
    }
    // Only the first 4096 bytes are searched for a charset, in lower case so that the spelling
    // does not matter.
    const std::string head = lowered(bytes.substr(0, 4096));
    std::size_t at = head.find("charset=");
    if (at != std::string::npos) {
        at += 8;
        // Passes quotes and blanks, so both charset=utf-8 and charset="utf-8" give the bare name.
        while (at < head.size() && (head[at] == '"' || head[at] == '\'' || head[at] == ' '))
            ++at;
        std::size_t end = at;
        while (end < head.size() &&
               (std::isalnum(static_cast<unsigned char>(head[end])) || head[end] == '-' || head[end] == '_'))
            ++end;
        const std::string charset = head.substr(at, end - at);
        if (charset != "utf-8" && charset != "utf8") {
            // A charset name the decoder does not know gives 0 and falls through to the UTF-8
            // check below, as if none had been declared.
            if (const std::uint16_t page = CodePageDecoder::fromName(charset)) {
                std::string out;
                CodePageDecoder(page).append(out, bytes);
                return out;
            }
        } else {
            // Declared UTF-8 is believed and the bytes are returned without the check below.
            return std::string(bytes);
        }
    }
    // Valid UTF-8 throughout?
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t pos = i;
        // The replacement character marks a malformed sequence, unless the document really
        // contains U+FFFD as EF BF BD. One malformed sequence is enough to decode the whole
        // document again from its first byte as code page 1251.
        if (text::nextCodePoint(bytes, pos) == U'\uFFFD' && bytes.substr(i, 3) != "\xEF\xBF\xBD") {
            std::string out;
            CodePageDecoder(1251).append(out, bytes);
            return out;
        }
        // nextCodePoint has moved `pos` past the character it read.
        i = pos;
    }
    return std::string(bytes);
}

// Where "</name" starts at or after `from`, without regard to case; the end of `html` when it never does.
std::size_t findClosing(std::string_view html, std::size_t from, std::string_view name)
{
    for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
        // Too little is left for the name here, and later matches would leave even less, so the
        // search ends.
        if (html.size() - at - 2 < name.size())
            break;
        bool same = true;
        // Only the page's side is lowered, so `name` must be passed in lower case.
        for (std::size_t k = 0; k < name.size() && same; ++k)
            same = asciiLower(html[at + 2 + k]) == name[k];
        if (same)
            return at;
    }
    return html.size();
}

// Presents a page as a workbook with one sheet, whatever the number of tables. The rows of all
// tables, and the text outside them, follow one another on that sheet.
class HtmlFile final : public WorkbookFile {
public:
    HtmlFile(std::string name, std::string utf8)
        : WorkbookFile(FileFormat::Html, std::move(name)), m_html(std::move(utf8))
    {
    }

    Status init()
    {
        std::string sheet = m_displayName;
        // Cuts the extension off, except when the only dot is the first character, which would
        // leave an empty sheet name.
        if (const std::size_t dot = sheet.rfind('.'); dot != std::string::npos && dot > 0)
            sheet.resize(dot);
        m_sheets.push_back(SheetInfo{sheet.substr(0, 31), false, true});
        setStyles({Style{}});
        // A page without a single table cell is no table at all.
        if (lowered(m_html).find("<td") == std::string::npos && lowered(m_html).find("<th") == std::string::npos)
            return Status::invalidFormat("— веб-страница (HTML) без таблицы, а не книга Excel");
        return Status::ok();
    }

protected:
    Status readRows(std::size_t, RowVisitor& visitor) override
    {
        if (Status s = visitor.beginSheet(std::nullopt); !s)
            return s;
        Sheet sheet;  // rows spanning rows below them need the cells in any order: gather, then deliver
        SheetCollector collector(sheet, kMaxLoadedCells);
        // Row order is not asked for here, since the collector gathers the cells first.
        RowBatcher batcher(collector, false);
        std::vector<CellRange> merges;
        if (Status s = scan(batcher, merges); !s)
            return s;
        // The last batch must reach the collector before the rows of `sheet` are read.
        if (!batcher.flush())
            return batcher.error();
        for (const CellRange& range : merges)
            sheet.addMerge(range);
        // visitRows begins the sheet again with the measured extent; the visitor already had the first call,
        // so hand the rows over directly.
        std::vector<CellView> views;
        for (const Row& row : sheet.rows()) {
            views.clear();
            for (const Cell& c : row.cells)
                views.push_back(CellView{c.column, c.value.kind, c.style, c.value.number, c.value.boolean,
                                         c.value.error, c.value.text, true});
            if (Status s = visitor.row(row.index, views); !s)
                return s;
        }
        if (Status s = visitor.merges(sheet.merges()); !s)
            return s;
        return visitor.endSheet();
    }

private:
    // One pass over the markup: rows of tables, paragraphs outside them as rows of one cell.
    Status scan(RowBatcher& batcher, std::vector<CellRange>& merges)
    {
        const std::string_view html = m_html;
        std::uint32_t row = 0;
        bool rowOpen = false;
        // Running total over the page of cells reserved by rowspans; it bounds the size of
        // `taken`.
        std::uint64_t coveredCells = 0;
        std::uint32_t column = 0;
        // Nested tables raise the depth but share the same row counter: the first <tr> of an inner
        // table ends the outer cell and row, and its rows follow below.
        int tableDepth = 0;
        bool inCell = false;
        std::string text;
        std::string loose;  // text outside tables, one row per block
        std::map<std::uint32_t, std::set<std::uint32_t>> taken;  // cells covered by rowspans of rows above
        std::uint32_t cellColumn = 0;

        // Cleans the gathered text and passes it on as a text cell. For example " a \n b<br> c "
        // becomes "a b", a line break, then "c". A cell left empty takes no place in the output
        // but still counts as success; false means that the batcher failed.
        auto emit = [&](std::uint32_t r, std::uint32_t c, const std::string& value) -> bool {
            // Collapse blanks as a browser does, keep the line breaks of <br>.
            std::string cleaned;
            bool blank = false;
            for (char ch : value) {
                if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f') {
                    // The blank is only remembered and is written before the next visible
                    // character, so blanks at the start and the end disappear.
                    blank = true;
                    continue;
                }
                // The scan puts this control character in place of <br>, because a real line feed
                // in the markup counts as a mere blank.
                if (ch == '\x01') {  // a <br>
                    while (!cleaned.empty() && cleaned.back() == ' ')
                        cleaned.pop_back();
                    cleaned.push_back('\n');
                    blank = false;
                    continue;
                }
                if (blank && !cleaned.empty() && cleaned.back() != '\n')
                    cleaned.push_back(' ');
                blank = false;
                cleaned.push_back(ch);
            }
            while (!cleaned.empty() && (cleaned.back() == ' ' || cleaned.back() == '\n'))
                cleaned.pop_back();
            if (cleaned.empty())
                return true;
            if (!batcher.startCell(r))
                return false;
            CellView& cell = batcher.next();
            cell.column = c;
            cell.kind = CellKind::Text;
            cell.text = batcher.keep(cleaned);
            batcher.added();
            return true;
        };
        auto flushLoose = [&]() -> bool {
            std::string value;
            // Swapping empties the buffer on every path, so a text is never delivered twice.
            value.swap(loose);
            // Blanks and <br> marks between two blocks use up no row.
            bool any = value.find_first_not_of(" \t\r\n\f\x01") != std::string::npos;
            if (!any)
                return true;
            if (row >= kMaxRows)
                return true;
            const bool ok = emit(row, 0, value);
            ++row;
            return ok;
        };
        auto finishCell = [&]() -> bool {
            if (!inCell)
                return true;
            inCell = false;
            std::string value;
            value.swap(text);
            // Uses cellColumn, since `column` has already moved past the cell and its colspan.
            return emit(row, cellColumn, value);
        };
        auto finishRow = [&]() -> bool {
            // The cell comes first: it is emitted under the current row number, which is raised
            // below.
            if (!finishCell())
                return false;
            if (rowOpen) {
                rowOpen = false;
                // The positions reserved in this row are no longer needed once it is closed, so
                // `taken` holds little more than the rows still ahead.
                taken.erase(row);
                ++row;  // an empty <tr> is an empty line, as the table shows it
            }
            return true;
        };

        for (std::size_t i = 0; i < html.size();) {
            if (row >= kMaxRows)
                return Status::limitExceeded("отвергнут: строк больше, чем допускает лист");
            if (html[i] != '<') {
                const std::size_t lt = html.find('<', i);
                const std::string_view raw =
                    html.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i);
                std::string& target = inCell ? text : loose;
                // Text inside a table but outside its cells, such as the indentation between tags,
                // is dropped.
                if (tableDepth == 0 || inCell) {
                    // Entities
                    for (std::size_t k = 0; k < raw.size(); ++k) {
                        if (raw[k] != '&') {
                            target.push_back(raw[k]);
                            continue;
                        }
                        const std::size_t semi = raw.find(';', k);
                        // Without a semicolon within ten characters the ampersand stands for
                        // itself, so "AT&T" stays as written.
                        if (semi == std::string_view::npos || semi - k > 10) {
                            target.push_back('&');
                            continue;
                        }
                        const std::string_view name = raw.substr(k + 1, semi - k - 1);
                        char32_t cp = 0;
                        if (!name.empty() && name[0] == '#') {
                            const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
                            std::uint32_t v = 0;
                            // Skips "#" or "#x" and reads the rest in the matching base: "&#x41;"
                            // gives 0x41, the letter A.
                            auto [p, ec] = std::from_chars(name.data() + (hex ? 2 : 1), name.data() + name.size(), v,
                                                           hex ? 16 : 10);
                            // Zero, surrogates and values above 0x10FFFF are no characters; they
                            // leave `cp` at 0 and the reference stays as plain text.
                            if (ec == std::errc() && p == name.data() + name.size() && v > 0 && v <= 0x10FFFF &&
                                (v < 0xD800 || v > 0xDFFF))
                                cp = v == 0xA0 ? U' ' : char32_t(v);
                        } else {
                            cp = namedEntity(name);
                        }
                        if (cp == 0) {
                            // Only the ampersand is written here. `k` has not moved, so the rest
                            // of the unknown entity is copied by the following steps.
                            target.push_back('&');
                            continue;
                        }
                        text::appendUtf8(target, cp);
                        // The loop's own step then passes the semicolon.
                        k = semi;
                    }
                    if (target.size() > (std::size_t{32} << 20))
                        return Status::limitExceeded("отвергнут: слишком длинный текст ячейки");
                }
                i = lt == std::string_view::npos ? html.size() : lt;
                continue;
            }
            // Markup.
            if (html.compare(i, 4, "<!--") == 0) {
                const std::size_t end = html.find("-->", i + 4);
                // An unclosed comment swallows the rest of the page.
                i = end == std::string_view::npos ? html.size() : end + 3;
                continue;
            }
            const std::size_t gt = html.find('>', i);
            // A tag cut off at the end of the page stops the scan, but the open row and the loose
            // text are still delivered after the loop.
            if (gt == std::string_view::npos)
                break;
            const std::string_view tag = html.substr(i + 1, gt - i - 1);
            i = gt + 1;
            if (tag.empty() || tag[0] == '!' || tag[0] == '?')
                continue;
            const bool closing = tag[0] == '/';
            std::size_t n = closing ? 1 : 0;
            std::size_t nameEnd = n;
            // The name also ends at a slash, so "<br/>" gives "br".
            while (nameEnd < tag.size() && !std::isspace(static_cast<unsigned char>(tag[nameEnd])) &&
                   tag[nameEnd] != '/')
                ++nameEnd;
            const std::string name = lowered(tag.substr(n, nameEnd - n));
            if (!closing && (name == "script" || name == "style")) {
                // Script and style content may contain "<" and must not be read as markup. The
                // scan goes on at the closing tag, or stops if there is none.
                i = findClosing(html, i, name);
                continue;
            }
            if (name == "table") {
                if (closing) {
                    if (!finishRow())
                        return batcher.error();
                    // Stays at zero on a stray closing tag; a negative depth would make the next
                    // table look like plain text.
                    tableDepth = std::max(0, tableDepth - 1);
                } else {
                    // Delivers the text before an outer table first, so that it stands in a row
                    // above it.
                    if (tableDepth == 0 && !flushLoose())
                        return batcher.error();
                    ++tableDepth;
                }
            } else if (tableDepth > 0 && name == "tr") {
                // Both <tr> and </tr> end the row. After </tr> no row is open, so the next <tr>
                // does not count a second one, and pages that omit </tr> work as well.
                if (!finishRow())
                    return batcher.error();
                if (!closing) {
                    rowOpen = true;
                    column = 0;
                }
            } else if (tableDepth > 0 && (name == "td" || name == "th")) {
                // An opening tag ends the previous cell too, because HTML allows </td> to be left
                // out.
                if (!finishCell())
                    return batcher.error();
                if (closing)
                    continue;
                // A cell without a <tr> before it opens a row by itself.
                if (!rowOpen) {
                    rowOpen = true;
                    column = 0;
                }
                const std::string attributes = lowered(tag.substr(nameEnd));
                // Reads a span from the lowered attributes: colspan="3" gives 3. A missing or
                // unreadable value counts as 1, and the result is kept between 1 and 1000.
                auto span = [&](const char* key) {
                    std::uint32_t v = 1;
                    std::size_t at = attributes.find(key);
                    if (at == std::string::npos)
                        return v;
                    at += std::strlen(key);
                    while (at < attributes.size() && (attributes[at] == ' ' || attributes[at] == '=' ||
                                                      attributes[at] == '"' || attributes[at] == '\''))
                        ++at;
                    std::size_t end = at;
                    while (end < attributes.size() && attributes[end] >= '0' && attributes[end] <= '9')
                        ++end;
                    (void)std::from_chars(attributes.data() + at, attributes.data() + end, v);
                    return std::max<std::uint32_t>(1, std::min<std::uint32_t>(v, 1000));
                };
                const std::uint32_t colspan = span("colspan");
                const std::uint32_t rowspan = span("rowspan");
                auto& covered = taken[row];
                // Moves past the columns held by rowspans from above. If the first cell of row 0
                // has rowspan 2, column 0 of row 1 is taken and the first cell written there lands
                // in column 1.
                while (covered.count(column))
                    ++column;
                if (column >= kMaxColumns)
                    return Status::limitExceeded("отвергнут: столбцов больше, чем допускает лист");
                cellColumn = column;
                // The last column is included: colspan 3 at column 1 gives 1 + 3 - 1 = 3. Both
                // ends are held within the sheet.
                const std::uint32_t lastColumn = std::min(kMaxColumns - 1, column + colspan - 1);
                const std::uint32_t lastRow = std::min(kMaxRows - 1, row + rowspan - 1);
                if (lastColumn > column || lastRow > row)
                    merges.push_back(CellRange{row, column, lastRow, lastColumn});
                // Counts only the rows below, as those are what gets stored. One cell of 1000 by
                // 1000 adds 999 * 1000 = 999000 and passes; a second one exceeds the limit. The
                // test stands before the loop that would fill the memory.
                coveredCells += std::uint64_t{lastRow - row} * (lastColumn - column + 1);
                if (coveredCells > 1000000)
                    return Status::limitExceeded("отвергнут: слишком много объединённых ячеек");
                // The cell's own row needs no entry, because `column` moves past the span just
                // below.
                for (std::uint32_t r = row + 1; r <= lastRow; ++r)
                    for (std::uint32_t c = column; c <= lastColumn; ++c)
                        taken[r].insert(c);
                column = lastColumn + 1;
                inCell = true;
                text.clear();
            } else if (name == "br") {
                (inCell ? text : loose).push_back('\x01');
            } else if (tableDepth == 0 && (name == "p" || name == "div" || name == "h1" || name == "h2" ||
                                           name == "h3" || name == "h4" || name == "h5" || name == "h6" ||
                                           name == "li" || name == "body")) {
                // Opening and closing tags of a block both end the text gathered so far, giving
                // one row per block.
                if (!flushLoose())
                    return batcher.error();
            } else if (inCell && (name == "p" || name == "div") && closing) {
                // The end of a paragraph inside a cell becomes a line break; emit trims the one
                // left at the end of the cell.
                text.push_back('\x01');
            }
        }
        // Closes what the page left open. The row goes first, so that loose text gets the row
        // number after it.
        if (!finishRow())
            return batcher.error();
        if (!flushLoose())
            return batcher.error();
        return Status::ok();
    }

    std::string m_html;
};

}  // namespace

// Returns the reader's own status if the source cannot be read, or that of init() if the content
// is no such workbook. The source is released on return, as the file object works from its copy of
// the bytes.
Result<std::unique_ptr<WorkbookFile>> openXml2003File(std::unique_ptr<ByteSource> source, std::string name)
{
    auto bytes = readAll(*source);
    if (!bytes)
        return bytes.status();
    auto file = std::make_unique<Xml2003File>(std::move(name), std::move(bytes.value()));
    if (Status s = file->init(); !s)
        return s;
    return std::unique_ptr<WorkbookFile>(std::move(file));
}

Result<std::unique_ptr<WorkbookFile>> openHtmlFile(std::unique_ptr<ByteSource> source, std::string name)
{
    auto bytes = readAll(*source);
    if (!bytes)
        return bytes.status();
    // The page is converted before the object is built, so HtmlFile works on UTF-8 and needs no
    // knowledge of the original encoding.
    auto file = std::make_unique<HtmlFile>(std::move(name), htmlAsUtf8(bytes.value()));
    if (Status s = file->init(); !s)
        return s;
    return std::unique_ptr<WorkbookFile>(std::move(file));
}

}  // namespace core::sheet::detail

// SPDX-License-Identifier: MIT
// Workbooks saved as XML Spreadsheet 2003 with a workbook's extension, as bank systems and Excel's own
// "Save as" make them.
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

// The document is parsed from the file as it is read, twice (its outline, then a sheet's cells); only a
// sheet that is not in row order is gathered in memory.
constexpr std::uint64_t kMaxDocument = std::uint64_t{1} << 30;

// Checked before each range is stored, so one sheet's list holds at most a million ranges; one
// more fails the parse.
constexpr std::size_t kMaxMerges = 1'000'000;
// The parser holds a tag, comment or processing instruction whole until its end, and reads it again with
// every piece of input that does not finish it: a longer one is refused.
constexpr std::uint64_t kMaxMarkup = std::uint64_t{16} << 20;

// The bytes of a file as a stream for the XML parser, watching how long each piece of markup runs.
class SourceStream final : public ZipEntryStream {
public:
    // Keeps a reference, so the source must outlive the stream. A new stream starts at offset 0,
    // which is how the same file can be parsed more than once.
    explicit SourceStream(ByteSource& source) : m_source(source) {}
    Status read(char* out, std::size_t capacity, std::size_t& produced) override
    {
        // The smaller value is picked in 64 bits, so the cast cannot cut it: the result never
        // exceeds capacity. At the end of the file it is 0, and the read still succeeds with
        // nothing produced.
        produced = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, m_source.size() - m_offset));
        if (produced && !m_source.read(m_offset, out, produced))
            return Status::ioError("не удалось прочитать");
        // Each byte goes through the state machine with its absolute offset. The state outlives
        // the call, so a tag split between two reads is still measured from its '<'.
        for (std::size_t i = 0; i < produced; ++i)
            step(out[i], m_offset + i);
        m_offset += produced;
        // Only markup still open when the piece ends is measured, from its '<' up to m_offset; a
        // tag that closed inside the piece has already put the state back to Text.
        if (m_state != State::Text && m_offset - m_markupStart > kMaxMarkup)
            return Status::limitExceeded("отвергнут: слишком длинный элемент XML");
        return Status::ok();
    }
    std::uint64_t produced() const override { return m_offset; }

private:
    // Markup covers everything that starts with '<' until it proves to be a comment. Quoted is
    // apart from it because a '>' inside an attribute value does not end the tag.
    enum class State : std::uint8_t { Text, Markup, Quoted, Comment };

    void step(char c, std::uint64_t at)
    {
        switch (m_state) {
        case State::Text:
            if (c == '<') {
                m_state = State::Markup;
                m_markupStart = at;
                // Counts how much of "<!--" has matched so far; the '<' is the first character.
                m_seen = 1;
            }
            break;
        case State::Markup:
            // "<!--" opens a comment, which may hold quotes and '>'.
            if (m_seen < 4) {
                // For "<!--" the count goes 1, 2, 3, 4 and the comment begins. In "<a" the 'a'
                // sets it to 5, which ends the matching for the rest of this tag.
                m_seen = (m_seen == 1 && c == '!') || (m_seen >= 2 && c == '-') ? m_seen + 1 : 5;
                if (m_seen == 4) {
                    m_state = State::Comment;
                    // The dashes of "<!--" itself do not count towards the closing "-->".
                    m_dashes = 0;
                    break;
                }
            }
            if (c == '"' || c == '\'') {
                m_quote = c;
                m_state = State::Quoted;
            } else if (c == '>') {
                m_state = State::Text;
            }
            break;
        case State::Quoted:
            // Only the quote character that opened the value closes it, so the apostrophe in
            // "it's" is plain data.
            if (c == m_quote)
                m_state = State::Markup;
            break;
        case State::Comment:
            // Tested before m_dashes is updated, so the count is of the dashes directly before
            // this character. With ">= 2" a comment ending in "--->" closes as well.
            if (c == '>' && m_dashes >= 2)
                m_state = State::Text;
            m_dashes = c == '-' ? m_dashes + 1 : 0;
            break;
        }
    }

    ByteSource& m_source;
    std::uint64_t m_offset = 0;
    State m_state = State::Text;
    // Meaningful only while m_state is not Text.
    std::uint64_t m_markupStart = 0;
    int m_seen = 0;
    int m_dashes = 0;
    char m_quote = 0;
};

// Turns a 1-based index attribute into a 0-based one: "12" gives 11. The whole text must be a
// number from 1 to limit; empty text, "0", "5a", a negative or an overflowing number returns false
// and leaves out untouched.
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
    // Reads a field of fixed width. The length is checked first so that nothing past the text is
    // read, and the number must fill the field: "5-" is refused for a width of 2.
    auto number = [&](std::size_t at, std::size_t width, int& out) {
        if (text.size() < at + width)
            return false;
        auto [p, ec] = std::from_chars(text.data() + at, text.data() + at + width, out);
        return ec == std::errc() && p == text.data() + at + width;
    };
    // The order matters: the length test stands before the first indexing, and the short circuit
    // keeps text[4] and text[7] inside the text.
    if (!number(0, 4, y) || text.size() < 10 || text[4] != '-' || !number(5, 2, mo) || text[7] != '-' ||
        !number(8, 2, d))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31)
        return false;
    // The time is optional. "2024-03-05" has 10 characters, skips this block and is taken as
    // midnight.
    if (text.size() >= 16 && text[10] == 'T' && number(11, 2, h) && text[13] == ':' && number(14, 2, mi)) {
        if (text.size() >= 19 && text[16] == ':') {
            std::size_t end = 17;
            // Takes in digits and dots only, so a suffix such as "Z" stays out of the seconds:
            // "00.000Z" is read as 0.
            while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.'))
                ++end;
            (void)std::from_chars(text.data() + 17, text.data() + end, s);
        }
    }
    // Midnight counts as no time, so "2024-03-05T00:00:00.000" is later shown with the plain date
    // format.
    hasTime = h != 0 || mi != 0 || s != 0;
    DateTime dt{y, mo, d, h, mi, 0};
    // The seconds are left at 0 in DateTime and added as a part of a day, which keeps their
    // fraction: 30.5 seconds add 30.5 / 86400.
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
    // A name that is not in the table is taken to be a format code already, so "0.000" passes
    // through unchanged. The comparison is exact, including case.
    return std::string(name);
}

// Joins a line style and a weight into one LineStyle. Double, Dot and SlantDashDot ignore the
// weight; the dashed styles have a thin and a medium form, so "Dash" with weight "3" gives
// MediumDashed.
LineStyle borderStyle(std::optional<std::string_view> style, std::optional<std::string_view> weight)
{
    if (!style || *style == "None")
        return LineStyle::None;
    // A missing weight, or one other than "2" and "3", counts as 1.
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
    // Reached by "Continuous" and by any style not named above, so an unknown line is still drawn
    // as a solid one.
    return w >= 3 ? LineStyle::Thick : w == 2 ? LineStyle::Medium : LineStyle::Thin;
}


// What the whole document says besides the cells: sheets, styles, the active sheet, the date system.
class Xml2003Outline final : public XmlHandler {
public:
    std::vector<std::string> sheets;
    // Maps a style's ID in the document to its index in styles.
    std::map<std::string, std::uint32_t> styleIds;
    // Index 0 is the default style, used by cells with no StyleID or an unknown one; the
    // document's own styles start at 1.
    std::vector<Style> styles{Style{}};
    bool date1904 = false;
    // Stored as read from the document; Xml2003File::init checks it against the number of sheets.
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
        m_text.clear();
        if (name == "Workbook") {
            sawWorkbook = true;
        } else if (name == "Worksheet") {
            // A sheet without a name still takes an entry. Positions here must match the count of
            // Worksheet elements that Xml2003Cells keeps, or the wrong sheet's cells would be
            // read.
            sheets.emplace_back(attribute(attributes, "Name").value_or(""));
        } else if (name == "Date1904") {
            date1904 = true;
        } else if (name == "ActiveSheet") {
            m_inActive = true;
        } else if (name == "Style") {
            // Starts from a fresh Style, so that nothing set by the previous style carries over.
            // The result is stored when the Style element ends.
            m_style = Style{};
            m_styleId = std::string(attribute(attributes, "ID").value_or(""));
            // NumberFormat, Font, Alignment and Border count only while this is set; the same
            // names outside a Style are ignored.
            m_inStyle = true;
        } else if (m_inStyle && name == "NumberFormat") {
            if (auto f = attribute(attributes, "Format"))
                m_style.numberFormat = namedFormat(*f);
        } else if (m_inStyle && name == "Font") {
            if (auto f = attribute(attributes, "FontName"))
                m_style.font.name = std::string(*f);
            // A missing or unreadable size leaves the value the fresh Style came with.
            if (auto size = attribute(attributes, "Size"))
                (void)std::from_chars(size->data(), size->data() + size->size(), m_style.font.size);
            m_style.font.bold = attribute(attributes, "Bold").value_or("0") == "1";
            m_style.font.italic = attribute(attributes, "Italic").value_or("0") == "1";
        } else if (m_inStyle && name == "Alignment") {
            const std::string_view h = attribute(attributes, "Horizontal").value_or("");
            // A missing or unlisted alignment becomes General.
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
            // Other positions, such as diagonals, match no branch and are dropped.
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
            // Text that is not a number leaves activeSheet as it was, the first sheet by default.
            if (ec == std::errc())
                activeSheet = index;
        } else if (name == "Style" && m_inStyle) {
            m_inStyle = false;
            // The first style with a given ID wins. Once the list holds 65536 entries, the default
            // included, further styles are dropped and cells that use them fall back to style 0.
            if (styles.size() < 65536 && !styleIds.count(m_styleId)) {
                // The size before push_back is the index the new style is about to take: the first
                // one gets 1.
                styleIds[m_styleId] = static_cast<std::uint32_t>(styles.size());
                styles.push_back(m_style);
            }
        }
    }
    void characters(std::string_view text) override
    {
        // Text may come in several pieces, so it is joined here and converted when the element
        // ends; the length test stops it from growing without end.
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
    // The outline and the formats are held by reference and must outlive the handler. dateStyle is
    // the index of the date style, and the date and time style must follow directly after it.
    Xml2003Cells(std::size_t sheet, const Xml2003Outline& outline, const std::vector<FormatInfo>& formats,
                 std::uint32_t dateStyle, RowVisitor& visitor, bool streaming)
        : m_sheet(sheet), m_outline(outline), m_formats(formats), m_dateStyle(dateStyle), m_batcher(visitor, streaming)
    {
    }
    const std::vector<CellRange>& merges() const { return m_merges; }
    bool outOfOrder() const { return m_batcher.outOfOrder(); }
    // To be called once the parse has succeeded: it hands on what the batcher still holds. A
    // Status is true on success, so the flush runs only if nothing has failed before.
    Status finish()
    {
        if (failure && !m_batcher.flush())
            failure = m_batcher.error();
        return failure;
    }

    void startElement(std::string_view name, XmlAttributes attributes) override
    {
        if (name == "Worksheet") {
            // Counts every Worksheet from 0 and compares before adding one, so the chosen sheet is
            // found by its position, not by its name.
            m_inSheet = m_worksheets++ == m_sheet;
            m_nextRow = 0;
            return;
        }
        if (!m_inSheet)
            return;
        if (name == "Row") {
            // A row without an Index follows the one before it. Three rows of which the second has
            // Index "5" land on 0, 4 and 5.
            if (auto index = attribute(attributes, "Index")) {
                if (!parseIndex(*index, kMaxRows, m_row)) {
                    failure = Status::limitExceeded("отвергнут: номер строки вне пределов листа");
                    return;
                }
            } else {
                m_row = m_nextRow;
            }
            // Catches a row without an Index after the last row of the sheet, which parseIndex
            // never sees.
            if (m_row >= kMaxRows) {
                failure = Status::limitExceeded("отвергнут: строк больше, чем допускает лист");
                return;
            }
            m_nextRow = m_row + 1;
            m_nextColumn = 0;
        } else if (name == "Cell") {
            m_inCell = true;
            m_column = m_nextColumn;
            if (auto index = attribute(attributes, "Index"); index && !parseIndex(*index, kMaxColumns, m_column)) {
                failure = Status::limitExceeded("отвергнут: номер столбца вне пределов листа");
                return;
            }
            m_style = 0;
            // An ID the outline does not know leaves the default style 0.
            if (auto id = attribute(attributes, "StyleID")) {
                auto found = m_outline.styleIds.find(std::string(*id));
                if (found != m_outline.styleIds.end())
                    m_style = found->second;
            }
            // The attributes count the extra cells beyond the first. A missing or unreadable value
            // leaves 0, which means no merge in that direction.
            std::uint32_t across = 0, down = 0;
            if (auto a = attribute(attributes, "MergeAcross"))
                (void)std::from_chars(a->data(), a->data() + a->size(), across);
            if (auto d = attribute(attributes, "MergeDown"))
                (void)std::from_chars(d->data(), d->data() + d->size(), down);
            across = std::min(across, kMaxColumns - 1 - m_column);
            down = std::min(down, kMaxRows - 1 - m_row);
            if (across || down) {
                if (m_merges.size() >= kMaxMerges) {
                    failure = Status::limitExceeded("отвергнут: слишком много объединённых ячеек");
                    return;
                }
                // Both ends are inclusive: a cell in row 0, column 1 with MergeAcross "2" covers
                // columns 1 to 3.
                m_merges.push_back(CellRange{m_row, m_column, m_row + down, m_column + across});
            }
            // The next cell without an Index comes after the merged span: column 1 with across 2
            // gives 4.
            m_nextColumn = m_column + across + 1;
            m_hasData = false;
            // Only the presence of a formula is kept, for endCell to report when the cell has no
            // stored value.
            m_formula = attribute(attributes, "Formula").has_value();
            m_text.clear();
            m_type.clear();
        } else if (name == "Data" && m_inCell && m_comment == 0) {
            // A cell's comment has a Data element of its own; the test on m_comment keeps its text
            // from becoming the cell's value.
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
            // The cell is emitted at its end tag because its type and text arrive between the two
            // tags.
            endCell();
        }
    }

    void characters(std::string_view text) override
    {
        if (m_inData && m_comment == 0) {
            // The length is tested before the append, so m_text never grows beyond 32 MiB.
            if (m_text.size() + text.size() > (std::size_t{32} << 20)) {
                failure = Status::limitExceeded("отвергнут: слишком длинный текст ячейки");
                return;
            }
            m_text.append(text);
        }
    }

private:
    // Turns the gathered type and text into one CellView. The batcher is used in a fixed order:
    // startCell for the row, next for the view to fill, added when it is complete.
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
                // from_chars accepts neither a leading space nor a plus sign, so they are skipped:
                // " +12.5" is read as 12.5.
                std::string_view t = m_text;
                while (!t.empty() && (t.front() == ' ' || t.front() == '+'))
                    t.remove_prefix(1);
                auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), cell.number);
                cell.kind = ec == std::errc() ? CellKind::Number : CellKind::Text;
                // A value that does not start as a number keeps its original text instead of being
                // lost. m_text is reused by the next cell, so the view takes what keep() returns.
                if (cell.kind == CellKind::Text)
                    cell.text = m_batcher.keep(m_text);
            } else if (m_type == "DateTime") {
                bool hasTime = false;
                if (isoSerial(m_text, m_outline.date1904, cell.number, hasTime)) {
                    cell.kind = CellKind::Number;
                    // A cell whose own style is already a date format keeps it; otherwise the
                    // serial number would show as a plain number, so one of the two added date
                    // styles replaces it. The size test guards the lookup that follows.
                    if (cell.style >= m_formats.size() || !m_formats[cell.style].isDate)
                        cell.style = hasTime ? m_dateStyle + 1 : m_dateStyle;
                } else {
                    cell.kind = CellKind::Text;
                    cell.text = m_batcher.keep(m_text);
                }
            } else if (m_type == "Boolean") {
                cell.kind = CellKind::Boolean;
                // Any other text, "0" included, is false.
                cell.boolean = m_text == "1" || m_text == "true" || m_text == "TRUE";
            } else if (m_type == "Error") {
                cell.kind = CellKind::Error;
                // An error text that is not recognised becomes NA, so the cell stays an error.
                cell.error = errorFromLiteral(m_text).value_or(ErrorCode::NA);
            } else {
                // Takes "String", the default for a missing Type, and any type not handled above.
                cell.kind = CellKind::Text;
                cell.text = m_batcher.keep(m_text);
            }
        } else if (m_formula) {
            m_batcher.formulaWithoutValue();
        }
        // A cell without data is added too, which carries its style along.
        m_batcher.added();
    }

    std::size_t m_sheet;
    const Xml2003Outline& m_outline;
    const std::vector<FormatInfo>& m_formats;
    std::uint32_t m_dateStyle;
    RowBatcher m_batcher;
    std::vector<CellRange> m_merges;
    // Number of Worksheet elements met so far, the skipped ones included.
    std::size_t m_worksheets = 0;
    bool m_inSheet = false;
    bool m_inCell = false;
    bool m_inData = false;
    bool m_hasData = false;
    bool m_formula = false;
    // Depth of open Comment elements; text is gathered only at 0.
    int m_comment = 0;
    std::uint32_t m_row = 0;
    // Row for the next Row element without an Index; m_nextColumn does the same for cells.
    std::uint32_t m_nextRow = 0;
    std::uint32_t m_column = 0;
    std::uint32_t m_nextColumn = 0;
    std::uint32_t m_style = 0;
    std::string m_type;
    std::string m_text;
};

// Serves a workbook in two passes over one source: init reads the outline and builds the sheet and
// style lists, then readRows parses the file again from its start for the cells of one sheet. The
// second pass needs the style indices and the date styles of the first, so init must have
// succeeded before any rows are read.
class Xml2003File final : public WorkbookFile {
public:
    Xml2003File(std::string name, std::unique_ptr<ByteSource> source)
        : WorkbookFile(FileFormat::Xml2003, std::move(name)), m_source(std::move(source))
    {
    }

    Status init()
    {
        // The size is tested before any parsing; the shift turns the limit into megabytes, 1024,
        // for the message.
        if (m_source->size() > kMaxDocument)
            return Status::limitExceeded("слишком велик: больше " + std::to_string(kMaxDocument >> 20) + " МБ");
        SourceStream stream(*m_source);
        if (Status s = parseXml(stream, m_outline, "XML"); !s)
            return s;
        // Well-formed XML is not enough: there must be a Workbook element and at least one sheet.
        if (!m_outline.sawWorkbook || m_outline.sheets.empty())
            return Status::invalidFormat("— документ XML без листов таблицы");
        for (const std::string& name : m_outline.sheets)
            m_sheets.push_back(SheetInfo{name, false, true});
        // An active sheet beyond the last one falls back to the first.
        m_activeSheet = m_outline.activeSheet < m_sheets.size() ? m_outline.activeSheet : 0;
        m_date1904 = m_outline.date1904;
        // The two date styles are appended to a copy. They go at the end, so the indices in
        // styleIds stay valid.
        std::vector<Style> styles = m_outline.styles;
        Style date, dateTime;
        date.numberFormat = "dd.mm.yyyy";
        dateTime.numberFormat = "dd.mm.yyyy hh:mm:ss";
        // Taken before the appends: with two styles in the document the list holds 3, so the date
        // gets 3 and the date with time 4. Xml2003Cells relies on this order.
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
        return streamSheet(visitor, kMaxSortedCells,
                           [&](RowVisitor& into, bool requireOrder, std::vector<CellRange>& merges, bool& outOfOrder) {
                               // Each call builds a new handler and a new stream, so it starts at
                               // the beginning of the file with no state from an earlier call.
                               Xml2003Cells cells(sheet, m_outline, m_formats, m_dateStyle, into, requireOrder);
                               SourceStream stream(*m_source);
                               Status s = parseXml(stream, cells, "XML");
                               if (s)
                                   s = cells.finish();
                               // Set after a failed parse too, so streamSheet gets the order flag
                               // and the merges together with the status.
                               outOfOrder = cells.outOfOrder();
                               merges = cells.merges();
                               return s;
                           });
    }

private:
    std::unique_ptr<ByteSource> m_source;
    Xml2003Outline m_outline;
    std::uint32_t m_dateStyle = 0;
};

}  // namespace

// Takes ownership of the source. If init fails, its status is returned and the half-built file is
// destroyed, so a caller never gets a workbook without its outline.
Result<std::unique_ptr<WorkbookFile>> openXml2003File(std::unique_ptr<ByteSource> source, std::string name)
{
    auto file = std::make_unique<Xml2003File>(std::move(name), std::move(source));
    if (Status s = file->init(); !s)
        return s;
    return std::unique_ptr<WorkbookFile>(std::move(file));
}

}  // namespace core::sheet::detail

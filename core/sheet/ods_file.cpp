// SPDX-License-Identifier: MIT
// OpenDocument spreadsheets: zipped (.ods, content.xml and settings.xml of the package) and flat (.fods, one
// XML document). Cells are typed by office:value-type; repeated rows and columns are expanded only where they
// hold values, so the million empty rows a writer closes a sheet with cost nothing. Both kinds stream.
#include "core/sheet/cell_text.h"
#include "core/sheet/piece_workers.h"
#include "core/sheet/readers.h"
#include "core/sheet/xml_stream.h"

#include "core/text/cp1251.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

namespace core::sheet::detail {

namespace {

const InflateLimits kContentPart{std::uint64_t{4} << 30, std::uint64_t{128} << 20, 400};
const InflateLimits kSmallPart{std::uint64_t{64} << 20, std::uint64_t{16} << 20, 400};
constexpr std::uint64_t kMaxFlatFile = std::uint64_t{4} << 30;
constexpr std::size_t kMaxCellText = std::size_t{32} << 20;

enum : std::uint32_t { kGeneral = 0, kDate = 1, kDateTime = 2, kTime = 3 };

// A flat document read from the file piece by piece, as the XML parsers read a package part.
class SourceStream final : public ZipEntryStream {
public:
    explicit SourceStream(ByteSource& source) : m_source(source) {}
    Status read(char* out, std::size_t capacity, std::size_t& produced) override
    {
        produced = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, m_source.size() - m_at));
        if (produced && !m_source.read(m_at, out, produced))
            return Status::ioError("не удалось прочитать");
        m_at += produced;
        return Status::ok();
    }
    std::uint64_t produced() const override { return m_at; }

private:
    ByteSource& m_source;
    std::uint64_t m_at = 0;
};

std::uint32_t repeatCount(XmlAttributes attributes, std::string_view name)
{
    std::uint32_t n = 1;
    if (auto v = attribute(attributes, name)) {
        auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
        if (ec != std::errc() || n == 0)
            n = 1;
    }
    return n;
}

// "2024-03-05" or "2024-03-05T13:45:00[.000]" as a serial; false when it is none.
bool dateSerial(std::string_view text, bool date1904, double& serial, bool& hasTime)
{
    DateTime dt;
    auto number = [&](std::size_t at, std::size_t width, int& out) {
        if (text.size() < at + width)
            return false;
        auto [p, ec] = std::from_chars(text.data() + at, text.data() + at + width, out);
        return ec == std::errc() && p == text.data() + at + width;
    };
    if (!number(0, 4, dt.year) || text.size() < 10 || text[4] != '-' || !number(5, 2, dt.month) || text[7] != '-' ||
        !number(8, 2, dt.day) || dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > 31)
        return false;
    double seconds = 0;
    if (text.size() >= 16 && text[10] == 'T' && number(11, 2, dt.hour) && text[13] == ':' && number(14, 2, dt.minute) &&
        text.size() >= 19 && text[16] == ':') {
        auto [p, ec] = std::from_chars(text.data() + 17, text.data() + text.size(), seconds);
        (void)p;
        if (ec != std::errc())
            seconds = 0;
    }
    hasTime = dt.hour != 0 || dt.minute != 0 || seconds != 0;
    serial = serialFromDateTime(dt, date1904) + seconds / 86400.0;
    return serial >= 0;
}

// An ISO 8601 duration ("PT13H45M00S", "-P1DT2H") in days.
bool durationDays(std::string_view text, double& days)
{
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() != 'P')
        return false;
    text.remove_prefix(1);
    double total = 0;
    bool inTime = false, any = false;
    while (!text.empty()) {
        if (text.front() == 'T') {
            inTime = true;
            text.remove_prefix(1);
            continue;
        }
        double v = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc() || p == text.data() + text.size())
            return false;
        const char unit = *p;
        text.remove_prefix(static_cast<std::size_t>(p - text.data()) + 1);
        if (unit == 'D' && !inTime)
            total += v;
        else if (unit == 'H' && inTime)
            total += v / 24;
        else if (unit == 'M' && inTime)
            total += v / 1440;
        else if (unit == 'S' && inTime)
            total += v / 86400;
        else
            return false;
        any = true;
    }
    days = negative ? -total : total;
    return any;
}

// What the workbook says of itself: its tables, which are hidden, the null date; the active table comes from
// the settings.
class OdsOutline final : public XmlHandler {
public:
    struct Table {
        std::string name;
        std::string style;
    };
    std::vector<Table> tables;
    std::set<std::string> hiddenStyles;
    bool date1904 = false;
    std::string activeTable;
    std::map<std::string, std::string> cellDataStyles;  // cell style -> its data style
    std::set<std::string> dateStyles, timeStyles;
    // Stop at the first table: what comes before it (styles, settings of a flat document, the null date) is
    // read as XML, the tables after it are found by scanTables.
    bool stopAtFirstTable = false;
    static inline const std::string kStopped = "outline read up to the first table";

    // The cell styles that show a float as a date or a time (writers that type such cells "float").
    std::map<std::string, std::uint32_t, std::less<>> dateCellStyles() const
    {
        std::map<std::string, std::uint32_t, std::less<>> out;
        for (const auto& [cell, data] : cellDataStyles) {
            if (dateStyles.count(data))
                out.emplace(cell, kDate);
            else if (timeStyles.count(data))
                out.emplace(cell, kTime);
        }
        return out;
    }

    void startElement(std::string_view name, XmlAttributes attributes) override
    {
        if (name == "table") {
            if (m_tableDepth++ == 0) {
                tables.push_back(Table{std::string(attribute(attributes, "name").value_or("")),
                                       std::string(attribute(attributes, "style-name").value_or(""))});
                if (stopAtFirstTable)
                    failure = Status::notFound(kStopped);
            }
        } else if (name == "style") {
            const std::string_view family = attribute(attributes, "family").value_or("");
            m_style = family == "table" ? std::string(attribute(attributes, "name").value_or("")) : std::string();
            if (family == "table-cell") {
                if (auto data = attribute(attributes, "data-style-name"))
                    cellDataStyles[std::string(attribute(attributes, "name").value_or(""))] = std::string(*data);
            }
        } else if (name == "date-style") {
            dateStyles.insert(std::string(attribute(attributes, "name").value_or("")));
        } else if (name == "time-style") {
            timeStyles.insert(std::string(attribute(attributes, "name").value_or("")));
        } else if (name == "table-properties" && !m_style.empty()) {
            if (attribute(attributes, "display").value_or("true") == "false")
                hiddenStyles.insert(m_style);
        } else if (name == "null-date") {
            date1904 = attribute(attributes, "date-value").value_or("").substr(0, 10) == "1904-01-01";
        } else if (name == "config-item") {
            m_activeItem = attribute(attributes, "name").value_or("") == "ActiveTable" && activeTable.empty();
            m_text.clear();
        }
    }
    void endElement(std::string_view name) override
    {
        if (name == "table") {
            m_tableDepth = std::max(0, m_tableDepth - 1);  // a stray end tag of another vocabulary's "table"
        } else if (name == "style") {
            m_style.clear();
        } else if (name == "config-item" && m_activeItem) {
            activeTable = m_text;
            m_activeItem = false;
        }
    }
    void characters(std::string_view text) override
    {
        if (m_activeItem && m_text.size() < 4096)
            m_text.append(text);
    }

private:
    int m_tableDepth = 0;
    std::string m_style;
    bool m_activeItem = false;
    std::string m_text;
};

// The value of attribute `name` (qualified, as written) in the text of a start tag, entities resolved.
std::optional<std::string> tagAttribute(std::string_view tag, std::string_view name)
{
    std::size_t at = 0;
    for (;;) {
        at = tag.find(name, at);
        if (at == std::string_view::npos)
            return std::nullopt;
        std::size_t i = at + name.size();
        const bool boundary =
            at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n' || tag[at - 1] == '\r');
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r'))
            ++i;
        if (!boundary || i + 1 >= tag.size() || tag[i] != '=') {
            at += name.size();
            continue;
        }
        ++i;
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r'))
            ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\''))
            return std::nullopt;
        const char quote = tag[i++];
        const std::size_t end = tag.find(quote, i);
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view raw = tag.substr(i, end - i);
        std::string out;
        for (std::size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] != '&') {
                out.push_back(raw[k]);
                continue;
            }
            const std::size_t semi = raw.find(';', k);
            if (semi == std::string_view::npos)
                return std::nullopt;
            const std::string_view entity = raw.substr(k + 1, semi - k - 1);
            if (entity == "amp")
                out.push_back('&');
            else if (entity == "lt")
                out.push_back('<');
            else if (entity == "gt")
                out.push_back('>');
            else if (entity == "quot")
                out.push_back('"');
            else if (entity == "apos")
                out.push_back('\'');
            else if (entity.size() > 1 && entity[0] == '#') {
                std::uint32_t cp = 0;
                const bool hex = entity[1] == 'x' || entity[1] == 'X';
                const std::string_view digits = entity.substr(hex ? 2 : 1);
                auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
                if (ec != std::errc() || p != digits.data() + digits.size() || cp > 0x10FFFF)
                    return std::nullopt;
                text::appendUtf8(out, static_cast<char32_t>(cp));
            } else {
                return std::nullopt;
            }
            k = semi;
        }
        return out;
    }
}

// Finds the top-level tables of a document by their tags alone ("<table:table ...>", "</table:table>"), a
// fraction of what parsing every cell costs. False when the document is not written the way this relies on
// (a tag longer than the look-ahead): the caller parses it as XML then.
bool scanTables(ZipEntryStream& stream, std::vector<OdsOutline::Table>& tables)
{
    constexpr std::size_t kChunk = std::size_t{256} << 10, kLookAhead = std::size_t{64} << 10;
    std::unique_ptr<char[]> storage(new char[kChunk + 2 * kLookAhead]);  // not zero-filled: read over at once
    char* const buffer = storage.get();
    std::size_t size = 0, from = 0;
    int depth = 0;
    bool eof = false;
    static constexpr std::string_view kName = "table:table";
    constexpr std::size_t kKeep = kName.size() + 2;  // a name cut by the buffer's end, with its "</"
    for (;;) {
        if (!eof && size - from <= kLookAhead + kKeep) {
            std::memmove(buffer, buffer + from, size - from);
            size -= from;
            from = 0;
            std::size_t produced = 0;
            if (!stream.read(buffer + size, kChunk, produced))
                return false;
            size += produced;
            eof = produced == 0;
        }
        const std::string_view text(buffer, size);
        const std::size_t limit = eof ? size : size - std::min(size, kLookAhead);
        // The tags are found by their '<' and their name: every cell's tags begin "table:table" too, so a search
        // for the name would stop at each of them.
        std::size_t at = std::string_view::npos;
        for (std::size_t lt = from; lt < limit; ++lt) {
            const char* hit = static_cast<const char*>(std::memchr(buffer + lt, '<', limit - lt));
            if (!hit)
                break;
            lt = static_cast<std::size_t>(hit - buffer);
            const std::size_t name = lt + 1 + (lt + 1 < size && buffer[lt + 1] == '/');
            if (name < size && size - name >= kName.size() &&
                std::memcmp(buffer + name, kName.data(), kName.size()) == 0) {
                at = name;
                break;
            }
        }
        if (at == std::string_view::npos) {
            if (eof)
                break;
            from = std::max(from, limit);
            continue;
        }
        const std::size_t after = at + kName.size();
        const bool ends = after < size && (text[after] == ' ' || text[after] == '>' || text[after] == '/' ||
                                           text[after] == '\t' || text[after] == '\n' || text[after] == '\r');
        from = after;
        if (!ends || at == 0)
            continue;
        if (text[at - 1] == '<') {
            const std::size_t gt = text.find('>', at);
            if (gt == std::string_view::npos || gt >= size)
                return false;
            const std::string_view tag = text.substr(at - 1, gt - at + 2);
            const bool empty = text[gt - 1] == '/';
            if (depth == 0)
                tables.push_back(OdsOutline::Table{tagAttribute(tag, "table:name").value_or(""),
                                                   tagAttribute(tag, "table:style-name").value_or("")});
            depth += !empty;
            from = gt + 1;
        } else if (at >= 2 && text[at - 1] == '/' && text[at - 2] == '<') {
            depth = std::max(0, depth - 1);
        }
    }
    return true;
}

// scanTables over content in memory, its stretches searched on several threads at once (the search is the
// whole cost: a few tags matter among millions), then the tags found are taken in order as scanTables takes
// them. False where it might not find what scanTables does (a table tag longer than its look-ahead).
bool scanTablesInPlace(std::string_view text, std::vector<OdsOutline::Table>& tables)
{
    static constexpr std::string_view kName = "table:table";
    constexpr std::size_t kSafeTag = std::size_t{32} << 10;  // well within scanTables' look-ahead
    struct Found {
        std::size_t lt = 0;    // the '<'
        std::size_t next = 0;  // where the search goes on: after the name, or after the tag of a table
        bool end = false, empty = false;
    };
    // Below a few megabytes the threads' start costs more than the search.
    const unsigned threads =
        text.size() < (std::size_t{4} << 20) ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    const std::size_t stretch = text.size() / threads + 1;
    std::vector<std::vector<Found>> found(threads);
    bool sure = true;
    std::mutex sureMutex;
    auto search = [&](unsigned index) {
        const std::size_t begin = std::min(text.size(), index * stretch);
        const std::size_t end = std::min(text.size(), begin + stretch);
        std::vector<Found>& out = found[index];
        for (std::size_t lt = begin; lt < end; ++lt) {
            const char* hit = static_cast<const char*>(std::memchr(text.data() + lt, '<', end - lt));
            if (!hit)
                break;
            lt = static_cast<std::size_t>(hit - text.data());
            const bool closing = lt + 1 < text.size() && text[lt + 1] == '/';
            const std::size_t name = lt + 1 + closing;
            if (text.size() - std::min(text.size(), name) < kName.size() ||
                std::memcmp(text.data() + name, kName.data(), kName.size()) != 0)
                continue;
            // A longer name (a row's, a cell's) is passed over as scanTables passes it.
            const std::size_t after = name + kName.size();
            if (after >= text.size() || !(text[after] == ' ' || text[after] == '>' || text[after] == '/' ||
                                          text[after] == '\t' || text[after] == '\n' || text[after] == '\r'))
                continue;
            Found f{lt, after, closing, false};
            if (!closing) {
                const std::size_t gt = text.find('>', name);
                if (gt == std::string_view::npos || gt - name >= kSafeTag) {
                    std::lock_guard lock(sureMutex);
                    sure = false;
                    return;
                }
                f.empty = text[gt - 1] == '/';
                f.next = gt + 1;
            }
            out.push_back(f);
        }
    };
    {
        std::vector<std::thread> workers;
        try {
            for (unsigned i = 1; i < threads; ++i)
                workers.emplace_back(search, i);
        } catch (const std::system_error&) {
            for (std::thread& t : workers)
                t.join();
            return false;
        }
        search(0);
        for (std::thread& t : workers)
            t.join();
    }
    if (!sure)
        return false;
    std::size_t from = 0;
    int depth = 0;
    for (const std::vector<Found>& part : found) {
        for (const Found& f : part) {
            if (f.lt < from)
                continue;  // inside a table's tag, which scanTables passes over
            from = f.next;
            if (f.end) {
                depth = std::max(0, depth - 1);
                continue;
            }
            const std::string_view tag = text.substr(f.lt, f.next - f.lt);
            if (depth == 0)
                tables.push_back(OdsOutline::Table{tagAttribute(tag, "table:name").value_or(""),
                                                   tagAttribute(tag, "table:style-name").value_or("")});
            depth += !f.empty;
        }
    }
    return true;
}

// The cells of one table.
class OdsCells final : public XmlHandler {
public:
    using StyleMap = std::map<std::string, std::uint32_t, std::less<>>;
    OdsCells(std::size_t sheet, bool date1904, const StyleMap& dateStyles, RowVisitor& visitor, bool requireOrder)
        : m_sheet(sheet), m_date1904(date1904), m_dateStyles(dateStyles), m_batcher(visitor, requireOrder)
    {}
    const std::vector<CellRange>& merges() const { return m_merges; }
    bool outOfOrder() const { return m_batcher.outOfOrder(); }
    // Reads a piece of the body of the table wanted, cut before a row: rows numbered from 0 (where the piece
    // begins is known once the pieces before it are read), the columns as `start` read them before the rows.
    void beginPiece(const OdsCells& start)
    {
        m_piece = true;
        m_tableDepth = 1;
        m_inSheet = true;
        m_tables = m_sheet + 1;
        m_columnDates = start.m_columnDates;
        m_columnsSeen = start.m_columnsSeen;
    }
    // The rows read, repetitions counted (at most kMaxRows), and the end of those that held cells or formulas.
    std::uint32_t rowsRead() const { return m_row; }
    std::uint32_t usedRowsEnd() const { return m_usedRowsEnd; }
    // Between the rows of a top-level table, where the table body scanner may take over.
    bool betweenRows() const { return m_tableDepth == 1 && !m_inCell && m_annotation == 0; }
    // Whether the table now read is the sheet wanted (else its cells change nothing).
    bool inSheet() const { return m_inSheet; }
    // Set after the scanner handed a table back: the tokenizer pauses at the next row end for it to go on.
    bool pauseAtRowEnd = false;
    bool pausedAtTable = false;  // the last pause came at the start of a table (else at a row's end)
    Status finish()
    {
        if (failure && !m_batcher.flush())
            failure = m_batcher.error();
        return failure;
    }

    void startElement(std::string_view name, XmlAttributes attributes) override
    {
        if (name == "table") {
            if (m_tableDepth++ == 0) {
                m_inSheet = m_tables++ == m_sheet;
                pause = true;  // the table body scanner takes the rows from here
                pausedAtTable = true;
            }
            return;
        }
        if (!m_inSheet || m_tableDepth != 1)
            return;
        if (m_annotation) {
            m_annotation += name == "annotation";
            return;
        }
        if (name == "table-row") {
            m_rowRepeat = repeatCount(attributes, "number-rows-repeated");
            m_rowFormulas = 0;
            m_column = 0;
            m_cells.clear();
            m_texts.clear();
        } else if (name == "table-cell" || name == "covered-table-cell") {
            startCell(attributes, name == "table-cell");
        } else if (name == "table-column") {
            addColumns(attributes);
        } else if (name == "annotation") {
            m_annotation = 1;
        } else if (m_inCell) {
            if (name == "p") {
                if (m_paragraphs++ > 0 && !m_hasStringValue)
                    appendText("\n");
                ++m_inParagraph;
                m_collapse = true;
            } else if (name == "s") {
                m_collapse = false;
                const std::uint32_t n = std::min<std::uint32_t>(repeatCount(attributes, "c"), 1024);
                appendText(std::string(n, ' '));
            } else if (name == "tab") {
                appendText("\t");
                m_collapse = false;
            } else if (name == "line-break") {
                appendText("\n");
                m_collapse = true;
            }
        }
    }

    void endElement(std::string_view name) override
    {
        if (name == "table") {
            m_tableDepth = std::max(0, m_tableDepth - 1);
            if (m_tableDepth == 0)
                m_inSheet = false;
            return;
        }
        if (!m_inSheet || m_tableDepth != 1)
            return;
        if (m_annotation) {
            m_annotation -= name == "annotation";
            return;
        }
        if (name == "p" && m_inParagraph > 0) {
            --m_inParagraph;
            // Blanks at the end of a paragraph are layout, not text.
            if (m_textWanted && !m_hasStringValue && m_trailingBlank && !m_text.empty() && m_text.back() == ' ')
                m_text.pop_back();
            m_trailingBlank = false;
        } else if ((name == "table-cell" || name == "covered-table-cell") && m_inCell) {
            endCell();
        } else if (name == "table-row") {
            endRow();
            pause = pauseAtRowEnd;
            pausedAtTable = false;
        }
    }

    void characters(std::string_view text) override
    {
        if (!m_inCell || !m_textWanted || m_hasStringValue || m_annotation != 0 || m_inParagraph == 0)
            return;
        // Runs of blanks in a paragraph are one space, none at its start (spaces that count are <text:s/>).
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        for (std::size_t i = 0; i < text.size();) {
            std::size_t end = i + 1;
            if (blank(text[i])) {
                i = end;
                if (m_collapse)
                    continue;
                m_collapse = true;
                m_trailingBlank = true;
            } else {
                while (end < text.size() && !blank(text[end]))
                    ++end;
                m_collapse = false;
                m_trailingBlank = false;
            }
            if (m_text.size() + (m_collapse ? 1 : end - i) > kMaxCellText) {
                failure = Status::limitExceeded("отвергнут: слишком длинный текст ячейки");
                return;
            }
            if (m_collapse)
                m_text.push_back(' ');
            else
                m_text.append(text.substr(i, end - i));
            i = end;
        }
    }

private:
    struct Pending {
        std::uint32_t column;
        CellKind kind;
        std::uint32_t style;
        double number;
        bool boolean;
        ErrorCode error;
        std::size_t textBegin, textEnd;
    };

    void appendText(std::string_view text)
    {
        if (m_text.size() + text.size() > kMaxCellText) {
            failure = Status::limitExceeded("отвергнут: слишком длинный текст ячейки");
            return;
        }
        m_text.append(text);
    }

    void startCell(XmlAttributes attributes, bool real)
    {
        m_inCell = true;
        m_paragraphs = 0;
        m_inParagraph = 0;
        m_text.clear();
        m_colRepeat = repeatCount(attributes, "number-columns-repeated");
        m_kind = CellKind::Empty;
        m_number = 0;
        m_boolean = false;
        m_style = kGeneral;
        m_styleOfColumn = false;
        m_hasStringValue = false;
        m_textWanted = false;
        std::string_view type;
        bool error = false;
        for (const XmlAttribute& a : attributes) {
            if (a.name == "value-type") {
                if (type.empty())
                    type = a.value;
                error = error || a.value == "error";
            }
        }
        auto value = attribute(attributes, "value");
        if (type == "float" || type == "percentage" || type == "currency") {
            if (value && std::from_chars(value->data(), value->data() + value->size(), m_number).ec == std::errc()) {
                m_kind = CellKind::Number;
                if (type == "float") {
                    // A cell without a style of its own has its column's default style.
                    m_styleOfColumn = !attribute(attributes, "style-name");
                    m_style = m_styleOfColumn ? shownAs(columnDates(m_column))
                                              : shownAs(dateKind(*attribute(attributes, "style-name")));
                }
            } else
                m_textWanted = true;
        } else if (type == "date") {
            bool hasTime = false;
            if (dateSerial(attribute(attributes, "date-value").value_or(""), m_date1904, m_number, hasTime)) {
                m_kind = CellKind::Number;
                m_style = hasTime ? kDateTime : kDate;
            } else {
                m_textWanted = true;
            }
        } else if (type == "time") {
            if (durationDays(attribute(attributes, "time-value").value_or(""), m_number)) {
                m_kind = CellKind::Number;
                m_style = kTime;
            } else {
                m_textWanted = true;
            }
        } else if (type == "boolean") {
            m_kind = CellKind::Boolean;
            const auto b = attribute(attributes, "boolean-value").value_or("false");
            m_boolean = b == "true" || b == "1";
        } else if (type == "string") {
            if (auto s = attribute(attributes, "string-value")) {
                m_text.assign(*s);
                m_hasStringValue = true;
            }
            m_textWanted = true;
        } else if (error || type.empty()) {
            // No type: a cell that shows text without a value (rare writers), or nothing at all.
            m_textWanted = true;
            m_error = error;
        }
        // A text result, even an empty one, is a value; any other formula left empty had none stored.
        m_formula = type != "string" && attribute(attributes, "formula").has_value();
        if (real) {
            const std::uint32_t across = repeatCount(attributes, "number-columns-spanned");
            const std::uint32_t down = repeatCount(attributes, "number-rows-spanned");
            if ((across > 1 || down > 1) && m_column < kMaxColumns && m_row < kMaxRows && m_merges.size() < 1000000)
                m_merges.push_back(CellRange{m_row, m_column, std::min(m_row + down - 1, kMaxRows - 1),
                                             std::min(m_column + across - 1, kMaxColumns - 1)});
        }
    }

    // How the data style of cell style `name` shows a float: kGeneral, kDate or kTime.
    std::uint32_t dateKind(std::string_view name) const
    {
        const auto found = m_dateStyles.find(name);
        return found == m_dateStyles.end() ? kGeneral : found->second;
    }
    std::uint32_t shownAs(std::uint32_t kind) const
    {
        return kind == kDate && m_number != std::floor(m_number) ? kDateTime : kind;
    }

    // Columns in order, each run with its default cell style when that shows dates or times.
    void addColumns(XmlAttributes attributes)
    {
        if (m_piece) {
            failure = Status::unsupported("столбцы среди строк");  // they would follow columns of pieces before
            return;
        }
        const std::uint32_t first = m_columnsSeen;
        const std::uint32_t n = repeatCount(attributes, "number-columns-repeated");
        m_columnsSeen = n >= kMaxColumns - std::min(first, kMaxColumns) ? kMaxColumns : first + n;
        if (auto style = attribute(attributes, "default-cell-style-name"); style && first < m_columnsSeen)
            if (const std::uint32_t kind = dateKind(*style); kind != kGeneral)
                m_columnDates.push_back(ColumnDates{first, m_columnsSeen, kind});
    }
    std::uint32_t columnDates(std::uint32_t column) const
    {
        const auto run = std::upper_bound(m_columnDates.begin(), m_columnDates.end(), column,
                                          [](std::uint32_t c, const ColumnDates& r) { return c < r.end; });
        return run != m_columnDates.end() && run->first <= column ? run->kind : kGeneral;
    }

    void endCell()
    {
        m_inCell = false;
        CellKind kind = m_kind;
        if (kind == CellKind::Empty && m_textWanted && !m_text.empty())
            kind = m_error ? CellKind::Error : CellKind::Text;
        if (kind != CellKind::Empty && m_column < kMaxColumns) {
            const std::size_t begin = m_texts.size();
            if (kind == CellKind::Text)
                m_texts.append(m_text);
            const std::uint32_t repeat = std::min(m_colRepeat, kMaxColumns - m_column);
            for (std::uint32_t i = 0; i < repeat; ++i)
                m_cells.push_back(
                    Pending{m_column + i, kind, m_styleOfColumn && i > 0 ? shownAs(columnDates(m_column + i)) : m_style,
                            m_number, m_boolean,
                            kind == CellKind::Error ? errorFromLiteral(m_text).value_or(ErrorCode::NA) : ErrorCode::NA,
                            begin, m_texts.size()});
        } else if (m_formula && m_column < kMaxColumns) {
            m_rowFormulas += std::min(m_colRepeat, kMaxColumns - m_column);
        }
        m_column = m_colRepeat >= kMaxColumns - std::min(m_column, kMaxColumns) ? kMaxColumns : m_column + m_colRepeat;
        m_error = false;
    }

    void endRow()
    {
        if (!m_cells.empty()) {
            const std::uint32_t repeat = std::min(m_rowRepeat, kMaxRows - std::min(m_row, kMaxRows));
            for (std::uint32_t r = 0; r < repeat && failure.isOk(); ++r) {
                if (!m_batcher.startCell(m_row + r)) {
                    failure = m_batcher.error();
                    return;
                }
                for (const Pending& p : m_cells) {
                    CellView& cell = m_batcher.next();
                    cell.column = p.column;
                    cell.kind = p.kind;
                    cell.style = p.style;
                    cell.number = p.number;
                    cell.boolean = p.boolean;
                    cell.error = p.error;
                    if (p.kind == CellKind::Text)
                        cell.text =
                            m_batcher.keep(std::string_view(m_texts).substr(p.textBegin, p.textEnd - p.textBegin));
                    m_batcher.added();
                }
            }
        }
        if (!m_cells.empty() && m_row < kMaxRows)
            m_usedRowsEnd = m_row + std::min(m_rowRepeat, kMaxRows - m_row);
        if (m_rowFormulas > 0 && m_row < kMaxRows) {
            m_batcher.formulaWithoutValue(m_rowFormulas * std::min(m_rowRepeat, kMaxRows - m_row));
            m_usedRowsEnd = m_row + std::min(m_rowRepeat, kMaxRows - m_row);
        }
        m_row = m_rowRepeat >= kMaxRows - std::min(m_row, kMaxRows) ? kMaxRows : m_row + m_rowRepeat;
    }

    std::size_t m_sheet;
    bool m_date1904;
    const StyleMap& m_dateStyles;
    RowBatcher m_batcher;
    std::vector<CellRange> m_merges;
    std::size_t m_tables = 0;
    int m_tableDepth = 0;
    bool m_inSheet = false;
    int m_annotation = 0;
    std::uint32_t m_row = 0;
    std::uint32_t m_rowRepeat = 1;
    std::uint32_t m_column = 0;
    std::uint32_t m_colRepeat = 1;
    std::vector<Pending> m_cells;
    std::string m_texts;
    struct ColumnDates {
        std::uint32_t first, end, kind;
    };
    std::vector<ColumnDates> m_columnDates;  // of the sheet, in column order
    std::uint32_t m_columnsSeen = 0;
    bool m_styleOfColumn = false;  // the cell's float shows as its column's default style says
    bool m_inCell = false;
    std::uint32_t m_paragraphs = 0;
    int m_inParagraph = 0;
    bool m_collapse = true;
    bool m_trailingBlank = false;
    std::string m_text;
    CellKind m_kind = CellKind::Empty;
    std::uint32_t m_style = kGeneral;
    double m_number = 0;
    bool m_boolean = false;
    bool m_error = false;
    bool m_hasStringValue = false;
    bool m_textWanted = false;
    bool m_formula = false;         // a formula cell with no value of its own
    std::uint64_t m_rowFormulas = 0;  // such cells in the row, its repetition aside
    bool m_piece = false;
    std::uint32_t m_usedRowsEnd = 0;
};

// ---- the rows of a table, read where they lie ----
// Rows are nearly all of a spreadsheet's content and come in few shapes: cells with their value in attributes
// and their text in paragraphs. The scanner below reads them a row at a time in the buffer, with memchr and
// the attributes as views, and hands the handler the very calls the XML tokenizer would make. Whatever it
// does not know (a comment, an annotation, a reference it cannot resolve, other markup, a document cut short)
// goes back to the tokenizer from the start of the row, so the cells come out the same either way.

constexpr bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct ByteSet {
    bool member[256] = {};
    constexpr explicit ByteSet(std::string_view bytes)
    {
        for (char c : bytes)
            member[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool operator[](char c) const { return member[static_cast<unsigned char>(c)]; }
};
constexpr ByteSet kNameEnds(" \t\n\r/>=");
constexpr ByteSet kValueSpecials("<&\t\n\r");

// The reference at `p` ('&') resolved into `out` by the XML tokenizer's rules; its length, 0 when it is none
// they accept.
std::size_t resolveReference(const char* p, const char* end, std::string& out)
{
    const char* semicolon = static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(
                                                                              std::min<std::ptrdiff_t>(end - p, 13))));
    if (!semicolon)
        return 0;
    const std::string_view name(p + 1, static_cast<std::size_t>(semicolon - p - 1));
    if (name == "amp")
        out.push_back('&');
    else if (name == "lt")
        out.push_back('<');
    else if (name == "gt")
        out.push_back('>');
    else if (name == "quot")
        out.push_back('"');
    else if (name == "apos")
        out.push_back('\'');
    else if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        std::uint32_t cp = 0;
        if (digits.empty())
            return 0;
        for (char c : digits) {
            int d = 0;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return 0;
            cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            if (cp > 0x10FFFF)
                return 0;
        }
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        text::appendUtf8(out, static_cast<char32_t>(cp));
    } else {
        return 0;
    }
    return static_cast<std::size_t>(semicolon - p) + 1;
}

// A name that most tags or attributes of a table have, and where its local part begins.
struct KnownName {
    std::string_view qualified;
    std::size_t local;
};
constexpr KnownName kElementNames[] = {{"table:table-cell", 6}, {"text:p", 5}, {"table:table-row", 6},
                                       {"table:covered-table-cell", 6}, {"text:span", 5}, {"text:s", 5}};
constexpr KnownName kAttributeNames[] = {{"office:value-type", 7}, {"office:value", 7}, {"table:style-name", 6},
                                         {"calcext:value-type", 8}, {"office:date-value", 7},
                                         {"table:number-columns-repeated", 6}, {"table:formula", 6}};

// Whether `n` bytes at `a` and `b` are the same: a word at a time, without the call memcmp is for a length
// the compiler does not know (these are a dozen bytes, compared several times a cell).
inline bool sameBytes(const char* a, const char* b, std::size_t n)
{
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        std::uint64_t x = 0, y = 0;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y)
            return false;
    }
    for (; n > 0; --n)
        if (*a++ != *b++)
            return false;
    return true;
}

// The entry of `names` that the name at `q` is whole; null for none.
template <std::size_t N>
const KnownName* knownName(const char* q, const char* limit, const KnownName (&names)[N])
{
    for (const KnownName& k : names) {
        const std::size_t n = k.qualified.size();
        if (static_cast<std::size_t>(limit - q) > n && *q == k.qualified[0] && sameBytes(q, k.qualified.data(), n) &&
            kNameEnds[q[n]])
            return &k;
    }
    return nullptr;
}

class TableBody {
public:
    // `wrappers`: groups of rows the tokenizer has open, their names not known.
    TableBody(ZipEntryStream& stream, OdsCells& cells, const std::vector<char>& unread, bool ended,
              std::size_t wrappers)
        : m_stream(&stream), m_cells(cells), m_ended(ended), m_wrappers(wrappers)
    {
        m_size = std::max(unread.size(), kRead) + kRead;
        m_storage.reset(new char[m_size]);  // not zero-filled: read over at once
        m_data = m_storage.get();
        std::copy(unread.begin(), unread.end(), m_data);
        m_end = unread.size();
    }
    // The rows of a piece of the table's body in memory, where it lies; the bytes must outlive the scanner.
    TableBody(std::string_view piece, OdsCells& cells)
        : m_stream(nullptr), m_cells(cells), m_ended(true), m_inPlace(true)
    {
        m_data = const_cast<char*>(piece.data());  // only read: a piece is never filled
        m_size = m_end = piece.size();
    }

    // Takes the rows until the table ends (`tableEnd`) or something else comes. `rest` is what the tokenizer
    // is to go on with: a start tag of no meaning for each element the scanner left open, so that the
    // tokenizer's depth agrees, then the bytes the scanner has not taken.
    // A piece in place opens what is still open by the names it was opened with (the tokenizer of a fragment
    // checks them), the stream with placeholders.
    Status run(std::string& rest, bool& ended, bool& tableEnd)
    {
        Step step = Step::Done;
        while (step == Step::Done) {
            if (m_end - m_begin < kAhead && !m_ended)
                if (Status s = fill(); !s)
                    return s;
            m_p = m_data + m_begin;
            m_limit = m_data + m_end;
            step = item();
            m_taken += static_cast<std::size_t>(m_p - m_data) - m_begin;
            m_begin = static_cast<std::size_t>(m_p - m_data);
            if (!m_cells.failure)
                return m_cells.failure;
        }
        tableEnd = step == Step::TableEnd;
        if (m_inPlace) {
            for (const std::string_view name : m_openNames)
                rest.append("<").append(name).append(">");
        } else {
            for (std::size_t i = 0; i < m_open; ++i)
                rest.append("<open>");
        }
        rest.append(m_data + m_begin, m_end - m_begin);
        ended = m_ended;
        return Status::ok();
    }
    // Elements the scanner opened and left open, for the start tags run() put before the rest.
    std::size_t open() const { return m_open; }
    // Where the scanner stopped, in the bytes it holds.
    std::size_t position() const { return m_begin; }
    // Whether the piece in place was taken whole.
    bool done() const { return m_begin == m_end && m_open == 0; }

    // The bytes it read the rows of.
    std::uint64_t taken() const { return m_taken; }

private:
    static constexpr std::size_t kRead = std::size_t{128} << 10;
    static constexpr std::size_t kAhead = std::size_t{64} << 10;  // a row longer goes to the tokenizer
    static constexpr std::size_t kMaxNesting = 32;

    // Done: taken, go on; Other: the scanner stops before what m_p points at; TableEnd: at the table's end tag.
    enum class Step { Done, Other, TableEnd };
    struct Tag {
        std::string_view qualified, local;
        bool empty = false;
    };

    Status fill()
    {
        std::memmove(m_data, m_data + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
        std::size_t produced = 0;
        if (Status s = m_stream->read(m_data + m_end, m_size - m_end, produced); !s)
            return s;
        m_end += produced;
        m_ended = produced == 0;
        return Status::ok();
    }

    XmlAttributes attributes() const { return m_attributes; }

    // One thing at the level of the rows: blanks, a row, a column, a wrapper of rows or columns opened or
    // closed, an empty element of no meaning to the cells.
    Step item()
    {
        if (m_p == m_limit)
            return Step::Other;
        if (isBlank(*m_p)) {
            while (m_p < m_limit && isBlank(*m_p))
                ++m_p;
            return Step::Done;
        }
        if (*m_p != '<' || m_limit - m_p < 2 || m_p[1] == '!' || m_p[1] == '?')
            return Step::Other;
        const char* const at = m_p;
        if (m_p[1] == '/') {
            std::string_view name;
            if (!endTag(name))
                return Step::Other;
            // A group the tokenizer opened is left to it to close.
            if (!m_wrappers.empty() && !m_wrappers.back().empty() && name == m_wrappers.back()) {
                m_wrappers.pop_back();
                --m_open;
                if (m_inPlace)
                    m_openNames.pop_back();
                m_cells.endElement(localName(name));
                return Step::Done;
            }
            m_p = at;  // the tokenizer takes the end tag
            return m_wrappers.empty() && localName(name) == "table" ? Step::TableEnd : Step::Other;
        }
        Tag tag;
        if (!startTag(tag))
            return Step::Other;
        const std::string_view local = tag.local;
        if (local == "table-row")
            return row(tag);
        const bool wrapper = isWrapper(local);
        // Other elements mean nothing to the cells when empty (a form, a shape's anchor); a column is read.
        const bool meaningful = local == "table" || local == "table-cell" || local == "covered-table-cell" ||
                                local == "annotation";
        if ((tag.empty && !meaningful) || (wrapper && m_wrappers.size() < kMaxNesting)) {
            deliverStart(tag);
            if (!tag.empty)
                m_wrappers.emplace_back(tag.qualified);
            return Step::Done;
        }
        m_p = at;
        return Step::Other;
    }

    static bool isWrapper(std::string_view local)
    {
        return local == "table-header-rows" || local == "table-rows" || local == "table-row-group" ||
               local == "table-columns" || local == "table-header-columns" || local == "table-column-group";
    }

    void deliverStart(const Tag& tag)
    {
        m_cells.startElement(tag.local, attributes());
        if (tag.empty) {
            if (m_cells.failure)
                m_cells.endElement(tag.local);
        } else {
            ++m_open;
            if (m_inPlace)
                m_openNames.push_back(tag.qualified);
        }
    }

    // The end tag at m_p of the element `open` (as written), handed on; false, m_p left, when it is another's.
    bool closes(std::string_view open, std::string_view local)
    {
        const char* const at = m_p;
        if (static_cast<std::size_t>(m_limit - m_p) > open.size() + 2 &&
            sameBytes(m_p + 2, open.data(), open.size()) && m_p[open.size() + 2] == '>') {
            m_p += open.size() + 3;
            --m_open;
            if (m_inPlace)
                m_openNames.pop_back();
            m_cells.endElement(local);
            return true;
        }
        std::string_view name;
        if (!endTag(name) || name != open) {
            m_p = at;
            return false;
        }
        --m_open;
        if (m_inPlace)
            m_openNames.pop_back();
        m_cells.endElement(local);
        return true;
    }

    // A row after its start tag: its cells, to its end tag.
    Step row(const Tag& rowTag)
    {
        deliverStart(rowTag);
        if (rowTag.empty)
            return Step::Done;
        for (;;) {
            if (!m_cells.failure)
                return Step::Other;
            while (m_p < m_limit && isBlank(*m_p))
                ++m_p;
            if (m_limit - m_p < 2 || *m_p != '<' || m_p[1] == '!' || m_p[1] == '?')
                return Step::Other;
            if (m_p[1] == '/')
                return closes(rowTag.qualified, rowTag.local) ? Step::Done : Step::Other;
            const char* const at = m_p;
            Tag cell;
            if (!startTag(cell) || (cell.local != "table-cell" && cell.local != "covered-table-cell")) {
                m_p = at;
                return Step::Other;
            }
            deliverStart(cell);
            if (!cell.empty && !cellContent(cell))
                return Step::Other;
        }
    }

    // The paragraphs of a cell after its start tag, to its end tag.
    bool cellContent(const Tag& cell)
    {
        for (;;) {
            if (!m_cells.failure)
                return false;
            while (m_p < m_limit && isBlank(*m_p))
                ++m_p;
            if (m_limit - m_p < 2 || *m_p != '<' || m_p[1] == '!' || m_p[1] == '?')
                return false;
            if (m_p[1] == '/')
                return closes(cell.qualified, cell.local);
            const char* const at = m_p;
            Tag paragraph;
            if (!startTag(paragraph) || paragraph.local != "p") {
                m_p = at;
                return false;
            }
            deliverStart(paragraph);
            if (!paragraph.empty && !paragraphContent(paragraph))
                return false;
        }
    }

    // The text of a paragraph after its start tag, with its spaces, tabs, line breaks and spans, to its end tag.
    bool paragraphContent(const Tag& paragraph)
    {
        std::string_view open[kMaxNesting];  // spans and the like, as written
        std::size_t depth = 0;
        for (;;) {
            if (!m_cells.failure || !text())
                return false;
            if (m_limit - m_p < 2 || m_p[1] == '!' || m_p[1] == '?')
                return false;
            if (m_p[1] == '/') {
                const std::string_view name = depth == 0 ? paragraph.qualified : open[depth - 1];
                if (!closes(name, localName(name)))
                    return false;
                if (depth == 0)
                    return true;
                --depth;
                continue;
            }
            const char* const at = m_p;
            Tag tag;
            if (!startTag(tag)) {
                m_p = at;
                return false;
            }
            const std::string_view local = tag.local;
            const bool known = local == "s" || local == "tab" || local == "line-break";
            if ((known && !tag.empty) || local == "p" || local == "annotation" || local == "table" ||
                local == "table-row" || local == "table-cell" || local == "covered-table-cell" ||
                (!tag.empty && depth == kMaxNesting)) {
                m_p = at;
                return false;
            }
            if (!tag.empty)
                open[depth++] = tag.qualified;
            deliverStart(tag);
        }
    }

    // The text at m_p up to markup, handed on with its references resolved. False, nothing taken, when the
    // buffer ends first, or for a reference the tokenizer would refuse or a carriage return (a line end it
    // normalises).
    bool text()
    {
        static constexpr ByteSet kStops("<&\r");
        const char* q = m_p;
        while (q < m_limit && !kStops[*q])
            ++q;
        if (q < m_limit && *q == '<') {
            if (q > m_p)
                m_cells.characters(std::string_view(m_p, static_cast<std::size_t>(q - m_p)));
            m_p = q;
            return true;
        }
        if (q == m_limit || *q == '\r')
            return false;
        m_decoded.assign(m_p, q);
        while (q < m_limit && *q != '<') {
            if (*q == '\r')
                return false;
            if (*q != '&') {
                m_decoded.push_back(*q++);
                continue;
            }
            const std::size_t used = resolveReference(q, m_limit, m_decoded);
            if (used == 0)
                return false;
            q += used;
        }
        if (q == m_limit)
            return false;
        m_cells.characters(m_decoded);
        m_p = q;
        return true;
    }

    // The end tag at m_p ("</"), its name as written; false, m_p anywhere, when it is cut by the buffer's end.
    bool endTag(std::string_view& name)
    {
        const char* gt = m_p + 2;
        while (gt < m_limit && *gt != '>')
            ++gt;
        if (gt == m_limit)
            return false;
        const char* e = gt;
        while (e > m_p + 2 && isBlank(e[-1]))
            --e;
        name = std::string_view(m_p + 2, static_cast<std::size_t>(e - m_p - 2));
        m_p = gt + 1;
        return !name.empty();
    }

    // The start tag at m_p ('<' and a name), its attributes in m_attributes as the tokenizer gives them: local
    // names, values with references resolved and blanks made spaces. False, m_p anywhere, for a tag the
    // tokenizer is to judge, or one cut by the buffer's end.
    bool startTag(Tag& tag)
    {
        const char* q = m_p + 1;
        const char* local = q;
        // The names of nearly every tag and attribute are a few: compared whole rather than byte by byte.
        if (const KnownName* known = knownName(q, m_limit, kElementNames)) {
            local = q + known->local;
            q += known->qualified.size();
        }
        while (q < m_limit && !kNameEnds[*q]) {
            if (*q == ':')
                local = q + 1;
            ++q;
        }
        if (q >= m_limit || q == local)
            return false;
        tag.qualified = std::string_view(m_p + 1, static_cast<std::size_t>(q - m_p - 1));
        tag.local = std::string_view(local, static_cast<std::size_t>(q - local));
        m_attributes.clear();
        m_decoded.clear();
        m_decodedValues.clear();
        for (;;) {
            while (q < m_limit && isBlank(*q))
                ++q;
            if (q >= m_limit)
                return false;
            if (*q == '>' || *q == '/') {
                tag.empty = *q == '/';
                if (tag.empty && (q + 1 >= m_limit || q[1] != '>'))
                    return false;
                m_p = q + (tag.empty ? 2 : 1);
                for (const auto& [index, from, to] : m_decodedValues)
                    m_attributes[index].value = std::string_view(m_decoded).substr(from, to - from);
                return true;
            }
            const char* name = q;
            const char* nameLocal = q;
            if (const KnownName* known = knownName(q, m_limit, kAttributeNames)) {
                nameLocal = q + known->local;
                q += known->qualified.size();
            }
            while (q < m_limit && !kNameEnds[*q]) {
                if (*q == ':')
                    nameLocal = q + 1;
                ++q;
            }
            const std::string_view attributeName(nameLocal, static_cast<std::size_t>(q - nameLocal));
            while (q < m_limit && isBlank(*q))
                ++q;
            if (q >= m_limit || q == name || *q != '=')
                return false;
            ++q;
            while (q < m_limit && isBlank(*q))
                ++q;
            if (q >= m_limit || (*q != '"' && *q != '\''))
                return false;
            const char quote = *q;
            const char* value = ++q;
            bool special = false;
            while (q < m_limit && *q != quote) {
                special = special || kValueSpecials[*q];
                ++q;
            }
            if (q >= m_limit || m_attributes.size() >= 256)
                return false;
            m_attributes.push_back(XmlAttribute{attributeName, std::string_view(value, static_cast<std::size_t>(
                                                                                            q - value))});
            if (special && !decodeValue(value, q))
                return false;
            ++q;
        }
    }

    // A value with references or blanks other than spaces, as the tokenizer normalises it.
    bool decodeValue(const char* p, const char* end)
    {
        const std::size_t from = m_decoded.size();
        while (p < end) {
            const char c = *p;
            if (c == '<')
                return false;
            if (c == '&') {
                const std::size_t used = resolveReference(p, end, m_decoded);
                if (used == 0)
                    return false;
                p += used;
            } else if (c == '\r' || c == '\n' || c == '\t') {
                m_decoded.push_back(' ');
                p += (c == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
            } else {
                m_decoded.push_back(c);
                ++p;
            }
        }
        m_decodedValues.emplace_back(m_attributes.size() - 1, from, m_decoded.size());
        return true;
    }

    ZipEntryStream* m_stream;  // null for a piece in place
    OdsCells& m_cells;
    std::unique_ptr<char[]> m_storage;
    char* m_data = nullptr;    // the storage, or the piece
    std::size_t m_size = 0;
    std::size_t m_begin = 0, m_end = 0;
    bool m_ended;
    const char* m_p = nullptr;
    const char* m_limit = nullptr;
    std::vector<std::string> m_wrappers;  // row and column groups open, as written ("" when not known)
    std::size_t m_open = 0;               // elements the scanner opened and has not closed
    bool m_inPlace = false;
    std::vector<std::string_view> m_openNames;  // of a piece in place: those elements, as written
    std::uint64_t m_taken = 0;
    std::vector<XmlAttribute> m_attributes;
    std::string m_decoded;
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> m_decodedValues;
};

// ---- the body of a table in pieces ----

// Bytes in memory, handed out without a copy: the whole content, or what a stream gave.
class MemoryStream final : public ZipEntryStream {
public:
    explicit MemoryStream(std::string_view bytes) : m_bytes(bytes) {}
    Status read(char* out, std::size_t capacity, std::size_t& produced) override
    {
        produced = std::min(capacity, m_bytes.size() - m_at);
        std::memcpy(out, m_bytes.data() + m_at, produced);
        m_at += produced;
        return Status::ok();
    }
    std::uint64_t produced() const override { return m_at; }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

// The cells handler behind the tokenizer of a piece's rest, less the start tags that reopen the elements the
// table body scanner left open (their calls were made).
class AfterOpen final : public XmlHandler {
public:
    AfterOpen(OdsCells& cells, std::size_t reopened) : m_cells(cells), m_skip(reopened) {}
    void startElement(std::string_view name, XmlAttributes attributes) override
    {
        if (m_skip > 0) {
            --m_skip;
            return;
        }
        m_cells.startElement(name, attributes);
        take();
    }
    void endElement(std::string_view name) override
    {
        m_cells.endElement(name);
        take();
    }
    void characters(std::string_view text) override
    {
        m_cells.characters(text);
        take();
    }

private:
    void take()
    {
        if (!m_cells.failure && failure)
            failure = m_cells.failure;
    }
    OdsCells& m_cells;
    std::size_t m_skip;
};

// Refuses rows: the start of a sheet read in pieces has none (its rows are the pieces').
class NoRows final : public RowVisitor {
public:
    Status row(std::uint32_t, std::span<const CellView>) override { return Status::unsupported("строки вне частей"); }
};

// Where the tag `<name` (a name end after it) first begins in `bytes` at or after `from`; npos for none.
std::size_t findTag(std::string_view bytes, std::string_view open, std::size_t from)
{
    while (from < bytes.size()) {
        const std::size_t at = bytes.find(open, from);
        if (at == std::string_view::npos)
            return std::string_view::npos;
        if (at + open.size() < bytes.size() && kNameEnds[bytes[at + open.size()]] && bytes[at + open.size()] != '=')
            return at;
        from = at + 1;
    }
    return std::string_view::npos;
}

// Where the tag `<name` first begins in `bytes` at or after `from` between other markup: one in a comment or
// in text (after anything but a tag's end) is no place to cut.
// A group of rows opened just before the row goes whole into the piece it begins, where it can.
std::size_t groupsBefore(std::string_view bytes, std::size_t row);

std::size_t findCut(std::string_view bytes, std::string_view open, std::size_t from)
{
    for (;;) {
        const std::size_t at = findTag(bytes, open, from);
        if (at == std::string_view::npos)
            return at;
        std::size_t before = at;
        while (before > 0 && isBlank(bytes[before - 1]))
            --before;
        if (before > 0 && bytes[before - 1] == '>' && (before < 3 || bytes.substr(before - 3, 3) != "-->"))
            if (const std::size_t cut = groupsBefore(bytes, at); cut > 0)
                return cut;
        from = at + 1;
    }
}

// The start of the groups of rows (header rows, a row group) that the first row at `row` is in, opened just
// before it: the first piece opens them, so that it closes them too.
std::size_t groupsBefore(std::string_view bytes, std::size_t row)
{
    for (;;) {
        std::size_t end = row;
        while (end > 0 && isBlank(bytes[end - 1]))
            --end;
        if (end < 2 || bytes[end - 1] != '>' || bytes[end - 2] == '/')
            return row;
        const std::size_t lt = bytes.rfind('<', end - 1);
        if (lt == std::string_view::npos || lt + 1 >= end || bytes[lt + 1] == '/' || bytes[lt + 1] == '!' ||
            bytes[lt + 1] == '?')
            return row;
        std::size_t nameEnd = lt + 1;
        while (nameEnd < end && !kNameEnds[bytes[nameEnd]])
            ++nameEnd;
        const std::string_view local = localName(bytes.substr(lt + 1, nameEnd - lt - 1));
        if (local != "table-header-rows" && local != "table-row-group" && local != "table-rows")
            return row;
        row = lt;
    }
}

// Bytes of a piece, kept for reuse: a fresh buffer would be cleared for nothing and returned to the system.
struct PieceBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
    void reserve(std::size_t bytes)
    {
        if (capacity >= bytes)
            return;
        std::unique_ptr<char[]> more(new char[bytes]);
        if (size > 0)
            std::memcpy(more.get(), data.get(), size);
        data = std::move(more);
        capacity = bytes;
    }
};

struct BodyPiece {
    PieceBytes own;         // what was read for it from a stream
    std::string_view bytes;  // own, or the content in place
    RowVisitor* visitor = nullptr;
    std::uint32_t rows = 0, usedRowsEnd = 0;
    std::size_t tableEnd = std::string_view::npos;  // where the table's end tag begins in it
    bool ok = false;
    bool done = false;
};

// The tokenizer pauses at the start of each table, and the scanner reads its rows; where the scanner meets
// what it does not know, the tokenizer goes on from there to the end of that row, the scanner again after.
// With `stopAtSheet`, returns (`atSheet`) paused just after the start tag of the table wanted.
Status scanCells(XmlScanner& scanner, ZipEntryStream& stream, OdsCells& cells, bool stopAtSheet, bool& atSheet)
{
    atSheet = false;
    std::size_t tableDepth = 0;
    // Each hand-over copies what is read ahead: rows that keep sending the scanner back (a note in each)
    // are left to the tokenizer once the copying outweighs what the scanner read.
    std::uint64_t taken = 0, copied = 0;
    for (;;) {
        if (Status s = scanner.run(); !s || !scanner.paused())
            return s;
        cells.pause = false;
        if (cells.pausedAtTable) {
            tableDepth = scanner.depth();
            cells.pauseAtRowEnd = false;
            taken = copied = 0;
            if (stopAtSheet && cells.inSheet()) {
                atSheet = true;
                return Status::ok();
            }
        }
        bool ended = false;
        const std::vector<char> unread = scanner.takeUnread(ended);
        // Far down a hostile nesting the tokenizer's depth limit is left to decide.
        if (!cells.betweenRows() || scanner.depth() < tableDepth || scanner.depth() > 512) {
            scanner.resume(std::string_view(unread.data(), unread.size()), ended);
            continue;
        }
        cells.pauseAtRowEnd = false;
        TableBody body(stream, cells, unread, ended, scanner.depth() - tableDepth);
        std::string rest;
        bool tableEnd = false;
        if (Status s = body.run(rest, ended, tableEnd); !s)
            return s;
        cells.pause = false;
        taken += body.taken();
        copied += unread.size() + rest.size();
        cells.pauseAtRowEnd = !tableEnd && copied <= 2 * taken + (std::uint64_t{2} << 20);
        scanner.resume(rest, ended);
    }
}

// The end tag of the table as writers write it ("</table:table>"), looked for with long strides: the tags of
// every row and cell begin the same. One written otherwise is met by the scanners.
using Searcher = std::boyer_moore_horspool_searcher<std::string_view::const_iterator>;

// The rows of a piece: the table body scanner where they lie, the tokenizer after it for the rest. The scanner
// stops at the table's end tag itself; the tokenizer is given the rest up to it.
Status readPiece(BodyPiece& piece, OdsCells& cells, const Searcher& endTag, std::size_t depth, std::string_view part)
{
    TableBody body(piece.bytes, cells);
    std::string rest;
    bool ended = true, tableEnd = false;
    if (Status s = body.run(rest, ended, tableEnd); !s)
        return s;
    if (tableEnd) {
        piece.tableEnd = body.position();
        return Status::ok();
    }
    if (body.done())
        return Status::ok();
    const std::size_t from = body.position();
    const std::string_view after = piece.bytes.substr(from);
    if (const auto hit = std::search(after.begin(), after.end(), endTag); hit != after.end()) {
        const auto end = static_cast<std::size_t>(hit - after.begin());
        piece.tableEnd = from + end;
        rest.resize(rest.size() - (after.size() - end));  // the rest ends with the bytes after the scanner
    }
    AfterOpen handler(cells, body.open());
    return scanFragment(rest, depth, handler, part);
}

class OdsFile final : public WorkbookFile, public PiecewiseRows {
public:
    OdsFile(std::unique_ptr<ByteSource> source, std::string name, bool flat)
        : WorkbookFile(FileFormat::Ods, std::move(name)), m_source(std::move(source)), m_flat(flat)
    {}

    Status init()
    {
        if (!m_flat) {
            auto zip = ZipReader::open(*m_source);
            if (!zip)
                return zip.status();
            m_zip = std::make_unique<ZipReader>(std::move(zip.value()));
            m_content = m_zip->find("content.xml");
            if (!m_content)
                return Status::invalidFormat("повреждён: в книге OpenDocument (.ods) нет части content.xml");
        }
        holdContent();
        // What precedes the first table as XML, then the tables by their tags; the whole content as XML when the
        // two do not agree.
        OdsOutline outline;
        outline.stopAtFirstTable = true;
        bool complete = true;
        if (Status s = parse(outline, false); !s) {
            if (s.code() != Status::Code::NotFound || s.message() != OdsOutline::kStopped)
                return s;
            complete = false;
            outline.failure = Status::ok();
            outline.stopAtFirstTable = false;
            std::vector<OdsOutline::Table> tables;
            bool scanned = !m_held.empty() && scanTablesInPlace(m_held, tables);
            if (!scanned) {
                tables.clear();
                auto stream = contentStream(true);
                scanned = stream && scanTables(*stream.value(), tables);
            }
            if (scanned && !outline.tables.empty() && !tables.empty() &&
                tables.front().name == outline.tables.front().name) {
                outline.tables = std::move(tables);
                complete = true;
            }
        }
        if (!complete) {
            outline = OdsOutline();
            if (Status s = parse(outline, true); !s)
                return s;
        }
        if (!m_flat) {
            if (const ZipEntry* styles = m_zip->find("styles.xml")) {
                auto stream = m_zip->openEntry(*styles, kSmallPart);
                if (!stream)
                    return stream.status();
                if (Status s = parseXml(*stream.value(), outline, styles->name); !s)
                    return s;
            }
            if (const ZipEntry* settings = m_zip->find("settings.xml")) {
                auto stream = m_zip->openEntry(*settings, kSmallPart);
                if (!stream)
                    return stream.status();
                if (Status s = parseXml(*stream.value(), outline, settings->name); !s)
                    return s;
            }
        }
        if (!m_storage.intact())
            return changedWhileRead();
        if (outline.tables.empty())
            return Status::invalidFormat("— документ OpenDocument, но не электронная таблица");
        for (std::size_t i = 0; i < outline.tables.size(); ++i) {
            const OdsOutline::Table& t = outline.tables[i];
            m_sheets.push_back(SheetInfo{t.name, outline.hiddenStyles.count(t.style) > 0, true});
            if (t.name == outline.activeTable)
                m_activeSheet = i;
        }
        m_date1904 = outline.date1904;
        m_dateStyles = outline.dateCellStyles();
        std::vector<Style> styles(4);
        styles[kDate].numberFormat = "dd.mm.yyyy";
        styles[kDateTime].numberFormat = "dd.mm.yyyy hh:mm:ss";
        styles[kTime].numberFormat = "[h]:mm:ss";
        setStyles(std::move(styles));
        return Status::ok();
    }

    // The rows of the table are cut before its <table:table-row> tags into pieces read on several threads,
    // each numbering its rows from 0: a row says nothing of where it is, so where a piece begins is known
    // when the pieces before it are read, and the sink is told then. What comes before the rows (columns)
    // is read first, what follows them after, both by the one stream, as the whole content is read.
    bool readInPieces(std::size_t sheet, unsigned threads, Sink& sink, const Sizes& sizes) override
    {
        if (declaredSheetBytes(sheet) < sizes.minBytes)
            return false;
        const std::size_t pieceBytes = std::clamp<std::size_t>(sizes.pieceBytes, 1, kMaxPiece / 2);
        auto opened = contentStream(true);
        if (!opened)
            return false;
        ZipEntryStream& stream = *opened.value();
        const std::string part = partName();
        NoRows noRows;
        OdsCells start(sheet, m_date1904, m_dateStyles, noRows, true);
        XmlScanner scanner(stream, start, part);
        bool atSheet = false;
        if (Status s = scanCells(scanner, stream, start, true, atSheet); !s || !atSheet)
            return false;
        const std::size_t depth = scanner.depth();
        const std::string& table = scanner.lastName();  // as written, with its prefix
        const std::string rowTag = "<" + table.substr(0, table.size() - 5) + "table-row";
        const std::string endTag = "</" + table + ">";
        const std::string_view endView(endTag);
        const Searcher endSearcher(endView.begin(), endView.end());

        // The bytes from the table's body on: in place when the content is held, else read into a buffer.
        bool ended = false;
        std::string_view held;
        PieceBytes carry;
        {
            std::vector<char> unread = scanner.takeUnread(ended);
            if (!m_held.empty()) {
                held = m_held.substr(static_cast<std::size_t>(stream.produced()) - unread.size());
            } else {
                carry.reserve(std::max(unread.size(), pieceBytes) + (64 << 10));
                std::copy(unread.begin(), unread.end(), carry.data.get());
                carry.size = unread.size();
            }
        }
        bool readOk = true;
        // Reads on until `bytes` are there (or the stream ends); what there is.
        auto available = [&](std::size_t bytes) {
            if (!m_held.empty())
                return held;
            while (carry.size < bytes && !ended && readOk) {
                if (carry.capacity - carry.size < (64 << 10))
                    carry.reserve(std::max(carry.capacity * 2, bytes + (64 << 10)));
                std::size_t produced = 0;
                readOk = stream.read(carry.data.get() + carry.size, carry.capacity - carry.size, produced).isOk();
                ended = produced == 0;
                carry.size += produced;
            }
            return std::string_view(carry.data.get(), carry.size);
        };

        // The columns, up to the first row, read by the start: a row before them is in a group the pieces could
        // not close (the sheet is then read as one stream).
        std::size_t first = std::string_view::npos;
        for (std::size_t want = 64 << 10;; want *= 2) {
            const std::string_view bytes = available(want);
            first = findTag(bytes, rowTag, 0);
            if (first != std::string_view::npos || bytes.size() < want || want >= kMaxPiece)
                break;
        }
        if (!readOk || first == std::string_view::npos)
            return false;
        first = groupsBefore(available(0), first);
        if (Status s = scanFragment(available(0).substr(0, first), depth, start, part); !s)
            return false;
        if (!m_held.empty()) {
            held.remove_prefix(first);
        } else {
            std::memmove(carry.data.get(), carry.data.get() + first, carry.size - first);
            carry.size -= first;
        }
        sink.begin(widthHint(sheet, start, available(kProbeBytes), rowTag));

        PieceWorkers<BodyPiece> workers(std::max(1u, threads), [&](BodyPiece& piece) {
            OdsCells cells(sheet, m_date1904, m_dateStyles, *piece.visitor, true);
            cells.beginPiece(start);
            Status s = readPiece(piece, cells, endSearcher, depth, part);
            if (s)
                s = cells.finish();
            piece.ok = s.isOk() && !cells.outOfOrder() && cells.betweenRows();
            piece.rows = cells.rowsRead();
            piece.usedRowsEnd = cells.usedRowsEnd();
        });
        std::deque<BodyPiece> inFlight;
        std::vector<PieceBytes> spare;
        const std::size_t maxInFlight = std::size_t{threads} + 2;
        bool ok = true;
        std::uint64_t firstRow = 0;
        std::string tail;  // what follows the rows, once a piece found their end
        bool found = false;
        // Takes back the oldest piece: its rows follow those of the pieces before, or the read is abandoned.
        auto retire = [&] {
            BodyPiece& piece = inFlight.front();
            workers.wait(piece);
            if (ok && !found) {
                ok = piece.ok && firstRow + piece.usedRowsEnd <= kMaxRows &&
                     sink.acceptFrom(*piece.visitor, static_cast<std::uint32_t>(firstRow));
                firstRow = std::min<std::uint64_t>(firstRow + piece.rows, kMaxRows);
                if (piece.tableEnd != std::string_view::npos) {
                    found = true;
                    tail.assign(piece.bytes.substr(piece.tableEnd));
                }
            } else if (found) {
                tail.append(piece.bytes);  // read past the table's end
            }
            if (piece.own.data)
                spare.push_back(std::move(piece.own));
            inFlight.pop_front();
        };
        while (ok && !found && readOk) {
            // Cut before the first row tag from pieceBytes on; the last piece takes all that is left.
            std::string_view bytes = available(pieceBytes);
            std::size_t cut = findCut(bytes, rowTag, std::min(pieceBytes, bytes.size()));
            while (cut == std::string_view::npos && !ended && m_held.empty() && readOk && bytes.size() < kMaxPiece) {
                bytes = available(bytes.size() + (256 << 10));
                cut = findCut(bytes, rowTag, std::min(pieceBytes, bytes.size()));
            }
            if (!readOk)
                break;
            if (cut == std::string_view::npos) {
                if (!ended && m_held.empty())
                    break;  // a row longer than a piece may be: the one stream reads it
                cut = bytes.size();
            }
            if (inFlight.size() >= maxInFlight)
                retire();
            if (!ok || found)
                break;
            BodyPiece& piece = inFlight.emplace_back();
            if (!m_held.empty()) {
                piece.bytes = held.substr(0, cut);
                held.remove_prefix(cut);
            } else {
                PieceBytes next;
                if (!spare.empty()) {
                    next = std::move(spare.back());
                    spare.pop_back();
                }
                next.size = 0;
                next.reserve(std::max(carry.size - cut, pieceBytes) + (64 << 10));
                std::memcpy(next.data.get(), carry.data.get() + cut, carry.size - cut);
                next.size = carry.size - cut;
                carry.size = cut;
                piece.own = std::move(carry);
                piece.bytes = std::string_view(piece.own.data.get(), piece.own.size);
                carry = std::move(next);
            }
            piece.visitor = &sink.open();
            workers.add(piece);
            if (piece.bytes.empty() || (!m_held.empty() ? held.empty() : (ended && carry.size == 0)))
                break;
        }
        while (!inFlight.empty())
            retire();
        if (!ok || !found || !readOk)
            return false;
        if (m_held.empty())
            tail.append(carry.data.get(), carry.size);
        else
            tail.append(held);
        // What follows the rows through the start's own handler, to the end of the content.
        start.pause = false;
        scanner.resume(tail, m_held.empty() ? ended : true);
        if (Status s = scanCells(scanner, stream, start, false, atSheet); !s || scanner.paused())
            return false;
        return start.finish().isOk() && m_storage.intact();
    }

    // The width of the first rows, as an extent that hints it: pieces write their lines that wide from the
    // start, as the one stream would after those rows, rather than to be widened at the end.
    std::optional<SheetExtent> widthHint(std::size_t sheet, const OdsCells& start, std::string_view body,
                                         std::string_view rowTag) const
    {
        class Widths final : public RowVisitor {
        public:
            Status row(std::uint32_t, std::span<const CellView> cells) override
            {
                if (!cells.empty())
                    width = std::max<std::uint32_t>(width, cells.back().column + 1);
                return Status::ok();
            }
            std::uint32_t width = 0;
        } widths;
        if (const std::size_t cut = findTag(body, rowTag, std::min(kProbeBytes, body.size()));
            cut != std::string_view::npos)
            body = body.substr(0, cut);
        OdsCells cells(sheet, m_date1904, m_dateStyles, widths, true);
        cells.beginPiece(start);
        TableBody scanner(body, cells);
        std::string rest;
        bool ended = true, tableEnd = false;
        if (scanner.run(rest, ended, tableEnd))
            (void)cells.finish();
        if (widths.width == 0)
            return std::nullopt;
        return SheetExtent{0, widths.width - 1, false};
    }

    std::uint64_t declaredSheetBytes(std::size_t) const override
    {
        return m_flat ? m_source->size() : m_content->size;
    }

protected:
    Status readRows(std::size_t sheet, RowVisitor& visitor) override
    {
        if (Status s = visitor.beginSheet(std::nullopt); !s)
            return s;
        Status read =
            streamSheet(visitor, kMaxLoadedCells,
                        [&](RowVisitor& into, bool requireOrder, std::vector<CellRange>& merges, bool& outOfOrder) {
                            OdsCells cells(sheet, m_date1904, m_dateStyles, into, requireOrder);
                            Status s = parse(cells, true, true);
                            if (s)
                                s = cells.finish();
                            outOfOrder = cells.outOfOrder();
                            merges = cells.merges();
                            return s;
                        });
        return m_storage.intact() ? read : changedWhileRead();
    }

private:
    static constexpr std::size_t kMaxPiece = std::size_t{32} << 20;  // a row longer is left to the one stream
    static constexpr std::size_t kProbeBytes = std::size_t{64} << 10;  // the first rows, for their width
    // Content up to this size is read once and kept: the outline and the rows then read it in place.
    static constexpr std::uint64_t kHeldContent = std::uint64_t{64} << 20;

    static Status changedWhileRead()
    {
        return Status::ioError("не удалось прочитать: файл изменился или стал недоступен во время чтения", EIO);
    }

    std::string partName() const { return m_flat ? std::string("XML") : m_content->name; }

    // Keeps the content in memory when it is small enough: a flat document mapped (or as the source holds it),
    // the part of a package inflated once. Damage is left to the stream, which reports it as it always has.
    void holdContent()
    {
        if (m_flat) {
            const std::uint64_t size = m_source->size();
            if (size > kHeldContent || size == 0)
                return;
            if (const std::string_view view = m_source->view(); !view.empty()) {
                m_held = view;
                return;
            }
            const os::FileMapping::Run run{0, static_cast<std::size_t>(size)};
            if (auto mapping = m_source->mapRuns(std::span(&run, 1), static_cast<std::size_t>(size))) {
                m_storage.adopt(std::move(mapping));
                m_held = m_storage.view();
            }
            return;
        }
        if (m_content->size > kHeldContent || m_content->size == 0)
            return;
        // Inflated on this thread straight into the buffer: nothing runs beside it, and a thread inflating
        // ahead would only add a copy.
        auto stream = m_zip->openEntry(*m_content, kContentPart, false);
        if (!stream)
            return;
        ByteBuffer buffer;
        buffer.allocate(static_cast<std::size_t>(m_content->size) + 1);
        std::size_t size = 0;
        for (;;) {
            std::size_t produced = 0;
            if (!stream.value()->read(buffer.data() + size, buffer.size() - size, produced))
                return;
            if (produced == 0)
                break;
            size += produced;
            if (size == buffer.size())
                return;  // more than the part declares
        }
        buffer.truncate(size);
        m_storage = std::move(buffer);
        m_held = m_storage.view();
    }

    Result<std::unique_ptr<ZipEntryStream>> contentStream(bool prefetch)
    {
        if (!m_held.empty())
            return std::unique_ptr<ZipEntryStream>(std::make_unique<MemoryStream>(m_held));
        if (m_flat)
            return std::unique_ptr<ZipEntryStream>(std::make_unique<SourceStream>(*m_source));
        return m_zip->openEntry(*m_content, kContentPart, prefetch);
    }

    // The fast tokenizer over the content (with the table body scanner for the rows of `cells`), expat for a
    // document in another encoding than UTF-8.
    Status parse(XmlHandler& handler, bool prefetch, bool cells = false)
    {
        const std::string part = partName();
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto opened = contentStream(prefetch && attempt == 0);
            if (!opened)
                return opened.status();
            ZipEntryStream& stream = *opened.value();
            if (attempt == 0) {
                Status s;
                if (cells) {
                    XmlScanner scanner(stream, handler, part);
                    bool atSheet = false;
                    s = scanCells(scanner, stream, static_cast<OdsCells&>(handler), false, atSheet);
                } else {
                    s = scanXml(stream, handler, part);
                }
                if (s.code() != Status::Code::Unsupported)
                    return s;
            } else {
                return parseXml(stream, handler, part);
            }
        }
        return Status::ok();
    }

    std::unique_ptr<ByteSource> m_source;
    bool m_flat;
    std::unique_ptr<ZipReader> m_zip;
    const ZipEntry* m_content = nullptr;
    ByteBuffer m_storage;     // the content held, when it is not the source's own memory
    std::string_view m_held;  // the content held, empty when it streams
    OdsCells::StyleMap m_dateStyles;
};

Result<std::unique_ptr<WorkbookFile>> openOds(std::unique_ptr<ByteSource> source, std::string name, bool flat)
{
    if (flat && source->size() > kMaxFlatFile)
        return Status::limitExceeded("слишком велик: больше " + std::to_string(kMaxFlatFile >> 20) + " МБ");
    auto file = std::make_unique<OdsFile>(std::move(source), std::move(name), flat);
    if (Status s = file->init(); !s)
        return s;
    return std::unique_ptr<WorkbookFile>(std::move(file));
}

}  // namespace

ZipKind zipKind(ByteSource& source)
{
    auto zip = ZipReader::open(source);
    if (!zip)
        return ZipKind::Xlsx;  // the .xlsx reader names the damage
    if (const ZipEntry* mimetype = zip->find("mimetype")) {
        auto text = zip->readEntry(*mimetype, InflateLimits{4096, 4096, 400});
        if (text && text->rfind("application/vnd.oasis.opendocument.spreadsheet", 0) == 0)
            return ZipKind::Ods;
        if (text && text->rfind("application/vnd.oasis.opendocument.", 0) == 0)
            return ZipKind::OtherOpenDocument;
    }
    if (zip->find("content.xml") && !zip->find("[Content_Types].xml"))
        return ZipKind::Ods;
    if (zip->find("xl/workbook.bin"))
        return ZipKind::Xlsb;
    if (!zip->find("xl/workbook.xml")) {
        if (zip->find("word/document.xml"))
            return ZipKind::Word;
        if (zip->find("ppt/presentation.xml"))
            return ZipKind::PowerPoint;
    }
    return ZipKind::Xlsx;
}

Result<std::unique_ptr<WorkbookFile>> openOdsFile(std::unique_ptr<ByteSource> source, std::string name)
{
    return openOds(std::move(source), std::move(name), false);
}

Result<std::unique_ptr<WorkbookFile>> openFlatOdsFile(std::unique_ptr<ByteSource> source, std::string name)
{
    return openOds(std::move(source), std::move(name), true);
}

}  // namespace core::sheet::detail

// SPDX-License-Identifier: MIT
// Worksheet parts: the cells, row by row, as they stream from the tokenizer.
#include "core/sheet/xlsx/parts.h"
#include "core/sheet/xlsx/run_pieces.h"
#include "core/sheet/xlsx/values.h"

#include "core/sheet/cell_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <optional>

namespace core::sheet::detail::xlsx {

namespace {

constexpr std::size_t kMaxCellsPerRow = std::size_t{kMaxColumns} * 4;

// The cells of one worksheet, handed on row by row.
class SheetHandler final : public XmlHandler {
public:
    using Context = SheetContext;

    // What the handler reads: a whole worksheet; its start, up to where the rows begin (it then sets `pause`);
    // or a piece of the rows' run, cut before a <row>, in the state the start left (see inherit()).
    enum class Role : std::uint8_t { Whole, Start, Piece };

    // `streaming`: rows must come in order and beginSheet is called; otherwise rows are gathered in any order.
    SheetHandler(const Context& context, RowVisitor& visitor, bool streaming, Role role = Role::Whole)
        : m_context(context), m_visitor(visitor), m_streaming(streaming), m_batcher(visitor, streaming),
          m_role(role), m_begun(role == Role::Piece)
    {
    }

    // A piece takes the column styles the start read; only the first piece may begin with a row that has no
    // number (it is then the row after none).
    void inherit(const SheetHandler& start, bool first)
    {
        m_columnStyles = start.m_columnStyles;
        m_numberedStart = !first;
    }
    bool sawRow() const { return m_haveRow; }

    bool outOfOrder() const { return m_batcher.outOfOrder(); }
    const std::vector<CellRange>& merges() const { return m_merges; }
    const std::optional<SheetExtent>& extent() const { return m_extent; }
    bool begun() const { return m_begun; }

    void startElement(std::string_view name, XmlAttributes attributes) override
    {
        switch (name.size()) {
        case 1:
            if (name[0] == 'c' && m_inRow)
                startCell(attributes);
            else if (name[0] == 'v' && m_inCell)
                beginText();
            else if (name[0] == 'f' && m_inCell)
                m_formula = true;  // its own, or a reference to a shared one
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
            else if (name == "col" && !m_begun)
                columnStyle(attributes);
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
        begin();
        if (failure && !m_batcher.flush())
            failure = m_batcher.error();
        return failure;
    }

private:
    enum class Type : std::uint8_t { Number, Shared, Inline, Formula, Boolean, Error, Date };

    void begin()
    {
        if (m_begun || !failure)
            return;
        m_begun = true;
        if (m_streaming)
            failure = m_visitor.beginSheet(m_extent);
        if (m_role == Role::Start)
            pause = true;
    }

    void dimension(XmlAttributes attributes)
    {
        CellRange range;
        const auto ref = attribute(attributes, "ref");
        if (ref && parseRange(*ref, range))
            m_extent = SheetExtent{range.lastRow, range.lastColumn, false};
    }

    // <col min= max= style=>: the style of the cells of those columns that name none of their own.
    void columnStyle(XmlAttributes attributes)
    {
        std::uint32_t first = 0, last = 0, style = 0;
        const auto min = attribute(attributes, "min");
        const auto max = attribute(attributes, "max");
        const auto s = attribute(attributes, "style");
        if (!min || !max || !s || !parseUnsigned(*min, first) || !parseUnsigned(*max, last) ||
            !parseUnsigned(*s, style) || first == 0 || first > last || style == 0 ||
            style >= m_context.formats->size())
            return;
        last = std::min(last, kMaxColumns);
        if (m_columnStyles.size() < last)
            m_columnStyles.resize(last, 0);
        std::fill(m_columnStyles.begin() + (first - 1), m_columnStyles.begin() + last, style);
    }

    void fail(const std::string& why)
    {
        if (failure)
            failure = Status::limitExceeded(why);
    }

    void startRow(XmlAttributes attributes)
    {
        begin();
        m_inRow = true;
        std::uint32_t row = m_haveRow ? m_row + 1 : 0;
        if (const auto r = attribute(attributes, "r")) {
            std::uint32_t number = 0;
            if (!parseUnsigned(*r, number) || number == 0 || number > kMaxRows) {
                fail("отвергнут: номер строки " + std::string(r->substr(0, 20)) + " вне пределов листа");
                return;
            }
            row = number - 1;
        } else if (m_numberedStart && !m_haveRow) {
            // Its number depends on rows of the piece before: the sheet is read as one stream instead.
            failure = Status::unsupported("строка без номера в начале части");
            return;
        }
        if (row >= kMaxRows) {
            fail("отвергнут: строк больше, чем допускает лист");
            return;
        }
        m_row = row;
        m_haveRow = true;
        m_nextColumn = 0;
        m_rowCells = 0;
    }

    void startCell(XmlAttributes attributes)
    {
        std::string_view r, s, t;  // a null data() is an absent attribute; the last of a repeated one counts
        for (const XmlAttribute& a : attributes) {
            if (a.name == "r")
                r = a.value;
            else if (a.name == "s")
                s = a.value;
            else if (a.name == "t")
                t = a.value;
        }
        beginCell(r, s, t);
    }

    void beginCell(std::string_view r, std::string_view s, std::string_view t)
    {
        m_inCell = true;
        m_type = Type::Number;
        m_style = 0;
        m_hasValue = false;
        m_formula = false;
        m_column = m_nextColumn;
        if (r.data()) {
            std::uint32_t column = 0, row = 0;
            bool hasColumn = false, hasRow = false;
            if (!parseReference(r, column, hasColumn, row, hasRow)) {
                fail("отвергнут: ссылка на ячейку " + std::string(r.substr(0, 20)) + " вне пределов листа");
                return;
            }
            if (hasColumn)
                m_column = column;
        }
        const bool styled = s.data() != nullptr;
        if (styled) {
            std::uint32_t style = 0;
            if (parseUnsigned(s, style) && style < m_context.formats->size())
                m_style = style;
        }
        if (t.data()) {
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
        if (m_column >= kMaxColumns) {
            fail("отвергнут: столбцов больше, чем допускает лист");
            return;
        }
        if (!styled && m_column < m_columnStyles.size())
            m_style = m_columnStyles[m_column];
        m_nextColumn = m_column + 1;
        m_text.clear();
    }

    // A whole cell from the tokenizer's fast path: the same steps as <c>, <v>, text, </v>, </c>.
    bool cell(std::string_view r, std::string_view s, std::string_view t, const std::string_view* value) override
    {
        if (!m_inRow || m_inCell)
            return false;
        beginCell(r, s, t);
        if (!failure)
            return true;
        m_hasValue = value != nullptr;
        finishCell(value ? *value : std::string_view());
        return true;
    }

    void beginText()
    {
        m_inText = true;
        m_hasValue = true;
    }

    void endCell() { finishCell(m_text); }

    void finishCell(std::string_view text)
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
                if (parseDouble(text, cell.number)) {
                    cell.kind = CellKind::Number;
                } else if (!text.empty()) {
                    cell.kind = CellKind::Text;  // a number that is none: keep what the file says
                    cell.text = m_batcher.keep(text);
                }
                break;
            case Type::Shared: {
                std::size_t index = 0;
                cell.kind = CellKind::Text;
                if (parseUnsigned(text, index) && index < m_context.strings->size())
                    cell.text = m_context.strings->at(index);
                cell.persistent = true;
                break;
            }
            case Type::Inline:
            case Type::Formula:
                cell.kind = CellKind::Text;
                if (text.data() != m_text.data())
                    m_text.assign(text);
                decodeEscapes(m_text, 0);
                cell.text = m_batcher.keep(m_text);
                break;
            case Type::Boolean:
                cell.kind = CellKind::Boolean;
                cell.boolean = text == "1" || text == "true";
                break;
            case Type::Error:
                cell.kind = CellKind::Error;
                cell.error = errorFromLiteral(text).value_or(ErrorCode::NA);
                break;
            case Type::Date:
                dateCell(cell, text);
                break;
            }
        }
        // No <v>, or an empty one (some writers leave it for the application to compute).
        if (m_formula && cell.kind == CellKind::Empty)
            m_batcher.formulaWithoutValue();
        m_batcher.added();
    }

    // An ISO 8601 date, date-time or time ("2024-03-05", "2024-03-05T13:45:00", "13:45:00").
    void dateCell(CellView& cell, std::string_view text)
    {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        double s = 0;
        std::string_view t = text;
        bool hasDate = false, hasTime = false;
        auto number = [&](std::string_view& text, int& out, std::size_t width) {
            if (text.size() < width)
                return false;
            auto [p, ec] = std::from_chars(text.data(), text.data() + width, out);
            if (ec != std::errc() || p != text.data() + width)
                return false;
            text.remove_prefix(width);
            return true;
        };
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
        if (!hasDate && !hasTime)
            return;
        if (hasDate && (mo < 1 || mo > 12 || d < 1 || d > 31))
            return;
        DateTime dt;
        dt.year = hasDate ? y : (m_context.date1904 ? 1904 : 1899);
        dt.month = hasDate ? mo : (m_context.date1904 ? 1 : 12);
        dt.day = hasDate ? d : (m_context.date1904 ? 1 : 30);
        dt.hour = h;
        dt.minute = mi;
        cell.kind = CellKind::Number;
        cell.number = serialFromDateTime(dt, m_context.date1904) + s / 86400.0;
        if (!(*m_context.formats)[cell.style].isDate)
            cell.style = !hasDate ? m_context.timeStyle : (hasTime ? m_context.dateTimeStyle : m_context.dateStyle);
    }

    Context m_context;
    RowVisitor& m_visitor;
    bool m_streaming;
    RowBatcher m_batcher;
    Role m_role;
    bool m_numberedStart = false;
    std::optional<SheetExtent> m_extent;
    std::vector<CellRange> m_merges;
    std::vector<std::uint32_t> m_columnStyles;  // by column, 0 for none
    bool m_begun;
    bool m_inRow = false;
    bool m_inCell = false;
    bool m_inInline = false;
    bool m_inText = false;
    bool m_hasValue = false;
    bool m_formula = false;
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

}  // namespace

namespace {

// Takes the extent the start of a sheet declares; a row before the rows' run is refused (it would be
// delivered out of the pieces' order), and the sheet is then read as one stream.
class ExtentTaker final : public RowVisitor {
public:
    Status beginSheet(const std::optional<SheetExtent>& extent) override
    {
        this->extent = extent;
        return Status::ok();
    }
    Status row(std::uint32_t, std::span<const CellView>) override
    {
        return Status::unsupported("строки вне sheetData");
    }
    std::optional<SheetExtent> extent;
};

// A piece of the rows' run (RunCutter), with the visitor its rows go to.
struct Piece {
    ZipBlock block;
    std::string_view bytes;
    RowVisitor* visitor = nullptr;
    bool first = false;
    bool ok = false;
    bool done = false;
};

}  // namespace

bool readSheetInPieces(ZipEntryStream& stream, const SheetContext& context, unsigned threads,
                       std::size_t pieceBytes, PiecewiseRows::Sink& sink, std::string_view part)
{
    ExtentTaker taker;
    SheetHandler start(context, taker, true, SheetHandler::Role::Start);
    XmlScanner scanner(stream, start, part);
    if (Status s = scanner.run(); !s || !scanner.paused() || start.sawRow() || scanner.depth() < 2)
        return false;
    sink.begin(taker.extent);
    const std::size_t depth = scanner.depth();
    bool ended = false;
    const std::vector<char> unread = scanner.takeUnread(ended);
    RunCutter cutter(stream, "<row", "</" + scanner.lastName(), pieceBytes, std::string(unread.begin(), unread.end()),
                     ended);

    PieceWorkers<Piece> workers(std::max(1u, threads), [&](Piece& piece) {
        SheetHandler handler(context, *piece.visitor, true, SheetHandler::Role::Piece);
        handler.inherit(start, piece.first);
        Status s = scanFragment(piece.bytes, depth, handler, part);
        if (s)
            s = handler.finish();
        piece.ok = s.isOk() && !handler.outOfOrder();
    });
    // The oldest piece's lines are written first (the sink accepts or refuses them), as soon as the pieces
    // before them are: the last ones then wait for little. Each piece holds its bytes and its text until then,
    // in pages that serve again.
    bool first = true;
    auto prepare = [&](Piece& piece) {
        piece.visitor = &sink.open();
        piece.first = first;
        first = false;
    };
    auto accept = [&](Piece& piece) { return piece.ok && sink.accept(*piece.visitor); };
    if (!readRunInPieces<Piece>(cutter, stream, workers, piecesInFlight(threads, pieceBytes), prepare, accept))
        return false;
    // What follows the rows (merged areas, and the end of the document) through the start's own handler.
    start.pause = false;
    scanner.resume(cutter.tail(), cutter.ended());
    if (Status s = scanner.run(); !s || scanner.paused())
        return false;
    return start.finish().isOk();
}

Status readSheetPart(const PartParser& parse, const SheetContext& context, RowVisitor& visitor, bool streaming,
                     std::vector<CellRange>& merges, bool& outOfOrder)
{
    SheetHandler handler(context, visitor, streaming);
    Status s = parse(handler);
    if (s)
        s = handler.finish();
    outOfOrder = handler.outOfOrder();
    merges = handler.merges();
    return s;
}

}  // namespace core::sheet::detail::xlsx

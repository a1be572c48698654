// SPDX-License-Identifier: MIT
// DIF, the Data Interchange Format: a header of topics (TABLE, VECTORS, TUPLES, DATA), then the values two lines
// each: "type,number" and a string. Type -1 marks a tuple's beginning (BOT) or the data's end (EOD), 0 a number
// (its string V, or TRUE, FALSE, NA, ERROR), 1 a text. Tuples are rows. Writers put shown text into numeric
// values ("03/05/2024", "05.03.2024"), so those are typed as a text import would, with the file's own date
// order; the text is UTF-8 when the whole file is valid UTF-8, else 1251.
#include "core/sheet/line_reader.h"
#include "core/sheet/readers.h"
#include "core/sheet/text_codec.h"
#include "core/sheet/text_values.h"

#include "core/text/cp1251.h"

#include <charconv>
#include <cmath>

namespace core::sheet::detail {

namespace {

enum : std::uint32_t { kGeneral = 0, kDate = 1, kDateTime = 2, kTime = 3 };

// A quoted string without its quotes, "" inside as one quote (some writers do not double them).
void unquote(std::string_view s, std::string& out)
{
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        const std::size_t quote = s.find('"', i);
        if (quote == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, quote - i + 1));
        i = quote + (quote + 1 < s.size() && s[quote + 1] == '"');
    }
}

// Walks the data section: calls `value(type, number, text)` for each value and `tuple()` at each BOT.
template<class Value, class Tuple>
Status walkData(ByteSource& source, Value&& value, Tuple&& tuple)
{
    LineReader lines(source);
    std::string_view line;
    bool inData = false;
    while (lines.next(line)) {
        if (!inData) {
            // Header topics come in threes: the topic, "vector,value", a string.
            const bool data = line == "DATA";
            std::string_view skip;
            if (!lines.next(skip) || !lines.next(skip))
                break;
            inData = data;
            continue;
        }
        const std::size_t comma = line.find(',');
        if (comma == std::string_view::npos)
            return Status::invalidFormat("повреждён: неверная запись данных DIF");
        const std::string type(line.substr(0, comma));  // the next line may move the buffer
        const std::string number(line.substr(comma + 1));
        std::string_view text;
        if (!lines.next(text))
            break;
        if (type == "-1") {
            if (text == "EOD")
                return lines.error();
            if (text == "BOT")
                if (Status s = tuple(); !s)
                    return s;
            continue;
        }
        if (Status s = value(type, number, text); !s)
            return s;
    }
    return lines.error();
}

class DifFile final : public WorkbookFile {
public:
    DifFile(std::unique_ptr<ByteSource> source, std::string name)
        : WorkbookFile(FileFormat::Dif, std::move(name)), m_source(std::move(source))
    {}

    Status init()
    {
        // The file's code page and its convention for shown dates.
        ConventionSniffer sniffer;
        std::uint64_t seen = 0;
        Status s = walkData(
            *m_source,
            [&](std::string_view type, const std::string& number, std::string_view text) {
                if (m_utf8 && (!core::text::isValidUtf8(text) || !core::text::isValidUtf8(number)))
                    m_utf8 = false;
                if (type == "0" && seen++ < 100000)
                    sniffer.see(number);
                return Status::ok();
            },
            [] { return Status::ok(); });
        if (!s)
            return s;
        m_conventions = sniffer.result();
        m_conventions.decimal = '.';  // DIF numbers are written with a point
        m_sheets.push_back(SheetInfo{sheetNameOfFile(m_displayName), false, true});
        std::vector<Style> styles(4);
        styles[kDate].numberFormat = "dd.mm.yyyy";
        styles[kDateTime].numberFormat = "dd.mm.yyyy hh:mm:ss";
        styles[kTime].numberFormat = "hh:mm:ss";
        setStyles(std::move(styles));
        return Status::ok();
    }

protected:
    Status readRows(std::size_t, RowVisitor& visitor) override
    {
        return streamBatched(visitor, kMaxLoadedCells, [&](RowBatcher& batcher) { return readCells(batcher); });
    }

private:
    Status readCells(RowBatcher& batcher)
    {
        std::int64_t row = -1;
        std::uint32_t column = 0;
        std::string text, inner, raw;
        return walkData(
            *m_source,
            [&](std::string_view type, const std::string& number, std::string_view indicator) -> Status {
                const std::uint32_t at = column++;
                if (row < 0)
                    row = 0;  // values before the first BOT
                if (at >= kMaxColumns)
                    return Status::limitExceeded("отвергнут: столбцов больше, чем допускает лист");
                CellView cell;
                cell.column = at;
                if (type == "1") {
                    unquote(indicator, m_utf8 ? text : raw);
                    if (!m_utf8) {
                        text.clear();
                        m_cp1251.append(text, raw);
                    }
                    if (formulaLiteral(text, inner))
                        text = inner;
                    if (text.empty())
                        return Status::ok();
                    cell.kind = CellKind::Text;
                } else if (type == "0") {
                    if (indicator == "TRUE" || indicator == "FALSE") {
                        cell.kind = CellKind::Boolean;
                        cell.boolean = indicator == "TRUE";
                    } else if (indicator == "NA" || indicator == "ERROR") {
                        cell.kind = CellKind::Error;
                        cell.error = indicator == "NA" ? ErrorCode::NA : ErrorCode::Value;
                    } else if (parsePlainNumber(number, cell.number) && std::isfinite(cell.number)) {
                        cell.kind = CellKind::Number;
                    } else {
                        text.clear();
                        if (m_utf8)
                            text = number;
                        else
                            m_cp1251.append(text, number);
                        const TypedText typed = typeText(text, m_conventions, m_date1904);
                        if (typed.kind == CellKind::Text && text.empty())
                            return Status::ok();
                        cell.kind = typed.kind;
                        cell.number = typed.number;
                        cell.boolean = typed.boolean;
                        cell.style = typed.date == TextDate::Date       ? kDate
                                     : typed.date == TextDate::DateTime ? kDateTime
                                     : typed.date == TextDate::Time     ? kTime
                                                                        : kGeneral;
                    }
                } else {
                    return Status::ok();
                }
                if (row >= static_cast<std::int64_t>(kMaxRows))
                    return Status::limitExceeded("отвергнут: строк больше, чем допускает лист");
                if (!batcher.startCell(static_cast<std::uint32_t>(row)))
                    return batcher.error();
                CellView& slot = batcher.next();
                slot = cell;
                if (cell.kind == CellKind::Text)
                    slot.text = batcher.keep(text);
                batcher.added();
                return Status::ok();
            },
            [&] {
                ++row;
                column = 0;
                return Status::ok();
            });
    }

    std::unique_ptr<ByteSource> m_source;
    bool m_utf8 = true;
    CodePageDecoder m_cp1251{1251};
    TextConventions m_conventions;
};

}  // namespace

Result<std::unique_ptr<WorkbookFile>> openDifFile(std::unique_ptr<ByteSource> source, std::string name)
{
    auto file = std::make_unique<DifFile>(std::move(source), std::move(name));
    if (Status s = file->init(); !s)
        return s;
    return std::unique_ptr<WorkbookFile>(std::move(file));
}

}  // namespace core::sheet::detail

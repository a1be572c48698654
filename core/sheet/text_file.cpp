// SPDX-License-Identifier: MIT
// Delimited text saved with a workbook's name, as bank and accounting systems make it: CSV or tab-separated, in
// code page 1251, UTF-8 (with or without a byte-order mark) or UTF-16 ("Unicode text"). The separator and the
// file's number and date conventions are learnt from its beginning; the cells are typed as a spreadsheet's text
// import types them for a Russian user. The file is read in pieces, never whole.
#include "core/sheet/readers.h"
#include "core/sheet/text_codec.h"
#include "core/sheet/text_values.h"

#include "core/text/cp1251.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace core::sheet::detail {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kSample = std::size_t{64} << 10;
constexpr std::size_t kMaxField = std::size_t{32} << 20;

enum class Encoding { Utf8, Cp1251, Utf16Le, Utf16Be };

bool validUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if (n == 9 || (n && c < 0xC2 && n == 1))
            return false;
        if (i + n >= bytes.size() && n)
            return true;  // a character cut by the end of the sample
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

// Turns the file's bytes, piece by piece, into UTF-8.
class Decoder {
public:
    Decoder(Encoding encoding) : m_encoding(encoding) {}
    void decode(std::string_view bytes, std::string& out)
    {
        switch (m_encoding) {
        case Encoding::Utf8: out.append(bytes); return;
        case Encoding::Cp1251:
            for (std::size_t i = 0; i < bytes.size();) {
                std::size_t ascii = i;
                while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80)
                    ++ascii;
                out.append(bytes.substr(i, ascii - i));
                if (ascii < bytes.size())
                    text::appendUtf8(out, m_cp1251.character(static_cast<unsigned char>(bytes[ascii++])));
                i = ascii;
            }
            return;
        case Encoding::Utf16Le:
        case Encoding::Utf16Be: {
            out.reserve(out.size() + bytes.size() * 3 / 2 + 4);
            std::size_t i = 0;
            if (m_half && !bytes.empty()) {
                unit(out, m_first, static_cast<unsigned char>(bytes[0]));
                m_half = false;
                i = 1;
            }
            for (; i + 1 < bytes.size(); i += 2)
                unit(out, static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1]));
            if (i < bytes.size()) {
                m_first = static_cast<unsigned char>(bytes[i]);
                m_half = true;
            }
            return;
        }
        }
    }
    void finish(std::string& out)
    {
        if (m_encoding == Encoding::Utf16Le || m_encoding == Encoding::Utf16Be)
            m_utf16.finish(out);
    }

private:
    void unit(std::string& out, unsigned char first, unsigned char second)
    {
        const char16_t u = m_encoding == Encoding::Utf16Le ? static_cast<char16_t>(first | second << 8)
                                                           : static_cast<char16_t>(first << 8 | second);
        // Latin and Cyrillic directly; surrogates and the rest through the decoder.
        if (u < 0x80 && !m_utf16.pending()) {
            out.push_back(static_cast<char>(u));
        } else if (u < 0x800 && !m_utf16.pending()) {
            const char two[2] = {static_cast<char>(0xC0 | u >> 6), static_cast<char>(0x80 | (u & 0x3F))};
            out.append(two, 2);
        } else {
            m_utf16.append(out, u);
        }
    }

    Encoding m_encoding;
    CodePageDecoder m_cp1251{1251};
    Utf16Decoder m_utf16;
    unsigned char m_first = 0;
    bool m_half = false;
};

// Splits UTF-8 text into fields and lines: quotes around a field that begins with one, "" for a quote inside
// them, a line break inside quotes kept; CR LF, LF and CR end lines.
class FieldSplitter {
public:
    struct Sink {
        virtual ~Sink() = default;
        virtual bool field(std::string_view text, bool quoted) = 0;
        virtual bool endLine() = 0;
    };
    FieldSplitter(char separator, Sink& sink) : m_separator(separator), m_sink(sink) {}

    // False when the sink stopped or a field grew too long (tooLong()).
    bool feed(std::string_view text)
    {
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p < end) {
            if (m_skipLf) {
                m_skipLf = false;
                if (*p == '\n') {
                    ++p;
                    continue;
                }
            }
            // Runs of ordinary characters go into the field at once.
            if (m_state == State::Plain || m_state == State::Quoted) {
                const char* stop = p;
                if (m_state == State::Plain)
                    while (stop < end && *stop != m_separator && *stop != '\r' && *stop != '\n')
                        ++stop;
                else
                    while (stop < end && *stop != '"')
                        ++stop;
                if (stop > p) {
                    if (!append(std::string_view(p, static_cast<std::size_t>(stop - p))))
                        return false;
                    m_pendingLine = true;
                    p = stop;
                    continue;
                }
            }
            const char c = *p++;
            // Whether anything follows the last line break: a last line without one is still a line.
            m_pendingLine = !(c == '\r' || c == '\n') || m_state == State::Quoted;
            switch (m_state) {
            case State::Start:
                if (c == '"') {
                    m_state = State::Quoted;
                    m_quoted = true;
                    continue;
                }
                m_state = State::Plain;
                [[fallthrough]];
            case State::Plain:
                if (!plain(c))
                    return false;
                continue;
            case State::Quoted:
                m_state = State::QuoteInQuoted;  // only a quote stops a quoted run
                continue;
            case State::QuoteInQuoted:
                if (c == '"') {
                    m_state = State::Quoted;
                    if (!append(std::string_view(&c, 1)))
                        return false;
                    continue;
                }
                // The closing quote; what follows it up to the separator belongs to the field as it is.
                m_state = State::Plain;
                if (!plain(c))
                    return false;
                continue;
            }
        }
        return true;
    }
    // The last line, when the text does not end with a line break.
    bool finish()
    {
        if (m_state == State::Start && m_field.empty() && !m_pendingLine)
            return true;
        return endField() && m_sink.endLine();
    }
    bool tooLong() const { return m_tooLong; }

private:
    enum class State { Start, Plain, Quoted, QuoteInQuoted };
    // A character outside quotes: a separator, a line break, or the field's own.
    bool plain(char c)
    {
        if (c == m_separator)
            return endField();
        if (c == '\r' || c == '\n') {
            m_skipLf = c == '\r';
            return endField() && m_sink.endLine();
        }
        return append(std::string_view(&c, 1));
    }
    bool append(std::string_view text)
    {
        if (m_field.size() + text.size() > kMaxField) {
            m_tooLong = true;
            return false;
        }
        m_field.append(text);
        return true;
    }
    bool endField()
    {
        const bool ok = m_sink.field(m_field, m_quoted);
        m_field.clear();
        m_quoted = false;
        m_state = State::Start;
        return ok;
    }

    char m_separator;
    Sink& m_sink;
    State m_state = State::Start;
    std::string m_field;
    bool m_quoted = false;
    bool m_skipLf = false;
    bool m_pendingLine = false;
    bool m_tooLong = false;
};

// Counts fields per line of the sample for one candidate separator.
class LineShape final : public FieldSplitter::Sink {
public:
    bool field(std::string_view, bool) override
    {
        ++m_fields;
        return true;
    }
    bool endLine() override
    {
        counts.push_back(m_fields);
        m_fields = 0;
        return counts.size() < 400;
    }
    std::vector<std::uint32_t> counts;

private:
    std::uint32_t m_fields = 0;
};

// Sees the sample's fields for the conventions, and whether any of them is a number or a date.
class SampleFields final : public FieldSplitter::Sink {
public:
    bool field(std::string_view text, bool quoted) override
    {
        if (!quoted)
            sniffer.see(text);
        if (!text.empty())
            fields.emplace_back(text);
        return fields.size() < 20000;
    }
    bool endLine() override { return true; }
    ConventionSniffer sniffer;
    std::vector<std::string> fields;
};

struct Layout {
    Encoding encoding = Encoding::Utf8;
    std::size_t skip = 0;   // byte-order mark and a "sep=" line
    char separator = '\0';  // '\0': one column
    TextConventions conventions;
    bool tabular = true;  // separators or values; else a plain text, not a table
};

// The styles the typed cells refer to.
enum : std::uint32_t { kGeneral = 0, kDate = 1, kDateTime = 2, kTime = 3 };

class RowSink final : public FieldSplitter::Sink {
public:
    RowSink(const Layout& layout, bool date1904, RowVisitor& visitor, bool requireOrder)
        : m_layout(layout), m_date1904(date1904), m_batcher(visitor, requireOrder)
    {}
    bool field(std::string_view text, bool quoted) override
    {
        if (m_column >= kMaxColumns) {
            m_failure = Status::limitExceeded("отвергнут: столбцов больше, чем допускает лист");
            return false;
        }
        const std::uint32_t column = m_column++;
        if (text.empty())
            return true;
        if (m_row >= kMaxRows) {
            m_failure = Status::limitExceeded("отвергнут: строк больше, чем допускает лист");
            return false;
        }
        if (!m_batcher.startCell(m_row))
            return false;
        CellView& cell = m_batcher.next();
        cell.column = column;
        cell.kind = CellKind::Text;
        if (formulaLiteral(text, m_inner)) {
            cell.text = m_batcher.keep(m_inner);
        } else {
            // Quotes keep a text from being typed only where they hide a separator; a spreadsheet's import
            // types quoted figures as it does bare ones.
            (void)quoted;
            const TypedText typed = typeText(text, m_layout.conventions, m_date1904);
            cell.kind = typed.kind;
            cell.number = typed.number;
            cell.boolean = typed.boolean;
            switch (typed.date) {
            case TextDate::None: break;
            case TextDate::Date: cell.style = kDate; break;
            case TextDate::DateTime: cell.style = kDateTime; break;
            case TextDate::Time: cell.style = kTime; break;
            }
            if (cell.kind == CellKind::Text)
                cell.text = m_batcher.keep(text);
        }
        m_batcher.added();
        return true;
    }
    bool endLine() override
    {
        ++m_row;
        m_column = 0;
        return true;
    }
    Status finish()
    {
        if (!m_failure)
            return m_failure;
        if (!m_batcher.error())
            return m_batcher.error();
        if (!m_batcher.flush())
            return m_batcher.error();
        return Status::ok();
    }
    Status failure() const { return !m_failure ? m_failure : m_batcher.error(); }
    bool outOfOrder() const { return m_batcher.outOfOrder(); }

private:
    const Layout& m_layout;
    bool m_date1904;
    RowBatcher m_batcher;
    std::uint32_t m_row = 0;
    std::uint32_t m_column = 0;
    std::string m_inner;
    Status m_failure;
};

Layout sniffLayout(std::string_view head)
{
    Layout layout;
    std::string_view body = head;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") {
        layout.skip = 3;
    } else if (body.substr(0, 2) == "\xFF\xFE") {
        layout.encoding = Encoding::Utf16Le;
        layout.skip = 2;
    } else if (body.substr(0, 2) == "\xFE\xFF") {
        layout.encoding = Encoding::Utf16Be;
        layout.skip = 2;
    } else {
        // UTF-16 without a mark shows as zero bytes in every other place.
        std::size_t evenZeros = 0, oddZeros = 0;
        for (std::size_t i = 0; i + 1 < body.size(); i += 2) {
            evenZeros += body[i] == '\0';
            oddZeros += body[i + 1] == '\0';
        }
        const std::size_t pairs = body.size() / 2;
        if (pairs >= 2 && oddZeros * 2 > pairs && evenZeros == 0)
            layout.encoding = Encoding::Utf16Le;
        else if (pairs >= 2 && evenZeros * 2 > pairs && oddZeros == 0)
            layout.encoding = Encoding::Utf16Be;
        else if (!validUtf8(body))
            layout.encoding = Encoding::Cp1251;
    }
    std::string sample;
    Decoder decoder(layout.encoding);
    decoder.decode(head.substr(layout.skip), sample);
    // A sample cut inside its last line judges only the whole lines before it.
    if (head.size() >= kSample) {
        const std::size_t lastBreak = sample.find_last_of("\r\n");
        if (lastBreak != std::string::npos && lastBreak > 0)
            sample.resize(lastBreak + 1);
    }
    std::string_view text = sample;
    std::size_t bestScore = 0;  // lines of the commonest field count above one
    // Excel's own hint on the first line: "sep=;".
    if (text.size() >= 5 && (text.substr(0, 4) == "sep=" || text.substr(0, 4) == "SEP=") &&
        (text.size() == 5 || text[5] == '\r' || text[5] == '\n')) {
        layout.separator = text[4];
        bestScore = 2;
        std::size_t lineEnd = 5;
        while (lineEnd < text.size() && (text[lineEnd] == '\r' || text[lineEnd] == '\n') && lineEnd < 7)
            ++lineEnd;
        // The hint's bytes in the file's own encoding.
        const std::size_t unit = layout.encoding == Encoding::Utf16Le || layout.encoding == Encoding::Utf16Be ? 2 : 1;
        layout.skip += lineEnd * unit;
        text.remove_prefix(lineEnd);
    } else {
        for (char candidate : {'\t', ';', ','}) {
            LineShape shape;
            FieldSplitter splitter(candidate, shape);
            if (splitter.feed(text))
                (void)splitter.finish();
            std::array<std::uint32_t, 64> histogram{};
            std::size_t lines = 0;
            for (std::uint32_t n : shape.counts) {
                lines += n > 0;
                if (n > 1)
                    ++histogram[std::min<std::uint32_t>(n, 63)];
            }
            // The separator splits most lines alike; a comma in a few figures of one column does not.
            const std::size_t score = *std::max_element(histogram.begin(), histogram.end());
            if (score * 2 > lines && score > bestScore) {
                bestScore = score;
                layout.separator = candidate;
            }
        }
    }
    SampleFields fields;
    FieldSplitter splitter(layout.separator ? layout.separator : '\x1F', fields);
    if (splitter.feed(text))
        (void)splitter.finish();
    layout.conventions = fields.sniffer.result();
    // A table has values, or lines of the same shape; a line of prose with a comma in it is no table.
    const bool values = std::any_of(fields.fields.begin(), fields.fields.end(), [&](const std::string& f) {
        return typeText(f, layout.conventions, false).kind != CellKind::Text;
    });
    layout.tabular = values || bestScore >= 2 || (bestScore == 1 && layout.separator != ',');
    return layout;
}

class TextFile final : public WorkbookFile {
public:
    TextFile(std::unique_ptr<ByteSource> source, std::string name, const Layout& layout)
        : WorkbookFile(FileFormat::Text, std::move(name)), m_source(std::move(source)), m_layout(layout)
    {
        // A spreadsheet names the one sheet of a text after the file.
        m_sheets.push_back(SheetInfo{sheetNameOfFile(m_displayName), false, true});
        std::vector<Style> styles(4);
        styles[kDate].numberFormat = "dd.mm.yyyy";
        styles[kDateTime].numberFormat = "dd.mm.yyyy hh:mm:ss";
        styles[kTime].numberFormat = "hh:mm:ss";
        setStyles(std::move(styles));
    }

protected:
    Status readRows(std::size_t, RowVisitor& visitor) override
    {
        if (Status s = visitor.beginSheet(std::nullopt); !s)
            return s;
        return streamSheet(visitor, kMaxLoadedCells,
                           [&](RowVisitor& into, bool requireOrder, std::vector<CellRange>&, bool& outOfOrder) {
                               RowSink sink(m_layout, m_date1904, into, requireOrder);
                               Status s = pass(sink);
                               outOfOrder = sink.outOfOrder();
                               return s;
                           });
    }

private:
    Status pass(RowSink& sink)
    {
        FieldSplitter splitter(m_layout.separator ? m_layout.separator : '\x1F', sink);
        Decoder decoder(m_layout.encoding);
        std::string raw(kChunk, '\0');
        std::string text;
        std::uint64_t at = m_layout.skip;
        const std::uint64_t size = m_source->size();
        auto stopped = [&]() -> Status {
            if (splitter.tooLong())
                return Status::limitExceeded("отвергнут: слишком длинный текст ячейки");
            return sink.failure();
        };
        while (at < size) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at));
            if (!m_source->read(at, raw.data(), n))
                return Status::ioError("не удалось прочитать");
            at += n;
            text.clear();
            decoder.decode(std::string_view(raw.data(), n), text);
            if (at >= size) {
                decoder.finish(text);
                // A DOS end-of-file mark is no cell.
                while (!text.empty() && (text.back() == '\x1A' || text.back() == '\0'))
                    text.pop_back();
            }
            if (!splitter.feed(text))
                return stopped();
        }
        if (!splitter.finish())
            return stopped();
        return sink.finish();
    }

    std::unique_ptr<ByteSource> m_source;
    Layout m_layout;
};

}  // namespace

Result<std::unique_ptr<WorkbookFile>> openTextFile(std::unique_ptr<ByteSource> source, std::string name)
{
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(source->size(), kSample)), '\0');
    if (!source->read(0, head.data(), head.size()))
        return Status::ioError("не удалось прочитать");
    const Layout layout = sniffLayout(head);
    if (!layout.tabular)
        return Status::invalidFormat("— текстовый файл, а не книга Excel");
    return std::unique_ptr<WorkbookFile>(std::make_unique<TextFile>(std::move(source), std::move(name), layout));
}

}  // namespace core::sheet::detail

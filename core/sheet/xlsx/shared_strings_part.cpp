// SPDX-License-Identifier: MIT
// The shared strings part, into one table of texts.
#include "core/sheet/xlsx/parts.h"
#include "core/sheet/xlsx/run_pieces.h"
#include "core/sheet/xlsx/values.h"


namespace core::sheet::detail::xlsx {

namespace {

class SharedStringsHandler final : public XmlHandler {
public:
    explicit SharedStringsHandler(StringTable& table) : m_table(table) {}
    void startElement(std::string_view name, XmlAttributes) override
    {
        if (name == "si") {
            m_inItem = true;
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
            decodeEscapes(m_table.arena(), m_start);
            m_table.commit();
        }
    }
    bool sharedString(std::string_view text) override
    {
        if (m_inItem || m_phonetic != 0)
            return false;
        if (!fits(text))
            return true;
        const std::size_t start = m_table.arena().size();
        m_table.arena().append(text);
        if (mayHoldEscape(text))
            decodeEscapes(m_table.arena(), start);
        m_table.commit();
        return true;
    }
    void characters(std::string_view text) override
    {
        if (m_inText && fits(text))
            m_table.arena().append(text);
    }

private:
    bool fits(std::string_view text)
    {
        if (m_table.byteSize() + text.size() <= kMaxSharedStringBytes)
            return true;
        failure = Status::limitExceeded("отвергнут: таблица строк больше " +
                                        std::to_string(kMaxSharedStringBytes >> 20) + " МБ");
        return false;
    }
    // Most strings hold no underscore, so no _xHHHH_ escape.
    static bool mayHoldEscape(std::string_view text)
    {
        for (const char c : text)
            if (c == '_')
                return true;
        return false;
    }

    StringTable& m_table;
    bool m_inItem = false;
    bool m_inText = false;
    int m_phonetic = 0;
    std::size_t m_start = 0;
};

// The start of the part, up to its root's start tag, where the run of <si> begins.
class StringsStart final : public XmlHandler {
public:
    void startElement(std::string_view, XmlAttributes) override { pause = true; }
    void endElement(std::string_view) override {}
};

// A piece of the run of <si>, read into a table of its own.
struct StringsPiece {
    ZipBlock block;
    std::string_view bytes;
    StringTable table;
    bool ok = false;
    bool done = false;
};

}  // namespace

Status readSharedStrings(const PartParser& parse, StringTable& table)
{
    SharedStringsHandler handler(table);
    return parse(handler);
}

bool readSharedStringsInPieces(ZipEntryStream& stream, StringTable& table, unsigned threads, std::size_t pieceBytes,
                               std::string_view part)
{
    StringsStart start;
    XmlScanner scanner(stream, start, part);
    const std::string& root = scanner.lastName();
    if (Status s = scanner.run(); !s || !scanner.paused() || scanner.depth() != 1 || root.size() < 3 ||
                                  root.compare(root.size() - 3, 3, "sst") != 0)
        return false;
    bool ended = false;
    const std::vector<char> unread = scanner.takeUnread(ended);
    RunCutter cutter(stream, "<si", "</" + root, pieceBytes, std::string(unread.begin(), unread.end()), ended);

    PieceWorkers<StringsPiece> workers(std::max(1u, threads), [&](StringsPiece& piece) {
        SharedStringsHandler handler(piece.table);
        piece.ok = scanFragment(piece.bytes, 1, handler, part).isOk();
    });
    std::size_t largest = 0;
    // The oldest piece's strings join the table. The one stream refuses a table that passes the limit as it
    // reads, the text of the string it is in still undecoded: a table that comes within a piece of the limit
    // is left to it, which says so in its words.
    auto accept = [&](StringsPiece& piece) {
        largest = std::max(largest, piece.bytes.size());
        if (!piece.ok || table.byteSize() + piece.table.byteSize() + largest > kMaxSharedStringBytes)
            return false;
        for (std::size_t i = 0; i < piece.table.size(); ++i)
            table.add(piece.table.at(i));
        return true;
    };
    if (!readRunInPieces<StringsPiece>(cutter, stream, workers, piecesInFlight(threads, pieceBytes),
                                       [](StringsPiece&) {}, accept))
        return false;
    start.pause = false;
    scanner.resume(cutter.tail(), cutter.ended());
    Status s = scanner.run();
    return s.isOk() && !scanner.paused();
}

}  // namespace core::sheet::detail::xlsx

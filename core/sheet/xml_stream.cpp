// SPDX-License-Identifier: MIT
// Streaming XML parsing: expat, and a fast tokenizer for the large parts.
#include "core/sheet/xml_stream.h"

#include "core/sheet/text_codec.h"
#include "core/text/cp1251.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace core::sheet {

namespace {

constexpr int kChunk = 1 << 18;
// What the tokenizer reads at a time: small enough to stay in the cache and to touch few fresh pages (each
// costs a fault) on a small part; the buffer grows past it only for a longer token.
constexpr std::size_t kScanChunk = std::size_t{32} << 10;
constexpr std::size_t kMaxDepth = 1024;  // elements open at once; package parts nest a dozen deep

Status doctypeRefused(std::string_view part)
{
    return Status::invalidFormat("отвергнут: часть " + std::string(part) +
                                 " содержит объявление DTD (так устроены «XML-бомбы»)");
}

Status malformed(std::string_view part, const std::string& what)
{
    return Status::invalidFormat("повреждён: ошибка XML в части " + std::string(part) + " (" + what + ")");
}

// ---- expat ----

struct ParserState {
    XML_Parser parser = nullptr;
    XmlHandler* handler = nullptr;
    bool doctype = false;
    bool tooDeep = false;
    std::size_t depth = 0;
    std::vector<XmlAttribute> attributes;
};

void onStart(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto* state = static_cast<ParserState*>(data);
    // Refused before expat's own stack of open elements grows with a hostile file's nesting.
    if (++state->depth > kMaxDepth) {
        state->tooDeep = true;
        XML_StopParser(state->parser, XML_FALSE);
        return;
    }
    state->attributes.clear();
    for (std::size_t i = 0; attributes[i]; i += 2)
        state->attributes.push_back(XmlAttribute{localName(attributes[i]), attributes[i + 1]});
    state->handler->startElement(localName(name), state->attributes);
    if (!state->handler->failure)
        XML_StopParser(state->parser, XML_FALSE);
}

void onEnd(void* data, const XML_Char* name)
{
    auto* state = static_cast<ParserState*>(data);
    --state->depth;
    state->handler->endElement(localName(name));
    if (!state->handler->failure)
        XML_StopParser(state->parser, XML_FALSE);
}

void onCharacters(void* data, const XML_Char* text, int length)
{
    auto* state = static_cast<ParserState*>(data);
    state->handler->characters(std::string_view(text, static_cast<std::size_t>(length)));
    if (!state->handler->failure)
        XML_StopParser(state->parser, XML_FALSE);
}

void onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    auto* state = static_cast<ParserState*>(data);
    state->doctype = true;
    XML_StopParser(state->parser, XML_FALSE);
}

// Single-byte code pages that expat does not know itself (windows-1251, cp866, koi8-r, ...).
int onUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info)
{
    const std::uint16_t page = CodePageDecoder::fromName(name);
    if (page == 0)
        return XML_STATUS_ERROR;
    const CodePageDecoder decoder(page);
    for (int b = 0; b < 256; ++b) {
        const char32_t cp = decoder.character(static_cast<unsigned char>(b));
        info->map[b] = cp == U'\uFFFD' && b >= 0x80 ? -1 : static_cast<int>(cp);
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

class ExpatParser {
public:
    explicit ExpatParser(XmlHandler& handler)
    {
        m_state.parser = XML_ParserCreate(nullptr);
        m_state.handler = &handler;
        if (!m_state.parser)
            return;
        XML_SetUserData(m_state.parser, &m_state);
        XML_SetElementHandler(m_state.parser, onStart, onEnd);
        XML_SetCharacterDataHandler(m_state.parser, onCharacters);
        XML_SetStartDoctypeDeclHandler(m_state.parser, onDoctype);
        XML_SetUnknownEncodingHandler(m_state.parser, onUnknownEncoding, nullptr);
    }
    ~ExpatParser()
    {
        if (m_state.parser)
            XML_ParserFree(m_state.parser);
    }
    ExpatParser(const ExpatParser&) = delete;
    ExpatParser& operator=(const ExpatParser&) = delete;

    XML_Parser get() const { return m_state.parser; }

    // After XML_Parse*: Ok to go on, or why not.
    Status check(enum XML_Status status, std::string_view part) const
    {
        if (m_state.doctype)
            return doctypeRefused(part);
        if (m_state.tooDeep)
            return malformed(part, "слишком глубокая вложенность");
        if (!m_state.handler->failure)
            return m_state.handler->failure;
        if (status != XML_STATUS_OK)
            return malformed(part, "строка " + std::to_string(XML_GetCurrentLineNumber(m_state.parser)) + ": " +
                                       XML_ErrorString(XML_GetErrorCode(m_state.parser)));
        return Status::ok();
    }

private:
    ParserState m_state;
};

// ---- the fast tokenizer ----

constexpr std::size_t kMaxToken = std::size_t{16} << 20;  // a tag, comment or CDATA section must fit in this
constexpr std::size_t kMaxAttributes = 256;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the bytes at `p` (at least as many as `literal` has) are `literal`: compared inline, as these short
// tags are compared for every cell and a call to memcmp costs more than the comparison.
bool isAt(const char* p, std::string_view literal)
{
    std::size_t i = 0;
    for (; i + 8 <= literal.size(); i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, p + i, 8);
        std::memcpy(&b, literal.data() + i, 8);
        if (a != b)
            return false;
    }
    if (i + 4 <= literal.size()) {
        std::uint32_t a, b;
        std::memcpy(&a, p + i, 4);
        std::memcpy(&b, literal.data() + i, 4);
        if (a != b)
            return false;
        i += 4;
    }
    for (; i < literal.size(); ++i)
        if (p[i] != literal[i])
            return false;
    return true;
}

// The bytes a stream is read into. Not zero-filled, as the stream writes over them: the pages a small part
// never reaches are never touched.
class ReadBuffer {
public:
    // Grows to `size` bytes keeping the first `keep`.
    void grow(std::size_t size, std::size_t keep)
    {
        if (size <= m_size)
            return;
        std::unique_ptr<char[]> more(new char[size]);
        if (keep > 0)
            std::memcpy(more.get(), m_data.get(), std::min(keep, m_size));
        m_data = std::move(more);
        m_size = size;
    }
    char* data() { return m_data.get(); }
    std::size_t size() const { return m_size; }

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
};

struct ByteClass {
    bool table[256] = {};
    constexpr ByteClass(std::string_view members)
    {
        for (char c : members)
            table[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool operator[](unsigned char c) const { return table[c]; }
};
constexpr ByteClass kSpace(" \t\n\r");
constexpr ByteClass kNameEnd(" \t\n\r/>=");
// Bytes of an attribute value that need more than a copy: markup, references and white space, which an XML
// processor turns into plain spaces.
constexpr ByteClass kValueSpecial("<&\t\n\r");
// Bytes that end the plain text of an element: markup, and what needs resolving (references, line ends).
constexpr ByteClass kTextSpecial("<&\r");

// Resolves one entity at `text` (which starts with '&'); returns its length, 0 when it is none we know.
std::size_t entity(std::string_view text, std::string& out)
{
    const std::size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos || semicolon > 12)
        return 0;
    const std::string_view name = text.substr(1, semicolon - 1);
    if (name == "amp") out.push_back('&');
    else if (name == "lt") out.push_back('<');
    else if (name == "gt") out.push_back('>');
    else if (name == "quot") out.push_back('"');
    else if (name == "apos") out.push_back('\'');
    else if (name.size() >= 2 && name[0] == '#') {
        char32_t cp = 0;
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty())
            return 0;
        for (char c : digits) {
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return 0;
            cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
            if (cp > 0x10FFFF)
                return 0;
        }
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        text::appendUtf8(out, cp);
    } else {
        return 0;
    }
    return semicolon + 1;
}

// Appends `raw` with its line ends normalised as XML requires before anything else: CR LF and a lone CR
// become LF (a CR the document means is written &#13; and survives).
void normaliseLineEnds(std::string_view raw, std::string& out)
{
    for (;;) {
        const std::size_t cr = raw.find('\r');
        if (cr == std::string_view::npos) {
            out.append(raw);
            return;
        }
        out.append(raw.substr(0, cr));
        out.push_back('\n');
        raw.remove_prefix(cr + (cr + 1 < raw.size() && raw[cr + 1] == '\n' ? 2 : 1));
    }
}

// Appends an attribute value normalised: each literal tab, line end (CR LF counting as one) becomes a space,
// references are resolved. False for an unknown or malformed entity.
bool normaliseValue(std::string_view raw, std::string& out)
{
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '&') {
            const std::size_t used = entity(raw.substr(i), out);
            if (used == 0)
                return false;
            i += used;
        } else if (c == '\r' || c == '\n' || c == '\t') {
            out.push_back(' ');
            i += (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return true;
}

// Appends `raw` with its entities resolved; false for an unknown or malformed entity.
bool decode(std::string_view raw, std::string& out)
{
    for (;;) {
        const std::size_t amp = raw.find('&');
        if (amp == std::string_view::npos) {
            out.append(raw);
            return true;
        }
        out.append(raw.substr(0, amp));
        const std::size_t used = entity(raw.substr(amp), out);
        if (used == 0)
            return false;
        raw.remove_prefix(amp + used);
    }
}

class Tokenizer {
public:
    Tokenizer(ZipEntryStream& stream, XmlHandler& handler, std::string_view part)
        : m_stream(&stream), m_handler(handler), m_part(part)
    {
        m_buffer.grow(kScanChunk * 2, 0);
        m_data = m_buffer.data();
    }

    // A run of content inside an element `depth` deep, all in memory (scanFragment).
    Tokenizer(std::string_view bytes, std::size_t depth, XmlHandler& handler, std::string_view part)
        : m_stream(nullptr), m_handler(handler), m_part(part), m_data(const_cast<char*>(bytes.data())),
          m_end(bytes.size()), m_eof(true), m_sawRoot(true), m_depth(depth), m_floor(depth), m_started(true)
    {
    }

    Status runFragment()
    {
        while (m_begin < m_end) {
            if (!(m_data[m_begin] == '<' ? markup() : text()))
                return m_error;
            if (!m_handler.failure)
                return m_handler.failure;
        }
        if (m_depth != m_floor)
            return malformed(m_part, "элемент не закрыт");
        return Status::ok();
    }

    bool paused() const { return m_paused; }
    std::size_t depth() const { return m_depth; }
    const std::string& lastName() const { return m_lastName; }

    std::vector<char> takeUnread(bool& streamEnded)
    {
        std::vector<char> bytes(m_data + m_begin, m_data + m_end);
        m_begin = m_end = 0;
        streamEnded = m_eof;
        return bytes;
    }

    void resume(std::string_view bytes, bool streamEnded)
    {
        m_buffer.grow(bytes.size() + kScanChunk, 0);
        m_data = m_buffer.data();
        std::memcpy(m_data, bytes.data(), bytes.size());
        m_begin = 0;
        m_end = bytes.size();
        m_eof = streamEnded;
        m_paused = false;
    }

    Status run()
    {
        if (!m_started) {
            m_started = true;
            if (!fill())
                return m_error;
            if (Status s = checkEncoding(); !s)
                return s;
        }
        for (;;) {
            if (m_begin == m_end) {
                if (m_eof)
                    break;
                if (!fill())
                    return m_error;
                continue;
            }
            // Internal steps report through m_error: a Status per token would cost more than the token.
            if (!(m_data[m_begin] == '<' ? markup() : text()))
                return m_error;
            if (!m_handler.failure)
                return m_handler.failure;
            if (m_handler.pause) {
                m_paused = true;
                return Status::ok();
            }
        }
        if (!m_sawRoot || m_depth != 0)
            return malformed(m_part, "документ оборван");
        return Status::ok();
    }

private:
    bool fail(Status status)
    {
        m_error = std::move(status);
        return false;
    }

    // Moves the unread bytes to the front and reads more after them; grows the buffer for a long token.
    bool fill()
    {
        if (m_eof)
            return true;
        if (m_begin > 0) {
            std::memmove(m_data, m_data + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        if (m_buffer.size() - m_end < kScanChunk) {
            if (m_buffer.size() >= kMaxToken + 2 * kScanChunk)
                return fail(
                    Status::limitExceeded("отвергнут: слишком длинный элемент XML в части " + std::string(m_part)));
            m_buffer.grow(m_buffer.size() * 2, m_end);
            m_data = m_buffer.data();
        }
        std::size_t produced = 0;
        if (Status s = m_stream->read(m_data + m_end, m_buffer.size() - m_end, produced); !s)
            return fail(std::move(s));
        if (produced == 0)
            m_eof = true;
        m_end += produced;
        return true;
    }

    // Finds `what` at or after `from` in the unread bytes, reading more as needed; npos at the end of data.
    bool find(std::string_view what, std::size_t from, std::size_t& at)
    {
        for (;;) {
            const std::string_view data(m_data + m_begin, m_end - m_begin);
            at = data.find(what, from);
            if (at != std::string_view::npos || m_eof)
                return true;
            from = data.size() >= what.size() ? data.size() - what.size() + 1 : 0;
            if (!fill())
                return false;
        }
    }

    Status checkEncoding()
    {
        std::string_view data(m_data, m_end);
        if (data.size() >= 2 && (data.substr(0, 2) == "\xFF\xFE" || data.substr(0, 2) == "\xFE\xFF"))
            return Status::unsupported("UTF-16");
        if (data.substr(0, 3) == "\xEF\xBB\xBF")
            m_begin = 3;
        data = data.substr(m_begin);
        if (data.size() >= 2 && (data[0] == '\0' || data[1] == '\0'))
            return Status::unsupported("UTF-16");
        if (data.substr(0, 5) != "<?xml")
            return Status::ok();
        const std::size_t close = data.find("?>");
        const std::string_view declaration = data.substr(0, close);
        const std::size_t enc = declaration.find("encoding");
        if (enc == std::string_view::npos)
            return Status::ok();
        std::size_t q = declaration.find_first_of("\"'", enc);
        if (q == std::string_view::npos)
            return Status::ok();
        const std::size_t q2 = declaration.find(declaration[q], q + 1);
        std::string name(declaration.substr(q + 1, q2 == std::string_view::npos ? 0 : q2 - q - 1));
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(c | 0x20); });
        if (name != "utf-8" && name != "utf8")
            return Status::unsupported(name);
        return Status::ok();
    }

    bool text()
    {
        // Up to the next '<'; what is before the end of the buffer goes out now, an entity cut by the end waits.
        std::string_view data(m_data + m_begin, m_end - m_begin);
        // Runs of text are short in these parts (a cell value): scan by hand, noting entities on the way.
        std::size_t lt = 0;
        bool amp = false;
        bool cr = false;
        while (lt < data.size() && data[lt] != '<') {
            amp = amp || data[lt] == '&';
            cr = cr || data[lt] == '\r';
            ++lt;
        }
        if (lt == data.size())
            lt = std::string_view::npos;
        std::size_t take = lt == std::string_view::npos ? data.size() : lt;
        if (lt == std::string_view::npos && !m_eof) {
            const std::size_t amp = data.rfind('&');
            if (amp != std::string_view::npos && data.find(';', amp) == std::string_view::npos) {
                take = amp;
                if (take == 0) {
                    if (data.size() > 16)
                        return fail(malformed(m_part, "неизвестная ссылка на символ"));
                    return fill();
                }
            }
        }
        // A CR at the end of what is read may be the first half of a CR LF.
        if (cr && lt == std::string_view::npos && !m_eof && take > 0 && data[take - 1] == '\r') {
            if (--take == 0)
                return fill();
        }
        const std::string_view raw = data.substr(0, take);
        m_begin += take;
        if (m_depth == 0) {
            for (char c : raw)
                if (!isSpace(c))
                    return fail(malformed(m_part, "текст вне корневого элемента"));
            return true;
        }
        std::string_view text = raw;
        if (cr && raw.find('\r') != std::string_view::npos) {
            m_lines.clear();
            normaliseLineEnds(raw, m_lines);
            text = m_lines;
        }
        if (!amp || text.find('&') == std::string_view::npos) {
            m_handler.characters(text);
            return true;
        }
        m_scratch.clear();
        if (!decode(text, m_scratch))
            return fail(malformed(m_part, "неизвестная ссылка на символ"));
        m_handler.characters(m_scratch);
        return true;
    }

    bool markup()
    {
        // Need a few bytes to tell the kind of markup.
        while (m_end - m_begin < 9 && !m_eof)
            if (!fill())
                return false;
        const char* p = m_data + m_begin;
        const std::size_t size = m_end - m_begin;
        if (size >= 3 && p[1] == 'c' && (p[2] == ' ' || p[2] == '>' || p[2] == '/') && m_depth > 0 &&
            m_depth + 2 < kMaxDepth && fastCell(p, size))
            return true;
        if (size >= 4 && p[1] == 's' && p[2] == 'i' && p[3] == '>' && m_depth > 0 && m_depth + 2 < kMaxDepth &&
            fastSharedString(p, size)) {
            // Shared strings come one after another: the next ones are taken here while they are whole in the
            // buffer, without a round through run() for each.
            while (m_handler.failure && !m_handler.pause && m_end - m_begin >= 4 && isAt(m_data + m_begin, "<si>") &&
                   fastSharedString(m_data + m_begin, m_end - m_begin))
                ;
            return true;
        }
        if (size >= 2 && p[1] != '!' && p[1] != '?')
            return tag();
        const std::string_view head(p, size);
        if (head.substr(0, 4) == "<!--")
            return skipPast("-->", 4);
        if (head.substr(0, 9) == "<![CDATA[")
            return cdata();
        if (head.substr(0, 2) == "<?")
            return skipPast("?>", 2);
        if (head.substr(0, 2) == "<!")
            return fail(head.substr(0, 9) == "<!DOCTYPE" ? doctypeRefused(m_part) : malformed(m_part, "объявление <!"));
        return fail(malformed(m_part, "документ оборван"));
    }

    // A worksheet cell of the commonest shape, whole in the buffer, handed on in one call: <c a="v"...> or
    // <c .../>, with at most <v>text</v> inside and no prefix, white space, reference or line end that would
    // need the general path. False, with nothing consumed, for anything else.
    bool fastCell(const char* p, std::size_t size)
    {
        const char* q = p + 2;
        const char* end = p + size;
        std::string_view r, s, t;
        for (;;) {
            while (q < end && *q == ' ')
                ++q;
            if (q >= end)
                return false;
            if (*q == '>' || *q == '/')
                break;
            const char* name = q;
            while (q < end && *q != '=' && !kNameEnd[static_cast<unsigned char>(*q)] && *q != ':')
                ++q;
            if (q + 1 >= end || *q != '=' || (q[1] != '"' && q[1] != '\''))
                return false;
            if (q == name)
                return false;
            const std::string_view key(name, static_cast<std::size_t>(q - name));
            const char quote = q[1];
            const char* v = q + 2;
            const char* close = v;
            while (close < end && *close != quote) {
                if (kValueSpecial[static_cast<unsigned char>(*close)])
                    return false;
                ++close;
            }
            if (close >= end)
                return false;
            const std::string_view value(v, static_cast<std::size_t>(close - v));
            if (key.size() == 1) {
                if (key[0] == 'r') r = value;
                else if (key[0] == 's') s = value;
                else if (key[0] == 't') t = value;
            }
            q = close + 1;
            if (q < end && *q != ' ' && *q != '>' && *q != '/')
                return false;
        }
        std::size_t length = 0;
        if (*q == '/') {
            if (q + 1 >= end || q[1] != '>')
                return false;
            length = static_cast<std::size_t>(q + 2 - p);
            if (!m_handler.cell(r, s, t, nullptr))
                return false;
        } else {
            ++q;
            constexpr std::string_view kOpen = "<v>";
            constexpr std::string_view kCloseTags = "</v></c>";
            if (static_cast<std::size_t>(end - q) < kOpen.size() || !isAt(q, kOpen))
                return false;
            const char* text = q + kOpen.size();
            const char* lt = text;
            while (lt < end && *lt != '<') {
                if (*lt == '&' || *lt == '\r')
                    return false;
                ++lt;
            }
            if (static_cast<std::size_t>(end - lt) < kCloseTags.size() || !isAt(lt, kCloseTags))
                return false;
            const std::string_view value(text, static_cast<std::size_t>(lt - text));
            length = static_cast<std::size_t>(lt + kCloseTags.size() - p);
            if (!m_handler.cell(r, s, t, &value))
                return false;
        }
        m_begin += length;
        return true;
    }

    // <si><t>text</t></si> whole in the buffer, the text plain: handed on in one call. False, with nothing
    // consumed, for anything else.
    bool fastSharedString(const char* p, std::size_t size)
    {
        constexpr std::string_view kPlain = "<si><t>";
        constexpr std::string_view kPreserved = "<si><t xml:space=\"preserve\">";
        constexpr std::string_view kCloseTags = "</t></si>";
        std::size_t at = 0;
        if (size >= kPlain.size() && isAt(p, kPlain))
            at = kPlain.size();
        else if (size >= kPreserved.size() && isAt(p, kPreserved))
            at = kPreserved.size();
        else
            return false;
        std::size_t lt = at;
        while (lt < size && !kTextSpecial[static_cast<unsigned char>(p[lt])])
            ++lt;
        if (size - lt < kCloseTags.size() || !isAt(p + lt, kCloseTags))
            return false;  // markup inside, a reference or a CR to resolve, or the end not read yet
        if (!m_handler.sharedString(std::string_view(p + at, lt - at)))
            return false;
        m_begin += lt + kCloseTags.size();
        return true;
    }

    bool skipPast(std::string_view terminator, std::size_t from)
    {
        std::size_t at = 0;
        if (!find(terminator, from, at))
            return false;
        if (at == std::string_view::npos)
            return fail(malformed(m_part, "документ оборван"));
        m_begin += at + terminator.size();
        return true;
    }

    bool cdata()
    {
        std::size_t at = 0;
        if (!find("]]>", 9, at))
            return false;
        if (at == std::string_view::npos)
            return fail(malformed(m_part, "документ оборван"));
        if (m_depth == 0)
            return fail(malformed(m_part, "текст вне корневого элемента"));
        const std::string_view content(m_data + m_begin + 9, at - 9);
        if (content.find('\r') == std::string_view::npos) {
            m_handler.characters(content);
        } else {
            m_lines.clear();
            normaliseLineEnds(content, m_lines);
            m_handler.characters(m_lines);
        }
        m_begin += at + 3;
        return true;
    }

    enum class Parsed { Done, NeedMore, Failed };

    // One pass over the tag at `p` (which starts with '<'), bounded by `end`: NeedMore when the buffer ends
    // inside it. On Done, `length` covers the whole tag and the name and attributes are set.
    Parsed parseTag(const char* p, const char* end, std::size_t& length, bool& closing, bool& empty,
                    std::string_view& name, std::string& why)
    {
        const char* q = p + 1;
        closing = q < end && *q == '/';
        if (closing) {
            const char* gt = q;
            while (gt < end && *gt != '>')
                ++gt;
            if (gt >= end)
                return Parsed::NeedMore;
            const char* n = q + 1;
            const char* e = gt;
            while (e > n && kSpace[static_cast<unsigned char>(e[-1])])
                --e;
            name = std::string_view(n, static_cast<std::size_t>(e - n));
            length = static_cast<std::size_t>(gt - p) + 1;
            return Parsed::Done;
        }
        const char* n = q;
        while (q < end && !kNameEnd[static_cast<unsigned char>(*q)]) {
            if (*q == ':')
                n = q + 1;  // names are handed on without their namespace prefix
            ++q;
        }
        if (q >= end)
            return Parsed::NeedMore;
        name = std::string_view(n, static_cast<std::size_t>(q - n));
        if (name.empty()) {
            why = "тег без имени";
            return Parsed::Failed;
        }
        m_attributes.clear();
        m_values.clear();
        m_decoded.clear();
        for (;;) {
            while (q < end && kSpace[static_cast<unsigned char>(*q)])
                ++q;
            if (q >= end)
                return Parsed::NeedMore;
            if (*q == '>') {
                empty = false;
                length = static_cast<std::size_t>(q - p) + 1;
                return Parsed::Done;
            }
            if (*q == '/') {
                if (q + 1 >= end)
                    return Parsed::NeedMore;
                if (q[1] != '>') {
                    why = "знак / внутри тега";
                    return Parsed::Failed;
                }
                empty = true;
                length = static_cast<std::size_t>(q - p) + 2;
                return Parsed::Done;
            }
            const char* a = q;
            const char* local = q;
            while (q < end && !kNameEnd[static_cast<unsigned char>(*q)]) {
                if (*q == ':')
                    local = q + 1;
                ++q;
            }
            const std::string_view attributeName(local, static_cast<std::size_t>(q - local));
            while (q < end && kSpace[static_cast<unsigned char>(*q)])
                ++q;
            if (q >= end)
                return Parsed::NeedMore;
            if (q == a || *q != '=') {
                why = "атрибут без значения";
                return Parsed::Failed;
            }
            ++q;
            while (q < end && kSpace[static_cast<unsigned char>(*q)])
                ++q;
            if (q >= end)
                return Parsed::NeedMore;
            const char quote = *q;
            if (quote != '"' && quote != '\'') {
                why = "значение атрибута без кавычек";
                return Parsed::Failed;
            }
            ++q;
            // Values are short: a plain loop beats memchr's set-up, and notes markup, references and white space.
            const char* close = q;
            bool special = false;
            while (close < end && *close != quote) {
                special = special || kValueSpecial[static_cast<unsigned char>(*close)];
                ++close;
            }
            if (close >= end)
                return Parsed::NeedMore;
            const std::string_view value(q, static_cast<std::size_t>(close - q));
            q = close + 1;
            if (special && value.find('<') != std::string_view::npos) {
                why = "знак < в значении атрибута";
                return Parsed::Failed;
            }
            if (special) {
                const std::size_t at = m_values.size();
                if (!normaliseValue(value, m_values)) {
                    why = "неизвестная ссылка на символ";
                    return Parsed::Failed;
                }
                m_decoded.emplace_back(m_attributes.size(), at, m_values.size() - at);
            }
            if (m_attributes.size() >= kMaxAttributes) {
                why = "слишком много атрибутов";
                return Parsed::Failed;
            }
            m_attributes.push_back(XmlAttribute{attributeName, value});
        }
    }

    bool tag()
    {
        std::size_t length = 0;
        bool closing = false, empty = false;
        std::string_view name;
        std::string why;
        for (;;) {
            const Parsed parsed = parseTag(m_data + m_begin, m_data + m_end, length, closing, empty,
                                           name, why);
            if (parsed == Parsed::Done)
                break;
            if (parsed == Parsed::Failed)
                return fail(malformed(m_part, why));
            if (m_eof)
                return fail(malformed(m_part, "документ оборван"));
            if (!fill())
                return false;
        }
        const std::string_view qualified(m_data + m_begin + 1, static_cast<std::size_t>(name.data() + name.size() -
                                                                                     (m_data + m_begin + 1)));
        m_begin += length;
        if (closing) {
            if (m_depth == 0 || name.empty())
                return fail(malformed(m_part, "лишний закрывающий тег"));
            if (m_floor > 0) {
                // A fragment must be whole: each end tag closes the element the fragment opened last.
                if (m_depth <= m_floor || m_open.empty() || m_open.back() != name)
                    return fail(malformed(m_part, "закрывающий тег не своего элемента"));
                m_open.pop_back();
            }
            --m_depth;
            m_handler.endElement(localName(name));
            return true;
        }
        for (const auto& [index, at, size] : m_decoded)
            m_attributes[index].value = std::string_view(m_values).substr(at, size);
        if (m_depth == 0 && m_sawRoot)
            return fail(malformed(m_part, "второй корневой элемент"));
        m_sawRoot = true;
        if (m_depth >= kMaxDepth)
            return fail(malformed(m_part, "слишком глубокая вложенность"));
        const std::string_view local = name;
        if (m_floor == 0)
            m_lastName.assign(qualified);
        m_handler.startElement(local, m_attributes);
        if (empty) {
            if (m_handler.failure)
                m_handler.endElement(local);
        } else {
            ++m_depth;
            if (m_floor > 0)
                m_open.push_back(qualified);
        }
        return true;
    }

    ZipEntryStream* m_stream;
    XmlHandler& m_handler;
    std::string_view m_part;
    ReadBuffer m_buffer;  // of a stream; a fragment is parsed where it lies
    char* m_data = nullptr;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_eof = false;
    bool m_sawRoot = false;
    std::size_t m_depth = 0;
    std::size_t m_floor = 0;                  // of a fragment: the depth it starts and must end at
    std::vector<std::string_view> m_open;     // of a fragment: its open elements, as written
    bool m_started = false;
    bool m_paused = false;
    std::string m_lastName;                   // of a stream: the qualified name of the last start tag
    std::string m_scratch;
    std::string m_lines;
    std::vector<XmlAttribute> m_attributes;
    std::string m_values;
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> m_decoded;
    Status m_error;
};

}  // namespace

std::string_view localName(std::string_view qualified)
{
    const std::size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::optional<std::string_view> attribute(XmlAttributes attributes, std::string_view name)
{
    for (const XmlAttribute& a : attributes)
        if (a.name == name)
            return a.value;
    return std::nullopt;
}

Status parseXml(ZipEntryStream& stream, XmlHandler& handler, std::string_view part)
{
    ExpatParser parser(handler);
    if (!parser.get())
        return Status::invalidFormat("не удалось начать разбор XML");
    for (;;) {
        void* buffer = XML_GetBuffer(parser.get(), kChunk);
        if (!buffer)
            return Status::limitExceeded("отвергнут: разбор XML требует слишком много памяти");
        std::size_t produced = 0;
        if (Status s = stream.read(static_cast<char*>(buffer), kChunk, produced); !s)
            return s;
        const bool last = produced == 0;
        const enum XML_Status status = XML_ParseBuffer(parser.get(), static_cast<int>(produced), last);
        if (Status s = parser.check(status, part); !s)
            return s;
        if (last)
            return Status::ok();
    }
}

Status parseXml(std::string_view bytes, XmlHandler& handler, std::string_view part)
{
    ExpatParser parser(handler);
    if (!parser.get())
        return Status::invalidFormat("не удалось начать разбор XML");
    for (;;) {
        const std::size_t n = std::min<std::size_t>(bytes.size(), kChunk);
        const bool last = n == bytes.size();
        const enum XML_Status status = XML_Parse(parser.get(), bytes.data(), static_cast<int>(n), last);
        if (Status s = parser.check(status, part); !s)
            return s;
        bytes.remove_prefix(n);
        if (last)
            return Status::ok();
    }
}

Status scanXml(ZipEntryStream& stream, XmlHandler& handler, std::string_view part)
{
    Tokenizer tokenizer(stream, handler, part);
    return tokenizer.run();
}

Status scanFragment(std::string_view bytes, std::size_t depth, XmlHandler& handler, std::string_view part)
{
    Tokenizer tokenizer(bytes, depth, handler, part);
    return tokenizer.runFragment();
}

struct XmlScanner::State {
    Tokenizer tokenizer;
};

XmlScanner::XmlScanner(ZipEntryStream& stream, XmlHandler& handler, std::string_view part)
    : m_state(std::make_unique<State>(State{Tokenizer(stream, handler, part)}))
{
}

XmlScanner::~XmlScanner() = default;

Status XmlScanner::run() { return m_state->tokenizer.run(); }
bool XmlScanner::paused() const { return m_state->tokenizer.paused(); }
std::size_t XmlScanner::depth() const { return m_state->tokenizer.depth(); }
const std::string& XmlScanner::lastName() const { return m_state->tokenizer.lastName(); }
std::vector<char> XmlScanner::takeUnread(bool& streamEnded) { return m_state->tokenizer.takeUnread(streamEnded); }
void XmlScanner::resume(std::string_view bytes, bool streamEnded) { m_state->tokenizer.resume(bytes, streamEnded); }

}  // namespace core::sheet

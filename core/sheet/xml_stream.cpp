// SPDX-License-Identifier: MIT
// Streaming XML parsing over expat.
#include "core/sheet/xml_stream.h"

#include <expat.h>

#include <cstring>
#include <string>

namespace core::sheet {

namespace {

constexpr int kChunk = 1 << 18;

struct ParserState {
    XML_Parser parser = nullptr;
    XmlHandler* handler = nullptr;
    bool doctype = false;
};

void onStart(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto* state = static_cast<ParserState*>(data);
    state->handler->startElement(localName(name), attributes);
    if (!state->handler->failure)
        XML_StopParser(state->parser, XML_FALSE);
}

void onEnd(void* data, const XML_Char* name)
{
    auto* state = static_cast<ParserState*>(data);
    state->handler->endElement(localName(name));
    if (!state->handler->failure)
        XML_StopParser(state->parser, XML_FALSE);
}

void onCharacters(void* data, const XML_Char* text, int length)
{
    auto* state = static_cast<ParserState*>(data);
    state->handler->characters(std::string_view(text, static_cast<std::size_t>(length)));
}

void onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    auto* state = static_cast<ParserState*>(data);
    state->doctype = true;
    XML_StopParser(state->parser, XML_FALSE);
}

class Parser {
public:
    explicit Parser(XmlHandler& handler)
    {
        m_state.parser = XML_ParserCreate(nullptr);
        m_state.handler = &handler;
        if (!m_state.parser)
            return;
        XML_SetUserData(m_state.parser, &m_state);
        XML_SetElementHandler(m_state.parser, onStart, onEnd);
        XML_SetCharacterDataHandler(m_state.parser, onCharacters);
        XML_SetStartDoctypeDeclHandler(m_state.parser, onDoctype);
    }
    ~Parser()
    {
        if (m_state.parser)
            XML_ParserFree(m_state.parser);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    XML_Parser get() const { return m_state.parser; }

    // After XML_Parse* returned: Ok to go on, or why not.
    Status check(enum XML_Status status, std::string_view part) const
    {
        if (m_state.doctype)
            return Status::invalidFormat("отвергнут: часть " + std::string(part) +
                                         " содержит объявление DTD (так устроены «XML-бомбы»)");
        if (!m_state.handler->failure)
            return m_state.handler->failure;
        if (status == XML_STATUS_ERROR)
            return Status::invalidFormat("повреждён: ошибка XML в части " + std::string(part) + " (строка " +
                                         std::to_string(XML_GetCurrentLineNumber(m_state.parser)) + ": " +
                                         XML_ErrorString(XML_GetErrorCode(m_state.parser)) + ")");
        return Status::ok();
    }

private:
    ParserState m_state;
};

}  // namespace

std::string_view localName(std::string_view qualified)
{
    const std::size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

const char* attribute(const char** attributes, std::string_view name)
{
    for (std::size_t i = 0; attributes[i]; i += 2)
        if (localName(attributes[i]) == name)
            return attributes[i + 1];
    return nullptr;
}

Status parseXml(ZipEntryStream& stream, XmlHandler& handler, std::string_view part)
{
    Parser parser(handler);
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
        if (status != XML_STATUS_OK)
            return Status::invalidFormat("повреждён: разбор XML части " + std::string(part) + " прерван");
        if (last)
            return Status::ok();
    }
}

Status parseXml(std::string_view bytes, XmlHandler& handler, std::string_view part)
{
    Parser parser(handler);
    if (!parser.get())
        return Status::invalidFormat("не удалось начать разбор XML");
    while (true) {
        const std::size_t n = std::min<std::size_t>(bytes.size(), kChunk);
        const bool last = n == bytes.size();
        const enum XML_Status status = XML_Parse(parser.get(), bytes.data(), static_cast<int>(n), last);
        if (Status s = parser.check(status, part); !s)
            return s;
        if (status != XML_STATUS_OK)
            return Status::invalidFormat("повреждён: разбор XML части " + std::string(part) + " прерван");
        bytes.remove_prefix(n);
        if (last)
            return Status::ok();
    }
}

}  // namespace core::sheet

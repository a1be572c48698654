// SPDX-License-Identifier: MIT
// Streaming XML parsing of package parts, with element and attribute names stripped of their namespace
// prefix. Two parsers feed the same handlers: expat for the small parts, and a purpose-built tokenizer for
// worksheets and shared strings, which are most of an .xlsx and where expat's per-byte cost would dominate
// (it parses some 70 MB/s; a 1,000,000-row sheet is 270 MB of XML). Both refuse document type declarations:
// package parts never have them, and entity expansion is how "billion laughs" files exhaust memory.
#pragma once

#include "core/sheet/zip_reader.h"
#include "core/util/status.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::sheet {

struct XmlAttribute {
    std::string_view name;   // local name
    std::string_view value;  // entities resolved
};
using XmlAttributes = std::span<const XmlAttribute>;

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void startElement(std::string_view name, XmlAttributes attributes) = 0;
    virtual void endElement(std::string_view name) = 0;
    // Character data, entities resolved; one run of text may come in several pieces.
    virtual void characters(std::string_view text) { (void)text; }
    // The fast tokenizer hands a worksheet cell of the commonest shape, <c r= s= t=> with at most a <v> child
    // and nothing in either that needs decoding, whole through this instead of five calls above. A handler
    // that takes it returns true; false (the default) has the tokenizer deliver the same cell element by
    // element. `value` is null when the cell has no <v>.
    virtual bool cell(std::string_view r, std::string_view s, std::string_view t, const std::string_view* value)
    {
        (void)r, (void)s, (void)t, (void)value;
        return false;
    }
    // Likewise a shared string of the commonest shape, <si><t>text</t></si> (the <t> perhaps with
    // xml:space="preserve"), its text needing no decoding: the same as the six calls it stands for.
    virtual bool sharedString(std::string_view text)
    {
        (void)text;
        return false;
    }
    // A handler that finds the content unacceptable sets this; parsing stops and returns it.
    Status failure;
    // Set by a handler to have XmlScanner::run return after the current element (see there).
    bool pause = false;
};

// The value of the attribute whose local name is `name`; nullopt when absent.
std::optional<std::string_view> attribute(XmlAttributes attributes, std::string_view name);
std::string_view localName(std::string_view qualified);

// Parses all of `stream` (or `bytes`) with expat. InvalidFormat for malformed XML, naming `part`.
Status parseXml(ZipEntryStream& stream, XmlHandler& handler, std::string_view part);
Status parseXml(std::string_view bytes, XmlHandler& handler, std::string_view part);

// Parses all of `stream` with the fast tokenizer. It accepts UTF-8 documents only: for any other encoding it
// returns Unsupported before the first element, and the caller parses the part again with parseXml.
// It checks what it needs for safety and for an honest result (tags closed, the document not cut short,
// known entities only), not every rule of well-formedness.
Status scanXml(ZipEntryStream& stream, XmlHandler& handler, std::string_view part);

// The fast tokenizer over a stream read in stages: run() returns Ok early, paused(), after the element during
// which the handler set `pause`; the caller may take the bytes read ahead, consume more of the stream itself,
// and give back the bytes to go on from.
class XmlScanner {
public:
    XmlScanner(ZipEntryStream& stream, XmlHandler& handler, std::string_view part);
    ~XmlScanner();
    XmlScanner(const XmlScanner&) = delete;
    XmlScanner& operator=(const XmlScanner&) = delete;

    Status run();
    bool paused() const;
    std::size_t depth() const;             // elements open
    const std::string& lastName() const;   // the qualified name of the last start tag
    // The bytes read from the stream and not parsed; `streamEnded` when the stream has none left.
    std::vector<char> takeUnread(bool& streamEnded);
    // Parsing goes on with `bytes`, then what the stream still holds (nothing when `streamEnded`).
    void resume(std::string_view bytes, bool streamEnded);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Parses `bytes`, content found inside an element `depth` deep (depth > 0), with the fast tokenizer. Fails
// unless the content is whole: every element it opens is closed in it, by its own name, and it closes none
// it did not open. A well-formed document cut only at such places reads alike in fragments and whole.
Status scanFragment(std::string_view bytes, std::size_t depth, XmlHandler& handler, std::string_view part);

}  // namespace core::sheet

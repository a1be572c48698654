// SPDX-License-Identifier: MIT
// Streaming XML parsing over expat, with element and attribute names stripped of their namespace prefix.
// Document type declarations are refused: package parts never have them, and entity expansion is how
// "billion laughs" files exhaust memory.
#pragma once

#include "core/sheet/zip_reader.h"
#include "core/util/status.h"

#include <string_view>

namespace core::sheet {

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    // `attributes` is expat's NULL-terminated array of name, value pairs (names still prefixed; use attribute()).
    virtual void startElement(std::string_view name, const char** attributes) = 0;
    virtual void endElement(std::string_view name) = 0;
    virtual void characters(std::string_view text) { (void)text; }
    // A handler that finds the content unacceptable sets this; parsing stops and returns it.
    Status failure;
};

// The value of the attribute whose local name is `name`, or nullptr.
const char* attribute(const char** attributes, std::string_view name);
std::string_view localName(std::string_view qualified);

// Parses all of `stream` (or `bytes`) into `handler`. InvalidFormat for malformed XML, with `part` in the message.
Status parseXml(ZipEntryStream& stream, XmlHandler& handler, std::string_view part);
Status parseXml(std::string_view bytes, XmlHandler& handler, std::string_view part);

}  // namespace core::sheet

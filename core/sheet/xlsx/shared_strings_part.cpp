// SPDX-License-Identifier: MIT
// The shared strings part, into one table of texts.
#include "core/sheet/xlsx/parts.h"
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

}  // namespace

Status readSharedStrings(const PartParser& parse, StringTable& table)
{
    SharedStringsHandler handler(table);
    return parse(handler);
}

}  // namespace core::sheet::detail::xlsx

// SPDX-License-Identifier: MIT
// The workbook part: its sheets in tab order, the date system and the tab the workbook opens at.
#include "core/sheet/xlsx/parts.h"
#include "core/sheet/xlsx/values.h"

namespace core::sheet::detail::xlsx {

namespace {

class WorkbookHandler final : public XmlHandler {
public:
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
    std::size_t activeTab = 0;
    bool sawView = false;
    // Only the workbook's own children count: extensions repeat names such as workbookPr in other namespaces.
    void startElement(std::string_view name, XmlAttributes attributes) override
    {
        const int depth = m_depth++;
        if (depth == 1)
            m_section = std::string(name);
        if (depth == 2 && m_section == "sheets" && name == "sheet") {
            SheetEntry entry;
            if (const auto n = attribute(attributes, "name"))
                entry.name = std::string(*n);
            if (const auto id = attribute(attributes, "id"))
                entry.relationship = std::string(*id);
            const auto state = attribute(attributes, "state");
            entry.hidden = state && *state != "visible";
            sheets.push_back(std::move(entry));
        } else if (depth == 1 && name == "workbookPr") {
            date1904 = isTrue(attribute(attributes, "date1904"));
        } else if (depth == 2 && m_section == "bookViews" && name == "workbookView" && !sawView) {
            sawView = true;  // the first view is the one the workbook opens in
            if (const auto tab = attribute(attributes, "activeTab"))
                (void)parseUnsigned(*tab, activeTab);
        }
    }
    void endElement(std::string_view) override
    {
        if (--m_depth == 1)
            m_section.clear();
    }

private:
    int m_depth = 0;
    std::string m_section;
};

}  // namespace

Status readWorkbookPart(const PartParser& parse, WorkbookPart& out)
{
    WorkbookHandler handler;
    Status s = parse(handler);
    out.sheets = std::move(handler.sheets);
    out.date1904 = handler.date1904;
    out.activeTab = handler.activeTab;
    return s;
}

}  // namespace core::sheet::detail::xlsx

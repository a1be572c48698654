// SPDX-License-Identifier: MIT
// The styles part: number formats, fonts, borders and alignment of each cell format (cellXfs).
#include "core/sheet/xlsx/parts.h"
#include "core/sheet/xlsx/values.h"

#include <map>

namespace core::sheet::detail::xlsx {

namespace {

// Turns the XML of the styles part into a flat list of Style values, one for each xf of cellXfs
// and in the same order. While the parser runs, StylesHandler gathers number formats by id, and
// fonts, borders and xfs by position. An xf holds only indexes, which styles() resolves after the
// parse, so the sections may come in any order. readStylesPart runs both steps and replaces the
// caller's list only when the parse succeeded.
LineStyle lineStyleNamed(std::optional<std::string_view> name)
{
    static const std::pair<const char*, LineStyle> kNames[] = {
        {"thin", LineStyle::Thin}, {"medium", LineStyle::Medium}, {"dashed", LineStyle::Dashed},
        {"dotted", LineStyle::Dotted}, {"thick", LineStyle::Thick}, {"double", LineStyle::Double},
        {"hair", LineStyle::Hair}, {"mediumDashed", LineStyle::MediumDashed}, {"dashDot", LineStyle::DashDot},
        {"mediumDashDot", LineStyle::MediumDashDot}, {"dashDotDot", LineStyle::DashDotDot},
        {"mediumDashDotDot", LineStyle::MediumDashDotDot}, {"slantDashDot", LineStyle::SlantedDashDot},
    };
    if (!name)
        return LineStyle::None;
    for (const auto& [n, style] : kNames)
        if (*name == n)
            return style;
    return LineStyle::None;
}

// The table has no entry for "general": that name, an unknown one and a missing attribute all fall
// through to General. Matching is exact, so letter case counts.
HorizontalAlignment alignmentNamed(std::optional<std::string_view> name)
{
    static const std::pair<const char*, HorizontalAlignment> kNames[] = {
        {"left", HorizontalAlignment::Left}, {"center", HorizontalAlignment::Center},
        {"right", HorizontalAlignment::Right}, {"fill", HorizontalAlignment::Fill},
        {"justify", HorizontalAlignment::Justify}, {"centerContinuous", HorizontalAlignment::CenterAcrossSelection},
        {"distributed", HorizontalAlignment::Distributed},
    };
    if (!name)
        return HorizontalAlignment::General;
    for (const auto& [n, a] : kNames)
        if (*name == n)
            return a;
    return HorizontalAlignment::General;
}

// Serves one parse: the tables and the depth are never reset. styles() is meant to be called after
// the last element has ended.
class StylesHandler final : public XmlHandler {
public:
    std::map<std::uint32_t, std::string> numberFormats;
    // A font's position here is the number that fontId refers to, so even an empty font element
    // must add an entry; borders and borderId work the same way.
    std::vector<Font> fonts;
    std::vector<Borders> borders;
    struct Xf {
        // These defaults stand when an xf lacks the attribute, so a missing fontId means font 0.
        std::uint32_t numberFormat = 0;
        std::uint32_t font = 0;
        std::uint32_t border = 0;
        HorizontalAlignment horizontal = HorizontalAlignment::General;
        bool wrap = false;
    };
    std::vector<Xf> xfs;

    void startElement(std::string_view name, XmlAttributes attributes) override
    {
        // The root starts at depth 0 and its children at depth 1, so only a direct child of the
        // root names the section. The section matters because font, border and xf also occur under
        // other parents, such as dxfs and cellStyleXfs, and counting those would shift the
        // indexes.
        if (m_depth++ == 1)
            m_section = std::string(name);
        if (m_section == "numFmts" && name == "numFmt") {
            std::uint32_t id = 0;
            const auto idText = attribute(attributes, "numFmtId");
            const auto code = attribute(attributes, "formatCode");
            // A numFmt counts only with both a readable id and a code; when an id is repeated, the
            // later code replaces the earlier one.
            if (idText && code && parseUnsigned(*idText, id))
                numberFormats[id] = std::string(*code);
        } else if (m_section == "fonts") {
            // The font element opens a new entry and its children then fill the last one; the
            // empty() checks keep back() from being called before any font exists. A bare b or i
            // element, without val, switches the property on.
            if (name == "font")
                fonts.emplace_back();
            else if (!fonts.empty() && name == "name")
                fonts.back().name = std::string(attribute(attributes, "val").value_or(""));
            else if (!fonts.empty() && name == "sz")
                (void)parseDouble(attribute(attributes, "val").value_or(""), fonts.back().size);
            else if (!fonts.empty() && name == "b")
                fonts.back().bold = !attribute(attributes, "val") || isTrue(attribute(attributes, "val"));
            else if (!fonts.empty() && name == "i")
                fonts.back().italic = !attribute(attributes, "val") || isTrue(attribute(attributes, "val"));
        } else if (m_section == "borders") {
            // Each side belongs to the border opened last. A side without a style attribute
            // becomes None, and children other than these four are ignored.
            if (name == "border")
                borders.emplace_back();
            else if (!borders.empty() && name == "left")
                borders.back().left = lineStyleNamed(attribute(attributes, "style"));
            else if (!borders.empty() && name == "right")
                borders.back().right = lineStyleNamed(attribute(attributes, "style"));
            else if (!borders.empty() && name == "top")
                borders.back().top = lineStyleNamed(attribute(attributes, "style"));
            else if (!borders.empty() && name == "bottom")
                borders.back().bottom = lineStyleNamed(attribute(attributes, "style"));
        } else if (m_section == "cellXfs") {
            if (name == "xf") {
                Xf xf;
                if (const auto v = attribute(attributes, "numFmtId"))
                    (void)parseUnsigned(*v, xf.numberFormat);
                if (const auto v = attribute(attributes, "fontId"))
                    (void)parseUnsigned(*v, xf.font);
                if (const auto v = attribute(attributes, "borderId"))
                    (void)parseUnsigned(*v, xf.border);
                // Pushed before its children arrive, because alignment is nested in the xf and
                // fills in the entry at the back.
                xfs.push_back(xf);
            } else if (!xfs.empty() && name == "alignment") {
                xfs.back().horizontal = alignmentNamed(attribute(attributes, "horizontal"));
                xfs.back().wrap = isTrue(attribute(attributes, "wrapText"));
            }
        }
    }
    void endElement(std::string_view) override
    {
        // The depth returns to 1 exactly when a child of the root closes, which ends its section;
        // closing a nested element leaves the section as it is.
        if (--m_depth == 1)
            m_section.clear();
    }

    // Keeps the order and number of xfs, even when two come out equal, since a cell picks its
    // style by position in cellXfs.
    std::vector<Style> styles() const
    {
        std::vector<Style> out;
        out.reserve(xfs.size());
        for (const Xf& xf : xfs) {
            Style style;
            // An index past the end of its table is not an error: the style keeps its default
            // font, and likewise its default borders below.
            if (xf.font < fonts.size())
                style.font = fonts[xf.font];
            if (xf.border < borders.size())
                style.borders = borders[xf.border];
            // A format defined in the file wins over a built-in one with the same id. With id 14
            // and no numFmt for it, builtinNumberFormat is asked; if that gives nothing either,
            // the default format of Style stays.
            if (auto f = numberFormats.find(xf.numberFormat); f != numberFormats.end())
                style.numberFormat = f->second;
            else if (std::string_view builtin = builtinNumberFormat(static_cast<int>(xf.numberFormat));
                     !builtin.empty())
                style.numberFormat = std::string(builtin);
            style.horizontal = xf.horizontal;
            style.wrapText = xf.wrap;
            out.push_back(std::move(style));
        }
        return out;
    }

private:
    int m_depth = 0;
    std::string m_section;
};

}  // namespace

Status readStylesPart(const PartParser& parse, std::vector<Style>& styles)
{
    StylesHandler handler;
    Status s = parse(handler);
    // After a failed parse the tables may be half filled, so the caller's list is left untouched.
    if (s)
        styles = handler.styles();
    return s;
}

}  // namespace core::sheet::detail::xlsx

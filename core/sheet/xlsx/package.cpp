// SPDX-License-Identifier: MIT
// Package relationships: which part is the workbook, its sheets, its styles and its shared strings.
#include "core/sheet/xlsx/parts.h"

namespace core::sheet::detail::xlsx {

namespace {

// Reads the relationships of a package part and works out the part names they lead to.
// readRelationships runs the caller's parser over a handler that keeps the complete, internal
// entries, with each type cut to its last segment. resolvePart then turns a target into a package
// path, and relationshipsOf names the part where a given part's relationships are stored.
std::string_view lastSegment(std::string_view type)
{
    const std::size_t slash = type.rfind('/');
    return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

class RelationshipsHandler final : public XmlHandler {
public:
    std::vector<Relationship> relationships;
    void startElement(std::string_view name, XmlAttributes attributes) override
    {
        if (name != "Relationship")
            return;
        const auto mode = attribute(attributes, "TargetMode");
        // An external target lies outside the package, so it must not be resolved as a part name.
        if (mode && *mode == "External")
            return;
        const auto id = attribute(attributes, "Id");
        const auto type = attribute(attributes, "Type");
        const auto target = attribute(attributes, "Target");
        // An entry missing any of the three is skipped without an error.
        if (id && type && target)
            relationships.push_back(
                Relationship{std::string(*id), std::string(lastSegment(*type)), std::string(*target)});
    }
    void endElement(std::string_view) override {}
};

}  // namespace

Status readRelationships(const PartParser& parse, std::vector<Relationship>& out)
{
    RelationshipsHandler handler;
    Status s = parse(handler);
    // Replaced even when parsing fails, with the entries read so far, so the caller must check the
    // status first.
    out = std::move(handler.relationships);
    return s;
}

std::string resolvePart(std::string_view base, std::string_view target)
{
    // From "xl/workbook.xml", "../docProps/app.xml" drops "xl" and gives "docProps/app.xml". A
    // target with a leading slash starts from an empty list.
    std::vector<std::string> segments;
    if (target.empty() || target.front() != '/') {
        const std::size_t slash = base.rfind('/');
        std::string_view folder = slash == std::string_view::npos ? std::string_view{} : base.substr(0, slash);
        while (!folder.empty()) {
            const std::size_t s = folder.find('/');
            segments.emplace_back(folder.substr(0, s));
            folder = s == std::string_view::npos ? std::string_view{} : folder.substr(s + 1);
        }
    }
    while (!target.empty()) {
        const std::size_t s = target.find('/');
        const std::string_view segment = target.substr(0, s);
        target = s == std::string_view::npos ? std::string_view{} : target.substr(s + 1);
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            // A ".." at the root is ignored.
            if (!segments.empty())
                segments.pop_back();
            continue;
        }
        segments.emplace_back(segment);
    }
    std::string path;
    for (const std::string& s : segments) {
        if (!path.empty())
            path.push_back('/');
        path += s;
    }
    return path;
}

std::string relationshipsOf(std::string_view part)
{
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". An empty part gives "_rels/.rels", the
    // relationships of the package itself.
    const std::size_t slash = part.rfind('/');
    if (slash == std::string_view::npos)
        return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

}  // namespace core::sheet::detail::xlsx

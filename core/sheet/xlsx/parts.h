// SPDX-License-Identifier: MIT
// The parts of an .xlsx package, each read by its own handler: relationships, workbook, styles, shared
// strings and worksheets. The package (xlsx_file.cpp) finds the parts and chooses the parser for each.
#pragma once

#include "core/sheet/readers.h"
#include "core/sheet/row_visitor.h"
#include "core/sheet/string_table.h"
#include "core/sheet/workbook.h"
#include "core/sheet/xml_stream.h"
#include "core/util/status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace core::sheet::detail::xlsx {

// Parses one part into the handler it is given.
using PartParser = std::function<Status(XmlHandler&)>;

// ---- package relationships ----
struct Relationship {
    std::string id;
    std::string type;  // last segment: "worksheet", "sharedStrings", ...
    std::string target;
};
// The internal relationships of a .rels part (external targets are left out).
Status readRelationships(const PartParser& parse, std::vector<Relationship>& out);
// "worksheets/sheet1.xml" relative to the folder of "xl/workbook.xml"; "/xl/..." from the package root.
std::string resolvePart(std::string_view base, std::string_view target);
// The relationships part that belongs to `part` ("xl/_rels/workbook.xml.rels").
std::string relationshipsOf(std::string_view part);

// ---- workbook ----
struct SheetEntry {
    std::string name;
    std::string relationship;
    bool hidden = false;
};
struct WorkbookPart {
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
    std::size_t activeTab = 0;
};
Status readWorkbookPart(const PartParser& parse, WorkbookPart& out);

// ---- styles: one Style per cell format (cellXfs) ----
Status readStylesPart(const PartParser& parse, std::vector<Style>& styles);

// ---- shared strings ----
// Shared strings are held in memory for the whole read: far more text than a register holds is refused.
constexpr std::size_t kMaxSharedStringBytes = std::size_t{96} << 20;
Status readSharedStrings(const PartParser& parse, StringTable& table);
// The same from `stream` (the part inflating), parsed in pieces of about `pieceBytes` cut before <si> tags on
// `threads` threads, their strings joined in order. False when the part cannot be read so exactly (damage,
// another encoding, the limit near, unusual markup): the caller then forgets what `table` took and reads the
// part as one stream, which says why.
bool readSharedStringsInPieces(ZipEntryStream& stream, StringTable& table, unsigned threads, std::size_t pieceBytes,
                               std::string_view part);

// ---- worksheets ----
struct SheetContext {
    const StringTable* strings;
    const std::vector<FormatInfo>* formats;
    std::uint32_t dateStyle;  // synthetic styles for t="d" cells whose own style shows no date
    std::uint32_t dateTimeStyle;
    std::uint32_t timeStyle;
    bool date1904;
};
// The cells of one worksheet into `visitor`. `streaming`: rows must come in order (outOfOrder says when they
// did not) and beginSheet is called; otherwise rows are gathered in any order. `merges` gets the merged ranges.
Status readSheetPart(const PartParser& parse, const SheetContext& context, RowVisitor& visitor, bool streaming,
                     std::vector<CellRange>& merges, bool& outOfOrder);

// The cells of one worksheet from `stream` (the part inflating), parsed in pieces of about `pieceBytes` on `threads`
// threads (see PiecewiseRows). False when the sheet cannot be read so exactly; the caller then reads it as one stream.
bool readSheetInPieces(ZipEntryStream& stream, const SheetContext& context, unsigned threads,
                       std::size_t pieceBytes, PiecewiseRows::Sink& sink, std::string_view part);

}  // namespace core::sheet::detail::xlsx

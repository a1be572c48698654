// SPDX-License-Identifier: MIT
// Fuzz target: the .xlsx reader (ZIP directory, inflate, relationships, workbook, styles, shared strings and
// the worksheet tokenizer). An input that is a ZIP archive is read as it is; any other input becomes the
// worksheet of a package built around it (its part after a NUL byte, if any, the shared strings), so that
// mutations reach the XML parsers instead of failing the CRC check. Each sheet is read as one stream and
// in pieces on several threads: the two must agree; so must the shared strings read as one stream and in pieces.
#include "core/sheet/byte_source.h"
#include "core/sheet/csv_writer.h"
#include "core/sheet/workbook_file.h"
#include "core/sheet/xlsx/parts.h"
#include "core/sheet/zip_reader.h"
#include "fuzz/sheet/stored_zip.h"


#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzz_support::storedZip;

std::string package(std::string_view input)
{
    const std::size_t nul = input.find('\0');
    const std::string sheet(input.substr(0, nul));
    const std::string strings = nul == std::string_view::npos ? std::string() : std::string(input.substr(nul + 1));
    const std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                             "<Relationship Id=\"rId1\" "
                             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                             "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    const std::string workbookRels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
        "Target=\"sharedStrings.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/></Relationships>";
    const std::string workbook =
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
        "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    const std::string styles =
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<numFmts><numFmt numFmtId=\"164\" formatCode=\"dd.mm.yyyy\"/></numFmts>"
        "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"22\"/></cellXfs></styleSheet>";
    return storedZip({{"_rels/.rels", rels},
                      {"xl/_rels/workbook.xml.rels", workbookRels},
                      {"xl/workbook.xml", workbook},
                      {"xl/styles.xml", styles},
                      {"xl/worksheets/sheet1.xml", sheet},
                      {"xl/sharedStrings.xml", strings}});
}

// The shared strings part read as one stream and in pieces cut before every <si> (and of a few hundred bytes):
// the pieces give the same table, or give way; never a table where the stream refuses the part.
void compareStrings(const std::string& bytes)
{
    auto source = core::sheet::MemorySource::borrow(bytes);
    auto zip = core::sheet::ZipReader::open(*source);
    if (!zip)
        return;
    // A large table (a seed workbook's) is parsed three times more for little news.
    const core::sheet::ZipEntry* entry = zip.value().find("xl/sharedStrings.xml");
    if (!entry || entry->size > (std::uint64_t{256} << 10))
        return;
    const core::sheet::InflateLimits limits{std::uint64_t{64} << 20, std::uint64_t{32} << 20, 400};
    core::sheet::StringTable one;
    const core::Status streamed = core::sheet::detail::xlsx::readSharedStrings(
        [&](core::sheet::XmlHandler& handler) {
            auto stream = zip.value().openEntry(*entry, limits);
            return stream ? core::sheet::scanXml(*stream.value(), handler, entry->name) : stream.status();
        },
        one);
    for (const std::size_t pieceBytes : {std::size_t{1}, std::size_t{300}}) {
        auto stream = zip.value().openEntry(*entry, limits);
        if (!stream)
            return;
        core::sheet::StringTable pieces;
        if (!core::sheet::detail::xlsx::readSharedStringsInPieces(*stream.value(), pieces, 3, pieceBytes,
                                                                  entry->name))
            continue;
        // The stream may give way to expat (another encoding) where the pieces give way too.
        if (!streamed || pieces.size() != one.size())
            __builtin_trap();
        for (std::size_t i = 0; i < one.size(); ++i)
            if (pieces.at(i) != one.at(i))
                __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string bytes = input.substr(0, 2) == "PK" ? std::string(input) : package(input);
    compareStrings(bytes);
    auto file = core::sheet::openWorkbookBytes(std::move(bytes), "fuzz.xlsx");
    if (!file)
        return 0;
    core::sheet::WorkbookFile& book = *file.value();
    for (std::size_t i = 0; i < book.sheetCount(); ++i) {
        core::sheet::CsvWriter writer(book.formats(), book.date1904());
        writer.openMemory();
        writer.setFieldLimit(1 << 20);  // the limit's own path, without megabytes of separators per input
        const bool read = book.forEachRow(i, writer).isOk();
        // Parsed in pieces cut before every row, a sheet must give the same bytes, or be left to the stream.
        core::sheet::CsvWriter pieces(book.formats(), book.date1904());
        pieces.openMemory();
        pieces.setFieldLimit(1 << 20);
        const std::optional<core::Status> done = core::sheet::detail::writeInPieces(book, i, pieces, 3, 0, 1);
        if (done && (!read || !done->isOk() || pieces.text() != writer.text()))
            __builtin_trap();
    }
    return 0;
}

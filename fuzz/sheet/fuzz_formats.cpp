// SPDX-License-Identifier: MIT
// Fuzz targets of the readers that take text and the less common packages, one binary each, chosen by
// FUZZ_KIND: text (delimited text), ods (a ZIP input as a package, any other as a flat document), xlsb (a ZIP
// input as it is, any other as the sheet part of a package built around it, after a NUL byte the shared
// strings), sylk, dif, dbf. Each reader is called directly, so that inputs reach it whatever they begin with.
#include "core/sheet/csv_writer.h"
#include "core/sheet/readers.h"
#include "fuzz/sheet/stored_zip.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

namespace cs = core::sheet;

enum class Kind { Text, Ods, Xlsb, Sylk, Dif, Dbf };
constexpr Kind kKind = Kind::FUZZ_KIND;

std::string record(std::uint32_t id, const std::string& body)
{
    std::string out;
    out.push_back(static_cast<char>((id & 0x7F) | (id > 0x7F ? 0x80 : 0)));
    if (id > 0x7F)
        out.push_back(static_cast<char>(id >> 7));
    std::uint32_t n = static_cast<std::uint32_t>(body.size());
    do {
        out.push_back(static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
        n >>= 7;
    } while (n);
    return out + body;
}

std::string wide(const std::string& ascii)
{
    std::string out;
    fuzz_support::put32(out, static_cast<std::uint32_t>(ascii.size()));
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

std::string xlsbPackage(std::string_view input)
{
    const std::size_t nul = input.find('\0');
    const std::string sheet(input.substr(0, nul));
    const std::string strings = nul == std::string_view::npos ? std::string() : std::string(input.substr(nul + 1));
    std::string bundle;
    fuzz_support::put32(bundle, 0);
    fuzz_support::put32(bundle, 1);
    bundle += wide("rId1") + wide("S");
    std::string props;
    fuzz_support::put32(props, 1);  // 1904
    fuzz_support::put32(props, 0);
    props += wide("");
    const std::string workbook =
        record(0x0083, "") + record(0x0099, props) + record(0x009C, bundle) + record(0x0084, "");
    std::string fmt;
    fuzz_support::put16(fmt, 164);
    fmt += wide("dd.mm.yyyy");
    std::string xf(16, '\0');
    xf[2] = static_cast<char>(164);
    const std::string styles = record(0x002C, fmt) + record(0x0269, "") + record(0x002F, std::string(16, '\0')) +
                               record(0x002F, xf) + record(0x026A, "");
    const std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.bin\"/>"
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
        "Target=\"sharedStrings.bin\"/>"
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.bin\"/></Relationships>";
    return fuzz_support::storedZip({{"xl/workbook.bin", workbook},
                                    {"xl/_rels/workbook.bin.rels", rels},
                                    {"xl/styles.bin", styles},
                                    {"xl/worksheets/sheet1.bin", sheet},
                                    {"xl/sharedStrings.bin", strings}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool zip = input.substr(0, 2) == "PK";
    auto source = [&](std::string bytes) { return std::make_unique<cs::MemorySource>(std::move(bytes)); };
    core::Result<std::unique_ptr<cs::WorkbookFile>> file = core::Status::invalidFormat("-");
    switch (kKind) {
    case Kind::Text: file = cs::detail::openTextFile(source(std::string(input)), "fuzz.xls"); break;
    case Kind::Ods:
        file = zip ? cs::detail::openOdsFile(source(std::string(input)), "fuzz.ods")
                   : cs::detail::openFlatOdsFile(source(std::string(input)), "fuzz.fods");
        break;
    case Kind::Xlsb:
        file = cs::detail::openXlsbFile(source(zip ? std::string(input) : xlsbPackage(input)), "fuzz.xlsb");
        break;
    case Kind::Sylk: file = cs::detail::openSylkFile(source(std::string(input)), "fuzz.slk"); break;
    case Kind::Dif: file = cs::detail::openDifFile(source(std::string(input)), "fuzz.dif"); break;
    case Kind::Dbf:
        if (!cs::detail::looksLikeDbf(input.substr(0, 4096), size))
            return 0;
        file = cs::detail::openDbfFile(source(std::string(input)), "fuzz.dbf");
        break;
    }
    if (!file)
        return 0;
    cs::WorkbookFile& book = *file.value();
    for (std::size_t i = 0; i < book.sheetCount(); ++i) {
        cs::CsvWriter writer(book.formats(), book.date1904());
        writer.openMemory();
        writer.setFieldLimit(1 << 20);
        const bool read = book.forEachRow(i, writer).isOk();
        if (kKind != Kind::Ods)
            continue;
        // Read in pieces cut before every row, a table must give the same bytes, or be left to the stream.
        cs::CsvWriter pieces(book.formats(), book.date1904());
        pieces.openMemory();
        pieces.setFieldLimit(1 << 20);
        const std::optional<core::Status> done = cs::detail::writeInPieces(book, i, pieces, 3, 0, 1);
        if (done && (!read || !done->isOk() || pieces.text() != writer.text()))
            __builtin_trap();
    }
    return 0;
}

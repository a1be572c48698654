// SPDX-License-Identifier: MIT
// Helpers for the core/sheet tests: temporary folders and builders of small BIFF, OLE2 and ZIP files.
#pragma once

#include "support/temp_folder.h"
#include "support/test_data.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace sheet_test {

// The workbooks written by other programs that tests/data holds.
inline std::filesystem::path corpus()
{
    return test_support::workbookFolder();
}

using TempDir = test_support::TempFolder;

// Binary mode keeps the bytes exactly as given; in text mode Windows would turn each \n into \r\n
// and shift every offset in a binary file. An existing file is replaced, but the parent folder
// must already exist, since opening the stream doesn't create it.
inline void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The stream buffer iterators take raw characters, so whitespace and zero bytes survive. A path
// that can't be opened gives an empty string, the same result as an empty file.
inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Shifting instead of copying memory gives little-endian output on any host: 0x1234 becomes 34 12.
// Bits above the low 16 are dropped, so callers must keep counts and lengths at 65535 or less.
inline void put16(std::string& out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Low half first, so 0x04034b50 comes out as 50 4B 03 04.
inline void put32(std::string& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Copies the host's own representation, so unlike put16 and put32 the byte order follows the
// machine; a little-endian host gives the order BIFF uses.
inline void putDouble(std::string& out, double d)
{
    char bytes[8];
    std::memcpy(bytes, &d, 8);
    out.append(bytes, 8);
}

// One BIFF record: id, length, data.
inline std::string record(std::uint16_t id, std::string_view data)
{
    // The length covers the data alone, not the four header bytes: an empty record is the id
    // followed by 00 00. It has 16 bits and nothing is split here, so longer data must be divided
    // by the caller.
    std::string out;
    put16(out, id);
    put16(out, static_cast<std::uint32_t>(data.size()));
    out.append(data);
    return out;
}

// BIFF8 XLUnicodeString with 8-bit characters (cch 2 bytes, flags 0).
inline std::string biff8String(std::string_view latin1)
{
    // The count is in characters, which equals bytes only because flag 0 means one byte each: "ab"
    // becomes 02 00 00 61 62. UTF-8 input would have each of its bytes counted as a character.
    std::string out;
    put16(out, static_cast<std::uint32_t>(latin1.size()));
    out.push_back('\0');
    out.append(latin1);
    return out;
}

// A cell record's first six bytes: row, column, XF.
inline std::string cellHeader(std::uint16_t row, std::uint16_t column, std::uint16_t xf = 0)
{
    std::string out;
    put16(out, row);
    put16(out, column);
    put16(out, xf);
    return out;
}

// An OLE2 container (version 3, 512-byte sectors) holding the given streams under the root. Streams shorter
// than 4096 bytes are padded to it so no mini stream is needed.
inline std::string compoundFile(const std::vector<std::pair<std::string, std::string>>& streams)
{
    // Every position below is a sector number, and the 512-byte header isn't counted, so sector n
    // starts at byte (n + 1) * 512.
    constexpr std::uint32_t kSector = 512;
    std::vector<std::string> bodies;
    for (const auto& s : streams) {
        std::string body = s.second;
        if (body.size() < 4096)
            body.resize(4096, '\0');
        // Rounds up to whole sectors so that the next stream starts on a boundary: 5000 bytes
        // become 10 sectors, 5120 bytes.
        body.resize((body.size() + kSector - 1) / kSector * kSector, '\0');
        bodies.push_back(body);
    }
    std::uint32_t dataSectors = 0;
    for (const auto& b : bodies)
        dataSectors += static_cast<std::uint32_t>(b.size() / kSector);
    // The extra entry is the root. An entry takes 128 bytes, so four fill a sector and the
    // division rounds up.
    const std::uint32_t entries = static_cast<std::uint32_t>(streams.size()) + 1;
    const std::uint32_t dirSectors = (entries + 3) / 4;
    // The table has 128 four-byte slots per sector and must also cover its own sectors, so the
    // count is found by growing it until it fits. With 127 data sectors and 1 directory sector,
    // one table sector makes 129 in total, too many for 128 slots, so two are used.
    std::uint32_t fatSectors = 1;
    while (fatSectors * 128 < dataSectors + dirSectors + fatSectors)
        ++fatSectors;
    // Layout: FAT sectors, directory sectors, stream sectors.
    std::vector<std::uint32_t> fat(fatSectors * 128, 0xFFFFFFFF);
    // Table sectors are marked as such and belong to no chain; the unused tail of the table stays
    // 0xFFFFFFFF, meaning free.
    for (std::uint32_t i = 0; i < fatSectors; ++i)
        fat[i] = 0xFFFFFFFD;
    for (std::uint32_t i = 0; i < dirSectors; ++i)
        fat[fatSectors + i] = i + 1 < dirSectors ? fatSectors + i + 1 : 0xFFFFFFFE;
    std::vector<std::uint32_t> starts;
    std::uint32_t next = fatSectors + dirSectors;
    // Each stream occupies consecutive sectors, every slot naming the next one and the last
    // holding the end mark 0xFFFFFFFE. A single 100-byte stream is padded to 8 sectors: the table
    // is sector 0, the directory sector 1, and the stream runs from 2 to 9.
    for (const auto& b : bodies) {
        const auto n = static_cast<std::uint32_t>(b.size() / kSector);
        starts.push_back(next);
        for (std::uint32_t i = 0; i < n; ++i)
            fat[next + i] = i + 1 < n ? next + i + 1 : 0xFFFFFFFE;
        next += n;
    }
    // The fields must add up to exactly 512 bytes, 76 before the list of table sectors and 436 in
    // it, or every sector after them would be shifted.
    std::string header;
    header.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header.append(16, '\0');
    put16(header, 0x3E);
    put16(header, 3);
    put16(header, 0xFFFE);
    put16(header, 9);
    put16(header, 6);
    header.append(6, '\0');
    put32(header, 0);
    put32(header, fatSectors);
    put32(header, fatSectors);  // first directory sector
    put32(header, 0);
    // Streams below this size are looked up in the mini stream, which this file lacks; hence the
    // padding to 4096.
    put32(header, 4096);
    put32(header, 0xFFFFFFFE);
    put32(header, 0);
    put32(header, 0xFFFFFFFE);
    put32(header, 0);
    // The header lists at most 109 table sectors and no further list is written, which limits the
    // file to 13952 sectors, a little under 7 MiB.
    for (std::uint32_t i = 0; i < 109; ++i)
        put32(header, i < fatSectors ? i : 0xFFFFFFFF);
    std::string file = header;
    for (std::uint32_t v : fat)
        put32(file, v);
    // Builds one 128-byte directory entry. The name is stored as UTF-16 in a 64-byte field with
    // its terminator, so it may have at most 31 characters, and its length is given in bytes
    // including the terminator: "Book" gives 10.
    auto entry = [](std::string_view name, std::uint8_t type, std::uint32_t left, std::uint32_t right,
                    std::uint32_t child, std::uint32_t start, std::uint32_t size) {
        std::string e;
        for (char c : name)
            put16(e, static_cast<unsigned char>(c));
        put16(e, 0);
        e.resize(64, '\0');
        put16(e, static_cast<std::uint32_t>(name.size() + 1) * 2);
        e.push_back(static_cast<char>(type));
        e.push_back('\1');
        put32(e, left);
        put32(e, right);
        put32(e, child);
        e.append(36, '\0');
        put32(e, start);
        put32(e, size);
        put32(e, 0);
        return e;
    };
    // Entry 0 is the root. Its child is entry 1, the first stream, or none when there are no
    // streams, and it has no start sector because there is no mini stream.
    std::string directory = entry("Root Entry", 5, 0xFFFFFFFF, 0xFFFFFFFF, streams.empty() ? 0xFFFFFFFF : 1,
                                  0xFFFFFFFE, 0);
    // Siblings chained to the right: a valid (if unbalanced) tree.
    for (std::size_t i = 0; i < streams.size(); ++i)
        directory += entry(
            streams[i].first, 2, 0xFFFFFFFF, i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : 0xFFFFFFFF,
            0xFFFFFFFF, starts[i], static_cast<std::uint32_t>(std::max<std::size_t>(streams[i].second.size(), 4096)));
    // Fills the last directory sector with unused entries; without them the streams after it would
    // not begin on a sector boundary.
    for (std::uint32_t i = entries; i < dirSectors * 4; ++i)
        directory += entry("", 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0);
    file += directory;
    for (const auto& b : bodies)
        file += b;
    return file;
}

// A ZIP archive of deflated entries.
inline std::string zipArchive(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string out, directory;
    for (const auto& [name, content] : entries) {
        // An upper limit on the packed size, so one deflate call with Z_FINISH has room for the
        // whole entry, even an empty or incompressible one.
        uLongf bound = compressBound(static_cast<uLong>(content.size()));
        std::string packed(bound, '\0');
        z_stream z{};
        // Negative window bits give raw deflate data without the zlib header and checksum, which
        // is what ZIP method 8 stores.
        deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
        z.avail_in = static_cast<uInt>(content.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        deflate(&z, Z_FINISH);
        packed.resize(z.total_out);
        deflateEnd(&z);
        const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                                          static_cast<uInt>(content.size())));
        // Taken before the entry is appended, because the directory must point at the start of its
        // local header. If the first entry has a one-letter name and 5 packed bytes, the second
        // starts at 30 + 1 + 5 = 36.
        const auto offset = static_cast<std::uint32_t>(out.size());
        std::string local;
        put32(local, 0x04034b50);
        put16(local, 20);
        // Flags of 0 promise that the checksum and sizes stand in this header, which is why the
        // content is compressed before the header is written.
        put16(local, 0);
        put16(local, 8);
        put32(local, 0);
        put32(local, crc);
        put32(local, static_cast<std::uint32_t>(packed.size()));
        put32(local, static_cast<std::uint32_t>(content.size()));
        put16(local, static_cast<std::uint32_t>(name.size()));
        put16(local, 0);
        out += local + name + packed;
        std::string central;
        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, 8);
        put32(central, 0);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(packed.size()));
        put32(central, static_cast<std::uint32_t>(content.size()));
        put16(central, static_cast<std::uint32_t>(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        directory += central + name;
    }
    // Must be read before the directory is appended, since the end record gives the position where
    // the directory begins.
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

// The parts of a minimal .xlsx with one sheet whose sheetData is `rows` (and optional shared strings/styles).
inline std::vector<std::pair<std::string, std::string>> xlsxParts(const std::string& sheetData,
                                                                  const std::string& sharedStrings = {},
                                                                  const std::string& styles = {},
                                                                  const std::string& workbookExtra = {})
{
    // The arguments are pasted in without escaping, so they must be well-formed XML. The result
    // fits zipArchive, which keeps the order of the parts.
    std::vector<std::pair<std::string, std::string>> parts;
    parts.emplace_back(
        "[Content_Types].xml",
        "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
    parts.emplace_back(
        "_rels/.rels",
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/>"
        "</Relationships>");
    std::string rels =
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/>";
    // An optional part needs both this relationship and the part itself added below under the same
    // condition; changing one test alone would leave a dangling target or a part nothing refers
    // to. Targets are relative to the xl folder.
    if (!sharedStrings.empty())
        rels += "<Relationship Id=\"rId2\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
                "Target=\"sharedStrings.xml\"/>";
    if (!styles.empty())
        rels += "<Relationship Id=\"rId3\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                "Target=\"styles.xml\"/>";
    rels += "</Relationships>";
    parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
    // workbookExtra lands before the sheets element, and the sheet's r:id must match the rId1
    // relationship above.
    parts.emplace_back(
        "xl/workbook.xml",
        "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
            workbookExtra + "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    // sheetData goes directly inside the worksheet element, so the caller supplies the enclosing
    // sheetData tag along with the rows.
    parts.emplace_back(
        "xl/worksheets/sheet1.xml",
        "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
            sheetData + "</worksheet>");
    if (!sharedStrings.empty())
        parts.emplace_back("xl/sharedStrings.xml", sharedStrings);
    if (!styles.empty())
        parts.emplace_back("xl/styles.xml", styles);
    return parts;
}

}  // namespace sheet_test

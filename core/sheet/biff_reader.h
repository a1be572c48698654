// SPDX-License-Identifier: MIT
// Reader of BIFF5 and BIFF8 workbook streams: globals (code page, date system, fonts, formats, XF, sheets,
// shared strings) at open, then one sheet's cells at a time, streamed in row order.
#pragma once

#include "core/sheet/byte_source.h"
#include "core/sheet/row_visitor.h"
#include "core/sheet/string_table.h"
#include "core/sheet/workbook.h"
#include "core/util/status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::sheet {

// The largest workbook stream read: it is held in memory whole, and more than any Excel 97-2003 register
// needs (65,536 rows of twenty numbers take 25 MB); a larger one is refused before it is read.
inline constexpr std::uint64_t kMaxWorkbookStream = std::uint64_t{80} << 20;

struct BiffSheetEntry {
    std::string name;          // UTF-8
    std::uint32_t offset = 0;  // stream position of the sheet's BOF
    std::uint8_t visibility = 0;  // 0 visible, 1 hidden, 2 very hidden
    std::uint8_t type = 0;        // 0 worksheet (or dialog), 2 chart, 6 VB module
};

class BiffReader {
public:
    // Reads the globals of `stream`, which must outlive the reader. Failures carry a Russian phrase that
    // completes "Файл <name> …": encrypted ("зашифрован паролем"), not BIFF5/8, damaged.
    static Result<BiffReader> open(std::string_view stream);

    int version() const { return m_version; }  // 5 (Excel 5.0/95) or 8 (Excel 97-2003)
    std::uint16_t codePage() const { return m_codePage; }
    bool date1904() const { return m_date1904; }
    std::size_t activeSheet() const { return m_activeSheet; }
    const std::vector<BiffSheetEntry>& sheets() const { return m_sheets; }
    // One style per XF record, in file order (cell records refer to them by index).
    const std::vector<Style>& styles() const { return m_styles; }
    const StringTable& sharedStrings() const { return m_sst; }

    // Streams sheet `index` to `visitor`. Requires: index < sheets().size().
    Status forEachRow(std::size_t index, RowVisitor& visitor) const;

    // Splitting a sheet for reading on several threads (see detail::SplittableRows).
    struct Part {
        static constexpr std::uint32_t kFromFirstRow = UINT32_MAX;  // the part's text begins at its first row
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::uint32_t firstLine = 0;
    };
    // Parts of about equal size starting where rows begin, and the used range: from the sheet's index of row
    // blocks when it has a sound one, else at ROW records found near the shares (for both, the range as
    // declared and the parts' first lines found as they are read), otherwise from a pass over the record
    // headers (the exact range). False when the rows are out of order or the sheet has no cells.
    bool planParts(std::size_t index, std::size_t parts, std::vector<Part>& out,
                   std::optional<SheetExtent>& extent) const;
    // The rows of one part (row() and rows() calls only).
    Status readPart(const Part& part, RowVisitor& visitor) const;

private:
    BiffReader() = default;
    Status readGlobals();
    Status checkSubstreams(std::uint64_t globalsEnd);
    // Where the substream holding `position` ends: at the next sheet's BOF, or the end of the stream.
    std::uint64_t substreamEnd(std::uint64_t position) const;
    bool planFromIndex(std::uint64_t start, std::size_t parts, std::vector<Part>& out) const;
    bool planFromRowRecords(std::uint64_t start, std::uint64_t end, std::size_t parts, std::vector<Part>& out) const;
    // Decrypts a stream under RC4 with Excel's built-in password (workbooks "protected" without one); false
    // when it is encrypted otherwise.
    bool decryptWithDefaultPassword();

    std::string_view m_stream;
    ByteBuffer m_decrypted;          // the stream after decryption, when it was encrypted
    std::size_t m_encryptedFrom = 0; // stream position after FILEPASS
    std::string m_filePass;          // the FILEPASS record's data
    int m_version = 8;
    std::uint16_t m_codePage = 1251;
    bool m_date1904 = false;
    std::size_t m_activeSheet = 0;
    std::vector<BiffSheetEntry> m_sheets;
    std::vector<Style> m_styles;
    std::size_t m_xfCount = 0;            // XF records read (m_styles has a default one where there are none)
    std::vector<std::uint64_t> m_bounds;  // the sheets' BOF positions in stream order, then the stream's end
    StringTable m_sst;
};

}  // namespace core::sheet

// SPDX-License-Identifier: MIT
// An opened workbook file of any supported kind, recognised by its content: the sheets it has, the rows of
// one sheet streamed in order, or the whole workbook loaded into memory.
#pragma once

#include "core/sheet/byte_source.h"
#include "core/sheet/row_visitor.h"
#include "core/sheet/workbook.h"
#include "core/util/status.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace core::sheet {

enum class FileFormat {
    Biff8,    // Excel 97-2003 .xls (OLE2 container, or a bare BIFF8 stream)
    Biff5,    // Excel 5.0/95 .xls
    Biff4,    // Excel 2.x-4.0 .xls (BIFF2, BIFF3, BIFF4 worksheets, the BIFF4 workbook)
    Xlsx,     // Office Open XML workbook (.xlsx, .xlsm)
    Html,     // an HTML table saved with a workbook's extension
    Xml2003,  // XML Spreadsheet 2003
    Text,     // delimited text (CSV, tab-separated) saved with a workbook's name
    Ods,      // OpenDocument spreadsheet, zipped (.ods) or flat (.fods)
    Xlsb,     // Excel binary workbook (.xlsb)
    Sylk,     // SYLK (.slk)
    Dif,      // Data Interchange Format (.dif)
    Dbf,      // a dBase table (.dbf)
};

// A short Russian name of the format for messages ("Excel 97-2003").
std::string_view formatName(FileFormat format);

struct SheetInfo {
    std::string name;         // UTF-8
    bool hidden = false;
    bool worksheet = true;    // false for chart sheets and the like, which have no cells
};

// The name a spreadsheet gives the one sheet of a file that names none (text, DIF, SYLK, dBase): the file's
// name without its extension, "Лист1" when that leaves nothing.
std::string sheetNameOfFile(const std::string& displayName);

// Caps for loading into memory: a sheet of more cells is refused rather than exhausting memory.
inline constexpr std::uint64_t kMaxLoadedCells = 10'000'000;

class WorkbookFile {
public:
    virtual ~WorkbookFile() = default;
    WorkbookFile(const WorkbookFile&) = delete;
    WorkbookFile& operator=(const WorkbookFile&) = delete;

    FileFormat format() const { return m_format; }
    // The file name used in messages (without folders).
    const std::string& displayName() const { return m_displayName; }

    const std::vector<SheetInfo>& sheets() const { return m_sheets; }
    std::size_t sheetCount() const { return m_sheets.size(); }
    // The tab that was selected when the file was saved; always < sheetCount().
    std::size_t activeSheet() const { return m_activeSheet; }
    bool date1904() const { return m_date1904; }
    // The file's cell formats; cells refer to them by index (CellView::style, Cell::style).
    const std::vector<Style>& styles() const { return m_styles; }
    // classifyNumberFormat of each style.
    const std::vector<FormatInfo>& formats() const { return m_formats; }

    // Streams the rows of sheet `sheet` in order. Failures of the file carry a Russian message that names it
    // ("Файл book.xls повреждён: …"); a failure returned by the visitor comes back as it is.
    // Requires: sheet < sheetCount().
    Status forEachRow(std::size_t sheet, RowVisitor& visitor);

    // Every sheet with its cells, merges and the styles, the active sheet, the date system. LimitExceeded
    // when a sheet holds more than kMaxLoadedCells cells.
    Result<Workbook> load();
    // One sheet into `sheet` (cells refer to styles()). Requires: index < sheetCount().
    Status loadSheet(std::size_t index, Sheet& sheet);

protected:
    WorkbookFile(FileFormat format, std::string displayName)
        : m_format(format), m_displayName(std::move(displayName)) {}
    virtual Status readRows(std::size_t sheet, RowVisitor& visitor) = 0;
    // Call after m_styles is filled.
    void setStyles(std::vector<Style> styles);

    FileFormat m_format;
    std::string m_displayName;
    std::vector<SheetInfo> m_sheets;
    std::size_t m_activeSheet = 0;
    bool m_date1904 = false;
    std::vector<Style> m_styles;
    std::vector<FormatInfo> m_formats;
};

// Opens the workbook at `path`, recognising the format by content, not by extension: BIFF8 and BIFF5 .xls
// (in an OLE2 container or bare; BIFF8 encrypted with Excel's built-in password too), Excel 2.x-4.0 worksheets
// and the Excel 4.0 workbook, .xlsx/.xlsm, and HTML
// tables and XML Spreadsheet 2003 saved with a workbook's name. On failure the Status message is Russian,
// names the file and says what it is, fit for a message box: "Файл a.xls не найден", "Файл a.xls зашифрован
// паролем", "Файл a.xls пуст (0 байт), в нём нет книги Excel", "Файл a.xls — документ Word, а не книга Excel",
// "Файл a.xls обрезан или повреждён: …".
// Codes: NotFound, IoError, InvalidFormat (not a workbook, damaged), Unsupported (encrypted, old formats),
// LimitExceeded (a bomb or absurd dimensions).
Result<std::unique_ptr<WorkbookFile>> openWorkbookFile(const std::filesystem::path& path);
// The same over bytes in memory (tests and fuzzing); `displayName` stands for the file name in messages.
Result<std::unique_ptr<WorkbookFile>> openWorkbookBytes(std::string bytes, const std::string& displayName);

}  // namespace core::sheet

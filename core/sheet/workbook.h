// SPDX-License-Identifier: MIT
// In-memory workbook: sheets of sparse cells, a shared style table, merges and document properties.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::sheet {

// Sheet limits of the newest format (BIFF8 holds 65,536 x 256 of them).
inline constexpr std::uint32_t kMaxRows = 1048576;
inline constexpr std::uint32_t kMaxColumns = 16384;

enum class CellKind : std::uint8_t { Empty, Number, Text, Boolean, Error };

// Excel's error codes, valued as BIFF stores them (BOOLERR, FORMULA results).
enum class ErrorCode : std::uint8_t {
    Null = 0x00,   // #ПУСТО!  (#NULL!)
    Div0 = 0x07,   // #ДЕЛ/0!  (#DIV/0!)
    Value = 0x0F,  // #ЗНАЧ!   (#VALUE!)
    Ref = 0x17,    // #ССЫЛКА! (#REF!)
    Name = 0x1D,   // #ИМЯ?    (#NAME?)
    Num = 0x24,    // #ЧИСЛО!  (#NUM!)
    NA = 0x2A,     // #Н/Д     (#N/A)
};

// The text Russian Excel shows for an error (UTF-8), "#Н/Д" for a code it does not know.
std::string_view errorText(ErrorCode code);
// The error of an English error literal as .xlsx stores it ("#DIV/0!"), nullopt for other text.
std::optional<ErrorCode> errorFromLiteral(std::string_view literal);
// The English literal .xlsx writes ("#N/A").
std::string_view errorLiteral(ErrorCode code);

// Horizontal alignment, valued as BIFF's XF alignment field stores it.
enum class HorizontalAlignment : std::uint8_t {
    General = 0, Left = 1, Center = 2, Right = 3, Fill = 4, Justify = 5, CenterAcrossSelection = 6, Distributed = 7,
};
// Excel automation constants: xlGeneral 1, xlLeft -4131, xlCenter -4108, xlRight -4152, xlFill 5,
// xlJustify -4130, xlCenterAcrossSelection 7, xlDistributed -4117.
int excelConstant(HorizontalAlignment alignment);
std::optional<HorizontalAlignment> horizontalAlignmentFromExcel(int constant);

// Border line style, valued as BIFF's XF border fields store it.
enum class LineStyle : std::uint8_t {
    None = 0, Thin = 1, Medium = 2, Dashed = 3, Dotted = 4, Thick = 5, Double = 6, Hair = 7,
    MediumDashed = 8, DashDot = 9, MediumDashDot = 10, DashDotDot = 11, MediumDashDotDot = 12, SlantedDashDot = 13,
};
// Borders.LineStyle constants: xlContinuous 1 (thin), xlDash -4115, xlDot -4118, xlDouble -4119,
// xlDashDot 4, xlDashDotDot 5, xlSlantDashDot 13, xlLineStyleNone -4142.
std::optional<LineStyle> lineStyleFromExcel(int constant);

struct Font {
    std::string name = "Arial";  // UTF-8
    double size = 10.0;          // points
    bool bold = false;
    bool italic = false;
    auto operator<=>(const Font&) const = default;
};

struct Borders {
    LineStyle left = LineStyle::None;
    LineStyle right = LineStyle::None;
    LineStyle top = LineStyle::None;
    LineStyle bottom = LineStyle::None;
    auto operator<=>(const Borders&) const = default;
};

// What a number format does to a number: shown as a date, with or without the time of day.
struct FormatInfo {
    bool isDate = false;     // days since the epoch shown as a calendar date (or a time)
    bool showsTime = false;  // hours, minutes or seconds appear
    bool showsDate = false;  // day, month or year appear (false for a time of day alone, "h:mm")
    bool isText = false;     // "@": values are kept as text
    char elapsed = 0;        // 'h', 'm' or 's': the leading unit counts the whole duration ("[h]:mm:ss")
    std::uint8_t zeroPadding = 0;  // digits of an integer format made only of zeros ("0000000"): codes, accounts
    bool operator==(const FormatInfo&) const = default;
};
// Classifies a format string by its codes outside quotes, brackets and escapes ("dd.mm.yyyy", "[$-419]d mmm yy",
// "h:mm" are dates; "0.00", "# ##0", "General", "[Red]0" are not). Only the first section counts. "[h]:mm:ss"
// is an elapsed time; "00000" (two to 30 zeros and nothing else) a zero-padded integer.
FormatInfo classifyNumberFormat(std::string_view format);
// Excel's built-in number formats by index as the file formats define them (14 is the short date, 22 the date
// with time, 49 is "@"); an empty view for an index with no built-in format.
std::string_view builtinNumberFormat(int index);

struct Style {
    Font font;
    std::string numberFormat = "General";
    HorizontalAlignment horizontal = HorizontalAlignment::General;
    Borders borders;
    bool wrapText = false;
    auto operator<=>(const Style&) const = default;

    FormatInfo format() const { return classifyNumberFormat(numberFormat); }
};

// One cell's value. Dates are numbers (days since the workbook's epoch) whose style has a date format.
struct CellValue {
    CellKind kind = CellKind::Empty;
    double number = 0.0;          // Number
    bool boolean = false;         // Boolean
    ErrorCode error = ErrorCode::NA;  // Error
    std::string text;             // Text, UTF-8

    static CellValue ofNumber(double v) { CellValue c; c.kind = CellKind::Number; c.number = v; return c; }
    static CellValue ofText(std::string v) { CellValue c; c.kind = CellKind::Text; c.text = std::move(v); return c; }
    static CellValue ofBoolean(bool v) { CellValue c; c.kind = CellKind::Boolean; c.boolean = v; return c; }
    static CellValue ofError(ErrorCode v) { CellValue c; c.kind = CellKind::Error; c.error = v; return c; }
    bool operator==(const CellValue&) const = default;
};

struct Cell {
    std::uint32_t column = 0;  // 0-based
    std::uint32_t style = 0;   // index into Workbook::styles()
    CellValue value;
};

struct Row {
    std::uint32_t index = 0;   // 0-based
    std::vector<Cell> cells;   // sorted by column, no duplicates
};

// A rectangle of cells, 0-based and inclusive.
struct CellRange {
    std::uint32_t firstRow = 0;
    std::uint32_t firstColumn = 0;
    std::uint32_t lastRow = 0;
    std::uint32_t lastColumn = 0;
    bool contains(std::uint32_t row, std::uint32_t column) const
    {
        return row >= firstRow && row <= lastRow && column >= firstColumn && column <= lastColumn;
    }
    bool operator==(const CellRange&) const = default;
};

// A worksheet. Cells are addressed 0-based; rows and cells are kept sorted, so filling in reading order
// (row by row, left to right) appends at the end. A cell that is absent has the sheet's default style and no value.
class Sheet {
public:
    explicit Sheet(std::string name = "Sheet1") : m_name(std::move(name)) {}

    const std::string& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

    // The cell, or nullptr when it was never set.
    const Cell* cell(std::uint32_t row, std::uint32_t column) const;
    // The cell, created (empty, with the default style) when absent.
    // Requires: row < kMaxRows, column < kMaxColumns.
    Cell& cellAt(std::uint32_t row, std::uint32_t column);

    // The value of a cell; an Empty value for an absent one.
    CellValue value(std::uint32_t row, std::uint32_t column) const;
    void setValue(std::uint32_t row, std::uint32_t column, CellValue value)
    {
        cellAt(row, column).value = std::move(value);
    }
    void setNumber(std::uint32_t row, std::uint32_t column, double v) { setValue(row, column, CellValue::ofNumber(v)); }
    void setText(std::uint32_t row, std::uint32_t column, std::string v)
    {
        setValue(row, column, CellValue::ofText(std::move(v)));
    }
    void setBoolean(std::uint32_t row, std::uint32_t column, bool v) { setValue(row, column, CellValue::ofBoolean(v)); }
    void setError(std::uint32_t row, std::uint32_t column, ErrorCode v)
    {
        setValue(row, column, CellValue::ofError(v));
    }

    // The style index of a cell; the default style for an absent one.
    std::uint32_t style(std::uint32_t row, std::uint32_t column) const;
    void setStyle(std::uint32_t row, std::uint32_t column, std::uint32_t style) { cellAt(row, column).style = style; }

    // The style of every cell not set one by one ("all cells" puts). Setting it also restyles every present cell,
    // as a put on all cells does.
    std::uint32_t defaultStyle() const { return m_defaultStyle; }
    void setDefaultStyle(std::uint32_t style, bool restyleCells = true);

    // Rows that hold at least one cell, sorted by index.
    const std::vector<Row>& rows() const { return m_rows; }

    // The last used row and column (0-based) over all present cells, nullopt for a sheet without cells.
    // A present cell counts even when Empty (a formatted blank), as Excel's used range does.
    struct Extent { std::uint32_t lastRow = 0; std::uint32_t lastColumn = 0; };
    std::optional<Extent> usedRange() const;

    const std::vector<CellRange>& merges() const { return m_merges; }
    void addMerge(const CellRange& range) { m_merges.push_back(range); }
    // The merged area holding the cell, nullptr when none.
    const CellRange* mergeAt(std::uint32_t row, std::uint32_t column) const;

    // Reserves room for rows appended in order (readers that know the row count).
    void reserveRows(std::size_t count) { m_rows.reserve(count); }

private:
    std::string m_name;
    std::vector<Row> m_rows;
    std::vector<CellRange> m_merges;
    std::uint32_t m_defaultStyle = 0;
    std::uint32_t m_lastColumn = 0;  // maximum column over present cells, valid when m_rows is not empty
};

// A workbook: sheets, the active one, the date system, document properties and the style table.
// Style 0 always exists (Arial 10, General) and is what new cells and sheets get.
class Workbook {
public:
    Workbook();

    std::vector<Sheet>& sheets() { return m_sheets; }
    const std::vector<Sheet>& sheets() const { return m_sheets; }
    Sheet& addSheet(std::string name);
    std::size_t sheetCount() const { return m_sheets.size(); }

    // Index of the selected tab, 0-based; always < sheetCount() when there are sheets.
    std::size_t activeSheetIndex() const { return m_activeSheet; }
    void setActiveSheetIndex(std::size_t index) { m_activeSheet = index; }
    // Requires: sheetCount() > 0.
    Sheet& activeSheet() { return m_sheets.at(m_activeSheet); }
    const Sheet& activeSheet() const { return m_sheets.at(m_activeSheet); }

    // Dates count days from 1904-01-01 instead of 1899-12-30 (Mac workbooks).
    bool date1904() const { return m_date1904; }
    void setDate1904(bool on) { m_date1904 = on; }

    // Summary information, UTF-8.
    const std::string& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }
    const std::string& subject() const { return m_subject; }
    void setSubject(std::string subject) { m_subject = std::move(subject); }

    const std::vector<Style>& styles() const { return m_styles; }
    // Requires: index < styles().size().
    const Style& style(std::uint32_t index) const { return m_styles.at(index); }
    // The index of an equal style, added when there is none. Use this to restyle a cell:
    //   Style s = wb.style(sheet.style(r, c)); s.font.size = 12; sheet.setStyle(r, c, wb.internStyle(s));
    std::uint32_t internStyle(const Style& style);
    // Appends without looking for an equal one (readers keep the file's own XF order).
    std::uint32_t appendStyle(Style style);
    // Replaces the whole table (a loaded file's styles, in the file's order); an empty table becomes the default.
    void replaceStyles(std::vector<Style> styles);

    // Whether a number in a cell of this style shows as a date.
    FormatInfo formatOf(std::uint32_t styleIndex) const;

private:
    std::vector<Sheet> m_sheets;
    std::size_t m_activeSheet = 0;
    bool m_date1904 = false;
    std::string m_title;
    std::string m_subject;
    std::vector<Style> m_styles;
    std::vector<FormatInfo> m_formats;  // classifyNumberFormat of each style's number format
    std::map<Style, std::uint32_t> m_styleIndex;
};

}  // namespace core::sheet

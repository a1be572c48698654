// SPDX-License-Identifier: MIT
// Objects of the built-in engine: Application, Workbooks, Workbook, Worksheet, Range, Font, Borders.
#include "spreadsheet/builtin_engine.h"

#include "core/sheet/csv_writer.h"
#include "core/sheet/workbook.h"
#include "core/sheet/workbook_file.h"
#include "core/sheet/writer/biff8_writer.h"
#include "core/text/cp1251.h"
#include "core/text/date.h"
#include "core/util/path_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace spreadsheet {
namespace {

namespace fs = std::filesystem;
using core::sheet::CellRange;
using core::sheet::Sheet;
using core::sheet::Style;
using core::sheet::Workbook;

// SaveAs file formats and other constants of the automation model.
constexpr std::int64_t kFormatCsv = 6;
constexpr std::int64_t kFormatWorkbookNormal = -4143;
constexpr std::int64_t kFormatExcel8 = 56;
constexpr std::int64_t kLineStyleNone = -4142;
// Borders(index): edges of a range.
constexpr std::int64_t kEdgeLeft = 7, kEdgeTop = 8, kEdgeBottom = 9, kEdgeRight = 10;
constexpr std::int64_t kInsideVertical = 11, kInsideHorizontal = 12;
// Days between the 1900 and the 1904 date systems.
constexpr double kDate1904Offset = 1462.0;
// A put on more cells than this is refused rather than filling memory; "all cells" puts go to the sheet's default.
constexpr std::uint64_t kMaxCellsPerPut = 10'000'000;

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Outcome fail(std::string reason) { return Outcome::failure(kException, std::move(reason)); }
Outcome badCount() { return Outcome::failure(kBadParamCount); }

// ---- state shared by the objects of one application ----

struct BookState {
    std::string name;                                 // "Книга1", or the file name
    fs::path fullName;                                // the file it was opened from or last saved as; empty for a new one
    std::unique_ptr<core::sheet::WorkbookFile> file;  // the opened file, kept for streaming its sheets
    std::optional<Workbook> model;                    // cells in memory: a new workbook, or loaded on first access
    bool modified = false;                            // cells, formats or sheets changed since the open
    std::size_t activeSheet = 0;
    std::optional<std::string> title;
    std::optional<std::string> subject;
    bool closed = false;

    std::size_t sheetCount() const { return model ? model->sheetCount() : (file ? file->sheetCount() : 0); }
    std::string sheetName(std::size_t index) const
    {
        if (model)
            return model->sheets().at(index).name();
        return file->sheets().at(index).name;
    }

    // The cells in memory, read from the file the first time they are needed.
    core::Status ensureModel()
    {
        if (model)
            return core::Status::ok();
        core::Result<Workbook> loaded = file->load();
        if (!loaded)
            return loaded.status();
        model = std::move(loaded).value();
        if (activeSheet < model->sheetCount())
            model->setActiveSheetIndex(activeSheet);
        return core::Status::ok();
    }
};

struct AppState;
std::mutex g_windowsMutex;
std::map<std::int64_t, std::weak_ptr<AppState>> g_windows;
std::int64_t g_nextWindow = 0x00010010;

struct AppState {
    bool visible = false;
    bool displayAlerts = true;
    bool quit = false;
    std::int64_t hwnd = 0;
    int newBooks = 0;
    std::vector<std::shared_ptr<BookState>> books;
    std::shared_ptr<BookState> active;

    ~AppState()
    {
        std::lock_guard lock(g_windowsMutex);
        g_windows.erase(hwnd);
    }

    void activate(std::shared_ptr<BookState> book)
    {
        books.push_back(book);
        active = std::move(book);
    }
    void close(const std::shared_ptr<BookState>& book)
    {
        book->closed = true;
        std::erase(books, book);
        if (active == book)
            active = books.empty() ? nullptr : books.back();
    }
};

std::shared_ptr<AppState> newApplication()
{
    auto app = std::make_shared<AppState>();
    std::lock_guard lock(g_windowsMutex);
    app->hwnd = g_nextWindow;
    g_nextWindow += 0x10;
    g_windows[app->hwnd] = app;
    return app;
}

// ---- the objects ----

class EngineObject : public Dispatch {
public:
    Outcome invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args) final
    {
        if (m_app->quit)
            return Outcome::failure(kDisconnected, "Приложение уже завершило работу");
        try {
            return dispatch(lower(member), kind, args);
        } catch (const std::bad_alloc&) {
            return Outcome::failure(kOutOfMemory, "Не хватает памяти");
        } catch (const std::exception& error) {
            return fail(error.what());
        }
    }

protected:
    explicit EngineObject(std::shared_ptr<AppState> app) : m_app(std::move(app)) {}
    virtual Outcome dispatch(const std::string& member, InvokeKind kind, std::span<const Variant> args) = 0;

    using Getter = std::function<Outcome()>;
    using Setter = std::function<Outcome(const Variant&)>;
    // A property without index arguments; an empty setter makes it read-only.
    static Outcome property(InvokeKind kind, std::span<const Variant> args, const Getter& get, const Setter& set = {})
    {
        if (kind == InvokeKind::Put) {
            if (!set)
                return Outcome::failure(kMemberNotFound);
            if (args.size() != 1)
                return badCount();
            return set(args[0]);
        }
        if (!args.empty())
            return badCount();
        return get();
    }

    std::shared_ptr<AppState> m_app;
};

// A rectangle of one sheet, or all of its cells.
struct RangeRef {
    std::shared_ptr<BookState> book;
    std::size_t sheet = 0;
    CellRange area;
    bool all = false;

    std::uint64_t cellCount() const
    {
        return std::uint64_t{area.lastRow - area.firstRow + 1} * (area.lastColumn - area.firstColumn + 1);
    }
};

Outcome checkBook(const BookState& book)
{
    if (book.closed)
        return fail("Книга «" + book.name + "» закрыта");
    return Outcome::ok();
}

// The model's sheet of a range, loading the file's cells on first access.
core::Result<Sheet*> sheetOf(RangeRef& ref)
{
    if (ref.book->closed)
        return core::Status::invalidFormat("Книга «" + ref.book->name + "» закрыта");
    if (core::Status status = ref.book->ensureModel(); !status)
        return status;
    if (ref.sheet >= ref.book->model->sheetCount())
        return core::Status::invalidFormat("Лист не существует");
    return &ref.book->model->sheets()[ref.sheet];
}

// Which edges of a cell a border put reaches, by the cell's place in the range.
struct EdgeMask {
    bool left = false, right = false, top = false, bottom = false;
    auto operator<=>(const EdgeMask&) const = default;
};

// Applies `change` to the style of every cell of the range (for all cells: the sheet's default and every
// present cell), keeping each cell's other attributes.
core::Status restyle(RangeRef& ref, const std::function<void(Style&, const EdgeMask&)>& change,
                     const std::function<EdgeMask(std::uint32_t, std::uint32_t)>& edgesAt = {})
{
    core::Result<Sheet*> sheetResult = sheetOf(ref);
    if (!sheetResult)
        return sheetResult.status();
    Sheet& sheet = **sheetResult;
    Workbook& book = *ref.book->model;
    std::map<std::pair<std::uint32_t, EdgeMask>, std::uint32_t> memo;
    auto restyled = [&](std::uint32_t style, const EdgeMask& edges) {
        auto key = std::make_pair(style, edges);
        if (auto it = memo.find(key); it != memo.end())
            return it->second;
        Style s = book.style(style);
        change(s, edges);
        const std::uint32_t index = book.internStyle(s);
        memo.emplace(key, index);
        return index;
    };
    const EdgeMask every{true, true, true, true};
    if (ref.all) {
        sheet.setDefaultStyle(restyled(sheet.defaultStyle(), every), false);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> present;
        for (const core::sheet::Row& row : sheet.rows())
            for (const core::sheet::Cell& cell : row.cells)
                present.emplace_back(row.index, cell.column);
        for (auto [r, c] : present)
            sheet.setStyle(r, c, restyled(sheet.style(r, c), every));
    } else {
        if (ref.cellCount() > kMaxCellsPerPut)
            return core::Status::limitExceeded("Слишком большой диапазон ячеек");
        for (std::uint32_t r = ref.area.firstRow; r <= ref.area.lastRow; ++r)
            for (std::uint32_t c = ref.area.firstColumn; c <= ref.area.lastColumn; ++c)
                sheet.setStyle(r, c, restyled(sheet.style(r, c), edgesAt ? edgesAt(r, c) : every));
    }
    ref.book->modified = true;
    return core::Status::ok();
}

Outcome fromStatus(const core::Status& status)
{
    if (status)
        return Outcome::ok();
    return fail(status.message());
}

// The one value every cell of the range shares, or Empty when they differ (as automation answers Null).
Outcome commonStyleValue(RangeRef& ref, const std::function<Variant(const Style&)>& read)
{
    core::Result<Sheet*> sheetResult = sheetOf(ref);
    if (!sheetResult)
        return fail(sheetResult.status().message());
    const Sheet& sheet = **sheetResult;
    const Workbook& book = *ref.book->model;
    if (ref.all)
        return Outcome::ok(read(book.style(sheet.defaultStyle())));
    if (ref.cellCount() > kMaxCellsPerPut)
        return fail("Слишком большой диапазон ячеек");
    std::optional<Variant> common;
    for (std::uint32_t r = ref.area.firstRow; r <= ref.area.lastRow; ++r) {
        for (std::uint32_t c = ref.area.firstColumn; c <= ref.area.lastColumn; ++c) {
            Variant v = read(book.style(sheet.style(r, c)));
            if (!common)
                common = v;
            else if (!(*common == v))
                return Outcome::ok();
        }
    }
    return Outcome::ok(common.value_or(Variant()));
}

class FontObject final : public EngineObject {
public:
    FontObject(std::shared_ptr<AppState> app, RangeRef ref) : EngineObject(std::move(app)), m_ref(std::move(ref)) {}
    std::string typeName() const override { return "Font"; }

private:
    Outcome dispatch(const std::string& member, InvokeKind kind, std::span<const Variant> args) override
    {
        if (member == "name")
            return property(kind, args, [&] { return commonStyleValue(m_ref, [](const Style& s) { return Variant(s.font.name); }); },
                            [&](const Variant& v) {
                                if (v.type() != VariantType::Text || v.toText().empty())
                                    return Outcome::failure(kTypeMismatch);
                                const std::string name = v.toText();
                                return fromStatus(restyle(m_ref, [&](Style& s, const EdgeMask&) { s.font.name = name; }));
                            });
        if (member == "size")
            return property(kind, args, [&] { return commonStyleValue(m_ref, [](const Style& s) { return Variant(s.font.size); }); },
                            [&](const Variant& v) {
                                const double size = v.toDouble();
                                if (!v.isNumeric() && v.type() != VariantType::Text)
                                    return Outcome::failure(kTypeMismatch);
                                if (!(size >= 1.0 && size <= 409.0))
                                    return fail("Размер шрифта должен быть от 1 до 409");
                                return fromStatus(restyle(m_ref, [&](Style& s, const EdgeMask&) { s.font.size = size; }));
                            });
        if (member == "bold" || member == "italic") {
            const bool bold = member == "bold";
            return property(kind, args,
                            [&] { return commonStyleValue(m_ref, [bold](const Style& s) { return Variant(bold ? s.font.bold : s.font.italic); }); },
                            [&](const Variant& v) {
                                const bool on = v.toLogical();
                                return fromStatus(restyle(m_ref, [&](Style& s, const EdgeMask&) { (bold ? s.font.bold : s.font.italic) = on; }));
                            });
        }
        return Outcome::failure(kUnknownName);
    }

    RangeRef m_ref;
};

class BordersObject final : public EngineObject {
public:
    // `edge` 0 stands for the whole Borders collection: every edge of every cell.
    BordersObject(std::shared_ptr<AppState> app, RangeRef ref, std::int64_t edge)
        : EngineObject(std::move(app)), m_ref(std::move(ref)), m_edge(edge) {}
    std::string typeName() const override { return m_edge ? "Border" : "Borders"; }

private:
    EdgeMask edgesAt(std::uint32_t r, std::uint32_t c) const
    {
        const CellRange& a = m_ref.area;
        switch (m_edge) {
        case kEdgeLeft: return {c == a.firstColumn, false, false, false};
        case kEdgeRight: return {false, c == a.lastColumn, false, false};
        case kEdgeTop: return {false, false, r == a.firstRow, false};
        case kEdgeBottom: return {false, false, false, r == a.lastRow};
        case kInsideVertical: return {c > a.firstColumn, c < a.lastColumn, false, false};
        case kInsideHorizontal: return {false, false, r > a.firstRow, r < a.lastRow};
        default: return {true, true, true, true};
        }
    }

    Outcome dispatch(const std::string& member, InvokeKind kind, std::span<const Variant> args) override
    {
        if (member == "item" && m_edge == 0 && kind != InvokeKind::Put) {
            if (args.size() != 1)
                return badCount();
            return edgeObject(args[0]);
        }
        if (member == "linestyle") {
            return property(kind, args,
                            [&] {
                                return commonStyleValue(m_ref, [](const Style& s) {
                                    return Variant(static_cast<std::int64_t>(s.borders.left == core::sheet::LineStyle::None ? kLineStyleNone : 1));
                                });
                            },
                            [&](const Variant& v) {
                                if (!v.isNumeric())
                                    return Outcome::failure(kTypeMismatch);
                                const std::int64_t constant = v.toInteger();
                                std::optional<core::sheet::LineStyle> line = constant == kLineStyleNone
                                    ? std::optional(core::sheet::LineStyle::None)
                                    : core::sheet::lineStyleFromExcel(static_cast<int>(constant));
                                if (!line)
                                    return fail("Недопустимый тип линии: " + std::to_string(constant));
                                auto change = [line](Style& s, const EdgeMask& e) {
                                    if (e.left) s.borders.left = *line;
                                    if (e.right) s.borders.right = *line;
                                    if (e.top) s.borders.top = *line;
                                    if (e.bottom) s.borders.bottom = *line;
                                };
                                return fromStatus(restyle(m_ref, change, [this](std::uint32_t r, std::uint32_t c) { return edgesAt(r, c); }));
                            });
        }
        return Outcome::failure(kUnknownName);
    }

public:
    Outcome edgeObject(const Variant& index)
    {
        const std::int64_t edge = index.toInteger();
        if (edge < kEdgeLeft || edge > kInsideHorizontal)
            return fail("Недопустимый номер границы: " + std::to_string(edge));
        return Outcome::ok(Variant(std::shared_ptr<Dispatch>(std::make_shared<BordersObject>(m_app, m_ref, edge))));
    }

private:
    RangeRef m_ref;
    std::int64_t m_edge;
};

class RangeObject final : public EngineObject {
public:
    RangeObject(std::shared_ptr<AppState> app, RangeRef ref) : EngineObject(std::move(app)), m_ref(std::move(ref)) {}
    std::string typeName() const override { return "Range"; }
    const RangeRef& ref() const { return m_ref; }

private:
    Outcome dispatch(const std::string& member, InvokeKind kind, std::span<const Variant> args) override
    {
        if (Outcome book = checkBook(*m_ref.book); !book.isOk())
            return book;
        if (member == "font")
            return property(kind, args, [&] { return Outcome::ok(Variant(std::shared_ptr<Dispatch>(std::make_shared<FontObject>(m_app, m_ref)))); });
        if (member == "borders") {
            auto borders = std::make_shared<BordersObject>(m_app, m_ref, 0);
            if (kind != InvokeKind::Put && args.size() == 1)
                return borders->edgeObject(args[0]);
            return property(kind, args, [&] { return Outcome::ok(Variant(std::shared_ptr<Dispatch>(borders))); });
        }
        if (member == "value")
            return property(kind, args, [&] { return value(); }, [&](const Variant& v) { return putValue(v); });
        if (member == "numberformat")
            return property(kind, args,
                            [&] { return commonStyleValue(m_ref, [](const Style& s) { return Variant(s.numberFormat); }); },
                            [&](const Variant& v) {
                                if (v.isObject())
                                    return Outcome::failure(kTypeMismatch);
                                const std::string format = v.toText();
                                return fromStatus(restyle(m_ref, [&](Style& s, const EdgeMask&) { s.numberFormat = format; }));
                            });
        if (member == "horizontalalignment")
            return property(kind, args,
                            [&] {
                                return commonStyleValue(m_ref, [](const Style& s) {
                                    return Variant(static_cast<std::int64_t>(core::sheet::excelConstant(s.horizontal)));
                                });
                            },
                            [&](const Variant& v) {
                                if (!v.isNumeric())
                                    return Outcome::failure(kTypeMismatch);
                                auto alignment = core::sheet::horizontalAlignmentFromExcel(static_cast<int>(v.toInteger()));
                                if (!alignment)
                                    return fail("Недопустимое выравнивание: " + std::to_string(v.toInteger()));
                                return fromStatus(restyle(m_ref, [&](Style& s, const EdgeMask&) { s.horizontal = *alignment; }));
                            });
        if (member == "mergecells")
            return property(kind, args, [&] { return mergeState(); }, [&](const Variant& v) { return merge(v.toLogical()); });
        if (member == "row" || member == "column") {
            const bool row = member == "row";
            return property(kind, args, [&] {
                return Outcome::ok(Variant(std::int64_t{row ? m_ref.area.firstRow : m_ref.area.firstColumn} + 1));
            });
        }
        return Outcome::failure(kUnknownName);
    }

    Outcome value()
    {
        if (m_ref.all || m_ref.cellCount() != 1)
            return fail("Значение диапазона из нескольких ячеек не поддерживается");
        core::Result<Sheet*> sheetResult = sheetOf(m_ref);
        if (!sheetResult)
            return fail(sheetResult.status().message());
        const Sheet& sheet = **sheetResult;
        const Workbook& book = *m_ref.book->model;
        const std::uint32_t r = m_ref.area.firstRow, c = m_ref.area.firstColumn;
        const core::sheet::CellValue value = sheet.value(r, c);
        switch (value.kind) {
        case core::sheet::CellKind::Empty: return Outcome::ok();
        case core::sheet::CellKind::Text: return Outcome::ok(Variant(value.text));
        case core::sheet::CellKind::Boolean: return Outcome::ok(Variant(value.boolean));
        case core::sheet::CellKind::Error: return Outcome::ok(Variant(std::string(core::sheet::errorText(value.error))));
        case core::sheet::CellKind::Number:
            if (book.style(sheet.style(r, c)).format().isDate)
                return Outcome::ok(Variant(DateTime{value.number + (book.date1904() ? kDate1904Offset : 0.0)}));
            return Outcome::ok(Variant(value.number));
        }
        return Outcome::ok();
    }

    Outcome putValue(const Variant& v)
    {
        if (v.isObject())
            return Outcome::failure(kTypeMismatch);
        if (m_ref.all || m_ref.cellCount() > kMaxCellsPerPut)
            return fail("Слишком большой диапазон ячеек");
        core::Result<Sheet*> sheetResult = sheetOf(m_ref);
        if (!sheetResult)
            return fail(sheetResult.status().message());
        Sheet& sheet = **sheetResult;
        Workbook& book = *m_ref.book->model;
        for (std::uint32_t r = m_ref.area.firstRow; r <= m_ref.area.lastRow; ++r) {
            for (std::uint32_t c = m_ref.area.firstColumn; c <= m_ref.area.lastColumn; ++c) {
                switch (v.type()) {
                case VariantType::Empty: sheet.setValue(r, c, {}); break;
                case VariantType::Logical: sheet.setBoolean(r, c, v.toLogical()); break;
                case VariantType::Integer:
                case VariantType::Double: sheet.setNumber(r, c, v.toDouble()); break;
                case VariantType::Text: sheet.setText(r, c, v.toText()); break;
                case VariantType::Date: putDate(book, sheet, r, c, v.toDate()); break;
                case VariantType::Object: break;
                }
            }
        }
        m_ref.book->modified = true;
        return Outcome::ok();
    }

    // A date goes in as text when the cell's format is text ("@"), otherwise as a serial number in a date format.
    static void putDate(Workbook& book, Sheet& sheet, std::uint32_t r, std::uint32_t c, const DateTime& date)
    {
        const Style& style = book.style(sheet.style(r, c));
        const double fraction = date.serial - std::floor(date.serial);
        const long seconds = std::lround(fraction * 86400.0);
        const core::sheet::FormatInfo info = style.format();
        if (info.isText) {
            std::string text = core::text::formatDateLong(date.date());
            if (seconds > 0 && seconds < 86400) {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, " %02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
                text += buffer;
            }
            sheet.setText(r, c, std::move(text));
            return;
        }
        sheet.setNumber(r, c, date.serial - (book.date1904() ? kDate1904Offset : 0.0));
        if (!info.isDate) {
            Style dated = style;
            dated.numberFormat = seconds > 0 ? "dd.mm.yyyy h:mm" : "dd.mm.yyyy";
            sheet.setStyle(r, c, book.internStyle(dated));
        }
    }

    Outcome mergeState()
    {
        core::Result<Sheet*> sheetResult = sheetOf(m_ref);
        if (!sheetResult)
            return fail(sheetResult.status().message());
        const Sheet& sheet = **sheetResult;
        const CellRange& a = m_ref.area;
        bool any = false, whole = false;
        for (const CellRange& m : sheet.merges()) {
            const bool overlaps = !(m.lastRow < a.firstRow || m.firstRow > a.lastRow || m.lastColumn < a.firstColumn ||
                                    m.firstColumn > a.lastColumn);
            any = any || overlaps;
            whole = whole || (m.firstRow <= a.firstRow && m.lastRow >= a.lastRow && m.firstColumn <= a.firstColumn &&
                              m.lastColumn >= a.lastColumn);
        }
        if (whole)
            return Outcome::ok(Variant(true));
        return any ? Outcome::ok() : Outcome::ok(Variant(false));
    }

    // Merging keeps the value of the top-left cell only (alerts off) and replaces merged areas it overlaps;
    // unmerging removes the areas that overlap the range.
    Outcome merge(bool on)
    {
        if (m_ref.all)
            return fail("Нельзя объединить все ячейки листа");
        core::Result<Sheet*> sheetResult = sheetOf(m_ref);
        if (!sheetResult)
            return fail(sheetResult.status().message());
        Sheet& sheet = **sheetResult;
        const CellRange a = m_ref.area;
        auto overlaps = [&](const CellRange& m) {
            return !(m.lastRow < a.firstRow || m.firstRow > a.lastRow || m.lastColumn < a.firstColumn ||
                     m.firstColumn > a.lastColumn);
        };
        const bool anyOverlap = std::any_of(sheet.merges().begin(), sheet.merges().end(), overlaps);
        if (anyOverlap) {
            // The model only appends merged areas, so the sheet is rebuilt without the overlapping ones.
            Sheet rebuilt(sheet.name());
            rebuilt.setDefaultStyle(sheet.defaultStyle(), false);
            for (const core::sheet::Row& row : sheet.rows())
                for (const core::sheet::Cell& cell : row.cells)
                    rebuilt.cellAt(row.index, cell.column) = cell;
            for (const CellRange& m : sheet.merges())
                if (!overlaps(m))
                    rebuilt.addMerge(m);
            sheet = std::move(rebuilt);
        }
        if (on && m_ref.cellCount() > 1) {
            if (m_ref.cellCount() > kMaxCellsPerPut)
                return fail("Слишком большой диапазон ячеек");
            std::vector<std::pair<std::uint32_t, std::uint32_t>> covered;
            for (const core::sheet::Row& row : sheet.rows()) {
                if (row.index < a.firstRow || row.index > a.lastRow)
                    continue;
                for (const core::sheet::Cell& cell : row.cells)
                    if (a.contains(row.index, cell.column) && !(row.index == a.firstRow && cell.column == a.firstColumn) &&
                        cell.value.kind != core::sheet::CellKind::Empty)
                        covered.emplace_back(row.index, cell.column);
            }
            for (auto [r, c] : covered)
                sheet.setValue(r, c, {});
            sheet.addMerge(a);
        }
        m_ref.book->modified = true;
        return Outcome::ok();
    }

    RangeRef m_ref;
};

// "A1", "$B$12", "AA3" → 0-based row and column.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parseCell(std::string_view text)
{
    std::size_t i = 0;
    auto skipDollar = [&] {
        if (i < text.size() && text[i] == '$')
            ++i;
    };
    skipDollar();
    std::uint64_t column = 0;
    std::size_t letters = 0;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
        column = column * 26 + static_cast<std::uint64_t>(std::toupper(static_cast<unsigned char>(text[i])) - 'A' + 1);
        ++i;
        if (++letters > 3)
            return std::nullopt;
    }
    skipDollar();
    std::uint64_t row = 0;
    std::size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        row = row * 10 + static_cast<std::uint64_t>(text[i] - '0');
        ++i;
        if (++digits > 7)
            return std::nullopt;
    }
    if (i != text.size() || letters == 0 || digits == 0 || row == 0 || row > core::sheet::kMaxRows ||
        column > core::sheet::kMaxColumns)
        return std::nullopt;
    return std::make_pair(static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(column - 1));
}

class WorksheetObject final : public EngineObject {
public:
    WorksheetObject(std::shared_ptr<AppState> app, std::shared_ptr<BookState> book, std::size_t index)
        : EngineObject(std::move(app)), m_book(std::move(book)), m_index(index) {}
    std::string typeName() const override { return "Worksheet"; }

private:
    Outcome rangeObject(CellRange area, bool all = false)
    {
        RangeRef ref{m_book, m_index, area, all};
        return Outcome::ok(Variant(std::shared_ptr<Dispatch>(std::make_shared<RangeObject>(m_app, std::move(ref)))));
    }

    static std::optional<std::uint32_t> index(const Variant& v, std::uint32_t limit)
    {
        if (!v.isNumeric() && v.type() != VariantType::Text)
            return std::nullopt;
        const double x = v.toDouble();
        if (!(x >= 1.0 && x <= limit) || x != std::floor(x))
            return std::nullopt;
        return static_cast<std::uint32_t>(x) - 1;
    }

    // A corner of Range(): a cell or range object of this sheet, or an address text.
    std::optional<CellRange> area(const Variant& v) const
    {
        if (v.isObject()) {
            auto* range = dynamic_cast<RangeObject*>(v.toObject().dispatch().get());
            if (!range || range->ref().book != m_book || range->ref().sheet != m_index || range->ref().all)
                return std::nullopt;
            return range->ref().area;
        }
        if (v.type() != VariantType::Text)
            return std::nullopt;
        const std::string text = v.toText();
        const std::size_t colon = text.find(':');
        auto first = parseCell(std::string_view(text).substr(0, colon));
        auto last = colon == std::string::npos ? first : parseCell(std::string_view(text).substr(colon + 1));
        if (!first || !last)
            return std::nullopt;
        return CellRange{std::min(first->first, last->first), std::min(first->second, last->second),
                         std::max(first->first, last->first), std::max(first->second, last->second)};
    }

    Outcome dispatch(const std::string& member, InvokeKind kind, std::span<const Variant> args) override
    {
        if (Outcome book = checkBook(*m_book); !book.isOk())
            return book;
        if (m_index >= m_book->sheetCount())
            return fail("Лист не существует");
        if (member == "cells") {
            if (kind == InvokeKind::Put)
                return Outcome::failure(kMemberNotFound);
            if (args.empty())
                return rangeObject({0, 0, core::sheet::kMaxRows - 1, core::sheet::kMaxColumns - 1}, true);
            if (args.size() != 2)
                return badCount();
            auto row = index(args[0], core::sheet::kMaxRows);
            auto column = index(args[1], core::sheet::kMaxColumns);
            if (!column && args[1].type() == VariantType::Text)
                if (auto cell = parseCell(args[1].toText() + "1"))
                    column = cell->second;
            if (!row || !column)
                return fail("Недопустимый адрес ячейки");
            return rangeObject({*row, *column, *row, *column});
        }
        if (member == "range") {
            if (kind == InvokeKind::Put)
                return Outcome::failure(kMemberNotFound);
            if (args.empty() || args.size() > 2)
                return badCount();
            auto first = area(args[0]);
            auto last = args.size() == 2 ? area(args[1]) : first;
            if (!first || !last)
                return fail("Недопустимый диапазон");
            return rangeObject({std::min(first->firstRow, last->firstRow), std::min(first->firstColumn, last->firstColumn),
                                std::max(first->lastRow, last->lastRow), std::max(first->lastColumn, last->lastColumn)});
        }
        if (member == "name")
            return property(kind, args, [&] { return Outcome::ok(Variant(m_book->sheetName(m_index))); },
                            [&](const Variant& v) {
                                if (v.type() != VariantType::Text || v.toText().empty())
                                    return Outcome::failure(kTypeMismatch);
                                if (core::Status status = m_book->ensureModel(); !status)
                                    return fail(status.message());
                                m_book->model->sheets()[m_index].setName(v.toText());
                                m_book->modified = true;
                                return Outcome::ok();
                            });
        if (member == "activate" || member == "select") {
            if (kind == InvokeKind::Put)
                return Outcome::failure(kMemberNotFound);
            m_book->activeSheet = m_index;
            if (m_book->model)
                m_book->model->setActiveSheetIndex(m_index);
            return Outcome::ok();
        }
        if (member == "index")
            return property(kind, args, [&] { return Outcome::ok(Variant(static_cast<std::int64_t>(m_index + 1))); });
        return Outcome::failure(kUnknownName);
    }

    std::shared_ptr<BookState> m_book;
    std::size_t m_index;
};

Outcome sheetObject(const std::shared_ptr<AppState>& app, const std::shared_ptr<BookState>& book, std::size_t index)
{
    if (!book || index >= book->sheetCount())
        return Outcome::ok(Variant(Object()));
    return Outcome::ok(Variant(std::shared_ptr<Dispatch>(std::make_shared<WorksheetObject>(app, book, index))));
}

class WorkbookObject final : public EngineObject {
public:
    WorkbookObject(std::shared_ptr<AppState> app, std::shared_ptr<BookState> book)
        : EngineObject(std::move(app)), m_book(std::move(book)) {}
    std::string typeName() const override { return "Workbook"; }

private:
    Outcome dispatch(const std::string& member, InvokeKind kind, std::span<const Variant> args) override
    {
        if (Outcome book = checkBook(*m_book); !book.isOk())
            return book;
        if (member == "title" || member == "subject") {
            std::optional<std::string>& field = member == "title" ? m_book->title : m_book->subject;
            const bool title = member == "title";
            return property(kind, args,
                            [&] {
                                if (field)
                                    return Outcome::ok(Variant(*field));
                                if (m_book->model)
                                    return Outcome::ok(Variant(title ? m_book->model->title() : m_book->model->subject()));
                                return Outcome::ok(Variant(std::string()));
                            },
                            [&](const Variant& v) {
                                if (v.isObject())
                                    return Outcome::failure(kTypeMismatch);
                                field = v.toText();
                                return Outcome::ok();
                            });
        }
        if (member == "saveas") {
            if (kind == InvokeKind::Put)
                return Outcome::failure(kMemberNotFound);
            if (args.empty() || args.size() > 12)
                return badCount();
            if (args[0].type() != VariantType::Text || args[0].toText().empty())
                return Outcome::failure(kTypeMismatch);
            std::int64_t format = kFormatWorkbookNormal;
            if (args.size() >= 2 && !args[1].isEmpty()) {
                if (!args[1].isNumeric())
                    return Outcome::failure(kTypeMismatch);
                format = args[1].toInteger();
            }
            return saveAs(core::pathFromUtf8(args[0].toText()), format);
        }
        if (member == "close") {
            if (kind == InvokeKind::Put)
                return Outcome::failure(kMemberNotFound);
            if (args.size() > 3)
                return badCount();
            if (!args.empty() && args[0].toLogical()) {
                if (m_book->fullName.empty())
                    return fail("Книга «" + m_book->name + "» ещё не сохранялась");
                if (Outcome saved = saveAs(m_book->fullName, kFormatWorkbookNormal); !saved.isOk())
                    return saved;
            }
            m_app->close(m_book);
            return Outcome::ok();
        }
        if (member == "name")
            return property(kind, args, [&] { return Outcome::ok(Variant(m_book->name)); });
        if (member == "fullname")
            return property(kind, args, [&] {
                return Outcome::ok(Variant(m_book->fullName.empty() ? m_book->name : core::utf8Of(m_book->fullName)));
            });
        if (member == "activesheet")
            return property(kind, args, [&] { return sheetObject(m_app, m_book, m_book->activeSheet); });
        if (member == "worksheets" || member == "sheets") {
            if (kind == InvokeKind::Put)
                return Outcome::failure(kMemberNotFound);
            if (args.size() != 1)
                return badCount();
            if (args[0].type() == VariantType::Text) {
                for (std::size_t i = 0; i < m_book->sheetCount(); ++i)
                    if (core::text::equalsIgnoringCase(m_book->sheetName(i), args[0].toText()))
                        return sheetObject(m_app, m_book, i);
                return fail("Нет листа «" + args[0].toText() + "»");
            }
            const std::int64_t i = args[0].toInteger();
            if (i < 1 || static_cast<std::size_t>(i) > m_book->sheetCount())
                return fail("Нет листа с номером " + std::to_string(i));
            return sheetObject(m_app, m_book, static_cast<std::size_t>(i - 1));
        }
        return Outcome::failure(kUnknownName);
    }

    Outcome saveAs(const fs::path& target, std::int64_t format)
    {
        std::error_code ec;
        fs::path path = fs::absolute(target, ec);
        if (ec)
            path = target;
        if (format == kFormatCsv) {
            core::Status status;
            if (m_book->file && !m_book->modified)
                status = core::sheet::saveCsv(*m_book->file, path, m_book->activeSheet);  // streamed from the file
            else if (m_book->model)
                status = core::sheet::saveCsv(*m_book->model, path, m_book->activeSheet);
            else
                status = core::Status::invalidFormat("в книге нет листов");
            if (!status)
                return fail(savingFailure(path, status));
        } else if (format == kFormatWorkbookNormal || format == kFormatExcel8) {
            if (core::Status status = m_book->ensureModel(); !status)
                return fail(savingFailure(path, status));
            Workbook& model = *m_book->model;
            if (m_book->title)
                model.setTitle(*m_book->title);
            if (m_book->subject)
                model.setSubject(*m_book->subject);
            if (model.sheetCount() > 0)
                model.setActiveSheetIndex(std::min(m_book->activeSheet, model.sheetCount() - 1));
            if (core::Status status = core::sheet::writer::writeXlsFile(model, path); !status)
                return fail(savingFailure(path, status));
        } else {
            return fail("Формат файла " + std::to_string(format) + " не поддерживается: сохраняются 6 (CSV) и -4143 (XLS)");
        }
        m_book->fullName = path;
        m_book->name = core::utf8Of(path.filename());
        return Outcome::ok();
    }

    static std::string savingFailure(const fs::path& path, const core::Status& status)
    {
        const std::string file = core::utf8Of(path);
        std::string reason = "Не удалось сохранить книгу в файл " + file;
        if (!status.message().empty())
            reason += ": " + status.message();
        return reason;
    }

    std::shared_ptr<BookState> m_book;
};

Outcome bookObject(const std::shared_ptr<AppState>& app, const std::shared_ptr<BookState>& book)
{
    if (!book)
        return Outcome::ok(Variant(Object()));
    return Outcome::ok(Variant(std::shared_ptr<Dispatch>(std::make_shared<WorkbookObject>(app, book))));
}

class WorkbooksObject final : public EngineObject {
public:
    explicit WorkbooksObject(std::shared_ptr<AppState> app) : EngineObject(std::move(app)) {}
    std::string typeName() const override { return "Workbooks"; }

private:
    Outcome dispatch(const std::string& member, InvokeKind kind, std::span<const Variant> args) override
    {
        if (member == "open") {
            if (kind == InvokeKind::Put)
                return Outcome::failure(kMemberNotFound);
            if (args.empty() || args.size() > 15)
                return badCount();
            if (args[0].type() != VariantType::Text)
                return Outcome::failure(kTypeMismatch);
            return open(core::pathFromUtf8(args[0].toText()));
        }
        if (member == "add") {
            if (kind == InvokeKind::Put)
                return Outcome::failure(kMemberNotFound);
            if (args.size() > 1)
                return badCount();
            if (!args.empty() && !args[0].isEmpty())
                return fail("Шаблоны новых книг не поддерживаются");
            auto book = std::make_shared<BookState>();
            book->name = "Книга" + std::to_string(++m_app->newBooks);
            book->model.emplace();
            book->model->addSheet("Лист1");
            m_app->activate(book);
            return bookObject(m_app, book);
        }
        if (member == "count")
            return property(kind, args, [&] { return Outcome::ok(Variant(static_cast<std::int64_t>(m_app->books.size()))); });
        if (member == "item") {
            if (kind == InvokeKind::Put)
                return Outcome::failure(kMemberNotFound);
            if (args.size() != 1)
                return badCount();
            const std::int64_t i = args[0].toInteger();
            if (i < 1 || static_cast<std::size_t>(i) > m_app->books.size())
                return fail("Нет книги с номером " + std::to_string(i));
            return bookObject(m_app, m_app->books[static_cast<std::size_t>(i - 1)]);
        }
        return Outcome::failure(kUnknownName);
    }

    Outcome open(const fs::path& given)
    {
        std::error_code ec;
        fs::path path = fs::absolute(given, ec);
        if (ec)
            path = given;
        core::Result<std::unique_ptr<core::sheet::WorkbookFile>> file = core::sheet::openWorkbookFile(path);
        if (!file) {
            std::string reason = file.status().message();
            const std::string name = core::utf8Of(path.filename());
            if (reason.find(name) == std::string::npos)
                reason += " (" + core::utf8Of(path) + ")";
            return fail(reason);
        }
        auto book = std::make_shared<BookState>();
        book->file = std::move(file).value();
        book->fullName = path;
        book->name = core::utf8Of(path.filename());
        book->activeSheet = book->file->activeSheet();
        m_app->activate(book);
        return bookObject(m_app, book);
    }
};

class ApplicationObject final : public EngineObject {
public:
    explicit ApplicationObject(std::shared_ptr<AppState> app) : EngineObject(std::move(app)) {}
    std::string typeName() const override { return "Application"; }

private:
    Outcome dispatch(const std::string& member, InvokeKind kind, std::span<const Variant> args) override
    {
        if (member == "visible" || member == "displayalerts") {
            bool& flag = member == "visible" ? m_app->visible : m_app->displayAlerts;
            return property(kind, args, [&] { return Outcome::ok(Variant(flag)); },
                            [&](const Variant& v) {
                                if (v.isObject())
                                    return Outcome::failure(kTypeMismatch);
                                flag = v.toLogical();
                                return Outcome::ok();
                            });
        }
        if (member == "version")
            return property(kind, args, [] { return Outcome::ok(Variant(kEngineVersion)); });
        if (member == "name")
            return property(kind, args, [] { return Outcome::ok(Variant("Встроенный модуль таблиц")); });
        if (member == "hwnd")
            return property(kind, args, [&] { return Outcome::ok(Variant(m_app->hwnd)); });
        if (member == "workbooks")
            return property(kind, args, [&] {
                return Outcome::ok(Variant(std::shared_ptr<Dispatch>(std::make_shared<WorkbooksObject>(m_app))));
            });
        if (member == "activeworkbook")
            return property(kind, args, [&] { return bookObject(m_app, m_app->active); });
        if (member == "activesheet")
            return property(kind, args, [&] {
                return sheetObject(m_app, m_app->active, m_app->active ? m_app->active->activeSheet : 0);
            });
        if (member == "quit") {
            if (kind == InvokeKind::Put)
                return Outcome::failure(kMemberNotFound);
            if (!args.empty())
                return badCount();
            // Unsaved work is dropped; every object of this application is disconnected from now on.
            for (const auto& book : m_app->books)
                book->closed = true;
            m_app->books.clear();
            m_app->active.reset();
            m_app->quit = true;
            return Outcome::ok();
        }
        return Outcome::failure(kUnknownName);
    }
};

}  // namespace

ServerFactory builtinApplicationFactory()
{
    return [](HResult& code) -> std::shared_ptr<Dispatch> {
        code = kOk;
        return std::make_shared<ApplicationObject>(newApplication());
    };
}

std::optional<std::filesystem::path> workbookOfWindow(std::int64_t hwnd)
{
    std::shared_ptr<AppState> app;
    {
        std::lock_guard lock(g_windowsMutex);
        auto it = g_windows.find(hwnd);
        if (it == g_windows.end())
            return std::nullopt;
        app = it->second.lock();
    }
    if (!app || app->quit || !app->active || app->active->fullName.empty())
        return std::nullopt;
    return app->active->fullName;
}

}  // namespace spreadsheet

// SPDX-License-Identifier: MIT
// Range: a rectangle of cells, or all of a sheet's, with its value, formats and merging.
#include "spreadsheet/engine/object.h"

#include "core/text/date.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace spreadsheet::engine {

namespace {

using core::sheet::CellRange;
using core::sheet::Sheet;
using core::sheet::Style;
using core::sheet::Workbook;

// Answers for a rectangle of cells: its value, number format, alignment, merging and position, and
// the way to its Font and Borders objects. Each call first passes the closed-book check in
// dispatch and then goes through the member table. Format members work on style indexes through
// commonStyleValue and restyle, while value and merging take the sheet from sheetOf and work on it
// directly. Successful puts mark the shared book as modified, which decides how it is later saved
// as CSV.
class RangeObject final : public EngineObject {
public:
    RangeObject(std::shared_ptr<AppState> app, RangeRef ref) : EngineObject(std::move(app)), m_ref(std::move(ref)) {}
    std::string typeName() const override { return "Range"; }
    const RangeRef& ref() const { return m_ref; }

private:
    Outcome dispatch(const std::string& member, InvokeKind kind, std::span<const Variant> args) override
    {
        // The members this object answers to.
        static constexpr Member<RangeObject> kMembers[] = {
            {"font", &RangeObject::font},
            {"borders", &RangeObject::borders, nullptr, true},  // Borders, or Borders(edge)
            {"value", &RangeObject::value, &RangeObject::putValue},
            {"numberformat", &RangeObject::numberFormat, &RangeObject::putNumberFormat},
            {"horizontalalignment", &RangeObject::horizontalAlignment, &RangeObject::putHorizontalAlignment},
            {"mergecells", &RangeObject::mergeState, &RangeObject::putMerge},
            {"row", &RangeObject::row},
            {"column", &RangeObject::column},
        };
        // Done here for all members because some, such as row and column, never reach sheetOf and
        // its own check.
        if (Outcome book = checkBook(*m_ref.book); !book.isOk())
            return book;
        return callMember(*this, kMembers, member, kind, args);
    }

    Outcome font(std::span<const Variant>) { return fontObject(m_app, m_ref); }

    Outcome borders(std::span<const Variant> args)
    {
        // Arguments get this far because the table marks the member as a method; callMember
        // refuses them for a property. One argument picks an edge, none gives the whole
        // collection.
        if (args.size() == 1)
            return bordersItem(m_app, m_ref, args[0]);
        if (!args.empty())
            return badCount();
        return bordersObject(m_app, m_ref, 0);
    }

    Outcome numberFormat(std::span<const Variant>)
    {
        return commonStyleValue(m_ref, [](const Style& s) { return Variant(s.numberFormat); });
    }
    Outcome putNumberFormat(const Variant& v)
    {
        if (v.isObject())
            return Outcome::failure(kTypeMismatch);
        const std::string format = v.toText();
        return fromStatus(restyle(m_ref, [&](Style& s, const EdgeMask&) { s.numberFormat = format; }));
    }

    Outcome horizontalAlignment(std::span<const Variant>)
    {
        return commonStyleValue(m_ref, [](const Style& s) {
            return Variant(static_cast<std::int64_t>(core::sheet::excelConstant(s.horizontal)));
        });
    }
    Outcome putHorizontalAlignment(const Variant& v)
    {
        if (!v.isNumeric())
            return Outcome::failure(kTypeMismatch);
        // The number is translated once, before restyle, so an unknown constant is refused with no
        // cell changed.
        auto alignment = core::sheet::horizontalAlignmentFromExcel(static_cast<int>(v.toInteger()));
        if (!alignment)
            return fail("Недопустимое выравнивание: " + std::to_string(v.toInteger()));
        return fromStatus(restyle(m_ref, [&](Style& s, const EdgeMask&) { s.horizontal = *alignment; }));
    }

    // Rows and columns are counted from 0 inside and from 1 by callers: firstRow 4 is answered as
    // 5. Widening to 64 bits before adding keeps the largest index from wrapping to 0.
    Outcome row(std::span<const Variant>) { return Outcome::ok(Variant(std::int64_t{m_ref.area.firstRow} + 1)); }
    Outcome column(std::span<const Variant>) { return Outcome::ok(Variant(std::int64_t{m_ref.area.firstColumn} + 1)); }

    Outcome putMerge(const Variant& v) { return merge(v.toLogical()); }

    Outcome value(std::span<const Variant>)
    {
        // `all` is tested separately because cellCount() looks at the area alone.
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
        case core::sheet::CellKind::Error:
            return Outcome::ok(Variant(std::string(core::sheet::errorText(value.error))));
        case core::sheet::CellKind::Number:
            // A date is stored as a plain number, so the cell's format is what tells the two
            // apart. Callers get serials on the 1900 scale: 1000 stored in a 1904 book is answered
            // as 2462. putDate does the reverse.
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
        // All cells are refused here, unlike in restyle, which can put a format into the sheet's
        // default style.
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
                // Handled cell by cell, as the outcome depends on each cell's own format: one put
                // can leave text in one cell and a serial number in the next.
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
        // floor, not truncation, keeps the fraction from 0 up to 1 for negative serials too: -0.25
        // gives 0.75, which is 64800 seconds.
        const double fraction = date.serial - std::floor(date.serial);
        const long seconds = std::lround(fraction * 86400.0);
        const core::sheet::FormatInfo info = style.format();
        if (info.isText) {
            std::string text = core::text::formatDateLong(date.date());
            // Midnight is written as a date alone. A fraction just under 1 can round to 86400, and
            // the upper bound keeps that from being printed as 24:00:00. For 0.75 the text added
            // is " 18:00:00".
            if (seconds > 0 && seconds < 86400) {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, " %02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                              seconds % 60);
                text += buffer;
            }
            sheet.setText(r, c, std::move(text));
            return;
        }
        // Undoes the shift that value() adds: 2462 goes into a 1904 book as 1000.
        sheet.setNumber(r, c, date.serial - (book.date1904() ? kDate1904Offset : 0.0));
        // A cell that already has a date format keeps it. Otherwise a copy of its style gets one,
        // with the time shown if there is any, so font, borders and alignment are preserved.
        if (!info.isDate) {
            Style dated = style;
            dated.numberFormat = seconds > 0 ? "dd.mm.yyyy h:mm" : "dd.mm.yyyy";
            sheet.setStyle(r, c, book.internStyle(dated));
        }
    }

    Outcome mergeState(std::span<const Variant>)
    {
        core::Result<Sheet*> sheetResult = sheetOf(m_ref);
        if (!sheetResult)
            return fail(sheetResult.status().message());
        const Sheet& sheet = **sheetResult;
        const CellRange& a = m_ref.area;
        bool any = false, whole = false;
        // With A1:B2 merged, A1:A2 lies inside one area and gives true, A1:C1 is partly covered
        // and gives no value, and D1 touches nothing and gives false.
        for (const CellRange& m : sheet.merges()) {
            const bool overlaps = !(m.lastRow < a.firstRow || m.firstRow > a.lastRow || m.lastColumn < a.firstColumn ||
                                    m.firstColumn > a.lastColumn);
            any = any || overlaps;
            whole = whole || (m.firstRow <= a.firstRow && m.lastRow >= a.lastRow && m.firstColumn <= a.firstColumn &&
                              m.lastColumn >= a.lastColumn);
        }
        // Tested before `any`, because an area that covers the whole range also overlaps it.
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
        // A copy of the area, used by the overlap test and in the end handed to addMerge.
        const CellRange a = m_ref.area;
        auto overlaps = [&](const CellRange& m) {
            return !(m.lastRow < a.firstRow || m.firstRow > a.lastRow || m.lastColumn < a.firstColumn ||
                     m.firstColumn > a.lastColumn);
        };
        // Rebuilding copies every cell of the sheet, so it is done only when some merged area is
        // in the way.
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
            // Assigned into the existing Sheet object, so the `sheet` reference and the book's own
            // entry both see the result.
            sheet = std::move(rebuilt);
        }
        // Unmerging is complete at this point. A single cell gets no merged area either, though
        // any area it lay in has been removed above.
        if (on && m_ref.cellCount() > 1) {
            if (m_ref.cellCount() > kMaxCellsPerPut)
                return fail("Слишком большой диапазон ячеек");
            // Gathered first and cleared afterwards, so the rows are not changed while being
            // walked. Merging A1:B2 lists B1, A2 and B2 where they hold something, and leaves A1
            // out.
            std::vector<std::pair<std::uint32_t, std::uint32_t>> covered;
            for (const core::sheet::Row& row : sheet.rows()) {
                if (row.index < a.firstRow || row.index > a.lastRow)
                    continue;
                for (const core::sheet::Cell& cell : row.cells)
                    if (a.contains(row.index, cell.column) &&
                        !(row.index == a.firstRow && cell.column == a.firstColumn) &&
                        cell.value.kind != core::sheet::CellKind::Empty)
                        covered.emplace_back(row.index, cell.column);
            }
            for (auto [r, c] : covered)
                sheet.setValue(r, c, {});
            // Overlapping areas are gone by now, so the new one does not intersect any that
            // remain.
            sheet.addMerge(a);
        }
        m_ref.book->modified = true;
        return Outcome::ok();
    }

    RangeRef m_ref;
};

}  // namespace

Outcome rangeObject(const std::shared_ptr<AppState>& app, const RangeRef& ref)
{
    return Outcome::ok(Variant(std::shared_ptr<Dispatch>(std::make_shared<RangeObject>(app, ref))));
}

// The pointer refers to the m_ref inside the Range object, so it is good only while that object
// lives. Other kinds of object fail the dynamic_cast and give null.
const RangeRef* rangeOf(const Variant& value)
{
    if (!value.isObject())
        return nullptr;
    auto* range = dynamic_cast<RangeObject*>(value.toObject().dispatch().get());
    return range ? &range->ref() : nullptr;
}

}  // namespace spreadsheet::engine

// SPDX-License-Identifier: MIT
// Worksheet: one sheet of a workbook, its cells and ranges, its name, and making it the active one.
#include "spreadsheet/engine/object.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace spreadsheet::engine {

namespace {

using core::sheet::CellRange;

// "A1", "$B$12", "AA3" → 0-based row and column.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parseCell(std::string_view text)
{
    std::size_t i = 0;
    auto skipDollar = [&] {
        if (i < text.size() && text[i] == '$')
            ++i;
    };
    skipDollar();
    // Letters act as base-26 digits running from 1 to 26, with no zero: "AA" gives 1 * 26 + 1 =
    // 27, returned as column 26 after the shift to zero-based.
    std::uint64_t column = 0;
    std::size_t letters = 0;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
        column = column * 26 + static_cast<std::uint64_t>(std::toupper(static_cast<unsigned char>(text[i])) - 'A' + 1);
        ++i;
        // The limits of three letters and seven digits stop long input early and keep both numbers
        // far below the range of the 32-bit result.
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
    // The whole text has to be used up, so "A1B", "A", "12" and an empty text all fail. Row 0 is
    // refused before the subtraction below could wrap.
    if (i != text.size() || letters == 0 || digits == 0 || row == 0 || row > core::sheet::kMaxRows ||
        column > core::sheet::kMaxColumns)
        return std::nullopt;
    return std::make_pair(static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(column - 1));
}

// Refers to a sheet by its book and zero-based index rather than by a pointer to it, so the object
// means whichever sheet stands at that index when a member is called. Handlers rely on dispatch
// having checked the book and index first. Cells and Range build RangeRef values, which can come
// back later as corners for Range.
class WorksheetObject final : public EngineObject {
public:
    WorksheetObject(std::shared_ptr<AppState> app, std::shared_ptr<BookState> book, std::size_t index)
        : EngineObject(std::move(app)), m_book(std::move(book)), m_index(index)
    {}
    std::string typeName() const override { return "Worksheet"; }

private:
    Outcome dispatch(const std::string& member, InvokeKind kind, std::span<const Variant> args) override
    {
        // The members this object answers to.
        static constexpr Member<WorksheetObject> kMembers[] = {
            {"cells", &WorksheetObject::cells, nullptr, true},
            {"range", &WorksheetObject::range, nullptr, true},
            {"name", &WorksheetObject::name, &WorksheetObject::putName},
            {"activate", &WorksheetObject::activate, nullptr, true},
            {"select", &WorksheetObject::activate, nullptr, true},
            {"index", &WorksheetObject::index},
        };
        // These checks run before every member, because the book or its sheet count may have
        // changed since the object was made. Handlers use m_index without checking it again.
        if (Outcome book = checkBook(*m_book); !book.isOk())
            return book;
        if (m_index >= m_book->sheetCount())
            return fail("Лист не существует");
        return callMember(*this, kMembers, member, kind, args);
    }

    // The all flag marks the whole-sheet range that Cells gives without arguments; area() refuses
    // such a range as a corner.
    Outcome rangeObjectOf(CellRange area, bool all = false)
    {
        return rangeObject(m_app, RangeRef{m_book, m_index, area, all});
    }

    // Turns a 1-based number, or text holding one, into a zero-based position: 3 gives 2, while 0,
    // 2.5 and anything above limit give nothing.
    static std::optional<std::uint32_t> position(const Variant& v, std::uint32_t limit)
    {
        if (!v.isNumeric() && v.type() != VariantType::Text)
            return std::nullopt;
        const double x = v.toDouble();
        // The range test is written as a negation so that NaN, for which every comparison is
        // false, is refused too.
        if (!(x >= 1.0 && x <= limit) || x != std::floor(x))
            return std::nullopt;
        return static_cast<std::uint32_t>(x) - 1;
    }

    // A corner of Range(): a cell or range object of this sheet, or an address text.
    std::optional<CellRange> area(const Variant& v) const
    {
        if (v.isObject()) {
            const RangeRef* ref = rangeOf(v);
            // A corner must belong to the same BookState and the same sheet index; ranges of other
            // sheets are refused.
            if (!ref || ref->book != m_book || ref->sheet != m_index || ref->all)
                return std::nullopt;
            return ref->area;
        }
        if (v.type() != VariantType::Text)
            return std::nullopt;
        const std::string text = v.toText();
        const std::size_t colon = text.find(':');
        // Without a colon, substr takes the whole text and both corners are the same cell. A
        // second colon stays in the last part and makes parseCell fail.
        auto first = parseCell(std::string_view(text).substr(0, colon));
        auto last = colon == std::string::npos ? first : parseCell(std::string_view(text).substr(colon + 1));
        if (!first || !last)
            return std::nullopt;
        // Corners may come in any order: "B5:A2" becomes rows 1 to 4 and columns 0 to 1,
        // zero-based.
        return CellRange{std::min(first->first, last->first), std::min(first->second, last->second),
                         std::max(first->first, last->first), std::max(first->second, last->second)};
    }

    Outcome cells(std::span<const Variant> args)
    {
        if (args.empty())
            return rangeObjectOf({0, 0, core::sheet::kMaxRows - 1, core::sheet::kMaxColumns - 1}, true);
        if (args.size() != 2)
            return badCount();
        auto row = position(args[0], core::sheet::kMaxRows);
        auto column = position(args[1], core::sheet::kMaxColumns);
        // A column may also be given in letters. Adding "1" makes a full address for parseCell, so
        // "AB" is read as "AB1" and gives column 27. Numeric text has already been handled by
        // position, so "3" means the third column.
        if (!column && args[1].type() == VariantType::Text)
            if (auto cell = parseCell(args[1].toText() + "1"))
                column = cell->second;
        if (!row || !column)
            return fail("Недопустимый адрес ячейки");
        return rangeObjectOf({*row, *column, *row, *column});
    }

    Outcome range(std::span<const Variant> args)
    {
        if (args.empty() || args.size() > 2)
            return badCount();
        auto first = area(args[0]);
        // With one argument both corners are the same area, so the result is that area. With two,
        // it is the smallest rectangle holding both: "B2:C3" and "A5" give A2:C5.
        auto last = args.size() == 2 ? area(args[1]) : first;
        if (!first || !last)
            return fail("Недопустимый диапазон");
        return rangeObjectOf({std::min(first->firstRow, last->firstRow),
                              std::min(first->firstColumn, last->firstColumn), std::max(first->lastRow, last->lastRow),
                              std::max(first->lastColumn, last->lastColumn)});
    }

    Outcome name(std::span<const Variant>) { return Outcome::ok(Variant(m_book->sheetName(m_index))); }
    Outcome putName(const Variant& v)
    {
        if (v.type() != VariantType::Text || v.toText().empty())
            return Outcome::failure(kTypeMismatch);
        // A book opened from a file may have no model yet, so one must be ensured before model is
        // dereferenced below.
        if (core::Status status = m_book->ensureModel(); !status)
            return fail(status.message());
        m_book->model->sheets()[m_index].setName(v.toText());
        m_book->modified = true;
        return Outcome::ok();
    }

    Outcome activate(std::span<const Variant>)
    {
        // The index is kept in the book and, if a model exists, mirrored there so that the two
        // agree. The book itself is not made the active one here.
        m_book->activeSheet = m_index;
        if (m_book->model)
            m_book->model->setActiveSheetIndex(m_index);
        return Outcome::ok();
    }

    Outcome index(std::span<const Variant>) { return Outcome::ok(Variant(static_cast<std::int64_t>(m_index + 1))); }

    std::shared_ptr<BookState> m_book;
    std::size_t m_index;
};

}  // namespace

Outcome sheetObject(const std::shared_ptr<AppState>& app, const std::shared_ptr<BookState>& book, std::size_t index)
{
    // A missing book or an index out of range gives a successful result holding an empty Object,
    // not a failure, so callers have to test the object.
    if (!book || index >= book->sheetCount())
        return Outcome::ok(Variant(Object()));
    return Outcome::ok(Variant(std::shared_ptr<Dispatch>(std::make_shared<WorksheetObject>(app, book, index))));
}

}  // namespace spreadsheet::engine

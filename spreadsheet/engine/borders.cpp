// SPDX-License-Identifier: MIT
// Range.Borders and Borders(edge): the lines around and inside a range.
#include "spreadsheet/engine/object.h"

namespace spreadsheet::engine {

namespace {

using core::sheet::CellRange;
using core::sheet::Style;

// Serves both the collection and a single edge, told apart by m_edge. Asking the collection for an
// item yields a second object of this class over the same range with a nonzero edge. Setting the
// line style turns the edge into a mask for each cell and restyles the range with it.
class BordersObject final : public EngineObject {
public:
    // `edge` 0 stands for the whole Borders collection: every edge of every cell.
    BordersObject(std::shared_ptr<AppState> app, RangeRef ref, std::int64_t edge)
        : EngineObject(std::move(app)), m_ref(std::move(ref)), m_edge(edge)
    {}
    std::string typeName() const override { return m_edge ? "Border" : "Borders"; }

private:
    Outcome dispatch(const std::string& member, InvokeKind kind, std::span<const Variant> args) override
    {
        // The members this object answers to.
        static constexpr Member<BordersObject> kMembers[] = {
            {"item", &BordersObject::item, nullptr, true},
            {"linestyle", &BordersObject::lineStyle, &BordersObject::putLineStyle},
        };
        if (member == "item" && m_edge != 0)
            return Outcome::failure(kUnknownName);  // one edge is no collection
        return callMember(*this, kMembers, member, kind, args);
    }

    // Says which sides of the cell at row r, column c belong to this edge, in the order left,
    // right, top, bottom. Cells that the edge does not touch get an all-false mask.
    EdgeMask edgesAt(std::uint32_t r, std::uint32_t c) const
    {
        const CellRange& a = m_ref.area;
        switch (m_edge) {
        case kEdgeLeft: return {c == a.firstColumn, false, false, false};
        case kEdgeRight: return {false, c == a.lastColumn, false, false};
        case kEdgeTop: return {false, false, r == a.firstRow, false};
        case kEdgeBottom: return {false, false, false, r == a.lastRow};
        // An inner line is drawn from both neighbours. With columns 2 to 4, column 2 gets its
        // right side, column 3 both sides and column 4 its left. A single column has no inner
        // line, and both tests are false.
        case kInsideVertical: return {c > a.firstColumn, c < a.lastColumn, false, false};
        case kInsideHorizontal: return {false, false, r > a.firstRow, r < a.lastRow};
        default: return {true, true, true, true};
        }
    }

    Outcome item(std::span<const Variant> args)
    {
        if (args.size() != 1)
            return badCount();
        return bordersItem(m_app, m_ref, args[0]);
    }

    Outcome lineStyle(std::span<const Variant>)
    {
        return commonStyleValue(m_ref, [](const Style& s) {
            return Variant(
                static_cast<std::int64_t>(s.borders.left == core::sheet::LineStyle::None ? kLineStyleNone : 1));
        });
    }
    Outcome putLineStyle(const Variant& v)
    {
        if (!v.isNumeric())
            return Outcome::failure(kTypeMismatch);
        const std::int64_t constant = v.toInteger();
        // "No line" is handled apart from the other constants, which lineStyleFromExcel
        // translates. A constant it does not know gives no value and ends in the error below,
        // before any cell is changed.
        std::optional<core::sheet::LineStyle> line = constant == kLineStyleNone
                                                         ? std::optional(core::sheet::LineStyle::None)
                                                         : core::sheet::lineStyleFromExcel(static_cast<int>(constant));
        if (!line)
            return fail("Недопустимый тип линии: " + std::to_string(constant));
        // Writes only the sides set in the mask, so the cell's other sides keep their lines.
        // Setting "no line" on one edge therefore clears that edge alone.
        auto change = [line](Style& s, const EdgeMask& e) {
            if (e.left)
                s.borders.left = *line;
            if (e.right)
                s.borders.right = *line;
            if (e.top)
                s.borders.top = *line;
            if (e.bottom)
                s.borders.bottom = *line;
        };
        return fromStatus(restyle(m_ref, change, [this](std::uint32_t r, std::uint32_t c) { return edgesAt(r, c); }));
    }

    RangeRef m_ref;
    std::int64_t m_edge;
};

}  // namespace

// Does not check `edge`: 0 makes the whole collection, and numbers that come from a caller pass
// through bordersItem first.
Outcome bordersObject(const std::shared_ptr<AppState>& app, const RangeRef& ref, std::int64_t edge)
{
    return Outcome::ok(Variant(std::shared_ptr<Dispatch>(std::make_shared<BordersObject>(app, ref, edge))));
}

// Turns a caller's edge number into a single-edge object. The range test comes first, because
// edgesAt would treat an unknown number like the whole collection and mark all four sides.
Outcome bordersItem(const std::shared_ptr<AppState>& app, const RangeRef& ref, const Variant& index)
{
    const std::int64_t edge = index.toInteger();
    if (edge < kEdgeLeft || edge > kInsideHorizontal)
        return fail("Недопустимый номер границы: " + std::to_string(edge));
    return bordersObject(app, ref, edge);
}

}  // namespace spreadsheet::engine

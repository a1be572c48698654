// SPDX-License-Identifier: MIT
// Range.Font: the font of every cell of a range.
#include "spreadsheet/engine/object.h"

namespace spreadsheet::engine {

namespace {

using core::sheet::Style;

// Reads and changes font attributes of the cells in one range, handing the work to helpers shared
// with other objects. A getter asks commonStyleValue for the attribute, which comes back without a
// value when cells differ. A setter converts its argument once, then passes restyle a change that
// touches one font field, so the rest of each style survives. Both helpers go through sheetOf,
// which is where a closed book is refused.
class FontObject final : public EngineObject {
public:
    FontObject(std::shared_ptr<AppState> app, RangeRef ref) : EngineObject(std::move(app)), m_ref(std::move(ref)) {}
    std::string typeName() const override { return "Font"; }

private:
    Outcome dispatch(const std::string& member, InvokeKind kind, std::span<const Variant> args) override
    {
        // The members this object answers to.
        static constexpr Member<FontObject> kMembers[] = {
            {"name", &FontObject::name, &FontObject::putName},
            {"size", &FontObject::size, &FontObject::putSize},
            {"bold", &FontObject::bold, &FontObject::putBold},
            {"italic", &FontObject::italic, &FontObject::putItalic},
        };
        return callMember(*this, kMembers, member, kind, args);
    }

    Outcome name(std::span<const Variant>)
    {
        return commonStyleValue(m_ref, [](const Style& s) { return Variant(s.font.name); });
    }
    Outcome putName(const Variant& v)
    {
        if (v.type() != VariantType::Text || v.toText().empty())
            return Outcome::failure(kTypeMismatch);
        const std::string name = v.toText();
        // Capturing `name` by reference is sound because restyle runs the change before it returns
        // and does not keep it.
        return fromStatus(restyle(m_ref, [&](Style& s, const EdgeMask&) { s.font.name = name; }));
    }

    Outcome size(std::span<const Variant>)
    {
        return commonStyleValue(m_ref, [](const Style& s) { return Variant(s.font.size); });
    }
    Outcome putSize(const Variant& v)
    {
        const double size = v.toDouble();
        if (!v.isNumeric() && v.type() != VariantType::Text)
            return Outcome::failure(kTypeMismatch);
        // Both limits are included: 409 passes and 409.5 is refused. Written as a negated "in
        // range" test so that a NaN, for which every comparison is false, is refused too.
        if (!(size >= 1.0 && size <= 409.0))
            return fail("Размер шрифта должен быть от 1 до 409");
        return fromStatus(restyle(m_ref, [&](Style& s, const EdgeMask&) { s.font.size = size; }));
    }

    Outcome bold(std::span<const Variant>)
    {
        return commonStyleValue(m_ref, [](const Style& s) { return Variant(s.font.bold); });
    }
    Outcome putBold(const Variant& v)
    {
        const bool on = v.toLogical();
        return fromStatus(restyle(m_ref, [&](Style& s, const EdgeMask&) { s.font.bold = on; }));
    }

    Outcome italic(std::span<const Variant>)
    {
        return commonStyleValue(m_ref, [](const Style& s) { return Variant(s.font.italic); });
    }
    Outcome putItalic(const Variant& v)
    {
        const bool on = v.toLogical();
        return fromStatus(restyle(m_ref, [&](Style& s, const EdgeMask&) { s.font.italic = on; }));
    }

    RangeRef m_ref;
};

}  // namespace

// The new object copies the range but shares its BookState, so a put through it changes the same
// book.
Outcome fontObject(const std::shared_ptr<AppState>& app, const RangeRef& ref)
{
    return Outcome::ok(Variant(std::shared_ptr<Dispatch>(std::make_shared<FontObject>(app, ref))));
}

}  // namespace spreadsheet::engine

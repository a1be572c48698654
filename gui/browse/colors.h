// SPDX-License-Identifier: MIT
// Grid colours: packed colours, {top, bottom} gradient fills, the numbered colour slots and per-cell rules.
#pragma once

#include <QColor>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace gui::browse {

class Browse;

// red + green * 256 + blue * 65536, the form colours are stored in and handed over as.
using PackedColor = std::uint32_t;

constexpr PackedColor packColor(int red, int green, int blue)
{
    return static_cast<PackedColor>(red) + static_cast<PackedColor>(green) * 256u +
           static_cast<PackedColor>(blue) * 65536u;
}
QColor toQColor(PackedColor color);

// A background: a vertical gradient from `top` at the upper edge to `bottom` at the lower one; a plain
// colour when both are equal. Text colours use `top` only.
struct Fill {
    PackedColor top = 0;
    PackedColor bottom = 0;

    constexpr Fill() = default;
    constexpr Fill(PackedColor plain) : top(plain), bottom(plain) {}  // NOLINT: a colour is a plain fill
    constexpr Fill(PackedColor upper, PackedColor lower) : top(upper), bottom(lower) {}
    constexpr bool isGradient() const { return top != bottom; }
    constexpr bool operator==(const Fill&) const = default;
};

// The colour slots, numbered as the grid's users know them.
enum ColorSlot : int {
    kCellText = 1,
    kCellBack = 2,
    kHeadText = 3,
    kHeadBack = 4,
    kFocusText = 5,     // cursor row while the grid has the focus
    kFocusBack = 6,
    kEditText = 7,      // in-place editor
    kEditBack = 8,
    kFootText = 9,
    kFootBack = 10,
    kNoFocusText = 11,  // cursor row while another control has the focus
    kNoFocusBack = 12,
    kSortHeadText = 13, // header of the sort column
    kSortHeadBack = 14,
    kLine = 15,         // grid lines
    kSuperText = 16,    // super-header band
    kSuperBack = 17,
};
inline constexpr int kColorSlotCount = 17;

// A rule evaluated for each cell drawn with the slot: gets the grid and the cell's column (1-based).
using ColorRule = std::function<Fill(const Browse& grid, int column)>;

// One slot's setting: a fixed fill, or a rule when one is set.
struct ColorSetting {
    Fill fill;
    ColorRule rule;

    Fill resolve(const Browse& grid, int column) const { return rule ? rule(grid, column) : fill; }
};

// Slots 1 to 17; a slot never set is empty (a column then takes the grid's).
class Palette {
public:
    void set(int slot, Fill fill) { at(slot) = ColorSetting{fill, {}}; }
    void setRule(int slot, ColorRule rule) { at(slot) = ColorSetting{{}, std::move(rule)}; }
    bool has(int slot) const { return m_slots.at(index(slot)).has_value(); }
    const std::optional<ColorSetting>& get(int slot) const { return m_slots.at(index(slot)); }
    void clear(int slot) { m_slots.at(index(slot)).reset(); }

    // Slots this palette lacks are copied from `base`.
    void fillFrom(const Palette& base)
    {
        for (std::size_t i = 0; i < m_slots.size(); ++i)
            if (!m_slots[i])
                m_slots[i] = base.m_slots[i];
    }

private:
    static std::size_t index(int slot) { return static_cast<std::size_t>(slot - 1); }
    std::optional<ColorSetting>& at(int slot) { return m_slots.at(index(slot)); }
    std::array<std::optional<ColorSetting>, kColorSlotCount> m_slots{};
};

}  // namespace gui::browse

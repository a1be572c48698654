// SPDX-License-Identifier: MIT
// Named-control property access on one window: how the conversion drives its progress display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace convert {

// A property value: a number ("RangeMin", "RangeMax", a bar's "Value") or a text (a label's "Value"), UTF-8.
using PropertyValue = std::variant<std::int64_t, std::string>;

// Controls are found by name and properties by name, both without regard to case, as the window toolkit
// does. The GUI implements it over real widgets, tests with a recorder.
class WindowControls {
public:
    virtual ~WindowControls() = default;
    // The property's value; an empty text when the control or the property does not exist.
    virtual PropertyValue property(std::string_view control, std::string_view name) = 0;
    // Sets the property; ignored when the control or the property does not exist.
    virtual void setProperty(std::string_view control, std::string_view name, const PropertyValue& value) = 0;
    // Processes pending window messages once (the windows repaint and take input).
    virtual void pump() = 0;
};

}  // namespace convert

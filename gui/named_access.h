// SPDX-License-Identifier: MIT
// Windows and controls addressed by name, without regard to case, and their properties read and set by name.
#pragma once

#include <QString>
#include <QVariant>

class QWidget;

namespace gui {

// The top-level window whose object name is `name` (case ignored); nullptr when there is none.
QWidget* findWindow(const QString& name);

// The control named `name` (case ignored) inside `window`, at any depth; nullptr when there is none.
QWidget* findControl(const QWidget* window, const QString& name);

// The window's control `control` of window `window`, both by name; nullptr when either is missing.
QWidget* findControl(const QString& window, const QString& control);

// Property names, case ignored: "Value" (the text of a label or text box, the value of a progress bar or
// slider, the checked state of a check box), "Enabled", "Visible", "Left", "Top", "Width", "Height",
// "RangeMin" and "RangeMax" (progress bars and sliders), "Caption" (a window's title, a button's text).
// An invalid QVariant when the control lacks the property.
QVariant controlProperty(const QWidget* control, const QString& property);

// Sets a property named as above; false when the control lacks it or the value does not convert.
bool setControlProperty(QWidget* control, const QString& property, const QVariant& value);

// The same through the window and control names.
QVariant controlProperty(const QString& window, const QString& control, const QString& property);
bool setControlProperty(const QString& window, const QString& control, const QString& property,
                        const QVariant& value);

}  // namespace gui

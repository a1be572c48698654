// SPDX-License-Identifier: MIT
#include "gui/named_access.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QWidget>

namespace gui {
namespace {

// Finds widgets by object name and maps property names onto the toolkit's getters and setters. The
// overloads taking names resolve the window, then the control inside it, and hand the resulting
// pointer to the overloads that do the work. A failed lookup travels along as a null pointer,
// which those overloads answer with an invalid value or false. Which accessor serves a property is
// decided by casting the control to the widget classes that support it, so a property can be known
// and still be refused for a given control.
bool is(const QString& property, const char* name)
{
    return property.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

}  // namespace

QWidget* findWindow(const QString& name)
{
    // The list includes hidden windows, so a window can be found before it is shown. Where several
    // share a name, the first in the toolkit's list wins.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
        if (window->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return window;
    return nullptr;
}

QWidget* findControl(const QWidget* window, const QString& name)
{
    // Lets the overload below pass on the result of findWindow() unchecked.
    if (!window)
        return nullptr;
    const QList<QWidget*> children = window->findChildren<QWidget*>();
    for (QWidget* child : children)
        if (child->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return child;
    return nullptr;
}

QWidget* findControl(const QString& window, const QString& control) { return findControl(findWindow(window), control); }

QVariant controlProperty(const QWidget* control, const QString& property)
{
    if (!control)
        return {};
    if (is(property, "Enabled"))
        return control->isEnabled();
    // False also when the control itself is not hidden but a window or parent around it is, so
    // reading this back after setting it to true can still give false.
    if (is(property, "Visible"))
        return control->isVisible();
    if (is(property, "Left"))
        return control->x();
    if (is(property, "Top"))
        return control->y();
    if (is(property, "Width"))
        return control->width();
    if (is(property, "Height"))
        return control->height();
    if (is(property, "Caption")) {
        // Being a window is tested before the class, so a button without a parent gives its window
        // title, not its text. Check boxes are buttons too and give their label here.
        if (control->isWindow())
            return control->windowTitle();
        if (auto* button = qobject_cast<const QAbstractButton*>(control))
            return button->text();
        return {};
    }
    if (is(property, "Value")) {
        if (auto* label = qobject_cast<const QLabel*>(control))
            return label->text();
        if (auto* edit = qobject_cast<const QLineEdit*>(control))
            return edit->text();
        if (auto* bar = qobject_cast<const QProgressBar*>(control))
            return bar->value();
        if (auto* slider = qobject_cast<const QAbstractSlider*>(control))
            return slider->value();
        if (auto* check = qobject_cast<const QCheckBox*>(control))
            return check->isChecked();
        return {};
    }
    // Controls of other classes fall through to the invalid value at the end.
    if (is(property, "RangeMin") || is(property, "RangeMax")) {
        const bool min = is(property, "RangeMin");
        if (auto* bar = qobject_cast<const QProgressBar*>(control))
            return min ? bar->minimum() : bar->maximum();
        if (auto* slider = qobject_cast<const QAbstractSlider*>(control))
            return min ? slider->minimum() : slider->maximum();
    }
    return {};
}

bool setControlProperty(QWidget* control, const QString& property, const QVariant& value)
{
    if (!control || !value.isValid())
        return false;
    // Converted once for the branches that need a whole number. A failed conversion leaves 0 in
    // number, so those branches must test numeric first, or the text "abc" would move a control to
    // 0.
    bool numeric = false;
    const int number = value.toInt(&numeric);
    if (is(property, "Enabled")) {
        // Text converts as well: an empty string, "0" and "false" count as false, other text as
        // true.
        control->setEnabled(value.toBool());
        return true;
    }
    if (is(property, "Visible")) {
        control->setVisible(value.toBool());
        return true;
    }
    if (is(property, "Left") || is(property, "Top") || is(property, "Width") || is(property, "Height")) {
        if (!numeric)
            return false;
        // Only one of the four figures changes. moveLeft() and moveTop() keep the size: a control
        // at x 10 and 100 wide, given Left 50, stays 100 wide, where setLeft() would hold the
        // right edge and shrink it to 60.
        QRect r = control->geometry();
        if (is(property, "Left"))
            r.moveLeft(number);
        else if (is(property, "Top"))
            r.moveTop(number);
        else if (is(property, "Width"))
            r.setWidth(number);
        else
            r.setHeight(number);
        control->setGeometry(r);
        return true;
    }
    if (is(property, "Caption")) {
        if (control->isWindow()) {
            control->setWindowTitle(value.toString());
            return true;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            button->setText(value.toString());
            return true;
        }
        return false;
    }
    if (is(property, "Value")) {
        // Labels, text boxes and check boxes come before the numeric test because their values
        // need not be numbers: "Ready" is valid for a label but would be refused for a progress
        // bar.
        if (auto* label = qobject_cast<QLabel*>(control)) {
            label->setText(value.toString());
            return true;
        }
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            edit->setText(value.toString());
            return true;
        }
        if (auto* check = qobject_cast<QCheckBox*>(control)) {
            check->setChecked(value.toBool());
            return true;
        }
        if (!numeric)
            return false;
        if (auto* bar = qobject_cast<QProgressBar*>(control)) {
            bar->setValue(number);
            return true;
        }
        if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
            slider->setValue(number);
            return true;
        }
        return false;
    }
    if (is(property, "RangeMin") || is(property, "RangeMax")) {
        if (!numeric)
            return false;
        const bool min = is(property, "RangeMin");
        if (auto* bar = qobject_cast<QProgressBar*>(control)) {
            // The toolkit keeps minimum and maximum in order by moving the other end along: with a
            // range of 0 to 100, setting RangeMin to 150 gives 150 to 150.
            min ? bar->setMinimum(number) : bar->setMaximum(number);
            return true;
        }
        if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
            min ? slider->setMinimum(number) : slider->setMaximum(number);
            return true;
        }
    }
    // Reached by unknown property names and by a range set on a control that has none.
    return false;
}

QVariant controlProperty(const QString& window, const QString& control, const QString& property)
{
    return controlProperty(findControl(window, control), property);
}

bool setControlProperty(const QString& window, const QString& control, const QString& property, const QVariant& value)
{
    return setControlProperty(findControl(window, control), property, value);
}

}  // namespace gui

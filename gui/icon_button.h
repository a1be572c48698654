// SPDX-License-Identifier: MIT
// An owner-drawn icon button: a face in its own colour, lit under the pointer, its icon at its own size
// centred (greyed when disabled), the hand cursor, a tooltip, and no keyboard focus.
#pragma once

#include <QAbstractButton>
#include <QColor>

namespace gui {

class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    // `iconResource` names the icon resource ("Conv64"); a missing one leaves the face without an image.
    IconButton(const QString& iconResource, QColor face, QWidget* parent = nullptr);

    QColor faceColour() const { return m_face; }
    // The face colour as painted now: lighter under the pointer, darker while pressed.
    QColor currentFaceColour() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor m_face;
    bool m_hovered = false;
};

}  // namespace gui

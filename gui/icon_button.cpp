// SPDX-License-Identifier: MIT
#include "gui/icon_button.h"

#include "gui/resources.h"

#include <QEnterEvent>
#include <QPainter>

namespace gui {
namespace {

// Paints a flat coloured button with a centred icon. The enter and leave handlers keep a hover
// flag and ask for a repaint; painting then derives the face colour from that flag and the pressed
// and enabled states.
constexpr int kIconSize = 64;

}  // namespace

IconButton::IconButton(const QString& iconResource, QColor face, QWidget* parent)
    : QAbstractButton(parent), m_face(face)
{
    setIcon(resourceIcon(iconResource));
    setIconSize(QSize(kIconSize, kIconSize));
    setFocusPolicy(Qt::NoFocus);
    setCursor(resourceCursor(QStringLiteral("HAND_FINGER")));
    setAttribute(Qt::WA_Hover);
}

QColor IconButton::currentFaceColour() const
{
    // Pressed is tested first, so a button held down under the pointer darkens instead of lighting
    // up.
    if (isDown())
        return m_face.darker(115);
    if (m_hovered && isEnabled())
        return m_face.lighter(125);
    return m_face;
}

QSize IconButton::sizeHint() const { return QSize(80, 80); }

void IconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect face = rect();
    painter.fillRect(face, currentFaceColour());
    // A one-pixel rim a shade darker keeps the face crisp against the window's light background.
    painter.setPen(m_face.darker(140));
    // An outline one pixel wide covers one pixel more than its rectangle's size, so an 80 x 80
    // face needs a 79 x 79 rectangle to keep the right and bottom edges visible.
    painter.drawRect(face.adjusted(0, 0, -1, -1));
    if (icon().isNull())
        return;
    const QPixmap image = icon().pixmap(iconSize(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
    // On an 80 x 80 face the 64 x 64 icon starts at (8, 8), or at (9, 9) while pressed.
    QRect target(QPoint(0, 0), iconSize());
    target.moveCenter(face.center());
    if (isDown())
        target.translate(1, 1);
    painter.drawPixmap(target, image);
}

void IconButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace gui

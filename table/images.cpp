// SPDX-License-Identifier: MIT
#include "table/images.h"

#include "gui/resources.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace table {
namespace {

// Supplies the grid's pictures by name: a program resource goes first, and four known names are
// otherwise painted on transparent pixmaps. Both painters work in fixed pixel coordinates, so a
// change of image size means changing the shapes too.
QPixmap drawMarker(const QColor& light, const QColor& dark)
{
    QPixmap image(95, 35);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient glow(QPointF(40, 12), 40);
    glow.setColorAt(0.0, light);
    glow.setColorAt(1.0, dark);
    painter.setBrush(glow);
    painter.setPen(QPen(dark.darker(140), 1.5));
    // The radius 13 is half the height of 26, which makes both ends half circles.
    painter.drawRoundedRect(QRectF(6.5, 4.5, 82, 26), 13, 13);
    return image;
}

QPixmap drawArrow(bool up)
{
    QPixmap image(34, 30);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    if (up) {
        path.moveTo(17, 7);
        path.lineTo(27, 23);
        path.lineTo(7, 23);
    } else {
        path.moveTo(7, 7);
        path.lineTo(27, 7);
        path.lineTo(17, 23);
    }
    // Without closing the path the outline would lack its third side, though the fill would still
    // be complete.
    path.closeSubpath();
    painter.setPen(QPen(QColor(0, 64, 0), 1.5));
    painter.setBrush(QColor(255, 255, 255));
    painter.drawPath(path);
    return image;
}

}  // namespace

QPixmap gridImage(const QString& name)
{
    if (gui::hasResource(name))
        return gui::resourcePixmap(name);
    // Only the drawn names ignore case here; the resource lookup gets the name as given.
    const QString key = name.toLower();
    if (key == QStringLiteral("image_green"))
        return drawMarker(QColor(170, 255, 170), QColor(0, 150, 0));
    if (key == QStringLiteral("image_red"))
        return drawMarker(QColor(255, 170, 170), QColor(200, 0, 0));
    if (key == QStringLiteral("arrow_up"))
        return drawArrow(true);
    if (key == QStringLiteral("arrow_down"))
        return drawArrow(false);
    // An unknown name yields a null pixmap.
    return {};
}

}  // namespace table

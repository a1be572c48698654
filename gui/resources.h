// SPDX-License-Identifier: MIT
// The program's images, icons, cursor and clip, loaded by resource name without regard to case.
#pragma once

#include <QColor>
#include <QCursor>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace gui {

// The image files of resource `name` ("1MAIN_ICO", "conv64", ...), smallest first; empty when there is no such
// resource (the program was linked without app_resources, or the name is unknown).
QStringList resourceFiles(const QString& name);

// True when resource `name` exists.
bool hasResource(const QString& name);

// The resource's largest image; a null pixmap when it does not exist.
QPixmap resourcePixmap(const QString& name);

// An icon with every size the resource has; a null icon when it does not exist.
QIcon resourceIcon(const QString& name);

// The cursor drawn in resource `name` with its hot spot; the standard arrow when it does not exist.
QCursor resourceCursor(const QString& name);

// The frames of clip `name` in playing order ("AVIXLS": 16 frames of 260 x 40); empty when it does not exist.
QList<QPixmap> animationFrames(const QString& name);

// `image` with every pixel of colour `transparent` left out (made fully transparent).
QPixmap withTransparentColour(const QImage& image, QColor transparent);

// `image` with every pixel of the colour of its top-left pixel left out, as bitmaps with a key colour are shown.
QPixmap withTopLeftColourTransparent(const QImage& image);

}  // namespace gui

// SPDX-License-Identifier: MIT
#include "gui/resources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>

#include <algorithm>

namespace gui {
namespace {

// Where the resource library puts its images: one folder per resource name.
const QString kRoot = QStringLiteral(":/tabvert");

// The resource folder for `name`, matched without regard to case; empty when there is none.
QString resourceFolder(const QString& name)
{
    static QHash<QString, QString> folders;
    if (folders.isEmpty()) {
        const QStringList entries = QDir(kRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& entry : entries)
            folders.insert(entry.toCaseFolded(), kRoot + QLatin1Char('/') + entry);
    }
    return folders.value(name.toCaseFolded());
}

// The resources are PNG files by construction. Told so, and told not to guess, the reader goes straight to the
// built-in decoder: otherwise it first asks every image plugin installed whether it reads PNG, which loads them
// all (and the libraries they need) at start-up. Each file is decoded once; the window's icons, the logo and the
// pointer are asked for more than once while the main window is built.
QImage readImage(const QString& file, bool keep = true)
{
    static QHash<QString, QImage> decoded;
    if (const auto known = decoded.constFind(file); known != decoded.constEnd())
        return *known;
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (keep)
        decoded.insert(file, image);
    return image;
}

}  // namespace

QStringList resourceFiles(const QString& name)
{
    const QString folder = resourceFolder(name);
    if (folder.isEmpty())
        return {};
    QStringList files;
    const QStringList entries = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    for (const QString& entry : entries)
        files << folder + QLatin1Char('/') + entry;
    // Sizes are named WxH: order them by area, so that "16x16" comes before "128x128". Frames ("frame_NN")
    // keep their name order.
    auto area = [](const QString& file) {
        const QStringList size = QFileInfo(file).completeBaseName().split(QLatin1Char('x'));
        return size.size() == 2 ? size[0].toInt() * size[1].toInt() : 0;
    };
    std::stable_sort(files.begin(), files.end(), [&](const QString& a, const QString& b) { return area(a) < area(b); });
    return files;
}

bool hasResource(const QString& name) { return !resourceFolder(name).isEmpty(); }

QPixmap resourcePixmap(const QString& name)
{
    const QStringList files = resourceFiles(name);
    return files.isEmpty() ? QPixmap() : QPixmap::fromImage(readImage(files.last()));
}

QIcon resourceIcon(const QString& name)
{
    // Added as decoded images rather than as files, which the icon would size and read through the plugins.
    QIcon icon;
    for (const QString& file : resourceFiles(name))
        icon.addPixmap(QPixmap::fromImage(readImage(file)));
    return icon;
}

QCursor resourceCursor(const QString& name)
{
    const QPixmap image = resourcePixmap(name);
    if (image.isNull())
        return QCursor();
    int hotX = -1;
    int hotY = -1;
    QFile hotSpot(resourceFolder(name) + QStringLiteral("/hotspot.txt"));
    if (hotSpot.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> parts = hotSpot.readAll().simplified().split(' ');
        if (parts.size() == 2) {
            hotX = parts[0].toInt();
            hotY = parts[1].toInt();
        }
    }
    return QCursor(image, hotX, hotY);
}

QList<QPixmap> animationFrames(const QString& name)
{
    QList<QPixmap> frames;
    for (const QString& file : resourceFiles(name))
        frames << QPixmap::fromImage(readImage(file, false));
    return frames;
}

QPixmap withTransparentColour(const QImage& image, QColor transparent)
{
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = transparent.rgba();
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x)
            if (line[x] == key)
                line[x] = qRgba(0, 0, 0, 0);
    }
    return QPixmap::fromImage(result);
}

QPixmap withTopLeftColourTransparent(const QImage& image)
{
    if (image.isNull())
        return {};
    return withTransparentColour(image, image.convertToFormat(QImage::Format_ARGB32).pixelColor(0, 0));
}

}  // namespace gui

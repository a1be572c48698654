// SPDX-License-Identifier: MIT
// Build-time tool: renders the program's SVG drawings and pixel art to the PNG files that become its resources.
// Usage: tabvert_paint_resources SVG_FOLDER OUTPUT_FOLDER
#include "animation.h"
#include "pixel_art.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {

// main() sets both folders before the first image is made. g_failed is never cleared: an error is
// noted, the remaining images are still attempted, and the exit code reports it at the end.
QString g_svgFolder;
QDir g_output;
bool g_failed = false;

// Each resource name is a folder below the output folder, created on demand, with one file in it
// per size or frame.
void save(const QImage& image, const QString& name, const QString& file)
{
    g_output.mkpath(name);
    const QString path = g_output.filePath(name + QLatin1Char('/') + file);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        g_failed = true;
    }
}

QString sizeName(int width, int height)
{
    return QString::number(width) + QLatin1Char('x') + QString::number(height) + QStringLiteral(".png");
}

// A drawing that cannot be read still yields an image, fully transparent, so the caller needs no
// error path; g_failed carries the failure.
QImage renderSvg(const QString& svg, int width, int height)
{
    QSvgRenderer renderer(g_svgFolder + QLatin1Char('/') + svg);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(svg));
        g_failed = true;
    }
    // Painting blends on premultiplied pixels; the result is converted to straight alpha once the
    // painter has finished with the image.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(0, 0, width, height));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

void svgImage(const QString& svg, const QString& name, int width, int height)
{
    save(renderSvg(svg, width, height), name, sizeName(width, height));
}

// The first row sets the width, so the other rows must be at least as long. A character that the
// legend lacks keeps the initial fill, and if a key appears twice the later colour wins.
template <std::size_t Rows>
QImage pixelArt(const std::array<const char*, Rows>& rows, QImage::Format format,
                const std::initializer_list<std::pair<char, QColor>>& legend)
{
    const int width = static_cast<int>(std::char_traits<char>::length(rows[0]));
    QImage image(width, static_cast<int>(Rows), format);
    image.fill(Qt::transparent);
    for (int y = 0; y < static_cast<int>(Rows); ++y)
        for (int x = 0; x < width; ++x)
            for (const auto& [key, colour] : legend)
                if (rows[static_cast<std::size_t>(y)][x] == key)
                    image.setPixelColor(x, y, colour);
    return image;
}

}  // namespace

// Returns 2 for wrong arguments, 1 if an image or the hot spot file failed, and 0 otherwise.
int main(int argc, char** argv)
{
    // Built before the arguments are counted, because Qt removes the options it recognises from
    // argc and argv. Text in a drawing also needs the application object for its fonts.
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SVG_FOLDER OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    g_svgFolder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(QString::fromLocal8Bit(argv[2]));
    g_output = QDir(QString::fromLocal8Bit(argv[2]));

    // The program icon: a simpler drawing where a pixel counts.
    for (int size : {16, 32})
        svgImage(QStringLiteral("app_icon_small.svg"), QStringLiteral("1MAIN_ICO"), size, size);
    // The larger sizes have room for the detailed drawing and go to the same folder, told apart by
    // their file names.
    for (int size : {48, 64, 128})
        svgImage(QStringLiteral("app_icon.svg"), QStringLiteral("1MAIN_ICO"), size, size);
    svgImage(QStringLiteral("logo.svg"), QStringLiteral("LOGO"), 128, 128);
    svgImage(QStringLiteral("conv64.svg"), QStringLiteral("Conv64"), 64, 64);
    svgImage(QStringLiteral("view64.svg"), QStringLiteral("View64"), 64, 64);
    svgImage(QStringLiteral("help64.svg"), QStringLiteral("Help64"), 64, 64);
    svgImage(QStringLiteral("exit64.svg"), QStringLiteral("Exit64"), 64, 64);
    svgImage(QStringLiteral("image_green.svg"), QStringLiteral("Image_Green"), 95, 35);
    svgImage(QStringLiteral("image_red.svg"), QStringLiteral("Image_Red"), 95, 35);
    svgImage(QStringLiteral("arrow_up.svg"), QStringLiteral("Arrow_up"), 34, 30);
    svgImage(QStringLiteral("arrow_down.svg"), QStringLiteral("Arrow_down"), 34, 30);

    // A bitmap without alpha: its top-left pixel gives the colour shown as transparent.
    save(pixelArt(resources::kOpenFolder, QImage::Format_RGB32,
                  {{'.', QColor(255, 0, 255)}, {'k', QColor(96, 64, 0)}, {'y', QColor(250, 204, 58)},
                   {'l', QColor(255, 236, 150)}, {'d', QColor(214, 158, 20)}, {'w', QColor(255, 255, 255)}}),
         QStringLiteral("OPEN_BMP"), sizeName(16, 16));

    // The space has no legend entry, so those pixels stay transparent, which needs a format with
    // alpha.
    save(pixelArt(resources::kHand, QImage::Format_ARGB32,
                  {{'k', QColor(0, 0, 0)}, {'w', QColor(255, 255, 255)}, {'g', QColor(190, 190, 190)}}),
         QStringLiteral("HAND_FINGER"), sizeName(32, 32));
    // Saving the cursor image above has created this folder, so the order matters. The file holds
    // the two coordinates on one line, "9 1", since a PNG made here carries no hot spot.
    QFile hotSpot(g_output.filePath(QStringLiteral("HAND_FINGER/hotspot.txt")));
    if (!hotSpot.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        hotSpot.write(QByteArray::number(resources::kHandHotSpotX) + ' ' +
                      QByteArray::number(resources::kHandHotSpotY) + '\n') < 0)
        g_failed = true;
    hotSpot.close();

    // Two-digit numbers, frame_00.png to frame_15.png, make the order by name the order of play.
    for (int frame = 0; frame < resources::kAnimationFrames; ++frame)
        save(resources::animationFrame(frame), QStringLiteral("AVIXLS"),
             QStringLiteral("frame_%1.png").arg(frame, 2, 10, QLatin1Char('0')));
    return g_failed ? 1 : 0;
}

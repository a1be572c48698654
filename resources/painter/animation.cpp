// SPDX-License-Identifier: MIT
#include "animation.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace resources {
namespace {

const QColor kSheetGreen(0, 145, 0);
const QColor kSheetLine(170, 205, 170);
const QColor kOutline(40, 70, 40);
const QColor kPaper(255, 253, 231);
const QColor kInk(70, 70, 70);

// A sheet with a folded top-right corner, its outline and the fold.
void drawPaper(QPainter& p, const QRectF& r, const QColor& fill)
{
    const qreal fold = 8;
    QPainterPath sheet;
    sheet.moveTo(r.left(), r.top());
    sheet.lineTo(r.right() - fold, r.top());
    sheet.lineTo(r.right(), r.top() + fold);
    sheet.lineTo(r.right(), r.bottom());
    sheet.lineTo(r.left(), r.bottom());
    sheet.closeSubpath();
    p.setPen(QPen(kOutline, 1.2));
    p.setBrush(fill);
    p.drawPath(sheet);
    QPainterPath corner;
    corner.moveTo(r.right() - fold, r.top());
    corner.lineTo(r.right() - fold, r.top() + fold);
    corner.lineTo(r.right(), r.top() + fold);
    p.setBrush(fill.darker(112));
    p.drawPath(corner);
}

void drawWorksheet(QPainter& p, const QRectF& r)
{
    drawPaper(p, r, Qt::white);
    const QRectF grid(r.left() + 4, r.top() + 10, r.width() - 8, r.height() - 14);
    p.setPen(Qt::NoPen);
    p.setBrush(kSheetGreen);
    p.drawRect(QRectF(grid.left(), grid.top(), grid.width(), 5));
    p.setPen(QPen(kSheetLine, 1));
    for (int row = 1; row <= 4; ++row) {
        qreal y = grid.top() + 5 + row * (grid.height() - 5) / 4.0;
        p.drawLine(QPointF(grid.left(), y), QPointF(grid.right(), y));
    }
    for (int col = 0; col <= 3; ++col) {
        qreal x = grid.left() + col * grid.width() / 3.0;
        p.drawLine(QPointF(x, grid.top() + 5), QPointF(x, grid.bottom()));
    }
}

void drawTextPage(QPainter& p, const QRectF& r)
{
    drawPaper(p, r, kPaper);
    p.setPen(QPen(kInk, 1.6, Qt::SolidLine, Qt::RoundCap));
    const qreal widths[] = {0.8, 0.62, 0.72, 0.5, 0.68};
    for (int line = 0; line < 5; ++line) {
        qreal y = r.top() + 11 + line * 4.6;
        qreal x0 = r.left() + 4;
        p.drawLine(QPointF(x0, y), QPointF(x0 + widths[line] * (r.width() - 8), y));
    }
}

QColor mix(const QColor& a, const QColor& b, qreal t)
{
    // Qt 6 keeps colour components as float.
    const auto blend = [t](float from, float to) { return static_cast<float>(from + (to - from) * t); };
    return QColor::fromRgbF(blend(a.redF(), b.redF()), blend(a.greenF(), b.greenF()), blend(a.blueF(), b.blueF()));
}

}  // namespace

QImage animationFrame(int index)
{
    QImage image(kAnimationWidth, kAnimationHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF source(5.5, 2.5, 30, 35);
    const QRectF target(224.5, 2.5, 30, 35);

    // The track the cells travel, faint so that it reads as a path, not as a control.
    const qreal start = source.right() + 8;
    const qreal end = target.left() - 8;
    p.setPen(QPen(QColor(0, 110, 0, 60), 2, Qt::DotLine, Qt::RoundCap));
    p.drawLine(QPointF(start, 20), QPointF(end, 20));

    // Six cells evenly spaced; over the loop each moves on by one spacing, so the last frame leads into the first.
    constexpr int kCells = 6;
    const qreal phase = static_cast<qreal>(index) / kAnimationFrames;
    for (int i = 0; i < kCells; ++i) {
        qreal t = (i + phase) / kCells;  // 0 at the sheet, 1 at the page
        qreal x = start + t * (end - start);
        qreal fade = std::min({1.0, t * 6.0, (1.0 - t) * 6.0});
        qreal lift = std::sin(t * M_PI) * 6.0;  // a gentle arc
        QColor colour = mix(kSheetGreen, kInk, t);
        colour.setAlphaF(static_cast<float>(fade));
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        qreal w = 14 - 4 * t;  // a cell narrows into a word
        qreal h = 9 - 5.5 * t;
        p.drawRoundedRect(QRectF(x - w / 2, 20 - lift - h / 2, w, h), 1.5, 1.5);
    }
    drawWorksheet(p, source);
    drawTextPage(p, target);
    return image;
}

}  // namespace resources

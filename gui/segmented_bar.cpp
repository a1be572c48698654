// SPDX-License-Identifier: MIT
#include "gui/segmented_bar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace gui {

SegmentedBar::SegmentedBar(QWidget* parent) : QProgressBar(parent) { setTextVisible(false); }

int SegmentedBar::segmentWidth() const
{
    // As the classic bar: segments two thirds as wide as the bar is high inside its border.
    return std::max(4, (height() - 4) * 2 / 3);
}

void SegmentedBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = 1;
    frame.state |= QStyle::State_Sunken;
    painter.fillRect(rect(), palette().brush(QPalette::Base));
    style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);

    const QRect inside = rect().adjusted(3, 3, -3, -3);
    const double span = static_cast<double>(maximum()) - minimum();
    if (inside.isEmpty() || span <= 0 || value() <= minimum())
        return;
    const double done = std::min(1.0, (static_cast<double>(value()) - minimum()) / span);
    const int filled = static_cast<int>(done * inside.width());
    const int step = segmentWidth() + kGap;
    // Whole segments only, the last one shown once the work reaches it, all of them at the end.
    const int count = done >= 1.0 ? (inside.width() + kGap) / step : filled / step + (filled % step > 0 ? 1 : 0);
    const QBrush brush = palette().brush(QPalette::Highlight);
    for (int i = 0; i < count; ++i) {
        const int left = inside.left() + i * step;
        const int width = std::min(segmentWidth(), inside.right() + 1 - left);
        if (width > 0)
            painter.fillRect(QRect(left, inside.top(), width, inside.height()), brush);
    }
}

}  // namespace gui

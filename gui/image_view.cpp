// SPDX-License-Identifier: MIT
#include "gui/image_view.h"

#include <QMouseEvent>
#include <QPainter>

namespace gui {

// Draws a pixmap over an optional background and turns a left press and release inside the control
// into a click signal. The setters store what the next paint reads and schedule that paint.
ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::setImage(const QPixmap& image)
{
    m_image = image;
    update();
}

void ImageView::setBackground(QColor background)
{
    m_background = background;
    update();
}

void ImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A default-constructed colour is invalid, so nothing is filled until a background is set.
    if (m_background.isValid())
        painter.fillRect(rect(), m_background);
    if (m_image.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The whole control is the target, so proportions are not kept: a 400 x 200 image in a 100 x
    // 100 control is squeezed to half its relative width.
    painter.drawPixmap(rect(), m_image);
}

void ImageView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_pressed = true;
    QWidget::mousePressEvent(event);
}

void ImageView::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    QWidget::mouseReleaseEvent(event);
    // Emitted last, after the pressed flag is cleared, so the slots run with the press already
    // finished.
    if (click)
        emit clicked();
}

}  // namespace gui

// SPDX-License-Identifier: MIT
// An image scaled to the control over a background colour, with a click signal and a cursor of its own.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace gui {

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    // The image as shown: scaled to the control; transparent pixels show `background`.
    void setImage(const QPixmap& image);
    void setBackground(QColor background);
    const QPixmap& image() const { return m_image; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPixmap m_image;
    QColor m_background;
    bool m_pressed = false;
};

}  // namespace gui

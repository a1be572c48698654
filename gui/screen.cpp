// SPDX-License-Identifier: MIT
#include "gui/screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace gui {

QRect screenGeometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 800, 600);
}

QRect workArea()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : screenGeometry();
}

QSize screenPixelSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return screenGeometry().size();
    const qreal ratio = screen->devicePixelRatio();
    return QSize(qRound(screen->geometry().width() * ratio), qRound(screen->geometry().height() * ratio));
}

void centreOnScreen(QWidget* window, QSize outer)
{
    if (!outer.isValid())
        outer = window->frameGeometry().size();
    const QRect screen = screenGeometry();
    const QRect work = workArea();
    window->move(screen.x() + (screen.width() - outer.width()) / 2, work.y() + (work.height() - outer.height()) / 2);
}

}  // namespace gui

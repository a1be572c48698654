// SPDX-License-Identifier: MIT
#include "gui/screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>
#include <optional>

#ifdef TABVERT_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace gui {
namespace {

int devicePixels(int logical, qreal ratio)
{
    // The toolkit rounds the screen's pixels divided by the scale, so up to two pixel counts give the same
    // size: of those, the even one, as displays are built (1366 x 768 at 150% is 910.67 x 512, shown as 911).
    const double low = (logical - 0.5) * ratio;
    const double high = (logical + 0.5) * ratio;
    for (int candidate = static_cast<int>(std::ceil(low - 1e-9)); candidate < high - 1e-9; ++candidate)
        if (candidate % 2 == 0)
            return candidate;
    return qRound(logical * ratio);
}

#ifdef TABVERT_HAVE_XCB
// The X screen's own size, where the program has a single screen and so the root window is that screen.
std::optional<QSize> x11RootSize()
{
    if (QGuiApplication::screens().size() != 1)
        return std::nullopt;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return std::nullopt;
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(x11->connection())).data;
    if (!root)
        return std::nullopt;
    return QSize(root->width_in_pixels, root->height_in_pixels);
}
#endif

}  // namespace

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
    if (ratio == 1.0)
        return screen->geometry().size();
#ifdef TABVERT_HAVE_XCB
    if (const std::optional<QSize> root = x11RootSize())
        return *root;
#endif
    return QSize(devicePixels(screen->geometry().width(), ratio), devicePixels(screen->geometry().height(), ratio));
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

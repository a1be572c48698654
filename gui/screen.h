// SPDX-License-Identifier: MIT
// The primary screen's size and work area, and centring a window on them.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace gui {

// The primary screen in device-independent pixels; 800 x 600 when there is no screen.
QRect screenGeometry();
// The part of the primary screen that panels and docks leave free.
QRect workArea();

// The primary screen's size in its own (device) pixels, as the display's mode gives it, whatever the desktop's
// scaling (a 1366 x 768 display at 125% is 1093 x 614 above). The rules and reports that name a screen size
// use this; the layout uses the device-independent sizes above, the unit the toolkit places and draws in.
QSize screenPixelSize();

// Moves `window` so that its outer size `outer` (its frame size when left empty) is centred horizontally across
// the screen and vertically within the work area.
void centreOnScreen(QWidget* window, QSize outer = {});

}  // namespace gui

// SPDX-License-Identifier: MIT
// The frame the window system puts around a top-level window, known before the window is first shown.
#pragma once

#include <QMargins>

class QWidget;

namespace gui {

// The frame margins of `window` (a top-level widget) in device-independent pixels. Creates the native window
// when it does not exist yet. On X11 the window manager is asked for them before the window is mapped
// (_NET_REQUEST_FRAME_EXTENTS), waiting briefly for the answer, so that a fixed-size window can be laid out once
// for its real client area; elsewhere, and when no window manager answers, the toolkit's own figure.
QMargins frameMargins(QWidget* window);

}  // namespace gui

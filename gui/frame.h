// SPDX-License-Identifier: MIT
// The frame the window system puts around a top-level window, known before the window is first shown.
#pragma once

#include <QElapsedTimer>
#include <QMargins>

#include <cstdint>
#include <optional>

class QWidget;

namespace gui {

// frameMargins in two steps, for a caller with other work to do while the window manager answers: the
// constructor creates the native window and puts the question, margins() waits for the answer where it has not
// come yet (once; later calls return the same).
class FrameQuery {
public:
    explicit FrameQuery(QWidget* window);
    QMargins margins();

private:
    QWidget* m_window;
    bool m_pending = false;       // asked, not yet answered
    std::uint32_t m_extents = 0;  // the property the answer comes in
    QElapsedTimer m_asked;
    std::optional<QMargins> m_device;  // device pixels, when the window system told
};

// The frame margins of `window` (a top-level widget) in device-independent pixels. Creates the native window
// when it does not exist yet. On X11 the window manager is asked for them before the window is mapped
// (_NET_REQUEST_FRAME_EXTENTS), waiting briefly for the answer, so that a fixed-size window can be laid out once
// for its real client area; elsewhere, and when no window manager answers, the toolkit's own figure.
QMargins frameMargins(QWidget* window);

}  // namespace gui

// SPDX-License-Identifier: MIT
#include "gui/frame.h"

#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <QWindow>

#ifdef TABVERT_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>
#endif

#include <cmath>

namespace gui {
namespace {

#ifdef TABVERT_HAVE_XCB
// Finds the size of the frame the window manager puts around a window. On X11 the FrameQuery
// constructor sends the request and margins() collects the answer, so the caller can do other work
// in between. m_pending marks a request still to be collected, and m_device keeps the answer in
// device pixels for later calls. Where X11 gives no answer, margins() falls back on the margins Qt
// reports.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// xcb allocates replies with malloc and leaves them to the caller, so they must go to free(), not
// delete.
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The 32-bit values of `property` on `window`, empty when it is not set.
std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                     std::uint32_t count)
{
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, count), nullptr));
    // A property that is not set comes back with format 0, and one of another type without its
    // data; both count as empty.
    if (!reply || reply->format != 32 || reply->type != type)
        return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes, so 16 bytes make four values.
    return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

bool managerSupports(xcb_connection_t* c, xcb_window_t root, xcb_atom_t supportedList, xcb_atom_t feature)
{
    for (std::uint32_t supported : cardinals(c, root, supportedList, XCB_ATOM_ATOM, 4096))
        if (supported == feature)
            return true;
    return false;
}

// The frame extents of an unmapped `window`, in device pixels. The window manager answers the request by
// setting the property on the window, within a few milliseconds.
std::optional<QMargins> frameExtents(xcb_connection_t* c, xcb_window_t window, xcb_atom_t extents)
{
    const std::vector<std::uint32_t> values = cardinals(c, window, extents, XCB_ATOM_CARDINAL, 4);
    if (values.size() != 4)  // left, right, top, bottom
        return std::nullopt;
    // QMargins takes left, top, right, bottom, hence the swapped middle indexes: 4, 5, 24, 6
    // becomes left 4, top 24, right 5, bottom 6.
    return QMargins(static_cast<int>(values[0]), static_cast<int>(values[2]), static_cast<int>(values[1]),
                    static_cast<int>(values[3]));
}
#endif

}  // namespace

FrameQuery::FrameQuery(QWidget* window) : m_window(window)
{
    if (!window)
        return;
    (void)window->winId();
#ifdef TABVERT_HAVE_XCB
    // Null when Qt runs on a platform other than X11; m_pending then stays unset and margins()
    // does not wait.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    // The questions go out together and the answers are collected after: one round trip instead of five.
    const xcb_query_tree_cookie_t treeAsked = xcb_query_tree(c, id);
    const char* const names[] = {"_NET_REQUEST_FRAME_EXTENTS", "_NET_FRAME_EXTENTS", "_NET_SUPPORTING_WM_CHECK",
                                 "_NET_SUPPORTED"};
    xcb_intern_atom_cookie_t atomsAsked[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i)
        atomsAsked[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeAsked, nullptr));
    xcb_atom_t atoms[std::size(names)];
    // Collected before the tree is checked, so an early return leaves no reply queued on the
    // connection.
    for (std::size_t i = 0; i < std::size(names); ++i) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, atomsAsked[i], nullptr));
        atoms[i] = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }
    if (!tree)
        return;
    const xcb_window_t root = tree->root;
    const xcb_atom_t request = atoms[0];
    m_extents = atoms[1];
    // Zero margins count as an answer, so margins() returns them at once instead of asking Qt.
    if (cardinals(c, root, atoms[2], XCB_ATOM_WINDOW, 1).empty()) {
        m_device = QMargins();  // no window manager: no frame
        return;
    }
    // A manager that does not list the request would leave margins() waiting its full half second
    // for nothing.
    if (!managerSupports(c, root, atoms[3], request))
        return;
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    // The event goes to the root window with the masks a window manager selects there, while
    // message.window names the window being asked about.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // xcb buffers its output; without the flush the request could sit unsent while the time limit
    // runs.
    xcb_flush(c);
    m_pending = true;
    m_asked.start();
#endif
}

QMargins FrameQuery::margins()
{
    if (!m_window)
        return {};
#ifdef TABVERT_HAVE_XCB
    if (m_pending) {
        // Cleared before the wait, so a manager that stays silent costs one delay and not one per
        // call.
        m_pending = false;
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* c = x11 ? x11->connection() : nullptr;
        const auto id = static_cast<xcb_window_t>(m_window->winId());
        // Half a second from the question at most: a manager that has not answered by then will not.
        while (c && !m_device && m_asked.elapsed() < 500) {
            m_device = frameExtents(c, id, m_extents);
            if (!m_device)
                QThread::msleep(2);
        }
    }
    if (m_device) {
        const qreal ratio = m_window->devicePixelRatioF();
        // Device pixels become Qt's logical ones, rounded to the nearest: 37 at a ratio of 1.25 is
        // 29.6 and gives 30.
        auto logical = [ratio](int pixels) { return static_cast<int>(std::lround(pixels / ratio)); };
        return QMargins(logical(m_device->left()), logical(m_device->top()), logical(m_device->right()),
                        logical(m_device->bottom()));
    }
#endif
    const QWindow* handle = m_window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

QMargins frameMargins(QWidget* window) { return FrameQuery(window).margins(); }

}  // namespace gui

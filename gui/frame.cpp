// SPDX-License-Identifier: MIT
#include "gui/frame.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <QWindow>

#ifdef TABVERT_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>
#endif

#include <cmath>

namespace gui {
namespace {

#ifdef TABVERT_HAVE_XCB
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The 32-bit values of `property` on `window`, empty when it is not set.
std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                     std::uint32_t count)
{
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, count), nullptr));
    if (!reply || reply->format != 32 || reply->type != type)
        return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

bool managerSupports(xcb_connection_t* c, xcb_window_t root, xcb_atom_t feature)
{
    for (std::uint32_t supported : cardinals(c, root, atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096))
        if (supported == feature)
            return true;
    return false;
}

// Device pixels, or nothing when the window system cannot tell before the window is mapped.
std::optional<QMargins> requestedFrameExtents(QWidget* window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return std::nullopt;
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr));
    if (!tree)
        return std::nullopt;
    const xcb_window_t root = tree->root;
    const xcb_atom_t request = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    if (cardinals(c, root, atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 1).empty())
        return QMargins();  // no window manager: no frame
    if (!managerSupports(c, root, request))
        return std::nullopt;
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    // The manager answers by setting the property on the unmapped window, within a few milliseconds.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 500) {
        const std::vector<std::uint32_t> values = cardinals(c, id, extents, XCB_ATOM_CARDINAL, 4);
        if (values.size() == 4)  // left, right, top, bottom
            return QMargins(static_cast<int>(values[0]), static_cast<int>(values[2]), static_cast<int>(values[1]),
                            static_cast<int>(values[3]));
        QThread::msleep(2);
    }
    return std::nullopt;
}
#endif

}  // namespace

QMargins frameMargins(QWidget* window)
{
    if (!window)
        return {};
    (void)window->winId();
#ifdef TABVERT_HAVE_XCB
    if (const std::optional<QMargins> device = requestedFrameExtents(window)) {
        const qreal ratio = window->devicePixelRatioF();
        auto logical = [ratio](int pixels) { return static_cast<int>(std::lround(pixels / ratio)); };
        return QMargins(logical(device->left()), logical(device->top()), logical(device->right()),
                        logical(device->bottom()));
    }
#endif
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

}  // namespace gui

#include "shell/chrome/window_manager.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace kz::shell {
namespace {

xcb_connection_t* x_connection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// An atom by name; XCB_ATOM_NONE when `only_if_exists` and nobody made it yet, or on an error.
xcb_atom_t atom_named(xcb_connection_t* c, const char* name, bool only_if_exists) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, only_if_exists ? 1 : 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// _NET_FRAME_EXTENTS, made once per process (the X server's atoms live as long as it does).
xcb_atom_t frame_extents_atom(xcb_connection_t* c) {
    static const xcb_atom_t atom = atom_named(c, "_NET_FRAME_EXTENTS", false);
    return atom;
}

}  // namespace

bool on_x11() { return x_connection() != nullptr; }

bool window_manager_running() {
    xcb_connection_t* c = x_connection();
    if (!c) return true;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return true;
    const xcb_atom_t check = atom_named(c, "_NET_SUPPORTING_WM_CHECK", true);
    if (check == XCB_ATOM_NONE) return false;  // the atom was never made: nothing ever set it
    xcb_get_property_reply_t* prop =
        xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    if (!prop) return false;
    const bool named = xcb_get_property_value_length(prop) >= 4;
    std::free(prop);
    return named;
}

std::optional<QMargins> frame_extents(const QWidget& window) {
    xcb_connection_t* c = x_connection();
    const WId id = window.internalWinId();
    if (!c || !id) return std::nullopt;
    const xcb_atom_t extents = frame_extents_atom(c);
    if (extents == XCB_ATOM_NONE) return std::nullopt;
    xcb_get_property_reply_t* prop = xcb_get_property_reply(
        c, xcb_get_property(c, 0, static_cast<xcb_window_t>(id), extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    if (!prop) return std::nullopt;
    std::optional<QMargins> out;
    // Four 32-bit cardinals: left, right, top, bottom, in device pixels.
    if (prop->type == XCB_ATOM_CARDINAL && prop->format == 32 && xcb_get_property_value_length(prop) == 16) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(prop));
        const double scale = window.devicePixelRatioF() > 0 ? window.devicePixelRatioF() : 1.0;
        // A manager's frame is a few dozen pixels; anything beyond a screen's size is no frame.
        constexpr std::uint32_t kMost = 4096;
        if (v[0] <= kMost && v[1] <= kMost && v[2] <= kMost && v[3] <= kMost) {
            const auto logical = [scale](std::uint32_t px) { return static_cast<int>(std::lround(px / scale)); };
            out = QMargins(logical(v[0]), logical(v[2]), logical(v[1]), logical(v[3]));
        }
    }
    std::free(prop);
    return out;
}

FrameExtentsWatch::FrameExtentsWatch(std::function<void(unsigned long)> changed) : changed_(std::move(changed)) {
    if (xcb_connection_t* c = x_connection()) atom_ = frame_extents_atom(c);
    if (atom_ != XCB_ATOM_NONE && QCoreApplication::instance())
        QCoreApplication::instance()->installNativeEventFilter(this);
}

FrameExtentsWatch::~FrameExtentsWatch() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool FrameExtentsWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t" || !message) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    if (notify->atom == atom_ && changed_) changed_(notify->window);
    return false;  // Qt sees it too
}

}  // namespace kz::shell

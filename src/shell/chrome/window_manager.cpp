/*
 * Asks the X server, over Qt's own connection, about the frame a window manager draws around a
 * window, about windows of the same class in other processes, and about whether a manager is
 * running; it also sets what becomes of a window's old pixels when it is resized. Queries block
 * until their reply comes. Without an X connection they give empty results, except that a manager
 * is then assumed to run. Sizes arrive in device pixels and leave in Qt's logical units. The watch
 * reports a change of _NET_FRAME_EXTENTS by window id only, so the new value has to be read
 * afterwards.
 */
#include "shell/chrome/window_manager.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>
#include <xcb/xcb.h>

namespace kz::shell {
namespace {

// Null before the application object exists and on platforms other than X11, such as Wayland, so
// callers test it. Qt owns the connection; it must not be closed here.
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
    // xcb hands out replies allocated with malloc, so each one is released with free, after the
    // needed values are copied out.
    std::free(reply);
    return atom;
}

// _NET_FRAME_EXTENTS, made once per process (the X server's atoms live as long as it does).
xcb_atom_t frame_extents_atom(xcb_connection_t* c) {
    // Made even if nobody has used the name yet, so the watch can recognise the property before a
    // manager first sets it.
    static const xcb_atom_t atom = atom_named(c, "_NET_FRAME_EXTENTS", false);
    return atom;
}

// A property's bytes (at most `longs` 32-bit units); empty when it is missing or of another format.
std::string property_bytes(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                           std::uint32_t longs) {
    xcb_get_property_reply_t* prop =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, longs), nullptr);
    if (!prop) return {};
    std::string out;
    const int length = xcb_get_property_value_length(prop);
    // The request counts in 32-bit units but this length is in bytes: 64 units give at most 256
    // bytes, and a longer value is cut. When the property has another type than the one asked for,
    // the server sends no value and the result stays empty.
    if (prop->type != XCB_ATOM_NONE && length > 0)
        out.assign(static_cast<const char*>(xcb_get_property_value(prop)), static_cast<std::size_t>(length));
    std::free(prop);
    return out;
}

// Exactly one 32-bit value, or nothing; a missing property is thus told apart from a stored zero.
std::optional<std::uint32_t> cardinal(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
    const std::string bytes = property_bytes(c, w, property, XCB_ATOM_CARDINAL, 1);
    if (bytes.size() != 4) return std::nullopt;
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data(), 4);
    return v;
}

}  // namespace

std::vector<QRect> other_program_frames(const QWidget& window) {
    std::vector<QRect> out;
    xcb_connection_t* c = x_connection();
    // internalWinId, unlike winId, does not force a native window into being; it is 0 until there
    // is one.
    const WId own = window.internalWinId();
    if (!c || !own) return out;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return out;
    const std::string own_class = property_bytes(c, static_cast<xcb_window_t>(own), XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 64);
    // An empty class would equal that of every window that sets none, and strangers' windows would
    // be listed.
    if (own_class.empty()) return out;
    const xcb_atom_t pid_atom = atom_named(c, "_NET_WM_PID", true);
    const std::uint32_t own_pid = static_cast<std::uint32_t>(QCoreApplication::applicationPid());

    // The managed windows when a manager lists them, else the root's children (no manager: our
    // windows are those children themselves).
    constexpr std::uint32_t kMostWindows = 256;
    std::vector<xcb_window_t> clients;
    if (const xcb_atom_t list = atom_named(c, "_NET_CLIENT_LIST", true); list != XCB_ATOM_NONE) {
        const std::string bytes = property_bytes(c, screen->root, list, XCB_ATOM_WINDOW, kMostWindows);
        for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
            xcb_window_t w = 0;
            std::memcpy(&w, bytes.data() + at, 4);
            clients.push_back(w);
        }
    }
    // Also taken when the list exists but is empty.
    if (clients.empty()) {
        if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr)) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            const int n = std::min<int>(xcb_query_tree_children_length(tree), static_cast<int>(kMostWindows));
            // The children lie inside the reply, so they are copied before it is freed.
            clients.assign(children, children + std::max(n, 0));
            std::free(tree);
        }
    }
    const double scale = window.devicePixelRatioF() > 0 ? window.devicePixelRatioF() : 1.0;
    // Rounded to the nearest unit: at a scale of 2, 301 pixels become 151.
    const auto logical = [scale](double px) { return static_cast<int>(std::lround(px / scale)); };
    for (const xcb_window_t w : clients) {
        if (w == static_cast<xcb_window_t>(own)) continue;
        // WM_CLASS holds two strings, each ended by a zero byte; the bytes are compared whole, so
        // both must match.
        if (property_bytes(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 64) != own_class) continue;
        const std::optional<std::uint32_t> pid = pid_atom != XCB_ATOM_NONE ? cardinal(c, w, pid_atom) : std::nullopt;
        // A window that states no process id is kept.
        if (pid && *pid == own_pid) continue;  // this process's own windows (its settings, its dialogs)
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        // Unmapped windows are left out. A window may also vanish between two requests; its reply
        // is then null, which free accepts, and the loop goes on.
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!viewable) continue;
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        if (!geometry) continue;
        const int width = geometry->width, height = geometry->height;
        std::free(geometry);
        // The geometry's own position is relative to the parent, which may be the manager's frame,
        // so the inside's corner is translated to root coordinates.
        xcb_translate_coordinates_reply_t* at =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, screen->root, 0, 0), nullptr);
        if (!at) continue;
        QRect inside(at->dst_x, at->dst_y, width, height);
        std::free(at);
        // The manager's frame around it (left, right, top, bottom), when it draws one.
        const std::string extents =
            property_bytes(c, w, frame_extents_atom(c), XCB_ATOM_CARDINAL, 4);
        if (extents.size() == 16) {
            std::uint32_t e[4];
            std::memcpy(e, extents.data(), 16);
            // An inside of 800 x 600 at (100, 130) with extents 2, 2, 30, 2 becomes 804 x 632 at
            // (98, 100).
            if (e[0] <= 4096 && e[1] <= 4096 && e[2] <= 4096 && e[3] <= 4096)
                inside.adjust(-static_cast<int>(e[0]), -static_cast<int>(e[2]), static_cast<int>(e[1]),
                              static_cast<int>(e[3]));
        }
        out.emplace_back(logical(inside.x()), logical(inside.y()), logical(inside.width()), logical(inside.height()));
    }
    return out;
}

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
    // The value's length is in bytes, and one window id takes four.
    const bool named = xcb_get_property_value_length(prop) >= 4;
    std::free(prop);
    return named;
}

// No value means the frame is not known; four zeros in the property are an answer too, and give
// margins of zero.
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
            // QMargins takes left, top, right, bottom, hence the swapped middle indices: 4, 4, 60,
            // 4 at a scale of 2 gives left 2, top 30, right 2, bottom 2.
            out = QMargins(logical(v[0]), logical(v[2]), logical(v[1]), logical(v[3]));
        }
    }
    std::free(prop);
    return out;
}

// With `forget`, a resize drops the old contents and the server paints black; without it, the
// server paints no background and keeps the old contents at the top left.
void forget_contents_on_resize(const QWidget& window, bool forget) {
    xcb_connection_t* c = x_connection();
    const WId own = window.internalWinId();
    if (!c || own == 0) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return;
    // The values go in the order of their bits: the background, then the gravity of the contents.
    if (forget) {
        const std::uint32_t values[] = {screen->black_pixel, XCB_GRAVITY_BIT_FORGET};
        xcb_change_window_attributes(c, static_cast<xcb_window_t>(own), XCB_CW_BACK_PIXEL | XCB_CW_BIT_GRAVITY, values);
        // Black now: a window manager may shrink its frame around the window a moment before the window.
        xcb_clear_area(c, 0, static_cast<xcb_window_t>(own), 0, 0, 0, 0);
    } else {
        const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_GRAVITY_NORTH_WEST};
        xcb_change_window_attributes(c, static_cast<xcb_window_t>(own), XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY,
                                     values);
    }
    // No reply is awaited here that would push the buffered requests out.
    xcb_flush(c);
}

// The application object must exist by now, or the filter is never installed.
FrameExtentsWatch::FrameExtentsWatch(std::function<void(unsigned long)> changed) : changed_(std::move(changed)) {
    if (xcb_connection_t* c = x_connection()) atom_ = frame_extents_atom(c);
    if (atom_ != XCB_ATOM_NONE && QCoreApplication::instance())
        QCoreApplication::instance()->installNativeEventFilter(this);
}

FrameExtentsWatch::~FrameExtentsWatch() {
    // The application keeps a bare pointer to the filter, so it must be taken out before this
    // object goes; the application itself may already be gone.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool FrameExtentsWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t" || !message) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before comparing.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    // The notice comes for a deleted property as well as a changed one, and for any window whose
    // property events reach this connection, so the callback gets the id to sort them by.
    if (notify->atom == atom_ && changed_) changed_(notify->window);
    return false;  // Qt sees it too
}

}  // namespace kz::shell

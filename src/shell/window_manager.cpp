/*
 * Asks the X server whether the supporting-manager atom exists, then whether the root window
 * carries it as a property. With no X connection or screen the answer is true.
 */
#include "shell/window_manager.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace kz::shell {

bool window_manager_running() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return true;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return true;
    static constexpr char kName[] = "_NET_SUPPORTING_WM_CHECK";
    // The 1 asks for the atom only if it exists, so this query never creates the very name it
    // tests for.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(kName)), kName), nullptr);
    if (!atom) return true;
    const xcb_atom_t check = atom->atom;
    std::free(atom);
    if (check == XCB_ATOM_NONE) return false;  // the atom was never made: nothing ever set it
    xcb_get_property_reply_t* prop =
        xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    if (!prop) return false;
    // A window id takes four bytes; a missing property or one of another type yields a length of
    // zero.
    const bool named = xcb_get_property_value_length(prop) >= 4;
    std::free(prop);
    return named;
}

}  // namespace kz::shell

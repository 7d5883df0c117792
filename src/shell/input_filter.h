#pragma once
// Keyboard, focus and appearance forwarding: an event filter on the application that gives the core every key
// of the main window it has a name for, before any widget or shortcut sees it. Keys of other windows
// (settings, dialogs), keys while a file panel, alert or sheet is up, and keys without a core name
// stay with Qt. A key with Control or Super (the core's ctrl and cmd) goes to the core only when the
// core's keymap binds the chord; any other chord goes on to Qt alone, so the menu's shortcuts fire
// (once each) and the core never acts on them too. Releases always reach the core, named as their
// press was. A key reads by the character the layout types on it (read_key); where it has two
// readings, the one the keymap binds goes.
//
// Qt delivers a key event to the window first and then to the focus widget; the filter acts on the
// window's delivery only, so each key reaches the core once.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <QObject>

#include "shell/key_names.h"

class QWindow;

namespace kz::shell {

// What the filter asks of the core model.
class KeyTarget {
public:
    virtual ~KeyTarget() = default;
    // A file panel, an alert or a sheet holds the keyboard.
    virtual bool keys_held_elsewhere() const = 0;
    virtual QWindow* host_window() const = 0;
    // Sends the key, wakes the pump, drains the effects and re-asserts the chrome.
    virtual void key_down(std::string_view name, CoreModifiers modifiers, bool repeat) = 0;
    virtual void key_up(std::string_view name) = 0;
    virtual bool key_is_bound(std::string_view name, CoreModifiers modifiers) = 0;
    // The application or any window lost the keyboard.
    virtual void focus_lost() = 0;
    // The host window became active: give the canvas the keyboard.
    virtual void host_activated() = 0;
    // The application's palette changed (the desktop switched between light and dark).
    virtual void palette_changed() {}
};

class InputFilter final : public QObject {
public:
    explicit InputFilter(KeyTarget& target, QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool key_event(QObject* watched, QEvent* event);

    KeyTarget& target_;
    // The keys the core was told are down, by X key code, as their press read.
    struct Held {
        std::string name;
        bool core_key = false;
    };
    std::map<std::uint32_t, Held> held_;
};

}  // namespace kz::shell

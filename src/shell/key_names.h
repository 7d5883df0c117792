#pragma once
// The one table from a Qt key event to the core's key names (engine/keymap/kz_key.h): the key code
// and the keypad flag pick the key, and shifted symbols of the US layout name the key they sit on
// ("!" is "1", "+" is "="), so a chord reads the same with and without Shift. Keys the core has no
// name for (modifiers alone, F13 and above, media keys) give none and stay with Qt.

#include <cstdint>
#include <optional>
#include <string_view>

#include <Qt>

namespace kz::shell {

std::optional<std::string_view> core_key_name(int qt_key, Qt::KeyboardModifiers modifiers);

// The name of a key as it arrives: the printing keys of the main block (digit row, letters and
// their punctuation) by their position on a US keyboard, from the X/xkb key code (evdev code + 8,
// what Qt reports as the native scan code on X11 and Wayland), so every layout reaches every
// binding; every other key, and an event without a key code (0), by its Qt key as above.
std::optional<std::string_view> core_key_name(int qt_key, Qt::KeyboardModifiers modifiers,
                                              std::uint32_t xkb_keycode);

// The four modifier flags the core takes: ctrl = Control, alt = Alt, cmd = Super (Qt's Meta).
struct CoreModifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool cmd = false;
    bool operator==(const CoreModifiers&) const = default;
};
CoreModifiers core_modifiers(Qt::KeyboardModifiers modifiers);

}  // namespace kz::shell

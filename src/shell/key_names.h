#pragma once
// From a Qt key event to the core's key names (engine/keymap/kz_key.h). The keymap, the help and the
// menus write a chord's key as the character on it ("=", "/", "Z"), so a key is read by what the
// active keyboard layout types: on a German keyboard "-" is the key labelled "-", and Ctrl+Z the key
// labelled Z. Keys the core has no name for (modifiers alone, F13 and above, media keys, letters no
// chord can name) give none and stay with Qt.

#include <cstdint>
#include <optional>
#include <string_view>

#include <Qt>

namespace kz::shell {

// The name of a key by Qt's key and the keypad flag alone; shifted symbols of the US layout name the
// key they sit on ("!" is "1", "+" is "=").
std::optional<std::string_view> core_key_name(int qt_key, Qt::KeyboardModifiers modifiers);

// The four modifier flags the core takes: ctrl = Control, alt = Alt, cmd = Super (Qt's Meta).
struct CoreModifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool cmd = false;
    bool operator==(const CoreModifiers&) const = default;
};
CoreModifiers core_modifiers(Qt::KeyboardModifiers modifiers);

// A key press as the core's keymap reads it: a key name and the modifiers held with it.
struct CoreKey {
    std::string_view name;
    CoreModifiers modifiers;
    bool operator==(const CoreKey&) const = default;
};

// How a key press reads: `first`, unless the keymap binds only `second`.
struct KeyReading {
    CoreKey first;
    std::optional<CoreKey> second;
    bool operator==(const KeyReading&) const = default;
};

// Reads a key as it arrives. The printing keys of the main block (the X/xkb key code, evdev code + 8,
// that Qt reports as the native scan code, tells them) are named by the character the active layout
// types, `keysym` (Qt's native virtual key; 0 when unknown, then Qt's key stands for it), so that
// every chord shown as a character works on the key that carries that character:
// - a letter is its upper case, with the modifiers as held;
// - a digit or one of = - , . / \ ; ' [ ] ` is that key, and a Shift the layout needed to type it
//   is dropped ("8" on AZERTY is Shift with the key of "_"); the chord with Shift comes second;
// - a symbol that US keyboards type with Shift is Shift with that key ("?" is Shift+/), whatever
//   the layout needed; "+" reads as "=" too, second;
// - a letter of another script (Cyrillic, Greek, ...) keeps the name of its key's US position, so
//   those layouts reach every binding;
// - any other character (accented letters, dead keys, currency signs ...) has no name.
// Every other key, and every key of an event without a key code, is named by Qt's key as
// `core_key_name` says.
std::optional<KeyReading> read_key(int qt_key, Qt::KeyboardModifiers modifiers, std::uint32_t xkb_keycode,
                                   std::uint32_t keysym);

}  // namespace kz::shell

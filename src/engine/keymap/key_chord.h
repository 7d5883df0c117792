#pragma once
// A key with the four modifier flags: what the keymap binds to actions. Modifiers: `ctrl` is the
// Control key, `alt` the Alt key, `cmd` the Super key.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/keymap/kz_key.h"

namespace kz::engine {

struct KeyChord {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool cmd = false;
    KzKey key = KzKey::Space;

    // A chord text: pieces split at "+" and trimmed; the last is the key name, the others modifier
    // words in any order (ctrl ctl control / alt opt option / shift / cmd command meta super win
    // windows logo, any letter case). Anything else fails, so "=" with a modifier is "Ctrl+=" or
    // "Ctrl+plus", never "Ctrl++".
    static std::optional<KeyChord> parse(std::string_view text);

    // The form keymap.toml holds and warnings quote: "Ctrl+", "Cmd+", "Alt+", "Shift+" as set, then
    // the key's canonical name ("Ctrl+Shift+C").
    std::string text() const;

    // The form people read in menus, the help and the shortcut editor, modifiers in words the way
    // desktop toolkits write them: "Ctrl+", "Alt+", "Shift+", "Super+", then the key, keypad keys as
    // "Num +" or "Num 7" ("Ctrl+Shift+C", "Super+Q", "Esc"). The editor form is the same text; the
    // flag is kept for callers that show either.
    std::string display_styled(bool editor) const;
    std::string display_editor() const { return display_styled(true); }

    friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

}  // namespace kz::engine

template <>
struct std::hash<kz::engine::KeyChord> {
    std::size_t operator()(const kz::engine::KeyChord& c) const noexcept {
        return (static_cast<std::size_t>(c.key) << 4) | (std::size_t{c.ctrl} << 3) | (std::size_t{c.shift} << 2) |
               (std::size_t{c.alt} << 1) | std::size_t{c.cmd};
    }
};

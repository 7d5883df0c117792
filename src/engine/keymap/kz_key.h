#pragma once
// The keys the core knows, by name: the shell turns a key event into a key name and four modifier
// flags, and the core never sees platform key codes. Each key has one canonical name; a few have
// aliases ("return", "pgdn", "plus").

#include <cstdint>
#include <optional>
#include <string_view>

namespace kz::engine {

enum class KzKey : std::uint8_t {
    Space,
    Backspace,
    Enter,
    NumpadEnter,
    Esc,
    Tab,
    Delete,
    Insert,
    Home,
    End,
    PageUp,
    PageDown,
    Left,
    Right,
    Up,
    Down,
    Equal,         // "="
    Minus,         // "-"
    Comma,         // ","
    Period,        // "."
    Slash,         // "/"
    Backslash,     // "\"
    Semicolon,     // ";"
    Quote,         // "'"
    BracketLeft,   // "["
    BracketRight,  // "]"
    Backquote,     // "`"
    NumpadAdd,
    NumpadSubtract,
    NumpadMultiply,
    NumpadDivide,
    NumpadDecimal,
    Digit0,  // "0" to "9": codes 32 to 41
    Digit1,
    Digit2,
    Digit3,
    Digit4,
    Digit5,
    Digit6,
    Digit7,
    Digit8,
    Digit9,
    Numpad0,  // codes 42 to 51
    Numpad1,
    Numpad2,
    Numpad3,
    Numpad4,
    Numpad5,
    Numpad6,
    Numpad7,
    Numpad8,
    Numpad9,
    A,  // "A" to "Z": codes 52 to 77
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    F1,  // codes 78 to 89
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

inline constexpr std::size_t kKeyCount = 90;
// Where an optional key crosses a boundary as a byte, none is this value.
inline constexpr std::uint8_t kNoKey = 255;

// The canonical name: "Space", "PageDown", "=", "7", "Numpad7", "Q", "F11".
std::string_view key_name(KzKey key);

// The key a name stands for: a one-byte name is a digit, a letter of either case or one of
// = - , . / \ ; ' [ ] `; a longer one is compared, ASCII letters folded to lower case, with the
// canonical names and the aliases. Anything else is none.
std::optional<KzKey> key_from_name(std::string_view name);

// The key of a code; none past the end.
std::optional<KzKey> key_from_code(std::uint8_t code);

}  // namespace kz::engine

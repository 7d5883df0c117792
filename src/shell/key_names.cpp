#include "shell/key_names.h"

#include <span>

namespace kz::shell {
namespace {

struct Entry {
    int key;
    std::string_view name;
};

// Keys whose name does not depend on the keypad flag. Shifted US symbols share their key's name.
constexpr Entry kMain[] = {
    {Qt::Key_Space, "Space"},
    {Qt::Key_Backspace, "Backspace"},
    {Qt::Key_Return, "Enter"},
    {Qt::Key_Escape, "Esc"},
    {Qt::Key_Tab, "Tab"},
    {Qt::Key_Backtab, "Tab"},  // Shift+Tab
    {Qt::Key_Delete, "Delete"},
    {Qt::Key_Insert, "Insert"},
    {Qt::Key_Home, "Home"},
    {Qt::Key_End, "End"},
    {Qt::Key_PageUp, "PageUp"},
    {Qt::Key_PageDown, "PageDown"},
    {Qt::Key_Left, "Left"},
    {Qt::Key_Right, "Right"},
    {Qt::Key_Up, "Up"},
    {Qt::Key_Down, "Down"},
    {Qt::Key_Equal, "="},
    {Qt::Key_Plus, "="},
    {Qt::Key_Minus, "-"},
    {Qt::Key_Underscore, "-"},
    {Qt::Key_Comma, ","},
    {Qt::Key_Less, ","},
    {Qt::Key_Period, "."},
    {Qt::Key_Greater, "."},
    {Qt::Key_Slash, "/"},
    {Qt::Key_Question, "/"},
    {Qt::Key_Backslash, "\\"},
    {Qt::Key_Bar, "\\"},
    {Qt::Key_Semicolon, ";"},
    {Qt::Key_Colon, ";"},
    {Qt::Key_Apostrophe, "'"},
    {Qt::Key_QuoteDbl, "'"},
    {Qt::Key_BracketLeft, "["},
    {Qt::Key_BraceLeft, "["},
    {Qt::Key_BracketRight, "]"},
    {Qt::Key_BraceRight, "]"},
    {Qt::Key_QuoteLeft, "`"},
    {Qt::Key_AsciiTilde, "`"},
    {Qt::Key_Exclam, "1"},
    {Qt::Key_At, "2"},
    {Qt::Key_NumberSign, "3"},
    {Qt::Key_Dollar, "4"},
    {Qt::Key_Percent, "5"},
    {Qt::Key_AsciiCircum, "6"},
    {Qt::Key_Ampersand, "7"},
    {Qt::Key_Asterisk, "8"},
    {Qt::Key_ParenLeft, "9"},
    {Qt::Key_ParenRight, "0"},
    {Qt::Key_Enter, "NumpadEnter"},  // only the keypad sends Enter; the main key is Return
};

// Keys that the keypad flag turns into keypad keys. With Num Lock off the keypad sends the
// navigation keys, which keep their main names (kMain).
constexpr Entry kKeypad[] = {
    {Qt::Key_Plus, "NumpadAdd"},       {Qt::Key_Minus, "NumpadSubtract"}, {Qt::Key_Asterisk, "NumpadMultiply"},
    {Qt::Key_Slash, "NumpadDivide"},   {Qt::Key_Period, "NumpadDecimal"}, {Qt::Key_Comma, "NumpadDecimal"},
    {Qt::Key_Enter, "NumpadEnter"},    {Qt::Key_0, "Numpad0"},            {Qt::Key_1, "Numpad1"},
    {Qt::Key_2, "Numpad2"},            {Qt::Key_3, "Numpad3"},            {Qt::Key_4, "Numpad4"},
    {Qt::Key_5, "Numpad5"},            {Qt::Key_6, "Numpad6"},            {Qt::Key_7, "Numpad7"},
    {Qt::Key_8, "Numpad8"},            {Qt::Key_9, "Numpad9"},
};

constexpr std::string_view kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
constexpr std::string_view kLetters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                         "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
constexpr std::string_view kFunction[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};

// The main block's printing keys by evdev code (linux/input-event-codes.h), US positions.
constexpr Entry kByPosition[] = {
    {2, "1"},   {3, "2"},   {4, "3"},   {5, "4"},   {6, "5"},   {7, "6"},   {8, "7"},   {9, "8"},   {10, "9"},
    {11, "0"},  {12, "-"},  {13, "="},  {16, "Q"},  {17, "W"},  {18, "E"},  {19, "R"},  {20, "T"},  {21, "Y"},
    {22, "U"},  {23, "I"},  {24, "O"},  {25, "P"},  {26, "["},  {27, "]"},  {30, "A"},  {31, "S"},  {32, "D"},
    {33, "F"},  {34, "G"},  {35, "H"},  {36, "J"},  {37, "K"},  {38, "L"},  {39, ";"},  {40, "'"},  {41, "`"},
    {43, "\\"}, {44, "Z"},  {45, "X"},  {46, "C"},  {47, "V"},  {48, "B"},  {49, "N"},  {50, "M"},  {51, ","},
    {52, "."},  {53, "/"},
};
constexpr std::uint32_t kXkbOffset = 8;
constexpr int kIsoKey = 86;  // KEY_102ND

std::optional<std::string_view> find(std::span<const Entry> table, int key) {
    for (const Entry& e : table)
        if (e.key == key) return e.name;
    return std::nullopt;
}

// The keys of the main block that a chord names by a character of their own: the digits and the
// punctuation of kz_key's table. Letters are folded to upper case on their own.
constexpr std::string_view kNamedCharacters[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "=", "-",
                                                 ",", ".", "/", "\\", ";", "'", "[", "]", "`"};

// Symbols that a US keyboard types with Shift, and the key they sit on there: a chord such as
// Shift+/ means "?", so "?" reads as Shift+/ on every layout.
constexpr struct {
    char32_t symbol;
    std::string_view key;
} kShiftedSymbols[] = {
    {U'!', "1"}, {U'@', "2"}, {U'#', "3"}, {U'$', "4"}, {U'%', "5"}, {U'^', "6"}, {U'&', "7"},
    {U'*', "8"}, {U'(', "9"}, {U')', "0"}, {U'_', "-"}, {U'+', "="}, {U'{', "["}, {U'}', "]"},
    {U'|', "\\"}, {U':', ";"}, {U'"', "'"}, {U'<', ","}, {U'>', "."}, {U'?', "/"}, {U'~', "`"},
};

// What a printing key types: a character of the Latin script (letters, digits, symbols), a letter
// of another script, or nothing a chord could name (a dead key, a function of the layout).
struct Typed {
    enum class Kind { Latin, OtherScript, Nothing } kind = Kind::Nothing;
    char32_t ch = 0;
};

Typed from_code_point(char32_t cp) {
    using K = Typed::Kind;
    if (cp < 0x20 || cp == 0x7f) return {};
    // Latin, Latin-1 and the Latin extensions; general punctuation, currency and symbols.
    if (cp < 0x250 || (cp >= 0x1e00 && cp < 0x1f00) || (cp >= 0x2000 && cp < 0x2c00)) return {K::Latin, cp};
    if (cp >= 0xd800 && cp < 0xe000) return {};
    return {K::OtherScript, cp};
}

// X keysyms (X11/keysymdef.h): Latin-1 is the code point, 0x01000000 + a code point is Unicode, and
// the older pages are tested by range.
Typed from_keysym(std::uint32_t keysym) {
    using K = Typed::Kind;
    if (keysym <= 0xff) return from_code_point(keysym);
    if (keysym >= 0x01000000 && keysym <= 0x0110ffff) return from_code_point(keysym - 0x01000000);
    const std::uint32_t page = keysym >> 8;
    if (page >= 0x01 && page <= 0x03) return {K::Latin, 0};  // Latin-2 to Latin-4 letters: none named
    if (keysym >= 0x13bc && keysym <= 0x13be) return {K::Latin, 0};  // Latin-9
    // Kana, Arabic, Cyrillic, Greek, Hebrew, Thai, Hangul.
    if ((page >= 0x04 && page <= 0x07) || (page >= 0x0c && page <= 0x0e)) return {K::OtherScript, 0};
    return {};  // dead keys, technical and publishing symbols, the layout's function keys
}

std::optional<std::string_view> named_character(char32_t ch) {
    for (std::string_view name : kNamedCharacters)
        if (ch == static_cast<unsigned char>(name[0])) return name;
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> core_key_name(int qt_key, Qt::KeyboardModifiers modifiers) {
    if (modifiers.testFlag(Qt::KeypadModifier)) {
        if (auto name = find(kKeypad, qt_key)) return name;
    }
    if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return kDigits[qt_key - Qt::Key_0];
    if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return kLetters[qt_key - Qt::Key_A];
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F12) return kFunction[qt_key - Qt::Key_F1];
    return find(kMain, qt_key);
}

CoreModifiers core_modifiers(Qt::KeyboardModifiers modifiers) {
    return CoreModifiers{
        .ctrl = modifiers.testFlag(Qt::ControlModifier),
        .shift = modifiers.testFlag(Qt::ShiftModifier),
        .alt = modifiers.testFlag(Qt::AltModifier),
        .cmd = modifiers.testFlag(Qt::MetaModifier),
    };
}

std::optional<KeyReading> read_key(int qt_key, Qt::KeyboardModifiers modifiers, std::uint32_t xkb_keycode,
                                   std::uint32_t keysym) {
    const CoreModifiers held = core_modifiers(modifiers);
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    const auto by_qt = [&]() -> std::optional<KeyReading> {
        if (auto name = core_key_name(qt_key, modifiers)) return KeyReading{{*name, held}, std::nullopt};
        return std::nullopt;
    };
    if (keypad) return by_qt();

    // Whether this is a printing key of the main block, and the US key at its position.
    std::optional<std::string_view> position;
    Typed typed;
    if (xkb_keycode > kXkbOffset) {
        const auto evdev = static_cast<int>(xkb_keycode - kXkbOffset);
        position = find(kByPosition, evdev);
        if (!position && evdev != kIsoKey) return by_qt();
        if (keysym) {
            typed = from_keysym(keysym);
        } else if (qt_key > 0 && qt_key <= 0x10ffff) {  // Qt's keys above are not characters
            typed = from_code_point(static_cast<char32_t>(qt_key));
        }
    } else {
        // No key code (a synthetic event): Qt's key is the character, upper case for letters.
        if (qt_key <= 0x20 || qt_key > 0x10ffff) return by_qt();
        typed = from_code_point(static_cast<char32_t>(qt_key));
    }

    if (typed.kind == Typed::Kind::OtherScript) {
        if (position) return KeyReading{{*position, held}, std::nullopt};
        return std::nullopt;
    }
    if (typed.kind == Typed::Kind::Nothing || typed.ch == 0) return std::nullopt;
    const char32_t ch = typed.ch;
    if (ch >= U'a' && ch <= U'z') return KeyReading{{kLetters[ch - U'a'], held}, std::nullopt};
    if (ch >= U'A' && ch <= U'Z') return KeyReading{{kLetters[ch - U'A'], held}, std::nullopt};
    CoreModifiers unshifted = held;
    unshifted.shift = false;
    if (auto name = named_character(ch)) {
        // With Shift held the layout needed it to type this character (AZERTY's digits, "/" and "="
        // on a German keyboard): the chord is the character's own; the shifted one, should a
        // keymap bind only that, comes second.
        if (!held.shift) return KeyReading{{*name, held}, std::nullopt};
        return KeyReading{{*name, unshifted}, CoreKey{*name, held}};
    }
    for (const auto& s : kShiftedSymbols) {
        if (s.symbol != ch) continue;
        CoreModifiers shifted = held;
        shifted.shift = true;
        // "+" is the zoom key's character too: where no chord takes Shift+=, "+" is "=".
        if (ch == U'+') return KeyReading{{s.key, shifted}, CoreKey{s.key, unshifted}};
        return KeyReading{{s.key, shifted}, std::nullopt};
    }
    return std::nullopt;
}

}  // namespace kz::shell

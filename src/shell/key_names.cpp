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

std::optional<std::string_view> core_key_name(int qt_key, Qt::KeyboardModifiers modifiers,
                                              std::uint32_t xkb_keycode) {
    // The main block is named by position whatever the layout: on AZERTY the key of US "5" sends
    // "(" and is still "5", and the key of US "Q" sends "A" and is still "Q". The ISO key between
    // left Shift and Z has no US counterpart and no name.
    if (xkb_keycode > kXkbOffset && !modifiers.testFlag(Qt::KeypadModifier)) {
        const auto evdev = static_cast<int>(xkb_keycode - kXkbOffset);
        if (evdev == kIsoKey) return std::nullopt;
        if (auto name = find(kByPosition, evdev)) return name;
    }
    // Outside the main block, and for events without a key code, the key Qt reports.
    return core_key_name(qt_key, modifiers);
}

CoreModifiers core_modifiers(Qt::KeyboardModifiers modifiers) {
    return CoreModifiers{
        .ctrl = modifiers.testFlag(Qt::ControlModifier),
        .shift = modifiers.testFlag(Qt::ShiftModifier),
        .alt = modifiers.testFlag(Qt::AltModifier),
        .cmd = modifiers.testFlag(Qt::MetaModifier),
    };
}

}  // namespace kz::shell

/*
 * Converts key chords to and from text. Parsing cuts the text at each plus sign, takes the pieces
 * before the last as modifiers and the last as the key. Two writers go the other way: one for
 * storage, whose modifier words the parser accepts, and one for people, with another modifier
 * order and keypad labels that the parser does not read back.
 */
#include "engine/keymap/key_chord.h"

#include <array>

#include "common/ascii_text.h"

namespace kz::engine {
namespace {

// Sets the flag a modifier word names; false for any other word.
bool apply_modifier(std::string_view piece, KeyChord& chord) {
    const std::string word = ascii_lower(piece);
    // The assignment is also the return value, so setting the flag reports success.
    if (word == "ctrl" || word == "ctl" || word == "control") return chord.ctrl = true;
    if (word == "alt" || word == "opt" || word == "option") return chord.alt = true;
    if (word == "shift") return chord.shift = true;
    if (word == "cmd" || word == "command" || word == "meta" || word == "super" || word == "win" || word == "windows" ||
        word == "logo") {
        return chord.cmd = true;
    }
    return false;
}

// The key as people read it: keypad operators and digits as "Num" and the character.
std::string key_label(KzKey key) {
    // Indexed by distance from NumpadAdd, so the order must follow the enumerators up to
    // NumpadDecimal.
    static constexpr std::array<std::string_view, 5> kKeypad = {"+", "-", "*", "/", "."};
    const auto k = static_cast<int>(key);
    if (k >= static_cast<int>(KzKey::NumpadAdd) && k <= static_cast<int>(KzKey::NumpadDecimal)) {
        return "Num " + std::string(kKeypad[static_cast<std::size_t>(k - static_cast<int>(KzKey::NumpadAdd))]);
    }
    if (k >= static_cast<int>(KzKey::Numpad0) && k <= static_cast<int>(KzKey::Numpad9)) {
        // The distance from Numpad0 is the digit: Numpad7 gives "Num 7".
        return "Num " + std::to_string(k - static_cast<int>(KzKey::Numpad0));
    }
    return std::string(key_name(key));
}

}  // namespace

std::optional<KeyChord> KeyChord::parse(std::string_view text) {
    KeyChord chord;
    for (;;) {
        const auto plus = text.find('+');
        const std::string_view piece = trim_ascii(text.substr(0, plus));
        if (plus == std::string_view::npos) {
            auto key = key_from_name(piece);
            if (!key) return std::nullopt;
            chord.key = *key;
            return chord;
        }
        // An empty piece is no modifier, so "Ctrl++" fails at its second plus. A repeated modifier
        // passes, as it sets the same flag again.
        if (!apply_modifier(piece, chord)) return std::nullopt;
        text.remove_prefix(plus + 1);
    }
}

std::string KeyChord::text() const {
    std::string out;
    if (ctrl) out += "Ctrl+";
    if (cmd) out += "Cmd+";
    if (alt) out += "Alt+";
    if (shift) out += "Shift+";
    out += key_name(key);
    return out;
}

// Cmd goes last and reads as Super: the chord stored as "Cmd+Shift+Q" shows as "Shift+Super+Q".
std::string KeyChord::display_styled(bool /*editor*/) const {
    std::string out;
    if (ctrl) out += "Ctrl+";
    if (alt) out += "Alt+";
    if (shift) out += "Shift+";
    if (cmd) out += "Super+";
    out += key_label(key);
    return out;
}

}  // namespace kz::engine

/*
 * Maps key codes to canonical names and spelled names back to codes, all through one table indexed
 * by the enum's numeric value. A one-byte name is resolved by arithmetic or a short scan, while a
 * longer one is compared, case folded, with the table and then with the aliases. Nothing here
 * changes at run time, so calls need no order.
 */
#include "engine/keymap/kz_key.h"

#include <array>
#include <string>

namespace kz::engine {
namespace {

// Canonical names by code.
constexpr std::array<std::string_view, kKeyCount> kNames = {
    "Space",
    "Backspace",
    "Enter",
    "NumpadEnter",
    "Esc",
    "Tab",
    "Delete",
    "Insert",
    "Home",
    "End",
    "PageUp",
    "PageDown",
    "Left",
    "Right",
    "Up",
    "Down",
    "=",
    "-",
    ",",
    ".",
    "/",
    "\\",
    ";",
    "'",
    "[",
    "]",
    "`",
    "NumpadAdd",
    "NumpadSubtract",
    "NumpadMultiply",
    "NumpadDivide",
    "NumpadDecimal",
    "0",
    "1",
    "2",
    "3",
    "4",
    "5",
    "6",
    "7",
    "8",
    "9",
    "Numpad0",
    "Numpad1",
    "Numpad2",
    "Numpad3",
    "Numpad4",
    "Numpad5",
    "Numpad6",
    "Numpad7",
    "Numpad8",
    "Numpad9",
    "A",
    "B",
    "C",
    "D",
    "E",
    "F",
    "G",
    "H",
    "I",
    "J",
    "K",
    "L",
    "M",
    "N",
    "O",
    "P",
    "Q",
    "R",
    "S",
    "T",
    "U",
    "V",
    "W",
    "X",
    "Y",
    "Z",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "F11",
    "F12",
};
// Ties kKeyCount to the last enumerator. It does not compare the order of kNames, so a new key
// needs its name inserted at the same position, or later keys take their neighbour's name.
static_assert(static_cast<std::size_t>(KzKey::F12) + 1 == kKeyCount);

struct Alias {
    std::string_view name;
    KzKey key;
};
// Entries need two or more bytes, since one-byte names never get as far as this table.
constexpr Alias kAliases[] = {
    {"return", KzKey::Enter},        {"escape", KzKey::Esc},          {"del", KzKey::Delete},
    {"ins", KzKey::Insert},          {"pgup", KzKey::PageUp},         {"pgdn", KzKey::PageDown},
    {"equal", KzKey::Equal},         {"plus", KzKey::Equal},          {"minus", KzKey::Minus},
    {"comma", KzKey::Comma},         {"period", KzKey::Period},       {"slash", KzKey::Slash},
    {"backslash", KzKey::Backslash}, {"semicolon", KzKey::Semicolon}, {"quote", KzKey::Quote},
};

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_folded(std::string_view text, std::string_view name) {
    if (text.size() != name.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (fold(text[i]) != fold(name[i])) return false;
    }
    return true;
}

}  // namespace

// Unchecked index: the key must be a real enumerator, so raw bytes go through key_from_code first.
std::string_view key_name(KzKey key) { return kNames[static_cast<std::size_t>(key)]; }

std::optional<KzKey> key_from_code(std::uint8_t code) {
    // Also turns kNoKey into none, as 255 is past the last code, 89.
    if (code >= kKeyCount) return std::nullopt;
    return static_cast<KzKey>(code);
}

std::optional<KzKey> key_from_name(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (name.size() == 1) {
        char c = name[0];
        if (c >= '0' && c <= '9') return static_cast<KzKey>(static_cast<int>(KzKey::Digit0) + (c - '0'));
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Relies on A to Z being contiguous in the enum: "q" becomes 'Q', and 52 + 16 gives code
        // 68.
        if (c >= 'A' && c <= 'Z') return static_cast<KzKey>(static_cast<int>(KzKey::A) + (c - 'A'));
        for (int k = static_cast<int>(KzKey::Equal); k <= static_cast<int>(KzKey::Backquote); ++k) {
            if (kNames[static_cast<std::size_t>(k)][0] == c) return static_cast<KzKey>(k);
        }
        // A lone space or "+" ends here; those keys are reached as "Space" and "plus".
        return std::nullopt;
    }
    // Canonical names of two or more bytes, then the aliases.
    for (std::size_t k = 0; k < kKeyCount; ++k) {
        if (kNames[k].size() >= 2 && equals_folded(name, kNames[k])) return static_cast<KzKey>(k);
    }
    for (const auto& alias : kAliases) {
        if (equals_folded(name, alias.name)) return alias.key;
    }
    return std::nullopt;
}

}  // namespace kz::engine

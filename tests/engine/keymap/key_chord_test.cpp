/*
 * Checks how key names and chords turn into text and back. The key tests cover the canonical
 * names, their aliases and the codes. The chord tests build on them: parse accepts loose spelling,
 * text() writes one fixed form that parse must read back, and the display functions write a
 * separate form for people, with its own modifier order and wording.
 */
#include "engine/keymap/key_chord.h"

#include <string>

#include <gtest/gtest.h>

namespace kz::engine {
namespace {

TEST(KzKey, EveryCanonicalNameReadsBackToItsKey) {
    for (std::uint8_t code = 0; code < kKeyCount; ++code) {
        KzKey key = *key_from_code(code);
        SCOPED_TRACE(key_name(key));
        EXPECT_EQ(key_from_name(key_name(key)), key);
    }
    // F12 holds the last code, 89, so 90 must give no key.
    EXPECT_EQ(key_from_code(90), std::nullopt);
    EXPECT_EQ(key_name(KzKey::Digit0), "0");
    EXPECT_EQ(static_cast<int>(KzKey::A), 52);
    EXPECT_EQ(static_cast<int>(KzKey::F12), 89);
}

// Names match in any letter case, but surrounding spaces are not trimmed at this level: "space "
// fails. "Plus" and "equal" both give the Equal key, while a bare "+" is no key name, since chords
// use it as the separator. Non-ASCII text such as the Roman numeral character is refused rather
// than folded to a letter.
TEST(KzKey, NamesAliasesAndFailures) {
    const struct {
        const char* name;
        std::optional<KzKey> key;
    } cases[] = {
        {"Return", KzKey::Enter},
        {"ESC", KzKey::Esc},
        {"escape", KzKey::Esc},
        {"pgdn", KzKey::PageDown},
        {"Plus", KzKey::Equal},
        {"equal", KzKey::Equal},
        {"f10", KzKey::F10},
        {"Numpad5", KzKey::Numpad5},
        {"NUMPADENTER", KzKey::NumpadEnter},
        {"q", KzKey::Q},
        {"7", KzKey::Digit7},
        {"`", KzKey::Backquote},
        {"\\", KzKey::Backslash},
        {"del", KzKey::Delete},
        {"Ins", KzKey::Insert},
        {"F13", std::nullopt},
        {"Numpad", std::nullopt},
        {"bracketleft", std::nullopt},
        {"+", std::nullopt},
        {" ", std::nullopt},
        {"", std::nullopt},
        {"\xc3\xa9", std::nullopt},
        {"space ", std::nullopt},
        {"Ⅰ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key_from_name(c.name), c.key);
    }
}

TEST(KeyChord, ParsesModifierWordsInAnyOrderAndCase) {
    const KeyChord ctrl_shift_c{.ctrl = true, .shift = true, .key = KzKey::C};
    // Spaces around the pieces are dropped and a repeated modifier counts once, so
    // "ctl+Shift+shift+C" equals the plain chord.
    for (const char* text : {"ctrl + shift + c", "Shift+Ctrl+C", "CONTROL+shift+c", "ctl+Shift+shift+C"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(KeyChord::parse(text), ctrl_shift_c);
    }
    EXPECT_EQ(ctrl_shift_c.text(), "Ctrl+Shift+C");
    EXPECT_EQ(KeyChord::parse("Alt+Cmd+Backspace")->text(), "Cmd+Alt+Backspace");
    EXPECT_EQ(KeyChord::parse("Win+A"), (KeyChord{.cmd = true, .key = KzKey::A}));
    EXPECT_EQ(KeyChord::parse("Logo+A"), (KeyChord{.cmd = true, .key = KzKey::A}));
    EXPECT_EQ(KeyChord::parse("super+a"), (KeyChord{.cmd = true, .key = KzKey::A}));
    EXPECT_EQ(KeyChord::parse("Option+Left"), (KeyChord{.alt = true, .key = KzKey::Left}));
    EXPECT_EQ(KeyChord::parse("Ctrl+="), KeyChord::parse("Ctrl+plus"));
    EXPECT_EQ(KeyChord::parse("Ctrl+,"), (KeyChord{.ctrl = true, .key = KzKey::Comma}));
}

// The last piece must be a key and the earlier ones modifiers, so "A+Ctrl" fails although both
// words are known. "Ctrl++" splits into "Ctrl" and two empty pieces, which is why the plus key has
// to be written as "plus" or "=".
TEST(KeyChord, RejectsUnknownWordsAndEmptyPieces) {
    for (const char* text : {"Hyper+A", "Ctrl+", "+", "", "Ctrl++", "Ctrl+ +A", "A+Ctrl", "Ctrl+F13", "++A"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(KeyChord::parse(text), std::nullopt);
    }
}

TEST(KeyChord, TextFormReadsBackForEveryKeyAndModifierSet) {
    for (std::uint8_t code = 0; code < kKeyCount; ++code) {
        // Each bit of mods switches one modifier, so 0 to 15 covers every combination; 5, for
        // example, is Ctrl with Alt.
        for (int mods = 0; mods < 16; ++mods) {
            KeyChord chord{.ctrl = (mods & 1) != 0,
                           .shift = (mods & 2) != 0,
                           .alt = (mods & 4) != 0,
                           .cmd = (mods & 8) != 0,
                           .key = *key_from_code(code)};
            ASSERT_EQ(KeyChord::parse(chord.text()), chord) << chord.text();
        }
    }
}

// The order here differs from text(): Cmd is shown as Super and comes after Alt and Shift, while
// text() puts Cmd before Alt. Numpad keys get a "Num " prefix so that they can be told from the
// main keys.
TEST(KeyChord, DisplayFormWritesModifiersInWords) {
    const struct {
        const char* chord;
        const char* shown;
    } cases[] = {
        {"Shift+Cmd+C", "Shift+Super+C"},
        {"Ctrl+Alt+Shift+Cmd+Left", "Ctrl+Alt+Shift+Super+Left"},
        {"Shift+Ctrl+C", "Ctrl+Shift+C"},
        {"Cmd+Q", "Super+Q"},
        {"Space", "Space"},
        {"Esc", "Esc"},
        {"NumpadAdd", "Num +"},
        {"Numpad7", "Num 7"},
        {"Ctrl+NumpadDecimal", "Ctrl+Num ."},
        {"Backspace", "Backspace"},
        {"=", "="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chord);
        KeyChord chord = *KeyChord::parse(c.chord);
        EXPECT_EQ(chord.display_styled(false), c.shown);
        EXPECT_EQ(chord.display_editor(), c.shown);
    }
}

}  // namespace
}  // namespace kz::engine

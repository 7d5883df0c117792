/*
 * Checks how Qt key events become the key names and chords the core uses. core_key_name is tried
 * with the Qt key and modifiers alone, and the names it gives are then held against the core's own
 * keys in both directions. read_key also gets the X key code and keysym, and may return a second
 * reading for the caller to fall back on. The calls share no state, so rows can be added or moved
 * freely.
 */
#include "shell/key_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/keymap/kz_key.h"

namespace kz::shell {
namespace {

TEST(KeyNames, NamesKeysTheWayTheCoreSpellsThem) {
    const struct {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
        // The name never holds the modifiers, though they help to choose it: Plus with Shift leads
        // back to "=", while Plus with the keypad flag is "NumpadAdd". An empty optional stands
        // for a key the core cannot be told about.
        std::optional<std::string_view> name;
    } cases[] = {
        {"arrow", Qt::Key_Right, Qt::NoModifier, "Right"},
        {"return is Enter", Qt::Key_Return, Qt::NoModifier, "Enter"},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "NumpadEnter"},
        {"escape", Qt::Key_Escape, Qt::NoModifier, "Esc"},
        {"letter", Qt::Key_Q, Qt::ControlModifier, "Q"},
        {"shifted letter stays upper case", Qt::Key_A, Qt::ShiftModifier, "A"},
        {"digit", Qt::Key_7, Qt::NoModifier, "7"},
        {"shift+1 on US is !", Qt::Key_Exclam, Qt::ShiftModifier, "1"},
        {"shift+= is +", Qt::Key_Plus, Qt::ShiftModifier, "="},
        {"shift+- is _", Qt::Key_Underscore, Qt::ShiftModifier, "-"},
        {"shift+tab is backtab", Qt::Key_Backtab, Qt::ShiftModifier, "Tab"},
        {"shift+` is ~", Qt::Key_AsciiTilde, Qt::ShiftModifier, "`"},
        {"shift+' is \"", Qt::Key_QuoteDbl, Qt::ShiftModifier, "'"},
        {"keypad digit", Qt::Key_5, Qt::KeypadModifier, "Numpad5"},
        {"keypad plus", Qt::Key_Plus, Qt::KeypadModifier, "NumpadAdd"},
        {"keypad minus", Qt::Key_Minus, Qt::KeypadModifier, "NumpadSubtract"},
        {"keypad times", Qt::Key_Asterisk, Qt::KeypadModifier, "NumpadMultiply"},
        {"keypad divide", Qt::Key_Slash, Qt::KeypadModifier, "NumpadDivide"},
        {"keypad decimal", Qt::Key_Period, Qt::KeypadModifier, "NumpadDecimal"},
        {"keypad arrow without Num Lock", Qt::Key_Left, Qt::KeypadModifier, "Left"},
        {"keypad home without Num Lock", Qt::Key_Home, Qt::KeypadModifier, "Home"},
        {"F12", Qt::Key_F12, Qt::NoModifier, "F12"},
        {"F13 has no core name", Qt::Key_F13, Qt::NoModifier, std::nullopt},
        {"shift alone", Qt::Key_Shift, Qt::ShiftModifier, std::nullopt},
        {"super alone", Qt::Key_Meta, Qt::MetaModifier, std::nullopt},
        {"caps lock", Qt::Key_CapsLock, Qt::NoModifier, std::nullopt},
        {"keypad clear", Qt::Key_Clear, Qt::KeypadModifier, std::nullopt},
        {"volume", Qt::Key_VolumeUp, Qt::NoModifier, std::nullopt},
        {"a letter of another script", 0x0416 /* Cyrillic Zhe */, Qt::NoModifier, std::nullopt},
        {"unknown", Qt::Key_unknown, Qt::NoModifier, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(core_key_name(c.key, c.mods), c.name);
    }
}

// Every name the table gives is one the core parses, and every one of the core's keys can be typed.
TEST(KeyNames, CoversExactlyTheCoresKeys) {
    std::set<std::string> produced;
    // Qt numbers the printable ASCII keys by their characters, so this range covers letters,
    // digits and punctuation.
    for (int key = 0x20; key <= 0x7e; ++key) {
        // Both states are tried because the keypad flag is what turns 5 into "Numpad5"; without
        // the second pass the keypad names would be missing from the set.
        for (auto mods : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::KeypadModifier)}) {
            if (auto name = core_key_name(key, mods)) produced.insert(std::string(*name));
        }
    }
    // This range runs from Escape over Tab, Enter, the editing and arrow keys and the modifiers to
    // the function keys. Numbers in it that belong to no key are tried as well and must not yield
    // an unknown name.
    for (int key = Qt::Key_Escape; key <= Qt::Key_F35; ++key) {
        for (auto mods : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::KeypadModifier)}) {
            if (auto name = core_key_name(key, mods)) produced.insert(std::string(*name));
        }
    }
    for (const std::string& name : produced) {
        SCOPED_TRACE(name);
        const auto key = engine::key_from_name(name);
        // Stops the test here, as the next line reads the parsed key.
        ASSERT_TRUE(key.has_value());
        // Spelling the parsed key back must return the same text, so a name that the parser takes
        // merely as an alias fails.
        EXPECT_EQ(engine::key_name(*key), name) << "the table gives canonical names";
    }
    // The other direction: a key added to the core that no Qt key produces fails here. The walk
    // relies on codes running from 0 without gaps, since each result is dereferenced at once.
    for (std::uint8_t code = 0; code < engine::kKeyCount; ++code) {
        const std::string name(engine::key_name(*engine::key_from_code(code)));
        EXPECT_TRUE(produced.contains(name)) << name << " cannot be typed";
    }
}

// A reading as the keymap writes it: "Ctrl+Shift+Z"; empty for none.
std::string text(const std::optional<CoreKey>& key) {
    if (!key) return {};
    const CoreModifiers& m = key->modifiers;
    // The first piece is made a std::string so that + joins text; two bare literals could not be
    // added.
    return std::string(m.ctrl ? "Ctrl+" : "") + (m.cmd ? "Cmd+" : "") + (m.alt ? "Alt+" : "") +
           (m.shift ? "Shift+" : "") + std::string(key->name);
}

// The main block is read by the character the layout types, as the X server reports the key: its
// X key code (evdev + 8) and keysym. The rows give what US, German (QWERTZ), French (AZERTY), Russian
// and Greek layouts send for those keys.
TEST(KeyNames, TheMainBlockReadsAsTheCharacterOnTheKey) {
    // Several rules meet in these rows. A character of the US layout reads as its US key, with
    // Shift added where US needs it, so ? is Shift+/. If Shift is held for a character that US
    // types without it, the plain character comes first and the shifted form second: German
    // Shift+7 gives "/", then "Shift+/". A letter of another script falls back on the position of
    // its key. An accented Latin letter such as the German one on key 34 has no reading, so its
    // position must not be used instead.
    const auto none = Qt::KeyboardModifiers(Qt::NoModifier);
    const auto shift = Qt::KeyboardModifiers(Qt::ShiftModifier);
    const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
    const struct {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
        // The position of the key, which counts when the character is of another script: code 38
        // with a Cyrillic keysym reads as "A". With 0 there is no position to fall back on, so the
        // same letter has no reading.
        std::uint32_t xkb;
        std::uint32_t keysym;
        const char* first;   // "" for no reading
        // The reading to try when the first is not bound. German + gives "Shift+=" and then "=",
        // which is how the filter's test gets "down =" with only "=" bound.
        const char* second;  // "" for none
    } cases[] = {
        {"US =", Qt::Key_Equal, none, 21, 0x3d, "=", ""},
        {"US + is Shift+=, else =", Qt::Key_Plus, shift, 21, 0x2b, "Shift+=", "="},
        {"US ? is Shift+/", Qt::Key_Question, shift, 61, 0x3f, "Shift+/", ""},
        {"US Shift+8 is Shift+8", Qt::Key_Asterisk, shift, 17, 0x2a, "Shift+8", ""},
        {"US Shift+R", Qt::Key_R, shift, 27, 0x52, "Shift+R", ""},
        {"US Ctrl+Shift+O", Qt::Key_O, ctrl | shift, 32, 0x4f, "Ctrl+Shift+O", ""},
        {"German - sits on US /", Qt::Key_Minus, none, 61, 0x2d, "-", ""},
        {"German + sits on US ]", Qt::Key_Plus, none, 35, 0x2b, "Shift+=", "="},
        {"German = is Shift+0", Qt::Key_Equal, shift, 19, 0x3d, "=", "Shift+="},
        {"German / is Shift+7", Qt::Key_Slash, shift, 16, 0x2f, "/", "Shift+/"},
        {"German Z sits on US Y", Qt::Key_Z, ctrl, 29, 0x7a, "Ctrl+Z", ""},
        {"German Y sits on US Z", Qt::Key_Y, ctrl, 52, 0x79, "Ctrl+Y", ""},
        {"German [ is AltGr+8", Qt::Key_BracketLeft, none, 17, 0x5b, "[", ""},
        {"German \u00fc has no name", Qt::Key_Udiaeresis, none, 34, 0xfc, "", ""},
        {"German dead acute has no name", Qt::Key_Dead_Acute, none, 21, 0xfe51, "", ""},
        {"German < on the ISO key is Shift+,", Qt::Key_Less, none, 94, 0x3c, "Shift+,", ""},
        {"French 8 is Shift with the key of _", Qt::Key_8, shift, 17, 0x38, "8", "Shift+8"},
        {"French _ unshifted", Qt::Key_Underscore, none, 17, 0x5f, "Shift+-", ""},
        {"French ( is not 9 alone", Qt::Key_ParenLeft, none, 14, 0x28, "Shift+9", ""},
        {"French \u00e7 has no name", Qt::Key_Ccedilla, none, 18, 0xe7, "", ""},
        {"French A sits on US Q", Qt::Key_A, none, 24, 0x61, "A", ""},
        {"French M sits on US ;", Qt::Key_M, none, 47, 0x6d, "M", ""},
        {"French , sits on US M", Qt::Key_Comma, none, 58, 0x2c, ",", ""},
        {"Czech \u011b (Latin-2) has no name", 0x011a, none, 11, 0x1ec, "", ""},
        {"Cyrillic Ef keeps US A", 0x0424, none, 38, 0x6c6, "A", ""},
        {"Cyrillic with Ctrl keeps US C", 0x0421, ctrl, 54, 0x6d3, "Ctrl+C", ""},
        {"Greek omega keeps US V", 0x03a9, shift, 55, 0x7d9, "Shift+V", ""},
        {"a Unicode keysym of another script keeps its position", 0x10d0, none, 38, 0x010010d0, "A", ""},
        {"an arrow keeps its Qt name", Qt::Key_Right, none, 114, 0xff53, "Right", ""},
        {"Space keeps its Qt name", Qt::Key_Space, none, 65, 0x20, "Space", ""},
        {"a keypad digit is not the digit row", Qt::Key_5, Qt::KeypadModifier, 84, 0xffb5, "Numpad5", ""},
        {"keypad minus is not the minus key", Qt::Key_Minus, Qt::KeypadModifier, 82, 0xffad, "NumpadSubtract", ""},
        {"a function key Qt knows stays nameless", Qt::Key_F13, none, 191, 0xffca, "", ""},
        {"without key code or keysym the Qt key reads", Qt::Key_ParenLeft, none, 0, 0, "Shift+9", ""},
        {"without them a shifted digit is the digit", Qt::Key_8, shift, 0, 0, "8", "Shift+8"},
        {"without them another script has no name", 0x0424, none, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reading = read_key(c.key, c.mods, c.xkb, c.keysym);
        // The result is empty or a pair whose second half may itself be empty. Each half goes to
        // text() as an optional, so anything absent becomes "" and can be compared with the row
        // directly.
        EXPECT_EQ(text(reading ? std::optional<CoreKey>(reading->first) : std::nullopt), c.first);
        EXPECT_EQ(text(reading ? reading->second : std::nullopt), c.second);
    }
}

TEST(KeyNames, ModifiersMapControlAltAndSuper) {
    // The first two flags belong to Control and Shift, the last two to Alt and Super. Each check
    // sets one half and expects the other clear, so a modifier mapped into the wrong half shows
    // up.
    EXPECT_EQ(core_modifiers(Qt::ControlModifier | Qt::ShiftModifier), (CoreModifiers{true, true, false, false}));
    EXPECT_EQ(core_modifiers(Qt::AltModifier | Qt::MetaModifier), (CoreModifiers{false, false, true, true}));
    // The keypad flag has no counterpart among the core's modifiers; it shows in the key's name
    // instead, as in "Numpad5".
    EXPECT_EQ(core_modifiers(Qt::KeypadModifier), CoreModifiers{});
}

}  // namespace
}  // namespace kz::shell

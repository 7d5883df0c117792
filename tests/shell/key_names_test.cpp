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
    for (int key = 0x20; key <= 0x7e; ++key) {
        for (auto mods : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::KeypadModifier)}) {
            if (auto name = core_key_name(key, mods)) produced.insert(std::string(*name));
        }
    }
    for (int key = Qt::Key_Escape; key <= Qt::Key_F35; ++key) {
        for (auto mods : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::KeypadModifier)}) {
            if (auto name = core_key_name(key, mods)) produced.insert(std::string(*name));
        }
    }
    for (const std::string& name : produced) {
        SCOPED_TRACE(name);
        const auto key = engine::key_from_name(name);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(engine::key_name(*key), name) << "the table gives canonical names";
    }
    for (std::uint8_t code = 0; code < engine::kKeyCount; ++code) {
        const std::string name(engine::key_name(*engine::key_from_code(code)));
        EXPECT_TRUE(produced.contains(name)) << name << " cannot be typed";
    }
}

// The main block is named by position from the X key code (evdev + 8), whatever the layout sends;
// the rows give what a French (AZERTY), Russian or Greek layout reports for those keys.
TEST(KeyNames, TheMainBlockFollowsTheKeysPosition) {
    const struct {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
        std::uint32_t xkb;
        std::optional<std::string_view> name;
    } cases[] = {
        {"AZERTY & on 1", Qt::Key_Ampersand, Qt::NoModifier, 10, "1"},
        {"AZERTY \u00e9 on 2", Qt::Key_Eacute, Qt::NoModifier, 11, "2"},
        {"AZERTY \" on 3", Qt::Key_QuoteDbl, Qt::NoModifier, 12, "3"},
        {"AZERTY ' on 4", Qt::Key_Apostrophe, Qt::NoModifier, 13, "4"},
        {"AZERTY ( on 5, not 9 (Fill)", Qt::Key_ParenLeft, Qt::NoModifier, 14, "5"},
        {"AZERTY - on 6", Qt::Key_Minus, Qt::NoModifier, 15, "6"},
        {"AZERTY \u00e8 on 7", Qt::Key_Egrave, Qt::NoModifier, 16, "7"},
        {"AZERTY _ on 8 (Fit), not -", Qt::Key_Underscore, Qt::NoModifier, 17, "8"},
        {"AZERTY \u00e7 on 9", Qt::Key_Ccedilla, Qt::NoModifier, 18, "9"},
        {"AZERTY \u00e0 on 0", Qt::Key_Agrave, Qt::NoModifier, 19, "0"},
        {"AZERTY ) on -", Qt::Key_ParenRight, Qt::NoModifier, 20, "-"},
        {"AZERTY shifted 5 stays 5", Qt::Key_5, Qt::ShiftModifier, 14, "5"},
        {"AZERTY A sits on Q", Qt::Key_A, Qt::NoModifier, 24, "Q"},
        {"AZERTY M sits on ;", Qt::Key_M, Qt::NoModifier, 47, ";"},
        {"AZERTY , sits on M", Qt::Key_Comma, Qt::NoModifier, 58, "M"},
        {"Cyrillic Ef sits on A", 0x0424, Qt::NoModifier, 38, "A"},
        {"Greek omega sits on V", 0x03a9, Qt::ShiftModifier, 55, "V"},
        {"the ISO key beside Shift has no name", Qt::Key_Less, Qt::NoModifier, 94, std::nullopt},
        {"an arrow keeps its Qt name", Qt::Key_Right, Qt::NoModifier, 114, "Right"},
        {"Space keeps its Qt name", Qt::Key_Space, Qt::NoModifier, 65, "Space"},
        {"a keypad digit is not the digit row", Qt::Key_5, Qt::KeypadModifier, 84, "Numpad5"},
        {"keypad minus is not the minus key", Qt::Key_Minus, Qt::KeypadModifier, 82, "NumpadSubtract"},
        {"a function key Qt knows stays nameless", Qt::Key_F13, Qt::NoModifier, 191, std::nullopt},
        {"without a key code the Qt key names it", Qt::Key_ParenLeft, Qt::NoModifier, 0, "9"},
        {"without a key code another script has no name", 0x0424, Qt::NoModifier, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(core_key_name(c.key, c.mods, c.xkb), c.name);
    }
}

TEST(KeyNames, ModifiersMapControlAltAndSuper) {
    EXPECT_EQ(core_modifiers(Qt::ControlModifier | Qt::ShiftModifier), (CoreModifiers{true, true, false, false}));
    EXPECT_EQ(core_modifiers(Qt::AltModifier | Qt::MetaModifier), (CoreModifiers{false, false, true, true}));
    EXPECT_EQ(core_modifiers(Qt::KeypadModifier), CoreModifiers{});
}

}  // namespace
}  // namespace kz::shell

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

TEST(KeyNames, OtherScriptsFallBackToTheKeysPosition) {
    const struct {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
        std::uint32_t xkb;
        std::optional<std::string_view> name;
    } cases[] = {
        {"Cyrillic Ef sits on A", 0x0424, Qt::NoModifier, 38, "A"},
        {"Greek omega sits on V", 0x03a9, Qt::ShiftModifier, 55, "V"},
        {"Cyrillic Zhe sits on ;", 0x0416, Qt::NoModifier, 47, ";"},
        {"a named key keeps its name", Qt::Key_Right, Qt::NoModifier, 38, "Right"},
        {"a Latin letter keeps its own name (AZERTY A on Q's place)", Qt::Key_A, Qt::NoModifier, 24, "A"},
        {"no key code", 0x0424, Qt::NoModifier, 0, std::nullopt},
        {"a function key Qt knows stays nameless", Qt::Key_F13, Qt::NoModifier, 191, std::nullopt},
        {"a code outside the main block", 0x0424, Qt::NoModifier, 8 + 100, std::nullopt},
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

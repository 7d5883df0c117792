/*
 * Checks the link between chords and actions in both directions: a chord resolves to at most one
 * action, while an action holds an ordered list of chords. The tests edit a default map through
 * set_chords, set_slot or clear_slot and then read the lists, the lookup or both, so an edit that
 * reaches one side only shows up. The last two tests cover the texts shown to users and the menu
 * chords, which come from a free function and not from a Keymap object.
 */
#include "engine/keymap/keymap.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kz::engine {
namespace {

// A text that does not parse fails the test without ending it, so value_or supplies a default
// chord instead of reading an empty result.
KeyChord chord(std::string_view text) {
    auto c = KeyChord::parse(text);
    EXPECT_TRUE(c) << text;
    return c.value_or(KeyChord{});
}

// Keeps the given order, so comparing with k.chords() checks slot positions as well as contents.
std::vector<KeyChord> chords(std::initializer_list<std::string_view> texts) {
    std::vector<KeyChord> out;
    for (auto t : texts) out.push_back(chord(t));
    return out;
}

TEST(Keymap, DefaultsResolveExactChordsOnly) {
    Keymap k = Keymap::defaults();
    EXPECT_EQ(k.action_for(chord("Space")), Action::Next);
    EXPECT_EQ(k.action_for(chord("Shift+Space")), std::nullopt);
    EXPECT_EQ(k.action_for(chord("Ctrl+C")), Action::Copy);
    // The lookup does not fold Cmd into Ctrl: Ctrl+C copies, Cmd+C finds nothing, and Cmd+Down
    // works because it is bound in its own right.
    EXPECT_EQ(k.action_for(chord("Cmd+C")), std::nullopt);
    EXPECT_EQ(k.action_for(chord("Shift+/")), Action::Help);
    EXPECT_EQ(k.action_for(chord("Cmd+Down")), Action::PlayPause);
    EXPECT_EQ(Keymap().action_for(chord("Space")), std::nullopt);
}

TEST(Keymap, DefaultsHaveAnEntryForEveryActionAndNoConflict) {
    Keymap k = Keymap::defaults();
    // The size counts actions, not chords: an unbound action still has an entry with an empty
    // list, and Fullscreen has one entry for its three chords.
    EXPECT_EQ(k.bindings().size(), kActionCount);
    EXPECT_TRUE(k.rebuild_index().empty());
    for (Action unbound :
         {Action::ScaleOriginal, Action::CopyImageDetails, Action::CopyText, Action::CopyDescription, Action::Reveal,
          Action::ShowArchives, Action::CancelScan, Action::ToggleToolbar, Action::About}) {
        EXPECT_TRUE(k.chords(unbound).empty()) << action_id(unbound);
    }
    EXPECT_EQ(k.chords(Action::Fullscreen), chords({"F", "Alt+Enter", "F11"}));
}

TEST(Keymap, TheLowestActionCodeKeepsAChordBoundTwice) {
    Keymap k = Keymap::defaults();
    k.set_chords(Action::Describe, chords({"X"}));
    // Esc is already Quit's own default, so X is the only clash and gives the only warning.
    auto warnings = k.set_chords(Action::Quit, chords({"Esc", "X"}));
    EXPECT_EQ(k.action_for(chord("X")), Action::Describe);
    EXPECT_EQ(warnings, std::vector<std::string>{"key X bound to both describe and quit (keeping describe)"});
    EXPECT_EQ(k.chords(Action::Quit), chords({"Esc", "X"}));  // the shadowed chord stays listed

    // A repeat inside one list counts as a conflict of the action with itself. The earlier warning
    // about X is gone because the new list replaced the one that held it.
    auto twice = k.set_chords(Action::Quit, chords({"Ctrl+Q", "Ctrl+Q"}));
    EXPECT_EQ(twice, std::vector<std::string>{"key Ctrl+Q bound to both quit and quit (keeping quit)"});
}

TEST(Keymap, SetSlotTakesTheChordFromItsOwnerAndKeepsTwoChords) {
    {
        Keymap k = Keymap::defaults();
        // Ctrl+F replaces Alt+Enter in slot 1, and the third default, F11, is cut off, so it must
        // stop resolving too. Nothing is returned because no other action owned Ctrl+F.
        EXPECT_EQ(k.set_slot(Action::Fullscreen, 1, chord("Ctrl+F")), std::nullopt);
        EXPECT_EQ(k.chords(Action::Fullscreen), chords({"F", "Ctrl+F"}));
        EXPECT_EQ(k.action_for(chord("F11")), std::nullopt);
    }
    {
        Keymap k = Keymap::defaults();
        // The return value names the action that lost the chord. Space was the only chord of Next,
        // which is left with none.
        EXPECT_EQ(k.set_slot(Action::Help, 0, chord("Space")), Action::Next);
        EXPECT_EQ(k.chords(Action::Help), chords({"Space", "Shift+/"}));
        EXPECT_TRUE(k.chords(Action::Next).empty());
        EXPECT_EQ(k.action_for(chord("Space")), Action::Help);
    }
    {
        Keymap k = Keymap::defaults();
        EXPECT_EQ(k.set_slot(Action::Describe, 0, chord("D")), std::nullopt);
        EXPECT_EQ(k.chords(Action::Describe), chords({"D"}));
    }
    {
        Keymap k = Keymap::defaults();
        // About has no chords, so one put in slot 1 lands in the first position: the list never
        // keeps a gap.
        EXPECT_EQ(k.set_slot(Action::About, 1, chord("Ctrl+B")), std::nullopt);
        EXPECT_EQ(k.chords(Action::About), chords({"Ctrl+B"}));
    }
    {
        // A slot past the second takes the chord away and places it nowhere.
        Keymap k = Keymap::defaults();
        EXPECT_EQ(k.set_slot(Action::Quit, 2, chord("Space")), Action::Next);
        EXPECT_EQ(k.chords(Action::Quit), chords({"Esc"}));
        EXPECT_EQ(k.action_for(chord("Space")), std::nullopt);
    }
}

TEST(Keymap, ClearSlotRemovesOnePositionWhenItExists) {
    Keymap k = Keymap::defaults();
    // Removing slot 0 moves the later chord up, so NumpadEnter then answers as slot 0 and slot 1
    // is empty.
    k.clear_slot(Action::Random, 0);
    EXPECT_EQ(k.chords(Action::Random), chords({"NumpadEnter"}));
    EXPECT_EQ(k.action_for(chord("Enter")), std::nullopt);
    Keymap before = k;
    k.clear_slot(Action::Random, 5);
    EXPECT_EQ(k, before);
    EXPECT_EQ(k.slot(Action::Random, 0), chord("NumpadEnter"));
    EXPECT_EQ(k.slot(Action::Random, 1), std::nullopt);
    k.reset_to_defaults();
    EXPECT_EQ(k, Keymap::defaults());
}

TEST(Keymap, ShortcutTextsSkipTheKeypadAndPreferMenuChords) {
    Keymap k = Keymap::defaults();
    // The keypad chord comes first on purpose: keymap_shortcut passes over it to "=", while
    // shortcut_for shows it. With no other chord left, keymap_shortcut gives an empty text.
    k.set_chords(Action::ZoomIn, chords({"NumpadAdd", "="}));
    EXPECT_EQ(k.keymap_shortcut(Action::ZoomIn), "=");
    EXPECT_EQ(k.shortcut_for(Action::ZoomIn), "Num +");
    k.set_chords(Action::ZoomIn, chords({"NumpadAdd"}));
    EXPECT_EQ(k.keymap_shortcut(Action::ZoomIn), "");
    EXPECT_EQ(k.shortcut_for(Action::ZoomIn), "Num +");

    // The map binds Quit to Esc, yet the help text shows the menu chord Ctrl+Q.
    EXPECT_EQ(k.help_shortcut(Action::Quit), "Ctrl+Q");
    EXPECT_EQ(k.keymap_shortcut(Action::Quit), "Esc");
    EXPECT_EQ(k.help_shortcut(Action::CopyPath), "Ctrl+Shift+C");
    EXPECT_EQ(k.help_shortcut(Action::DeletePermanent), "Ctrl+Shift+Delete");
    EXPECT_EQ(k.help_shortcut(Action::PlayPause), "P");
    EXPECT_EQ(k.shortcut_for(Action::About), "");
    EXPECT_EQ(k.help_shortcut(Action::About), "");
}

TEST(Keymap, MenuChordsReadCmdAsCtrl) {
    const struct {
        Action action;
        const char* chord;
    } cases[] = {
        {Action::Copy, "Ctrl+C"},
        {Action::CopyPath, "Shift+Ctrl+C"},
        {Action::SaveRotation, "Ctrl+S"},
        {Action::Delete, "Ctrl+Backspace"},
        {Action::DeletePermanent, "Shift+Ctrl+Delete"},  // Ctrl+Alt+Backspace belongs to the X server
        {Action::Undo, "Ctrl+Z"},
        {Action::OpenFile, "Ctrl+O"},
        {Action::OpenFolder, "Shift+Ctrl+O"},
        {Action::FullExif, "Ctrl+I"},
        {Action::Settings, "Ctrl+,"},
        {Action::Quit, "Ctrl+Q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chord);
        EXPECT_EQ(keymap::menu_chord(c.action), chord(c.chord));
    }
    // Next has Space in the default map but no menu chord, so a binding in the map does not imply
    // one here.
    EXPECT_EQ(keymap::menu_chord(Action::Next), std::nullopt);
    EXPECT_EQ(keymap::menu_chord(Action::Info), std::nullopt);
}

}  // namespace
}  // namespace kz::engine

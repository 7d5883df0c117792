// The settings and keymap files as running engines write them: two windows on one configuration
// folder keep each other's changes, and a change that cannot be saved is said and, from the settings
// window, not applied.
#include <filesystem>

#include <gtest/gtest.h>

#include "../temp_config_dir.h"
#include "engine/app_core.h"

namespace kz::engine {
namespace {

namespace fs = std::filesystem;

using SettingsSave = testing::TempConfigDir;

std::string toast_text(const AppCore& core) { return core.panels.toast ? core.panels.toast->text : std::string(); }

// Two windows opened from a file manager, each changing settings in turn: theme, scroll wheel, mute,
// subtitles, shortcuts. Today's file holds every one of them.
TEST_F(SettingsSave, TwoEnginesOnOneFolderKeepEachOthersChanges) {
    auto a = AppCore::new_host(640, 480, 1.0f);
    auto b = AppCore::new_host(640, 480, 1.0f);

    Settings themed = a->prefs.settings;
    themed.appearance_mode = AppearanceMode::Dark;
    a->apply_settings(themed);
    Settings scrolled = b->prefs.settings;
    scrolled.scroll_action = ScrollAction::Zoom;
    b->apply_settings(scrolled);
    a->dispatch_action(Action::MuteLiveAudio);
    b->dispatch_action(Action::ToggleSubtitles);

    Keymap a_keys = a->prefs.keymap;
    a_keys.set_slot(Action::Describe, 1, *KeyChord::parse("Ctrl+D"));
    a->apply_keymap(a_keys);
    Keymap b_keys = b->prefs.keymap;
    b_keys.clear_slot(Action::Quit, 0);
    b->apply_keymap(b_keys);

    const Settings now = Settings::load();
    EXPECT_EQ(now.appearance_mode, AppearanceMode::Dark);
    EXPECT_EQ(now.scroll_action, ScrollAction::Zoom);
    EXPECT_TRUE(now.mute_live_audio);
    EXPECT_TRUE(now.subtitles);
    const Keymap keys = Keymap::load();
    EXPECT_EQ(keys.chords(Action::Describe), a_keys.chords(Action::Describe));
    EXPECT_EQ(keys.chords(Action::Quit), b_keys.chords(Action::Quit));
    EXPECT_EQ(toast_text(*a), "");
    EXPECT_FALSE(a->prefs.settings_save_failure);
}

// A settings.toml that cannot be replaced (here a folder in its place): an edit from the settings
// window is not applied and says why; a key's change holds for this session, says it was not saved,
// and goes to the file with the next save that works.
TEST_F(SettingsSave, AChangeThatCannotBeSavedSaysWhyAndAnEditIsNotApplied) {
    auto core = AppCore::new_host(640, 480, 1.0f);
    fs::create_directories(dir() / "settings.toml" / "inside");

    Settings themed = core->prefs.settings;
    themed.appearance_mode = AppearanceMode::Dark;
    ::testing::internal::CaptureStderr();
    core->apply_settings(themed);
    EXPECT_EQ(core->prefs.settings.appearance_mode, AppearanceMode::System) << "the value that holds stays";
    EXPECT_EQ(core->prefs.settings_save_failure, "Is a directory");
    EXPECT_EQ(toast_text(*core), "Settings not saved: Is a directory");

    core->dispatch_action(Action::MuteLiveAudio);
    EXPECT_TRUE(core->prefs.settings.mute_live_audio) << "a key's change holds for the session";
    EXPECT_EQ(toast_text(*core), "Settings not saved: Is a directory") << "the last toast says so";
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("settings.toml could not be saved: Is a directory"),
              std::string::npos);

    fs::remove_all(dir() / "settings.toml");
    themed = core->prefs.settings;  // as the settings window folds its form: over the record in force
    themed.appearance_mode = AppearanceMode::Dark;
    core->apply_settings(themed);
    EXPECT_EQ(core->prefs.settings.appearance_mode, AppearanceMode::Dark);
    EXPECT_FALSE(core->prefs.settings_save_failure);
    const Settings now = Settings::load();
    EXPECT_EQ(now.appearance_mode, AppearanceMode::Dark);
    EXPECT_TRUE(now.mute_live_audio) << "the unsaved change went with the next save";
}

// The same for the keymap: a keymap the file cannot take is not installed.
TEST_F(SettingsSave, AKeymapThatCannotBeSavedIsNotInstalled) {
    auto core = AppCore::new_host(640, 480, 1.0f);
    fs::create_directories(dir() / "keymap.toml");
    Keymap edited = core->prefs.keymap;
    edited.clear_slot(Action::Quit, 0);
    ::testing::internal::CaptureStderr();
    core->apply_keymap(edited);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(core->prefs.keymap, Keymap::defaults());
    EXPECT_EQ(core->prefs.keymap_save_failure, "Is a directory");
    EXPECT_EQ(toast_text(*core), "Shortcuts not saved: Is a directory");
}

}  // namespace
}  // namespace kz::engine

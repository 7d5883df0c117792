/*
 * Checks the keymap as TOML text and as a file on disk. The KeymapFile tests work in memory:
 * merge_toml lays user text over an existing keymap and returns warnings, and to_toml writes the
 * whole keymap out. The KeymapStore tests go through a temporary config folder, where load also
 * prints warnings and migrates older lists, and save or save_changes writes back. Warning texts
 * are compared exactly, so rewording one means updating these tests.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../temp_config_dir.h"
#include "engine/keymap/keymap.h"

namespace kz::engine {
namespace {

using Strings = std::vector<std::string>;

// Text that does not parse becomes a default KeyChord with no error here, so check the spelling
// first when a comparison fails oddly.
KeyChord chord(std::string_view text) { return KeyChord::parse(text).value_or(KeyChord{}); }

std::vector<KeyChord> chords(std::initializer_list<std::string_view> texts) {
    std::vector<KeyChord> out;
    for (auto t : texts) out.push_back(chord(t));
    return out;
}

constexpr const char* kHeader = "# Vorla Viewer keymap (preferences only, never viewing data)\n";

// What happens to the old list depends on the kind of mistake. A value of the wrong type, such as
// 5, leaves the default in place, but a string or array replaces the list even if none of its
// chords parse, so one bad string leaves next unbound. Inside an array, a non-string element is
// skipped silently while an unknown key string is warned about.
TEST(KeymapFile, MergeReplacesWholeListsAndWarnsPerProblem) {
    const struct {
        const char* what;
        const char* text;
        std::vector<KeyChord> next;
        Strings warnings;
    } cases[] = {
        {"header only", kHeader, chords({"Space"}), {}},
        {"no keys table", "[other]\nnext = \"Ctrl+N\"\n", chords({"Space"}), {}},
        {"single string", "[keys]\nnext = \"Ctrl+N\"\n", chords({"Ctrl+N"}), {}},
        {"empty array unbinds", "[keys]\nnext = []\n", {}, {}},
        {"other elements skipped, bad chord warned",
         "[keys]\nnext = [\"Ctrl+N\", 5, \"Bogus\"]\n",
         chords({"Ctrl+N"}),
         {"next: unrecognized key \"Bogus\""}},
        {"number for a list",
         "[keys]\nnext = 5\n",
         chords({"Space"}),
         {"next: expected a key string or array of strings"}},
        {"unknown action", "[keys]\nzoom_inn = \"Z\"\n", chords({"Space"}), {"unknown action \"zoom_inn\" ignored"}},
        {"unknown action quoted with escapes",
         "[keys]\n\"a\\\"b\\u001b\" = \"Z\"\n",
         chords({"Space"}),
         {"unknown action \"a\\\"b\\u{1b}\" ignored"}},
        {"chord text quoted with escapes",
         "[keys]\nnext = \"a\\\"b\\\\\\u001b\"\n",
         {},
         {"next: unrecognized key \"a\\\"b\\\\\\u{1b}\""}},
        {"keys not a table", "keys = 3\n", chords({"Space"}), {}},
        {"parse error",
         "[keys]\nnext = \n",
         chords({"Space"}),
         {"ignoring config (parse error: Error while parsing key-value pair: expected value, saw '\\n' at line 2, "
          "column 8)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Keymap k = Keymap::defaults();
        EXPECT_EQ(k.merge_toml(c.text), c.warnings);
        EXPECT_EQ(k.chords(Action::Next), c.next);
        // Prev is not mentioned in any of the texts, so its default must survive each merge, parse
        // errors included.
        EXPECT_EQ(k.chords(Action::Prev), chords({"Backspace"}));
    }
}

TEST(KeymapFile, MergeWarnsOfConflictsAfterItsOwnWarnings) {
    Keymap k = Keymap::defaults();
    // Space is the default for next, so giving it to quit makes a conflict. It is settled at
    // lookup in favour of next; quit keeps its chord in the list, and to_toml still writes it.
    auto warnings = k.merge_toml("[keys]\nquit = \"Space\"\nzzz = []\n");
    EXPECT_EQ(warnings,
              (Strings{"unknown action \"zzz\" ignored", "key Space bound to both next and quit (keeping next)"}));
    EXPECT_EQ(k.action_for(chord("Space")), Action::Next);
    EXPECT_NE(k.to_toml().find("quit = [\"Space\"]\n"), std::string::npos);
}

TEST(KeymapFile, WritesAllIdsInByteOrder) {
    const std::string text = Keymap::defaults().to_toml();
    ASSERT_TRUE(text.starts_with(std::string(kHeader) + "[keys]\nabout = []\nask_image = [\"Shift+D\"]\n"));
    EXPECT_TRUE(text.ends_with("zoom_out = [\n    \"-\",\n    \"NumpadSubtract\",\n]\n"));
    // Byte order puts '_' before 's', so full_exif comes ahead of fullscreen.
    EXPECT_LT(text.find("\nfull_exif = "), text.find("\nfullscreen = "));
    EXPECT_NE(text.find("\nslideshow_slower = [\"]\"]\n"), std::string::npos);

    std::vector<std::string> ids;
    // Steps from line to line, starting 7 bytes on to pass "[keys]" and its newline. Lines that
    // begin with a space or ']' belong to a multi-line array such as zoom_out and hold no id. The
    // text must end in a newline: the last find then lands on it and at becomes text.size(), which
    // ends the loop.
    for (std::size_t at = text.find("[keys]\n") + 7; at < text.size(); at = text.find('\n', at) + 1) {
        if (text[at] == ' ' || text[at] == ']') continue;
        ids.push_back(text.substr(at, text.find(" = ", at) - at));
    }
    ASSERT_EQ(ids.size(), kActionCount);
    EXPECT_TRUE(std::ranges::is_sorted(ids));
}

TEST(KeymapFile, AWrittenKeymapMergesBackWithoutWarnings) {
    Keymap edited = Keymap::defaults();
    edited.set_slot(Action::Help, 0, chord("Ctrl+Alt+Shift+Cmd+\\"));
    edited.clear_slot(Action::Next, 0);
    edited.set_chords(Action::Quit, chords({"Esc", "Esc"}));  // a conflict survives the round trip too
    for (const Keymap& k : {Keymap::defaults(), edited}) {
        // to_toml lists unbound actions too, as empty arrays, so the merge replaces every list
        // whatever this keymap starts with.
        Keymap back;
        back.merge_toml(k.to_toml());
        EXPECT_EQ(back, k);
        EXPECT_EQ(back.to_toml(), k.to_toml());
    }
    Keymap defaults;
    EXPECT_TRUE(defaults.merge_toml(Keymap::defaults().to_toml()).empty());
}

class KeymapStore : public testing::TempConfigDir {
protected:
    // Loads, returning the keymap and what it wrote to standard error.
    std::pair<Keymap, std::string> load() {
        ::testing::internal::CaptureStderr();
        Keymap k = Keymap::load();
        return {k, ::testing::internal::GetCapturedStderr()};
    }
};

// The byte 0xff cannot occur in UTF-8, so that file is passed over without a warning, unlike a
// TOML syntax error. After unset_all, load still gives the defaults but save reports failure.
TEST_F(KeymapStore, MissingNonUtf8AndHeaderOnlyFilesGiveTheDefaultsSilently) {
    EXPECT_EQ(load(), std::make_pair(Keymap::defaults(), std::string()));
    write("keymap.toml", "[keys]\nnext = \"\xff\"\n");
    EXPECT_EQ(load(), std::make_pair(Keymap::defaults(), std::string()));
    write("keymap.toml", kHeader);
    EXPECT_EQ(load(), std::make_pair(Keymap::defaults(), std::string()));
    unset_all();
    EXPECT_EQ(load(), std::make_pair(Keymap::defaults(), std::string()));
    EXPECT_FALSE(Keymap::defaults().save());
}

TEST_F(KeymapStore, LoadReportsEachWarningOnALine) {
    // Backspace is the default for prev, hence the conflict with quit. The list for next ends up
    // empty instead of falling back to Space.
    write("keymap.toml", "[keys]\nnext = [\"Bogus\"]\nquit = \"Backspace\"\n");
    auto [k, err] = load();
    EXPECT_EQ(err,
              "Vorla Viewer keymap: next: unrecognized key \"Bogus\"\n"
              "Vorla Viewer keymap: key Backspace bound to both prev and quit (keeping prev)\n");
    EXPECT_TRUE(k.chords(Action::Next).empty());
}

// An added chord must not take a key from another action or undo a choice. Shift+Left joins
// pan_left when Left is still there and Shift+Left is free; a list moved to "A" stays as it is. F
// goes in front of the existing fullscreen chords, but a list the user emptied stays empty.
TEST_F(KeymapStore, MigrationsAddNewDefaultsWhereTheUserHasNotUsedThem) {
    const struct {
        const char* what;
        const char* keys;
        Action action;
        std::vector<KeyChord> want;
    } cases[] = {
        {"old pan list", "pan_left = [\"Left\"]", Action::PanLeft, chords({"Left", "Shift+Left"})},
        {"Shift+Left taken", "pan_left = [\"Left\"]\nrandom = [\"Shift+Left\"]", Action::PanLeft, chords({"Left"})},
        {"Left moved away", "pan_left = [\"A\"]\nnext = [\"Left\"]", Action::PanLeft, chords({"A"})},
        {"right too", "pan_right = [\"Right\"]", Action::PanRight, chords({"Right", "Shift+Right"})},
        {"F unbound", "fullscreen = [\"Alt+Enter\", \"F11\"]", Action::Fullscreen, chords({"F", "Alt+Enter", "F11"})},
        {"F taken", "fullscreen = [\"Alt+Enter\", \"F11\"]\nfolder_tree = \"F\"", Action::Fullscreen,
         chords({"Alt+Enter", "F11"})},
        {"full screen unbound", "fullscreen = []", Action::Fullscreen, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("keymap.toml", std::string(kHeader) + "[keys]\n" + c.keys + "\n");
        auto [k, err] = load();
        EXPECT_EQ(k.chords(c.action), c.want);
    }
}

TEST_F(KeymapStore, SaveCreatesTheFolderAndLoadGivesTheSameKeymap) {
    Keymap k = Keymap::defaults();
    k.set_slot(Action::Describe, 1, chord("Ctrl+D"));
    ASSERT_TRUE(k.save());
    EXPECT_EQ(read("keymap.toml"), k.to_toml());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir())) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".keymap.toml.lock", "keymap.toml"}))
        << "keymap.toml and the writers' lock: no temporary file stays";
    auto [back, err] = load();
    EXPECT_EQ(back, k);
    EXPECT_EQ(err, "");
}

TEST_F(KeymapStore, AnUnreadableFileIsKeptAsBadBeforeTheFirstOverwrite) {
    write("keymap.toml", "[keys\nnext = \"N\"\n");
    auto [k, err] = load();
    EXPECT_TRUE(err.starts_with("Vorla Viewer keymap: ignoring config (parse error: "));

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(k.save());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Vorla Viewer keymap: keymap.toml could not be read; kept it as keymap.toml.bad\n");
    EXPECT_EQ(read("keymap.toml.bad"), "[keys\nnext = \"N\"\n");

    ::testing::internal::CaptureStderr();
    // The first save left a readable file behind, so this one has nothing to set aside and prints
    // nothing.
    ASSERT_TRUE(k.save());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Two windows editing shortcuts: each save writes only the actions it changed, over the file as it is,
// and what the file holds that this version does not know stays.
TEST_F(KeymapStore, EachSaveWritesOnlyItsOwnActionsOverTheFileAsItIsNow) {
    // The future entry has to stand before [keys]; after that heading TOML would make it part of
    // the keys table.
    write("keymap.toml", std::string(kHeader) + "future = { a = 1 }\n[keys]\nnext = [\"N\"]\nzoom_future = [\"Ctrl+Z\"]\n");
    Keymap a = load().first;
    Keymap b = load().first;
    // These copies, taken before any edit, are what save_changes compares against to find the
    // changed actions. Both keymaps were loaded before either save, so b does not know of the
    // Ctrl+D that a writes.
    const Keymap a_read = a;
    const Keymap b_read = b;
    a.set_slot(Action::Describe, 1, chord("Ctrl+D"));
    ASSERT_TRUE(a.save_changes(a_read));
    b.clear_slot(Action::Quit, 0);
    ASSERT_TRUE(b.save_changes(b_read));

    auto [back, err] = load();
    EXPECT_EQ(back.chords(Action::Describe), a.chords(Action::Describe)) << "b wrote its whole old keymap back";
    EXPECT_EQ(back.chords(Action::Quit), b.chords(Action::Quit));
    EXPECT_EQ(back.chords(Action::Next), chords({"N"}));
    const std::string text = *read("keymap.toml");
    EXPECT_NE(text.find("future = { a = 1 }\n"), std::string::npos) << text;
    EXPECT_NE(text.find("zoom_future = [\"Ctrl+Z\"]\n"), std::string::npos) << text;
    // Keeping the unknown zoom_future line means each later load warns about it again; the entry
    // outside [keys] causes no warning.
    EXPECT_EQ(err, "Vorla Viewer keymap: unknown action \"zoom_future\" ignored\n");
}

}  // namespace
}  // namespace kz::engine

/*
 * Checks how a settings record becomes TOML text, how text becomes a record again, and how records
 * are loaded from and saved to the config folder. The first half works on strings alone: exact
 * output, number formatting, refused and accepted input, and error text. The second half runs on a
 * temporary config folder and covers clamping on load, whole-file replacement, copies of
 * unreadable files, and merging one window's changes into a file that another has since saved.
 * Several tests fork real processes or mount a file system, because locking, atomic replacement
 * and system errors can't be shown within one process on a normal folder.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../private_mount.h"
#include "../temp_config_dir.h"
#include "engine/settings/config_dir.h"
#include "engine/settings/settings.h"
#include "engine/settings/toml_reading.h"
#include "engine/settings/toml_writer.h"

namespace kz::engine {
namespace {

using testing::read_fixture;

// A record with every optional field present and every field off its default.
Settings full_record() {
    // When a field is added to the record, set it here to something other than its default;
    // otherwise a field that is never written or never read would still pass the round trip.
    Settings s;
    s.fullscreen = true;
    s.startup_mode = StartupMode::Windowed;
    s.recursive = false;
    s.show_archives = false;
    s.start_speed = 3.5f;
    s.ramp_secs = 0.25f;
    s.max_advance_rate = 120;
    s.hold_delay_ms = 400;
    s.scroll_action = ScrollAction::Zoom;
    s.scale_mode = ScaleModePref::Original;
    s.full_res_radius = 3;
    s.appearance_mode = AppearanceMode::Dark;
    s.accent_source = AccentSource::Custom;
    s.accent_custom = {1, 2, 3};
    s.info_line_align = InfoLineAlign::Right;
    s.show_image_info = true;
    s.glass_toolbar = false;
    s.show_toolbar = false;
    s.info_show_folder = true;
    s.info_show_filename = false;
    s.info_show_resolution = false;
    s.info_show_codec = false;
    s.letterbox = {0, 0, 0};
    s.letterbox_light = {255, 255, 255};
    s.info_opacity = 0;
    s.panel_opacity = 100;
    s.slideshow_interval_secs = 2.5;
    // The negative x shows that the position is signed, while width and height are not: a negative
    // width is refused on reading.
    s.window = WindowGeometry{-20, 40, 1200, 800};
    s.picker_dir = "/home/ann/Pictures";
    // The accented letter and the quotes make the writer deal with UTF-8 and with escaping inside
    // a TOML string; the line break in the prompt below does the same for control characters.
    s.last_folder = "/home/ann/Pictures/été \"2024\"";
    s.mute_live_audio = true;
    s.subtitles = true;
    s.forced_subtitles = false;
    s.subtitle_style.font_family = "Noto Sans";
    s.subtitle_style.size_pct = 0.05f;
    s.subtitle_style.background = {0, 0, 0, 128};
    // This shadow is present but holds only default values, so the text must tell it apart from no
    // shadow at all.
    s.subtitle_style.shadow = Shadow{};
    s.describe_backend = DescribeBackend::LocalEndpoint;
    s.describe_endpoint = "http://localhost:8080/v1";
    s.describe_model = "llava";
    s.describe_auto = true;
    s.speak_descriptions = true;
    s.describe_prompt = "Describe this image.\nBe brief.";
    s.describe_max_tokens = 256;
    s.panel_pos_inspector = PanelPos{10.5f, 20.0f};
    s.panel_pos_tree = PanelPos{-1.0f, 0.1f};
    s.panel_pos_help = PanelPos{0.0f, 300.0f};
    return s;
}

// The comparison is byte for byte, so a change of key order, blank lines or number format fails
// here and needs the fixture files changed along with it.
TEST(SettingsFile, WritesTheDefaultsAndAFullRecordExactlyAsTheGoldenFiles) {
    EXPECT_EQ(Settings{}.to_toml(), read_fixture("settings/defaults.toml"));
    EXPECT_EQ(full_record().to_toml(), read_fixture("settings/full.toml"));
}

// The assertion comes before the dereference, so a refused text ends the test with the reader's
// own message.
TEST(SettingsFile, AWrittenRecordReadsBackTheSame) {
    for (const Settings& s : {Settings{}, full_record()}) {
        auto back = Settings::from_toml(s.to_toml());
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, s);
    }
}

// The table holds doubles, so a float literal is widened first: 0.04f becomes 0.03999999910593033
// and all those digits are needed to read the double back. A whole number keeps a ".0", without
// which TOML would read it as an integer. Small values switch form between 1e-7, written in full
// as 0.0000001, and 1.5e-8, written with an exponent.
TEST(SettingsFile, FloatsTakeTheFewestDigitsOfTheirDoubleWidening) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.04f, "0.03999999910593033"},
        {1.2f, "1.2000000476837158"},
        {kTwoPxRatio, "0.04210526496171951"},
        {1.0f, "1.0"},
        {4.0, "4.0"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {100000.0, "100000.0"},
        {1e30, "1e+30"},
        {1e-7, "0.0000001"},
        {1.5e-8, "1.5e-08"},
        {123.25, "123.25"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(toml_float(c.value), c.text);
    }
}

// A 32-bit field is written in the fewest digits that read back to the same float, never as the
// long text of its double widening: a start speed of 2.1 is written "2.1", and reads back as 2.1f.
TEST(SettingsFile, FloatFieldsTakeTheFewestDigitsOfTheirOwnType) {
    // The value is a float here, and its type decides the digits: 0.04f gives "0.04", where the
    // same number passed as a double gives the long text in the test above.
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {2.1f, "2.1"},
        {0.04f, "0.04"},
        {static_cast<float>(kTwoPxRatio), "0.042105265"},
        {1.0f, "1.0"},
        {60.0f, "60.0"},
        {-0.0f, "-0.0"},
        {16777216.0f, "16777216.0"},
        {1e30f, "1e+30"},
        {3.4028235e38f, "3.4028235e+38"},
        {1e-8f, "1e-08"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(toml_float(c.value), c.text);
        // Zero start value: if the text could not be parsed, the comparison below would fail for
        // the nonzero cases instead of reading an unset variable.
        double back = 0;  // as the TOML reader takes it: a double, then narrowed
        std::from_chars(c.text, c.text + std::strlen(c.text), back);
        // Negative zero compares equal to zero, so its sign is checked only by the text comparison
        // above.
        EXPECT_EQ(static_cast<float>(back), c.value) << "reads back to the same float";
    }
    Settings s;
    s.start_speed = 2.1f;
    s.panel_pos_help = PanelPos{0.3f, 1.7f};
    const std::string text = s.to_toml();
    // The line breaks on both sides pin the whole line, so "2.1" followed by further digits would
    // not match.
    EXPECT_NE(text.find("\nstart_speed = 2.1\n"), std::string::npos) << text;
    // A panel position is written as an array with one element to a line, four spaces of indent
    // and a comma after the last element as well.
    EXPECT_NE(text.find("    0.3,\n    1.7,\n"), std::string::npos) << text;
    EXPECT_EQ(Settings::from_toml(text)->start_speed, 2.1f);
    EXPECT_EQ(*Settings::from_toml(text), s);
}

// Files that hold one bad value next to a good one: nothing is taken from them.
TEST(SettingsFile, OneBadValueDiscardsTheWholeFile) {
    // The rows cover wrong types, numbers just past a range, unknown case names, wrong shapes and
    // broken syntax. The limits are tight: 256 is one more than an 8-bit field holds, and
    // 2147483648 is one more than the largest signed 32-bit x. Arrays that are too short are
    // refused here, while the next test accepts ones that are too long.
    const struct {
        const char* what;
        const char* line;
    } cases[] = {
        {"negative integer", "hold_delay_ms = -5"},
        {"u8 out of range", "info_opacity = 300"},
        {"u8 just out of range", "full_res_radius = 256"},
        {"string for boolean", "show_archives = \"yes\""},
        {"float for integer", "max_advance_rate = 3.0"},
        {"boolean for integer", "hold_delay_ms = true"},
        {"string for float", "start_speed = \"fast\""},
        {"no such case", "scale_mode = \"stretch\""},
        {"case in other letter case", "scroll_action = \"Zoom\""},
        {"British spelling", "info_line_align = \"centre\""},
        {"leading blank", "scale_mode = \" fit\""},
        {"hyphens", "describe_backend = \"apple-on-device\""},
        {"code as number", "startup_mode = 2"},
        {"empty case table", "scroll_action = {}"},
        {"two case entries", "scroll_action = { pan = {}, zoom = {} }"},
        {"case entry holding a value", "scroll_action = { zoom = 1 }"},
        {"case as array", "scroll_action = [\"zoom\"]"},
        {"short colour", "accent_custom = [1, 2]"},
        {"colour component too big", "letterbox = [0, 0, 256]"},
        {"float colour component", "letterbox = [0, 0, 1.0]"},
        {"empty window", "window = {}"},
        {"window without h", "window = { x = 1, y = 2, w = 3 }"},
        {"negative width", "window = { x = 1, y = 2, w = -3, h = 4 }"},
        {"x beyond 32 bits", "window = { x = 2147483648, y = 2, w = 3, h = 4 }"},
        {"short window array", "window = [1, 2, 3]"},
        {"number for path", "last_folder = 5"},
        {"short panel position", "panel_pos_tree = [1]"},
        {"string for style", "subtitle_style = \"big\""},
        {"number for style", "subtitle_style = 3"},
        {"style colour of three", "subtitle_style = { color = [1, 2, 3] }"},
        {"style colour component 256", "subtitle_style = { color = [1, 2, 3, 256] }"},
        {"string for style number", "subtitle_style = { size_pct = \"x\" }"},
        {"boolean for shadow", "subtitle_style = { shadow = true }"},
        {"number for font family", "subtitle_style = { font_family = 3 }"},
        {"key given twice", "recursive = true"},
        {"syntax error", "recursive = "},
        {"date-time for an enumeration", "scale_mode = 1979-05-27"},
        {"non-ASCII letter after a number", "start_speed = 2.5\u03fd"},
        {"non-ASCII letter after a key", "recursive\u00e9 = true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The good line comes first and sets the same key as the "key given twice" row, which is
        // an error only because of it.
        std::string text = std::string("# Vorla Viewer settings\nrecursive = false\n") + c.line + "\n";
        auto read = Settings::from_toml(text);
        // A refused text yields an error and no record, so the good line before the bad one cannot
        // leak into the settings.
        EXPECT_FALSE(read);
    }
}

// These are the forms the reader must go on accepting. Extra array elements and unknown keys are
// ignored, and an integer may stand for a float. A date-time in place of the style or the shadow
// leaves the defaults, although the same kind of value is an error for an enumeration.
TEST(SettingsFile, ReadsEveryAcceptedFormOfAValue) {
    const struct {
        const char* what;
        const char* text;
        // The lambdas capture nothing, so they convert to plain function pointers and each row can
        // carry its own check. The nan row needs isnan, because nan is not equal even to itself.
        bool (*check)(const Settings&);
    } cases[] = {
        {"integer for a float", "start_speed = 3", [](const Settings& s) { return s.start_speed == 3.0f; }},
        {"case as inline table", "scroll_action = { zoom = {} }",
         [](const Settings& s) { return s.scroll_action == ScrollAction::Zoom; }},
        {"case as table of empty array", "scroll_action = { zoom = [] }",
         [](const Settings& s) { return s.scroll_action == ScrollAction::Zoom; }},
        {"case as section", "[scroll_action]\nzoom = {}",
         [](const Settings& s) { return s.scroll_action == ScrollAction::Zoom; }},
        {"window table with extra key", "window = { x = -20, y = 40, w = 1200, h = 800, z = \"x\" }",
         [](const Settings& s) {
             // The extra key z holds a string, which shows that its value is not checked against
             // the integer type of its neighbours.
             return s.window == WindowGeometry{-20, 40, 1200, 800};
         }},
        {"window array with extra element", "window = [-20, 40, 1200, 800, 7]",
         [](const Settings& s) {
             // In the array form the position gives the meaning: x, y, w, h, with the fifth
             // element dropped.
             return s.window == WindowGeometry{-20, 40, 1200, 800};
         }},
        {"long colour", "accent_custom = [1, 2, 3, 4]",
         [](const Settings& s) {
             return s.accent_custom == Rgb{1, 2, 3};
         }},
        {"long panel position", "panel_pos_help = [1, 2.5, 3]",
         [](const Settings& s) {
             // The integer 1 and the float 2.5 may be mixed in one position; each element is
             // converted on its own.
             return s.panel_pos_help == PanelPos{1.0f, 2.5f};
         }},
        {"unknown keys of any kind", "zoom_speed = [1, \"x\"]\n[unknown]\na = 1",
         [](const Settings& s) { return s == Settings{}; }},
        {"empty style section", "[subtitle_style]", [](const Settings& s) { return s == Settings{}; }},
        {"empty shadow section", "[subtitle_style.shadow]",
         [](const Settings& s) { return s.subtitle_style.shadow == Shadow{}; }},
        {"style colour of five", "[subtitle_style]\ncolor = [1, 2, 3, 4, 5]",
         [](const Settings& s) {
             // The fifth element is dropped, whereas a style colour of three is refused above: a
             // style colour needs at least four components, the plain colours only three.
             return s.subtitle_style.color == Rgba{1, 2, 3, 4};
         }},
        {"style integer", "[subtitle_style]\nsize_pct = 1",
         [](const Settings& s) { return s.subtitle_style.size_pct == 1.0f; }},
        {"style nan", "[subtitle_style]\nsize_pct = nan",
         [](const Settings& s) { return std::isnan(s.subtitle_style.size_pct); }},
        {"style misspelt key", "[subtitle_style]\nopacit = 0.5",
         [](const Settings& s) { return s.subtitle_style == SubtitleStyle{}; }},
        {"style as array", "subtitle_style = [\"Serif\", 0.05]",
         [](const Settings& s) {
             // The array form fills the style's fields in order, font family first and then size;
             // the ones past its end, such as the opacity, keep their defaults.
             return s.subtitle_style.font_family == "Serif" && s.subtitle_style.size_pct == 0.05f &&
                    s.subtitle_style.opacity == 1.0f;
         }},
        {"shadow as array", "[subtitle_style]\nshadow = [0.01]",
         [](const Settings& s) { return s.subtitle_style.shadow == Shadow{.dx_ratio = 0.01f}; }},
        {"style as date-time", "subtitle_style = 1979-05-27T07:32:00Z",
         [](const Settings& s) { return s.subtitle_style == SubtitleStyle{}; }},
        {"shadow as date-time", "subtitle_style = { shadow = 07:32:00 }",
         [](const Settings& s) { return s.subtitle_style.shadow == Shadow{}; }},
        {"only one key", "recursive = false",
         [](const Settings& s) {
             // Building the expected record from the defaults shows that a key missing from the
             // text leaves its field at the default.
             Settings want;
             want.recursive = false;
             return s == want;
         }},
        {"only the comment line", "# Vorla Viewer settings", [](const Settings& s) { return s == Settings{}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = Settings::from_toml(c.text);
        // The check dereferences the result, so a refused text has to stop the test here.
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_TRUE(c.check(*read));
    }
}

// The reader takes both forms of a case but the writer has only one, so a save turns the table
// form into the plain string.
TEST(SettingsFile, TheTableFormOfACaseIsWrittenBackAsItsString) {
    auto read = Settings::from_toml("scroll_action = { zoom = {} }");
    ASSERT_TRUE(read);
    EXPECT_NE(read->to_toml().find("scroll_action = \"zoom\"\n"), std::string::npos);
}

// Lines and columns count from 1, and the column is that of the value, not of the key: "scale_mode
// = " takes 13 characters, so the value starts at column 14.
TEST(SettingsFile, ErrorsNameTheKeyAndThePlace) {
    auto read = Settings::from_toml("recursive = true\nscale_mode = \"stretch\"\n");
    ASSERT_FALSE(read);
    EXPECT_EQ(
        read.error().message,
        "line 2, column 14: scale_mode: no such case \"stretch\" (expected one of \"fit\" \"fill\" \"original\")");
}

// Tests on this fixture load and save in its own config folder, which does not exist until
// something creates it.
class SettingsStore : public testing::TempConfigDir {};

// Loading has no error result: with nothing to read it gives the defaults. That they come back
// equal also shows that every default lies within the range it is clamped to.
TEST_F(SettingsStore, LoadGivesClampedDefaultsWithoutAFolderOrFile) {
    EXPECT_EQ(Settings::load(), Settings{});
    // Now there is no folder to name at all. Loading still gives the defaults, but saving must
    // report failure, since the record went nowhere.
    unset_all();
    EXPECT_EQ(Settings::load(), Settings{});
    EXPECT_FALSE(Settings{}.save());
    // An empty or relative HOME names no folder (it would fall under the working folder).
    for (const char* home : {"", "relative/home", "."}) {
        SCOPED_TRACE(home);
        // The last argument makes setenv replace a value that is already there; without it the
        // second and third round would still test the first one's HOME.
        setenv("HOME", home, 1);
        EXPECT_EQ(config::config_dir(), std::nullopt);
        EXPECT_FALSE(Settings{}.save());
    }
    setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(config::config_dir(), std::filesystem::path("/home/ann/.config/VorlaViewer"));
}

// A start speed of 100 is well-formed but above the limit, so it becomes 60 in memory and the rest
// of the file still counts. A number that does not fit its integer type discards the whole file
// instead.
TEST_F(SettingsStore, LoadClampsButLeavesTheFileAsItIs) {
    write("settings.toml", "start_speed = 100.0\nrecursive = false\n");
    Settings s = Settings::load();
    EXPECT_EQ(s.start_speed, 60.0f);
    EXPECT_FALSE(s.recursive);
    // Loading must not write, so the user's own 100.0 is still in the file afterwards.
    EXPECT_EQ(read("settings.toml"), "start_speed = 100.0\nrecursive = false\n");
}

// The byte 0xff cannot occur in UTF-8. Both files also hold a valid recursive = false, which must
// be lost with the rest for the result to equal the defaults.
TEST_F(SettingsStore, LoadDiscardsABadOrNonUtf8File) {
    write("settings.toml", "recursive = false\ninfo_opacity = 300\n");
    EXPECT_EQ(Settings::load(), Settings{});
    write("settings.toml", "recursive = false\ndescribe_model = \"\xff\"\n");
    EXPECT_EQ(Settings::load(), Settings{});
}

// The names in a folder, less the writers' lock files (.settings.toml.lock), which stay by design.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // Both the leading dot and the ending must match, so any other leftover, such as a
        // temporary file, still shows up in the list.
        if (!(name.starts_with(".") && name.ends_with(".lock"))) names.push_back(name);
    }
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SettingsStore, SaveCreatesTheFolderAndReplacesTheFileWhole) {
    // The folder must be missing at this point, or the save below would not show that it creates
    // it.
    EXPECT_FALSE(std::filesystem::exists(dir()));
    Settings s = full_record();
    ASSERT_TRUE(s.save());
    EXPECT_EQ(read("settings.toml"), s.to_toml());
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"settings.toml"}) << "no temporary file stays";
    EXPECT_EQ(Settings::load(), s);

    Settings changed = s;
    // Without a window the new text has no [window] section. Finding none in the file shows that
    // the old text was replaced and not merged into.
    changed.window.reset();
    ASSERT_TRUE(changed.save());
    EXPECT_EQ(read("settings.toml"), changed.to_toml());
    EXPECT_EQ(read("settings.toml")->find("[window]"), std::string::npos);
    // The file being replaced could be read, so no copy of it is kept.
    EXPECT_FALSE(exists("settings.toml.bad"));
}

TEST_F(SettingsStore, AFailedRenameLeavesTheOldFileAndNoTemporaryFile) {
    // A folder in the file's place: writing the temporary file works, the rename over it does not.
    std::filesystem::create_directories(dir() / "settings.toml" / "inside");
    Settings s;
    // The save must report the failed rename and remove its temporary file itself, as the listing
    // below checks.
    EXPECT_FALSE(s.save());
    EXPECT_TRUE(std::filesystem::is_directory(dir() / "settings.toml" / "inside"));
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"settings.toml"});
}

// The parent reads the file as fast as it can while two children replace it, and every read must
// give one of the two texts complete. This holds only if a save puts the finished file in place in
// one step.
TEST_F(SettingsStore, TwoProcessesSavingAtOnceAlwaysLeaveAWholeFile) {
    // Two windows, each saving its own record over and over; the file is read while they write.
    Settings a = full_record();
    Settings b = a;
    b.recursive = !a.recursive;
    b.window.reset();
    const std::string text_a = a.to_toml();
    const std::string text_b = b.to_toml();
    // The texts must differ, or a mix of both could not be told from a whole one.
    ASSERT_NE(text_a, text_b);
    // The file has to exist before the first read, because a missing file counts as torn below.
    ASSERT_TRUE(a.save());
    constexpr int kRounds = 300;
    pid_t writers[2] = {};
    for (int k = 0; k < 2; ++k) {
        writers[k] = ::fork();
        ASSERT_GE(writers[k], 0);
        // The child reports through its exit status and leaves by _exit, so it neither goes on
        // into the rest of the test nor runs the exit handlers it inherited from the parent.
        if (writers[k] == 0) {
            int failed = 0;
            for (int i = 0; i < kRounds; ++i) failed += (k == 0 ? a : b).save() ? 0 : 1;
            ::_exit(failed == 0 ? 0 : 1);
        }
    }
    int torn = 0;
    int running = 2;
    // The value -1 marks a child that has not been waited for yet; a child that ended normally
    // with code 0 leaves 0 here.
    int status[2] = {-1, -1};
    while (running > 0) {
        const auto text = read("settings.toml");
        if (!text || (*text != text_a && *text != text_b)) ++torn;
        // WNOHANG returns at once when the child is still running, so the reads go on until both
        // have ended. A child already collected is skipped, because waiting for it again would be
        // an error.
        for (int k = 0; k < 2; ++k)
            if (status[k] == -1 && ::waitpid(writers[k], &status[k], WNOHANG) == writers[k]) --running;
    }
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(WIFEXITED(status[k]) && WEXITSTATUS(status[k]) == 0) << "every save succeeded";
    EXPECT_EQ(torn, 0) << "a read found a file that was neither record whole";
    const Settings back = Settings::load();
    // Which child saves last is not fixed, so either record is right.
    EXPECT_TRUE(back == a || back == b);
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"settings.toml"});
}

// TOML text must be UTF-8 and a Linux path need not be. Writing this path as it is would make the
// loader discard the whole file next time, so only that field is given up.
TEST_F(SettingsStore, ANonUtf8FolderIsLeftOutAndTheRestIsSaved) {
    Settings s;
    s.recursive = false;
    s.last_folder = std::filesystem::path(std::string("/home/ann/\xff"));
    s.picker_dir = "/home/ann";
    ASSERT_TRUE(s.save());
    std::string text = *read("settings.toml");
    EXPECT_EQ(text.find("last_folder"), std::string::npos);
    Settings back = Settings::load();
    EXPECT_FALSE(back.recursive);
    EXPECT_EQ(back.picker_dir, std::filesystem::path("/home/ann"));
    // The field comes back absent, not as an altered path that would name some other folder.
    EXPECT_EQ(back.last_folder, std::nullopt);
}

// The loader gave defaults for this text, so a plain save would replace the user's settings with
// them for good. The save therefore keeps the old text under another name first.
TEST_F(SettingsStore, AnUnreadableFileIsKeptAsBadBeforeTheFirstOverwrite) {
    const std::string users_text = "recursive = false\nhold_delay_ms = -5\n";
    write("settings.toml", users_text);
    Settings s = Settings::load();
    EXPECT_EQ(s, Settings{});

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(s.save());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Vorla Viewer settings: settings.toml could not be read; kept it as settings.toml.bad\n");
    // The copy holds the user's text unchanged, so the one bad value can be corrected by hand.
    EXPECT_EQ(read("settings.toml.bad"), users_text);
    EXPECT_EQ(read("settings.toml"), s.to_toml());

    // The file now in place is readable: later saves keep nothing and say nothing.
    write("settings.toml.bad", "older");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(s.save());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The text "older" was put there as a marker: it would be gone if this save had made a copy.
    EXPECT_EQ(read("settings.toml.bad"), "older");

    // A second unreadable file is kept beside the first copy, never over it.
    write("settings.toml", "recursive = 7\n");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(s.save());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Vorla Viewer settings: settings.toml could not be read; kept it as settings.toml.2.bad\n");
    EXPECT_EQ(read("settings.toml.bad"), "older");
    // The first name was taken, so the copy got the next free one with a number in it, and both
    // texts survive.
    EXPECT_EQ(read("settings.toml.2.bad"), "recursive = 7\n");
}

// Two windows started on the same file, each changing one setting: neither save undoes the other's.
TEST_F(SettingsStore, EachSaveWritesOnlyItsOwnChangesOverTheFileAsItIsNow) {
    // save_changes compares the record with the one passed in, which is what this window last read
    // or saved, and puts only the fields that differ over the file as it is now.
    ASSERT_TRUE(full_record().save());
    Settings a = Settings::load();
    Settings b = Settings::load();
    const Settings a_read = a;
    const Settings b_read = b;

    a.appearance_mode = AppearanceMode::Light;
    ASSERT_TRUE(a.save_changes(a_read));
    b.scroll_action = ScrollAction::Pan;
    // In memory b still has the Dark appearance from its load. That equals b_read, so it is not a
    // change of b's, and the Light saved by a stays in the file.
    ASSERT_TRUE(b.save_changes(b_read));
    Settings now = Settings::load();
    EXPECT_EQ(now.appearance_mode, AppearanceMode::Light) << "b wrote its whole old record back";
    EXPECT_EQ(now.scroll_action, ScrollAction::Pan);

    // Later changes of each: a field the other changed keeps the other's value.
    const Settings a_saved = a;
    // The record a holds is out of date too: its scroll action is still Zoom while the file says
    // Pan. Comparing with a_saved leaves only the mute setting to write.
    a.mute_live_audio = false;
    ASSERT_TRUE(a.save_changes(a_saved));
    const Settings b_saved = b;
    b.fullscreen = false;
    ASSERT_TRUE(b.save_changes(b_saved));
    now = Settings::load();
    // The expected record is the starting one with all four changes, two from each window.
    Settings expected = full_record();
    expected.appearance_mode = AppearanceMode::Light;
    expected.scroll_action = ScrollAction::Pan;
    expected.mute_live_audio = false;
    expected.fullscreen = false;
    EXPECT_EQ(now, expected);

    // Without a record to compare with, every field is this record's, as before.
    ASSERT_TRUE(full_record().save_changes(std::nullopt));
    EXPECT_EQ(Settings::load(), full_record());
}

// A file the loader discards, or none at all, has nothing to keep: the whole record is written.
TEST_F(SettingsStore, AChangeOverAMissingOrUnreadableFileWritesTheWholeRecord) {
    // Only recursive differs from the record passed in, yet every field must reach the file,
    // because there is no readable file to supply the others.
    Settings mine = full_record();
    const Settings as_read = mine;
    mine.recursive = true;
    ASSERT_TRUE(mine.save_changes(as_read));
    EXPECT_EQ(Settings::load(), mine);
    write("settings.toml", "recursive = 7\n");
    ::testing::internal::CaptureStderr();
    // The unreadable file takes the same path: the whole record is written, and the old text is
    // kept as a copy just as with a plain save. The message is captured only to keep it out of the
    // test output.
    ASSERT_TRUE(mine.save_changes(as_read));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Settings::load(), mine);
    EXPECT_EQ(read("settings.toml.bad"), "recursive = 7\n");
}

// Two real processes changing one field each, 80 times, at the same time: every read-merge-replace
// is whole under the lock, so the last value of each survives the other's saves.
TEST_F(SettingsStore, TwoProcessesSavingTheirOwnFieldsAtOnceLoseNeitherLastValue) {
    ASSERT_TRUE(Settings{}.save());
    constexpr std::uint32_t kRounds = 80;
    // The pipe is a starting gate: a child's read returns once every write end is closed, and no
    // byte is ever sent.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t writers[2] = {};
    for (int k = 0; k < 2; ++k) {
        writers[k] = ::fork();
        ASSERT_GE(writers[k], 0);
        // The child closes its own copy of the write end first; with that still open its read
        // would never see the end of the pipe.
        if (writers[k] == 0) {
            ::close(go[1]);
            char c;
            (void)::read(go[0], &c, 1);  // both start together
            Settings mine = Settings::load();
            int failed = 0;
            for (std::uint32_t i = 1; i <= kRounds; ++i) {
                // The comparison record is taken anew each round, so exactly one field differs in
                // each save.
                const Settings before = mine;
                (k == 0 ? mine.hold_delay_ms : mine.max_advance_rate) = i;
                failed += mine.save_changes(before) ? 0 : 1;
            }
            ::_exit(failed == 0 ? 0 : 1);
        }
    }
    ::close(go[0]);
    ::close(go[1]);  // the end of the pipe: both readers wake
    // This wait blocks, so the file is examined only after both children have finished.
    for (pid_t w : writers) {
        int status = -1;
        ASSERT_EQ(::waitpid(w, &status, 0), w);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every save succeeded";
    }
    const Settings back = Settings::load();
    // Each writer's last value is 80. If a save merged into text read before taking the lock, it
    // could put back an older value of the other's field, and after the other's last round nothing
    // would correct it.
    EXPECT_EQ(back.hold_delay_ms, kRounds);
    EXPECT_EQ(back.max_advance_rate, kRounds);
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"settings.toml"});
}

// A settings.toml kept by a dotfile manager as a link stays a link; the file it names takes the save.
TEST_F(SettingsStore, ALinkedFileStaysALinkAndItsTargetTakesTheSave) {
    namespace fs = std::filesystem;
    // The folder lies beside the config folder, which is what lets the relative link
    // "../dotfiles/vorla.toml" find it.
    const fs::path dotfiles = dir().parent_path() / "dotfiles";
    const struct {
        const char* what;
        fs::path link_text;  // what settings.toml points at
        fs::path target;     // the file that holds the text
        bool target_exists;
    } cases[] = {
        {"absolute", dotfiles / "vorla.toml", dotfiles / "vorla.toml", true},
        {"relative", fs::path("..") / "dotfiles" / "vorla.toml", dotfiles / "vorla.toml", true},
        {"a link to a link", dotfiles / "current", dotfiles / "vorla.toml", true},
        {"dangling: the target is made", dotfiles / "new.toml", dotfiles / "new.toml", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dotfiles);
        // remove_all deletes a link itself and not what it points at, so each case starts from two
        // empty folders.
        fs::remove_all(dir());
        fs::create_directories(dotfiles);
        fs::create_directories(dir());
        // This link is made in every case, though only the link-to-a-link row goes through it;
        // that is why "current" is always in the listing at the end.
        fs::create_symlink("vorla.toml", dotfiles / "current");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the load reads the file.
        if (c.target_exists) std::ofstream(c.target) << "recursive = false\nstart_speed = 5.0\n";
        fs::create_symlink(c.link_text, dir() / "settings.toml");
        Settings mine = Settings::load();
        // The target says false and the default is true, so the value shows whether the target was
        // read: false where it exists, true for the dangling link.
        EXPECT_EQ(mine.recursive, !c.target_exists);
        const Settings as_read = mine;
        mine.appearance_mode = AppearanceMode::Dark;
        ASSERT_TRUE(mine.save_changes(as_read));
        EXPECT_TRUE(fs::is_symlink(dir() / "settings.toml"));
        // The link's text must be unchanged as well; a relative link rewritten as an absolute one
        // would still be a link.
        EXPECT_EQ(fs::read_symlink(dir() / "settings.toml"), c.link_text);
        const Settings back = Settings::load();
        EXPECT_EQ(back.appearance_mode, AppearanceMode::Dark);
        EXPECT_EQ(back.recursive, !c.target_exists) << "the target's other values stay";
        // Reading the target by its own path shows that the save landed there and not merely
        // behind the link's name.
        EXPECT_EQ(*Settings::from_toml(*config::read_utf8_file(c.target)), back);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dotfiles)) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"current", c.target.filename().string()}))
            << "no lock or temporary file beside the user's own file";
    }
}

// Keys this version does not know (a newer one's, or the user's notes) survive a save, value for value.
TEST_F(SettingsStore, KeysThatNameNoFieldAreKept) {
    // The sample covers what is easy to lose when values are written again: an offset and a
    // fraction in a date-time, a quoted key, an escaped quote, an empty array, mixed types and
    // repeated tables.
    const std::string unknown =
        "future_speed = 3\n"
        "future_list = [1, \"two\", 3.5, [true]]\n"
        "[future_table]\n"
        "when = 1979-05-27T07:32:00.25-07:00\n"
        "day = 2024-02-29\n"
        "at = 23:59:01\n"
        "inner = { \"odd key\" = \"a\\\"b\", list = [] }\n"
        "[[future_rows]]\n"
        "n = 1\n"
        "[[future_rows]]\n"
        "n = 2\n";
    // The known key goes first because after a table header it would belong to that table and no
    // longer be a setting.
    write("settings.toml", "recursive = false\n" + unknown);
    Settings mine = Settings::load();
    ASSERT_FALSE(mine.recursive);
    const Settings as_read = mine;
    mine.mute_live_audio = true;
    ASSERT_TRUE(mine.save_changes(as_read));

    const std::string text = *read("settings.toml");
    auto after = toml::parse(text);
    ASSERT_TRUE(after) << text;
    auto before = toml::parse(unknown);
    ASSERT_TRUE(before);
    for (const auto& [key, value] : before.table()) {
        SCOPED_TRACE(std::string(key.str()));
        const toml::node* kept = after.table().get(key.str());
        // The lookup gives null for a key that the save dropped, so it must stop here before the
        // dereference.
        ASSERT_NE(kept, nullptr) << text;
        // Values are compared in their inline form, so a save may lay a table out differently as
        // long as its contents are the same.
        EXPECT_EQ(toml_inline_value(*kept), toml_inline_value(value)) << text;  // parsed back from each side
    }
    const Settings back = Settings::load();
    EXPECT_TRUE(back.mute_live_audio);
    EXPECT_FALSE(back.recursive);
}

// A folder mounted read-only or a full disk: the save says the system's reason and the file keeps
// its old text, with nothing left beside it.
TEST_F(SettingsStore, ASaveThatCannotBeWrittenSaysWhy) {
    // The reasons are the C library's texts for the two system errors, so the save must pass on
    // the error of the step that failed and not a general message.
    const struct {
        testing::MountKind kind;
        const char* reason;
    } cases[] = {
        {testing::MountKind::ReadOnly, "Read-only file system"},
        {testing::MountKind::Full, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::filesystem::remove_all(dir());
        std::filesystem::create_directories(dir());
        // This full record is the text that must still be in the file after the failed save.
        const std::string old_text = full_record().to_toml();
        write("settings.toml", old_text);
        const auto outcome = testing::with_private_mount(
            dir(),
            c.kind,
            [&] {
                Settings mine = Settings::load();
                const Settings as_read = mine;
                mine.describe_prompt = std::string(8192, 'x');  // more than the full disk's last bytes
                auto saved = mine.save_changes(as_read);
                bool same = read("settings.toml") == old_text;
                // Files ending in .kztmp are the save's temporary files; one left behind counts as
                // a change.
                for (const std::string& name : names_in(dir())) same = same && !name.ends_with(".kztmp");
                // The checks made under the mount are folded into one string, so a changed file or
                // a leftover shows up as a mismatch with the expected reason.
                return (saved ? std::string("saved") : saved.error().reason) + (same ? "" : " | file changed");
            },
            [&] { write("settings.toml", old_text); });
        // An empty outcome means that the mount could not be made. The skip leaves the test at
        // once, so the remaining kind is not tried either.
        if (!outcome) GTEST_SKIP() << "mounting is not permitted here";
        EXPECT_EQ(*outcome, c.reason);
    }
}

}  // namespace
}  // namespace kz::engine

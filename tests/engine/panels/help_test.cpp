// The keyboard help's rows, the help and panel toggles, and the description hint.

#include <gtest/gtest.h>

#include "../../hud/hud_fixture.h"
#include "../pipeline_fixture.h"
#include "engine/panels/help.h"

namespace kz::engine {
namespace {

using testing::PipelineFixture;

std::string row(const std::vector<panels::HelpSection>& sections, std::string_view label) {
    for (const auto& s : sections)
        for (const auto& [l, shortcut] : s.rows)
            if (l == label) return shortcut;
    ADD_FAILURE() << "no row " << label;
    return {};
}

std::string menu(Action a) { return keymap::menu_chord(a)->display_styled(false); }

KeyChord chord(std::string_view text) { return *KeyChord::parse(text); }
std::string d(std::string_view text) { return chord(text).display_styled(false); }

TEST(Help, DefaultsShowTheKeymapAndTheMenuChordsTheMenusBind) {
    const auto help = panels::help_sections(Keymap::defaults());
    ASSERT_EQ(help.size(), 4u);
    EXPECT_EQ(help[0].title, "Browse");
    EXPECT_EQ(help[1].title, "View & Zoom");
    EXPECT_EQ(help[2].title, "Animation");
    EXPECT_EQ(help[3].title, "Files & App");
    const std::pair<std::string_view, std::string> cases[] = {
        {"Next image", d("Space")},
        {"Zoom out / in", d("-") + " / " + d("=")},
        {"Previous / next frame", d(",") + " / " + d(".")},
        {"Play / pause", d("P")},
        {"Quick Full Screen", d("F")},
        {"Hide/show panels", d("Tab")},
        {"Quit", d("Esc")},          // the keymap's, not the menu's
        {"Random image", d("Enter")},  // not the keypad's
        {"Pan", "← ↑ ↓ →"},
        {"Seek back / forward (video)", d("Left") + " / " + d("Right")},  // the arrows seek a video
        {"Previous / next audio track", d("Shift+A") + " / " + d("A")},
        {"Help", "/ / ?"},
        {"Copy image", menu(Action::Copy)},
        {"Copy file path", menu(Action::CopyPath)},
        {"Delete permanently", menu(Action::DeletePermanent)},
        {"Settings", menu(Action::Settings)},
    };
    for (const auto& [label, want] : cases) EXPECT_EQ(row(help, label), want) << label;
    // The permanent delete never names the X server's kill chord.
    EXPECT_EQ(row(help, "Delete permanently").find("Backspace"), std::string::npos);
    EXPECT_EQ(row(help, "Copy file path"), d("Shift+Ctrl+C"));
    // M mutes every video's sound too, and says so.
    EXPECT_EQ(row(help, "Mute sound (videos, motion photos)"), Keymap::defaults().keymap_shortcut(Action::MuteLiveAudio));
}

TEST(Help, RowsFollowTheUsersEdits) {
    Keymap km = Keymap::defaults();
    km.set_chords(Action::Random, {chord("NumpadEnter")});
    km.set_chords(Action::SlideshowFaster, {});
    const auto help = panels::help_sections(km);
    EXPECT_EQ(row(help, "Random image"), "");  // the row stays, empty
    EXPECT_EQ(row(help, "Slideshow faster / slower"), " / ]");
}

// The engine draws its own panels here: a HUD with fonts.
struct HelpToggles : PipelineFixture {
    void SetUp() override {
        PipelineFixture::SetUp();
        core->panels.hud = hud::testing::dejavu_hud();
    }
};

TEST_F(HelpToggles, HelpAndPanelsOpenAndCloseTogether) {
    open(2);
    ASSERT_TRUE(pump_until([&] { return core->content.displayed == 0u; }));
    auto& p = core->panels;

    // Only the picture: the panels toggle does nothing.
    core->toggle_panels();
    EXPECT_FALSE(p.panels_hidden);

    // Opening the help closes the inspector.
    p.inspector = InspectorTab::Details;
    core->toggle_help();
    EXPECT_TRUE(p.help);
    EXPECT_EQ(p.inspector, InspectorTab::None);
    EXPECT_TRUE(p.overlay_drawn);

    // Hidden panels: the help action brings them back with the help.
    core->toggle_panels();
    EXPECT_TRUE(p.panels_hidden);
    EXPECT_FALSE(p.overlay_drawn);
    p.help = false;
    core->toggle_help();
    EXPECT_TRUE(p.help);
    EXPECT_FALSE(p.panels_hidden);
    EXPECT_TRUE(p.overlay_drawn);

    // Closing it with no inspector open clears the overlay.
    core->toggle_help();
    EXPECT_FALSE(p.help);
    EXPECT_FALSE(p.overlay_drawn);

    // The info line follows the panels.
    p.info_shown = true;
    core->refresh_info_line_visibility();
    EXPECT_TRUE(p.info_line_drawn);
    core->toggle_panels();
    EXPECT_TRUE(p.panels_hidden);
    EXPECT_FALSE(p.info_line_drawn);
    core->toggle_panels();
    EXPECT_TRUE(p.info_line_drawn);
}

TEST_F(HelpToggles, TheDetailsToggleOpensThenClosesTheTabAndClosesTheHelp) {
    open(1);
    ASSERT_TRUE(pump_until([&] { return core->content.displayed == 0u; }));
    auto& p = core->panels;
    core->toggle_help();
    core->toggle_info(true);
    EXPECT_FALSE(p.help);
    EXPECT_EQ(p.inspector, InspectorTab::Details);
    EXPECT_TRUE(p.overlay_drawn);
    core->toggle_info(true);
    EXPECT_EQ(p.inspector, InspectorTab::None);
    EXPECT_FALSE(p.overlay_drawn);
    EXPECT_FALSE(p.overlay_item);

    // The info toggle flips the line, and brings hidden panels back with the line on.
    p.info_shown = false;
    core->toggle_info(false);
    EXPECT_TRUE(p.info_shown);
    EXPECT_TRUE(p.info_line_drawn);
    core->toggle_panels();
    ASSERT_TRUE(p.panels_hidden);
    core->toggle_info(false);
    EXPECT_FALSE(p.panels_hidden);
    EXPECT_TRUE(p.info_shown);
    EXPECT_TRUE(p.info_line_drawn);
}

TEST_F(HelpToggles, TheDescriptionHintNamesTheBoundChord) {
    open(1);
    ASSERT_TRUE(pump_until([&] { return core->content.displayed == 0u; }));
    using Lines = std::vector<std::string>;
    EXPECT_EQ(core->describe_panel().lines(), Lines{"Press D to describe this image."});
    core->prefs.keymap.set_chords(Action::Describe, {chord("Shift+X")});
    EXPECT_EQ(core->describe_panel().lines(),
              Lines{"Press " + chord("Shift+X").display_styled(false) + " to describe this image."});
    core->prefs.keymap.set_chords(Action::Describe, {});
    EXPECT_EQ(core->describe_panel().lines(), Lines{"Use Describe Image in the Edit menu."});
}

}  // namespace
}  // namespace kz::engine

/*
 * Checks how the flat forms that the shell edits map onto the engine's stored settings and back.
 * Most tests read a form from the handle, change a field, send it back, then compare both the
 * stored preferences and a freshly read form, so a loss in either direction shows. The choice and
 * text rules are read straight from the settings that fold_settings_form returns. Shortcuts work
 * by session instead: captures go to a working copy between begin and close, and reach the
 * preferences at commit.
 */
#include <chrono>
#include <thread>

#include "handle_fixture.h"

namespace kz::bridge {
namespace {

using testing::HandleTest;

TEST_F(HandleTest, AnUnchangedSettingsFormSendsNothing) {
    // Sending back the form just read must count as no edit, so converting the settings to a form
    // and back may not change a value.
    handle_.settings_edited(handle_.settings_form());
    EXPECT_TRUE(core().effects.empty());
    SettingsFormFfi form = handle_.settings_form();
    form.panel_opacity = 50;
    handle_.settings_edited(form);
    EXPECT_EQ(core().prefs.settings.panel_opacity, 50);
    // Compares the whole form, so an edit to one field that disturbed another would fail here.
    EXPECT_EQ(handle_.settings_form(), form);
}

TEST_F(HandleTest, AdvanceCapReadsAgainstTheRefreshRate) {
    // The form shows the lower of the stored cap and the refresh rate, with a stored 0 meaning no
    // cap. At 60 Hz a stored 0 shows as 60, 30 as 30 and 90 as 60.
    handle_.set_refresh_rate(60.0);
    SettingsFormFfi form = handle_.settings_form();
    EXPECT_EQ(form.refresh_hz, 60u);
    EXPECT_EQ(form.max_fps, 60u);  // no cap stored
    form.max_fps = 30;
    handle_.settings_edited(form);
    EXPECT_EQ(core().prefs.settings.max_advance_rate, 30u);
    EXPECT_EQ(handle_.settings_form().max_fps, 30u);
    form.max_fps = 60;  // at the refresh rate: no cap
    handle_.settings_edited(form);
    // Choosing the refresh rate stores 0 rather than 60: a stored 60 would go on capping at 60 on
    // a faster screen.
    EXPECT_EQ(core().prefs.settings.max_advance_rate, 0u);
    EXPECT_EQ(handle_.settings_form().max_fps, 60u);
    // A cap for a faster screen shows as the refresh rate here, and another edit keeps it.
    core().prefs.settings.max_advance_rate = 90;
    form = handle_.settings_form();
    EXPECT_EQ(form.max_fps, 60u);
    form.hold_delay_ms = 400;
    // The form still says 60, which a moment ago stored 0. The difference is that 60 is also what
    // the form showed this time, so the cap counts as untouched and the stored 90 must survive.
    handle_.settings_edited(form);
    EXPECT_EQ(core().prefs.settings.hold_delay_ms, 400u);
    EXPECT_EQ(core().prefs.settings.max_advance_rate, 90u);
}

// The shell may send any byte in a choice: each keeps the cases it has and folds any other value to
// its default.
TEST_F(HandleTest, EachChoiceKeepsItsCasesAndFoldsAnyOtherValueToItsDefault) {
    // Starts from the handle's current form, applies one edit and returns the converted settings,
    // so each expectation depends on a single changed field.
    const auto folded = [&](auto edit) {
        SettingsFormFfi form = handle_.settings_form();
        edit(form);
        return handle_.fold_settings_form(form);
    };
    // The argument is passed for its type alone: decltype picks the enum, and the field's current
    // value is ignored.
    const auto stray = [](auto e) { return static_cast<decltype(e)>(200); };
    // A case other than the default survives the fold.
    EXPECT_EQ(folded([](auto& f) { f.scroll_action = ScrollAction::Zoom; }).scroll_action, ScrollAction::Zoom);
    EXPECT_EQ(folded([](auto& f) { f.scale_mode = ScaleModePref::Original; }).scale_mode, ScaleModePref::Original);
    EXPECT_EQ(folded([](auto& f) { f.appearance_mode = AppearanceMode::Dark; }).appearance_mode, AppearanceMode::Dark);
    EXPECT_EQ(folded([](auto& f) { f.info_line_align = InfoLineAlign::Left; }).info_line_align, InfoLineAlign::Left);
    EXPECT_EQ(folded([](auto& f) { f.startup_mode = StartupMode::Windowed; }).startup_mode, StartupMode::Windowed);
    EXPECT_EQ(folded([](auto& f) { f.describe_backend = DescribeBackend::LocalEndpoint; }).describe_backend,
              DescribeBackend::LocalEndpoint);
    // A stray value becomes the default.
    EXPECT_EQ(folded([&](auto& f) { f.scroll_action = stray(f.scroll_action); }).scroll_action, ScrollAction::Pan);
    EXPECT_EQ(folded([&](auto& f) { f.scale_mode = stray(f.scale_mode); }).scale_mode, ScaleModePref::Fit);
    EXPECT_EQ(folded([&](auto& f) { f.appearance_mode = stray(f.appearance_mode); }).appearance_mode,
              AppearanceMode::System);
    EXPECT_EQ(folded([&](auto& f) { f.info_line_align = stray(f.info_line_align); }).info_line_align,
              InfoLineAlign::Right);
    EXPECT_EQ(folded([&](auto& f) { f.startup_mode = stray(f.startup_mode); }).startup_mode, StartupMode::Remember);
    EXPECT_EQ(folded([&](auto& f) { f.describe_backend = stray(f.describe_backend); }).describe_backend,
              DescribeBackend::Auto);
}

TEST_F(HandleTest, FormTextsAreTrimmedAndEmptyMeansNone) {
    SettingsFormFfi form = handle_.settings_form();
    form.describe_prompt = "   ";
    form.describe_model = "  llava  ";
    // The directory text counts only while picker_fixed is set. Here it is dropped although it is
    // filled in; below, the same form with just the flag turned on yields the path.
    form.picker_fixed = false;
    form.picker_dir = "/home/someone/Pictures";
    form.appearance_mode = static_cast<bridge::AppearanceMode>(9);  // no such case: follow the system
    const engine::Settings folded = handle_.fold_settings_form(form);
    EXPECT_FALSE(folded.describe_prompt);
    EXPECT_EQ(folded.describe_model, "llava");
    EXPECT_FALSE(folded.picker_dir);
    EXPECT_EQ(folded.appearance_mode, engine::AppearanceMode::System);
    form.picker_fixed = true;
    EXPECT_EQ(handle_.fold_settings_form(form).picker_dir, std::filesystem::path("/home/someone/Pictures"));
}

TEST_F(HandleTest, SubtitleFormSpeaksPixelsOfTheReferenceHeight) {
    SubtitleStyleFfi form = handle_.subtitle_style_form();
    EXPECT_FALSE(form.shadow_on);
    // No shadow stored: the form offers the default one.
    EXPECT_FLOAT_EQ(form.shadow_dy_px, 2.0f);
    EXPECT_FLOAT_EQ(form.shadow_blur_px, 2.0f);
    EXPECT_EQ(form.shadow_a, 204);
    // The shadow values offered above are not stored ones. If sending them back with shadow_on
    // still false wrote them to the settings, this untouched form would queue an effect.
    handle_.subtitle_style_edited(form);
    EXPECT_TRUE(core().effects.empty());

    form.outline_px = 2;
    form.font_family = "  ";
    form.size_pct = 0.05f;
    handle_.subtitle_style_edited(form);
    const engine::SubtitleStyle& stored = core().prefs.settings.subtitle_style;
    // The outline is stored as a ratio, not in pixels: 2 px becomes 2 / 47.5, about 0.0421, and
    // reads back as 2 px within rounding.
    EXPECT_NEAR(stored.outline_ratio, 2.0f / 47.5f, 1e-6);
    EXPECT_FALSE(stored.font_family);
    EXPECT_NEAR(handle_.subtitle_style_form().outline_px, 2.0f, 1e-5);
    // Empty until the rasterizer is built; then the whole image.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::uint8_t> preview;
    // Polls against the real clock, because the fixture's clock stands still unless a test moves
    // it and would never reach a deadline. If the rasterizer is not built in time, the loop ends
    // and the checks below fail instead of hanging.
    while ((preview = handle_.subtitle_preview_rgba(form, 320, 120)).empty() &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    EXPECT_TRUE(handle_.subtitle_preview_ready());
    EXPECT_EQ(preview.size(), 320u * 120 * 4);
    // An oversized request also answers empty, even with the rasterizer ready. A caller that takes
    // empty as "not yet" has to ask subtitle_preview_ready as well, or it could wait forever.
    EXPECT_TRUE(handle_.subtitle_preview_rgba(form, 20'000, 120).empty());
}

TEST_F(HandleTest, KeymapEditsAWorkingCopyAndCommitsOnce) {
    EXPECT_FALSE(handle_.keymap_capture("next", 0, "K", false, false, false, false));  // no working copy yet
    handle_.keymap_begin_edit();
    // A free chord: no note.
    ASSERT_TRUE(handle_.keymap_capture("next", 1, "F7", true, false, false, false));
    EXPECT_EQ(handle_.keymap_last_note(), "");
    // The first of the four flags is Ctrl, as the display text shows.
    EXPECT_EQ(handle_.keymap_slot_display("next", 1), "Ctrl+F7");
    // Taking it for another action moves it and says from where.
    ASSERT_TRUE(handle_.keymap_capture("prev", 1, "F7", true, false, false, false));
    EXPECT_EQ(handle_.keymap_last_note(),
              "Moved Ctrl+F7 from “" + std::string(engine::action_label(engine::Action::Next)) + "”");
    // An unknown action is refused without ending the session: the two captures before it still
    // leave the working copy dirty.
    EXPECT_FALSE(handle_.keymap_capture("no_such_action", 0, "K", false, false, false, false));
    EXPECT_TRUE(handle_.keymap_is_dirty());

    // Drops what is already queued, so that PanelsChanged below can only come from the commit.
    core().effects.clear();
    handle_.keymap_commit();
    EXPECT_FALSE(handle_.keymap_is_dirty());
    const engine::Keymap committed = core().prefs.keymap;
    EXPECT_EQ(committed.slot(engine::Action::Prev, 1)->key, engine::KzKey::F7);
    EXPECT_TRUE(core().effects.contains(engine::CoreEffect::Code::PanelsChanged));
    // Puts the defaults into the store without telling the handle. If the second commit wrote its
    // working copy again, the F7 binding would replace them, so finding the defaults intact proves
    // that it wrote nothing.
    core().prefs.keymap = engine::Keymap::defaults();
    core().effects.clear();
    handle_.keymap_commit();  // nothing changed since: no second answer
    EXPECT_EQ(core().prefs.keymap, engine::Keymap::defaults());
    EXPECT_TRUE(core().effects.empty());

    // Closing the settings ends the session: the note is cleared and a capture is refused, as it
    // was before keymap_begin_edit.
    handle_.settings_closed();
    EXPECT_EQ(handle_.keymap_last_note(), "");
    EXPECT_FALSE(handle_.keymap_capture("next", 0, "K", false, false, false, false));
}

TEST_F(HandleTest, ShortcutGroupsAnswerEmptyPastTheEnd) {
    // Five groups make 0 to 4 the valid group indices, and the ten entries of group 0 make 0 to 9
    // valid there. The checks take the last valid index and one past it: a text answers empty and
    // a length answers 0.
    EXPECT_EQ(handle_.keymap_group_count(), 5u);
    EXPECT_EQ(handle_.keymap_group_title(0), "Navigation");
    EXPECT_EQ(handle_.keymap_group_title(5), "");
    EXPECT_EQ(handle_.keymap_group_len(0), 10u);
    EXPECT_EQ(handle_.keymap_group_len(9), 0u);
    EXPECT_EQ(handle_.keymap_action_id(0, 9), "zoom_out");
    EXPECT_EQ(handle_.keymap_action_id(0, 10), "");
    EXPECT_EQ(handle_.keymap_action_id(4, 2), "quit");
    EXPECT_EQ(handle_.keymap_action_label(7, 0), "");
}

}  // namespace
}  // namespace kz::bridge

// Placing the HUD overlay beside the info line, and the details toggle.

#include <gtest/gtest.h>

#include "engine/panels/overlay.h"

namespace kz::engine::panels {
namespace {

TEST(Overlay, MovesBelowAnInfoLineItWouldOverlap) {
    const auto m = panel_margin_px(std::pair{1000u, 1000u}, 1.0f);
    ASSERT_EQ(m, 15u);
    // Centred 300-px line (left 350, right 650), 400-px panel (left 585): 585 < 656, moved down.
    EXPECT_EQ(overlay_offset(1000, m, 1.0f, 400, std::pair{300u, 30u}, 1), 36u);
    // A narrow panel (left 835) clears the line; a line on the left clears a 400-px panel too.
    EXPECT_EQ(overlay_offset(1000, m, 1.0f, 150, std::pair{300u, 30u}, 1), 0u);
    EXPECT_EQ(overlay_offset(1000, m, 1.0f, 400, std::pair{300u, 30u}, 0), 0u);
    // Right-aligned lines always meet the panel; no line, no move.
    EXPECT_EQ(overlay_offset(1000, m, 2.0f, 400, std::pair{300u, 30u}, 2), 42u);
    EXPECT_EQ(overlay_offset(1000, m, 1.0f, 400, std::nullopt, 1), 0u);
    EXPECT_EQ(overlay_offset(1000, m, 1.0f, 400, std::pair{0u, 30u}, 1), 0u);
}

TEST(Overlay, MarginAndWidthCaps) {
    EXPECT_EQ(panel_margin_px(std::nullopt, 1.0f), 12u);
    EXPECT_EQ(panel_margin_px(std::pair{400u, 300u}, 1.0f), 10u);  // at least 10 points
    EXPECT_EQ(panel_margin_px(std::pair{400u, 300u}, 2.0f), 20u);
    EXPECT_EQ(overlay_max_width(2000, 20, 2.0f), 880u);
    EXPECT_EQ(overlay_max_width(500, 20, 2.0f), 460u);
    EXPECT_EQ(overlay_max_width(10, 20, 1.0f), 1u);
}

}  // namespace
}  // namespace kz::engine::panels

// The info line and the overlay as the engine draws them through its HUD.
#include "../../hud/hud_fixture.h"
#include "../pipeline_fixture.h"

namespace kz::engine {
namespace {

class HudPanels : public testing::PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        core->panels.hud = hud::testing::dejavu_hud();
    }
    // One item with its facts on a surface of the size, the info line on.
    void show_item(std::uint32_t w, std::uint32_t h) {
        open(1, 0, w, h);
        core->content.displayed = 0;
        PhotoMeta meta;
        meta.name = "holiday.jpg";
        meta.format = "JPEG";
        meta.width = 4000;
        meta.height = 3000;
        core->pipeline.current_meta = meta;
        core->panels.info_shown = true;
    }
    void tick() { core->handle(CoreEvent{CoreEvent::Tick{core->now() + std::chrono::milliseconds(16)}}); }
};

TEST_F(HudPanels, TheInfoLineIsRenderedOnceAndTheOverlayGoesBelowIt) {
    show_item(1000, 1000);
    core->prefs.settings.info_line_align = InfoLineAlign::Right;
    tick();
    ASSERT_TRUE(renderer->info_line_placed);
    EXPECT_EQ(renderer->info_line_placed->a, 15u);  // 1.5 % of 1000
    EXPECT_EQ(renderer->info_line_placed->b, 2u);   // right
    EXPECT_EQ(core->panels.info_line_size, (std::pair{renderer->info_line_placed->width, renderer->info_line_placed->height}));
    const auto lines = renderer->count("set_info_line");
    tick();
    tick();
    EXPECT_EQ(renderer->count("set_info_line"), lines);  // nothing changed, nothing rendered

    core->toggle_info(true);  // the details tab
    ASSERT_TRUE(renderer->overlay_placed);
    EXPECT_LE(renderer->overlay_placed->width, 440u);
    EXPECT_EQ(renderer->overlay_placed->a, 15u);
    EXPECT_EQ(renderer->overlay_placed->b, 15u + renderer->info_line_placed->height + 6u);  // moved clear of the line

    core->toggle_info(false);  // the line off: the overlay takes its place
    EXPECT_FALSE(renderer->info_line_placed);
    ASSERT_TRUE(renderer->overlay_placed);
    EXPECT_EQ(renderer->overlay_placed->b, 15u);

    core->toggle_info(true);  // the details tab again: closed, nothing left on screen
    EXPECT_FALSE(renderer->overlay_placed);
    EXPECT_FALSE(core->panels.overlay_drawn);
    EXPECT_FALSE(core->panels.overlay_item);
}

TEST_F(HudPanels, TabsTheShellDrawsOrThatHaveNothingToShowLeaveNothingOfOurs) {
    show_item(1920, 1080);
    core->toggle_help();
    ASSERT_TRUE(renderer->overlay_placed);  // the engine's help sheet
    core->panels.shell_side_panels = true;
    core->toggle_info(true);  // the inspector is the shell's: our help comes off
    EXPECT_FALSE(renderer->overlay_placed);
    EXPECT_FALSE(core->panels.overlay_drawn);

    core->panels.shell_side_panels = false;
    core->pipeline.current_meta.reset();  // a failed item: the text tab keeps the last panel
    core->panels.inspector = InspectorTab::Details;
    core->show_overlay();
    ASSERT_TRUE(renderer->overlay_placed);
    const auto overlays = renderer->count("set_overlay");
    core->panels.inspector = InspectorTab::Text;
    core->show_overlay();
    EXPECT_EQ(renderer->count("set_overlay"), overlays);

    // Without fonts nothing is drawn and nothing fails.
    core->panels.hud.reset();
    core->clear_overlay();
    core->panels.inspector = InspectorTab::Details;
    core->show_overlay();
    core->show_info_line();
    EXPECT_FALSE(renderer->overlay_placed);
}

TEST_F(HudPanels, TheShellsInfoLineIsOnlyMarkedAndItsSnapshotFollowsVisibility) {
    show_item(1920, 1080);
    core->panels.shell_info_line = true;
    tick();
    EXPECT_EQ(renderer->count("set_info_line"), 0u);
    EXPECT_TRUE(core->panels.info_line_drawn);
    ASSERT_TRUE(core->panels.last_info_line);
    EXPECT_TRUE(core->panels.last_info_line->visible);
    EXPECT_EQ(core->panels.last_info_line->text, "holiday.jpg · 4000×3000");
    EXPECT_EQ(core->current_file_name(), "img0.jpg");

    core->toggle_panels();  // hidden: the shell hears of it
    core->effects.clear();
    tick();
    EXPECT_FALSE(core->panels.last_info_line->visible);
    bool changed = false;
    for (const auto& e : core->effects.items()) changed |= e.get_if<CoreEffect::PanelsChanged>() != nullptr;
    EXPECT_TRUE(changed);
}

}  // namespace
}  // namespace kz::engine

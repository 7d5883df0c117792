#include <gtest/gtest.h>

#include "../pipeline_fixture.h"

namespace kz::engine {
namespace {

using testing::PipelineFixture;
using Code = CoreEffect::Code;

using ItemMoves = PipelineFixture;

TEST_F(ItemMoves, AMoveWaitsUntilThePreviousOneIsOnScreen) {
    open(5);
    ASSERT_TRUE(pump_until([&] { return core->content.displayed == 0u; }));
    // Item 1 may already be decoded; not resident, the move to it cannot be shown at once.
    if (auto slot = core->pipeline.ring.slot_for_rep(1, core->primary_rep())) core->pipeline.ring.evict_slot(*slot);
    core->advance(0);
    EXPECT_EQ(core->content.nav_target, 1u);
    EXPECT_EQ(core->time.slideshow_direction, 0);
    core->advance(0);  // item 1 is not on screen yet: dropped
    EXPECT_EQ(core->content.playlist.cursor, 1u);

    // A key press in that state is deferred, not dropped: the frame loop retries it.
    core->nav_press(KzKey::Right, Action::Next);
    EXPECT_EQ(core->content.playlist.cursor, 1u);
    EXPECT_EQ(core->input.nav_wait_since, core->now());
    EXPECT_EQ(core->input.held_keys.at(KzKey::Right), Action::Next);

    ASSERT_TRUE(pump_until([&] { return core->content.displayed == 1u; }));
    core->nav_press(KzKey::Left, Action::Prev);
    EXPECT_EQ(core->content.nav_target, 0u);
    EXPECT_EQ(core->time.slideshow_direction, 1);
}

TEST_F(ItemMoves, TheThumbnailStripFollowsTheCursor) {
    open(3);
    ASSERT_TRUE(pump_until([&] { return core->content.displayed == 0u; }));
    core->panels.left_open = true;
    core->panels.left_tab = LeftTab::Thumbnails;
    core->panels.panels_hidden = false;
    core->effects.clear();
    const auto seq = core->pipeline.thumbs.scroll_seq;
    core->advance(1);  // wraps to the last item
    ASSERT_TRUE(core->pipeline.thumbs.scroll_request);
    EXPECT_EQ(core->pipeline.thumbs.scroll_request->item, 2u);
    EXPECT_GT(core->pipeline.thumbs.scroll_seq, seq);
    const auto codes = core->effects.codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), Code::PanelsChanged), codes.end());
}

TEST_F(ItemMoves, AnEmptyListHasNoTarget) {
    open(0);
    core->content.displayed.reset();
    core->advance(0);
    EXPECT_FALSE(core->content.nav_target);
    core->advance(2);
    EXPECT_FALSE(core->content.nav_target);
    EXPECT_FALSE(core->content.displayed);
}

}  // namespace
}  // namespace kz::engine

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

// A slow item (a huge HEIF grid) must not hold the cursor: a press while the last move loads is kept
// and made by the frame loop once that move has waited half a second; a press after that goes through
// at once. The slow items keep loading meanwhile.
TEST_F(ItemMoves, ASlowItemHoldsTheCursorForHalfASecondAtMost) {
    // Held before the open: a decode that finished before the hold would land at the next tick.
    for (std::size_t slow = 1; slow < 8; ++slow) hold(slow);
    open(8);
    ASSERT_TRUE(pump_until([&] { return core->content.displayed == 0u; }));
    const Instant t0 = core->now();
    const auto tick_at = [&](Duration after) { core->handle(CoreEvent{CoreEvent::Tick{t0 + after}}); };
    const auto press_at = [&](Duration after) {
        core->input.event_time = t0 + after;
        core->nav_press(KzKey::Right, Action::Next);
        core->handle(CoreEvent{CoreEvent::KeyUp{KzKey::Right}});
    };

    press_at(Duration::zero());
    EXPECT_EQ(core->content.nav_target, 1u);
    press_at(std::chrono::milliseconds(100));  // item 1 still loading: kept for the frame loop
    EXPECT_EQ(core->content.nav_target, 1u);
    tick_at(std::chrono::milliseconds(499));
    EXPECT_EQ(core->content.nav_target, 1u);
    tick_at(std::chrono::milliseconds(500));
    EXPECT_EQ(core->content.nav_target, 2u) << "the kept press goes on past the slow item";
    EXPECT_EQ(core->content.displayed, 0u) << "nothing new is on screen yet";

    press_at(std::chrono::milliseconds(1100));  // item 2 has waited 0.6 s: at once
    EXPECT_EQ(core->content.nav_target, 3u);
    tick_at(std::chrono::milliseconds(1200));
    EXPECT_EQ(core->content.nav_target, 3u) << "no press is waiting: nothing moves by itself";

    // When the slow item lands first, the kept press is made as soon as it is on screen.
    press_at(std::chrono::milliseconds(1300));
    EXPECT_EQ(core->content.nav_target, 3u);
    release();
    ASSERT_TRUE(pump_until([&] { return core->content.displayed == 3u; }));
    tick_at(std::chrono::milliseconds(1350));
    EXPECT_EQ(core->content.nav_target, 4u);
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

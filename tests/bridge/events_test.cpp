/*
 * Calls the handle's input methods as a shell would, with keys and menu actions given by name, and
 * checks the core's state or the effects that result.
 */
#include "handle_fixture.h"

namespace kz::bridge {
namespace {

using testing::HandleTest;
using Case = CoreEffectFfi::Case;

TEST_F(HandleTest, UnknownNamesOnlyStampTheClock) {
    handle_.key_down("nope", false, false, false, false, false);
    EXPECT_EQ(core().input.event_time, now_);
    EXPECT_TRUE(core().effects.empty());

    // Moving the clock first makes a new stamp distinguishable from the one key_down left.
    advance(std::chrono::milliseconds(5));
    handle_.menu_action("");
    handle_.key_up("also-nope");
    EXPECT_EQ(core().input.event_time, now_);
    EXPECT_TRUE(core().effects.empty());
}

TEST_F(HandleTest, KnownNamesReachTheEngine) {
    handle_.menu_action("settings");
    EXPECT_EQ(drain_cases(), std::vector<Case>{Case::ShowDialog});
    EXPECT_EQ(handle_.shown_dialog(), engine::DialogKind::Settings);

    handle_.menu_action("quit");  // left to the shell
    const auto out = drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].get_if<CoreEffectFfi::ShellFlowAction>()->action, "quit");
}

TEST_F(HandleTest, ScrollSendsItsUnit) {
    // Pan is the default scroll action: lines pan 80 pixels each, pixels one each.
    const float before = core().view.pan_y;
    handle_.scroll_pixels(0, -3.5f);
    const float by_pixels = core().view.pan_y - before;
    handle_.scroll_lines(0, -3.5f);
    // Panning adds up, so the pixel step is taken off first: if 3.5 pixels pan by d, the total is
    // d + 80d, which leaves 80d for the lines.
    const float by_lines = core().view.pan_y - before - by_pixels;
    EXPECT_FLOAT_EQ(by_lines, 80.0f * by_pixels);
}

TEST_F(HandleTest, ForcedSubtitlesSendOnlyAChange) {
    const bool current = core().prefs.settings.forced_subtitles;
    // Sending the value already set must queue nothing.
    handle_.set_forced_subtitles(current);
    EXPECT_TRUE(core().effects.empty());
    handle_.set_forced_subtitles(!current);
    EXPECT_EQ(core().prefs.settings.forced_subtitles, !current);
}

}  // namespace
}  // namespace kz::bridge

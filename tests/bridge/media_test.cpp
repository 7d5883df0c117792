/*
 * Checks the values the handle gives the shell about thumbnails, the audio clock and archive
 * cards. Two tests pass plain values to free functions and compare the results. The strip tests
 * write a three-item session straight into the core, with no open or scan, and read it back
 * through the handle's getters. Some also call the handle's own moves and then look at the core.
 */
#include <cmath>
#include <limits>

#include "handle_fixture.h"
#include "source/fs_source.h"

namespace kz::bridge {
namespace {

using testing::HandleTest;

TEST(ThumbDropOrder, FarOnesGoFirstVisibleOnesLast) {
    // Current item 200; visible 195..205, prefetch 185..215.
    const engine::ThumbViewport v{195, 205, 185, 215};
    // 190 and 210 are both 10 away from the current item, so the tie goes to the higher index here
    // too and 210 comes first.
    const auto order = thumb_drop_order({200, 190, 100, 210, 300, 150, 160}, v, 200);
    // 100 and 300 are more than 64 away (class 3; equal distance: the higher index first); 150 and 160
    // are outside both ranges within 64 (class 2, farther first); 190 and 210 are in the prefetch range;
    // 200 is visible.
    EXPECT_EQ(order, (std::vector<std::size_t>{300, 100, 150, 160, 210, 190, 200}));
    EXPECT_TRUE(thumb_drop_order({}, v, 0).empty());
}

// State and position are cleaned separately: state 9 becomes 0 while its 2 seconds stay, and a
// negative or NaN time becomes zero while state 2 stays.
TEST(AudioClock, PositionsAndStatesAreMadeSafe) {
    const struct {
        const char* what;
        std::uint8_t state;
        double secs;
        std::uint8_t want_state;
        engine::Duration want;
    } cases[] = {
        {"ordinary", 1, 1.5, 1, std::chrono::milliseconds(1500)},
        {"unknown state", 9, 2.0, 0, std::chrono::seconds(2)},
        {"negative", 2, -1.5, 2, engine::Duration::zero()},
        {"not a number", 2, std::nan(""), 2, engine::Duration::zero()},
        {"below 2^-31", 2, 1e-10, 2, engine::Duration::zero()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [state, position] = sanitize_audio_clock(c.state, c.secs);
        EXPECT_EQ(state, c.want_state);
        EXPECT_EQ(position, c.want);
    }
    // Converting a double too large for an integer type is undefined in C++, so huge times need a
    // limit first. The checks leave its exact value open.
    EXPECT_GT(sanitize_audio_clock(0, std::numeric_limits<double>::infinity()).second, std::chrono::hours(24 * 365));
    EXPECT_GT(sanitize_audio_clock(0, 1e300).second, engine::Duration::zero());
}

class StripTest : public HandleTest {
protected:
    // The paths serve as names; no files are created for them. Index 0 is a picture, 1 a video and
    // 2 an archive, and the playlist length of 3 matches the source's paths.
    void SetUp() override {
        core().content.source = std::make_shared<const source::FsSource>(
            std::vector<std::filesystem::path>{"/photos/a.jpg", "/photos/clip.mp4", "/photos/set.zip"});
        core().content.playlist = Playlist(3, 0);
        core().content.displayed = 0;
    }
};

TEST_F(StripTest, ItemFactsAndRangeRules) {
    EXPECT_EQ(handle_.thumb_count(), 3u);
    EXPECT_EQ(handle_.thumb_current(), 0);
    EXPECT_EQ(handle_.thumb_name(0), "a.jpg");
    EXPECT_EQ(handle_.thumb_name(3), "");
    EXPECT_EQ(handle_.thumb_badge(1), 1);
    EXPECT_EQ(handle_.thumb_badge(0), 0);
    EXPECT_TRUE(handle_.thumb_archive(2));
    EXPECT_FALSE(handle_.thumb_archive(0));
    core().pipeline.decode_failed.insert(1);
    EXPECT_TRUE(handle_.thumb_failed(1));
    EXPECT_EQ(handle_.thumb_gen(0), 0u);
    EXPECT_TRUE(handle_.thumb_rgba(0).empty());
    EXPECT_TRUE(handle_.subtitle_rgba().empty());
    EXPECT_EQ(handle_.subtitle_width(), 0u);
    EXPECT_EQ(handle_.subtitle_rect().rotation, 0);
    EXPECT_EQ(handle_.video_placement(), VideoPlacementFfi{});
}

TEST_F(StripTest, AnArchiveOnDiskShowsItsDoorCard) {
    EXPECT_EQ(handle_.door_card(), DoorCardFfi{});
    core().content.displayed = 2;
    EXPECT_FALSE(handle_.door_card().visible) << "not presented yet";
    // The card appears once the presented epoch equals the current one; making item 2 the
    // displayed one is not enough.
    core().content.presented_epoch = core().content.epoch;
    const DoorCardFfi card = handle_.door_card();
    EXPECT_TRUE(card.visible);
    EXPECT_EQ(card.name, "set.zip");
    EXPECT_EQ(card.format, "ZIP Archive");
    EXPECT_EQ(card.shortcut, core().prefs.keymap.keymap_shortcut(engine::Action::PlayPause));
}

TEST_F(StripTest, ScrollStateFollowsItsGeneration) {
    auto& thumbs = core().pipeline.thumbs;
    // Starting at 6 makes the request take generation 7, which leaves 6 as an outdated number for
    // the stale call below.
    thumbs.scroll_seq = 6;
    thumbs.request_scroll(2);
    EXPECT_EQ(handle_.thumb_scroll_item(), 2);
    EXPECT_EQ(handle_.thumb_scroll_gen(), 7u);
    handle_.thumbs_user_scrolled();  // a programmatic scroll runs: no change
    EXPECT_EQ(thumbs.scroll_state().kind, engine::ThumbScroll::Programmatic);
    handle_.thumbs_scroll_done(6);  // stale
    EXPECT_EQ(thumbs.scroll_state().kind, engine::ThumbScroll::Programmatic);
    handle_.thumbs_scroll_done(7);
    EXPECT_EQ(thumbs.scroll_state().kind, engine::ThumbScroll::Idle);
    handle_.thumbs_user_scrolled();
    EXPECT_EQ(thumbs.scroll_state().kind, engine::ThumbScroll::UserScrolled);
    handle_.take_thumb_scroll();
    EXPECT_EQ(handle_.thumb_scroll_item(), -1);
    EXPECT_EQ(handle_.thumb_scroll_gen(), 0u);
}

TEST_F(StripTest, AClickMakesTheItemCurrent) {
    handle_.thumbs_set_viewport(0, 2, 0, 2);
    ASSERT_TRUE(core().pipeline.thumbs.viewport);
    // A click moves the playlist cursor together with the navigation target.
    handle_.thumb_click(2);
    EXPECT_EQ(core().content.nav_target, 2u);
    EXPECT_EQ(core().content.playlist.cursor, 2);
    handle_.thumb_click(9);  // past the end: nothing
    EXPECT_EQ(core().content.nav_target, 2u);
}

}  // namespace
}  // namespace kz::bridge

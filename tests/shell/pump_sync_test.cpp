#include "shell/pump_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kz::shell {
namespace {

class PumpSync : public testing::Test {
protected:
    PumpFollowUp pump() { return sync_from_core(state, memory, reads); }
    ObservedState state;
    PumpMemory memory;
    PumpReads reads;
};

TEST_F(PumpSync, UnchangedGettersNotifyNothing) {
    int heard = 0;
    for (auto* o : {&state.info_line_text, &state.toast_message, &state.decode_error})
        o->watch([&] { ++heard; });
    state.info_line_visible.watch([&] { ++heard; });
    reads.info_line_visible = true;
    reads.info_line_text = "a.jpg  1/3";
    pump();
    EXPECT_EQ(heard, 2);
    pump();
    pump();
    EXPECT_EQ(heard, 2) << "the same text every frame costs nothing";
}

TEST_F(PumpSync, HiddenPillsAndLinesKeepTheirLastTexts) {
    reads.toast_visible = true;
    reads.toast_message = "Copied";
    reads.scan_pill_visible = true;
    reads.scan_pill_name = "Photos";
    reads.scan_pill_found = 12;
    pump();
    reads = {};
    pump();
    EXPECT_FALSE(state.toast_visible.get());
    EXPECT_EQ(state.toast_message.get(), "Copied");
    EXPECT_FALSE(state.scan_pill_visible.get());
    EXPECT_EQ(state.scan_pill_found.get(), 12);
}

TEST_F(PumpSync, ProgressIsCopiedOnlyUnderALoadingOrScanningSheet) {
    reads.dialog_progress = {0.5f, 40, "/p/sub"};
    pump();
    EXPECT_EQ(state.scan_found.get(), 0);
    state.active_sheet.set(SheetKind::Scanning);
    pump();
    EXPECT_EQ(state.scan_found.get(), 40);
    EXPECT_DOUBLE_EQ(state.progress_fraction.get(), 0.5);
    EXPECT_EQ(state.scan_current_dir.get(), "/p/sub");
}

TEST_F(PumpSync, VideoBarShowsWithTheInfoLineWhileAVideoPlays) {
    reads.video_session_active = true;
    reads.video_session_elapsed = 65;
    reads.video_session_duration = 130;
    reads.subtitles_on = true;
    pump();
    EXPECT_FALSE(state.video_controls_visible.get()) << "info line hidden, no scrubbing, no picker";
    EXPECT_EQ(state.video_elapsed.get(), "1:05");
    EXPECT_EQ(state.video_total.get(), "2:10");
    EXPECT_DOUBLE_EQ(state.video_fraction.get(), 0.5);
    EXPECT_FALSE(state.subtitles_on.get()) << "copied only while the bar shows";
    reads.info_line_visible = true;
    pump();
    EXPECT_TRUE(state.video_controls_visible.get());
    EXPECT_TRUE(state.subtitles_on.get());
    reads.info_line_visible = false;
    state.video_scrubbing.set(true);
    pump();
    EXPECT_TRUE(state.video_controls_visible.get()) << "scrubbing keeps the bar up";
    reads.video_session_active = false;
    pump();
    EXPECT_FALSE(state.video_controls_visible.get());
}

// A playing video's position moves at every tick; the bar takes it a quarter second at a time with the
// canvas's new frames (every repaint of the bar beside a new frame repaints the whole window), half a
// second at a time when no frame comes, and a paused or new session shows its position at once.
TEST_F(PumpSync, APlayingVideosBarMovesInQuarterSecondsWithTheCanvasFrames) {
    reads.video_session_active = true;
    reads.video_session_duration = 100;
    reads.video_session_playing = true;
    reads.video_session_elapsed = 10;
    pump();
    EXPECT_DOUBLE_EQ(state.video_fraction.get(), 0.10) << "a new session at once";
    int repaints = 0;
    state.video_fraction.watch([&] { ++repaints; });
    const struct {
        const char* what;
        double elapsed;
        bool playing, redrawn;
        double fraction;
    } steps[] = {
        {"a tick without a frame", 10.016, true, false, 0.10},
        {"the next frame", 10.033, true, true, 0.10},
        {"frames within a quarter second", 10.2, true, true, 0.10},
        {"a frame a quarter second on", 10.25, true, true, 0.1025},
        {"ticks without frames", 10.7, true, false, 0.1025},
        {"half a second behind without a frame", 10.76, true, false, 0.1076},
        {"a seek while playing", 40, true, false, 0.40},
        {"paused", 40.01, false, false, 0.4001},
        {"a seek while paused", 55, false, false, 0.55},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        reads.video_session_elapsed = step.elapsed;
        reads.video_session_playing = step.playing;
        reads.canvas_redrawn = step.redrawn;
        pump();
        EXPECT_DOUBLE_EQ(state.video_fraction.get(), step.fraction);
    }
    EXPECT_EQ(repaints, 5);
    EXPECT_EQ(state.video_elapsed.get(), "0:55");
}

// A 30 fps video on a 60 Hz frame link draws a frame every other tick: the bar moves about four
// times a second, not thirty, and its time never lags more than a frame past a quarter second.
TEST_F(PumpSync, AVideoAtThirtyFramesMovesTheBarFourTimesASecond) {
    reads.video_session_active = true;
    reads.video_session_duration = 100;
    reads.video_session_playing = true;
    pump();
    int repaints = 0;
    state.video_fraction.watch([&] { ++repaints; });
    double worst = 0;
    for (int tick = 1; tick <= 120; ++tick) {
        reads.video_session_elapsed = tick / 60.0;
        reads.canvas_redrawn = tick % 2 == 0;
        pump();
        worst = std::max(worst, reads.video_session_elapsed - state.video_fraction.get() * 100);
    }
    EXPECT_GE(repaints, 7);
    EXPECT_LE(repaints, 8);
    EXPECT_LT(worst, 0.25 + 1 / 30.0 + 1e-9);
}

TEST_F(PumpSync, ANewSessionResetsTheBarBeforeItsFirstProgress) {
    state.video_total.set("9:99");
    state.video_playing.set(true);
    reads.video_session_active = true;
    reads.video_session_duration = 0;
    pump();
    EXPECT_EQ(state.video_elapsed.get(), "0:00");
    EXPECT_EQ(state.video_total.get(), "") << "no duration, no total";
    EXPECT_FALSE(state.video_playing.get());
}

TEST_F(PumpSync, PlayHintShowsOncePerSequenceAndKindZeroHides) {
    reads.play_hint_kind = 2;
    reads.play_hint_seq = 7;
    EXPECT_EQ(pump(), (PumpFollowUp{.schedule_play_hint_fade = true}));
    EXPECT_TRUE(state.play_hint_visible.get());
    EXPECT_EQ(pump(), PumpFollowUp{}) << "the same sequence neither re-shows nor re-fades";
    state.play_hint_visible.set(false);  // the fade hid it
    EXPECT_EQ(pump(), PumpFollowUp{});
    EXPECT_FALSE(state.play_hint_visible.get()) << "a faded hint never comes back for the same sequence";
    state.play_hint_visible.set(true);
    reads.play_hint_kind = 0;
    EXPECT_EQ(pump(), (PumpFollowUp{.hide_play_hint = true}));
}

// A toast coming up while the hint shows takes the place they share: the hint goes for good. A toast
// already up leaves a later hint alone (the layers keep it hidden until the toast is gone).
TEST_F(PumpSync, ANewToastTakesThePlayHintsPlace) {
    reads.play_hint_kind = 2;
    reads.play_hint_seq = 3;
    pump();
    reads.toast_visible = true;
    reads.toast_message = "Reading tracks";
    reads.toast_seq = 1;
    EXPECT_TRUE(pump().hide_play_hint);
    state.play_hint_visible.set(false);  // as the model hides it
    reads.play_hint_seq = 4;
    EXPECT_FALSE(pump().hide_play_hint) << "the same toast: a newer hint stays";
    EXPECT_TRUE(state.play_hint_visible.get());
    reads.toast_seq = 2;
    EXPECT_TRUE(pump().hide_play_hint) << "a newer toast";
}

// Stepping from one unreadable file to another that fails with the same text renames the card; a
// cleared error empties the name without asking the core.
TEST_F(PumpSync, TheDecodeErrorNameFollowsTheItemAndGoesWithTheError) {
    int asked = 0;
    std::string current = "d-notes.jpg";
    reads.current_file_name = [&] {
        ++asked;
        return current;
    };
    reads.decode_error = "not a JPEG file";
    pump();
    EXPECT_EQ(state.decode_error_name.get(), "d-notes.jpg");
    current = "e-zero-bytes.jpg";
    pump();
    EXPECT_EQ(state.decode_error_name.get(), "e-zero-bytes.jpg");
    reads.decode_error = "";
    const int before = asked;
    pump();
    EXPECT_EQ(asked, before);
    EXPECT_EQ(state.decode_error_name.get(), "");
}

TEST_F(PumpSync, MotionChangesResyncTheToolbar) {
    EXPECT_FALSE(pump().sync_toolbar);
    reads.has_motion = true;
    EXPECT_TRUE(pump().sync_toolbar);
    EXPECT_FALSE(pump().sync_toolbar);
    reads.animation_playing = true;
    EXPECT_TRUE(pump().sync_toolbar);
}

TEST(VideoTime, MinutesUnderAnHourAndHoursAfter) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0:00"},        {5, "0:05"},          {754, "12:34"},      {3599, "59:59"},
                 {3599.4, "59:59"}, {3599.5, "1:00:00"}, {36123, "10:02:03"}, {-3, "0:00"},
                 {0.5, "0:01"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(format_time(c.seconds), c.text);
    }
    EXPECT_EQ(format_time(std::nan("")), "0:00");
}

}  // namespace
}  // namespace kz::shell

// Animation playback as the shell drives it: actions and key events, then ticks at injected instants.
// The frames come from a synthetic decode on the engine's worker thread; each frame's first byte is
// 100 + its index, so the renderer tells which frame is on screen.

#include <gtest/gtest.h>

#include <thread>

#include "../../decode/anim_fixtures.h"
#include "../pipeline_fixture.h"

namespace kz::engine {
namespace {

using decode::AnimKind;
using decode::animation::Animation;
using std::chrono::milliseconds;
using Code = CoreEffect::Code;

// Fills each 2x2 RGBA frame (16 bytes) with one value, so frame 2 is all 102. The value is cast to
// a byte, so indices stay distinct only up to 155. A loop_count of 0 plays forever.
Animation make_anim(std::size_t frames, int delay_ms, std::uint32_t loop_count, AnimKind kind = AnimKind::Gif) {
    Animation a;
    for (std::size_t i = 0; i < frames; ++i)
        a.frames.push_back({decode::PixelBuffer(16, static_cast<std::uint8_t>(100 + i)), milliseconds(delay_ms), 2, 2});
    a.width = a.height = 2;
    a.loop_count = loop_count;
    a.kind = kind;
    a.format = "GIF";
    return a;
}

class AnimPlayback : public testing::PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        // The load must settle before the metadata below is edited by hand.
        open(3, 0, 1920, 1080, [](std::size_t i) { return "anim" + std::to_string(i) + ".gif"; });
        ASSERT_TRUE(pump_until([&] { return core->settled() && !core->work_pending(); }));
        // Only item 0 is marked as animated; tests that navigate away rely on item 1 staying a
        // still.
        core->pipeline.photo_meta[0].animation = AnimKind::Gif;
        // Runs on the worker thread and hands back a copy of next, whatever it is asked for. Set
        // next before the action that starts a decode, and leave it alone until await_job returns.
        core->media.anim_decode_fn = [this](const auto&, const auto&, std::size_t, const auto&,
                                            const std::atomic<bool>&) -> decode::DecodeResult<Animation> {
            ++decodes;
            return next;
        };
        // From here only tick_at moves t, so playback timing does not depend on how fast the test
        // runs.
        t = core->now();
    }

    void tick() { core->handle(CoreEvent{CoreEvent::Tick{t}}); }
    void tick_at(milliseconds after) {
        t += after;
        tick();
    }
    // Stamps the action with t, so that playback starts on the same clock the ticks use.
    void act(Action a) {
        core->input.event_time = t;
        core->dispatch_action(a);
    }
    // Sends the press or release without ticking; a held key repeats only once tick_at moves the
    // time on.
    void key(KzKey k, bool down) {
        core->input.event_time = t;
        if (down)
            core->handle(CoreEvent{CoreEvent::KeyDown{false, false, false, false, false, k}});
        else
            core->handle(CoreEvent{CoreEvent::KeyUp{k}});
    }
    // Ticks (without moving time) until the worker's decode has been taken in.
    void await_job() {
        // The limit uses the real clock because the worker is a real thread, while t stands still
        // during the wait.
        const auto give_up = Clock::now() + std::chrono::seconds(20);
        const auto running = [&] {
            return core->media.anim_decode || core->media.anim_stream || core->media.image_stream;
        };
        while (running() && Clock::now() < give_up) {
            tick();
            // Checked again after the tick, which may just have taken the result in, to save a
            // needless sleep.
            if (running()) std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_FALSE(core->media.anim_decode);
    }
    // Needs no playback to be present: PlayPause would then toggle or restart the old one instead
    // of decoding next. On return frame 0 is up and no test time has passed.
    void play(Animation a) {
        next = std::move(a);
        act(Action::PlayPause);
        await_job();
        ASSERT_TRUE(core->media.playback);
    }
    // A tap of a navigation key, as the shell sends it.
    void nav(KzKey k) {
        // Press and release share one instant, so the key never counts as held.
        key(k, true);
        key(k, false);
        ASSERT_TRUE(pump_until([&] { return core->settled(); }));
    }
    // Gives -1 when nothing is shown. A still whose first byte is 0 gives -100, so it cannot pass
    // for a frame.
    int frame_on_screen() const { return renderer->shown ? renderer->shown->first_byte - 100 : -1; }
    // Counts over the whole recorded list, so tests clear the effects just before the step they
    // measure.
    std::size_t count(Code c) const {
        const auto codes = core->effects.codes();
        return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), c));
    }
    // The deadline of the last SetWake.
    std::optional<Instant> wake() const {
        // Searches from the newest effect back, since a later SetWake replaces an earlier one.
        for (auto it = core->effects.items().rbegin(); it != core->effects.items().rend(); ++it)
            if (auto* w = it->get_if<CoreEffect::SetWake>()) return w->deadline;
        return std::nullopt;
    }

    Animation next;
    std::atomic<int> decodes{0};
    Instant t;
};

TEST_F(AnimPlayback, LoopCountsDecideWhenPlaybackStops) {
    // Frame 0 is up before the first tick, so three loops of three frames take eight ticks to
    // reach the final 2; the ninth shows that it stays.
    const struct {
        const char* what;
        std::uint32_t loop_count;
        std::vector<int> frames;  // on screen after each 100 ms tick
        bool finished;
    } cases[] = {
        {"once: stops on the last frame", 1, {1, 2, 2, 2}, true},
        {"three times", 3, {1, 2, 0, 1, 2, 0, 1, 2, 2}, true},
        {"forever", 0, {1, 2, 0, 1, 2, 0, 1, 2, 0, 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the previous case's playback, so that play decodes this case's animation.
        core->stop_playback();
        play(make_anim(3, 100, c.loop_count));
        EXPECT_EQ(frame_on_screen(), 0);
        std::vector<int> seen;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            tick_at(milliseconds(100));
            seen.push_back(frame_on_screen());
        }
        EXPECT_EQ(seen, c.frames);
        EXPECT_EQ(core->media.playback->finished, c.finished);
        // A finished animation sleeps; a playing one wakes at its next frame, not at display rate.
        EXPECT_EQ(wake(), c.finished ? std::nullopt : std::optional(t + milliseconds(100)));
        // The endless case is still playing, so PlayPause would pause it rather than start it
        // again.
        if (!c.finished) continue;
        // Play after the end starts again from frame 0.
        act(Action::PlayPause);
        EXPECT_EQ(frame_on_screen(), 0);
        EXPECT_TRUE(core->media.playback->playing);
        EXPECT_FALSE(core->media.playback->finished);
    }
}

TEST_F(AnimPlayback, ALateTickLengthensTheFrameInsteadOfSkipping) {
    play(make_anim(4, 100, 0));
    // The tick is 250 ms late, yet moves on by one frame only. The following frame's slot at 200
    // ms has passed too, so the schedule starts afresh from this tick.
    tick_at(milliseconds(350));
    EXPECT_EQ(frame_on_screen(), 1);
    EXPECT_EQ(wake(), t + milliseconds(100));
    tick_at(milliseconds(99));
    EXPECT_EQ(frame_on_screen(), 1);
    tick_at(milliseconds(1));
    EXPECT_EQ(frame_on_screen(), 2);
}

TEST_F(AnimPlayback, ALateTickDoesNotPushTheLaterFramesBack) {
    // Ticks 30 ms late, then on time: the frames still come every 100 ms on average, so four frames take
    // 400 ms however the ticks fall.
    play(make_anim(4, 100, 0));
    // Frame 1 is due at 100 ms and comes up at 130, but frame 2 stays due at 200, hence a wake in
    // 70 ms. The lateness is less than one frame, so the schedule holds.
    const struct {
        int after_ms;
        int frame;
        int wake_in_ms;  // from the tick
    } ticks[] = {{130, 1, 70}, {70, 2, 100}, {130, 3, 70}, {70, 0, 100}};
    for (const auto& k : ticks) {
        SCOPED_TRACE(k.after_ms);
        tick_at(milliseconds(k.after_ms));
        EXPECT_EQ(frame_on_screen(), k.frame);
        EXPECT_EQ(wake(), t + milliseconds(k.wake_in_ms));
    }
}

TEST_F(AnimPlayback, ASingleFrameOnlyTogglesAndSendsTheSoundEffects) {
    play(make_anim(1, 100, 0));
    tick_at(milliseconds(1000));
    EXPECT_EQ(core->media.playback->index, 0u);
    EXPECT_FALSE(core->media.playback->finished);
    // Drops whatever starting the playback sent, so that the counts cover just the two toggles.
    core->effects.clear();
    act(Action::PlayPause);
    EXPECT_FALSE(core->media.playback->playing);
    act(Action::PlayPause);
    EXPECT_TRUE(core->media.playback->playing);
    EXPECT_EQ(count(Code::PauseLiveAudio), 1u);
    EXPECT_EQ(count(Code::ResumeLiveAudio), 1u);
}

TEST_F(AnimPlayback, FramesWithoutDelayStillWaitBetweenTicks) {
    play(make_anim(3, 0, 0));
    // A tick at the very instant of the start must not advance a frame with zero delay; the wake
    // lies kMinFrameDelay ahead, which keeps the shell from spinning.
    tick_at(milliseconds(0));
    EXPECT_EQ(frame_on_screen(), 0);
    EXPECT_EQ(wake(), t + kMinFrameDelay);
    tick_at(kMinFrameDelay);
    EXPECT_EQ(frame_on_screen(), 1);
}

TEST_F(AnimPlayback, StepsWrapBothWaysAndPause) {
    play(make_anim(4, 100, 1));
    // Three ticks go from frame 0 to frame 3. Playback is finished as soon as the last frame comes
    // up, not after its delay.
    for (int i = 0; i < 3; ++i) tick_at(milliseconds(100));
    ASSERT_TRUE(core->media.playback->finished);
    act(Action::FrameNext);  // from the last frame round to the first, unfinished and paused
    EXPECT_EQ(frame_on_screen(), 0);
    EXPECT_FALSE(core->media.playback->finished);
    EXPECT_FALSE(core->media.playback->playing);
    act(Action::FramePrev);
    EXPECT_EQ(frame_on_screen(), 3);
    // Five frame delays pass, enough to show any advance if the step had not paused playback.
    tick_at(milliseconds(500));
    EXPECT_EQ(frame_on_screen(), 3);  // paused
}

TEST_F(AnimPlayback, AStepBeforeTheDecodeInstallsPausedOnThatFrame) {
    // With five frames, a step back from frame 0 wraps to 4. The step itself starts the decode,
    // and its effect shows once the result is installed.
    for (const auto& [action, frame] : {std::pair{Action::FrameNext, 1}, std::pair{Action::FramePrev, 4}}) {
        core->stop_playback();
        next = make_anim(5, 100, 0);
        act(action);
        await_job();
        ASSERT_TRUE(core->media.playback);
        EXPECT_EQ(frame_on_screen(), frame);
        EXPECT_FALSE(core->media.playback->playing);
    }
}

TEST_F(AnimPlayback, AHeldStepKeyRepeatsAfterTheHoldDelayThenEvery70Ms) {
    // Fixed here because the expected times below are worked out from it.
    core->time.hold_delay = milliseconds(250);
    play(make_anim(20, 100, 0));
    act(Action::PlayPause);  // paused on frame 0
    key(KzKey::Period, true);
    EXPECT_EQ(frame_on_screen(), 1);
    std::vector<std::pair<int, int>> seen;  // (ms since the press, frame)
    int at = 0;
    // The ticks fall just before and on each repeat: 249 and 250, 319 and 320, 389 and 390. The
    // first repeat comes at 250 ms, the next ones 70 ms apart.
    for (int step : {100, 149, 1, 50, 19, 1, 69, 1}) {
        tick_at(milliseconds(step));
        at += step;
        seen.emplace_back(at, frame_on_screen());
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{
                        {100, 1}, {249, 1}, {250, 2}, {300, 2}, {319, 2}, {320, 3}, {389, 3}, {390, 4}}));
    key(KzKey::Period, false);
    // Long enough for two more repeats, had the release not ended the hold.
    tick_at(milliseconds(200));
    EXPECT_EQ(frame_on_screen(), 4);
    EXPECT_FALSE(core->media.step_held_since);

    // Both step keys held: each press steps once, and nothing repeats.
    key(KzKey::Period, true);
    // Period goes from 4 to 5 and Comma back to 4. The second of ticks that follows is well past
    // the hold delay.
    key(KzKey::Comma, true);
    EXPECT_EQ(frame_on_screen(), 4);
    for (int i = 0; i < 10; ++i) tick_at(milliseconds(100));
    EXPECT_EQ(frame_on_screen(), 4);
}

TEST_F(AnimPlayback, AMotionHoldsItsLastFrameThenTheStillReturns) {
    play(make_anim(2, 100, 1, AnimKind::LivePhoto));
    tick_at(milliseconds(100));
    ASSERT_TRUE(core->media.playback->finished);
    // The hold runs 450 ms from the tick that brought up the last frame, so the ticks of 449 and 1
    // ms below test both sides of its end.
    ASSERT_EQ(core->time.live_end_at, t + milliseconds(450));
    EXPECT_EQ(wake(), t + milliseconds(450));
    tick_at(milliseconds(449));
    EXPECT_TRUE(core->media.playback);
    EXPECT_EQ(frame_on_screen(), 1);
    core->effects.clear();
    tick_at(milliseconds(1));
    EXPECT_FALSE(core->media.playback);
    EXPECT_EQ(count(Code::StopLiveAudio), 1u);
    EXPECT_EQ(renderer->shown->first_byte, 0);  // item 0's still, from its ring slot
    EXPECT_TRUE(renderer->shown_slot);

    // Play during the hold keeps the motion: the hold is over.
    play(make_anim(2, 100, 1, AnimKind::LivePhoto));
    tick_at(milliseconds(100));
    act(Action::PlayPause);
    // Lands on the instant at which the first hold would have ended.
    tick_at(milliseconds(450));
    EXPECT_TRUE(core->media.playback);
}

TEST_F(AnimPlayback, ThePlayHintShowsOncePerVisit) {
    tick();
    EXPECT_EQ(core->media.play_hint_seq, 1u);
    EXPECT_EQ(core->play_hint_kind(), 0);  // an animation, not a motion photo or video
    tick();
    tick();
    EXPECT_EQ(core->media.play_hint_seq, 1u);
    nav(KzKey::Space);  // item 1: a still
    tick();
    EXPECT_EQ(core->media.play_hint_seq, 1u);
    // Coming back to item 0 counts as a new visit, so the hint is due again.
    nav(KzKey::Backspace);
    tick();
    EXPECT_EQ(core->media.play_hint_seq, 2u);
}

TEST_F(AnimPlayback, NavigationStopsEverythingAtOnce) {
    play(make_anim(3, 100, 0));
    // Makes the count below cover the navigation alone.
    core->effects.clear();
    nav(KzKey::Space);
    EXPECT_FALSE(core->media.playback);
    EXPECT_FALSE(core->media.frame_shown_at);
    EXPECT_EQ(count(Code::StopLiveAudio), 1u);
}

TEST_F(AnimPlayback, ATruncatedGifPlaysWithOneToast) {
    // 3,000 one-pixel frames: past the decoder's frame cap.
    std::vector<decode::testing::GifFrame> frames(3000);
    // Neighbouring frames get different pixel values.
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = {0, 0, 1, 1, {std::uint8_t(i % 4)}, 2};
    const auto gif = decode::testing::make_gif(1, 1, frames);
    // Replaces the source behind the items already open; item 0 now has real GIF bytes for the
    // decoder to read.
    core->content.source = std::make_shared<const testing::MemSource>(
        std::vector<testing::MemSource::Item>{{"long.gif", gif}, {"b.jpg", {}}, {"c.jpg", {}}});
    core->media.anim_decode_fn = nullptr;  // the real decoders
    // Taken before playback starts, so the checks count only toasts raised from here on.
    const auto toasts = core->panels.toast_seq;
    act(Action::PlayPause);
    await_job();
    ASSERT_TRUE(core->media.playback);
    EXPECT_TRUE(core->media.playback->anim.truncated);
    EXPECT_EQ(core->media.playback->frame_count(), decode::animation::kMaxFrames);
    EXPECT_EQ(core->panels.toast_seq, toasts + 1);
    ASSERT_TRUE(core->panels.toast);
    EXPECT_EQ(core->panels.toast->text, "Animation truncated");
    // Playing on must not raise the toast again.
    for (int i = 0; i < 5; ++i) tick_at(milliseconds(100));
    EXPECT_EQ(core->panels.toast_seq, toasts + 1);
}

}  // namespace
}  // namespace kz::engine

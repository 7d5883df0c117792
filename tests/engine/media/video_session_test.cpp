// The core video session against a scripted producer, with time given by the test: credits, the
// fill target and the audio gate, late frames, starvation, seeks, steps and the clock following the
// shell's audio.

#include "engine/media/video_session.h"

#include <gtest/gtest.h>

#include "scripted_producer.h"

namespace kz::engine {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedProducer;

// A poll whose outcome a case does not read is cast to (void): it is there to move the session on to
// that time, and the case looks at the session's state or at a later poll's outcome instead.

constexpr std::uint64_t kBudget = 199'065'600;
constexpr VideoSessionId kId = 7;

struct Fixture {
    explicit Fixture(std::uint64_t frame_bytes = 32, std::uint64_t budget = kBudget, std::uint64_t max_frames = 30)
        : created(VideoSession::with_budget(kId, frame_bytes, budget, max_frames)),
          s(std::move(created.session)),
          p(std::move(created.producer)) {
        p.session = kId;
    }
    VideoSession::Created created;
    VideoSession s;
    ScriptedProducer p;
    Instant t0{std::chrono::seconds(1000)};
    Instant at(Duration d) const { return t0 + d; }

    // Facts, two frames 40 ms apart from `from`, polled into Playing at t0.
    void play_from(Duration from = 0ms, std::optional<Duration> duration = 60s) {
        p.facts(duration);
        (void)s.poll(t0);
        p.frame(from);
        p.frame(from + 40ms);
        auto out = s.poll(t0);
        ASSERT_EQ(s.state(), VideoPlayState::Playing);
        ASSERT_TRUE(out.frame);
    }
    // A clip with sound and three frames 40 ms apart queued, not yet polled.
    void sounded_frames() {
        p.facts(60s, true);
        for (const Duration t : {0ms, 40ms, 80ms}) p.frame(t);
    }
};

TEST(VideoSession, CreditsStayWithinTheFrameCountAndTheBudget) {
    const struct {
        const char* what;
        std::uint64_t frame_bytes, budget, max_frames, outstanding, fill;
    } cases[] = {
        {"4K RGBA frames", 33'177'600, kBudget, 30, 6, 2},
        {"1080p RGBA frames", 8'294'400, kBudget, 30, 24, 2},
        {"small frames: the frame count binds", 1000, kBudget, 30, 30, 2},
        {"a frame larger than the whole budget", 300'000'000, kBudget, 30, 1, 1},
        {"a frame size of 0 counts as 1", 0, 10, 30, 10, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.frame_bytes, c.budget, c.max_frames);
        EXPECT_EQ(f.p.read().credits, 0u) << "no credit before the first poll";
        (void)f.s.poll(f.t0);
        EXPECT_EQ(f.p.read().credits, c.outstanding);
        EXPECT_EQ(f.s.capacity(), c.outstanding);
        // Answering one credit leaves the total of queued and requested frames where it was.
        f.p.frame(0ms);
        (void)f.s.poll(f.t0);
        EXPECT_EQ(f.s.queued_frames() + f.p.read().credits, c.outstanding);
        EXPECT_EQ(f.s.in_flight(), f.p.credits);
        // The fill target: with one frame in hand a session with room for two keeps buffering.
        f.p.facts(std::nullopt);
        (void)f.s.poll(f.t0);
        EXPECT_EQ(f.s.state(), c.fill == 1 ? VideoPlayState::Playing : VideoPlayState::Buffering);
    }
}

TEST(VideoSession, TheProducersFrameSizeReplacesTheExpectedOne) {
    Fixture f(1000);
    f.p.facts(10s, false, 66'355'200);  // 4K half floats
    (void)f.s.poll(f.t0);
    EXPECT_EQ(f.s.frame_bytes(), 66'355'200u);
    EXPECT_EQ(f.p.read().credits, 3u);
}

TEST(VideoSession, TheQueueKeepsToWhatTheDecoderAndTheScreenLeaveOfTheFrameRoom) {
    // Room for 100 kB of pictures: until the producer's facts the decoder may take 50 kB, then its own 20 kB.
    Fixture f(10'000);
    f.s.set_frame_room(100'000, 50'000);
    EXPECT_EQ(f.s.byte_budget(), 40'000u);
    (void)f.s.poll(f.t0);
    EXPECT_EQ(f.p.read().credits, 4u);
    EXPECT_LE(f.s.pictures_bound(), 100'000u);
    f.p.facts(10s, false, 8'000, 20'000);
    (void)f.s.poll(f.t0);
    EXPECT_EQ(f.s.byte_budget(), 72'000u);
    EXPECT_EQ(f.s.capacity(), 9u);
    EXPECT_LE(f.s.pictures_bound(), 100'000u);
    // Never more than the budget the session was made with.
    Fixture roomy(10'000, 30'000);
    roomy.s.set_frame_room(1'000'000, 50'000);
    EXPECT_EQ(roomy.s.byte_budget(), 30'000u);
    // Less than a frame left: one frame at a time.
    Fixture tight(10'000);
    tight.s.set_frame_room(55'000, 50'000);
    (void)tight.s.poll(tight.t0);
    EXPECT_EQ(tight.p.read().credits, 1u);
}

TEST(VideoSession, OpensOnFactsAndPlaysOnceTwoFramesAreIn) {
    Fixture f;
    f.p.facts(60s);
    auto out = f.s.poll(f.t0);
    EXPECT_EQ(f.s.state(), VideoPlayState::Buffering);
    EXPECT_FALSE(out.frame);
    f.p.frame(500ms);
    (void)f.s.poll(f.t0);
    EXPECT_EQ(f.s.state(), VideoPlayState::Buffering);
    f.p.frame(540ms);
    out = f.s.poll(f.t0 + 5ms);
    EXPECT_EQ(f.s.state(), VideoPlayState::Playing);
    EXPECT_TRUE(out.changed);
    ASSERT_TRUE(out.frame);
    EXPECT_EQ(out.frame->time, 500ms) << "the clock starts at the first frame";
    EXPECT_EQ(f.s.clock().position(f.t0 + 45ms), 540ms);
    EXPECT_FALSE(out.landed);
}

TEST(VideoSession, WaitsForTheAudioOneSecondOncePerSession) {
    {
        SCOPED_TRACE("no audio report: the picture waits one second, then runs alone");
        Fixture f;
        f.p.facts(60s, true);
        f.p.frame(0ms);
        f.p.frame(40ms);
        (void)f.s.poll(f.t0);
        (void)f.s.poll(f.t0 + 999ms);
        EXPECT_EQ(f.s.state(), VideoPlayState::Buffering);
        (void)f.s.poll(f.t0 + 1s);
        EXPECT_EQ(f.s.state(), VideoPlayState::Playing);
        // A later stall does not wait for the audio again.
        f.p.fill(80ms, 40ms);
        (void)f.s.poll(f.t0 + 10s);
        (void)f.s.poll(f.t0 + 10s + 10ms);  // finds the queue dry
        (void)f.s.poll(f.t0 + 10s + 310ms);
        ASSERT_EQ(f.s.state(), VideoPlayState::Buffering);
        f.p.fill(20s, 40ms);
        (void)f.s.poll(f.t0 + 11s);
        EXPECT_EQ(f.s.state(), VideoPlayState::Playing);
    }
    const struct {
        std::uint8_t code;
        bool waits;
    } reports[] = {{0, true}, {1, false}, {2, false}, {3, true}, {4, false}};
    for (const auto& r : reports) {
        SCOPED_TRACE(int(r.code));
        Fixture f;
        f.p.facts(60s, true);
        f.p.frame(0ms);
        f.p.frame(40ms);
        f.s.on_audio_clock({0ms, kId, r.code}, f.t0);
        (void)f.s.poll(f.t0);
        EXPECT_EQ(f.s.state(), r.waits ? VideoPlayState::Buffering : VideoPlayState::Playing);
    }
    {
        SCOPED_TRACE("the audio failed: nothing to wait for");
        Fixture f;
        f.p.facts(60s, true);
        f.p.frame(0ms);
        f.p.frame(40ms);
        f.s.on_audio_clock({0ms, kId, 5}, f.t0);
        (void)f.s.poll(f.t0);
        EXPECT_EQ(f.s.state(), VideoPlayState::Playing);
        EXPECT_TRUE(f.s.audio_gone());
    }
}

TEST(VideoSession, LateFramesAreDroppedAndCountedInOnePass) {
    Fixture f;
    f.play_from();
    f.p.fill(80ms, 40ms);
    // 200 ms later the frames at 40 .. 200 ms are all due: the last is shown, four are dropped.
    auto out = f.s.poll(f.t0 + 200ms);
    ASSERT_TRUE(out.frame);
    EXPECT_EQ(out.frame->time, 200ms);
    EXPECT_EQ(f.s.dropped_frames(), 4u);
    EXPECT_EQ(f.s.frame_interval(), 40ms);
    EXPECT_FALSE(f.s.poll(f.t0 + 210ms).frame) << "the next frame is not due yet";
}

// Ticks at the screen's rate rarely fall on a frame's time. Polled with half the tick interval as the
// display lead, each frame goes up at the tick nearest its time, so a picture is never more than half a
// tick from its sound on either side; without it every frame waits for the first tick after its time.
TEST(VideoSession, EachFrameShowsAtTheTickNearestItsTime) {
    const struct {
        const char* what;
        Duration tick, frame, phase;
    } cases[] = {
        {"25 fps at 60 Hz", 16'666'667ns, 40ms, 3ms},
        {"30 fps at 60 Hz", 16'666'667ns, 33'333'333ns, 11ms},
        {"24 fps at 120 Hz", 8'333'333ns, 41'666'667ns, 1ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.p.facts(60s);
        (void)f.s.poll(f.t0);
        f.p.fill(0ms, c.frame);  // thirty frames
        ASSERT_TRUE(f.s.poll(f.t0, c.tick / 2).frame);
        ASSERT_EQ(f.s.state(), VideoPlayState::Playing);
        Duration late{0}, early{0}, next = c.frame;
        for (Duration at = c.phase; at < 20 * c.frame; at += c.tick) {
            const auto out = f.s.poll(f.t0 + at, c.tick / 2);
            if (!out.frame) continue;
            EXPECT_EQ(out.frame->time, next) << "every frame shows, in order";
            next = out.frame->time + c.frame;
            late = std::max(late, at - out.frame->time);
            early = std::max(early, out.frame->time - at);
        }
        EXPECT_GE(next, 19 * c.frame);
        EXPECT_LE(late, c.tick / 2 + 1ns);
        EXPECT_LE(early, c.tick / 2 + 1ns);
        EXPECT_EQ(f.s.dropped_frames(), 0u);
    }
}

// A window that takes a while to show a picture (a software rasteriser on a busy machine): the frames
// handed over are those due when they will be seen, and those that would be seen late are passed over.
// A clock that stands (waiting for its sound) shows nothing ahead of it.
TEST(VideoSession, FramesAreChosenForWhenTheyReachTheScreen) {
    const struct {
        const char* what;
        Duration present;     // from a frame handed over to its picture on screen
        Duration shown_at_0;  // the frame handed over at the clock's 0 + 100 ms
        std::uint64_t dropped;
    } cases[] = {
        {"shown at once", 0ms, 80ms, 1},
        {"seen 90 ms later: the frame due then", 90ms, 160ms, 3},
        {"seen 130 ms later", 130ms, 200ms, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.play_from();  // the frame at 0 is up, the clock runs from t0
        f.p.fill(80ms, 40ms);
        const auto out = f.s.poll(f.at(100ms), 0ms, 0ms, c.present);
        ASSERT_TRUE(out.frame);
        EXPECT_EQ(out.frame->time, c.shown_at_0);
        EXPECT_EQ(f.s.dropped_frames(), c.dropped);
    }
    {
        SCOPED_TRACE("a clock waiting for its sound shows no frame ahead of it");
        Fixture f;
        f.sounded_frames();
        f.s.on_audio_clock({0ms, kId, 2}, f.t0);
        ASSERT_EQ(f.s.poll(f.t0, 0ms, 0ms, 200ms).frame->time, 0ms) << "the first frame";
        EXPECT_FALSE(f.s.poll(f.at(100ms), 0ms, 0ms, 200ms).frame) << "held until the sound is heard";
        EXPECT_EQ(f.s.dropped_frames(), 0u);
    }
}

// A decoder that cannot keep up: the frame shown is already late and nothing waits behind it. The
// producer is told to catch up with the clock, once per frame interval at most; frames in hand, or a
// frame shown on time, tell it nothing.
TEST(VideoSession, ADecoderBehindTheClockIsToldToCatchUp) {
    Fixture f;
    f.play_from();  // frames at 0 and 40 ms, the clock from t0
    ASSERT_TRUE(f.s.poll(f.at(40ms)).frame);
    EXPECT_TRUE(f.p.read().catch_ups.empty()) << "on time";
    f.p.frame(80ms);
    ASSERT_TRUE(f.s.poll(f.at(300ms)).frame) << "220 ms late, the last one in";
    EXPECT_EQ(f.p.read().catch_ups, (std::vector<Duration>{300ms}));
    f.p.frame(120ms);
    ASSERT_TRUE(f.s.poll(f.at(320ms)).frame);
    EXPECT_EQ(f.p.read().catch_ups.size(), 1u) << "not again within a frame interval";
    f.p.frame(340ms);
    f.p.frame(380ms);
    ASSERT_TRUE(f.s.poll(f.at(370ms)).frame);
    EXPECT_EQ(f.p.read().catch_ups.size(), 1u) << "caught up";
}

// A 60 fps clip on a 60 Hz link whose ticks come unevenly (the window's own frames hold the loop): a
// frame is passed over only once the next frame's own time has come, never because the next one is
// merely within the display lead, so a late tick costs no picture while the one in hand can still
// show; ticks too slow for the clip drop just the frames whose time has wholly gone.
TEST(VideoSession, AFrameIsPassedOverOnlyOnceItsSuccessorIsDue) {
    constexpr Duration kFrame = 16'666'667ns, kLead = kFrame / 2;
    const struct {
        const char* what;
        Duration phase;              // of the first tick after the start
        std::vector<Duration> gaps;  // between ticks, repeated
        std::uint64_t dropped;       // at most
    } cases[] = {
        {"ticks at 60 Hz, late and early by turns", 11ms, {10ms, 23ms, 12ms, 21ms, 17ms, 17ms}, 0},
        {"ticks at 60 Hz, every third one 7 ms late", 5ms, {24ms, 13ms, 13ms}, 0},
        {"ticks at 40 Hz: a third of the frames must go", 3ms, {25ms}, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.p.facts(60s);
        (void)f.s.poll(f.t0);
        Duration queued_to = f.p.fill(0ms, kFrame);
        ASSERT_TRUE(f.s.poll(f.t0, kLead).frame);
        ASSERT_EQ(f.s.state(), VideoPlayState::Playing);
        Duration at = c.phase, last_shown{0};
        for (std::size_t i = 0; at < 4s; ++i) {
            at += c.gaps[i % c.gaps.size()];
            const auto out = f.s.poll(f.t0 + at, kLead);
            queued_to = f.p.fill(queued_to, kFrame);
            if (!out.frame) continue;
            // Every frame between the last shown and this one was passed over: each had a successor
            // whose time had come by this tick.
            for (Duration skipped = last_shown + kFrame; skipped < out.frame->time; skipped += kFrame)
                EXPECT_LE(skipped + kFrame, at) << "the frame at " << skipped.count() << " ns could still show";
            EXPECT_LT(at - out.frame->time, kFrame) << "never a whole frame behind the clock";
            last_shown = out.frame->time;
        }
        EXPECT_GE(last_shown, 4s - 2 * kFrame);
        EXPECT_LE(f.s.dropped_frames(), c.dropped);
    }
}

// A 60 fps clip on the shell's 60 Hz link, its clock started by a tick that came late, so that each
// frame goes up at the refresh after its time. The window's own frames now and then hold the loop past a
// refresh: that tick comes late and the next, on the link's grid, that much sooner. A frame whose
// successor was due only because the tick came late still shows (once the poll is told how late); told
// nothing, the same ticks pass frames over.
TEST(VideoSession, ALateTickPassesOverNoFrameItsRefreshCouldShow) {
    constexpr Duration kFrame = 16'666'667ns, kLead = kFrame / 2;
    const struct {
        const char* what;
        Duration start_late;           // of the tick that started the clock
        std::vector<Duration> lates;   // of the ticks after it, each for its own refresh, repeated
        std::uint64_t dropped_untold;  // frames passed over when the poll is not told
    } cases[] = {
        {"every third tick 12 ms late", 10ms, {0ms, 0ms, 12ms}, 20},
        {"every other tick 14 ms late", 12ms, {14ms, 0ms}, 30},
        {"late by turns", 9ms, {11ms, 3ms, 15ms, 0ms, 8ms}, 10},
    };
    for (const auto& c : cases) {
        for (const bool told : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (told ? ", told" : ", not told"));
            Fixture f;
            f.p.facts(60s);
            (void)f.s.poll(f.t0);
            Duration queued_to = f.p.fill(0ms, kFrame);
            ASSERT_TRUE(f.s.poll(f.t0 + c.start_late, kLead).frame);
            ASSERT_EQ(f.s.state(), VideoPlayState::Playing);
            Duration last_shown{0};
            for (std::size_t k = 1; k * kFrame < 4s; ++k) {
                const Duration late = c.lates[(k - 1) % c.lates.size()];
                const Duration at = k * kFrame + late;
                const auto out = f.s.poll(f.t0 + at, kLead, told ? late : 0ns);
                queued_to = f.p.fill(queued_to, kFrame);
                if (!out.frame) continue;
                if (told) {
                    EXPECT_LE(out.frame->time, last_shown + kFrame)
                        << "a frame was passed over at " << at.count() << " ns";
                }
                last_shown = out.frame->time;
            }
            EXPECT_GE(last_shown, 4s - 2 * kFrame);
            if (told) {
                EXPECT_EQ(f.s.dropped_frames(), 0u);
            } else {
                EXPECT_GE(f.s.dropped_frames(), c.dropped_untold) << "the case shows nothing";
            }
        }
    }
}

TEST(VideoSession, AnEmptyQueueStallsAfterAThirdOfASecondAndTheEndStops) {
    Fixture f;
    f.play_from();
    (void)f.s.poll(f.t0 + 100ms);  // takes the frame at 40 ms
    (void)f.s.poll(f.t0 + 110ms);  // finds the queue dry
    EXPECT_EQ(f.s.state(), VideoPlayState::Playing);
    (void)f.s.poll(f.t0 + 409ms);
    EXPECT_EQ(f.s.state(), VideoPlayState::Playing);
    auto out = f.s.poll(f.t0 + 410ms);
    EXPECT_EQ(f.s.state(), VideoPlayState::Buffering);
    EXPECT_TRUE(out.changed);
    EXPECT_EQ(f.s.stalls(), 1u);
    EXPECT_EQ(f.s.clock().position(f.t0 + 5s), 410ms) << "the clock is frozen while buffering";
    // Refilled, it resumes where the clock stopped.
    f.p.fill(420ms, 40ms);
    out = f.s.poll(f.t0 + 1s);
    EXPECT_EQ(f.s.state(), VideoPlayState::Playing);
    EXPECT_EQ(f.s.clock().position(f.t0 + 1s), 410ms);
    // The end of the stream, once the queue ran dry, ends playback without a stall.
    f.p.end();
    (void)f.s.poll(f.t0 + 30s);
    out = f.s.poll(f.t0 + 30s);
    EXPECT_EQ(f.s.state(), VideoPlayState::Ended);
    EXPECT_TRUE(out.changed);
    EXPECT_EQ(f.s.stalls(), 1u);
}

TEST(VideoSession, SeeksAreCappedAndAccumulateBeforeLanding) {
    {
        SCOPED_TRACE("beyond the end: the duration less 0.1 s");
        Fixture f;
        f.play_from();
        EXPECT_EQ(f.s.seek_to(90s, SeekMode::Keep), 60s - 100ms);
        EXPECT_EQ(f.p.read().seeks.back(), 60s - 100ms);
        EXPECT_EQ(f.s.state(), VideoPlayState::Seeking);
    }
    {
        SCOPED_TRACE("a 0.05 s video: 0");
        Fixture f;
        f.play_from(0ms, 50ms);
        EXPECT_EQ(f.s.seek_to(1s, SeekMode::Keep), 0ms);
    }
    {
        SCOPED_TRACE("two seeks of 2 s before the first lands");
        Fixture f;
        f.play_from();
        EXPECT_EQ(f.s.seek_by(false, 2s, f.t0 + 1s), 3s);
        EXPECT_EQ(f.s.seek_by(false, 2s, f.t0 + 1s + 50ms), 5s) << "from the pending target, not the clock";
        EXPECT_EQ(f.s.playhead(f.t0 + 2s), 5s);
        EXPECT_EQ(f.s.seek_by(true, 10s, f.t0 + 2s), 0s) << "not before the start";
    }
    {
        SCOPED_TRACE("before the session opened: refused");
        Fixture f;
        EXPECT_FALSE(f.s.seek_to(1s, SeekMode::Keep));
        EXPECT_FALSE(f.s.seek_by(false, 2s, f.t0));
    }
}

TEST(VideoSession, ASeekDropsTheOldEpochAndRestartsTheCredits) {
    Fixture f(33'177'600);
    f.play_from();
    f.p.read();
    // An old frame still on its way when the seek goes out.
    auto stale = testing::video_frame(kId, f.s.epoch(), 80ms);
    f.s.seek_to(10s, SeekMode::Keep);
    EXPECT_EQ(f.s.epoch(), 1u);
    EXPECT_EQ(f.s.in_flight(), 6u);
    EXPECT_EQ(f.s.queued_frames(), 0u);
    (void)f.p.ends.events.send({std::move(stale)});
    (void)f.s.poll(f.t0 + 1s);
    EXPECT_EQ(f.s.in_flight(), 6u) << "a frame of the old epoch returns no credit";
    EXPECT_EQ(f.s.state(), VideoPlayState::Seeking);
    // The landing: playing, from the first new frame; the clock starts there.
    f.p.read();
    f.p.frame(10s + 20ms);
    f.p.frame(10s + 60ms);
    auto out = f.s.poll(f.t0 + 2s);
    EXPECT_EQ(f.s.state(), VideoPlayState::Playing);
    EXPECT_EQ(out.landed, 10s + 20ms);
    EXPECT_FALSE(f.s.pending_target());
    EXPECT_EQ(f.s.clock().position(f.t0 + 2s), 10s + 20ms);
}

TEST(VideoSession, ASeekWhilePausedLandsPausedOnItsFirstFrame) {
    Fixture f;
    f.play_from();
    f.s.pause(f.t0 + 20ms);
    f.s.seek_to(5s, SeekMode::Keep);
    f.p.read();
    f.p.frame(5s + 10ms, 9);
    auto out = f.s.poll(f.t0 + 1s);
    EXPECT_EQ(f.s.state(), VideoPlayState::Paused);
    EXPECT_TRUE(out.changed);
    EXPECT_EQ(out.landed, 5s + 10ms);
    ASSERT_TRUE(out.frame);
    EXPECT_EQ(out.frame->pixels[0], 9);
    EXPECT_EQ(f.s.clock().position(f.t0 + 9s), 5s + 10ms);
    EXPECT_TRUE(f.s.resume_after_seek()) << "the next seek implies its own mode again";
}

TEST(VideoSession, StepsForwardFromTheQueueAndBackByOneInterval) {
    {
        SCOPED_TRACE("forward: the next queued frame, the state kept");
        Fixture f;
        f.play_from();
        f.s.pause(f.t0 + 10ms);
        auto step = f.s.step_frame(true, f.t0 + 20ms);
        auto* frame = std::get_if<StepOutcome::Frame>(&step.value);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->frame.time, 40ms);
        EXPECT_EQ(f.s.state(), VideoPlayState::Paused);
        EXPECT_EQ(f.s.clock().position(f.t0 + 1s), 40ms);
        EXPECT_EQ(f.s.frame_interval(), 40ms);
        // Backward: the interval plus 5 ms, landing paused.
        step = f.s.step_frame(false, f.t0 + 1s);
        auto* seeked = std::get_if<StepOutcome::Seeked>(&step.value);
        ASSERT_TRUE(seeked);
        EXPECT_EQ(seeked->target, 0ms);
        EXPECT_FALSE(f.s.resume_after_seek());
        EXPECT_TRUE(std::holds_alternative<StepOutcome::Nothing>(f.s.step_frame(false, f.t0 + 1s).value))
            << "at 0 there is nothing before";
        EXPECT_TRUE(std::holds_alternative<StepOutcome::Nothing>(f.s.step_frame(true, f.t0 + 1s).value))
            << "nothing queued yet";
    }
    {
        SCOPED_TRACE("backward with no measured interval: 38 ms");
        Fixture f;
        f.play_from(2s);
        f.s.pause(f.t0);
        auto step = f.s.step_frame(false, f.t0);
        ASSERT_TRUE(std::holds_alternative<StepOutcome::Seeked>(step.value));
        EXPECT_EQ(std::get<StepOutcome::Seeked>(step.value).target, 2s - 38ms);
    }
    {
        SCOPED_TRACE("backward after a measured interval: it plus 5 ms");
        Fixture f;
        f.play_from(2s);
        (void)f.s.poll(f.t0 + 40ms);
        f.s.pause(f.t0 + 40ms);
        auto step = f.s.step_frame(false, f.t0 + 40ms);
        EXPECT_EQ(std::get<StepOutcome::Seeked>(step.value).target, 2s + 40ms - 45ms);
    }
}

TEST(VideoSession, TheClockFollowsTheAudio) {
    const struct {
        const char* what;
        Duration audio, expected;
    } cases[] = {
        {"ahead by 0.2 s: slews 50 ms", 10'200ms, 10'050ms},
        {"behind by 0.2 s: slews 50 ms", 9'800ms, 9'950ms},
        {"ahead by 20 ms: takes it", 10'020ms, 10'020ms},
        {"ahead by 1 s: snaps", 11s, 11s},
        {"behind by 0.5 s: snaps", 9'500ms, 9'500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.play_from(10s);
        f.s.on_audio_clock({c.audio, kId, 1}, f.t0);
        EXPECT_EQ(f.s.clock().position(f.t0), c.expected);
        EXPECT_EQ(f.s.clock().position(f.t0 + 1s), c.expected + 1s) << "and runs on from there";
    }
    {
        SCOPED_TRACE("paused audio, another session, or a paused picture: the clock is left alone");
        Fixture f;
        f.play_from(10s);
        f.s.on_audio_clock({11s, kId, 2}, f.t0);
        f.s.on_audio_clock({11s, kId + 1, 1}, f.t0);
        EXPECT_EQ(f.s.clock().position(f.t0), 10s);
        f.s.pause(f.t0);
        f.s.on_audio_clock({11s, kId, 1}, f.t0);
        EXPECT_EQ(f.s.clock().position(f.t0), 10s);
    }
    {
        SCOPED_TRACE("while the audio has not reached the seek its reports are only stored");
        Fixture f;
        f.play_from(10s);
        f.s.seek_to(30s, SeekMode::Keep);
        f.p.read();
        f.p.frame(30s);
        f.p.frame(30s + 40ms);
        (void)f.s.poll(f.t0);
        ASSERT_EQ(f.s.state(), VideoPlayState::Playing);
        f.s.on_audio_clock({12s, kId, 1}, f.t0);
        EXPECT_EQ(f.s.clock().position(f.t0), 30s);
        EXPECT_EQ(f.s.audio_seek_target(), 30s);
        f.s.on_audio_clock({29s, kId, 1}, f.t0);  // exactly 1 s away counts as arrived
        EXPECT_FALSE(f.s.audio_seek_target());
        EXPECT_EQ(f.s.clock().position(f.t0), 29s);
    }
}

TEST(VideoSession, ASeekThatLandsPlayingHoldsItsFirstFrameUntilTheSoundIsHeard) {
    // Playing from 2 s with the audio open, then sought to 10 s; it lands at t0 + 1 s on 10.02 s.
    const auto land = [](Fixture& f, bool with_audio = true) {
        f.p.facts(60s, true);
        if (with_audio) f.s.on_audio_clock({0ms, kId, 2}, f.t0);
        (void)f.s.poll(f.t0);
        f.p.frame(2s);
        f.p.frame(2s + 40ms);
        (void)f.s.poll(f.t0);
        if (!with_audio) (void)f.s.poll(f.at(1s));  // the start's own wait for the audio
        ASSERT_EQ(f.s.state(), VideoPlayState::Playing);
        f.s.seek_to(10s, SeekMode::Keep);
        f.p.read();
        f.p.frame(10s + 20ms, 7);
        f.p.frame(10s + 60ms);
        const auto out = f.s.poll(f.at(1s));
        ASSERT_EQ(out.landed, 10s + 20ms);
        ASSERT_TRUE(out.frame);
        EXPECT_EQ(out.frame->pixels[0], 7) << "the landing frame shows at once";
        EXPECT_EQ(f.s.state(), VideoPlayState::Playing);
    };
    const struct {
        const char* what;
        std::uint8_t code;
        Duration heard_at;
        std::optional<Duration> runs_from;  // none: still held
    } reports[] = {
        {"paused: the sound is still held for the seek", 2, 10s + 20ms, std::nullopt},
        {"filling: sought, not heard yet", 3, 10s + 20ms, std::nullopt},
        {"heard: the clock runs from the sound", 1, 10s + 25ms, 10s + 25ms},
        {"drained: nothing left to hear, the clock runs from the landing", 4, 10s + 20ms, 10s + 20ms},
    };
    for (const auto& r : reports) {
        SCOPED_TRACE(r.what);
        Fixture f;
        land(f);
        f.s.on_audio_clock({r.heard_at, kId, r.code}, f.at(1100ms));
        (void)f.s.poll(f.at(1200ms));
        if (r.runs_from) {
            EXPECT_FALSE(f.s.awaiting_audio_since());
            EXPECT_EQ(f.s.clock().position(f.at(1200ms)), *r.runs_from + 100ms);
        } else {
            EXPECT_EQ(f.s.awaiting_audio_since(), f.at(1s));
            EXPECT_EQ(f.s.clock().position(f.at(1200ms)), 10s + 20ms);
        }
    }
    {
        SCOPED_TRACE("no sound within a second: the picture runs alone");
        Fixture f;
        land(f);
        EXPECT_FALSE(f.s.poll(f.at(1999ms)).frame);
        (void)f.s.poll(f.at(2s));
        EXPECT_EQ(f.s.clock().position(f.at(2100ms)), 10s + 120ms);
    }
    {
        SCOPED_TRACE("paused while held: the resume waits for the sound in its turn");
        Fixture f;
        land(f);
        f.s.pause(f.at(1100ms));
        f.s.resume(f.at(1200ms));
        EXPECT_EQ(f.s.awaiting_audio_since(), f.at(1200ms));
        f.s.on_audio_clock({10s + 20ms, kId, 1}, f.at(1250ms));
        EXPECT_EQ(f.s.clock().position(f.at(1300ms)), 10s + 70ms);
    }
    {
        SCOPED_TRACE("no report ever came, or the audio failed: nothing to wait for");
        Fixture silent;
        land(silent, false);
        EXPECT_EQ(silent.s.clock().position(silent.at(1100ms)), 10s + 120ms);
        Fixture failed;
        failed.s.on_audio_clock({0ms, kId, 5}, failed.t0);
        land(failed, false);
        EXPECT_EQ(failed.s.clock().position(failed.at(1100ms)), 10s + 120ms);
    }
}

TEST(VideoSession, StartingAndResumingHoldTheFrameUntilTheSoundIsHeard) {
    // The sound is made paused: the first start shows the first frame (at 0.2 s) and its clock waits for
    // the sound to be heard, as after a seek; so do a resume and the end of a stall.
    const struct {
        const char* what;
        std::optional<std::uint8_t> before;  // the sound's last report before the start; none: no report
        bool has_audio;
        std::optional<std::uint8_t> then;  // reported 100 ms after the start, at 0.21 s
        Duration at_300ms;                 // the clock 300 ms after the start
    } cases[] = {
        {"paused, then heard: the clock runs from the sound", 2, true, 1, 210ms + 200ms},
        {"paused, still filling: held", 2, true, 3, 200ms},
        {"paused, then drained: the clock runs from the frame", 2, true, 4, 200ms + 200ms},
        {"already playing: nothing to wait for", 1, true, std::nullopt, 200ms + 300ms},
        {"no sound track", std::nullopt, false, std::nullopt, 200ms + 300ms},
        {"the sound failed", 5, true, std::nullopt, 200ms + 300ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.p.facts(60s, c.has_audio);
        f.p.frame(200ms, 7);
        f.p.frame(240ms);
        if (c.before) f.s.on_audio_clock({0ms, kId, *c.before}, f.t0);
        const auto out = f.s.poll(f.t0);
        ASSERT_EQ(f.s.state(), VideoPlayState::Playing);
        ASSERT_TRUE(out.frame);
        EXPECT_EQ(out.frame->pixels[0], 7) << "the first frame shows at once";
        if (c.then) f.s.on_audio_clock({210ms, kId, *c.then}, f.at(100ms));
        (void)f.s.poll(f.at(300ms));
        EXPECT_EQ(f.s.clock().position(f.at(300ms)), c.at_300ms);
    }
    {
        SCOPED_TRACE("the sound never heard: the picture runs alone after a second");
        Fixture f;
        f.sounded_frames();
        f.s.on_audio_clock({0ms, kId, 2}, f.t0);
        (void)f.s.poll(f.t0);
        f.s.on_audio_clock({0ms, kId, 3}, f.at(100ms));
        EXPECT_FALSE(f.s.poll(f.at(999ms)).frame);
        (void)f.s.poll(f.at(1s));
        EXPECT_EQ(f.s.clock().position(f.at(1100ms)), 100ms);
    }
    {
        SCOPED_TRACE("the sound came up only after its grace: not waited for again");
        Fixture f;
        f.sounded_frames();
        (void)f.s.poll(f.t0);
        f.s.on_audio_clock({0ms, kId, 0}, f.at(500ms));
        (void)f.s.poll(f.at(1s));
        ASSERT_EQ(f.s.state(), VideoPlayState::Playing);
        EXPECT_EQ(f.s.clock().position(f.at(1100ms)), 100ms);
    }
    {
        SCOPED_TRACE("a resume and a stall's end wait for the sound paused with the picture");
        Fixture f;
        f.sounded_frames();
        f.s.on_audio_clock({0ms, kId, 1}, f.t0);
        (void)f.s.poll(f.t0);
        (void)f.s.poll(f.at(60ms));
        f.s.pause(f.at(60ms));
        f.s.on_audio_clock({60ms, kId, 2}, f.at(70ms));
        f.s.resume(f.at(500ms));
        EXPECT_EQ(f.s.clock().position(f.at(550ms)), 60ms) << "held";
        f.s.on_audio_clock({65ms, kId, 1}, f.at(560ms));
        EXPECT_EQ(f.s.clock().position(f.at(600ms)), 105ms);
        // The queue runs dry and the picture stalls; the owner pauses the sound.
        (void)f.s.poll(f.at(700ms));
        (void)f.s.poll(f.at(710ms));
        (void)f.s.poll(f.at(1010ms));
        ASSERT_EQ(f.s.state(), VideoPlayState::Buffering);
        f.s.on_audio_clock({505ms, kId, 2}, f.at(1020ms));
        const Duration stalled_at = f.s.clock().position(f.at(1020ms));
        ASSERT_EQ(stalled_at, 515ms);
        f.p.frame(520ms);
        f.p.frame(560ms);
        (void)f.s.poll(f.at(1100ms));
        ASSERT_EQ(f.s.state(), VideoPlayState::Playing);
        EXPECT_EQ(f.s.clock().position(f.at(1200ms)), stalled_at) << "held after the stall";
        f.s.on_audio_clock({505ms, kId, 1}, f.at(1200ms));
        EXPECT_EQ(f.s.clock().position(f.at(1300ms)), 605ms);
    }
}

TEST(VideoSession, FailsOnceWithTheProducersMessageOrWhenItVanishes) {
    {
        SCOPED_TRACE("a failure of this session; another session's is ignored");
        Fixture f;
        f.play_from();
        (void)f.p.ends.events.send({decode::ffmpeg::VideoProducerEvent::Failed{"other", kId + 1}});
        (void)f.s.poll(f.t0);
        EXPECT_EQ(f.s.state(), VideoPlayState::Playing);
        f.p.failed("video is 40000 x 40000, more than the 268435456 pixels allowed");
        auto out = f.s.poll(f.t0);
        EXPECT_EQ(f.s.state(), VideoPlayState::Failed);
        EXPECT_TRUE(out.changed);
        EXPECT_EQ(f.s.failure(), "video is 40000 x 40000, more than the 268435456 pixels allowed");
        EXPECT_EQ(f.s.queued_bytes(), 0u);
        EXPECT_FALSE(f.s.poll(f.t0).changed) << "reported once";
    }
    {
        SCOPED_TRACE("gone without an end");
        Fixture f;
        f.play_from();
        f.p.vanish();
        auto out = f.s.poll(f.t0);
        EXPECT_EQ(f.s.state(), VideoPlayState::Failed);
        EXPECT_TRUE(out.changed);
        EXPECT_EQ(f.s.failure(), "video decoder stopped unexpectedly");
    }
    {
        SCOPED_TRACE("gone right after its end: the queue plays out");
        Fixture f;
        f.play_from();
        f.p.end();
        f.p.vanish();
        (void)f.s.poll(f.t0 + 20ms);
        EXPECT_EQ(f.s.state(), VideoPlayState::Playing);
        (void)f.s.poll(f.t0 + 50ms);
        (void)f.s.poll(f.t0 + 60ms);
        EXPECT_EQ(f.s.state(), VideoPlayState::Ended);
        EXPECT_FALSE(f.s.failure());
    }
}

TEST(VideoSession, MalformedFramesReturnTheirCreditButAreNotQueued) {
    Fixture f;
    f.p.facts(60s);
    (void)f.s.poll(f.t0);
    const auto credits = f.p.read().credits;
    auto short_frame = testing::video_frame(kId, 0, 0ms);
    short_frame.pixels.resize(5);
    auto odd_planar = testing::video_frame(kId, 0, 0ms, 3, 3, decode::PixelFormat::Nv12);
    auto no_width = testing::video_frame(kId, 0, 0ms, 0, 2);
    f.p.send(std::move(short_frame));
    f.p.send(std::move(odd_planar));
    f.p.send(std::move(no_width));
    (void)f.s.poll(f.t0);
    EXPECT_EQ(f.s.queued_frames(), 0u);
    EXPECT_EQ(f.s.in_flight(), credits) << "the credits were sent again";
    EXPECT_EQ(f.s.state(), VideoPlayState::Buffering);
}

TEST(VideoSession, StopIsFinalAndHappensOnce) {
    Fixture f;
    f.play_from();
    f.s.stop();
    EXPECT_EQ(f.s.state(), VideoPlayState::Stopped);
    EXPECT_TRUE(f.p.read().stopped);
    EXPECT_TRUE(f.p.ends.cancel->load());
    EXPECT_EQ(f.s.queued_frames(), 0u);
    f.p.stopped = false;
    f.s.stop();
    EXPECT_FALSE(f.p.read().stopped) << "a second stop sends nothing";
    EXPECT_FALSE(f.s.poll(f.t0).changed);
    EXPECT_FALSE(f.s.seek_to(1s, SeekMode::Keep));

    Fixture failed;
    failed.p.failed("bad");
    (void)failed.s.poll(failed.t0);
    failed.s.stop();
    EXPECT_EQ(failed.s.state(), VideoPlayState::Failed);
    EXPECT_FALSE(failed.p.read().stopped);
}

// A timestamp jump the producer did not smooth: the queue fills with frames far ahead of the clock.
TEST(VideoSession, AFullQueueFarAheadMovesTheClockToItOnce) {
    Fixture f(32, kBudget, 4);
    f.play_from();
    (void)f.s.poll(f.t0 + 40ms);
    f.p.frame(100s);
    f.p.frame(100s + 40ms);
    auto out = f.s.poll(f.t0 + 80ms);
    EXPECT_FALSE(out.rebased) << "frames still on their way: not yet";
    EXPECT_FALSE(out.frame);
    f.p.fill(100s + 80ms, 40ms);
    out = f.s.poll(f.t0 + 120ms);
    ASSERT_EQ(out.rebased, 100s);
    ASSERT_TRUE(out.frame);
    EXPECT_EQ(out.frame->time, 100s);
    EXPECT_EQ(f.s.audio_seek_target(), 100s) << "stale audio reports must not pull the clock back";
    EXPECT_EQ(f.s.clock().position(f.t0 + 160ms), 100s + 40ms);
    f.p.fill(100s + 160ms, 40ms);
    EXPECT_FALSE(f.s.poll(f.t0 + 160ms).rebased);
    // A seek on its way is not a jump.
    Fixture g(32, kBudget, 2);
    g.play_from();
    g.s.seek_to(50s, SeekMode::Keep);
    g.p.read();
    g.p.fill(50s, 40ms);
    out = g.s.poll(g.t0);
    EXPECT_FALSE(out.rebased);
    EXPECT_EQ(out.landed, 50s);
}

}  // namespace
}  // namespace kz::engine

/*
 * Checks how long the play hint and the fullscreen hint stay up, without waiting in real time.
 * Each test builds its own rig, in which Hints writes to the observed state and takes its
 * one-shots from a clock moved by hand. A play hint is shown through a pump: its kind and sequence
 * number pass through sync_from_core, whose follow-ups then hide the hint or start its fade. The
 * fullscreen hint is driven by calls on Hints itself. Timers expire only inside advance, so the
 * order of pumps, hovers and advances is the timeline under test.
 */
#include "shell/hints.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "shell/pump_sync.h"

namespace kz::shell {
namespace {

// One-shots that fire only when the test says their time has come.
struct ManualClock {
    struct Shot final : OneShot {
        explicit Shot(ManualClock& c) : clock(c) {}
        void start(int ms, std::function<void()> f) override {
            // A second start overwrites the due time and the callback, so a 3000 ms shot restarted
            // at 2000 is due at 5000 and the old time is forgotten.
            due = clock.now + ms;
            fire = std::move(f);
        }
        void cancel() override { due.reset(); }
        bool running() const override { return due.has_value(); }
        ManualClock& clock;
        std::optional<int> due;
        std::function<void()> fire;
    };

    OneShotFactory factory() {
        return [this] {
            auto shot = std::make_unique<Shot>(*this);
            // The caller owns the shot and the clock keeps a bare pointer that is never removed,
            // so a shot must live until the last advance.
            shots.push_back(shot.get());
            return shot;
        };
    }
    // Moves time on, firing every one-shot that falls due on the way.
    void advance(int ms) {
        // Time jumps to the end of the step first, so a shot started by a callback counts its
        // delay from there.
        now += ms;
        for (Shot* s : shots) {
            if (s->due && *s->due <= now) {
                // Cleared before the call, so the callback finds its shot at rest and can start it
                // again; clearing afterwards would wipe out that restart.
                s->due.reset();
                s->fire();
            }
        }
    }

    int now = 0;
    std::vector<Shot*> shots;
};

struct Rig {
    ObservedState state;
    ManualClock clock;
    // Declared after the state and the clock, so both exist before it and outlive it.
    Hints hints{state, clock.factory()};
    PumpMemory memory;

    // One pump as the model runs it: the core's hint kind and sequence, then the follow-ups.
    void pump(std::uint8_t kind, std::uint64_t seq) {
        PumpReads r;
        r.play_hint_kind = kind;
        r.play_hint_seq = seq;
        const PumpFollowUp f = sync_from_core(state, memory, r);
        if (f.hide_play_hint) hints.hide_play_hint();
        if (f.schedule_play_hint_fade) hints.schedule_play_hint_fade();
    }
    bool shown() const { return state.play_hint_visible.get(); }
};

TEST(PlayHint, FadesThreeSecondsAfterItsLastShowing) {
    Rig rig;
    rig.pump(2, 1);
    ASSERT_TRUE(rig.shown());
    rig.clock.advance(2000);
    rig.pump(2, 2);  // shown again while up: the fade starts over
    rig.clock.advance(2000);
    EXPECT_TRUE(rig.shown()) << "only 2 s since the new sequence number";
    rig.pump(2, 2);  // an unchanged number changes nothing
    rig.clock.advance(999);
    EXPECT_TRUE(rig.shown());
    rig.clock.advance(1);
    EXPECT_FALSE(rig.shown());
}

TEST(PlayHint, StaysWhileHoveredAndFadesAFreshDelayAfterLeaving) {
    Rig rig;
    rig.pump(1, 1);
    rig.clock.advance(1000);
    rig.hints.play_hint_hovered(true);
    rig.clock.advance(10'000);
    EXPECT_TRUE(rig.shown()) << "hovered past the fade delay";
    rig.hints.play_hint_hovered(false);
    rig.clock.advance(2999);
    EXPECT_TRUE(rig.shown()) << "leaving gives a full 3 s";
    rig.clock.advance(1);
    EXPECT_FALSE(rig.shown());
    rig.hints.play_hint_hovered(true);
    rig.hints.play_hint_hovered(false);
    EXPECT_FALSE(rig.hints.play_hint_fade_running()) << "leaving a hidden hint schedules nothing";
}

TEST(PlayHint, KindZeroOrAClickHidesItAtOnceEvenWhenHovered) {
    Rig rig;
    rig.pump(2, 1);
    rig.hints.play_hint_hovered(true);
    rig.pump(0, 1);
    EXPECT_FALSE(rig.shown());
    EXPECT_FALSE(rig.hints.play_hint_fade_running());
    rig.pump(2, 2);
    ASSERT_TRUE(rig.shown());
    rig.hints.hide_play_hint();  // the pill's click, or the door card's Open
    EXPECT_FALSE(rig.shown());
    EXPECT_FALSE(rig.hints.play_hint_fade_running());
}

TEST(FullscreenHint, ShowsForSixSecondsOnlyWhenEnteredFromAMenu) {
    Rig rig;
    rig.hints.window_mode_changed(true);  // the key F
    EXPECT_FALSE(rig.state.fullscreen_hint_visible.get());
    rig.hints.window_mode_changed(false);

    rig.hints.mark_from_mouse();
    rig.hints.window_mode_changed(true);
    EXPECT_TRUE(rig.state.fullscreen_hint_visible.get());
    EXPECT_FALSE(rig.hints.from_mouse()) << "the mark is used once";
    rig.clock.advance(5999);
    EXPECT_TRUE(rig.state.fullscreen_hint_visible.get());
    rig.clock.advance(1);
    EXPECT_FALSE(rig.state.fullscreen_hint_visible.get());

    rig.hints.mark_from_mouse();
    rig.hints.window_mode_changed(true);
    rig.clock.advance(2000);
    rig.hints.window_mode_changed(false);  // leaving within the 6 s
    EXPECT_FALSE(rig.state.fullscreen_hint_visible.get());
    // Raised by hand, so that a timer left armed would be seen to lower it: it was started at 6000
    // and due at 12000, and the next step goes to 18000.
    rig.state.fullscreen_hint_visible.set(true);
    rig.clock.advance(10'000);
    EXPECT_TRUE(rig.state.fullscreen_hint_visible.get()) << "the cancelled timer does nothing when it would wake";
}

}  // namespace
}  // namespace kz::shell

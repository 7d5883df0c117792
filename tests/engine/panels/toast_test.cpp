// Toasts and the progress pie, driven by commands and ticks at injected instants.

#include <gtest/gtest.h>

#include "../../hud/hud_fixture.h"
#include "../pipeline_fixture.h"

namespace kz::engine {
namespace {

using testing::PipelineFixture;
using testing::RecordingRenderer;
using std::chrono::milliseconds;
using std::chrono::seconds;

void tick_at(AppCore& core, Instant t) { core.handle(CoreEvent{CoreEvent::Tick{t}}); }

// The wake the last tick asked for (none: the engine is idle).
std::optional<Instant> last_wake(const EffectQueue& q) {
    for (auto it = q.items().rbegin(); it != q.items().rend(); ++it)
        if (const auto* w = it->get_if<CoreEffect::SetWake>()) return w->deadline;
    ADD_FAILURE() << "no SetWake";
    return std::nullopt;
}

std::vector<std::string> calls_starting(const RecordingRenderer& r, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& c : r.calls)
        if (c.starts_with(prefix)) out.push_back(c);
    return out;
}

struct ToastEngine : ::testing::Test {
    void SetUp() override {
        core = AppCore::headless(800, 600, 1.0f);
        auto r = std::make_unique<RecordingRenderer>();
        renderer = r.get();
        core->attach_renderer(std::move(r));
        t0 = core->now();
    }
    void show_at(Instant t, std::string_view text, ToastIcon icon = ToastIcon::None) {
        core->input.event_time = t;
        core->show_toast_icon(text, icon);
    }
    std::unique_ptr<AppCore> core;
    RecordingRenderer* renderer = nullptr;
    Instant t0;
};

TEST_F(ToastEngine, AShellToastLastsItsFullLifeFromTheLatestShowAndThenLetsTheEngineSleep) {
    core->panels.shell_toasts = true;
    show_at(t0, "Saved rotation", ToastIcon::SavedRotation);
    EXPECT_EQ(core->panels.toast, (Toast{"Saved rotation", ToastIcon::SavedRotation}));
    const auto seq = core->panels.toast_seq;

    tick_at(*core, t0 + seconds(1));
    ASSERT_TRUE(core->panels.toast);
    show_at(t0 + seconds(1), "Saved rotation", ToastIcon::SavedRotation);  // same text: still a new toast
    EXPECT_EQ(core->panels.toast_seq, seq + 1);

    tick_at(*core, t0 + milliseconds(2329));  // 1.329 s after the second
    EXPECT_TRUE(core->panels.toast);
    EXPECT_TRUE(last_wake(core->effects));  // live: the shell keeps ticking
    core->effects.clear();
    tick_at(*core, t0 + milliseconds(2331));
    EXPECT_FALSE(core->panels.toast);
    EXPECT_FALSE(last_wake(core->effects));  // gone, and nothing keeps the engine awake
    EXPECT_EQ(renderer->count("set_toast"), 0u);  // the shell draws its own
}

// A shell toast drawn late (its window busy when it was shown) lives its full life from the first
// drawing; a report of an older toast, a second report or one without a toast changes nothing.
TEST_F(ToastEngine, AShellToastLivesItsLifeFromItsFirstDrawing) {
    core->panels.shell_toasts = true;
    show_at(t0, "French \u00b7 AAC", ToastIcon::AudioTrack);
    const auto seq = core->panels.toast_seq;
    core->input.event_time = t0 + milliseconds(1200);
    core->toast_drawn(seq - 1);  // an older toast's paint
    tick_at(*core, t0 + milliseconds(1340));
    EXPECT_FALSE(core->panels.toast) << "undrawn, it ends 1.33 s after it was shown";

    show_at(t0 + seconds(2), "French \u00b7 AAC", ToastIcon::AudioTrack);
    const Instant drawn = t0 + seconds(3);
    core->input.event_time = drawn;
    core->toast_drawn(core->panels.toast_seq);
    core->input.event_time = drawn + seconds(1);
    core->toast_drawn(core->panels.toast_seq);  // painted again: its life does not start over
    tick_at(*core, drawn + milliseconds(1320));
    EXPECT_TRUE(core->panels.toast) << "alive 1.32 s after it was first drawn";
    tick_at(*core, drawn + milliseconds(1340));
    EXPECT_FALSE(core->panels.toast);
    core->toast_drawn(core->panels.toast_seq);  // gone: a late paint brings nothing back
    EXPECT_FALSE(core->panels.toast);
}

TEST_F(ToastEngine, AThousandToastsInASecondKeepOneAndEndOnTimeAfterTheLast) {
    for (bool shell : {true, false}) {
        SCOPED_TRACE(shell ? "shell" : "hud");
        core->panels.shell_toasts = shell;
        core->panels.hud = hud::testing::dejavu_hud();
        const auto seq = core->panels.toast_seq;
        Instant t = t0;
        for (int i = 0; i < 1000; ++i, t += milliseconds(1)) {
            show_at(t, "Toast " + std::to_string(i % 7));
            tick_at(*core, t);
        }
        EXPECT_EQ(core->panels.toast_seq, seq + 1000);
        EXPECT_EQ(core->panels.toast, (Toast{"Toast 5", ToastIcon::None}));  // 999 % 7
        const Instant last = t - milliseconds(1);
        tick_at(*core, last + milliseconds(1300));
        EXPECT_TRUE(core->panels.toast);
        tick_at(*core, last + milliseconds(1340));
        EXPECT_FALSE(core->panels.toast);
        EXPECT_FALSE(core->panels.toast_bitmap);
        t0 = last + seconds(2);
    }
}

TEST_F(ToastEngine, AClockThatJumpsBackDoesNotKeepAToastAlive) {
    for (bool shell : {true, false}) {
        SCOPED_TRACE(shell ? "shell" : "hud");
        core->panels.shell_toasts = shell;
        core->panels.hud = hud::testing::dejavu_hud();
        show_at(t0, "Slideshow");
        const Instant back = t0 - std::chrono::hours(1);
        tick_at(*core, back);
        EXPECT_TRUE(core->panels.toast);
        tick_at(*core, back + milliseconds(1340));
        EXPECT_FALSE(core->panels.toast);
    }
}

TEST_F(ToastEngine, AHudToastStaysOpaqueThenFadesInStepsAndIsRemoved) {
    core->panels.hud = hud::testing::dejavu_hud();
    core->resize(800, 600, 2.0f);
    show_at(t0, "Pinned for compare", ToastIcon::Pinned);
    auto pushes = calls_starting(*renderer, "set_toast");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_TRUE(pushes[0].ends_with(" @128)")) << pushes[0];  // 64 px above the bottom at scale 2
    const auto bitmap = core->panels.toast_bitmap;
    ASSERT_TRUE(bitmap);

    // Nothing drawn, the toast stays: no bitmap, no push, same record.
    show_at(t0 + milliseconds(100), "", ToastIcon::None);
    EXPECT_EQ(core->panels.toast, (Toast{"Pinned for compare", ToastIcon::Pinned}));
    EXPECT_EQ(core->panels.toast_bitmap->rgba, bitmap->rgba);
    EXPECT_EQ(renderer->count("set_toast"), 1u);

    // Icon only: a square panel.
    show_at(t0 + milliseconds(100), "", ToastIcon::TurnedLeft);
    ASSERT_TRUE(core->panels.toast_bitmap);
    EXPECT_EQ(core->panels.toast_bitmap->width, core->panels.toast_bitmap->height);
    const Instant shown = t0 + milliseconds(100);

    renderer->calls.clear();
    std::optional<Instant> idle_at;
    for (Instant t = shown; t <= shown + milliseconds(1400); t += milliseconds(5)) {
        tick_at(*core, t);
        if (t < shown + milliseconds(950)) {
            EXPECT_EQ(renderer->count("set_toast"), 0u);
        }
        if (!idle_at && !last_wake(core->effects)) idle_at = t;
    }
    const auto fade = calls_starting(*renderer, "set_toast");
    ASSERT_FALSE(fade.empty());
    EXPECT_EQ(fade.back(), "set_toast(none)");
    // One push per 0.02 of alpha at most over the 0.38 s fade, and more than a handful.
    EXPECT_GE(fade.size(), 10u);
    EXPECT_LE(fade.size(), 52u);
    ASSERT_TRUE(idle_at);
    EXPECT_GE(*idle_at, shown + milliseconds(1330));
    EXPECT_LE(*idle_at, shown + milliseconds(1340));
}

// The host's HUD looks for its fonts only when the first toast draws text: the appearance set before
// (the launch picks it) reaches that toast, and a system without fonts is asked once.
TEST_F(ToastEngine, TheHudIsMadeByTheFirstToastInTheThemeSetBefore) {
    int made = 0;
    core->panels.hud = hud::LazyHud([&made] {
        ++made;
        return std::optional<hud::Hud>(hud::testing::dejavu_hud());
    });
    core->apply_theme_colours(false);
    tick_at(*core, t0 + milliseconds(5));
    EXPECT_EQ(made, 0) << "no text drawn yet";

    show_at(t0 + milliseconds(10), "Saved rotation", ToastIcon::SavedRotation);
    EXPECT_EQ(made, 1);
    ASSERT_EQ(renderer->count("set_toast"), 1u);
    ASSERT_TRUE(core->panels.toast_bitmap);
    hud::Hud light = hud::testing::dejavu_hud();
    light.set_theme(hud::Theme::LIGHT);
    const auto want = light.render_panel_icon("Saved rotation", 12, hud::icon::toast_svg(3), hud::Theme::LIGHT.bg, 26.0f);
    ASSERT_TRUE(want);
    EXPECT_EQ(core->panels.toast_bitmap->rgba, want->rgba) << "drawn in the light theme";

    core->apply_theme_colours(true);
    show_at(t0 + milliseconds(20), "Slideshow");
    EXPECT_EQ(made, 1);
    EXPECT_EQ(core->panels.hud->theme(), hud::Theme::DARK);

    int asked = 0;
    core->panels.hud = hud::LazyHud([&asked] {
        ++asked;
        return std::optional<hud::Hud>();
    });
    renderer->calls.clear();
    for (int i = 0; i < 3; ++i) show_at(t0 + milliseconds(30 + i), "Recursive folders: on");
    EXPECT_EQ(asked, 1) << "a missing font is looked for once";
    EXPECT_EQ(renderer->count("set_toast"), 0u);
}

TEST_F(ToastEngine, WithoutFontsHudToastsAreSilentlyOffAndNeverKeepTheEngineAwake) {
    core->panels.hud.reset();
    show_at(t0, "Recursive folders: on");
    EXPECT_EQ(renderer->count("set_toast"), 0u);
    core->effects.clear();
    tick_at(*core, t0 + milliseconds(10));
    EXPECT_FALSE(last_wake(core->effects));
    tick_at(*core, t0 + seconds(2));
    EXPECT_FALSE(core->panels.toast);
}

// The pie, on the pipeline fixture whose decodes can be held back.
struct Pie : PipelineFixture {
    // The list's first picture is asked for, as the launch does.
    void start(std::size_t n) {
        open(n);
        core->request_prefetch();
    }
    // Ticks at `t` and takes in the pool's results until the cursor's item is on screen.
    void tick_until_shown(Instant t) {
        for (int i = 0; i < 50; ++i) {
            tick_at(*core, t);
            if (core->settled()) return;
            if (core->pipeline.pending_outcomes.empty())
                if (auto o = core->pipeline.pool->outcomes().recv_for(seconds(10)))
                    core->pipeline.pending_outcomes.push_back(std::move(*o));
        }
        FAIL() << "never shown";
    }
};

TEST_F(Pie, ALongDecodeFillsThePieTo93PercentThenClosesWithAFadingFullCircle) {
    hold(0);
    start(3);
    const Instant t0 = core->now();
    tick_at(*core, t0);
    tick_at(*core, t0 + milliseconds(110));
    EXPECT_EQ(renderer->count("set_pie("), 0u);  // not before 0.12 s
    float last_fraction = 0.0f;
    for (Instant t = t0 + milliseconds(130); t <= t0 + seconds(2); t += milliseconds(10)) {
        tick_at(*core, t);
        ASSERT_TRUE(core->panels.pie_shown);
        EXPECT_GE((*core->panels.pie_last)[0], last_fraction);
        last_fraction = (*core->panels.pie_last)[0];
    }
    // Pushes skip steps under 0.01, so the last one may stop just short of the cap.
    EXPECT_NEAR(last_fraction, 0.93f, 0.01f);
    EXPECT_LE(last_fraction, 0.93f);
    EXPECT_TRUE(calls_starting(*renderer, "set_pie(").front().starts_with("set_pie(46x46 a=")) << "46 px, 24 px in";
    EXPECT_TRUE(calls_starting(*renderer, "set_pie(").front().ends_with(" @24)"));

    release();
    const Instant end = t0 + seconds(2) + milliseconds(10);
    tick_until_shown(end);
    EXPECT_NEAR(core->panels.expected_wait, 0.25f * 0.7f + 2.01f * 0.3f, 0.01f);
    ASSERT_TRUE(core->panels.pie_done_at);
    EXPECT_EQ((*core->panels.pie_last)[0], 1.0f);
    tick_at(*core, end + milliseconds(90));
    EXPECT_NEAR((*core->panels.pie_last)[2], 0.5f, 0.02f);
    tick_at(*core, end + milliseconds(190));
    EXPECT_FALSE(core->panels.pie_shown);
    EXPECT_EQ(calls_starting(*renderer, "set_pie").back(), "set_pie(none)");
    EXPECT_FALSE(core->tick_pie(end + milliseconds(200)));  // nothing left to animate
}

TEST_F(Pie, AQuickDecodeNeverShowsThePie) {
    start(3);
    tick_until_shown(core->now());
    EXPECT_EQ(renderer->count("set_pie("), 0u);
}

TEST_F(Pie, TheExpectedWaitStaysWithinItsBounds) {
    start(3);
    Instant t = core->now();
    tick_until_shown(t);
    // Busy periods of a set length: the picture on screen counts as not yet presented meanwhile.
    auto wait = [&](Duration length) {
        const auto presented = core->content.presented_epoch;
        core->content.presented_epoch.reset();
        EXPECT_TRUE(core->tick_pie(t));
        t += length;
        core->tick_pie(t);
        core->content.presented_epoch = presented;
        core->tick_pie(t);
        t += seconds(1);
        EXPECT_FALSE(core->tick_pie(t));
    };
    for (int i = 0; i < 4; ++i) wait(seconds(5));
    EXPECT_FLOAT_EQ(core->panels.expected_wait, 2.0f);
    for (int i = 0; i < 14; ++i) wait(Duration(0));
    EXPECT_FLOAT_EQ(core->panels.expected_wait, 0.06f);
}

}  // namespace
}  // namespace kz::engine

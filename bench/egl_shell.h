// The shell around the handle for benchmarks of the main road: the shell's handle on the real decode pool
// and the renderer on the headless EGL host, pumped as the shell's frame pump pumps it (see EglShell).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "render/gl_api.h"

#include "bridge/app_core_handle.h"
#include "engine/app_core.h"
#include "engine/decode_item.h"
#include "render/headless_gl_host.h"

namespace kz::bench {

// The shell around the handle: the frame pump's pacing (a tick every frame while the engine has work or
// wants a wake within a frame, otherwise asleep until its wake), frames drawn when asked for, and the
// longest time the GUI thread spent in one call.
struct EglShell {
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::duration<double, std::milli>;
    static constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
    // The pump's period while the engine is busy.
    static constexpr std::chrono::milliseconds kPumpPeriod{16};

    std::unique_ptr<kz::render::HeadlessGlHost> host;
    std::unique_ptr<kz::bridge::AppCoreHandle> handle;
    std::optional<double> wake;  // seconds from the last tick
    Clock::time_point last_tick = Clock::now();
    // When the pump's next tick is due while the engine is running. As the shell's frame pump keeps its
    // cadence, it follows the last deadline by a period, whatever the tick and its frame took, unless
    // that has passed already; timed from the end of each tick instead, the ticks would come a tick's
    // length later each, some 10 % fewer a second than the hold's reference counts on.
    Clock::time_point next_due = Clock::now();
    std::size_t ticks = 0;
    double longest_ms = 0;
    // The longest of each kind of call: a tick, a frame, a key; and the time all of each kind took.
    std::map<std::string, double> longest_by_kind;
    std::map<std::string, double> total_by_kind;
    std::atomic<std::size_t> sync_decodes{0};

    explicit EglShell(std::size_t workers = kz::host_decode_workers(),
                      kz::DecodeFn decode = kz::engine::decode_item_for) {
        auto h = kz::render::HeadlessGlHost::create(kWidth, kHeight);
        if (!h) {
            std::fprintf(stderr, "%s\n", h.error().c_str());
            std::exit(1);
        }
        host = std::move(*h);
        auto core = kz::engine::AppCore::headless(kWidth, kHeight, 1.0f);
        core->install_decode_pool(workers, kz::kHostDecodeBudget, std::move(decode));
        core->pipeline.sync_decode = [this](const kz::source::SharedSource& s, std::size_t item,
                                            std::optional<kz::decode::FitBox> fit, bool allow_preview,
                                            const std::atomic<bool>& cancel) {
            ++sync_decodes;
            return kz::engine::decode_item_cancellable(s, item, fit, allow_preview, cancel);
        };
        handle = std::make_unique<kz::bridge::AppCoreHandle>(std::move(core));
        if (!handle->attach_layer(*host, kWidth, kHeight, 1.0f)) std::exit(1);
        drain();
    }
    ~EglShell() {
        handle->detach_layer();
        handle.reset();
    }
    kz::engine::AppCore& core() { return handle->core(); }

    void drain() {
        while (auto e = handle->next_effect()) {
            if (e->is<kz::bridge::CoreEffectFfi::RequestRender>()) timed("frame", [&] { frame(); });
            if (const auto* w = e->get_if<kz::bridge::CoreEffectFfi::SetWake>()) wake = w->seconds;
            if (e->is<kz::bridge::CoreEffectFfi::ClearWake>()) wake.reset();
        }
    }
    // A frame as the window pays for it: the renderer's commands, then the wait for the rasteriser
    // that the window's buffer swap makes. Without the wait the frame's cost lands on whichever later
    // GL call touches what it draws (a tick's upload, the next frame), so one frame looks free and
    // another costly for the same work.
    void frame() {
        handle->render();
        glFinish();
    }
    template <class F>
    void timed(const char* kind, F&& f) {
        const auto t0 = Clock::now();
        f();
        const double ms = Ms(Clock::now() - t0).count();
        longest_ms = std::max(longest_ms, ms);
        longest_by_kind[kind] = std::max(longest_by_kind[kind], ms);
        total_by_kind[kind] += ms;
    }
    void tick(Clock::time_point due) {
        const auto fired = Clock::now();
        next_due = due + kPumpPeriod;
        if (next_due <= fired) next_due = fired + kPumpPeriod;
        timed("tick", [&] { handle->tick(); });
        last_tick = Clock::now();
        ++ticks;
        drain();
    }
    bool running() const { return handle->work_pending() || (wake && *wake <= 0.017); }
    // The pump for `secs` of wall time (or until `stop`): ticks at 60 a second while running, asleep
    // until the engine's wake otherwise.
    template <class Stop>
    void run_for(double secs, Stop stop) {
        run_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs)),
                  stop);
    }
    void run_for(double secs) {
        run_for(secs, [] { return false; });
    }
    // The same to the time `end`.
    template <class Stop>
    void run_until(Clock::time_point end, Stop stop) {
        while (Clock::now() < end && !stop()) {
            // With no wake asked for, the pump sleeps to the end of the run and ticks no more: a tick
            // there would be the benchmark's own, which the window never makes.
            std::optional<Clock::time_point> next;
            if (running())
                next = next_due;
            else if (wake)
                next = last_tick + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*wake));
            std::this_thread::sleep_until(next ? std::min(*next, end) : end);
            if (next && Clock::now() >= *next) tick(*next);
        }
    }
    void run_until(Clock::time_point end) {
        run_until(end, [] { return false; });
    }
    bool shown() {
        const auto& c = core().content;
        return c.nav_target && c.displayed == c.nav_target && c.presented_epoch == c.epoch;
    }
    void open(const std::filesystem::path& dir) {
        handle->open_path(dir.string());
        drain();
    }
    void key_down(bool repeat = false) {
        timed("key", [&] { handle->key_down("Space", false, false, false, false, repeat); });
        drain();
    }
    void key_up() {
        handle->key_up("Space");
        drain();
    }
    void press() {
        key_down();
        key_up();
    }
    // Holds Space at the key-repeat rate (a repeat every 33 ms) until the item before `count` is
    // shown, or two minutes pass; `each_frame` looks at the engine after every tick of the hold. The
    // end is looked for at every tick too: the hold runs on past the last item to the first again.
    template <class F>
    void hold_space_to(std::size_t count, F each_frame) {
        const auto t0 = Clock::now();
        bool reached = false;
        const auto look = [&] {
            each_frame();
            reached = reached || core().content.displayed.value_or(0) + 1 >= count;
            return reached;
        };
        key_down();
        auto next_repeat = Clock::now() + std::chrono::milliseconds(33);
        while (!look()) {
            run_for(0.033, look);
            if (Clock::now() >= next_repeat) {
                key_down(true);
                next_repeat += std::chrono::milliseconds(33);
            }
            if (Clock::now() - t0 > std::chrono::seconds(120)) break;
        }
    }
    // From the press to the picture on screen (the frame drawn), pumping as the shell does.
    double next_ms() {
        const auto t0 = Clock::now();
        press();
        if (!shown()) run_for(30, [&] { return shown(); });
        return Ms(Clock::now() - t0).count();
    }
};

}  // namespace kz::bench

// The shell's side of the engine for benchmarks in real time: the handle over an engine with the real
// decode pool and the recording renderer (no GPU), pumped as the shell pumps it (a tick per 60 Hz frame
// while the engine has work or wants a wake within a frame, else asleep until its wake).
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "../tests/engine/recording_renderer.h"
#include "bridge/app_core_handle.h"
#include "engine/app_core.h"
#include "engine/decode_item.h"

namespace kz::bench {

using namespace std::chrono_literals;

// The shell around the handle: the real decode pool, the recording renderer, the frame pump's pacing.
struct EngineShell {
    using Clock = std::chrono::steady_clock;
    std::unique_ptr<kz::bridge::AppCoreHandle> handle;
    kz::engine::testing::RecordingRenderer* renderer = nullptr;
    std::optional<double> wake;
    std::size_t ticks = 0;
    // Sees every effect drained (the shell's players, where a benchmark plays them).
    std::function<void(const kz::bridge::CoreEffectFfi&)> on_effect;
    // Runs after each tick's effects are drained (its picture rendered), before the pump sleeps.
    std::function<void()> after_tick;

    explicit EngineShell(std::uint32_t width = 1920, std::uint32_t height = 1080) {
        auto core = kz::engine::AppCore::headless(width, height, 1.0f);
        core->install_decode_pool(2, std::uint64_t{1} << 30, kz::engine::decode_item_for);
        auto r = std::make_unique<kz::engine::testing::RecordingRenderer>();
        renderer = r.get();
        core->attach_renderer(std::move(r));
        handle = std::make_unique<kz::bridge::AppCoreHandle>(std::move(core));
        drain();
    }
    kz::engine::AppCore& core() { return handle->core(); }
    std::optional<kz::engine::VideoPlayState> state() {
        const auto& v = core().media.video;
        return v ? std::optional(v->state()) : std::nullopt;
    }
    std::size_t frames_uploaded() const { return renderer->count("set_video_planar") + renderer->count("set_image"); }

    void drain() {
        while (auto e = handle->next_effect()) {
            if (e->is<kz::bridge::CoreEffectFfi::RequestRender>()) handle->render();
            if (const auto* w = e->get_if<kz::bridge::CoreEffectFfi::SetWake>()) wake = w->seconds;
            if (e->is<kz::bridge::CoreEffectFfi::ClearWake>()) wake.reset();
            if (on_effect) on_effect(*e);
        }
    }
    // One pump step: a tick when the engine wants one within a frame, then sleep a frame; when it wants
    // none, sleep until its wake (at most 100 ms: the caller's own events come between).
    void pump() {
        static constexpr auto kFrame = std::chrono::microseconds(16'667);
        const auto now = Clock::now();
        if (handle->work_pending() || (wake && *wake < 1.0 / 60)) {
            ++ticks;
            handle->tick();
            drain();
            if (after_tick) after_tick();
            std::this_thread::sleep_until(now + kFrame);
            return;
        }
        auto until = now + 100ms;
        bool due = false;
        if (wake) {
            const auto at = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*wake));
            if (at <= until) until = at, due = true;
        }
        std::this_thread::sleep_until(until);
        if (!due) {
            if (wake) *wake -= std::chrono::duration<double>(Clock::now() - now).count();
            return;
        }
        wake.reset();  // the tick asks again if it wants another
        ++ticks;
        handle->tick();
        drain();
        if (after_tick) after_tick();
    }
    template <class Done>
    bool pump_until(Done done, std::chrono::seconds limit = 60s) {
        const auto give_up = Clock::now() + limit;
        while (Clock::now() < give_up) {
            pump();
            if (done()) return true;
        }
        return false;
    }
    void key(const char* name) {
        handle->key_down(name, false, false, false, false, false);
        handle->key_up(name);
        drain();
    }
    // Opens a path and waits for its first picture.
    bool open(const std::filesystem::path& path) {
        handle->open_path(path.string());
        drain();
        return pump_until([&] {
            const auto& c = core().content;
            return c.displayed && c.presented_epoch == c.epoch && !c.dir_scan;
        });
    }
};

}  // namespace kz::bench

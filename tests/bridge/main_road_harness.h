#pragma once
// The main road as the shell drives it: an AppCoreHandle over an engine with the real decode pool and
// the renderer on the headless EGL host, fed only what the shell sends (opens, keys, clicks, ticks on a
// clock the test moves, a frame whenever the engine asks for one). Nothing here calls the engine's
// prefetch or present steps: whatever the engine does, it does because of those events.
//
// Decodes run on real threads. Between ticks that find the engine busy the harness waits (a bounded
// wait that ends as soon as a decode finishes) so that the test clock and the pool stay in step. The
// decode function is wrapped to count every decode the pool starts and every one made on the GUI thread.
//
// Folders of real JPEGs are made on first use and removed when the program ends.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/app_core_handle.h"
#include "decode/jpeg_encoder.h"
#include "engine/app_core.h"
#include "render/headless_gl_host.h"

namespace kz::bridge::testing {

namespace main_road_detail {

inline std::filesystem::path scratch_root() {
    static const std::filesystem::path root = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("kz-main-road-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(
                std::filesystem::temp_directory_path() / ("kz-main-road-" + std::to_string(getpid())), ec);
        });
        return dir;
    }();
    return root;
}

// A picture with some structure (so the JPEG is of a realistic size and cost) and a tint per variant.
inline std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, std::uint32_t variant) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = px.data() + std::size_t{y} * w * 4;
        const auto g = static_cast<std::uint8_t>(y * 255u / std::max(h, 1u));
        for (std::uint32_t x = 0; x < w; ++x) {
            row[x * 4 + 0] = static_cast<std::uint8_t>(x * 255u / std::max(w, 1u) + variant * 70u);
            row[x * 4 + 1] = g;
            row[x * 4 + 2] = static_cast<std::uint8_t>(((x >> 3) ^ (y >> 3)) * 8u + variant * 40u);
            row[x * 4 + 3] = 255;
        }
    }
    return px;
}

}  // namespace main_road_detail

// A folder of `count` JPEGs of width x height named img0000.jpg, img0001.jpg, ...; two pictures are
// encoded (they alternate) and the other names are hard links to them. Made once per program and shape.
inline const std::filesystem::path& jpeg_folder(std::size_t count, std::uint32_t width, std::uint32_t height) {
    static std::map<std::tuple<std::size_t, std::uint32_t, std::uint32_t>, std::filesystem::path> made;
    const auto key = std::make_tuple(count, width, height);
    if (auto it = made.find(key); it != made.end()) return it->second;
    namespace fs = std::filesystem;
    const fs::path dir = main_road_detail::scratch_root() /
                         (std::to_string(count) + "x" + std::to_string(width) + "x" + std::to_string(height));
    fs::create_directories(dir);
    const fs::path pictures = dir.parent_path() / (dir.filename().string() + "-src");
    fs::create_directories(pictures);
    const std::size_t kinds = std::min<std::size_t>(count, 2);
    for (std::size_t k = 0; k < kinds; ++k) {
        const auto jpeg = decode::encode_jpeg_rgba8(
            main_road_detail::picture(width, height, static_cast<std::uint32_t>(k)), width, height, 85);
        if (!jpeg) ADD_FAILURE() << jpeg.error();
        if (!jpeg) break;
        std::ofstream(pictures / (std::to_string(k) + ".jpg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    }
    for (std::size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "img%04zu.jpg", i);
        const fs::path from = pictures / (std::to_string(i % 2) + ".jpg");
        std::error_code ec;
        fs::create_hard_link(from, dir / name, ec);
        if (ec) fs::copy_file(from, dir / name, fs::copy_options::overwrite_existing);
    }
    return made.emplace(key, dir).first->second;
}

// A folder of `count` JPEGs, img0000.jpg, img0001.jpg, ..., picture i of size shape(i) (width, height),
// each encoded on its own. Made once per program and `name`.
template <class Shape>
const std::filesystem::path& jpeg_folder_of_shapes(const std::string& name, std::size_t count, Shape shape) {
    static std::map<std::string, std::filesystem::path> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    namespace fs = std::filesystem;
    const fs::path dir = main_road_detail::scratch_root() / name;
    fs::create_directories(dir);
    for (std::size_t i = 0; i < count; ++i) {
        const auto [width, height] = shape(i);
        const auto jpeg = decode::encode_jpeg_rgba8(
            main_road_detail::picture(width, height, static_cast<std::uint32_t>(i % 3)), width, height, 85);
        if (!jpeg) ADD_FAILURE() << jpeg.error();
        if (!jpeg) break;
        char file[32];
        std::snprintf(file, sizeof file, "img%04zu.jpg", i);
        std::ofstream(dir / file, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    }
    return made.emplace(name, dir).first->second;
}

// What the wrapped decode functions saw. Shared with the pool's workers.
class DecodeLog {
public:
    struct Key {
        std::size_t item;
        Purpose purpose;
        RepKind rep;
        auto operator<=>(const Key&) const = default;
    };

    void started(Key key) {
        std::lock_guard lock(mu_);
        ++starts_[key];
        ++total_;
    }
    void finished(Key key) {
        {
            std::lock_guard lock(mu_);
            ++finished_;
            ++finishes_[key];
            // How far the other decodes had come with their work (1 when done).
            auto& seen = work_at_finish_[key];
            seen = work_done_;
            seen.erase(key);
        }
        cv_.notify_all();
    }
    // Spends `work` of its thread's CPU time (stopping early when cancelled), noting the share done as it
    // goes.
    void work(Key key, std::chrono::milliseconds work, const std::atomic<bool>& cancel) {
        {
            std::lock_guard lock(mu_);
            work_done_[key] = 0.0;
        }
        const auto cpu = [] {
            timespec ts{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
        };
        const auto start = cpu();
        volatile std::uint64_t sink = 0;
        for (auto spent = cpu() - start; spent < work && !cancel.load(std::memory_order_acquire);
             spent = cpu() - start) {
            for (int i = 0; i < 20000; ++i) sink = sink + static_cast<std::uint64_t>(i);
            std::lock_guard lock(mu_);
            work_done_[key] = std::chrono::duration<double>(spent) / work;
        }
        std::lock_guard lock(mu_);
        work_done_[key] = 1.0;
    }
    // The share of their work the other decodes had done when `key` last finished.
    std::map<Key, double> work_at_finish(Key key) const {
        std::lock_guard lock(mu_);
        auto it = work_at_finish_.find(key);
        return it == work_at_finish_.end() ? std::map<Key, double>{} : it->second;
    }

    // Waits (at most `limit`) until `done` holds for the finished decodes (a count per key); whether it does.
    template <class Done>
    bool wait_finished(Done done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] {
            return done([&](Key k) {
                auto it = finishes_.find(k);
                return it == finishes_.end() ? std::size_t{0} : it->second;
            });
        });
    }
    void stall_ended(bool cancelled) {
        std::lock_guard lock(mu_);
        ++(cancelled ? stalls_cancelled_ : stalls_timed_out_);
    }
    std::size_t stalls_cancelled() const {
        std::lock_guard lock(mu_);
        return stalls_cancelled_;
    }
    std::size_t stalls_timed_out() const {
        std::lock_guard lock(mu_);
        return stalls_timed_out_;
    }
    void sync_decode() {
        std::lock_guard lock(mu_);
        ++sync_;
    }
    // Waits until more than `seen` decodes have finished, or `limit` passes; the count now.
    std::size_t wait_finished_beyond(std::size_t seen, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, limit, [&] { return finished_ > seen; });
        return finished_;
    }
    std::size_t finished_count() const {
        std::lock_guard lock(mu_);
        return finished_;
    }
    std::size_t total() const {
        std::lock_guard lock(mu_);
        return total_;
    }
    std::size_t sync_decodes() const {
        std::lock_guard lock(mu_);
        return sync_;
    }
    std::size_t finishes(Key key) const {
        std::lock_guard lock(mu_);
        auto it = finishes_.find(key);
        return it == finishes_.end() ? 0 : it->second;
    }
    std::size_t starts(Key key) const {
        std::lock_guard lock(mu_);
        auto it = starts_.find(key);
        return it == starts_.end() ? 0 : it->second;
    }
    // The keys started more than once.
    std::vector<Key> repeated() const {
        std::lock_guard lock(mu_);
        std::vector<Key> out;
        for (const auto& [k, n] : starts_)
            if (n > 1) out.push_back(k);
        return out;
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::map<Key, std::size_t> starts_;
    std::map<Key, std::size_t> finishes_;
    std::map<Key, double> work_done_;
    std::map<Key, std::map<Key, double>> work_at_finish_;
    std::size_t total_ = 0;
    std::size_t finished_ = 0;
    std::size_t sync_ = 0;
    std::size_t stalls_cancelled_ = 0;
    std::size_t stalls_timed_out_ = 0;
};

class MainRoad {
public:
    struct Options {
        std::uint32_t width = 640;
        std::uint32_t height = 400;
        std::size_t workers = 2;
        // The pool's in-flight budget (the host's by default).
        std::uint64_t decode_budget = kHostDecodeBudget;
        // Each decode the pool runs first spends up to this long polling its cancel flag: a slow input
        // that stops when cancelled.
        std::chrono::milliseconds stall{0};
        // Each decode the pool runs first spends this much CPU time: work whose pace depends on the
        // share of a core the decode gets.
        std::chrono::milliseconds cpu_work{0};
        // While its flag holds true, the pool's full-resolution display decodes of that kind (those
        // that may not answer with an embedded preview: the sharpen in the fit size, the Originals)
        // wait, polling their cancel flag: a full decode that lands when the test lets it go (a
        // minute at most).
        struct HoldFulls {
            std::atomic<bool> fit{true};
            std::atomic<bool> original{true};
        };
        std::shared_ptr<HoldFulls> hold_fulls;
        // False: the canvas has no GL context yet; the test attaches it later (attach()), as the shell
        // does once its event loop runs.
        bool attach = true;
        // Every decode of an item of this file name throws (a decoder that breaks its contract).
        std::string throw_for = {};
    };

    MainRoad() : MainRoad(Options{}) {}
    explicit MainRoad(Options options) : options_(options), log_(std::make_shared<DecodeLog>()) {
        auto core = engine::AppCore::headless(options.width, options.height, 1.0f);
        core->install_decode_pool(
            options.workers, options.decode_budget,
            [log = log_, stall = options.stall, hold = options.hold_fulls, cpu_work = options.cpu_work,
             throw_for = options.throw_for](
                const source::SharedSource& s, std::size_t item, std::optional<decode::FitBox> fit,
                bool allow_preview, Purpose purpose, const std::atomic<bool>& cancel) {
                const DecodeLog::Key key{item, purpose, fit ? RepKind::Fit : RepKind::Original};
                log->started(key);
                if (!throw_for.empty() && s->name(item) == throw_for) {
                    log->finished(key);
                    throw std::runtime_error("broken decoder");
                }
                if (hold && purpose == Purpose::Display && !allow_preview) {
                    const std::atomic<bool>& held = fit ? hold->fit : hold->original;
                    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                    while (held.load() && !cancel.load(std::memory_order_acquire) &&
                           std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (cpu_work.count() > 0) log->work(key, cpu_work, cancel);
                if (stall.count() > 0) {
                    const auto until = std::chrono::steady_clock::now() + stall;
                    while (!cancel.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    log->stall_ended(cancel.load(std::memory_order_acquire));
                    if (cancel.load(std::memory_order_acquire)) {
                        log->finished(key);
                        return decode::DecodeResult<decode::DecodedImage>(decode::fail("decode cancelled"));
                    }
                }
                auto image = engine::decode_item_for(s, item, fit, allow_preview, purpose, cancel);
                log->finished(key);
                return image;
            });
        core->pipeline.sync_decode = [log = log_](const source::SharedSource& s, std::size_t item,
                                                  std::optional<decode::FitBox> fit, bool allow_preview,
                                                  const std::atomic<bool>& cancel) {
            log->sync_decode();
            return engine::decode_item_cancellable(s, item, fit, allow_preview, cancel);
        };
        handle_ = std::make_unique<AppCoreHandle>(std::move(core), [this] { return now_; });
        auto host = render::HeadlessGlHost::create(options.width, options.height);
        if (!host) {
            ADD_FAILURE() << host.error();
            return;
        }
        host_ = std::move(*host);
        if (options.attach) attach();
    }
    ~MainRoad() {
        if (handle_ && host_) handle_->detach_layer();  // the renderer goes before its host
        handle_.reset();
        host_.reset();
    }
    MainRoad(const MainRoad&) = delete;
    MainRoad& operator=(const MainRoad&) = delete;

    AppCoreHandle& handle() { return *handle_; }
    engine::AppCore& core() { return handle_->core(); }
    DecodeLog& decodes() { return *log_; }
    std::shared_ptr<DecodeLog> decode_log() const { return log_; }
    render::HeadlessGlHost& host() { return *host_; }
    engine::Instant now() const { return now_; }

    // --- what the shell sends ---
    // What the canvas does once its GL context exists.
    void attach() {
        if (!handle_->attach_layer(*host_, options_.width, options_.height, 1.0f)) ADD_FAILURE() << "attach_layer";
        drain();
    }
    // A launch as the shell makes it: the arguments when the core is made; once the window is shown (its
    // canvas of the road's size, no GL context yet) the early first picture when `early`, then the open.
    // A launch in the shell's order: the arguments, the early first picture (with `early`) before the
    // window shows, then (once the canvas is attached) the launch paths open.
    void start_launch(const std::vector<std::string>& paths, bool early) {
        std::vector<std::string> args{"vorla"};
        args.insert(args.end(), paths.begin(), paths.end());
        handle_->apply_launch_args(args, "0.0");
        // Without a callback nothing waits for the frame: the road sees it, or not, in what is drawn.
        if (early) (void)handle_->prepare_first_picture(options_.width, options_.height);
    }
    void open_launch() {
        handle_->open_launch_paths();
        drain();
    }
    void launch(const std::vector<std::string>& paths, bool early) {
        start_launch(paths, early);
        open_launch();
    }
    void open(const std::filesystem::path& path) {
        handle_->open_path(path.string());
        drain();
    }
    void key_down(std::string_view name, bool repeat = false) {
        handle_->key_down(name, false, false, false, false, repeat);
        drain();
    }
    void key_up(std::string_view name) {
        handle_->key_up(name);
        drain();
    }
    void key(std::string_view name) {
        key_down(name);
        key_up(name);
    }
    void menu(std::string_view action) {
        handle_->menu_action(action);
        drain();
    }
    // One frame of the shell's pump, `dt` after the last event.
    void tick(std::chrono::milliseconds dt = std::chrono::milliseconds(16)) {
        now_ += dt;
        handle_->tick();
        drain();
    }
    // The clock moves without a tick (time passing while the shell sleeps).
    void pass(std::chrono::milliseconds dt) { now_ += dt; }
    // A fire of the shell's frame link at `at`, `late` after the refresh it was for.
    void tick_at(engine::Instant at, std::chrono::nanoseconds late) {
        now_ = at;
        handle_->tick(late);
        drain();
    }

    // --- what the shell would see ---
    // The engine keeps the frame loop running: work pending, or a wake asked for within 100 ms.
    bool wake_requested() const { return handle_->work_pending() || (wake_ && *wake_ < 0.1); }
    std::optional<double> last_wake() const { return wake_; }
    bool settled() const {
        const auto& c = handle_->core().content;
        return c.nav_target && c.displayed == c.nav_target && c.presented_epoch == c.epoch;
    }
    // The screen once the progress pie has gone from its corner. A picture the engine took more than
    // 0.12 s to bring (on a busy machine, in ticks the pool keeps waiting) lands with the pie closing
    // over it, fading for 0.18 s: a screen read then is not the picture alone.
    std::vector<std::uint8_t> read_without_pie() {
        for (int i = 0; i < 100 && core().panels.pie_shown; ++i) tick();
        EXPECT_FALSE(core().panels.pie_shown) << "the progress pie stayed";
        return host_->read_rgba8();
    }
    // The size of the image the renderer has on screen (its slot's pixels).
    std::pair<std::uint32_t, std::uint32_t> image_size() { return handle_->core().surface.renderer->image_size(); }

    // Ticks until the wanted item is on screen and no open is running; waits for the pool between ticks
    // that change nothing. False after `max_ticks`.
    // Ticks spent only waiting for a folder scan or an archive open on its own thread do not count: on
    // a busy machine that thread may need far longer than the ticks take; a minute bounds them.
    bool settle(int max_ticks = 2000) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (int i = 0; i < max_ticks && std::chrono::steady_clock::now() < give_up;) {
            tick();
            const auto& c = core().content;
            if (settled() && !c.dir_scan && !c.archive_open && !core().time.ring_rebuild_at) return true;
            if (waiting_for_open_thread()) continue;
            wait_for_pool();
            ++i;
        }
        return false;
    }
    // With nothing for the pool to do while a folder scan or archive open runs on its own thread, sleeps
    // a little and says so: the caller does not count that tick.
    bool waiting_for_open_thread() {
        const auto& c = core().content;
        if (core().pipeline.pool->has_work() || !(c.dir_scan || c.archive_open)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    // Ticks until `done` holds, waiting for the pool between ticks; false after `max_ticks`. Ticks spent
    // only waiting for a folder scan or an archive open do not count, as in settle().
    template <class Done>
    bool tick_until(Done done, int max_ticks = 2000) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (int i = 0; i < max_ticks && std::chrono::steady_clock::now() < give_up;) {
            tick();
            if (done()) return true;
            if (waiting_for_open_thread()) continue;
            wait_for_pool();
            ++i;
        }
        return false;
    }
    // Ticks until the engine asks for no wake; the number of ticks taken, or none after `max_ticks` (those
    // spent only waiting for a folder scan or an archive open do not count).
    std::optional<int> idle(int max_ticks = 4000) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (int i = 1; i <= max_ticks && std::chrono::steady_clock::now() < give_up;) {
            tick();
            if (!wake_requested()) return i;
            if (waiting_for_open_thread()) continue;
            wait_for_pool();
            ++i;
        }
        return std::nullopt;
    }
    // While the pool is decoding, waits (at most `limit`) for one more decode to finish.
    void wait_for_pool(std::chrono::milliseconds limit = std::chrono::milliseconds(20)) {
        const std::size_t seen = log_->finished_count();
        if (!core().pipeline.pool->has_work()) return;
        log_->wait_finished_beyond(seen, limit);
    }

    // Waits until every decode finished so far has its outcome sent to the engine (`taken` of them were
    // already taken in); false after a long bound. A decode is logged as finished just before its
    // outcome is sent, unless it was cancelled meanwhile (a target the engine gave up), which sends
    // nothing: once the outcome queue has not grown for 200 ms with nothing left to send, that is all.
    bool wait_outcomes_sent(std::size_t taken) {
        std::size_t last_sent = 0;
        auto last_change = std::chrono::steady_clock::now();
        for (int i = 0; i < 20000; ++i) {
            const std::size_t finished = log_->finished_count();
            const std::size_t sent = core().pipeline.pool->outcomes().size() + taken;
            if (sent == finished && log_->finished_count() == finished) return true;
            if (sent != last_sent) last_sent = sent, last_change = std::chrono::steady_clock::now();
            if (sent < finished && std::chrono::steady_clock::now() - last_change > std::chrono::milliseconds(200))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Every effect case the engine sent since the last call.
    std::vector<CoreEffectFfi::Case> take_effects() { return std::exchange(effects_, {}); }
    // Sees every effect as it is drained (the shell's players, where a test plays them).
    std::function<void(const CoreEffectFfi&)> on_effect;

private:
    // The shell's drain: a frame when asked, the wake remembered, the rest recorded.
    void drain() {
        while (auto e = handle_->next_effect()) {
            effects_.push_back(e->case_of());
            if (e->is<CoreEffectFfi::RequestRender>()) handle_->render();
            if (const auto* w = e->get_if<CoreEffectFfi::SetWake>()) wake_ = w->seconds;
            if (e->is<CoreEffectFfi::ClearWake>()) wake_.reset();
            if (on_effect) on_effect(*e);
        }
    }

    Options options_;
    std::shared_ptr<DecodeLog> log_;
    engine::Instant now_ = engine::Instant{} + std::chrono::hours(1);
    std::unique_ptr<render::HeadlessGlHost> host_;
    std::unique_ptr<AppCoreHandle> handle_;
    std::optional<double> wake_;
    std::vector<CoreEffectFfi::Case> effects_;
};

// 'r', 'g' or 'b': the strongest channel at the centre of a 640 x 400 screen; '?' when none stands out.
inline char centre_colour(MainRoad& road) {
    const auto px = road.host().read_rgba8();
    const auto [w, h] = std::pair{640u, 400u};
    const std::size_t at = (std::size_t{h / 2} * w + w / 2) * 4;
    if (px.size() < at + 4) return '?';
    const int r = px[at], g = px[at + 1], b = px[at + 2];
    if (r > 150 && g < 100 && b < 100) return 'r';
    if (g > 150 && r < 100 && b < 100) return 'g';
    if (b > 150 && r < 100 && g < 100) return 'b';
    return '?';
}

inline std::string toast(MainRoad& road) {
    const auto& t = road.core().panels.toast;
    return t ? t->text : "";
}

// Ticks until `done` holds, giving the engine's decode and stream threads real time between ticks.
template <class Done>
bool until(MainRoad& road, Done done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        road.tick();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace kz::bridge::testing

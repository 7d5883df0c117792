// The engine's image pipeline on the real renderer (the headless EGL host; llvmpipe here) with a folder
// of 60 generated 6000 x 4000 JPEGs and a 1920 x 1080 surface:
// - Next onto a resident item: the engine's own part (cursor move, try_present_target, present_item,
//   without the frame it draws) and the whole step with its frame, against one plain redraw of the
//   same picture (draw + glFinish), measured in the same iterations;
// - Next onto an item decoded but not yet uploaded: the step plus the intake that uploads and shows
//   it, against one upload_slot of the same image into a slot plus one redraw;
// - holding Next through all 60 from a fresh open: pictures shown per second and the peak resident
//   memory above the start, against the ring budget plus the decode budget;
// - opening a folder of 100,000 small JPEGs (hard links of three files) against a folder of one: the
//   time from the start of the scan to the first picture presented, driven the way the bridge does it
//   (scan thread, snapshots handed in as events, ticks);
// - one idle tick: an empty engine, and one with a settled picture and nothing pending.
#include <benchmark/benchmark.h>
#include "render/gl_api.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "decode/jpeg_encoder.h"
#include "engine/app_core.h"
#include "render/gl_renderer.h"
#include "render/headless_gl_host.h"
#include "source/folder_scan.h"
#include "source/fs_source.h"

namespace {

namespace fs = std::filesystem;
using namespace kz;
using namespace kz::engine;

constexpr std::uint32_t kW = 1920, kH = 1080;
constexpr std::size_t kItems = 60;

// 60 JPEGs of 6000 x 4000: three different pictures, each linked under 20 names.
const std::vector<fs::path>& folder() {
    static const std::vector<fs::path> paths = [] {
        const fs::path dir = fs::temp_directory_path() / ("kz-engine-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::vector<fs::path> out;
        for (int k = 0; k < 3; ++k) {
            std::vector<std::uint8_t> px(std::size_t{6000} * 4000 * 4);
            for (std::uint32_t y = 0; y < 4000; ++y)
                for (std::uint32_t x = 0; x < 6000; ++x) {
                    auto* p = &px[(std::size_t{y} * 6000 + x) * 4];
                    p[0] = static_cast<std::uint8_t>(x / 24 + k * 80);
                    p[1] = static_cast<std::uint8_t>(y / 16);
                    p[2] = static_cast<std::uint8_t>((x ^ y) >> 4);
                    p[3] = 255;
                }
            auto jpeg = decode::encode_jpeg_rgba8(px, 6000, 4000, 90);
            if (!jpeg) std::exit(1);
            const fs::path first = dir / ("p" + std::to_string(k) + "_00.jpg");
            std::ofstream(first, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
        }
        for (std::size_t i = 0; i < kItems; ++i) {
            const fs::path p = dir / ("img" + std::to_string(100 + i) + ".jpg");
            fs::create_hard_link(dir / ("p" + std::to_string(i % 3) + "_00.jpg"), p);
            out.push_back(p);
        }
        std::atexit(
            [] { fs::remove_all(fs::temp_directory_path() / ("kz-engine-bench-" + std::to_string(getpid()))); });
        return out;
    }();
    return paths;
}

struct Rig {
    std::unique_ptr<render::HeadlessGlHost> host;
    std::unique_ptr<AppCore> core;  // owns the renderer; goes before the host

    ~Rig() {
        if (core) core->detach_renderer();
    }
    render::Renderer& renderer() { return *core->surface.renderer; }

    // A host engine's decode on a fresh open of the folder, at the surface size.
    static std::unique_ptr<Rig> open() {
        auto rig = std::make_unique<Rig>();
        auto host = render::HeadlessGlHost::create(kW, kH);
        if (!host) {
            std::fprintf(stderr, "%s\n", host.error().c_str());
            std::exit(1);
        }
        rig->host = std::move(*host);
        rig->core = AppCore::headless(kW, kH, 1.0f);
        AppCore& c = *rig->core;
        c.install_decode_pool(host_decode_workers(), kHostDecodeBudget, decode_item_for);
        c.pipeline.sync_decode = decode_item_cancellable;
        c.content.source = std::make_shared<const source::FsSource>(folder());
        c.content.playlist = Playlist(kItems, 0);
        c.invalidate_content();
        const std::vector<std::uint8_t> first(4, 0);
        auto renderer = render::GlRenderer::create(*rig->host, {first, 1, 1, {}, 1.0f, false});
        if (!renderer) std::exit(1);
        c.attach_renderer(std::move(*renderer));
        c.resize(kW, kH, 1.0f);
        c.rebuild_ring(false);
        c.content.nav_target = 0;
        return rig;
    }

    void step() {
        core->content.playlist.next();
        core->content.nav_target = static_cast<std::size_t>(core->content.playlist.cursor);
        core->try_present_target();
    }
    // Stops all decoding, so that nothing runs beside the timed part.
    void quiesce() {
        core->pipeline.pool->set_targets(core->content.epoch, core->content.content_gen, core->content.source, {});
        while (core->pipeline.pool->has_work())
            (void)core->pipeline.pool->outcomes().recv_for(std::chrono::milliseconds(50));
        core->pipeline.pending_outcomes.clear();
    }
    bool shown() const {
        return core->content.nav_target == core->content.displayed &&
               core->content.presented_epoch == core->content.epoch;
    }
    // Ticks until `done`: prefetch, take results in, and wait for the pool when there is nothing to do.
    void run_until(const std::function<bool()>& done) {
        while (!done()) {
            core->request_prefetch();
            core->drain_results();
            if (done()) return;
            if (!core->pipeline.pending_outcomes.empty()) continue;  // more uploads wait for the next tick
            auto o = core->pipeline.pool->outcomes().recv_for(std::chrono::seconds(60));
            if (!o) std::exit(2);
            core->pipeline.pending_outcomes.push_back(std::move(*o));
        }
    }
};

long rss_hwm_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
}
long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

// Every item resident as a fit image; the cursor back on 0.
std::unique_ptr<Rig> all_resident() {
    auto rig = Rig::open();
    AppCore& c = *rig->core;
    c.prefs.settings.full_res_radius = 0;
    rig->run_until([&] {
        for (std::size_t i = 0; i < kItems; ++i)
            if (!c.pipeline.ring.slot_for_rep(i, RepKind::Fit)) return false;
        return rig->shown();
    });
    rig->quiesce();
    return rig;
}

using Ns = std::chrono::duration<double, std::nano>;

// Each iteration times a Next onto a resident item and, right after, one plain redraw of the picture
// it shows, so that both meet the same machine load.
void BM_NextOntoResident(benchmark::State& state) {
    auto rig = all_resident();
    AppCore& c = *rig->core;
    double engine_ns = 0, whole_ns = 0, redraw_ns = 0;
    for (auto _ : state) {
        if (c.content.playlist.cursor + 1 >= static_cast<std::int64_t>(kItems))
            c.content.playlist = Playlist(kItems, 0);
        c.pipeline.stage_times.enable();  // empties the table
        const auto t0 = std::chrono::steady_clock::now();
        rig->step();
        const auto t1 = std::chrono::steady_clock::now();
        glFinish();
        const auto t2 = std::chrono::steady_clock::now();
        c.draw();
        glFinish();
        const auto t3 = std::chrono::steady_clock::now();
        const auto& render = c.pipeline.stage_times.samples().at("render");
        // The step's own work: everything but submitting its frame (and the GPU finishing it).
        engine_ns += Ns(t1 - t0).count() - render.front() * 1e6;
        whole_ns += Ns(t2 - t0).count();
        redraw_ns += Ns(t3 - t2).count();
        if (!rig->shown()) state.SkipWithError("not resident");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["engine_us"] = engine_ns / n / 1e3;
    state.counters["whole_ms"] = whole_ns / n / 1e6;
    state.counters["redraw_ms"] = redraw_ns / n / 1e6;
    state.counters["whole_vs_redraw"] = whole_ns / redraw_ns;
}
BENCHMARK(BM_NextOntoResident)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// A decoded image of an item at the surface size, as the pool would deliver it.
decode::DecodedImage fitted_item(AppCore& c, std::size_t item) {
    const std::atomic<bool> cancel{false};
    auto image = decode_item_for(c.content.source, item, decode::FitBox{kW, kH}, false, Purpose::Display, cancel);
    if (!image) std::exit(3);
    return std::move(*image);
}

// Each iteration times a Next onto an item whose decode is waiting (the step and the intake that
// uploads and shows it) and, right after, one upload of the same image into a slot plus one redraw.
void BM_NextOntoDecodedNotUploaded(benchmark::State& state) {
    auto rig = Rig::open();
    AppCore& c = *rig->core;
    c.prefs.settings.full_res_radius = 0;
    rig->run_until([&] { return rig->shown(); });
    rig->quiesce();
    const decode::DecodedImage image = fitted_item(c, 1);
    const std::size_t spare = c.pipeline.ring.capacity() - 1;  // a slot the engine leaves alone here
    const SlotIdentity spare_id{1000, c.content.content_gen, RepKind::Fit};
    double step_ns = 0, ref_ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        c.content.playlist = Playlist(kItems, 0);
        c.content.nav_target = 0;
        c.try_present_target();
        if (auto slot = c.pipeline.ring.slot_for_rep(1, RepKind::Fit)) c.pipeline.ring.evict_slot(*slot);
        Outcome o;
        o.image = image;
        o.item = 1;
        o.fit_gen = c.content.epoch;
        o.content_gen = c.content.content_gen;
        o.rep = RepKind::Fit;
        o.fit = decode::FitBox{kW, kH};
        c.pipeline.pending_outcomes.push_back(std::move(o));
        glFinish();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        rig->step();
        c.drain_results();
        glFinish();
        const auto t1 = std::chrono::steady_clock::now();
        rig->renderer().upload_slot(spare, image.pixels, image.width, image.height, image.color, false, 1.0f, false,
                                    spare_id);
        rig->renderer().present_slot(spare, spare_id);
        c.draw();
        glFinish();
        const auto t2 = std::chrono::steady_clock::now();
        step_ns += Ns(t1 - t0).count();
        ref_ns += Ns(t2 - t1).count();
        if (!rig->shown()) state.SkipWithError("not shown");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["step_ms"] = step_ns / n / 1e6;
    state.counters["upload_redraw_ms"] = ref_ns / n / 1e6;
    state.counters["step_vs_upload_redraw"] = step_ns / ref_ns;
}
BENCHMARK(BM_NextOntoDecodedNotUploaded)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_HoldNextThroughAll(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const long rss0 = rss_kib();
        auto rig = Rig::open();
        AppCore& c = *rig->core;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        std::size_t shown = 0;
        rig->run_until([&] { return rig->shown(); });
        ++shown;
        while (c.content.playlist.cursor + 1 < static_cast<std::int64_t>(kItems)) {
            rig->step();
            rig->run_until([&] { return rig->shown(); });
            ++shown;
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["pictures_per_s"] = shown / secs;
        state.counters["peak_rss_above_start_MB"] = (rss_hwm_kib() - rss0) / 1024.0;
        state.counters["budgets_MB"] = (kRingBudget + kHostDecodeBudget) / 1e6;
    }
}
BENCHMARK(BM_HoldNextThroughAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A folder of `n` small JPEGs, hard links of three 640 x 480 files.
fs::path small_folder(std::size_t n) {
    const fs::path dir =
        fs::temp_directory_path() / ("kz-engine-bench-" + std::to_string(getpid())) / ("small-" + std::to_string(n));
    if (fs::exists(dir)) return dir;
    fs::create_directories(dir);
    std::vector<fs::path> originals;
    for (int k = 0; k < 3; ++k) {
        std::vector<std::uint8_t> px(std::size_t{640} * 480 * 4, static_cast<std::uint8_t>(60 + 60 * k));
        auto jpeg = decode::encode_jpeg_rgba8(px, 640, 480, 85);
        if (!jpeg) std::exit(1);
        originals.push_back(dir.parent_path() / ("small-orig-" + std::to_string(k) + ".jpg"));
        std::ofstream(originals.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
    }
    char name[32];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(name, sizeof name, "img%06zu.jpg", i);
        fs::create_hard_link(originals[i % 3], dir / name);
    }
    return dir;
}

// For the 100,000-item folder: when its first snapshot arrived, and how long the engine took it in.
double g_first_batch_ms = 0, g_batch_handled_ms = 0;
// From the start of the scan to the first picture on screen.
double first_picture_ms(const fs::path& dir) {
    auto host = render::HeadlessGlHost::create(kW, kH);
    if (!host) std::exit(1);
    auto core = AppCore::headless(kW, kH, 1.0f);
    core->install_decode_pool(host_decode_workers(), kHostDecodeBudget, decode_item_for);
    core->pipeline.sync_decode = decode_item_cancellable;
    const std::vector<std::uint8_t> first(4, 0);
    auto renderer = render::GlRenderer::create(**host, {first, 1, 1, {}, 1.0f, false});
    if (!renderer) std::exit(1);
    core->attach_renderer(std::move(*renderer));
    core->handle(CoreEvent{CoreEvent::Resized{kW, kH, 1.0f}});
    core->handle(CoreEvent{CoreEvent::Tick{std::chrono::steady_clock::now() + std::chrono::seconds(1)}});

    const auto t0 = std::chrono::steady_clock::now();
    source::ScanProgress progress;
    auto [tx, rx] = kz::channel<source::ScanMessage>();
    source::ScanRequest request;
    request.folders = {dir};
    request.root = dir;
    request.scan_root = dir;
    request.generation = 1;
    std::thread scan([request, progress, tx = std::move(tx)]() mutable {
        source::scan::stream_scan(std::move(request), progress, std::move(tx));
    });
    AppCore& c = *core;
    auto shown = [&] {
        return c.content.nav_target && c.content.displayed == c.content.nav_target &&
               c.content.presented_epoch == c.content.epoch;
    };
    while (!shown()) {
        while (auto m = rx.try_recv()) {
            if (m->second.kind == source::ScanUpdate::Kind::Snapshot) {
                const auto tb = std::chrono::steady_clock::now();
                if (!g_first_batch_ms) g_first_batch_ms = std::chrono::duration<double, std::milli>(tb - t0).count();
                c.handle(CoreEvent{CoreEvent::ScanBatch{std::move(m->second.snapshot)}});
                if (!g_batch_handled_ms)
                    g_batch_handled_ms =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tb).count();
            } else
                c.handle(CoreEvent{CoreEvent::ScanEnded{}});
        }
        c.handle(CoreEvent{CoreEvent::Tick{std::chrono::steady_clock::now() + std::chrono::seconds(1)}});
        if (shown()) break;
        if (c.pipeline.pending_outcomes.empty())
            if (auto o = c.pipeline.pool->outcomes().recv_for(std::chrono::milliseconds(1)))
                c.pipeline.pending_outcomes.push_back(std::move(*o));
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    progress.request_cancel();
    scan.join();
    c.detach_renderer();
    return ms;
}

void BM_OpenFolderFirstPicture(benchmark::State& state) {
    const fs::path one = small_folder(1);
    const fs::path many = small_folder(100'000);
    double one_ms = 0, many_ms = 0;
    for (auto _ : state) {
        one_ms += first_picture_ms(one);
        g_first_batch_ms = g_batch_handled_ms = 0;
        many_ms += first_picture_ms(many);
        state.counters["100k_first_snapshot_ms"] = g_first_batch_ms;
        state.counters["100k_snapshot_taken_in_ms"] = g_batch_handled_ms;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["one_item_ms"] = one_ms / n;
    state.counters["100k_items_ms"] = many_ms / n;
    state.counters["100k_vs_one"] = many_ms / one_ms;
}
BENCHMARK(BM_OpenFolderFirstPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_IdleTickEmpty(benchmark::State& state) {
    auto core = AppCore::headless(kW, kH, 1.0f);
    Instant t = core->now();
    for (auto _ : state) {
        t += std::chrono::milliseconds(16);
        core->handle(CoreEvent{CoreEvent::Tick{t}});
        core->effects.clear();
    }
}
BENCHMARK(BM_IdleTickEmpty)->Unit(benchmark::kMicrosecond);

void BM_IdleTickSettled(benchmark::State& state) {
    auto rig = all_resident();
    AppCore& c = *rig->core;
    Instant t = c.now();
    for (auto _ : state) {
        t += std::chrono::milliseconds(16);
        c.handle(CoreEvent{CoreEvent::Tick{t}});
        c.effects.clear();
    }
    state.counters["work_pending"] = c.work_pending();
}
BENCHMARK(BM_IdleTickSettled)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The main road as a user meets it, through the shell's handle on the real decode pool and the
// renderer on the headless EGL host (llvmpipe here), driven the way the shell's frame pump drives it:
// a tick whenever the engine has work or asked for a wake, a frame whenever it asks for one, keys as
// the window delivers them, each frame timed until the rasteriser has finished it (as the window's buffer
// swap waits for it). Each figure is read beside its reference in the same run:
// - open a folder of 60 JPEGs of 6000 x 4000 at 1920 x 1080, wait 3 s, press Next: the time until the
//   next picture is on screen, against a later Next onto a resident item (target: at most 1.2x);
// - a settled picture on a 500-item folder: ticks (wakes) per second and the process's CPU over 10 s
//   (targets: at most 1 wake a second and 0.2 % of a core);
// - Space held at a key-repeat rate of 30 a second through the 60 pictures, with the settings' ramp
//   (from 2 pictures a second to the top rate over 5 s) and with no ramp: the longest GUI-thread stall
//   (a tick, a key or a frame; target 16 ms), and how long the hold took against how long it would
//   take if every picture were shown the tick the hold asks for it or the tick the pool, decoding
//   alone at its own rate, could have it ready, whichever is later (target at least 0.9x: a hold
//   cannot go faster than it asks, so the pool's rate alone is no yardstick while the ramp is slower);
//   beside them the GUI thread's CPU and page faults per picture shown (fresh texture memory is what
//   most of that CPU goes to here), and its time per picture shown in frames, in ticks and, within
//   those, in making new texture storage; and the cores the pool's decodes had, alone and during the
//   hold, beside the CPU per picture shown of the rasteriser's threads and of the page warmer, which
//   share the same cores with them here;
// - the same hold with 3 workers, once with the decodes' cancel flags honoured and once with them
//   ignored (every decode runs to its end, as before decoders looked at the flag): the display decodes
//   that were wasted (started during the hold and superseded, or of a picture never shown), the worker
//   time and CPU they took, and the process's CPU over the hold (target: the waste at least halved).
#include <benchmark/benchmark.h>
#include "render/gl_api.h"
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "bridge/app_core_handle.h"
#include "cpu_time.h"
#include "decode/jpeg_encoder.h"
#include "egl_shell.h"
#include "engine/app_core.h"
#include "engine/timing.h"
#include "render/gl_renderer.h"
#include "render/headless_gl_host.h"
#include "shell/heap_tuning.h"
#include "source/fs_source.h"

namespace {

namespace fs = std::filesystem;
using namespace kz;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr std::uint32_t kW = bench::EglShell::kWidth, kH = bench::EglShell::kHeight;
constexpr auto kPumpPeriod = bench::EglShell::kPumpPeriod;

fs::path scratch() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("kz-main-road-bench-" + std::to_string(getpid()));
        fs::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("kz-main-road-bench-" + std::to_string(getpid())), ec);
        });
        return d;
    }();
    return dir;
}

// `n` JPEGs of w x h: three different pictures, hard-linked under the other names.
fs::path folder(std::size_t n, std::uint32_t w, std::uint32_t h) {
    const fs::path dir = scratch() / (std::to_string(n) + "-" + std::to_string(w) + "x" + std::to_string(h));
    if (fs::exists(dir)) return dir;
    fs::create_directories(dir);
    std::vector<fs::path> pictures;
    for (std::uint32_t k = 0; k < 3; ++k) {
        std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                auto* p = &px[(std::size_t{y} * w + x) * 4];
                p[0] = static_cast<std::uint8_t>(x * 255u / w + k * 80);
                p[1] = static_cast<std::uint8_t>(y * 255u / h);
                p[2] = static_cast<std::uint8_t>((x ^ y) >> 4);
                p[3] = 255;
            }
        auto jpeg = decode::encode_jpeg_rgba8(px, w, h, 90);
        if (!jpeg) std::exit(1);
        pictures.push_back(dir.parent_path() / (dir.filename().string() + "-" + std::to_string(k) + ".jpg"));
        std::ofstream(pictures.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    }
    char name[32];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(name, sizeof name, "img%04zu.jpg", i);
        fs::create_hard_link(pictures[i % 3], dir / name);
    }
    return dir;
}

double cpu_seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
double process_cpu_seconds() { return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID); }
// Page faults this thread has taken: on this machine each costs some 15 us, so a texture in fresh
// memory (a 1620 x 1080 fit is some 1,700 pages) costs the GUI thread tens of milliseconds.
long thread_page_faults() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_minflt + ru.ru_majflt;
}

using Shell = bench::EglShell;

void BM_FirstNextAfterOpening(benchmark::State& state) {
    const fs::path dir = folder(60, 6000, 4000);
    double first = 0, later = 0;
    std::map<std::string, double> first_calls, later_calls;  // the longest call of each kind in each
    for (auto _ : state) {
        Shell shell;
        shell.open(dir);
        shell.run_for(3.0);
        shell.longest_by_kind.clear();
        first += shell.next_ms();
        for (const auto& [kind, ms] : shell.longest_by_kind) first_calls[kind] = std::max(first_calls[kind], ms);
        shell.run_for(3.0);  // the next one is decoded ahead by now
        shell.longest_by_kind.clear();
        later += shell.next_ms();
        for (const auto& [kind, ms] : shell.longest_by_kind) later_calls[kind] = std::max(later_calls[kind], ms);
    }
    for (const auto& [kind, ms] : first_calls) state.counters["first_longest_" + kind + "_ms"] = ms;
    for (const auto& [kind, ms] : later_calls) state.counters["later_longest_" + kind + "_ms"] = ms;
    const double n = static_cast<double>(state.iterations());
    state.counters["first_next_ms"] = first / n;
    state.counters["later_next_ms"] = later / n;
    state.counters["first_vs_later"] = first / later;
}
BENCHMARK(BM_FirstNextAfterOpening)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_IdleWithASettledPicture(benchmark::State& state) {
    const fs::path dir = folder(500, 1600, 1200);
    for (auto _ : state) {
        Shell shell;
        shell.open(dir);
        shell.run_for(60, [&] { return shell.shown() && !shell.running() && !shell.core().content.dir_scan; });
        shell.run_for(2.0);  // whatever was still due
        const std::size_t ticks0 = shell.ticks;
        const double cpu0 = process_cpu_seconds();
        const auto t0 = Clock::now();
        shell.run_for(10.0);
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        state.counters["wakes_per_s"] = static_cast<double>(shell.ticks - ticks0) / secs;
        state.counters["cpu_pct_of_core"] = (process_cpu_seconds() - cpu0) / secs * 100.0;
        state.counters["work_pending"] = shell.handle->work_pending();
    }
}
BENCHMARK(BM_IdleWithASettledPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// What the pool alone decodes per second: the fit images of all 60 pictures, wanted at once; and the
// cores the process took meanwhile (its CPU over the wall time), nearly all of it the decodes'.
struct PoolAlone {
    double rate = 0;
    double cores = 0;
};
PoolAlone pool_fits_per_second(const fs::path& dir) {
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(dir)) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    const source::SharedSource source = std::make_shared<const source::FsSource>(paths);
    DecodePool pool(host_decode_workers(), kHostDecodeBudget, engine::decode_item_for);
    std::vector<decode_pool::Want> wants;
    for (std::size_t i = 0; i < paths.size(); ++i) wants.push_back({i, decode::FitBox{kW, kH}, true, Purpose::Display});
    const double cpu0 = process_cpu_seconds();
    const auto t0 = Clock::now();
    pool.set_targets(1, 1, source, wants);
    for (std::size_t got = 0; got < paths.size();) {
        if (auto o = pool.outcomes().recv_for(std::chrono::seconds(60)))
            ++got;
        else
            std::exit(2);
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return {static_cast<double>(paths.size()) / secs, (process_cpu_seconds() - cpu0) / secs};
}

// How long a hold from the first picture to picture `last` takes when each picture is shown at the
// first tick at which the hold asks for it (the engine's own pace, timed as the engine times it: from
// the press, the hold delay, then each move an advance interval after the picture before appeared) and
// the pool has it decoded (picture k ready k / pool_rate seconds after the press). The press shows
// picture 1 as soon as it is ready; a picture that lands shows that tick and the next move comes at a
// later tick.
double hold_reference_secs(const engine::AppCore& core, double pool_rate, std::size_t last) {
    using Ns = std::chrono::nanoseconds;
    const auto& settings = core.prefs.settings;
    const double delay = std::chrono::duration<double>(core.time.hold_delay).count();
    const auto ready = [&](std::size_t k, double t) { return static_cast<double>(k) / pool_rate <= t; };
    std::size_t target = 1;
    std::optional<double> shown_at;  // when the target appeared
    if (ready(target, 0)) shown_at = 0.0;
    for (double t = 0;;) {
        if (shown_at && target == last) return *shown_at;
        t += std::chrono::duration<double>(kPumpPeriod).count();
        if (!shown_at) {
            if (ready(target, t)) shown_at = t;
            continue;
        }
        if (t < delay) continue;
        const auto held = std::chrono::duration_cast<Ns>(std::chrono::duration<double>(t - delay));
        const Ns interval =
            engine::timing::advance_interval(held, settings.start_speed, settings.ramp_secs,
                                             static_cast<float>(settings.max_advance_rate), core.time.busy_interval);
        if (t < *shown_at + std::chrono::duration<double>(interval).count()) continue;
        ++target;
        shown_at.reset();
        if (ready(target, t)) shown_at = t;
    }
}

// Args: the hold's ramp in seconds (the settings' default is 5; with 0 the hold asks for the top rate
// from its first repeat, so the pool and the GUI thread set the pace), and whether the renderer keeps
// heap blocks warm for new texture storage (1, as the viewer does; 0 is the reference without them).
void BM_HoldSpaceThroughLargeJpegs(benchmark::State& state) {
    const fs::path dir = folder(60, 6000, 4000);
    for (auto _ : state) {
        const PoolAlone alone = pool_fits_per_second(dir);
        const double pool_rate = alone.rate;
        Shell shell;
        shell.core().prefs.settings.ramp_secs = static_cast<float>(state.range(0));
        shell.open(dir);
        shell.run_for(60, [&] { return shell.shown() && !shell.core().content.dir_scan; });
        shell.longest_ms = 0;
        shell.longest_by_kind.clear();
        shell.total_by_kind.clear();
        shell.core().pipeline.stage_times.enable();
        std::size_t shown = 1;
        std::optional<std::size_t> last = shell.core().content.displayed;
        const std::size_t sync0 = shell.sync_decodes;
        auto* gl = dynamic_cast<render::GlRenderer*>(shell.core().surface.renderer.get());
        if (gl) gl->set_storage_warming(state.range(1) != 0);
        const auto uploads0 = gl ? gl->upload_counts() : render::GlRenderer::UploadCounts{};
        const double gui_cpu0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        const double process_cpu0 = process_cpu_seconds();
        const double rasteriser_cpu0 = bench::threads_cpu_seconds("llvmpipe");
        const double warming_cpu0 = bench::threads_cpu_seconds("warm-pages");
        const long faults0 = thread_page_faults();
        const auto t0 = Clock::now();
        shell.hold_space_to(60, [&] {
            if (shell.core().content.displayed != last && shell.shown()) {
                last = shell.core().content.displayed;
                ++shown;
            }
        });
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        const double gui_cpu_ms = (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - gui_cpu0) * 1000.0;
        const double process_cpu_ms = (process_cpu_seconds() - process_cpu0) * 1000.0;
        const double rasteriser_cpu_ms = (bench::threads_cpu_seconds("llvmpipe") - rasteriser_cpu0) * 1000.0;
        const double warming_cpu_ms = (bench::threads_cpu_seconds("warm-pages") - warming_cpu0) * 1000.0;
        const double faults = static_cast<double>(thread_page_faults() - faults0);
        shell.key_up();
        state.counters["longest_stall_ms"] = shell.longest_ms;
        for (const auto& [kind, ms] : shell.longest_by_kind) state.counters["longest_" + kind + "_ms"] = ms;
        // The engine's own stages inside those calls (an upload inside a tick, a render inside a frame).
        for (const auto& [stage, ms] : shell.core().pipeline.stage_times.samples())
            if (!ms.empty() && stage.find("->") == std::string::npos)
                state.counters["longest_" + stage + "_ms"] = *std::max_element(ms.begin(), ms.end());
        state.counters["gui_cpu_ms_per_shown"] = gui_cpu_ms / static_cast<double>(shown);
        // The cores the process took over the hold and what of them the rasteriser's threads (the frames'
        // pixels) and the page warmer had; the rest is the pool's decodes (with the resampler's helpers).
        // A decode costs the same CPU in the hold as alone, so where the hold waits for the pool its
        // pace comes to about pool_cores_in_hold / pool_cores_alone of the reference's.
        state.counters["rasteriser_cpu_ms_per_shown"] = rasteriser_cpu_ms / static_cast<double>(shown);
        state.counters["warming_cpu_ms_per_shown"] = warming_cpu_ms / static_cast<double>(shown);
        state.counters["cores_in_hold"] = process_cpu_ms / 1000.0 / secs;
        state.counters["pool_cores_in_hold"] =
            std::max(process_cpu_ms - gui_cpu_ms - rasteriser_cpu_ms - warming_cpu_ms, 0.0) / 1000.0 / secs;
        state.counters["pool_cores_alone"] = alone.cores;
        state.counters["gui_page_faults_per_shown"] = faults / static_cast<double>(shown);
        state.counters["shown_per_s"] = static_cast<double>(shown) / secs;
        state.counters["pool_decodes_per_s"] = pool_rate;
        const double reference = hold_reference_secs(shell.core(), pool_rate, 59);
        state.counters["hold_s"] = secs;
        state.counters["asked_hold_s"] = reference;
        state.counters["shown_vs_asked"] = reference / secs;
        state.counters["sync_decodes_in_hold"] = static_cast<double>(shell.sync_decodes - sync0);
        // Uploads into textures already there (a slot's own, a spare) against those into new ones.
        if (gl) {
            state.counters["uploads_reused"] = static_cast<double>(gl->upload_counts().reused - uploads0.reused);
            state.counters["uploads_fresh"] = static_cast<double>(gl->upload_counts().fresh - uploads0.fresh);
            const auto fresh = gl->upload_counts().fresh - uploads0.fresh;
            state.counters["making_faults_per_fresh"] =
                static_cast<double>(gl->upload_counts().making_faults - uploads0.making_faults) /
                static_cast<double>(std::max<std::uint64_t>(fresh, 1));
        }
        // Where the GUI thread's time went, per picture shown: the frames, the ticks, and within the ticks
        // the calls that made new texture storage.
        for (const auto& [kind, ms] : shell.total_by_kind)
            state.counters[kind + "_ms_per_shown"] = ms / static_cast<double>(shown);
        if (gl)
            state.counters["making_ms_per_shown"] =
                Ms(gl->upload_counts().making - uploads0.making).count() / static_cast<double>(shown);
    }
}
BENCHMARK(BM_HoldSpaceThroughLargeJpegs)
    ->Args({5, 1})
    ->Args({5, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Every decode the pool ran: when it started, what for, how long it held its worker and its own
// thread's CPU (the resampler's helper threads are not counted), and whether its flag was up at the end.
struct DecodeLog {
    struct Entry {
        std::size_t item;
        Purpose purpose;
        Clock::time_point start;
        double wall_s, cpu_s;
        bool superseded;
    };
    std::mutex mu;
    std::vector<Entry> entries;
};

DecodeFn logged_decode(std::shared_ptr<DecodeLog> log, bool honour_cancel) {
    return [log, honour_cancel](const source::SharedSource& s, std::size_t item, std::optional<decode::FitBox> fit,
                                bool allow_preview, Purpose purpose, const std::atomic<bool>& cancel) {
        static const std::atomic<bool> never{false};
        const auto start = Clock::now();
        const double cpu0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        auto image = engine::decode_item_for(s, item, fit, allow_preview, purpose, honour_cancel ? cancel : never);
        const double cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        std::lock_guard lock(log->mu);
        log->entries.push_back({item, purpose, start, wall, cpu, cancel.load()});
        return image;
    };
}

struct HoldWaste {
    std::size_t decodes = 0, wasted = 0;
    double wasted_wall_s = 0, wasted_cpu_s = 0, process_cpu_s = 0, hold_s = 0, shown = 0;
};

HoldWaste hold_through(const fs::path& dir, bool honour_cancel) {
    auto log = std::make_shared<DecodeLog>();
    Shell shell(3, logged_decode(log, honour_cancel));
    shell.open(dir);
    shell.run_for(60, [&] { return shell.shown() && !shell.core().content.dir_scan; });
    std::set<std::size_t> shown{*shell.core().content.displayed};
    const double cpu0 = process_cpu_seconds();
    const auto t0 = Clock::now();
    shell.hold_space_to(60, [&] {
        if (shell.shown()) shown.insert(*shell.core().content.displayed);
    });
    const auto t1 = Clock::now();
    HoldWaste out;
    out.process_cpu_s = process_cpu_seconds() - cpu0;
    out.hold_s = std::chrono::duration<double>(t1 - t0).count();
    out.shown = static_cast<double>(shown.size());
    shell.key_up();
    shell.run_for(60, [&] { return !shell.running(); });  // every decode started has reported
    std::lock_guard lock(log->mu);
    for (const auto& e : log->entries) {
        if (e.purpose != Purpose::Display || e.start < t0 || e.start >= t1) continue;
        ++out.decodes;
        if (!e.superseded && shown.contains(e.item)) continue;
        ++out.wasted;
        out.wasted_wall_s += e.wall_s;
        out.wasted_cpu_s += e.cpu_s;
    }
    return out;
}

void BM_HoldSpaceWastedDecodes(benchmark::State& state) {
    const fs::path dir = folder(60, 6000, 4000);
    for (auto _ : state) {
        const HoldWaste ignored = hold_through(dir, false);
        const HoldWaste honoured = hold_through(dir, true);
        for (const auto& [name, w] : {std::pair{"ignored", ignored}, std::pair{"honoured", honoured}}) {
            const std::string n(name);
            state.counters[n + "_decodes"] = static_cast<double>(w.decodes);
            state.counters[n + "_wasted"] = static_cast<double>(w.wasted);
            state.counters[n + "_wasted_worker_s"] = w.wasted_wall_s;
            state.counters[n + "_wasted_cpu_s"] = w.wasted_cpu_s;
            state.counters[n + "_process_cpu_s"] = w.process_cpu_s;
            state.counters[n + "_shown_per_s"] = w.shown / w.hold_s;
        }
        state.counters["wasted_worker_ratio"] = honoured.wasted_wall_s / ignored.wasted_wall_s;
        state.counters["wasted_cpu_ratio"] = honoured.wasted_cpu_s / ignored.wasted_cpu_s;
        state.counters["process_cpu_per_shown_ratio"] =
            (honoured.process_cpu_s / honoured.shown) / (ignored.process_cpu_s / ignored.shown);
    }
}
BENCHMARK(BM_HoldSpaceWastedDecodes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    (void)kz::shell::tune_heap_for_frames();  // as the viewer's main does, which also goes on without
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

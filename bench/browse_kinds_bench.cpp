// What holds the memory while browsing a folder of 24 MP photos, by kind, on the main road: the
// shell's handle on the real decode pool and the renderer on the headless EGL host (whose textures are
// process memory, as on the software rasteriser), pumped as the shell's frame pump does, Space pressed
// at a fixed pace (KZ_BROWSE_PACE_MS, 1500 ms by default). After the 10th and the 100th photo and a
// settling pause (KZ_BROWSE_SETTLE_MS, 3000 ms) it prints the resident memory (VmRSS) and what the
// engine holds: the ring's textures by kind (screen-sized pictures, full-resolution images with their
// mips), the renderer's spare textures, decoded images waiting for upload or being uploaded, the
// recycled pixel buffers, and the C heap's free bytes not given back; the rest is code, libraries and
// everything else. Beside them, the time from each press to its picture on screen (median and
// longest), so that memory saved is not paid for in the next picture's wait.
//
// The photos are those bench_browse_memory makes in its cache folder ($KZ_BENCH_CACHE or
// ~/.cache/kz-bench/browse-24mp); run that first.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "render/gl_api.h"

#include "bridge/app_core_handle.h"
#include "decode/pixel_recycler.h"
#include "egl_shell.h"
#include "engine/app_core.h"
#include "render/gl_renderer.h"
#include "render/headless_gl_host.h"
#include "shell/heap_tuning.h"
#include "viewer_session.h"

namespace {

namespace fs = std::filesystem;
using namespace kz;
using Shell = bench::EglShell;
using Clock = Shell::Clock;
using Ms = Shell::Ms;
constexpr int kPhotos = 100;
constexpr double kMiB = 1024.0 * 1024.0;

double rss_mib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

struct Kinds {
    double rss = 0;
    std::size_t fit_count = 0, full_count = 0;
    double fit = 0, full = 0, spares = 0, waiting = 0, recycled = 0, heap_free = 0;
};

Kinds kinds(Shell& shell) {
    Kinds k;
    k.rss = rss_mib();
    const auto& p = shell.core().pipeline;
    auto* renderer = dynamic_cast<render::GlRenderer*>(shell.core().surface.renderer.get());
    const auto& slots = p.ring.slots();
    for (std::size_t s = 0; s < slots.size(); ++s) {
        if (!slots[s].is_resident()) continue;
        const double bytes = renderer ? static_cast<double>(renderer->slot_texture_bytes(s)) / kMiB : 0;
        if (slots[s].rep == RepKind::Fit) {
            ++k.fit_count;
            k.fit += bytes;
        } else {
            ++k.full_count;
            k.full += bytes;
        }
    }
    if (renderer) k.spares = static_cast<double>(renderer->spare_bytes()) / kMiB;
    for (const auto& o : p.pending_outcomes)
        if (o.image) k.waiting += static_cast<double>(o.image->pixels.size()) / kMiB;
    if (p.staged) k.waiting += static_cast<double>(p.staged->image.pixels.size()) / kMiB;
    k.recycled = static_cast<double>(decode::recycled_bytes()) / kMiB;
    const struct mallinfo2 mi = mallinfo2();
    k.heap_free = static_cast<double>(mi.fordblks) / kMiB;
    return k;
}

// The C heap's free bytes are those of its free lists: pages given back to the system stay on them, so
// they are a bound on what free heap the rest holds, not a share of it.
void print(const char* when, const Kinds& k) {
    const double known = k.fit + k.full + k.spares + k.waiting + k.recycled;
    std::printf(
        "%s: RSS %.0f MiB = ring %zu screen-sized %.0f + ring %zu full-resolution with mips %.0f + spare textures "
        "%.0f + decoded waiting/uploading %.0f + recycled buffers %.0f + the rest %.0f (free C heap, code, "
        "libraries, GL; the heap's free lists hold %.0f)\n",
        when, k.rss, k.fit_count, k.fit, k.full_count, k.full, k.spares, k.waiting, k.recycled, k.rss - known,
        k.heap_free);
}

}  // namespace

int main() {
    if (!kz::shell::tune_heap_for_frames()) std::fprintf(stderr, "heap thresholds refused\n");
    const fs::path dir = kz::bench::cache_dir() / "browse-24mp";
    std::vector<fs::path> photos;
    for (int k = 0; k < kPhotos; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "img%03d.jpg", k);
        photos.push_back(dir / name);
        if (!fs::exists(photos.back())) {
            std::fprintf(stderr, "%s is missing: bench_browse_memory makes the photos\n", photos.back().c_str());
            return 1;
        }
    }
    const auto pace = std::chrono::milliseconds(kz::bench::env_ms("KZ_BROWSE_PACE_MS", 1500));
    const auto settle = std::chrono::milliseconds(kz::bench::env_ms("KZ_BROWSE_SETTLE_MS", 3000));
    std::printf("%d photos of 6000 x 4000 at %u x %u; pace %lld ms, settle %lld ms; load %.2f\n", kPhotos,
                Shell::kWidth, Shell::kHeight, static_cast<long long>(pace.count()),
                static_cast<long long>(settle.count()), kz::bench::load_average());
    Shell shell;
    shell.handle->open_path(photos.front().string());
    shell.drain();
    shell.run_until(Clock::now() + std::chrono::seconds(60), [&] { return shell.shown(); });
    shell.run_until(Clock::now() + settle);
    std::vector<double> waits;
    auto next = Clock::now();
    for (int shown = 1; shown < kPhotos; ++shown) {
        next += pace;
        shell.run_until(next);
        const auto t0 = Clock::now();
        shell.press();
        shell.run_until(t0 + std::chrono::seconds(30), [&] { return shell.shown(); });
        waits.push_back(Ms(Clock::now() - t0).count());
        if (shown + 1 == 10 || shown + 1 == kPhotos) {
            shell.run_until(Clock::now() + settle);
            print(shown + 1 == 10 ? "after 10" : "after 100", kinds(shell));
            next = Clock::now();
        }
    }
    std::sort(waits.begin(), waits.end());
    std::printf("press to picture on screen: median %.1f ms, 90th %.1f ms, longest %.1f ms over %zu presses\n",
                waits[waits.size() / 2], waits[waits.size() * 9 / 10], waits.back(), waits.size());
    std::printf("load at the end %.2f\n", kz::bench::load_average());
    return 0;
}

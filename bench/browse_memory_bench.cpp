// Memory while browsing a folder of 24 MP photos, ours beside the peer viewers in one run.
//
// Each viewer is started on the first of 100 distinct 6000 x 4000 JPEGs (made once into a cache folder,
// $KZ_BENCH_CACHE or ~/.cache/kz-bench, and reused by later runs) and sent Space, its "next picture"
// key, with xdotool at a fixed pace (KZ_BROWSE_PACE_MS, 500 ms by default). After the 10th and after the
// 100th photo, and a settling pause (KZ_BROWSE_SETTLE_MS, 3000 ms) in which read-ahead ends, its resident
// memory (VmRSS) and its peak so far (VmHWM) are read from /proc/PID/status. The figures are printed per
// viewer and as ratios ours / peer, and the resident memory of each by the kind of mapping that holds
// it (see ByKind). With KZ_VORLA_BEFORE naming another build of vorla, that build runs
// too and ours / before is printed.
//
// Needs an X server with GL: tests/shell/run_under_xvfb.sh build/bench/bench_browse_memory
// (bench/install_peers.sh puts the peers beside it first). Memory is read, never timed, so the load of the
// machine changes the figures little, but the pace decides how far read-ahead gets: say the load with them.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "decode/jpeg_encoder.h"
#include "run_tool.h"
#include "viewer_session.h"

namespace {

using kz::bench::alive;
using kz::bench::cache_dir;
using kz::bench::env_ms;
using kz::bench::focus_window;
using kz::bench::load_average;
using kz::bench::on_path;
using kz::bench::status_kib;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr std::uint32_t kWidth = 6000, kHeight = 4000;
constexpr int kPhotos = 100;

std::string photo_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "img%03d.jpg", i);
    return name;
}

// 100 distinct photo-like 6000 x 4000 JPEGs at quality 92 with film grain, so that each file is about as
// large as a camera's: one base picture, each file's rows turned round by its own amount, one channel
// tinted and its own grain. Files already there are kept; each is written under a temporary name first.
fs::path photo_folder() {
    const fs::path dir = cache_dir() / "browse-24mp";
    fs::create_directories(dir);
    bool all = true;
    for (int k = 0; k < kPhotos && all; ++k) all = fs::exists(dir / photo_name(k));
    if (all) return dir;
    std::printf("making %d 6000 x 4000 JPEGs in %s (once)\n", kPhotos, dir.c_str());
    std::fflush(stdout);
    const std::size_t row = std::size_t{kWidth} * 4;
    std::vector<std::uint8_t> base(row * kHeight);
    std::vector<float> wave_x(std::size_t{kWidth} * 3), wave_y(std::size_t{kHeight} * 3);
    for (std::uint32_t x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c) wave_x[x * 3 + c] = static_cast<float>(80 * std::sin(x * 0.0011 * (c + 1)));
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (int c = 0; c < 3; ++c) wave_y[y * 3 + c] = static_cast<float>(30 * std::cos(y * 0.017 * (c + 1)));
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            auto* p = &base[y * row + std::size_t{x} * 4];
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(
                    std::clamp(120.0f + wave_x[x * 3 + c] * (0.6f + 0.4f * ((y >> 6) & 1)) + wave_y[y * 3 + c], 0.0f,
                               255.0f));
            p[3] = 255;
        }
    std::vector<std::uint8_t> px(base.size());
    for (int k = 0; k < kPhotos; ++k) {
        const fs::path path = dir / photo_name(k);
        if (fs::exists(path)) continue;
        const std::size_t shift = (std::size_t{kWidth} * k / kPhotos) * 4;
        std::uint32_t seed = 0x9e3779b9u * static_cast<std::uint32_t>(k + 1);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            const std::uint8_t* from = &base[y * row];
            std::uint8_t* to = &px[y * row];
            std::copy(from + shift, from + row, to);
            std::copy(from, from + shift, to + (row - shift));
            for (std::size_t i = 0; i < row; i += 4) {
                seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
                const int grain = static_cast<int>(seed & 31) - 16;
                for (int c = 0; c < 3; ++c)
                    to[i + c] = static_cast<std::uint8_t>(std::clamp(to[i + c] + grain, 0, 255));
                const int tint = k % 3;
                to[i + tint] = static_cast<std::uint8_t>(to[i + tint] / 2 + (k * 5) % 120);
            }
        }
        auto jpeg = kz::decode::encode_jpeg_rgba8(px, kWidth, kHeight, 92);
        if (!jpeg) {
            std::fprintf(stderr, "could not encode %s\n", path.c_str());
            std::exit(1);
        }
        const fs::path part = dir / ("part-" + photo_name(k));
        std::ofstream(part, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
        fs::rename(part, path);
    }
    return dir;
}

// Resident memory by the kind of mapping that holds it, from /proc/PID/smaps: the main thread's heap
// (textures a software rasteriser makes live there), the heaps of other threads (glibc gives each a
// reservation aligned to 64 MiB), other anonymous mappings of 16 MiB or more (blocks the C library
// mapped on their own: decoded full-resolution pictures, the driver's large buffers), code and other
// files mapped, and the rest (small anonymous mappings, stacks, shared memory with the X server).
struct ByKind {
    double main_heap = 0, thread_heaps = 0, large_blocks = 0, files = 0, rest = 0;
};

ByKind by_kind(pid_t pid) {
    ByKind k;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    double* into = &k.rest;
    for (std::string line; std::getline(in, line);) {
        unsigned long long begin = 0, end = 0;
        char perms[8] = {};
        unsigned long long offset = 0;
        char dev[16] = {};
        unsigned long long inode = 0;
        int name_at = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %15s %llu %n", &begin, &end, perms, &offset, dev, &inode,
                        &name_at) >= 6 &&
            line.find(':') > line.find(' ')) {
            const std::string name = name_at > 0 ? line.substr(static_cast<std::size_t>(name_at)) : std::string();
            constexpr unsigned long long kHeapAlign = 64ull << 20, kLarge = 16ull << 20;
            if (name == "[heap]")
                into = &k.main_heap;
            else if (name.empty() && begin % kHeapAlign == 0 && end - begin <= kHeapAlign)
                into = &k.thread_heaps;
            else if (name.empty() && end - begin >= kLarge)
                into = &k.large_blocks;
            else if (inode != 0 || name.starts_with("/"))
                into = &k.files;
            else
                into = &k.rest;
            continue;
        }
        if (line.starts_with("Rss:")) *into += std::stod(line.substr(4)) / 1024.0;
    }
    return k;
}

struct Sample {
    double rss_mib = -1;
    double hwm_mib = -1;
    ByKind kinds;
};

struct Run {
    std::string name;
    Sample at10, at100;
    std::string error;
};

Sample sample(pid_t pid) {
    return {status_kib(pid, "VmRSS:") / 1024.0, status_kib(pid, "VmHWM:") / 1024.0, by_kind(pid)};
}

Run browse(const std::string& name, const std::vector<std::string>& args, const fs::path& scratch) {
    Run out{name, {}, {}, {}};
    const fs::path home = kz::bench::scratch_home(scratch, name);
    const pid_t pid = kz::bench::spawn_tool(args);
    if (pid < 0) return {name, {}, {}, "could not start " + args.front()};
    const auto pace = std::chrono::milliseconds(env_ms("KZ_BROWSE_PACE_MS", 500));
    const auto settle = std::chrono::milliseconds(env_ms("KZ_BROWSE_SETTLE_MS", 3000));
    if (!focus_window(pid)) out.error = "no window took the keyboard focus";
    if (out.error.empty()) std::this_thread::sleep_for(settle);  // the first picture and its read-ahead
    auto next = std::chrono::steady_clock::now();
    for (int shown = 1; shown < kPhotos && out.error.empty(); ++shown) {
        if (!alive(pid)) {
            out.error = "ended after " + std::to_string(shown) + " photos";
            break;
        }
        next += pace;
        std::this_thread::sleep_until(next);
        kz::bench::run_tool({"xdotool", "key", "space"});
        if (shown + 1 == 10 || shown + 1 == kPhotos) {
            std::this_thread::sleep_for(settle);
            if (!alive(pid)) {
                out.error = "ended after " + std::to_string(shown + 1) + " photos";
                break;
            }
            (shown + 1 == 10 ? out.at10 : out.at100) = sample(pid);
            next = std::chrono::steady_clock::now();
        }
    }
    kill(pid, SIGKILL);  // only the child this run started
    waitpid(pid, nullptr, 0);
    fs::remove_all(home);
    return out;
}

}  // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X server: run tests/shell/run_under_xvfb.sh build/bench/bench_browse_memory\n");
        return 1;
    }
    if (!on_path("xdotool")) {
        std::fprintf(stderr, "xdotool is missing\n");
        return 1;
    }
    const fs::path dir = photo_folder();
    const std::string first = (dir / photo_name(0)).string();
    std::vector<std::string> files;
    for (int k = 0; k < kPhotos; ++k) files.push_back((dir / photo_name(k)).string());
    const fs::path scratch = fs::temp_directory_path() / ("kz-browse-bench-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    std::printf("%d photos of 6000 x 4000, %ju bytes the first; pace %ld ms, settle %ld ms; load %.2f\n", kPhotos,
                static_cast<std::uintmax_t>(fs::file_size(first)), env_ms("KZ_BROWSE_PACE_MS", 500),
                env_ms("KZ_BROWSE_SETTLE_MS", 3000), load_average());
    std::vector<Run> runs;
    runs.push_back(browse("ours", {KZ_VORLA, first}, scratch));
    if (const char* before = std::getenv("KZ_VORLA_BEFORE"); before && *before)
        runs.push_back(browse("before", {before, first}, scratch));
    for (const char* peer : {"nsxiv", "feh"}) {
        if (!on_path(peer)) {
            std::printf("%s is not installed: bench/install_peers.sh installs the peers\n", peer);
            continue;
        }
        std::vector<std::string> args = {peer};
        if (std::string(peer) == "feh") args.push_back("--scale-down");
        args.insert(args.end(), files.begin(), files.end());
        runs.push_back(browse(peer, args, scratch));
    }
    fs::remove_all(scratch);
    std::printf("%-8s %12s %12s %12s %12s\n", "viewer", "RSS@10 MiB", "peak@10", "RSS@100 MiB", "peak@100");
    for (const Run& r : runs) {
        if (!r.error.empty()) {
            std::printf("%-8s %s\n", r.name.c_str(), r.error.c_str());
            continue;
        }
        std::printf("%-8s %12.0f %12.0f %12.0f %12.0f\n", r.name.c_str(), r.at10.rss_mib, r.at10.hwm_mib,
                    r.at100.rss_mib, r.at100.hwm_mib);
    }
    std::printf("resident by kind, MiB: main heap / other threads' heaps / blocks of 16 MiB+ mapped alone / files "
                "mapped / the rest\n");
    for (const Run& r : runs) {
        if (!r.error.empty()) continue;
        for (const auto& [when, at] : {std::pair{"10", &r.at10}, std::pair{"100", &r.at100}})
            std::printf("%-8s after %-3s %6.0f / %6.0f / %6.0f / %6.0f / %6.0f\n", r.name.c_str(), when,
                        at->kinds.main_heap, at->kinds.thread_heaps, at->kinds.large_blocks, at->kinds.files,
                        at->kinds.rest);
    }
    const Run& ours = runs.front();
    for (std::size_t i = 1; i < runs.size() && ours.error.empty(); ++i) {
        const Run& peer = runs[i];
        if (!peer.error.empty() || peer.at10.rss_mib <= 0 || peer.at100.rss_mib <= 0) continue;
        std::printf("ours / %-7s RSS@10 %.2fx  peak@10 %.2fx  RSS@100 %.2fx  peak@100 %.2fx\n", peer.name.c_str(),
                    ours.at10.rss_mib / peer.at10.rss_mib, ours.at10.hwm_mib / peer.at10.hwm_mib,
                    ours.at100.rss_mib / peer.at100.rss_mib, ours.at100.hwm_mib / peer.at100.hwm_mib);
    }
    std::printf("load at the end %.2f\n", load_average());
    return ours.error.empty() ? 0 : 1;
}

// Peak memory of a long mixed session, beside the sum the budgets allow.
//
// A folder (made once into $KZ_BENCH_CACHE or ~/.cache/kz-bench/mixed, and reused) holds 24 JPEGs of
// 6000 x 4000, 8 GIFs (1920 x 1080, 150 frames) and 8 videos of 3840 x 2160 (an H.264 MKV, which the
// engine decodes itself, and an MP4, which the file player plays, 4 names each), interleaved. vorla is
// started on the first item and driven with xdotool as a user would: each photo is looked at for
// KZ_MIXED_PHOTO_MS (1500 ms), each GIF and video is played with P for KZ_MIXED_PLAY_MS (8000 ms);
// Space goes on, and at the end of the folder Backspace comes back, until KZ_MIXED_SECONDS (300) have
// passed. VmRSS and VmHWM are read from /proc every 250 ms.
//
// Printed: the resident memory with a 16 x 16 picture shown (the program and its libraries, a launch
// of its own), the peak and the largest RSS seen, and the sum the budgets allow on top: the image budget
// (1,500,000,000 bytes: the ring's textures with the video's and animations' pictures it is charged, the
// decodes in flight and the reused pixel buffers) and the thumbnail cache (256,000,000 bytes). With
// KZ_VORLA_BEFORE naming another build of vorla, that build runs the same session too.
//
// Needs an X server with GL: tests/shell/run_under_xvfb.sh build/bench/bench_mixed_session. Memory is
// read, never timed; the load decides how far read-ahead and decoding get in each dwell: say it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

constexpr double kImageBudget = 1'500'000'000.0;
constexpr double kThumbBudget = 256'000'000.0;
constexpr double kMiB = 1024.0 * 1024.0;

enum class Kind { Photo, Gif, Video };

struct Item {
    fs::path path;
    Kind kind;
};

// The folder's items in name order. Sources are made once by ffmpeg; the folder's names are links to them.
std::vector<Item> mixed_folder() {
    const fs::path src = cache_dir() / "mixed-src";
    const fs::path dir = cache_dir() / "mixed";
    fs::create_directories(dir);
    std::vector<fs::path> photos;
    for (int k = 0; k < 6; ++k) {
        const std::string name = "photo" + std::to_string(k) + ".jpg";
        const std::string filter = "testsrc2=s=6000x4000:r=1,hue=h=" + std::to_string(k * 60) + ",noise=alls=12:allf=t";
        photos.push_back(kz::bench::ffmpeg_clip(src, name, {"-f", "lavfi", "-i", filter, "-frames:v", "1", "-q:v", "3"}));
    }
    const fs::path gif = kz::bench::ffmpeg_clip(
        src, "anim.gif", {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=15:d=10", "-vf", "split[a][b];[a]palettegen[p];[b][p]paletteuse"});
    const fs::path mkv = kz::bench::ffmpeg_clip(
        src, "clip.mkv", {"-f", "lavfi", "-i", "testsrc2=s=3840x2160:r=30:d=20", "-c:v", "libx264", "-preset", "ultrafast",
                          "-pix_fmt", "yuv420p"});
    const fs::path mp4 = kz::bench::ffmpeg_clip(
        src, "clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=3840x2160:r=30:d=20", "-c:v", "libx264", "-preset", "ultrafast",
                          "-pix_fmt", "yuv420p"});
    for (const auto& p : photos)
        if (p.empty()) return {};
    if (gif.empty() || mkv.empty() || mp4.empty()) return {};
    // 40 items: three photos, then a GIF or a video in turn.
    std::vector<Item> items;
    int photo = 0, other = 0;
    for (int i = 0; i < 40; ++i) {
        char name[32];
        const bool still = i % 5 < 3;
        Kind kind = Kind::Photo;
        fs::path from;
        std::string ext;
        if (still) {
            from = photos[static_cast<std::size_t>(photo++ % 6)];
            ext = ".jpg";
        } else {
            const int which = other++ % 4;
            kind = which == 1 || which == 3 ? Kind::Video : Kind::Gif;
            from = which == 1 ? mkv : which == 3 ? mp4 : gif;
            ext = from.extension().string();
        }
        std::snprintf(name, sizeof name, "item%02d", i);
        const fs::path to = dir / (name + ext);
        if (!fs::exists(to)) {
            std::error_code ec;
            fs::create_hard_link(from, to, ec);
            if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        }
        items.push_back({to, kind});
    }
    return items;
}

struct Run {
    std::string name;
    double first_mib = -1;  // RSS with a 16 x 16 picture shown: the program and its libraries
    double peak_mib = -1;   // VmHWM at the end
    double most_rss_mib = -1;
    int items_seen = 0;
    std::string error;
};

Run session(const std::string& name, const std::string& program, const std::vector<Item>& items, const fs::path& tiny,
            const fs::path& scratch) {
    Run out;
    out.name = name;
    const fs::path home = kz::bench::scratch_home(scratch, name);
    // The program and its libraries: resident memory with a 16 x 16 picture shown.
    const pid_t small = kz::bench::spawn_tool({program, tiny.string()});
    if (small < 0) return {name, -1, -1, -1, 0, "could not start " + program};
    if (!focus_window(small)) out.error = "no window took the keyboard focus";
    std::this_thread::sleep_for(3s);
    out.first_mib = status_kib(small, "VmRSS:") / 1024.0;
    kill(small, SIGKILL);  // only the child this run started
    waitpid(small, nullptr, 0);
    const pid_t pid = kz::bench::spawn_tool({program, items.front().path.string()});
    if (pid < 0) return {name, -1, -1, -1, 0, "could not start " + program};
    if (!focus_window(pid)) out.error = "no window took the keyboard focus";
    std::this_thread::sleep_for(3s);
    std::atomic<bool> sampling{true};
    std::atomic<long> most_rss{0};
    std::thread sampler([&] {
        while (sampling) {
            most_rss = std::max<long>(most_rss, status_kib(pid, "VmRSS:"));
            std::this_thread::sleep_for(250ms);
        }
    });
    const auto photo_dwell = std::chrono::milliseconds(env_ms("KZ_MIXED_PHOTO_MS", 1500));
    const auto play_dwell = std::chrono::milliseconds(env_ms("KZ_MIXED_PLAY_MS", 8000));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(env_ms("KZ_MIXED_SECONDS", 300));
    std::size_t at = 0;
    int step = 1;
    while (out.error.empty() && std::chrono::steady_clock::now() < end) {
        if (!alive(pid)) {
            out.error = "ended after " + std::to_string(out.items_seen) + " items";
            break;
        }
        ++out.items_seen;
        if (items[at].kind == Kind::Photo) {
            std::this_thread::sleep_for(photo_dwell);
        } else {
            kz::bench::run_tool({"xdotool", "key", "p"});
            std::this_thread::sleep_for(play_dwell);
        }
        if (at + 1 == items.size()) step = -1;
        if (at == 0) step = 1;
        kz::bench::run_tool({"xdotool", "key", step > 0 ? "space" : "BackSpace"});
        at = static_cast<std::size_t>(static_cast<long>(at) + step);
    }
    sampling = false;
    sampler.join();
    if (alive(pid)) {
        out.peak_mib = status_kib(pid, "VmHWM:") / 1024.0;
        out.most_rss_mib = most_rss / 1024.0;
    } else if (out.error.empty()) {
        out.error = "ended";
    }
    kill(pid, SIGKILL);  // only the child this run started
    waitpid(pid, nullptr, 0);
    fs::remove_all(home);
    return out;
}

}  // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X server: run tests/shell/run_under_xvfb.sh build/bench/bench_mixed_session\n");
        return 1;
    }
    for (const char* tool : {"xdotool", "ffmpeg"})
        if (!on_path(tool)) {
            std::fprintf(stderr, "%s is missing\n", tool);
            return 1;
        }
    std::printf("making the mixed folder's sources once (4K clips, GIF, 24 MP photos)\n");
    std::fflush(stdout);
    const std::vector<Item> items = mixed_folder();
    if (items.empty()) {
        std::fprintf(stderr, "could not make the folder\n");
        return 1;
    }
    const fs::path scratch = fs::temp_directory_path() / ("kz-mixed-bench-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    std::printf("%zu items; photo %ld ms, play %ld ms, %ld s; load %.2f\n", items.size(),
                env_ms("KZ_MIXED_PHOTO_MS", 1500), env_ms("KZ_MIXED_PLAY_MS", 8000), env_ms("KZ_MIXED_SECONDS", 300),
                load_average());
    std::vector<Run> runs;
    const fs::path tiny = kz::bench::ffmpeg_clip(cache_dir() / "mixed-src", "tiny.png",
                                                 {"-f", "lavfi", "-i", "color=c=gray:s=16x16", "-frames:v", "1"});
    runs.push_back(session("ours", KZ_VORLA, items, tiny, scratch));
    if (const char* before = std::getenv("KZ_VORLA_BEFORE"); before && *before)
        runs.push_back(session("before", before, items, tiny, scratch));
    fs::remove_all(scratch);
    const double budgets = (kImageBudget + kThumbBudget) / kMiB;
    std::printf("%-8s %8s %12s %12s %12s %14s %10s\n", "viewer", "items", "base MiB", "max RSS MiB", "peak MiB",
                "allowed MiB", "peak/allow");
    for (const Run& r : runs) {
        if (!r.error.empty()) {
            std::printf("%-8s %s\n", r.name.c_str(), r.error.c_str());
            continue;
        }
        const double allowed = r.first_mib + budgets;
        std::printf("%-8s %8d %12.0f %12.0f %12.0f %14.0f %9.2fx\n", r.name.c_str(), r.items_seen, r.first_mib,
                    r.most_rss_mib, r.peak_mib, allowed, r.peak_mib / allowed);
    }
    if (runs.size() == 2 && runs[0].error.empty() && runs[1].error.empty() && runs[1].peak_mib > 0)
        std::printf("ours / before peak %.2fx\n", runs[0].peak_mib / runs[1].peak_mib);
    std::printf("load at the end %.2f\n", load_average());
    return runs.front().error.empty() ? 0 : 1;
}

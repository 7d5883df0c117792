// Dragging the scrubber over a video the engine renders, in real time: the shell's handle over an engine
// with the real decode pool, the producer thread and the recording renderer (no GPU), pumped as the shell
// pumps it. A 1080p H.264 MKV of 30 s with a key frame every 2 s, paused; five drags of 2 s each (20 % to
// 70 %, back to 25 %, ...), the pointer reporting at 120 Hz and the bar seeking at most every 60 ms, its
// first seek exact and the later ones to key frames, as the video bar does.
// - pictures shown during the drag (goal >= 8): with the drag's seeks landing on key frames, as the video
//   bar asks now, and with every seek exact, as before;
// - the settle after the release: from the exact seek at the release to its frame on the renderer,
//   median of five drags, beside the reference player's exact seek to the same places ("mpv --no-config
//   --vo=null --ao=null --hwdec=no", over its IPC socket), as a ratio (goal <= 1.5).
//
// Usage: bench_scrub. Needs ffmpeg (to make the clip) and mpv on PATH.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine_shell.h"
#include "mpv_ipc.h"
#include "run_tool.h"

namespace {

using kz::bench::load_average;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kz::engine::VideoPlayState;

const std::filesystem::path kDir = "/tmp/kz_scrub_bench";
constexpr double kLength = 30;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Drag {
    std::size_t pictures = 0;  // frames on the renderer while the knob moved
    double settle = 0;         // release -> the exact seek's frame on the renderer (seconds)
    bool ok = false;
};

// One drag from `from` to `to` (fractions) over two seconds, then the release.
Drag drag(kz::bench::EngineShell& shell, double from, double to, bool key_frames) {
    Drag d;
    const std::size_t before = shell.frames_uploaded();
    const auto start = Clock::now();
    auto next_report = start;
    std::optional<Clock::time_point> last_seek;
    double fraction = from;
    while (seconds_since(start) < 2.0) {
        const auto now = Clock::now();
        if (now >= next_report) {
            next_report += std::chrono::microseconds(8333);
            fraction = from + (to - from) * std::min(seconds_since(start) / 2.0, 1.0);
            if (!last_seek || now - *last_seek >= 60ms) {
                // As the bar asks: the drag's first seek exact, the later ones to key frames.
                const bool key_frame = key_frames && last_seek.has_value();
                last_seek = now;
                shell.handle->video_seek_fraction(static_cast<float>(fraction), key_frame);
                shell.drain();
            }
        }
        shell.pump();
    }
    d.pictures = shell.frames_uploaded() - before;
    const std::size_t seen = shell.frames_uploaded();
    const auto release = Clock::now();
    shell.handle->video_seek_fraction(static_cast<float>(to));
    shell.drain();
    d.ok = shell.pump_until([&] {
        const auto& v = shell.core().media.video;
        const bool landed = v && v->session() && !v->session()->session.pending_target();
        return landed && shell.frames_uploaded() > seen && shell.state() == VideoPlayState::Paused;
    });
    d.settle = seconds_since(release);
    return d;
}

}  // namespace

int main() {
    const auto clip = kz::bench::ffmpeg_clip(
        kDir, "scrub_1080p.mkv",
        {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=" + std::to_string(static_cast<int>(kLength)), "-c:v",
         "libx264", "-preset", "veryfast", "-g", "60", "-keyint_min", "60", "-sc_threshold", "0", "-pix_fmt",
         "yuv420p"});
    if (clip.empty()) {
        std::fprintf(stderr, "could not make the clip with ffmpeg\n");
        return 1;
    }
    std::printf("load average at start: %.1f\n", load_average());

    const double drags[][2] = {{0.2, 0.7}, {0.7, 0.25}, {0.1, 0.45}, {0.5, 0.9}, {0.85, 0.3}};
    std::vector<double> key_pictures, exact_pictures, settles;
    for (const bool key_frames : {true, false}) {
        kz::bench::EngineShell shell;
        if (!shell.open(clip)) {
            std::fprintf(stderr, "the clip did not open\n");
            return 1;
        }
        shell.key("P");
        shell.pump_until([&] { return shell.state() == VideoPlayState::Playing; });
        shell.key("P");
        shell.pump_until([&] { return shell.state() == VideoPlayState::Paused; });
        for (const auto& [from, to] : drags) {
            const Drag d = drag(shell, from, to, key_frames);
            if (!d.ok) {
                std::fprintf(stderr, "a drag's release never landed\n");
                continue;
            }
            (key_frames ? key_pictures : exact_pictures).push_back(static_cast<double>(d.pictures));
            if (key_frames) settles.push_back(d.settle);
        }
    }

    std::vector<double> theirs;
    kz::bench::MpvIpc mpv(kDir / "mpv.sock", clip, {"--vo=null", "--ao=null", "--hwdec=no", "--pause"});
    if (mpv.ok() && mpv.wait_for("playback-restart")) {
        for (const auto& [from, to] : drags) {
            (void)from;
            char command[128];
            std::snprintf(command, sizeof command, R"({"command":["seek",%.3f,"absolute+exact"]})", to * kLength);
            const auto at = Clock::now();
            if (!mpv.send(command) || !mpv.wait_for("playback-restart")) break;
            theirs.push_back(seconds_since(at));
        }
    }

    std::printf("pictures during a 2 s drag (1080p, 2 s GOP): key-frame seeks median %.0f (goal >= 8); every seek "
                "exact (before) median %.0f\n",
                median(key_pictures), median(exact_pictures));
    const auto list = [](const std::vector<double>& v) {
        std::string s;
        for (const double x : v) s += (s.empty() ? "" : " ") + std::to_string(static_cast<int>(x));
        return s;
    };
    std::printf("  per drag (20->70 %%, 70->25 %%, 10->45 %%, 50->90 %%, 85->30 %%): key frames %s; exact %s\n",
                list(key_pictures).c_str(), list(exact_pictures).c_str());
    std::printf("release -> exact frame: median %.0f ms of %zu", median(settles) * 1000, settles.size());
    if (theirs.empty())
        std::printf("; mpv could not be driven: no reference\n");
    else
        std::printf("; mpv exact seek median %.0f ms; ours / mpv %.2f (goal <= 1.5)\n", median(theirs) * 1000,
                    median(settles) / std::max(median(theirs), 1e-6));
    std::printf("load average at the end: %.1f\n", load_average());
    return 0;
}

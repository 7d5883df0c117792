// The engine's own video session end to end, in real time: the shell's handle over an engine with the
// real decode pool, the producer thread and the recording renderer (no GPU), pumped as the shell pumps it
// (a tick per 60 Hz frame while the engine has work or wants a wake within a frame, else asleep until
// its wake). Beside it the reference player on the same clips ("mpv --no-config --vo=null --ao=null
// --hwdec=no"), driven over its IPC socket. Clips are made once under /tmp/kz_video_session_bench.
//
// - Playback of D seconds (default 20; the first argument) at 1080p60 and at 4K60 H.264 MKV: frames
//   dropped as a share of the frames due, beside the player's frame-drop-count; the resident set during
//   4K playback above the start, its first and last quarters.
// - Open → first frame of a 1080p MKV (P to the first frame uploaded), beside the idle player's
//   loadfile to its first playback-restart; seek → landing frame (a paused seek to its frame on the renderer), median of
//   twelve, beside the player's exact seeks.
// - Paused: ticks per second and CPU share of a core over 5 s, once the queue has refilled, beside a loop
//   that only sleeps the same way (on a loaded virtual machine every wake-up is charged some CPU).
//
// Usage: bench_video_session [seconds of playback]. Needs ffmpeg (to make the clips) and mpv on PATH.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_shell.h"
#include "mpv_ipc.h"
#include "run_tool.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kz::engine::VideoPlayState;

const std::filesystem::path kDir = "/tmp/kz_video_session_bench";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double cpu_seconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::filesystem::path clip(const std::string& name, const std::string& size, int seconds, const char* gop) {
    return kz::bench::ffmpeg_clip(kDir, name,
                                  {"-f", "lavfi", "-i",
                                   "testsrc2=size=" + size + ":rate=60:duration=" + std::to_string(seconds), "-c:v",
                                   "libx264", "-preset", "superfast", "-g", gop, "-pix_fmt", "yuv420p"});
}

struct Playback {
    double due = 0;
    double dropped = 0;
    double rss_start_mb = 0, rss_first_mb = 0, rss_last_mb = 0;
    double cpu_share = 0;
};

Playback play(const std::filesystem::path& path, int seconds) {
    kz::bench::EngineShell shell;
    Playback out;
    if (!shell.open(path)) return out;
    const long rss0 = rss_kib();
    shell.key("P");
    const auto start = Clock::now();
    const double cpu0 = cpu_seconds();
    std::vector<long> rss;
    shell.pump_until(
        [&] {
            if (shell.ticks % 30 == 0) rss.push_back(rss_kib());
            const auto s = shell.state();
            return !s || *s == VideoPlayState::Ended || *s == VideoPlayState::Failed;
        },
        std::chrono::seconds(seconds * 3 + 30));
    const double wall = seconds_since(start);
    out.cpu_share = (cpu_seconds() - cpu0) / wall;
    if (const auto& v = shell.core().media.video; v && v->session())
        out.dropped = static_cast<double>(v->session()->session.dropped_frames());
    out.due = seconds * 60.0;
    out.rss_start_mb = rss0 / 1024.0;
    if (!rss.empty()) {
        const std::size_t q = std::max<std::size_t>(rss.size() / 4, 1);
        const auto mean = [](auto b, auto e) {
            double sum = 0;
            for (auto i = b; i != e; ++i) sum += static_cast<double>(*i);
            return e == b ? 0.0 : sum / static_cast<double>(e - b);
        };
        out.rss_first_mb = (mean(rss.begin(), rss.begin() + q) - rss0) / 1024.0;
        out.rss_last_mb = (mean(rss.end() - q, rss.end()) - rss0) / 1024.0;
    }
    return out;
}

// The player's dropped frames over the same playback, or negative when it could not be driven.
double mpv_dropped(const std::filesystem::path& path, int seconds) {
    kz::bench::MpvIpc mpv(kDir / "mpv.sock", path, {"--vo=null", "--ao=null", "--hwdec=no", "--keep-open=yes"});
    if (!mpv.ok() || !mpv.wait_for("playback-restart")) return -1;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    mpv.wait_for("\"eof-reached\"", 5s);
    const auto a = mpv.number("frame-drop-count");
    const auto b = mpv.number("decoder-frame-drop-count");
    if (!a && !b) return -1;
    return a.value_or(0) + b.value_or(0);
}

constexpr double kTargets[] = {7.95, 3.95, 9.95, 1.95, 7.95, 3.95, 9.95, 5.95, 1.95, 9.95, 3.95, 7.95};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const auto p1080 = clip("1080p60_" + std::to_string(seconds) + ".mkv", "1920x1080", seconds, "120");
    const auto p4k = clip("4k60_" + std::to_string(seconds) + ".mkv", "3840x2160", seconds, "120");
    const auto seek_clip = clip("1080p60_gop2.mkv", "1920x1080", 12, "120");
    if (p1080.empty() || p4k.empty() || seek_clip.empty()) {
        std::fprintf(stderr, "could not make the clips with ffmpeg\n");
        return 1;
    }
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    std::printf("load average at start: %.1f (the targets assume < 4)\n\n", load);

    for (const auto& [name, path] : {std::pair{"1080p60", p1080}, std::pair{"4K60", p4k}}) {
        const Playback ours = play(path, seconds);
        const double theirs = mpv_dropped(path, seconds);
        std::printf("%s, %d s: dropped %.0f of %.0f frames (%.2f %%), CPU %.0f %% of a core\n", name, seconds,
                    ours.dropped, ours.due, 100 * ours.dropped / std::max(ours.due, 1.0), 100 * ours.cpu_share);
        if (theirs >= 0)
            std::printf("  mpv dropped %.0f (%.2f %%)\n", theirs, 100 * theirs / std::max(ours.due, 1.0));
        else
            std::printf("  mpv could not be driven: no reference\n");
        if (std::string(name) == "4K60")
            std::printf("  RSS above the start: first quarter %.0f MB, last quarter %.0f MB (budget 190 MB + 150)\n",
                        ours.rss_first_mb, ours.rss_last_mb);
    }

    // Open to first frame, and seeks.
    std::vector<double> opens, seeks, mpv_opens, mpv_seeks;
    double paused_ticks = 0, paused_cpu = 0, idle_cpu = 0;
    for (int round = 0; round < 3; ++round) {
        kz::bench::EngineShell shell;
        if (!shell.open(seek_clip)) break;
        const std::size_t before = shell.frames_uploaded();
        const auto start = Clock::now();
        shell.key("P");
        if (!shell.pump_until([&] { return shell.frames_uploaded() > before; })) break;
        opens.push_back(seconds_since(start));
        shell.key("P");
        shell.pump_until([&] { return shell.state() == VideoPlayState::Paused; });
        if (round == 0) {
            for (const double t : kTargets) {
                const std::size_t seen = shell.frames_uploaded();
                const auto at = Clock::now();
                shell.handle->video_seek_fraction(static_cast<float>(t / 12.0));
                shell.drain();
                if (!shell.pump_until([&] {
                        return shell.frames_uploaded() > seen && shell.state() == VideoPlayState::Paused;
                    }))
                    break;
                seeks.push_back(seconds_since(at));
            }
            // Paused: how often the pump ticks and what it costs, once the queue has refilled.
            const auto settle = Clock::now();
            while (seconds_since(settle) < 2.0) shell.pump();
            const std::size_t ticks0 = shell.ticks;
            const double cpu0 = cpu_seconds();
            const auto t0 = Clock::now();
            while (seconds_since(t0) < 5.0) shell.pump();
            paused_ticks = static_cast<double>(shell.ticks - ticks0) / 5.0;
            paused_cpu = (cpu_seconds() - cpu0) / 5.0;
            // The same sleeps without the engine: what merely waking costs on this machine.
            const double idle0 = cpu_seconds();
            const auto i0 = Clock::now();
            while (seconds_since(i0) < 5.0) std::this_thread::sleep_for(100ms);
            idle_cpu = (cpu_seconds() - idle0) / 5.0;
        }

        // The player, started idle, loads the clip: its load to its first frame.
        kz::bench::MpvIpc mpv(kDir / "mpv.sock", {}, {"--vo=null", "--ao=null", "--hwdec=no", "--pause"});
        if (!mpv.ok()) continue;
        const auto load_at = Clock::now();
        if (!mpv.send(R"({"command":["loadfile",")" + seek_clip.string() + R"("]})") ||
            !mpv.wait_for("playback-restart"))
            continue;
        mpv_opens.push_back(seconds_since(load_at));
        if (round == 0) {
            for (const double t : kTargets) {
                char command[128];
                std::snprintf(command, sizeof command, R"({"command":["seek",%.2f,"absolute+exact"]})", t);
                const auto at = Clock::now();
                if (!mpv.send(command) || !mpv.wait_for("playback-restart")) break;
                mpv_seeks.push_back(seconds_since(at));
            }
        }
    }
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\nopen -> first frame (1080p): %.0f ms median (target <= 120); mpv load -> first frame %.0f ms; "
                "ratio %.2f\n",
                median(opens) * 1000, median(mpv_opens) * 1000, ratio(median(opens), median(mpv_opens)));
    std::printf("seek -> landing frame: %.0f ms median of %zu (target <= 150); mpv exact seek %.0f ms; ratio %.2f\n",
                median(seeks) * 1000, seeks.size(), median(mpv_seeks) * 1000, ratio(median(seeks), median(mpv_seeks)));
    std::printf("paused: %.1f ticks/s (target <= 2), %.2f %% of a core (target <= 0.5); a loop of the same "
                "sleeps alone %.2f %%\n",
                paused_ticks, 100 * paused_cpu, 100 * idle_cpu);
    return 0;
}

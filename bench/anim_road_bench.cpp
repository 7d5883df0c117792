// Animations on the engine's road in real time (the shell's handle, the real decode pool, the recording
// renderer, the shell's pump pacing), beside reference tools on the same files. Files are made once under
// /tmp/kz_anim_road_bench.
//
// - Landing on a GIF of about 2 MB: the still, then its first frames read ahead (the reader starts 250 ms
//   after the still is presented and waits once it has the window's frames), and P at that moment to the
//   first animated frame. The read-ahead part beside "ffmpeg -i x.gif -f null -" (its whole decode).
// - A 10 fps GIF playing for 10 s: ticks per second (the loop wakes at frame deadlines) and the process's
//   CPU, beside "mpv --no-config --vo=null --loop-file=inf" on it for 10 s.
// - A motion photo (a 1920 x 1080 JPEG and a 3 s 1080p30 HEVC clip of the same name): P to the first
//   frame of the clip, and how many frames came later than their deadline while it played.
// - Memory after landing on a photo whose companion is a 20 s 1080p30 clip and staying on it 3 s (no key
//   pressed), beside the same photo with no companion: resident MiB of a fresh child process each, and
//   the ratio.
//
// - A 300-frame 640 x 480 GIF: P the moment its still is on screen (before any read ahead) to its first
//   animated frame, beside "ffmpeg -i x.gif -frames:v 1 -f null -" (the first frame by a reference tool,
//   its start-up included), as a ratio.
// - A 400-frame 1920 x 1080 GIF (20 ms frames) played for 8 s in a fresh child process: its peak resident MiB, beside
//   the same child only landing on it.
//
// Usage: bench_anim_road. Needs ffmpeg (to make the files, with libx265) and mpv on PATH.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "engine_shell.h"
#include "run_tool.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::filesystem::path kDir = "/tmp/kz_anim_road_bench";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double cpu_of(int who) {
    rusage r{};
    getrusage(who, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Runs a tool to its end (or kills it after `limit`); its wall and CPU seconds, negative when it failed.
std::pair<double, double> run_measured(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    const double cpu0 = cpu_of(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    const pid_t pid = kz::bench::spawn_tool(args);
    if (pid < 0) return {-1, -1};
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() - start > limit) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, &status, 0);
            return {seconds_since(start), cpu_of(RUSAGE_CHILDREN) - cpu0};
        }
        std::this_thread::sleep_for(5ms);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, -1};
    return {seconds_since(start), cpu_of(RUSAGE_CHILDREN) - cpu0};
}

std::filesystem::path made(const std::string& name, const std::vector<std::string>& args) {
    return kz::bench::ffmpeg_clip(kDir, name, args);
}

// A folder holding only `files` (hard links or copies of made files), under kDir.
std::filesystem::path folder(const std::string& name, const std::vector<std::filesystem::path>& files) {
    const auto dir = kDir / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const auto& f : files) std::filesystem::copy_file(f, dir / f.filename());
    return dir;
}

// A /proc/self/status field in KiB ("VmRSS:", "VmHWM:"); -1 when absent.
long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    return -1;
}

// Lands on `photo` in a fresh child process and stays 3 s: its resident and peak resident MiB then, and
// the frames of the clip it holds decoded; negative when the child failed.
struct Landing {
    double rss_mib = -1;
    double peak_mib = -1;
    double frames_held = -1;
};
Landing landing_memory(const std::filesystem::path& photo) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::close(fds[0]);
        Landing out;
        {
            kz::bench::EngineShell shell(1920, 1080);
            if (shell.open(photo)) {
                const auto start = Clock::now();
                shell.pump_until([&] { return seconds_since(start) > 3.0; }, 10s);
                const auto& m = shell.core().media;
                std::size_t frames = m.prepared ? m.prepared->anim.frames.size() : 0;
                if (m.anim_stream) frames += m.anim_stream->frames.size();
                out = {status_kib("VmRSS:") / 1024.0, status_kib("VmHWM:") / 1024.0, static_cast<double>(frames)};
            }
            if (::write(fds[1], &out, sizeof out) != sizeof out) ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    Landing got;
    if (::read(fds[0], &got, sizeof got) != sizeof got) got = {};
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return got;
}

// Opens `gif` in a fresh child process, presses P unless `land_only`, and plays for `secs`: the peak
// resident MiB of the child; negative when it failed.
double playing_peak_mib(const std::filesystem::path& gif, bool land_only, double secs) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(fds[0]);
        double peak = -1;
        {
            kz::bench::EngineShell shell(1920, 1080);
            if (shell.open(gif)) {
                if (!land_only) shell.key("P");
                const auto start = Clock::now();
                shell.pump_until([&] { return seconds_since(start) > secs; }, std::chrono::seconds(60));
                peak = status_kib("VmHWM:") / 1024.0;
            }
            if (::write(fds[1], &peak, sizeof peak) != sizeof peak) ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    double got = -1;
    if (::read(fds[0], &got, sizeof got) != sizeof got) got = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return got;
}

bool playing(kz::bench::EngineShell& shell) {
    const auto& p = shell.core().media.playback;
    return p && p->playing;
}

}  // namespace

int main() {
    const auto still = made("still.jpg", {"-f", "lavfi", "-i", "testsrc2=size=640x480", "-frames:v", "1"});
    const auto big_gif = made("big.gif", {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=10:duration=8", "-vf",
                                          "split[a][b];[a]palettegen[p];[b][p]paletteuse"});
    const auto slow_gif = made("tenfps.gif", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=3"});
    const auto motion_jpg = made("IMG_0001.JPG", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080",
                                                         "-frames:v", "1"});
    const auto motion_mov = made("IMG_0001.MOV", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=3",
                                                         "-c:v", "libx265", "-preset", "ultrafast", "-tag:v", "hvc1",
                                                         "-pix_fmt", "yuv420p"});
    if (still.empty() || big_gif.empty() || slow_gif.empty() || motion_jpg.empty() || motion_mov.empty()) {
        std::fprintf(stderr, "could not make the files with ffmpeg\n");
        return 1;
    }
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    std::printf("load average at start: %.1f\n\n", load);

    // Landing on a photo with a long companion, in child processes forked before this one starts any thread.
    {
        const auto long_mov = made("LONG_0001.MOV", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=20",
                                                     "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        if (long_mov.empty()) {
            std::fprintf(stderr, "could not make the 20 s clip with ffmpeg\n");
            return 1;
        }
        const auto with = folder("companion", {motion_jpg});
        std::filesystem::copy_file(long_mov, with / "IMG_0001.MOV");
        const auto without = folder("alone", {motion_jpg});
        const Landing ours = landing_memory(with / motion_jpg.filename());
        const Landing reference = landing_memory(without / motion_jpg.filename());
        if (ours.rss_mib > 0 && reference.rss_mib > 0)
            std::printf("landing on a photo with a 20 s 1080p companion, 3 s, no key: %.0f MiB resident (peak %.0f), "
                        "%.0f frames held; the photo alone %.0f MiB (peak %.0f); with / alone %.2f\n\n",
                        ours.rss_mib, ours.peak_mib, ours.frames_held, reference.rss_mib, reference.peak_mib,
                        ours.rss_mib / reference.rss_mib);
        else
            std::printf("landing with a companion: a child failed\n\n");
    }

    // Playing a long 1080p GIF, in child processes forked before this one starts any thread.
    {
        const auto long_gif = made("long1080.gif", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=50:duration=8"});
        if (long_gif.empty()) {
            std::fprintf(stderr, "could not make the long GIF with ffmpeg\n");
            return 1;
        }
        const auto dir = folder("long", {long_gif});
        const double played = playing_peak_mib(dir / long_gif.filename(), false, 8.0);
        const double landed = playing_peak_mib(dir / long_gif.filename(), true, 8.0);
        if (played > 0 && landed > 0)
            std::printf(
                "400-frame 1920 x 1080 GIF (%.0f MB, 20 ms frames) played 8 s: peak %.0f MiB resident; landing on it "
                "only: peak %.0f MiB; played / landed %.2f\n\n",
                static_cast<double>(std::filesystem::file_size(long_gif)) / 1e6, played, landed, played / landed);
        else
            std::printf("long GIF: a child failed\n\n");
    }

    // A 300-frame GIF: P at once, to its first animated frame.
    {
        const auto gif300 = made("frames300.gif", {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30:duration=10"});
        if (gif300.empty()) {
            std::fprintf(stderr, "could not make the 300-frame GIF with ffmpeg\n");
            return 1;
        }
        const auto dir = folder("first", {gif300});
        std::vector<double> ours, reference;
        for (int round = 0; round < 5; ++round) {
            kz::bench::EngineShell shell(1280, 800);
            if (!shell.open(dir / gif300.filename())) return 1;
            const std::size_t shown = shell.frames_uploaded();
            const auto start = Clock::now();
            shell.key("P");
            if (!shell.pump_until([&] { return playing(shell) && shell.frames_uploaded() > shown; })) break;
            ours.push_back(seconds_since(start));
            const auto [wall, cpu] = run_measured(
                {"ffmpeg", "-nostdin", "-v", "error", "-i", gif300.string(), "-frames:v", "1", "-f", "null", "-"}, 60s);
            (void)cpu;
            if (wall > 0) reference.push_back(wall);
        }
        std::sort(ours.begin(), ours.end());
        std::sort(reference.begin(), reference.end());
        if (!ours.empty() && !reference.empty())
            std::printf(
                "300-frame 640 x 480 GIF (%.1f MB): P on landing -> first animated frame %.0f ms median; ffmpeg "
                "-frames:v 1 %.0f ms; ours / ffmpeg %.2f\n\n",
                static_cast<double>(std::filesystem::file_size(gif300)) / 1e6, ours[ours.size() / 2] * 1000,
                reference[reference.size() / 2] * 1000, ours[ours.size() / 2] / reference[reference.size() / 2]);
        else
            std::printf("300-frame GIF: no first frame or no reference\n\n");
    }

    // Landing on the big GIF.
    {
        const auto dir = folder("landing", {still, big_gif});
        std::vector<double> prepared, first;
        for (int round = 0; round < 3; ++round) {
            kz::bench::EngineShell shell(1280, 800);
            if (!shell.open(dir / still.filename())) return 1;
            shell.key("Space");
            const auto landed = Clock::now();
            if (!shell.pump_until([&] {
                    const auto& m = shell.core().media;
                    // Decoded whole, or its first frames read ahead and the reader waiting for play.
                    return m.prepared.has_value() || m.playback.has_value() ||
                           (m.image_stream && m.image_stream->gate->waiting());
                }))
                break;
            prepared.push_back(seconds_since(landed));
            const std::size_t shown = shell.frames_uploaded();
            shell.key("P");
            if (!shell.pump_until([&] { return playing(shell) && shell.frames_uploaded() > shown; })) break;
            first.push_back(seconds_since(landed));
        }
        const auto [ffmpeg_wall, ffmpeg_cpu] =
            run_measured({"ffmpeg", "-nostdin", "-v", "error", "-i", big_gif.string(), "-f", "null", "-"}, 60s);
        std::sort(prepared.begin(), prepared.end());
        std::sort(first.begin(), first.end());
        const double mb = static_cast<double>(std::filesystem::file_size(big_gif)) / (1 << 20);
        if (!first.empty()) {
            std::printf("landing on a %.1f MB GIF: read ahead after %.0f ms (delay 250 ms + decode %.0f ms), P there -> "
                        "first animated frame at %.0f ms (target <= 400)\n",
                        mb, prepared[prepared.size() / 2] * 1000, (prepared[prepared.size() / 2] - 0.25) * 1000,
                        first[first.size() / 2] * 1000);
            if (ffmpeg_wall > 0)
                std::printf("  ffmpeg -f null decode of the whole file %.0f ms; our read-ahead / ffmpeg %.2f\n",
                            ffmpeg_wall * 1000, (prepared[prepared.size() / 2] - 0.25) / ffmpeg_wall);
        } else {
            std::printf("landing on the GIF: no animated frame\n");
        }
    }

    // A 10 fps GIF playing for 10 s.
    {
        const auto dir = folder("playing", {slow_gif});
        kz::bench::EngineShell shell(1280, 800);
        if (!shell.open(dir / slow_gif.filename())) return 1;
        shell.key("P");
        shell.pump_until([&] { return playing(shell); });
        const std::size_t ticks0 = shell.ticks;
        const double cpu0 = cpu_of(RUSAGE_SELF);
        const auto start = Clock::now();
        while (seconds_since(start) < 10.0) shell.pump();
        const double ours_cpu = cpu_of(RUSAGE_SELF) - cpu0;
        const double tps = static_cast<double>(shell.ticks - ticks0) / seconds_since(start);
        const auto [mpv_wall, mpv_cpu] = run_measured(
            {"mpv", "--no-config", "--really-quiet", "--vo=null", "--ao=null", "--loop-file=inf", slow_gif.string()},
            10s);
        std::printf("\n10 fps GIF for 10 s: %.1f ticks/s (target <= 12), CPU %.2f %% of a core\n", tps,
                    ours_cpu * 10);
        if (mpv_cpu > 0)
            std::printf("  mpv --vo=null --loop-file=inf: CPU %.2f %% of a core; ours / mpv %.2f (target <= 1.5)\n",
                        mpv_cpu * 100 / mpv_wall, ours_cpu / mpv_cpu * mpv_wall / 10.0);
        else
            std::printf("  mpv did not run: no ratio\n");
    }

    // The motion photo.
    {
        const auto dir = folder("motion", {motion_jpg, motion_mov});
        std::vector<double> first;
        std::size_t late = 0, shown_total = 0;
        double worst = 0;
        std::vector<double> streamed;  // from the first frame to the whole clip received
        for (int round = 0; round < 3; ++round) {
            kz::bench::EngineShell shell(1280, 800);
            if (!shell.open(dir / motion_jpg.filename())) return 1;
            const std::size_t shown = shell.frames_uploaded();
            const auto start = Clock::now();
            shell.key("P");
            if (!shell.pump_until([&] { return playing(shell) && shell.frames_uploaded() > shown; })) break;
            first.push_back(seconds_since(start));
            // Each frame should be on screen by its deadline: the sum of the delays before it.
            const auto t0 = Clock::now();
            std::optional<double> complete;
            std::size_t index = shell.core().media.playback->index;
            double due = 0;
            shell.pump_until(
                [&] {
                    const auto& p = shell.core().media.playback;
                    if (!p || !p->playing) return true;
                    if (!complete && p->complete) complete = seconds_since(t0);
                    if (p->index != index) {
                        due += std::chrono::duration<double>(p->anim.frames[index].delay).count();
                        index = p->index;
                        ++shown_total;
                        // A frame counts as late when it arrives more than a 60 Hz frame after its deadline.
                        const double behind = seconds_since(t0) - due;
                        if (behind > 1.0 / 60 + 0.005) ++late;
                        worst = std::max(worst, behind);
                        if (index == 0) return true;  // wrapped: once through is enough
                    }
                    return false;
                },
                10s);
            if (complete) streamed.push_back(*complete);
        }
        std::sort(first.begin(), first.end());
        std::sort(streamed.begin(), streamed.end());
        if (!first.empty())
            std::printf("\nmotion photo, 1080p HEVC: P -> first frame %.0f ms median (target <= 150); %zu of %zu "
                        "frames later than their deadline, the latest by %.0f ms\n",
                        first[first.size() / 2] * 1000, late, shown_total, worst * 1000);
        if (first.empty())
            std::printf("\nmotion photo: no frame\n");
        else if (!streamed.empty())
            std::printf("  the whole 3 s clip streamed in %.2f s after the first frame (median)\n",
                        streamed[streamed.size() / 2]);
        else
            std::printf("  the clip never finished streaming within 10 s\n");
    }
    return 0;
}

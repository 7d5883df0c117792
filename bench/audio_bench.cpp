// Session audio in real time on SDL's dummy driver, which paces its callback like a device and needs no
// sound card. The player runs as the shell runs it (its decoder queue, the bridge's decoder over a file,
// the SDL output), with the GUI thread's queue drained by this program's loop.
// - play → first sound: from the player's creation with resume (StartVideoAudio, ResumeVideoAudio) to the
//   first frame of sound the device took; median of 10;
// - track switch → new track audible: from switch_track to the first frame of the new track taken;
// - underruns over 20 s of steady play (device callbacks that found the feed short);
// - CPU: the process's user + system time over 20 s of play, beside mpv --no-config --vo=null --ao=sdl on
//   the same file and driver for the same length, as a ratio, and as a share of one core.
//
// Usage: bench_audio [seconds of play, default 20]. Needs ffmpeg (to make the clip) and mpv on PATH.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "loop_queue.h"
#include "playback/session_audio_player.h"
#include "shell/players/audio_ports.h"

namespace {

using namespace kz;
using Clock = std::chrono::steady_clock;

using bench::LoopQueue;

LoopQueue main_queue;

std::shared_ptr<playback::SessionAudioPlayer> make_player(const std::filesystem::path& clip) {
    playback::SessionAudioDeps deps;
    auto out = audio::make_sdl_output();
    if (!out) {
        std::fprintf(stderr, "%s\n", out.error().c_str());
        std::exit(1);
    }
    deps.output = std::move(*out);
    deps.decoder_queue = std::make_shared<playback::SerialQueue>();
    deps.main = &main_queue;
    deps.open = [clip] { return playback::open_session_audio(decode::ffmpeg::VideoInput::from_path(clip)); };
    deps.warn = [](std::string_view t) { std::fprintf(stderr, "%.*s\n", static_cast<int>(t.size()), t.data()); };
    return playback::SessionAudioPlayer::create(1, false, std::move(deps));
}

// Runs the loop (top-ups every 10 ms, as the shell's timer and pump do) until `done` or `limit`.
template <class F>
bool loop_until(playback::SessionAudioPlayer* p, F done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) return false;
        main_queue.run();
        if (p) p->top_up();
        usleep(1000);
    }
    return true;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const auto dir = std::filesystem::temp_directory_path() / ("kz_audio_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto clip = dir / "two_tracks.mkv";
    const std::string make = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=f=440:d=" +
                             std::to_string(seconds + 5) + " -f lavfi -i sine=f=660:sample_rate=48000:d=" +
                             std::to_string(seconds + 5) + " -map 0 -map 1 -c:a aac -ac:a:0 2 '" + clip.string() + "'";
    if (std::system(make.c_str()) != 0) return 1;

    std::vector<double> first_sound, switch_audible;
    for (int i = 0; i < 10; ++i) {
        const auto t0 = Clock::now();
        auto p = make_player(clip);
        p->resume();
        if (!loop_until(p.get(), [&] { return p->output().consumed().frames > 0; }, std::chrono::seconds(5))) {
            std::fprintf(stderr, "no sound within 5 s\n");
            return 1;
        }
        first_sound.push_back(ms_since(t0));
        loop_until(p.get(), [] { return false; }, std::chrono::milliseconds(100));
        bool done = false;
        const auto t1 = Clock::now();
        p->switch_track(i % 2 ? 0 : 1, [&](bool) { done = true; });
        // The new schedule starts from 0 frames; its first taken frame is the new track heard.
        loop_until(p.get(), [&] { return done && p->sample().state == 1 && p->output().consumed().frames > 0; },
                   std::chrono::seconds(5));
        switch_audible.push_back(ms_since(t1));
        p->stop();
        loop_until(nullptr, [] { return false; }, std::chrono::milliseconds(20));
    }

    // Steady play: underruns and CPU.
    auto p = make_player(clip);
    p->resume();
    loop_until(p.get(), [&] { return p->sample().seconds > 1.0; }, std::chrono::seconds(5));
    const std::uint64_t underruns_before = p->underruns();
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    const auto t0 = Clock::now();
    // The shell's cadence: a top-up every 100 ms.
    while (ms_since(t0) < seconds * 1000.0) {
        main_queue.run();
        p->top_up();
        usleep(100'000);
    }
    const double ours_cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    const double wall = ms_since(t0) / 1000;
    const std::uint64_t underruns = p->underruns() - underruns_before;
    p->stop();
    p.reset();

    double mpv_cpu = -1;
    const std::string mpv = "SDL_AUDIODRIVER=dummy mpv --no-config --really-quiet --vo=null --ao=sdl --length=" +
                            std::to_string(seconds) + " '" + clip.string() + "' >/dev/null 2>&1";
    const double child0 = cpu_seconds(RUSAGE_CHILDREN);
    if (std::system(mpv.c_str()) == 0) mpv_cpu = cpu_seconds(RUSAGE_CHILDREN) - child0;

    std::printf("play -> first sound     median %.1f ms (of 10; target <= 150)\n", median(first_sound));
    std::printf("switch -> new track     median %.1f ms (of 10; target <= 200)\n", median(switch_audible));
    std::printf("underruns in %.0f s       %llu (target 0)\n", wall, static_cast<unsigned long long>(underruns));
    std::printf("audio path CPU          %.2f %% of a core (target <= 2 %%)\n", 100 * ours_cpu / wall);
    if (mpv_cpu > 0) {
        std::printf("mpv, same file/driver   %.2f %% of a core\n", 100 * mpv_cpu / wall);
        std::printf("ours / mpv              %.2f (target <= 1.5)\n", ours_cpu / mpv_cpu);
    } else {
        std::printf("mpv did not run: no ratio\n");
    }
    std::filesystem::remove_all(dir);
    return 0;
}

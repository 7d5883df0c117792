// The video bar's figures in the real window under X with software GL (Mesa's llvmpipe): the real model,
// engine, renderer and frame pump, the session audio on SDL's dummy driver, a 960 x 540 window with the
// info line (and so the bar) shown, and a 10 s 1080p30 H.264 Matroska clip (2 s between key frames, a
// tone) made once by ffmpeg in a temporary folder that goes at the end.
//
// Each frame of the clip carries its number as nine black or white blocks in a band across the middle
// of the picture. A thread of the benchmark reads one row through the band from the X server's frame
// buffer every 2 ms and decodes the number (screen_row.h), for our window and the reference's alike, so
// it counts the frames a person saw, not the frames a player meant to show; its CPU is not counted as
// ours.
// - Playback: frames dropped as a share of the frames due from the start of play to the end, and the
//   process's CPU over that time, beside the reference player on the same clip in a window of the same
//   size under the same X server ("mpv --no-config --vo=gpu --ao=null --hwdec=no --geometry=960x540";
//   --vo=x11 when its GL output will not start there), its CPU read from /proc, its own drop counts
//   and the frames it dropped on the screen. Our clip's clock follows its sound, and SDL's dummy driver
//   sleeps whole milliseconds for each buffer, so it runs a few per cent fast (the reference's --ao=null
//   keeps the wall's time): the frames that fall due beyond the link's refreshes are printed beside.
//   Also "--vo=gpu --gpu-sw=yes", the reference on the same software GL as ours, and the same with
//   "--ao=sdl" on SDL's dummy driver, whose clock its pictures then follow as ours do.
// - A 2 s drag of the scrubber (paused, mouse moves every 8 ms from 0.1 to 0.8): the seeks it sends, and
//   how long after the release the picture stops changing, beside the reference's exact seek to the same
//   place while paused (the command to its playback-restart).
// - Toasts: the same playback with a toast asked for every 1.5 s (each fades in and out), its dropped
//   frames beside the plain playback's.
// - Where the GL time goes: the CPU of the process's llvmpipe threads (all its GL work) per frame put on
//   the screen, ours beside the reference's, and the same for a bare QOpenGLWidget window of the same
//   size that only clears itself at the clip's rate: Qt's composition of a GL widget's window (its
//   texture, then the backing store blended over it), which every frame of ours pays on top of our own
//   draw. Ours less that is the share our renderer can change.
// The load average is printed at the start and the end: the targets assume a quiet machine.
//
// With a second argument of 60 the clip is 1080p60 for 5 s (the same 300 frames) instead of 1080p30 for 10 s.
// With a further argument of "file" the clip is an MP4 on the file player (libmpv), its first round played
// from its poster and each later one again from its end; "full" plays it full screen; "subtitle" gives it a
// sidecar SRT beside it whose cues follow one another from the first frame to the last (a line at the foot of
// the picture, its text changing every 2 s), shown by ours (C turns subtitles on) and by the reference
// ("--sub-file"), and prints how many of our frames mpv drew straight into the canvas. Three switches for
// the file player's start: with KZ_BENCH_STAMPS set, each play prints the frames the screen showed
// (number@ms from P) until two seconds after the first one after P; with KZ_BENCH_MPV_LOG=FILE, mpv's own
// log goes to FILE with its times, at KZ_BENCH_MPV_LEVEL (mpv's msg-level, default "all=v");
// KZ_BENCH_NO_REFERENCE leaves the reference player out.
// A busy machine: with `--hogs N`, N processes spin (`yes`) on the cores this one may run on for the whole
// run, ours and the reference's alike (run it under `taskset -c` for the player's cores). The file player's
// rounds then tell where their lost frames went, beside the reference's: dropped by mpv's video output as
// late, dropped by its decoder, or drawn and never seen.
// Each of the file player's rounds also prints the sound's delay the player wanted at P and at each change
// with its time, the frames never shown in each half second of the clip (ours and the reference's), and the
// CPU the rest of the machine took meanwhile (all its busy time less this process's and the reference's,
// the X server's part beside), so that a low round can be told from a busy machine. With
// KZ_BENCH_REFERENCE_PAIRS=1 the reference plays against itself instead: two of its rounds one after the
// other each round, their ratio printed as ours / mpv's is, its own swing at the same load.
//
// Run: tests/shell/run_under_xvfb.sh build/bench/bench_video_bar [--hogs N] [rounds [fps [file] [subtitle] [full]]]   (default 2
// rounds; needs ffmpeg and mpv on PATH, see bench/install_peers.sh)
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QScreen>
#include <QTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/app_core_handle.h"
#include "cpu_time.h"
#include "engine/app_core.h"
#include "gl_format.h"
#include "mpv_ipc.h"
#include "run_tool.h"
#include "screen_row.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/heap_tuning.h"
#include "shell/main_window.h"
#include "shell/overlays/root_view.h"
#include "shell/players/audio_ports.h"
#include "shell/players/native_video_player.h"
#include "shell/players/video_bar.h"

namespace {

using kz::bench::load_average;
using kz::bench::own_cpu_seconds;
using kz::bench::process_cpu_seconds;
using kz::bench::seconds_since;
using kz::bench::threads_cpu_seconds;

using namespace kz;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int kWidth = 960, kHeight = 540;
// 30 fps for 10 s, or 60 fps for 5 s (see main): 300 frames either way, which nine bits number.
int kFps = 30, kSeconds = 10;
// The clip as MP4, played by the file player, in a window of 1280 x 800 or full screen (see main).
bool kFilePlayer = false, kFullScreen = false;
// A sidecar SRT beside the MP4, its cues on screen from start to end (see main).
bool kSubtitle = false;
// Processes spinning on our cores for the run (`--hogs N`).
std::size_t kHogs = 0;
constexpr int kFrames = 300;
// The number band: nine blocks of 213 source pixels from the left edge, rows 480..600 of 1080.
constexpr int kBits = 9, kBlock = 213, kSourceW = 1920, kSourceH = 1080;

std::filesystem::path make_clip(const std::filesystem::path& dir) {
    std::string video = "testsrc2=size=1920x1080:rate=" + std::to_string(kFps) +
                        ":duration=" + std::to_string(kSeconds) + ",drawbox=x=0:y=480:w=1920:h=120:color=black:t=fill";
    for (int k = 0; k < kBits; ++k)
        video += ",drawbox=x=" + std::to_string(k * kBlock) + ":y=480:w=213:h=120:color=white:t=fill:enable='gte(mod(n\\," +
                 std::to_string(2 << k) + ")\\," + std::to_string(1 << k) + ")'";
    const std::string tone = "sine=frequency=440:duration=" + std::to_string(kSeconds);
    const std::string stem = "bar_1080p" + std::to_string(kFps);
    if (kSubtitle) {
        // Cues of 2 s back to back over the whole clip, two lines each, as a film's dialogue shows.
        std::ofstream srt(dir / (stem + ".srt"));
        for (int i = 0; i * 2 < kSeconds; ++i) {
            const auto at = [](int s) { return std::string(s < 10 ? "00:00:0" : "00:00:") + std::to_string(s) + ",000"; };
            srt << i + 1 << "\n" << at(i * 2) << " --> " << at(std::min(i * 2 + 2, kSeconds)) << "\n";
            srt << "Cue " << i + 1 << ": a subtitle line at the foot of the picture,\nas long as a line of dialogue\n\n";
        }
        if (!srt) return {};
    }
    return bench::ffmpeg_clip(dir, stem + (kFilePlayer ? ".mp4" : ".mkv"),
                              {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", tone, "-c:v",
                               "libx264", "-preset", "veryfast", "-g", std::to_string(2 * kFps), "-pix_fmt", "yuv420p", "-threads", "3",
                               "-c:a", "aac", "-shortest"});
}

// Runs the GUI thread's event loop for `ms`, as the viewer's own loop runs: QTest::qWait sleeps blind
// between its passes over the events, so a timer due meanwhile (the frame link) would fire up to 10 ms
// late and the window would drop frames that the viewer does not.
void run_loop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// With KZ_BENCH_MARKS set, the start and end of each measured span on stderr, in seconds of the
// monotonic clock: a profiler that stamps its samples with that clock (perf record -k mono) can then
// report the spans alone.
void mark(const char* what) {
    if (!std::getenv("KZ_BENCH_MARKS")) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "[mark] %s %ld.%09ld\n", what, static_cast<long>(now.tv_sec), now.tv_nsec);
}

// The clip's frame number from one row of the screen through the middle of its picture, which is
// `picture_w` pixels wide from `x0` in the row; -1 when the row shows no number of the clip.
int frame_number(const std::uint8_t* row, int width, double x0, double picture_w) {
    int frame = 0;
    for (int k = 0; k < kBits; ++k) {
        const int x = static_cast<int>(x0 + (k * kBlock + kBlock / 2.0) / kSourceW * picture_w);
        const std::uint8_t* p = &row[static_cast<std::size_t>(std::clamp(x, 0, width - 1)) * 4];
        if (p[0] + 2 * p[1] + p[2] > 4 * 128) frame |= 1 << k;
    }
    return frame < kFrames ? frame : -1;
}

// The frame numbers a window shows, read from the screen (see screen_row.h): the picture is fitted
// and centred in the `w` x `h` area at (`x`, `y`), and the band crosses its middle row.
std::unique_ptr<bench::ScreenRowWatch> watch_frames(int x, int y, int w, int h) {
    const double picture_w = std::min<double>(w, h * double(kSourceW) / kSourceH);
    const double x0 = (w - picture_w) / 2;
    return std::make_unique<bench::ScreenRowWatch>(
        x, y + h / 2, w, [x0, picture_w](const std::uint8_t* row, int width) { return frame_number(row, width, x0, picture_w); });
}

// The frames our window shows: their numbers as the screen shows them, and the count of frames the
// window swapped, changed or not.
class FrameWatch {
public:
    using Change = bench::ScreenRowWatch::Change;
    explicit FrameWatch(shell::CanvasWidget& canvas) {
        swapped_ = QObject::connect(&canvas, &shell::CanvasWidget::framePresented, &canvas, [this] { ++swaps_; });
        const QPoint at = canvas.mapToGlobal(QPoint(0, 0));
        screen_ = watch_frames(at.x(), at.y(), canvas.width(), canvas.height());
    }
    int current() const { return screen_->current(); }
    std::uint64_t swaps() const { return swaps_; }
    std::vector<Change> take() { return screen_->take(); }
    // The CPU seconds spent reading the screen so far: not the viewer's.
    double cpu() const { return screen_->cpu(); }

    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;
    ~FrameWatch() { QObject::disconnect(swapped_); }

private:
    std::unique_ptr<bench::ScreenRowWatch> screen_;
    std::uint64_t swaps_ = 0;
    QMetaObject::Connection swapped_;
};

// The viewer as its main function builds it, on the clip, with the bar's seeks counted.
struct Viewer {
    std::unique_ptr<shell::CoreModel> model;
    shell::NativeVideoPlayer* file = nullptr;
    std::unique_ptr<shell::MainWindow> window;
    std::unique_ptr<FrameWatch> frames;
    int seeks = 0;
    shell::VideoBarActions bar;
    // The file player's mpv's socket, for its own drop counts.
    std::filesystem::path socket;

    bool open(const std::filesystem::path& clip) {
        socket = clip.parent_path() / "ours.sock";
        std::filesystem::remove(socket);
        shell::ShellPorts ports;
        ports.quit = [] {};
        auto handle = std::make_unique<bridge::AppCoreHandle>(kWidth, kHeight, 1.0f);
        ports.session_audio = std::make_unique<shell::SessionAudioAdapter>(handle->media_stashes());
        // The file player's sound on mpv's own choice of output, as in the viewer (here SDL's dummy driver).
        std::vector<std::pair<std::string, std::string>> extra;
        if (kFilePlayer) extra.emplace_back("input-ipc-server", socket.string());
        if (const char* log = std::getenv("KZ_BENCH_MPV_LOG")) {
            const char* level = std::getenv("KZ_BENCH_MPV_LEVEL");
            extra = {{"log-file", log}, {"msg-level", level ? level : "all=v"}};
        }
        auto player = std::make_unique<shell::NativeVideoPlayer>(
            shell::NativeVideoPlayer::Options{kFilePlayer ? "" : "null", {}, std::move(extra)});
        shell::NativeVideoPlayer& file_player = *player;
        file = &file_player;
        ports.file_video = std::move(player);
        // The file player plays in the viewer as it starts (no info line); the bar's figures need the line.
        const std::vector<std::string> args = kFilePlayer ? std::vector<std::string>{"vorla", clip.string()}
                                                          : std::vector<std::string>{"vorla", "--info", clip.string()};
        model = std::make_unique<shell::CoreModel>(std::move(handle), args, "bench", std::move(ports));
        file_player.bind(*model);
        shell::OverlayActions actions = model->overlay_actions();
        actions.video_bar.seek_fraction = [this, seek = actions.video_bar.seek_fraction](double f) {
            ++seeks;
            seek(f);
        };
        bar = actions.video_bar;
        window = std::make_unique<shell::MainWindow>(*model, model->state(), std::move(actions));
        model->set_host(window.get(), &window->canvas());
        window->resize(kWidth, kHeight);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), 60'000)) return false;
        window->activateWindow();
        model->open_launch_paths_once();
        if (!QTest::qWaitFor([&] { return !model->core().current_file_name().empty(); }, 60'000)) return false;
        if (kFullScreen) {
            press("F");  // the viewer's own full screen, chrome hidden as the key hides it
            const QSize screen = window->screen()->size();
            if (!QTest::qWaitFor([&] { return window->canvas().size() == screen; }, 10'000)) return false;
            run_loop(1000);  // the window settled at its new size
        }
        if (kSubtitle) press("C");  // subtitles are off until asked for
        frames = std::make_unique<FrameWatch>(window->canvas());
        return true;
    }
    void press(const char* key) { model->key_down(key, {}, false), model->key_up(key); }
    bool playing() { return model->core().video_session_playing(); }
    engine::VideoPlayState state() {
        const auto& v = model->core().core().media.video;
        return v && v->session() ? v->session()->session.state() : engine::VideoPlayState::Failed;
    }
    shell::VideoScrubber& scrubber() { return window->root().video_bar().scrubber(); }
    std::uint64_t engine_dropped() {
        const auto& v = model->core().core().media.video;
        return v && v->session() ? v->session()->session.dropped_frames() : 0;
    }
    // The session's clock in seconds while it runs.
    std::optional<double> running_clock() {
        const auto& v = model->core().core().media.video;
        if (!v || !v->session() || state() != engine::VideoPlayState::Playing) return std::nullopt;
        const engine::SessionClock& clock = v->session()->session.clock();
        if (!clock.anchor) return std::nullopt;
        return std::chrono::duration<double>(clock.position(engine::Clock::now())).count();
    }

    // Paused at `fraction`, the picture settled there.
    bool park(double fraction) {
        if (playing()) press("P");
        if (!QTest::qWaitFor([&] { return !playing(); }, 10'000)) return false;
        bar.seek_fraction(fraction);
        const int want = static_cast<int>(fraction * kFrames);
        return QTest::qWaitFor([&] { return std::abs(frames->current() - want) <= kFps && state() == engine::VideoPlayState::Paused; },
                               20'000);
    }
};

// The X server this runs beside (run_under_xvfb.sh starts it beside this process, from the same parent);
// 0 when none is found.
pid_t x_server_pid() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        if (text.substr(open + 1, close - open - 1) != "Xvfb") continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == getppid()) return static_cast<pid_t>(std::atoi(pid.c_str()));
    }
    return 0;
}

// The CPU the rest of the machine takes over a span, so that a low round can be told from a busy machine:
// the whole machine's busy time less this process's and, when given, another's (the reference player), in
// cores; the X server's part of it beside (much of its work is drawing ours).
class RestOfMachine {
public:
    struct Share {
        double cores = 0, x_server = 0;
    };
    explicit RestOfMachine(pid_t other = 0) : other_(other) {
        static const pid_t x = x_server_pid();
        x_ = x;
        busy0_ = bench::machine_busy_seconds(), own0_ = own_cpu_seconds();
        other0_ = other_ ? process_cpu_seconds(other_) : 0, x0_ = x_ ? process_cpu_seconds(x_) : 0;
        t0_ = Clock::now();
    }
    Share finish() const {
        const double wall = seconds_since(t0_);
        if (wall <= 0) return {};
        const double busy = bench::machine_busy_seconds() - busy0_, own = own_cpu_seconds() - own0_;
        const double other = other_ ? process_cpu_seconds(other_) - other0_ : 0;
        const double x = x_ ? process_cpu_seconds(x_) - x0_ : 0;
        return {std::max(0.0, busy - own - other) / wall, x / wall};
    }

private:
    pid_t other_ = 0, x_ = 0;
    double busy0_ = 0, own0_ = 0, other0_ = 0, x0_ = 0;
    Clock::time_point t0_;
};

void print_rest(const char* who, const RestOfMachine::Share& rest) {
    std::printf("  the rest of the machine during %s: %.2f of %ld cores busy (the X server %.2f of them)\n", who,
                rest.cores, sysconf(_SC_NPROCESSORS_ONLN), rest.x_server);
}

// The frames after `start` up to the last one seen that the screen never showed, counted in each half second
// of the clip.
std::vector<int> never_shown_by_half(const std::vector<bench::ScreenRowWatch::Change>& changes, int start) {
    std::set<int> seen;
    int last = start;
    for (const auto& c : changes)
        if (c.value > start) seen.insert(c.value), last = std::max(last, c.value);
    const int per = std::max(1, kFps / 2);
    std::vector<int> out((kFrames + per - 1) / per, 0);
    for (int n = std::max(0, start + 1); n <= last && n < kFrames; ++n) out[n / per] += !seen.contains(n);
    return out;
}

void print_never_shown(const char* who, const std::vector<int>& counts) {
    if (counts.empty()) return;
    std::printf("  %s, never shown per 0.5 s of the clip:", who);
    for (const int n : counts) std::printf(" %d", n);
    std::printf("\n");
}

struct Playback {
    bool ok = false;
    int due = 0, shown = 0;
    double cpu = 0, wall = 0;
    double llvmpipe = 0;  // CPU seconds of the rasteriser's threads
    int toasts = 0;
    std::uint64_t swaps = 0;           // frames the window showed, changed or not
    std::uint64_t engine_dropped = 0;  // frames the engine passed over as late
    // The clock's run against the wall's while it ran: it follows the sound, and SDL's dummy driver
    // sleeps whole milliseconds for each buffer, so it plays a few per cent fast. Every frame beyond the
    // link's refreshes must go, however the window keeps up.
    double clock_span = 0, clock_wall = 0;
    // The file player's frames: drawn in all, and of them drawn by mpv straight into the canvas.
    std::uint64_t drawn = 0, in_place = 0;
    int looks = 0, cue_looks = 0;  // passes of the loop, and those with a subtitle's bitmap up
    // The file player's mpv: frames its video output dropped as late, and frames its decoder dropped.
    double vo_drops = 0, decoder_drops = 0;
    double delay_rises = 0;  // the rises of its sound's delay, in seconds: as much of the picture passed over
    // The sound's delay the file player wanted (its sound_delay_secs) at P and at each change after, in
    // seconds, with the seconds from P.
    std::vector<std::pair<double, double>> delays;
    std::vector<int> never_shown;  // frames never shown in each half second of the clip
    RestOfMachine::Share rest;     // what the rest of the machine took meanwhile
    int dropped() const { return due - shown; }
};

// Plays the clip from its start to its end; with `toasts`, one is asked for every 1.5 s.
Playback play(Viewer& v, bool toasts) {
    Playback out;
    if (!v.park(0)) return out;
    v.frames->take();
    const int start = v.frames->current();
    v.press("P");
    mark(toasts ? "ours-toasts-start" : "ours-start");
    const auto t0 = Clock::now();
    const double cpu0 = own_cpu_seconds() - v.frames->cpu();
    const double llvmpipe0 = threads_cpu_seconds("llvmpipe");
    const std::uint64_t swaps0 = v.frames->swaps(), engine0 = v.engine_dropped();
    auto next_toast = t0 + 500ms;
    std::set<int> seen;
    int last = start;
    std::optional<std::pair<Clock::time_point, double>> clock_first, clock_last;
    while (seconds_since(t0) < 3 * kSeconds) {
        run_loop(5);
        if (const auto c = v.running_clock()) {
            clock_last = std::pair{Clock::now(), *c};
            if (!clock_first) clock_first = clock_last;
        }
        for (const auto& c : v.frames->take())
            if (c.value > start) seen.insert(c.value), last = std::max(last, c.value);
        if (toasts && Clock::now() >= next_toast) {
            v.model->core().toast("Toast " + std::to_string(++out.toasts));
            v.model->wake();
            next_toast += 1500ms;
        }
        if (v.state() == engine::VideoPlayState::Ended || v.state() == engine::VideoPlayState::Failed) break;
    }
    mark(toasts ? "ours-toasts-end" : "ours-end");
    out.wall = seconds_since(t0);
    out.cpu = own_cpu_seconds() - v.frames->cpu() - cpu0;
    out.llvmpipe = threads_cpu_seconds("llvmpipe") - llvmpipe0;
    out.swaps = v.frames->swaps() - swaps0;
    out.engine_dropped = v.engine_dropped() - engine0;
    if (clock_first && clock_last) {
        out.clock_span = clock_last->second - clock_first->second;
        out.clock_wall = std::chrono::duration<double>(clock_last->first - clock_first->first).count();
    }
    run_loop(100);  // the last frame's swap
    for (const auto& c : v.frames->take())
        if (c.value > start) seen.insert(c.value), last = std::max(last, c.value);
    out.due = last - start;
    out.shown = static_cast<int>(seen.size());
    out.ok = v.state() == engine::VideoPlayState::Ended && last >= kFrames - 2;
    return out;
}

// Distinct frames a second from the changes a screen watch saw: the span from the first to the last
// change, the frames after `start` in it.
struct Rate {
    int shown = 0, due = 0;
    double span = 0;
    double start_still_ms = 0;  // the longest a picture stood in the first 1.5 s
    // The longest a picture stood across the frames' switch to the canvas's native surface, and after the
    // first 1.5 s elsewhere; negative when the frames did not switch while the play ran.
    double switch_still_ms = -1;
    double later_still_ms = 0;
    double fps() const { return span > 0 ? (shown - 1) / span : 0.0; }
};

Rate rate_of(const std::vector<bench::ScreenRowWatch::Change>& changes, int start,
             std::optional<Clock::time_point> switched = std::nullopt) {
    Rate out;
    std::set<int> seen;
    std::optional<Clock::time_point> first, last;
    int highest = start;
    for (const auto& c : changes) {
        if (c.value <= start) continue;
        seen.insert(c.value), highest = std::max(highest, c.value);
        if (!first) first = c.at;
        if (last) {
            const double stood = std::chrono::duration<double, std::milli>(c.at - *last).count();
            if (switched && *last < *switched && *switched <= c.at) out.switch_still_ms = stood;
            else if (c.at - *first < 1500ms) out.start_still_ms = std::max(out.start_still_ms, stood);
            else out.later_still_ms = std::max(out.later_still_ms, stood);
        }
        last = c.at;
    }
    out.shown = static_cast<int>(seen.size());
    out.due = highest - start;
    if (first && last) out.span = std::chrono::duration<double>(*last - *first).count();
    return out;
}

// The MP4 on the file player from its start to its end (the first round from its poster, pressed a
// moment after the poster shows as a person presses it; later ones from its end, where P starts it
// again): the frames shown, as for the reference. The start's figure counts from the first frame after
// the one P was pressed on.
Playback play_file(Viewer& v, Rate& rate) {
    Playback out;
    if (v.frames->current() < kFrames - 2) {
        (void)QTest::qWaitFor([&] { return v.frames->current() == 0; }, 20'000);
        run_loop(300);
    }
    v.frames->take();
    const int start = v.frames->current() >= kFrames - 2 ? -1 : v.frames->current();
    std::vector<bench::ScreenRowWatch::Change> changes;
    mark("ours-file-start");
    const auto t0 = Clock::now();
    const double cpu0 = own_cpu_seconds() - v.frames->cpu();
    const double llvmpipe0 = threads_cpu_seconds("llvmpipe");
    const std::uint64_t swaps0 = v.frames->swaps();
    const std::uint64_t surface0 = v.window->canvas().surface_frames();
    const std::uint64_t drawn0 = v.file->frames_drawn(), in_place0 = v.file->frames_in_place();
    const bool surface_was_live = v.window->canvas().surface_live();
    std::optional<Clock::time_point> switched;  // the surface's first frame of the play, swapped
    shell::CanvasWidget& canvas = v.window->canvas();
    const QMetaObject::Connection watch = QObject::connect(&canvas, &shell::CanvasWidget::framePresented, &canvas, [&] {
        if (!switched && !surface_was_live && canvas.surface_frames() > surface0) switched = Clock::now();
    });
    const RestOfMachine rest;
    v.press("P");
    out.delays.emplace_back(0.0, v.file->sound_delay_secs());
    bench::DropWatch drops(v.socket);  // its socket comes with the player's mpv, made at the first play
    while (seconds_since(t0) < 3 * kSeconds) {
        run_loop(5);
        if (const double d = v.file->sound_delay_secs(); d != out.delays.back().second)
            out.delays.emplace_back(seconds_since(t0), d);
        for (const auto& c : v.frames->take()) changes.push_back(c);
        ++out.looks;
        out.cue_looks += v.model->core().core().media.subtitles.bitmap() != nullptr;
        if (seconds_since(t0) > 1 && v.file->ended()) break;
    }
    out.drawn = v.file->frames_drawn() - drawn0;
    out.in_place = v.file->frames_in_place() - in_place0;
    mark("ours-file-end");
    const bench::DropWatch::Drops dropped = drops.finish();
    out.vo_drops = dropped.vo, out.decoder_drops = dropped.decoder, out.delay_rises = dropped.delay_rises;
    QObject::disconnect(watch);
    out.wall = seconds_since(t0);
    out.cpu = own_cpu_seconds() - v.frames->cpu() - cpu0;
    out.llvmpipe = threads_cpu_seconds("llvmpipe") - llvmpipe0;
    out.swaps = v.frames->swaps() - swaps0;
    out.rest = rest.finish();
    run_loop(100);  // the last frame's swap
    for (const auto& c : v.frames->take()) changes.push_back(c);
    rate = rate_of(changes, start, switched);
    out.never_shown = never_shown_by_half(changes, start);
    if (std::getenv("KZ_BENCH_STAMPS")) {
        std::string line;
        const auto moved = std::ranges::find_if(changes, [&](const auto& c) { return c.value > start; });
        for (const auto& c : changes)
            if (moved != changes.end() && c.at - moved->at < 2s)
                line += " " + std::to_string(c.value) + "@" +
                        std::to_string(std::lround(std::chrono::duration<double, std::milli>(c.at - t0).count()));
        std::printf("  frames from P:%s\n", line.c_str());
        if (switched)
            std::printf("  the surface's first frame at %ld ms\n",
                        std::lround(std::chrono::duration<double, std::milli>(*switched - t0).count()));
    }

    out.due = rate.due;
    out.shown = rate.shown;
    out.ok = v.file->ended() && start + rate.due >= kFrames - 2;
    return out;
}

struct Drag {
    bool ok = false;
    int seeks = 0;
    double settle_ms = -1;
    int landed = -1;  // the frame shown once settled
    int shown = 0;     // pictures that changed on the screen during the drag
};

// A 2 s drag of the scrubber from 0.1 to 0.8 while paused, the pointer moving every 8 ms.
Drag drag(Viewer& v) {
    Drag out;
    if (!v.park(0.1)) return out;
    shell::VideoScrubber& s = v.scrubber();
    const auto mouse = [&](QEvent::Type type, double f, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF at(shell::kScrubKnobRadius + shell::scrub_usable(s.width()) * f, shell::kScrubKnobRadius);
        QMouseEvent e(type, at, s.mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&s, &e);
    };
    v.seeks = 0;
    v.frames->take();
    const auto t0 = Clock::now();
    mouse(QEvent::MouseButtonPress, 0.1, Qt::LeftButton, Qt::LeftButton);
    for (double t = 0; (t = seconds_since(t0)) < 2.0;) {
        mouse(QEvent::MouseMove, 0.1 + 0.7 * t / 2.0, Qt::NoButton, Qt::LeftButton);
        run_loop(8);
    }
    mouse(QEvent::MouseMove, 0.8, Qt::NoButton, Qt::LeftButton);
    out.shown = static_cast<int>(v.frames->take().size());
    mouse(QEvent::MouseButtonRelease, 0.8, Qt::LeftButton, Qt::NoButton);
    const auto released = Clock::now();
    out.seeks = v.seeks;
    // Settled: no change for a second.
    auto last_change = released;
    bool changed = false;
    while (Clock::now() - last_change < 1s && seconds_since(released) < 10) {
        run_loop(5);
        for (const auto& c : v.frames->take()) last_change = c.at, changed = true;
    }
    out.settle_ms = changed ? std::chrono::duration<double, std::milli>(last_change - released).count() : 0;
    out.landed = v.frames->current();
    out.ok = true;
    return out;
}

struct Reference {
    bool ok = false;
    Rate rate;
    std::string vo;
    double cpu = 0, wall = 0;
    double llvmpipe = 0;  // CPU seconds of its rasteriser's threads
    double dropped = 0;
    double vo_drops = 0, decoder_drops = 0;  // of them, its video output's and its decoder's
    int due = 0, shown = 0;  // frames due and frames seen on the screen, as for ours
    double seek_ms = -1;
    std::vector<int> never_shown;  // frames never shown in each half second of the clip
    RestOfMachine::Share rest;     // what the rest of the machine took while it played
};

// The reference player: the whole clip from its start, then paused at 1 s and an exact seek to 8 s.
Reference reference(const std::filesystem::path& dir, const std::filesystem::path& clip,
                    const std::vector<std::string>& vo) {
    Reference out;
    for (const auto& o : vo) out.vo += (out.vo.empty() ? "" : " ") + o;
    std::vector<std::string> options = vo;
    if (std::none_of(vo.begin(), vo.end(), [](const std::string& o) { return o.starts_with("--ao="); }))
        options.push_back("--ao=null");
    options.insert(options.end(), {"--hwdec=no", "--keep-open=yes"});
    if (kFilePlayer) options.push_back("--pause");
    if (kSubtitle) {
        std::filesystem::path srt = clip;
        options.push_back("--sub-file=" + srt.replace_extension(".srt").string());
    }
    options.push_back(kFullScreen ? "--fs"
                                  : "--geometry=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + "+0+0");
    bench::MpvIpc mpv(dir / "mpv.sock", clip, options);
    if (!mpv.ok() || !mpv.wait_for("playback-restart", 20s)) return out;
    // A video output that would not start leaves the player playing the sound alone.
    if (mpv.value("vo-configured") != "true") return out;
    std::this_thread::sleep_for(kFullScreen ? 1s : 0s);  // the window manager's work done
    const auto screen = watch_frames(0, 0, kWidth, kHeight);
    if (kFilePlayer) {  // started paused on its first frame, as ours shows its poster
        std::this_thread::sleep_for(300ms);
        mpv.send(R"({"command":["set_property","pause",false]})");
    }
    mark(("mpv-start " + out.vo).c_str());
    const auto t0 = Clock::now();
    const double cpu0 = process_cpu_seconds(mpv.pid());
    const double llvmpipe0 = threads_cpu_seconds("llvmpipe", mpv.pid());
    const RestOfMachine rest(mpv.pid());
    while (seconds_since(t0) < 3 * kSeconds) {
        const auto pos = mpv.number("time-pos");
        if (!pos || *pos >= kSeconds - 2.0 / kFps) break;
        std::this_thread::sleep_for(20ms);
    }
    mark(("mpv-end " + out.vo).c_str());
    out.wall = seconds_since(t0);
    out.cpu = process_cpu_seconds(mpv.pid()) - cpu0;
    out.llvmpipe = threads_cpu_seconds("llvmpipe", mpv.pid()) - llvmpipe0;
    out.rest = rest.finish();
    out.vo_drops = mpv.number("frame-drop-count").value_or(0);
    out.decoder_drops = mpv.number("decoder-frame-drop-count").value_or(0);
    out.dropped = out.vo_drops + out.decoder_drops;
    std::this_thread::sleep_for(100ms);  // the last frame's swap
    const auto changes = screen->take();
    if (!changes.empty()) out.rate = rate_of(changes, changes.front().value);
    if (!changes.empty()) {
        const int start = changes.front().value;
        std::set<int> seen;
        int last = start;
        for (const auto& c : changes)
            if (c.value > start) seen.insert(c.value), last = std::max(last, c.value);
        out.due = last - start;
        out.shown = static_cast<int>(seen.size());
        out.never_shown = never_shown_by_half(changes, start);
    }
    mpv.send(R"({"command":["set_property","pause",true]})");
    mpv.send(R"({"command":["seek",1,"absolute+exact"]})");
    if (!mpv.wait_for("playback-restart")) return out;
    std::this_thread::sleep_for(300ms);
    const auto at = Clock::now();
    if (mpv.send(R"({"command":["seek",8,"absolute+exact"]})") && mpv.wait_for("playback-restart"))
        out.seek_ms = seconds_since(at) * 1000;
    out.ok = true;
    return out;
}

// A bare QOpenGLWidget filling a window of the viewer's size, cleared and put on the screen at the
// clip's rate for the clip's length: the CPU and the rasteriser's CPU a frame, which is Qt's composition
// of the window (and a clear).
struct Bare {
    bool ok = false;
    double cpu_ms = 0, llvmpipe_ms = 0;  // a frame put on the screen
    double shown = 0;                    // frames a second
};

Bare bare_gl_widget() {
    class Widget final : public QOpenGLWidget {
    public:
        using QOpenGLWidget::QOpenGLWidget;
        int frame = 0;

    protected:
        void paintGL() override {
            auto* gl = context()->functions();
            gl->glClearColor(0.1f, 0.2f, static_cast<float>(++frame % 2), 1.0f);
            gl->glClear(GL_COLOR_BUFFER_BIT);
        }
    };
    Bare out;
    QWidget top;
    top.resize(kWidth, kHeight);
    auto* widget = new Widget(&top);
    widget->setGeometry(0, 0, kWidth, kHeight);
    int swaps = 0;
    QObject::connect(widget, &QOpenGLWidget::frameSwapped, [&] { ++swaps; });
    top.show();
    if (!QTest::qWaitForWindowExposed(&top)) return out;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, widget, [widget] { widget->update(); });
    timer.start(1000 / kFps);
    run_loop(1000);
    const int swaps0 = swaps;
    const double cpu0 = own_cpu_seconds(), llvmpipe0 = threads_cpu_seconds("llvmpipe");
    const auto t0 = Clock::now();
    run_loop(kSeconds * 1000);
    const double wall = seconds_since(t0);
    const int frames = swaps - swaps0;
    if (frames <= 0) return out;
    out.cpu_ms = (own_cpu_seconds() - cpu0) * 1000 / frames;
    out.llvmpipe_ms = (threads_cpu_seconds("llvmpipe") - llvmpipe0) * 1000 / frames;
    out.shown = frames / wall;
    out.ok = true;
    return out;
}

double per_frame_ms(double seconds, int frames) { return frames > 0 ? seconds * 1000 / frames : 0.0; }

// A reference round of the file player's case: its frames, its costs a frame shown and its drops.
void print_reference(const Reference& ref, const char* when) {
    std::printf("  mpv %s %s: %d of %d frames shown, %.1f distinct frames/s; a frame shown: llvmpipe %.1f ms, CPU "
                "%.1f ms (%.0f %% of a core); it dropped %.0f at its output and %.0f in its decoder\n",
                ref.vo.c_str(), when, ref.rate.shown, ref.rate.due, ref.rate.fps(),
                per_frame_ms(ref.llvmpipe, ref.rate.shown), per_frame_ms(ref.cpu, ref.rate.shown),
                ref.wall > 0 ? 100 * ref.cpu / ref.wall : 0.0, ref.vo_drops, ref.decoder_drops);
    print_never_shown("mpv", ref.never_shown);
    print_rest("its play", ref.rest);
}

// A pair's ratios, `who` (ours, or the first of two reference rounds) against `ref`, the ratio of distinct
// frames a second into `ratios`; nothing when a side lacks a figure.
void print_pair(const char* who, const Rate& rate, double llvmpipe, double cpu, const Reference& ref,
                std::vector<double>& ratios) {
    const double ref_llvmpipe = per_frame_ms(ref.llvmpipe, ref.rate.shown), ref_cpu = per_frame_ms(ref.cpu, ref.rate.shown);
    if (ref.rate.fps() <= 0 || ref_llvmpipe <= 0 || ref_cpu <= 0) return;
    ratios.push_back(rate.fps() / ref.rate.fps());
    std::printf("  %s / mpv: distinct frames/s %.2fx (goal >= 0.95), llvmpipe a frame shown %.2fx (goal <= 1.2), CPU a "
                "frame shown %.2fx\n",
                who, ratios.back(), llvmpipe / ref_llvmpipe, cpu / ref_cpu);
}

void print_ratios(const char* who, std::vector<double> ratios) {
    if (ratios.empty()) return;
    std::ranges::sort(ratios);
    std::printf("\ndistinct frames/s %s / mpv over %zu pairs: median %.2fx, least %.2fx, most %.2fx\n", who,
                ratios.size(), ratios[ratios.size() / 2], ratios.front(), ratios.back());
}

// The reference's own swing (KZ_BENCH_REFERENCE_PAIRS): `rounds` pairs of its rounds one after the other,
// the first of each pair in ours' place, at the same load as ours would meet.
int reference_pair_figures(const std::filesystem::path& clip, const std::filesystem::path& dir, int rounds) {
    std::printf("load average at start: %.1f on %ld cores; %zu processes spinning on our cores\n", load_average(),
                sysconf(_SC_NPROCESSORS_ONLN), kHogs);
    std::printf("clip: 1920x1080 %d fps H.264 + AAC MP4, %d s; the reference against itself, %s %dx%d\n\n", kFps,
                kSeconds, kFullScreen ? "full screen" : "window", kWidth, kHeight);
    std::vector<double> ratios;
    const std::vector<std::string> vo = {"--vo=gpu", "--gpu-sw=yes", "--ao=sdl"};
    for (int r = 0; r < rounds; ++r) {
        const Reference first = reference(dir, clip, vo);
        const Reference second = reference(dir, clip, vo);
        std::printf("round %d:\n", r + 1);
        if (!first.ok || !second.ok) {
            std::printf("  the reference \"mpv %s\" would not play here: no ratios\n", first.vo.c_str());
            continue;
        }
        print_reference(first, "first");
        print_reference(second, "right after");
        print_pair("mpv", first.rate, per_frame_ms(first.llvmpipe, first.rate.shown),
                   per_frame_ms(first.cpu, first.rate.shown), second, ratios);
    }
    print_ratios("mpv", ratios);
    std::printf("\nload average at the end: %.1f\n", load_average());
    return 0;
}

// The file player's figures: the MP4 played `rounds` times, then the reference on the same software GL
// ("mpv --vo=gpu --gpu-sw=yes", its sound on the null output as ours) in a window of the same size, or
// full screen as ours.
int file_player_figures(const std::filesystem::path& clip, const std::filesystem::path& dir, int rounds) {
    if (const char* pairs = std::getenv("KZ_BENCH_REFERENCE_PAIRS"); pairs && std::string(pairs) != "0")
        return reference_pair_figures(clip, dir, rounds);
    std::printf("load average at start: %.1f on %ld cores; %zu processes spinning on our cores\n", load_average(),
                sysconf(_SC_NPROCESSORS_ONLN), kHogs);
    std::printf("clip: 1920x1080 %d fps H.264 + AAC MP4, %d s, on the file player%s; %s %dx%d\n\n", kFps, kSeconds,
                kSubtitle ? ", a sidecar SRT's cues on screen throughout" : "", kFullScreen ? "full screen" : "window",
                kWidth, kHeight);
    // Each of our rounds has the reference's beside it, played right after it while our window, paused at
    // its end, is hidden (its screen watch stopped): a machine whose load changes over the run changes both of a pair
    // alike, so the ratio of a pair holds where a ratio against one reference for all would not.
    const bool with_reference = std::getenv("KZ_BENCH_NO_REFERENCE") == nullptr;
    std::vector<std::pair<Playback, Rate>> ours;
    std::vector<Reference> refs;
    {
        Viewer v;
        if (!v.open(clip)) {
            std::fprintf(stderr, "the viewer did not open the clip\n");
            return 1;
        }
        for (int r = 0; r < rounds; ++r) {
            Rate rate;
            Playback p = play_file(v, rate);
            ours.emplace_back(p, rate);
            if (!with_reference) continue;
            v.frames.reset();
            v.window->hide();  // out of the reference's way
            run_loop(200);
            refs.push_back(reference(dir, clip, {"--vo=gpu", "--gpu-sw=yes", "--ao=sdl"}));
            v.window->show();
            if (!QTest::qWaitForWindowExposed(v.window.get(), 10'000)) return 1;
            run_loop(500);  // drawn again and settled
            v.frames = std::make_unique<FrameWatch>(v.window->canvas());
            (void)QTest::qWaitFor([&] { return v.frames->current() >= 0; }, 5'000);
        }
    }
    const auto& per = per_frame_ms;
    std::vector<double> ratios;
    for (std::size_t r = 0; r < ours.size(); ++r) {
        const auto& [p, rate] = ours[r];
        const Reference ref = r < refs.size() ? refs[r] : Reference{};
        const double llvmpipe = per(p.llvmpipe, rate.shown), cpu = per(p.cpu, rate.shown);
        std::printf("round %zu: %d of %d frames shown, %.1f distinct frames/s, %ju swaps; a frame shown: llvmpipe %.1f "
                    "ms, CPU %.1f ms (%.0f %% of a core)%s\n",
                    r + 1, rate.shown, rate.due, rate.fps(), static_cast<std::uintmax_t>(p.swaps), llvmpipe, cpu,
                    p.wall > 0 ? 100 * p.cpu / p.wall : 0.0, p.ok ? "" : "  [did not reach the end]");
        std::printf("  never shown: %d; our mpv dropped %.0f at its output and %.0f in its decoder, drew %ju frames "
                    "for us, %.1f swaps/s; its sound's delay rose by %.0f ms in all (%.0f frames' time)\n",
                    rate.due - rate.shown, p.vo_drops, p.decoder_drops, static_cast<std::uintmax_t>(p.drawn),
                    p.wall > 0 ? static_cast<double>(p.swaps) / p.wall : 0.0, p.delay_rises * 1000,
                    p.delay_rises * kFps);
        std::printf("  the sound's delay wanted (the player's sound_delay_secs):");
        for (std::size_t i = 0; i < p.delays.size(); ++i) {
            if (i == 0) std::printf(" %.0f ms at P", p.delays[i].second * 1000);
            else std::printf(", %.0f ms at %.2f s", p.delays[i].second * 1000, p.delays[i].first);
        }
        std::printf("%s\n", p.delays.size() == 1 ? ", no change" : "");
        print_never_shown("ours", p.never_shown);
        print_rest("our play", p.rest);
        if (kSubtitle)
            std::printf("  subtitle up in %d of %d looks; mpv drew %ju of the %ju frames straight into the canvas\n",
                        p.cue_looks, p.looks, static_cast<std::uintmax_t>(p.in_place),
                        static_cast<std::uintmax_t>(p.drawn));
        std::printf("  start: the longest a picture stood in the first 1.5 s %.0f ms", rate.start_still_ms);
        if (ref.ok) std::printf(" (mpv unpaused on its first frame: %.0f ms)", ref.rate.start_still_ms);
        std::printf("\n");
        if (rate.switch_still_ms >= 0)
            std::printf("  switch to the native surface: the picture stood %.0f ms across it (elsewhere after the "
                        "start at most %.0f ms)\n",
                        rate.switch_still_ms, rate.later_still_ms);
        if (with_reference && !ref.ok) {
            std::printf("  the reference \"mpv %s\" would not play here: no ratios\n", ref.vo.c_str());
            continue;
        }
        if (!ref.ok) continue;
        print_reference(ref, "right after");
        print_pair("ours", rate, llvmpipe, cpu, ref, ratios);
    }
    print_ratios("ours", ratios);
    std::printf("\nload average at the end: %.1f\n", load_average());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // `--hogs N` anywhere: N processes spin on this one's cores for the whole run, ours and mpv's alike.
    int hog_count = 0;
    std::vector<char*> kept;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--hogs" && i + 1 < argc) hog_count = std::max(0, std::atoi(argv[++i]));
        else kept.push_back(argv[i]);
    }
    argc = static_cast<int>(kept.size());
    kept.push_back(nullptr);
    argv = kept.data();
    const bench::Spinners hogs(hog_count);
    kHogs = hogs.size();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    if (argc > 2 && std::atoi(argv[2]) == 60) kFps = 60, kSeconds = 5;
    for (int i = 3; i < argc; ++i) {
        kFilePlayer = kFilePlayer || std::string(argv[i]) == "file";
        kFullScreen = kFullScreen || std::string(argv[i]) == "full";
        kSubtitle = kSubtitle || std::string(argv[i]) == "subtitle";
    }
    kFilePlayer = kFilePlayer || kSubtitle;  // the subtitle's case is the file player's
    if (kFilePlayer) kWidth = 1280, kHeight = 800;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X server: run tests/shell/run_under_xvfb.sh %s\n", argv[0]);
        return 1;
    }
    QTemporaryDir home;  // settings, caches and the clip, gone at the end
    if (!home.isValid()) return 1;
    const std::filesystem::path dir = home.path().toStdString();
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        setenv(var, (dir / var).c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const auto clip = make_clip(dir);
    if (clip.empty()) {
        std::fprintf(stderr, "could not make the clip with ffmpeg\n");
        return 1;
    }
    bench::use_gl33_core();
    (void)shell::tune_heap_for_frames();  // as the viewer's main does, which also goes on without
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    if (kFullScreen) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return 1;
        kWidth = screen->size().width(), kHeight = screen->size().height();
    }
    if (kFilePlayer) return file_player_figures(clip, dir, rounds);

    const double load0 = load_average();
    std::printf("load average at start: %.1f on %ld cores (the targets assume a quiet machine)\n", load0,
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("clip: 1920x1080 %d fps H.264 + AAC Matroska, %d s; window %dx%d\n\n", kFps, kSeconds, kWidth, kHeight);

    std::vector<Playback> plain, toasted;
    std::vector<Drag> drags;
    {
        Viewer v;
        if (!v.open(clip)) {
            std::fprintf(stderr, "the viewer did not open the clip\n");
            return 1;
        }
        v.press("P");
        if (!QTest::qWaitFor([&] { return v.playing(); }, 60'000)) {
            std::fprintf(stderr, "no video session\n");
            return 1;
        }
        for (int r = 0; r < rounds; ++r) {
            plain.push_back(play(v, false));
            toasted.push_back(play(v, true));
            drags.push_back(drag(v));
        }
    }
    const Bare bare = bare_gl_widget();
    std::vector<Reference> refs;
    for (const auto& vo : std::vector<std::vector<std::string>>{{"--vo=gpu"}, {"--vo=x11"}, {"--vo=gpu", "--gpu-sw=yes"},
                                                                   {"--vo=gpu", "--gpu-sw=yes", "--ao=sdl"}}) {
        if (vo[0] == "--vo=x11" && !refs.empty() && refs[0].ok) continue;  // only when the GL output failed
        refs.push_back(reference(dir, clip, vo));
        if (!refs.back().ok) std::printf("reference \"mpv %s\" would not play here\n", refs.back().vo.c_str());
    }

    const auto share = [](double part, double whole) { return whole > 0 ? 100 * part / whole : 0.0; };
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double refresh_hz = screen ? screen->refreshRate() : 60.0;
    for (std::size_t r = 0; r < plain.size(); ++r) {
        const Playback& p = plain[r];
        const Playback& t = toasted[r];
        std::printf("round %zu\n", r + 1);
        std::printf("  playback: dropped %d of %d frames (%.2f %%, target <= 3 %%), CPU %.2f s in %.2f s (%.0f %% of a "
                    "core)%s\n",
                    p.dropped(), p.due, share(p.dropped(), p.due), p.cpu, p.wall, share(p.cpu, p.wall),
                    p.ok ? "" : "  [did not reach the end]");
        std::printf("    of them passed over by the engine as late: %ju; the window showed %.1f frames/s\n",
                    static_cast<std::uintmax_t>(p.engine_dropped), p.wall > 0 ? p.swaps / p.wall : 0.0);
        if (p.clock_wall > 0)
            std::printf(
                "    the clip's clock (it follows the sound, on SDL's dummy driver) ran %+.2f %% against the "
                "wall: %.0f frames fell due in %.0f refreshes of the %.0f Hz link, %.1f more than it has\n",
                100 * (p.clock_span / p.clock_wall - 1), p.clock_span * kFps, p.clock_wall * refresh_hz, refresh_hz,
                std::max(0.0, p.clock_span * kFps - p.clock_wall * refresh_hz));
        std::printf("  with %d toasts: dropped %d of %d frames (%.2f %%); added by the toasts: %+d (target <= 0)%s\n",
                    t.toasts, t.dropped(), t.due, share(t.dropped(), t.due), t.dropped() - p.dropped(),
                    t.ok ? "" : "  [did not reach the end]");
        const Drag& d = drags[r];
        if (d.ok)
            std::printf("  2 s scrubber drag: %d seeks (target <= 34); picture settled %.0f ms after the release (target "
                        "<= 200), on frame %d (0.8 of the clip is frame %d); %d pictures shown during the drag\n",
                        d.seeks, d.settle_ms, d.landed, kFrames * 8 / 10, d.shown);
        else
            std::printf("  2 s scrubber drag: could not park the video\n");
        if (bare.ok && p.swaps > 0)
            std::printf("  GL time a frame on the screen: ours %.2f ms of llvmpipe (CPU %.2f ms); a bare QOpenGLWidget "
                        "window's composition %.2f ms of llvmpipe (CPU %.2f ms, %.1f frames/s): ours less it %.2f ms "
                        "(CPU %.2f ms)\n",
                        p.llvmpipe * 1000 / p.swaps, p.cpu * 1000 / p.swaps, bare.llvmpipe_ms, bare.cpu_ms, bare.shown,
                        p.llvmpipe * 1000 / p.swaps - bare.llvmpipe_ms, p.cpu * 1000 / p.swaps - bare.cpu_ms);
        for (const Reference& ref : refs) {
            if (!ref.ok) continue;
            const int ref_shown = ref.due - static_cast<int>(ref.dropped);
            if (ref_shown > 0 && p.swaps > 0) {
                const double ours = p.llvmpipe * 1000 / p.swaps, theirs = ref.llvmpipe * 1000 / ref_shown;
                const double ours_cpu = p.cpu * 1000 / p.swaps, theirs_cpu = ref.cpu * 1000 / ref_shown;
                std::printf("  a frame on the screen, ours / \"mpv %s\": CPU %.2fx (theirs %.2f ms)", ref.vo.c_str(),
                            theirs_cpu > 0 ? ours_cpu / theirs_cpu : 0.0, theirs_cpu);
                if (theirs > 0) std::printf(", llvmpipe %.2fx (theirs %.2f ms)", ours / theirs, theirs);
                if (bare.ok && theirs > 0 && theirs_cpu > 0)
                    std::printf("; less Qt's composition: llvmpipe %.2fx, CPU %.2fx", (ours - bare.llvmpipe_ms) / theirs,
                                (ours_cpu - bare.cpu_ms) / theirs_cpu);
                std::printf("\n");
            }
            std::printf("  CPU ours / \"mpv %s\": %.2fx (target <= 1.5x; theirs %.2f s in %.2f s, %.0f %% of a core, "
                        "their drop counts %.0f; on the screen they dropped %d of %d frames)\n",
                        ref.vo.c_str(), ref.cpu > 0 ? p.cpu / ref.cpu : 0.0, ref.cpu, ref.wall, share(ref.cpu, ref.wall),
                        ref.dropped, ref.due - ref.shown, ref.due);
            if (d.ok && ref.seek_ms > 0)
                std::printf("  drag settle / \"mpv %s\" exact seek while paused (%.0f ms): %.2fx\n", ref.vo.c_str(),
                            ref.seek_ms, d.settle_ms / ref.seek_ms);
        }
    }
    std::printf("\nload average at the end: %.1f\n", load_average());
    return 0;
}

// The viewer's start-up to its first picture against decoding that picture alone, on one
// 6000 x 4000 JPEG made at start-up:
//   ours: `vorla FILE` started as a process (fresh settings folder, KZ_PERF on) until it prints its
//   "[perf] open->first-photo" line: Qt, the GL context, the engine, the folder scan, the fit decode,
//   the upload and the first frame; the line's own figure (open to first picture inside the engine)
//   is reported beside it;
//   reference: decode_named_bytes of the same file, read from disk, fitted into the window's canvas
//   (1280 x 800), which is the least any viewer must do to show it.
// And quitting: the time from the quit key (Esc, typed with xdotool) until the process is gone, while
// the pool decodes a folder of 8000 x 8000 JPEGs (64 MP), against the same quit on a 32 x 32 picture
// with nothing running, and how many of those quits the quit watchdog ended (it cuts a way out short
// after a second).
// And the next picture: through a folder of 20 distinct 6000 x 4000 JPEGs, the median time from the next
// key (typed with xdotool, a few seconds after the first picture so the viewer could read ahead) until
// the screen shows the new picture, ours against qimgv, and ours against a zoom key that only draws the
// same picture again.
// And the first picture of a camera's folder of 303 photos (6000 x 4000 JPEGs), opened as a folder and
// as its first file, the screen read from the X server, ours against nsxiv and qimgv.
// The start-up figures have floors: a minimal Qt window showing the same picture (bench/floor_window.cpp),
// for the big picture a Qt GL widget window, and a raster window holding a hidden GL widget, with it
// decoded for the window by libjpeg-turbo's DCT scaling. Every launch is timed first-ever (fresh home,
// cold shader caches) and, for the two single pictures, also as an everyday launch (caches warm).
// With KZ_VORLA_BEFORE naming another build of vorla (an earlier commit's, say), its start-up runs in the
// same process beside ours, and the ratios of ours to it are printed.
// Needs an X server with GL: run it under tests/shell/run_under_xvfb.sh (Mesa's llvmpipe).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "decode/decode_entry.h"
#include "decode/jpeg_encoder.h"
#include "run_tool.h"
#include "screen_watch.h"

namespace {

using kz::bench::on_path;
using kz::bench::tool_output;

namespace fs = std::filesystem;
constexpr std::uint32_t kWidth = 6000, kHeight = 4000;

fs::path work_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("kz-shell-bench-" + std::to_string(getpid()));
        fs::create_directories(d / "pictures");
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("kz-shell-bench-" + std::to_string(getpid()))); });
        return d;
    }();
    return dir;
}

// A photo-like picture: smooth gradients with fine texture, quality 90.
const fs::path& test_file() {
    static const fs::path path = [] {
        std::vector<std::uint8_t> px(std::size_t{kWidth} * kHeight * 4);
        for (std::uint32_t y = 0; y < kHeight; ++y)
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                auto* p = &px[(std::size_t{y} * kWidth + x) * 4];
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<std::uint8_t>(120 + 80 * std::sin(x * 0.0011 * (c + 1) + y * 0.0007) +
                                                      30 * std::cos(x * 0.031 + y * 0.017 * (c + 1)));
                p[3] = 255;
            }
        auto jpeg = kz::decode::encode_jpeg_rgba8(px, kWidth, kHeight, 90);
        if (!jpeg) std::abort();
        const fs::path p = work_dir() / "pictures" / "photo.jpg";
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
        return p;
    }();
    return path;
}

// The shared objects process `pid` has mapped now, each counted once.
std::size_t mapped_objects(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> objects;
    for (std::string line; std::getline(maps, line);) {
        const auto path = line.find('/');
        if (path == std::string::npos) continue;
        const std::string file = line.substr(path);
        const auto base = file.substr(file.rfind('/') + 1);
        if (base.find(".so") != std::string::npos) objects.insert(file);
    }
    return objects.size();
}

struct Launch {
    bool ok = false;
    std::size_t objects = 0;  // shared objects mapped at the first picture
    double wall_ms = 0;   // process start to the perf line
    double perf_ms = 0;   // the line's own open->first-photo figure
    std::string error;
};

// The other build of vorla to compare with, when KZ_VORLA_BEFORE names one.
const char* before_binary() {
    const char* path = std::getenv("KZ_VORLA_BEFORE");
    return path && *path ? path : nullptr;
}

// Starts vorla on the test file and reads its standard error until the first picture is reported.
Launch launch_once(int run, const char* binary) {
    Launch out;
    const fs::path config = work_dir() / ("config-" + std::to_string(run));
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return {false, 0, 0, 0, "pipe failed"};
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        setenv("KZ_PERF", "1", 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        execl(binary, "vorla", test_file().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    std::string text;
    const std::string marker = "[perf] open->first-photo: ";
    while (true) {
        pollfd p{err[0], POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) {
            out.error = "no first picture within a minute";
            break;
        }
        char buf[4096];
        const ssize_t n = read(err[0], buf, sizeof buf);
        if (n <= 0) {
            out.error = "vorla ended before its first picture: " + text;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
        if (const auto at = text.find(marker); at != std::string::npos && text.find('\n', at) != std::string::npos) {
            out.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            out.perf_ms = std::atof(text.c_str() + at + marker.size());
            out.objects = mapped_objects(pid);
            out.ok = true;
            break;
        }
    }
    kill(pid, SIGKILL);  // only the child this run started
    waitpid(pid, nullptr, 0);
    close(err[0]);
    fs::remove_all(config);
    return out;
}

void startup_to_first_photo(benchmark::State& state, const char* binary) {
    static int run = 0;
    int runs = 0;
    double perf_total = 0;
    std::size_t objects = 0;
    for (auto _ : state) {
        ++runs;
        const Launch l = launch_once(run++, binary);
        if (!l.ok) {
            state.SkipWithError(l.error.c_str());
            return;
        }
        state.SetIterationTime(l.wall_ms / 1000.0);
        perf_total += l.perf_ms;
        objects = std::max(objects, l.objects);
    }
    state.counters["open_to_first_photo_ms"] = perf_total / runs;
    state.counters["shared_objects"] = static_cast<double>(objects);
}

void BM_Ours_StartupToFirstPhoto(benchmark::State& state) { startup_to_first_photo(state, KZ_VORLA); }

void BM_Ref_FitDecodeFromDisk(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(test_file(), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto image = kz::decode::decode_named_bytes("photo.jpg", bytes, kz::decode::FitBox{1280, 800}, false);
        if (!image) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image->pixels.data());
    }
}

// A photo-like w x h JPEG at `path`. With `grain`, a fine ripple on top, so that any 64-pixel square of
// it shown at full size has the texture the screen watch looks for (the smooth picture alone varies too
// little over so few pixels: a viewer showing it unscaled was never seen).
void write_photo(const fs::path& path, std::uint32_t w, std::uint32_t h, bool grain = false) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &px[(std::size_t{y} * w + x) * 4];
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(
                    std::clamp(120 + 80 * std::sin(x * 0.0011 * (c + 1) + y * 0.0007) +
                                   30 * std::cos(x * 0.031 + y * 0.017 * (c + 1)) +
                                   (grain ? 20 * std::sin(x * 0.23 + y * 0.17 * (c + 1)) : 0.0),
                               0.0, 255.0));
            p[3] = 255;
        }
    auto jpeg = kz::decode::encode_jpeg_rgba8(px, w, h, 95);
    if (!jpeg) std::abort();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
}

// A folder of four 64 MP JPEGs (the same picture under four names), and one of a small picture.
const fs::path& big_folder() {
    static const fs::path dir = [] {
        const fs::path d = work_dir() / "big";
        fs::create_directories(d);
        write_photo(d / "a.jpg", 8000, 8000);
        for (const char* name : {"b.jpg", "c.jpg", "d.jpg"}) fs::copy_file(d / "a.jpg", d / name);
        return d;
    }();
    return dir;
}

const fs::path& small_folder() {
    static const fs::path dir = [] {
        const fs::path d = work_dir() / "small";
        fs::create_directories(d);
        write_photo(d / "a.jpg", 32, 32);
        return d;
    }();
    return dir;
}

// Gives the keyboard focus to the visible window of class `window_class` and checks that the X server
// says it has it; false when that did not come about within about 10 s. Without a window manager a
// window's first focus sometimes does not hold, and `windowfocus --sync` alone may report a failure
// while the focus did move (or the other way round): only the server's answer counts.
bool focus_window(const std::string& window_class) {
    for (int i = 0; i < 100; ++i) {
        if (i > 0) usleep(100'000);
        const auto found = tool_output({"xdotool", "search", "--onlyvisible", "--class", window_class});
        if (!found || found->empty()) continue;
        const std::string id = found->substr(0, found->find('\n'));
        kz::bench::run_tool({"xdotool", "windowfocus", "--sync", id});
        const auto focused = tool_output({"xdotool", "getwindowfocus"});
        if (focused && focused->substr(0, focused->find('\n')) == id) return true;
    }
    return false;
}

// Reads what the child writes to `fd` for about `ms`, so that its traces never fill the pipe and
// block it, keeping it in `into` when given. False once the child closed its end.
bool drain_for(int fd, std::chrono::milliseconds ms, std::string* into = nullptr) {
    const auto until = std::chrono::steady_clock::now() + ms;
    do {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        if (into) into->append(buf, static_cast<std::size_t>(n));
    } while (std::chrono::steady_clock::now() < until);
    return true;
}

struct Quit {
    bool ok = false;
    double ms = 0;  // the key typed to the process gone
    std::string error;
    bool watchdog = false;  // the process was ended by its quit watchdog, not by its own way out
};

// Starts vorla on `folder`, waits until its window is there and `settle` has passed (the first picture
// is up and the pool is decoding its neighbours and full-size images), types Esc and times the way out.
Quit quit_once(const fs::path& folder, std::chrono::milliseconds settle, int run) {
    Quit out;
    const fs::path config = work_dir() / ("quit-config-" + std::to_string(run));
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return {false, 0, "pipe failed"};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        setenv("KZ_TRACE", "", 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        execl(KZ_VORLA, "vorla", folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    std::string text;
    while (text.find("attach px=") == std::string::npos) {
        pollfd p{err[0], POLLIN, 0};
        char buf[4096];
        const ssize_t n = poll(&p, 1, 60000) > 0 ? read(err[0], buf, sizeof buf) : 0;
        if (n <= 0) {
            out.error = "no window within a minute: " + text;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (out.error.empty()) {
        drain_for(err[0], settle);
        // The focus first, checked, outside the timed span; then Esc is typed once. Typing it again
        // after a doubtful answer from xdotool would time a later key, or none if the first one quit.
        const bool typed = focus_window("vorla");
        const auto key = std::chrono::steady_clock::now();
        if (typed) {
            const pid_t tool = kz::bench::spawn_tool({"xdotool", "key", "Escape"});
            if (tool > 0) waitpid(tool, nullptr, 0);
        }
        std::string after;
        for (int status = 0; typed;) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - key).count();
                out.ok = true;
                // The rest of its output (a helper still holding the pipe may keep it open).
                for (int i = 0; i < 200 && drain_for(err[0], std::chrono::milliseconds(0), &after); ++i) {
                }
                out.watchdog = after.find("zombie watchdog") != std::string::npos;
                break;
            }
            if (std::chrono::steady_clock::now() - key > std::chrono::seconds(30)) {
                out.error = "still running 30 s after the quit key";
                break;
            }
            drain_for(err[0], std::chrono::milliseconds(0), &after);
        }
        if (!typed) out.error = "the window did not take the keyboard focus";
    }
    if (!out.ok) {
        kill(pid, SIGKILL);  // only the child this run started
        waitpid(pid, nullptr, 0);
    }
    close(err[0]);
    fs::remove_all(config);
    return out;
}

void quit_bench(benchmark::State& state, const fs::path& folder) {
    int run = 0;
    double worst = 0;
    int watchdog = 0;
    for (auto _ : state) {
        const Quit q = quit_once(folder, std::chrono::milliseconds(1000), run++);
        if (!q.ok) {
            state.SkipWithError(q.error.c_str());
            return;
        }
        worst = std::max(worst, q.ms);
        watchdog += q.watchdog ? 1 : 0;
        state.SetIterationTime(q.ms / 1000.0);
    }
    state.counters["worst_ms"] = worst;
    state.counters["watchdog_exits"] = watchdog;
}

void BM_Ours_QuitDuring64MpDecodes(benchmark::State& state) { quit_bench(state, big_folder()); }
void BM_Ref_QuitWithNothingRunning(benchmark::State& state) { quit_bench(state, small_folder()); }

BENCHMARK(BM_Ours_StartupToFirstPhoto)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_FitDecodeFromDisk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_QuitDuring64MpDecodes)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_QuitWithNothingRunning)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- process start to the picture on the screen, read from the X server: ours and the peers ---

const kz::bench::ScreenWatch& screen_watch() {
    static kz::bench::ScreenWatch watch;
    return watch;
}

// Where a launch keeps its caches. A first-ever launch finds none: each gets a fresh home with its
// caches in it, so Mesa's shader cache and Qt's are cold, as a user meets them once. An everyday launch
// finds them warm: one cache folder is kept for the whole benchmark process, and every program is
// started once, untimed, before it is timed with it (its settings are still fresh at every launch).
enum class Caches : std::uint8_t { FirstEver, Everyday };

const fs::path& everyday_cache_home() {
    static const fs::path dir = [] {
        const fs::path d = work_dir() / "everyday-cache";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Starts `args` (with a fresh home and configuration folder, and its caches as `caches` says), times it
// from the start until its picture is settled on the screen, and ends it. Negative when no picture came
// within a minute. With `toolbar_hidden` the configuration says the user hid our toolbar, as the window
// then starts.
double screen_launch_ms(const std::vector<std::string>& args, int run, bool toolbar_hidden = false,
                        Caches caches = Caches::FirstEver) {
    const kz::bench::ScreenWatch& watch = screen_watch();
    if (!watch.ok()) return -1;
    const fs::path home = work_dir() / ("home-" + std::to_string(run));
    fs::create_directories(home);
    if (toolbar_hidden) {
        fs::create_directories(home / "config" / "VorlaViewer");
        std::ofstream(home / "config" / "VorlaViewer" / "toolbar.ini") << "[toolbar]\nitems=kz.navigation\nshown=false\n";
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    if (caches == Caches::Everyday) setenv("XDG_CACHE_HOME", everyday_cache_home().c_str(), 1);
    const auto before = watch.sample();
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = kz::bench::spawn_tool(args);
    unsetenv("XDG_CACHE_HOME");
    if (pid < 0) return -1;
    const auto seen = watch.wait_for_picture(before, t0 + std::chrono::seconds(60));
    kill(pid, SIGKILL);  // only the child this run started
    waitpid(pid, nullptr, 0);
    fs::remove_all(home);
    usleep(200'000);  // the window goes before the next run samples the screen
    if (!seen) return -1;
    return std::chrono::duration<double, std::milli>(*seen - t0).count();
}

int next_launch_run() {
    static int run = 0;
    return run++;
}

// The untimed launch of `args` that fills the everyday caches, once per program and picture; a failure
// shows in the timed launches.
void warm_everyday_caches(const std::vector<std::string>& args, bool toolbar_hidden = false) {
    static std::set<std::vector<std::string>> warmed;
    if (warmed.insert(args).second) screen_launch_ms(args, next_launch_run(), toolbar_hidden, Caches::Everyday);
}

void screen_bench(benchmark::State& state, const std::vector<std::string>& args, bool toolbar_hidden = false,
                  Caches caches = Caches::FirstEver) {
    if (caches == Caches::Everyday) warm_everyday_caches(args, toolbar_hidden);
    for (auto _ : state) {
        const double ms = screen_launch_ms(args, next_launch_run(), toolbar_hidden, caches);
        if (ms < 0) {
            state.SkipWithError("no picture on the screen within a minute");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}

// Where a launch's time goes, from its development trace (KZ_TRACE; seconds since boot, as the clock
// read here at the start and when the screen shows the picture). Ours: the start to main (exec, the
// loader, static set-up), Qt's application, the core and the window built (with the toolbar), the
// window's first show (its native window: with a GL canvas in it, GLX picks a visual and loads the GL
// driver), and from there to the picture on the screen (the first frame drawn on the CPU, composed with
// the window's widgets by Qt through GL and flushed). The floor window (bench/floor_window.cpp) traces
// the same moments, its decode in place of our core and window. Where the trace says when the first
// paint began (ours: when the first frame was ready for it), the last phase is split there: the wait
// for it, and the paint, Qt's composition through GL and the flush to the screen.
struct Phases {
    bool ok = false;
    double total = 0, exec = 0, qt = 0, build = 0, show = 0, paint = 0;
    std::optional<double> to_paint, paint_to_screen;  // within `paint`
};

// The trace's marks of one program: the first, of each kind, bounds the phases.
struct PhaseMarks {
    const char* built;     // the core and window built, or the floor's picture decoded
    const char* painting;  // the first paint begins
};
constexpr PhaseMarks kOurMarks{"first picture px", "first frame shown"};
constexpr PhaseMarks kFloorMarks{"picture decoded", "paint begins"};

double boot_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Phases screen_launch_phases(const std::vector<std::string>& args, const PhaseMarks& marks, Caches caches, int run) {
    Phases out;
    const kz::bench::ScreenWatch& watch = screen_watch();
    if (!watch.ok()) return out;
    const fs::path home = work_dir() / ("phases-home-" + std::to_string(run));
    const fs::path log = work_dir() / ("phases-" + std::to_string(run) + ".log");
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    if (caches == Caches::Everyday) setenv("XDG_CACHE_HOME", everyday_cache_home().c_str(), 1);
    setenv("KZ_TRACE", "", 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto before = watch.sample();
    const double start = boot_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    unsetenv("KZ_TRACE");
    unsetenv("XDG_CACHE_HOME");
    if (pid < 0) return out;
    const auto seen = watch.wait_for_picture(before, t0 + std::chrono::seconds(60));
    kill(pid, SIGKILL);  // only the child this run started
    waitpid(pid, nullptr, 0);
    std::map<std::string, double> at;  // the first line of each kind
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("KZ[")) continue;
        const double when = std::atof(line.c_str() + 3);
        const std::string what = line.substr(std::min(line.size(), line.find("] ") + 2));
        // A mark is the line's first words, whatever figures follow ("first picture px=1152x781").
        for (const std::string_view mark : {"main", "qt up", marks.built, "window shown", marks.painting})
            if (what.starts_with(mark) && (what.size() == mark.size() || !std::isalpha(what[mark.size()])) &&
                !at.count(std::string(mark)))
                at[std::string(mark)] = when;
    }
    fs::remove_all(home);
    fs::remove(log);
    usleep(200'000);
    if (!seen || !at.count("main") || !at.count("qt up") || !at.count(marks.built) || !at.count("window shown"))
        return out;
    const double shown_at = start + std::chrono::duration<double>(*seen - t0).count();
    const auto ms = [](double from, double to) { return (to - from) * 1000.0; };
    out.total = ms(start, shown_at);
    out.exec = ms(start, at["main"]);
    out.qt = ms(at["main"], at["qt up"]);
    out.build = ms(at["qt up"], at[marks.built]);
    out.show = ms(at[marks.built], at["window shown"]);
    out.paint = ms(at["window shown"], shown_at);
    if (const auto f = at.find(marks.painting); f != at.end()) {
        out.to_paint = ms(at["window shown"], f->second);
        out.paint_to_screen = ms(f->second, shown_at);
    }
    out.ok = true;
    return out;
}

// The phases' medians over the runs, as counters; the time is the median start to picture on screen.
void phases_bench(benchmark::State& state, const std::vector<std::string>& args, const PhaseMarks& marks,
                  Caches caches = Caches::FirstEver) {
    static int run = 0;
    if (caches == Caches::Everyday) warm_everyday_caches(args);
    std::vector<Phases> runs;
    for (auto _ : state) {
        const Phases p = screen_launch_phases(args, marks, caches, run++);
        if (!p.ok) {
            state.SkipWithError("no picture on the screen, or no trace from the program");
            return;
        }
        state.SetIterationTime(p.total / 1000.0);
        runs.push_back(p);
    }
    const auto median = [&](auto field) {
        std::vector<double> v;
        for (const Phases& p : runs)
            if (const std::optional<double> x = std::invoke(field, p)) v.push_back(*x);
        std::sort(v.begin(), v.end());
        return v.empty() ? std::optional<double>() : v[v.size() / 2];
    };
    const auto set = [&](const char* name, auto field) {
        if (const auto m = median(field)) state.counters[name] = *m;
    };
    set("exec_ms", [](const Phases& p) { return std::optional(p.exec); });
    set("qt_ms", [](const Phases& p) { return std::optional(p.qt); });
    set("build_ms", [](const Phases& p) { return std::optional(p.build); });
    set("show_ms", [](const Phases& p) { return std::optional(p.show); });
    set("paint_ms", [](const Phases& p) { return std::optional(p.paint); });
    set("to_paint_ms", [](const Phases& p) { return p.to_paint; });
    set("paint_to_screen_ms", [](const Phases& p) { return p.paint_to_screen; });
}

// A folder of `n` photo-like 1200 x 800 JPEGs (hard links of one), and one of a single such picture.
const fs::path& photo_folder(std::size_t n) {
    static std::map<std::size_t, fs::path> made;
    auto& dir = made[n];
    if (!dir.empty()) return dir;
    dir = work_dir() / ("photos-" + std::to_string(n));
    fs::create_directories(dir);
    // A file takes at most 65,000 links on ext4: the names share four copies.
    std::vector<fs::path> originals;
    for (int k = 0; k < 4; ++k) {
        originals.push_back(work_dir() / ("photo-1200-" + std::to_string(k) + ".jpg"));
        if (fs::exists(originals.back())) continue;
        if (k == 0) write_photo(originals.back(), 1200, 800, true);
        else fs::copy_file(originals.front(), originals.back());
    }
    char name[32];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(name, sizeof name, "img%06zu.jpg", i);
        fs::create_hard_link(originals[i % originals.size()], dir / name);
    }
    return dir;
}

// A camera's folder: 303 photo-like 6000 x 4000 JPEGs named as a camera names them (IMG_0001.JPG, ...),
// hard links of four copies of the test file, made when a case first needs it.
const fs::path& camera_folder() {
    static const fs::path dir = [] {
        const fs::path d = work_dir() / "camera";
        fs::create_directories(d);
        std::vector<fs::path> originals;
        for (int k = 0; k < 4; ++k) {
            originals.push_back(work_dir() / ("camera-" + std::to_string(k) + ".jpg"));
            fs::copy_file(test_file(), originals.back(), fs::copy_options::overwrite_existing);
        }
        char name[32];
        for (int i = 1; i <= 303; ++i) {
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
            fs::create_hard_link(originals[static_cast<std::size_t>(i) % originals.size()], d / name);
        }
        return d;
    }();
    return dir;
}

// --- the next picture: key to the changed screen, ours and qimgv, on 20 distinct 24 MP JPEGs ---

// A folder of 20 distinct 6000 x 4000 JPEGs: one photo-like picture, each file's rows turned round by a
// different amount and its colours tinted, so that every picture fitted on the screen differs.
const fs::path& next_folder() {
    static const fs::path dir = [] {
        const fs::path d = work_dir() / "next";
        fs::create_directories(d);
        std::vector<std::uint8_t> base(std::size_t{kWidth} * kHeight * 4);
        for (std::uint32_t y = 0; y < kHeight; ++y)
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                auto* p = &base[(std::size_t{y} * kWidth + x) * 4];
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<std::uint8_t>(120 + 80 * std::sin(x * 0.0011 * (c + 1) + y * 0.0007) +
                                                      30 * std::cos(x * 0.031 + y * 0.017 * (c + 1)));
                p[3] = 255;
            }
        std::vector<std::uint8_t> px(base.size());
        const std::size_t row = std::size_t{kWidth} * 4;
        for (int k = 0; k < 20; ++k) {
            const std::size_t shift = (std::size_t{kWidth} * k / 20) * 4;
            for (std::uint32_t y = 0; y < kHeight; ++y) {
                const std::uint8_t* from = &base[y * row];
                std::uint8_t* to = &px[y * row];
                std::copy(from + shift, from + row, to);
                std::copy(from, from + shift, to + (row - shift));
            }
            for (std::size_t i = k % 3; i < px.size(); i += 4) px[i] = static_cast<std::uint8_t>(px[i] / 2 + 8 * k);
            auto jpeg = kz::decode::encode_jpeg_rgba8(px, kWidth, kHeight, 90);
            if (!jpeg) std::abort();
            char name[32];
            std::snprintf(name, sizeof name, "img%02d.jpg", k);
            std::ofstream(d / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
        }
        return d;
    }();
    return dir;
}

struct Presses {
    std::vector<double> ms;  // each key to the changed screen settling
    std::string error;
};

// Starts `args` on a fresh home and configuration folder, waits for its first picture and then
// `preload` for it to read ahead, and types each of `keys` in turn, `gap` apart, timing from the key
// until the screen shows a different picture. xdotool's own start is inside every figure, the same
// for every viewer and for the redraw.
Presses press_keys(const std::vector<std::string>& args, const std::string& window_class,
                   const std::vector<std::string>& keys, std::chrono::milliseconds preload,
                   std::chrono::milliseconds gap, int run) {
    Presses out;
    const kz::bench::ScreenWatch& watch = screen_watch();
    if (!watch.ok()) return {{}, "no X server"};
    const fs::path home = work_dir() / ("next-home-" + std::to_string(run));
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    const auto first = watch.sample();
    const pid_t pid = kz::bench::spawn_tool(args);
    if (pid < 0) return {{}, "could not start " + args.front()};
    if (!watch.wait_for_picture(first, std::chrono::steady_clock::now() + std::chrono::seconds(60)))
        out.error = "no first picture on the screen within a minute";
    else if (!focus_window(window_class))
        out.error = "xdotool found no " + window_class + " window";
    usleep(static_cast<useconds_t>(std::chrono::microseconds(preload).count()));
    for (std::size_t i = 0; i < keys.size() && out.error.empty(); ++i) {
        // The focus again before every key (outside the timed span): without a window manager a
        // window's first focus sometimes does not hold, and the key would go nowhere.
        if (!focus_window(window_class)) {
            out.error = "the " + window_class + " window went away";
            break;
        }
        const auto before = watch.sample();
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t key = kz::bench::spawn_tool({"xdotool", "key", keys[i]});
        const auto seen = watch.wait_for_picture(before, t0 + std::chrono::seconds(10));
        if (key > 0) waitpid(key, nullptr, 0);
        if (!seen) {
            out.error = "the screen did not change within 10 s of key " + keys[i];
            break;
        }
        out.ms.push_back(std::chrono::duration<double, std::milli>(*seen - t0).count());
        usleep(static_cast<useconds_t>(std::chrono::microseconds(gap).count()));
    }
    kill(pid, SIGKILL);  // only the child this run started
    waitpid(pid, nullptr, 0);
    fs::remove_all(home);
    usleep(200'000);
    return out;
}

void presses_bench(benchmark::State& state, const std::vector<std::string>& args, const std::string& window_class,
                   const std::vector<std::string>& keys) {
    static int run = 0;
    for (auto _ : state) {
        Presses p = press_keys(args, window_class, keys, std::chrono::seconds(3), std::chrono::milliseconds(800), run++);
        if (!p.error.empty()) {
            state.SkipWithError(p.error.c_str());
            return;
        }
        // The first press after opening, before the order is lost: it may pay what later ones do not.
        state.counters["first_ms"] = p.ms.front();
        std::sort(p.ms.begin(), p.ms.end());
        const double median = p.ms.size() % 2 ? p.ms[p.ms.size() / 2]
                                              : (p.ms[p.ms.size() / 2 - 1] + p.ms[p.ms.size() / 2]) / 2;
        state.SetIterationTime(median / 1000.0);
        state.counters["min_ms"] = p.ms.front();
        state.counters["max_ms"] = p.ms.back();
        state.counters["presses"] = static_cast<double>(p.ms.size());
    }
}

void register_next_benchmarks() {
    // Opened on the folder's first file: qimgv opened on a folder shows its thumbnails.
    const std::string folder = (next_folder() / "img00.jpg").string();
    auto add = [](const std::string& name, std::vector<std::string> args, std::string window_class,
                  std::vector<std::string> keys) {
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { presses_bench(s, args, window_class, keys); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    // Ours goes to the next picture on Space, qimgv on the right arrow (their default keys); the redraw
    // zooms the picture on the screen in and out (= and -), drawing the same picture again from what the
    // renderer already holds.
    add("Next_Ours_24MpFolder", {KZ_VORLA, folder}, "vorla", std::vector<std::string>(9, "space"));
    if (on_path("qimgv")) add("Next_Peer_qimgv_24MpFolder", {"qimgv", folder}, "qimgv", std::vector<std::string>(9, "Right"));
    std::vector<std::string> zoom;
    for (int i = 0; i < 9; ++i) zoom.push_back(i % 2 ? "minus" : "equal");
    add("Redraw_Ours_ZoomKey", {KZ_VORLA, folder}, "vorla", zoom);
}

// One photo-like 800 x 600 JPEG, textured where the screen watch looks.
const fs::path& small_photo() {
    static const fs::path path = [] {
        const fs::path d = work_dir() / "small-photo";
        fs::create_directories(d);
        write_photo(d / "photo.jpg", 800, 600, true);
        return d / "photo.jpg";
    }();
    return path;
}

void register_screen_benchmarks() {
    const std::string file = test_file().string();
    const std::string small = small_photo().string();
    auto add = [](const std::string& name, std::vector<std::string> args, Caches caches = Caches::FirstEver) {
        benchmark::RegisterBenchmark(name.c_str(), [args, caches](benchmark::State& s) {
            screen_bench(s, args, false, caches);
        })
            ->Iterations(5)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    auto add_phases = [](const std::string& name, std::vector<std::string> args, const PhaseMarks& marks,
                         Caches caches = Caches::FirstEver) {
        benchmark::RegisterBenchmark(name.c_str(), [args, marks, caches](benchmark::State& s) {
            phases_bench(s, args, marks, caches);
        })
            ->Iterations(5)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    const bool nsxiv = on_path("nsxiv");
    add("Screen_Ours_OneJpeg", {KZ_VORLA, file});
    if (const char* before = before_binary()) add("Screen_Before_OneJpeg", {before, file});
    for (const char* peer : {"nsxiv", "qimgv", "feh"}) {
        if (!on_path(peer)) {
            std::printf("%s is not installed: bench/install_peers.sh installs the peers\n", peer);
            continue;
        }
        if (std::string(peer) == "feh")
            add("Screen_Peer_feh_OneJpeg", {"feh", "--scale-down", file});
        else
            add(std::string("Screen_Peer_") + peer + "_OneJpeg", {peer, file});
    }
    // The floor for the big picture: a Qt GL widget window showing it decoded for the window as a fast
    // viewer decodes it (libjpeg-turbo scaling in the DCT; bench/floor_window.cpp, mode gl-fit).
    add("Screen_Floor_QtGlFit_OneJpeg", {KZ_FLOOR_WINDOW, "gl-fit", file});
    // The barest window that can hold our canvas, with the big picture decoded the same way: a raster
    // window holding a hidden GL widget, painting the picture fitted with QPainter (mode
    // raster-gl-child-fit); and where the time goes in it and in ours.
    add("Screen_Floor_QtRasterGlChildFit_OneJpeg", {KZ_FLOOR_WINDOW, "raster-gl-child-fit", file});
    add_phases("Screen_Ours_OneJpegPhases", {KZ_VORLA, file}, kOurMarks);
    add_phases("Screen_Floor_QtRasterGlChildFit_OneJpegPhases", {KZ_FLOOR_WINDOW, "raster-gl-child-fit", file},
               kFloorMarks);
    // The everyday launch: the same with the caches of earlier launches (Caches::Everyday).
    add("Screen_Ours_OneJpegEveryday", {KZ_VORLA, file}, Caches::Everyday);
    if (nsxiv) add("Screen_Peer_nsxiv_OneJpegEveryday", {"nsxiv", file}, Caches::Everyday);
    add("Screen_Floor_QtGlFit_OneJpegEveryday", {KZ_FLOOR_WINDOW, "gl-fit", file}, Caches::Everyday);
    add("Screen_Floor_QtRasterGlChildFit_OneJpegEveryday", {KZ_FLOOR_WINDOW, "raster-gl-child-fit", file},
        Caches::Everyday);
    add_phases("Screen_Ours_OneJpegEverydayPhases", {KZ_VORLA, file}, kOurMarks, Caches::Everyday);
    add_phases("Screen_Floor_QtRasterGlChildFit_OneJpegEverydayPhases",
               {KZ_FLOOR_WINDOW, "raster-gl-child-fit", file}, kFloorMarks, Caches::Everyday);
    add("Screen_Ours_SmallJpeg", {KZ_VORLA, small});
    // The same with the toolbar hidden in the settings: both draw the first frame on the CPU before the
    // GL canvas is made; the shown toolbar is painted with it, from symbols rasterised at build time.
    benchmark::RegisterBenchmark("Screen_Ours_SmallJpegToolbarHidden",
                                 [small](benchmark::State& s) { screen_bench(s, {KZ_VORLA, small}, true); })
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Screen_Ours_SmallJpegPhases",
                                 [small](benchmark::State& s) { phases_bench(s, {KZ_VORLA, small}, kOurMarks); })
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    if (const char* before = before_binary()) add("Screen_Before_SmallJpeg", {before, small});
    for (const char* peer : {"feh", "nsxiv"})
        if (on_path(peer)) add(std::string("Screen_Peer_") + peer + "_SmallJpeg", {peer, small});
    // The floor of a Qt window with the same picture: plain raster, with a hidden GL widget in it (as
    // ours until its first picture is painted), and drawn by a GL widget.
    add("Screen_Floor_QtRaster_SmallJpeg", {KZ_FLOOR_WINDOW, "raster", small});
    add("Screen_Floor_QtRasterGlChild_SmallJpeg", {KZ_FLOOR_WINDOW, "raster-gl-child", small});
    add("Screen_Floor_QtGl_SmallJpeg", {KZ_FLOOR_WINDOW, "gl", small});
    add("Screen_Ours_SmallJpegEveryday", {KZ_VORLA, small}, Caches::Everyday);
    if (nsxiv) add("Screen_Peer_nsxiv_SmallJpegEveryday", {"nsxiv", small}, Caches::Everyday);
    add("Screen_Floor_QtRaster_SmallJpegEveryday", {KZ_FLOOR_WINDOW, "raster", small}, Caches::Everyday);
    add("Screen_Floor_QtRasterGlChild_SmallJpegEveryday", {KZ_FLOOR_WINDOW, "raster-gl-child", small},
        Caches::Everyday);
    add("Screen_Floor_QtGl_SmallJpegEveryday", {KZ_FLOOR_WINDOW, "gl", small}, Caches::Everyday);
    add("Screen_Ours_FolderOfOne", {KZ_VORLA, photo_folder(1).string()});
    add("Screen_Ours_FolderOf100k", {KZ_VORLA, photo_folder(100'000).string()});
    if (on_path("feh")) add("Screen_Peer_feh_FolderOf100k", {"feh", "--scale-down", photo_folder(100'000).string()});
    // The camera's folder, opened as a folder and as a user double-clicking its first file opens it.
    // nsxiv lists a folder's pictures itself (given its first file it shows that file alone); qimgv
    // given a folder shows its thumbnails, and given a file lists the file's folder.
    const auto add_camera = [](const std::string& name, std::vector<std::string> args, bool first_file) {
        benchmark::RegisterBenchmark(name.c_str(), [args, first_file](benchmark::State& s) {
            std::vector<std::string> with = args;
            with.push_back((first_file ? camera_folder() / "IMG_0001.JPG" : camera_folder()).string());
            screen_bench(s, with);
        })
            ->Iterations(5)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    add_camera("Screen_Ours_CameraFolder", {KZ_VORLA}, false);
    add_camera("Screen_Ours_CameraFolderFirstFile", {KZ_VORLA}, true);
    if (const char* before = before_binary()) {
        add_camera("Screen_Before_CameraFolder", {before}, false);
        add_camera("Screen_Before_CameraFolderFirstFile", {before}, true);
    }
    if (on_path("nsxiv")) add_camera("Screen_Peer_nsxiv_CameraFolder", {"nsxiv"}, false);
    if (on_path("qimgv")) add_camera("Screen_Peer_qimgv_CameraFolderFirstFile", {"qimgv"}, true);
}

class RatioReporter;
void print_phases(const RatioReporter& reporter, const char* label, const std::string& row, const char* build);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    std::map<std::string, double> perf;
    std::map<std::string, double> worst;
    std::map<std::string, double> objects;
    std::map<std::string, benchmark::UserCounters> counters;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            ms[run.run_name.str()] = run.GetAdjustedRealTime();
            counters[run.run_name.str()] = run.counters;
            if (auto c = run.counters.find("open_to_first_photo_ms"); c != run.counters.end())
                perf[run.run_name.str()] = c->second;
            if (auto c = run.counters.find("worst_ms"); c != run.counters.end()) worst[run.run_name.str()] = c->second;
            if (auto c = run.counters.find("shared_objects"); c != run.counters.end())
                objects[run.run_name.str()] = c->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// A phases row's medians: start, Qt, `build` (what comes before the window's show), the show, and to
// the screen, split where the first paint begins when the trace tells it.
void print_phases(const RatioReporter& reporter, const char* label, const std::string& row, const char* build) {
    const auto at = reporter.counters.find(row + "/iterations:5/manual_time");
    const auto total = reporter.ms.find(row + "/iterations:5/manual_time");
    if (at == reporter.counters.end() || total == reporter.ms.end()) return;
    const auto c = [&](const char* name) { return at->second.count(name) ? double(at->second.at(name)) : -1.0; };
    std::printf("%-62s start %.0f, Qt %.0f, %s %.0f, show %.0f, ", label, c("exec_ms"), c("qt_ms"), build, c("build_ms"),
                c("show_ms"));
    if (c("to_paint_ms") >= 0)
        std::printf("to the first paint %.0f, paint to the screen %.0f", c("to_paint_ms"), c("paint_to_screen_ms"));
    else
        std::printf("to the screen %.0f", c("paint_ms"));
    std::printf(" (of %.0f)\n", total->second);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Every launch from here keeps its caches in its fresh home unless it is an everyday launch: a cache
    // folder named by the environment would warm the first-ever ones.
    for (const char* name : {"XDG_CACHE_HOME", "MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"}) unsetenv(name);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X server: run tests/shell/run_under_xvfb.sh %s\n", argv[0]);
        return 1;
    }
    std::printf("test file: %ux%u JPEG, %ju bytes\n", kWidth, kHeight,
                static_cast<std::uintmax_t>(fs::file_size(test_file())));
    if (const char* before = before_binary())
        benchmark::RegisterBenchmark("BM_Before_StartupToFirstPhoto",
                                     [before](benchmark::State& s) { startup_to_first_photo(s, before); })
            ->Iterations(5)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    register_screen_benchmarks();
    register_next_benchmarks();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string ours = "BM_Ours_StartupToFirstPhoto/iterations:5/manual_time";
    const std::string ref = "BM_Ref_FitDecodeFromDisk/real_time";
    if (reporter.ms.count(ours) && reporter.ms.count(ref)) {
        std::printf("%-62s %.2fx (target <= 1.5x)\n", "process start to first picture / fit decode alone",
                    reporter.ms[ours] / reporter.ms[ref]);
        if (reporter.perf.count(ours))
            std::printf("%-62s %.2fx\n", "[perf] open->first-photo / fit decode alone",
                        reporter.perf[ours] / reporter.ms[ref]);
    }
    const std::string before = "BM_Before_StartupToFirstPhoto/iterations:5/manual_time";
    if (reporter.ms.count(ours) && reporter.ms.count(before) && reporter.ms.count(ref)) {
        std::printf("%-62s %.2fx\n", "before: process start to first picture / fit decode alone",
                    reporter.ms[before] / reporter.ms[ref]);
        std::printf("%-62s %.2fx\n", "process start to first picture: ours / before", reporter.ms[ours] / reporter.ms[before]);
    }
    if (reporter.objects.count(ours))
        std::printf("%-62s %.0f (target <= 100, 60 %% of 167)\n", "shared objects mapped at the first picture",
                    reporter.objects[ours]);
    // Process start to the picture on the screen.
    const auto screen = [&](const std::string& name) {
        const auto at = reporter.ms.find(name + "/iterations:5/manual_time");
        return at == reporter.ms.end() ? -1.0 : at->second;
    };
    const double ours_screen = screen("Screen_Ours_OneJpeg");
    double best_peer = -1;
    std::string best_name;
    for (const char* peer : {"nsxiv", "qimgv", "feh"}) {
        const double ms = screen(std::string("Screen_Peer_") + peer + "_OneJpeg");
        if (ms > 0 && (best_peer < 0 || ms < best_peer)) best_peer = ms, best_name = peer;
    }
    if (ours_screen > 0 && reporter.ms.count(ref))
        std::printf("%-62s %.2fx (target <= 2x)\n", "picture on screen / fit decode alone", ours_screen / reporter.ms[ref]);
    if (const double before_screen = screen("Screen_Before_OneJpeg"); ours_screen > 0 && before_screen > 0) {
        if (reporter.ms.count(ref))
            std::printf("%-62s %.2fx\n", "before: picture on screen / fit decode alone",
                        before_screen / reporter.ms[ref]);
        std::printf("%-62s %.2fx\n", "picture on screen: ours / before", ours_screen / before_screen);
    }
    if (ours_screen > 0 && best_peer > 0)
        std::printf("%-62s %.2fx (target <= 0.5x)\n", ("picture on screen / best peer (" + best_name + ")").c_str(),
                    ours_screen / best_peer);
    else
        std::printf("%-62s %s\n", "picture on screen / best peer", "no peer installed");
    if (const double floor = screen("Screen_Floor_QtGlFit_OneJpeg"); floor > 0) {
        if (ours_screen > 0)
            std::printf("%-62s %.2fx\n", "24 MP picture on screen: ours / minimal Qt GL widget window", ours_screen / floor);
        if (const double nsxiv = screen("Screen_Peer_nsxiv_OneJpeg"); nsxiv > 0)
            std::printf("%-62s %.2fx\n", "24 MP picture: minimal Qt GL widget window / nsxiv", floor / nsxiv);
    }
    if (const double floor = screen("Screen_Floor_QtRasterGlChildFit_OneJpeg"); floor > 0) {
        if (ours_screen > 0)
            std::printf("%-62s %.2fx\n", "24 MP picture: ours / minimal Qt raster window with a hidden GL widget",
                        ours_screen / floor);
        if (const double nsxiv = screen("Screen_Peer_nsxiv_OneJpeg"); nsxiv > 0)
            std::printf("%-62s %.2fx\n", "24 MP picture: minimal Qt raster window with a hidden GL widget / nsxiv",
                        floor / nsxiv);
    }
    if (const double nsxiv = screen("Screen_Peer_nsxiv_OneJpeg"); ours_screen > 0 && nsxiv > 0)
        std::printf("%-62s %.2fx (target <= 0.8x)\n", "24 MP picture on screen: ours / nsxiv", ours_screen / nsxiv);
    print_phases(reporter, "24 MP picture, medians in ms, ours:", "Screen_Ours_OneJpegPhases", "core and window");
    print_phases(reporter, "24 MP picture, medians in ms, floor:", "Screen_Floor_QtRasterGlChildFit_OneJpegPhases",
                 "decode");
    // The small picture: start-up is all there is.
    const double small_ours = screen("Screen_Ours_SmallJpeg");
    for (const char* peer : {"feh", "nsxiv"})
        if (const double ms = screen(std::string("Screen_Peer_") + peer + "_SmallJpeg"); small_ours > 0 && ms > 0)
            std::printf("%-62s %.2fx%s\n", (std::string("800 x 600 picture on screen: ours / ") + peer).c_str(),
                        small_ours / ms, std::string(peer) == "feh" ? " (target <= 2x)" : "");
    if (const double hidden = screen("Screen_Ours_SmallJpegToolbarHidden"); small_ours > 0 && hidden > 0) {
        if (const double feh = screen("Screen_Peer_feh_SmallJpeg"); feh > 0)
            std::printf("%-62s %.2fx (target <= 2x)\n", "800 x 600 picture on screen, toolbar hidden: ours / feh",
                        hidden / feh);
        std::printf("%-62s %.2fx\n", "800 x 600 picture on screen: toolbar shown / hidden", small_ours / hidden);
    }
    if (const auto at = reporter.counters.find("Screen_Ours_SmallJpegPhases/iterations:5/manual_time");
        at != reporter.counters.end()) {
        const auto c = [&](const char* name) { return at->second.count(name) ? double(at->second.at(name)) : 0.0; };
        std::printf("%-62s start %.0f, Qt %.0f, core and window %.0f, show %.0f, to the screen %.0f (of %.0f)\n",
                    "800 x 600 picture, medians in ms:", c("exec_ms"), c("qt_ms"), c("build_ms"), c("show_ms"),
                    c("paint_ms"), screen("Screen_Ours_SmallJpegPhases"));
    }
    // Where the rest goes: a Qt window's own floor, and what a GL widget in the window adds to it.
    const double feh_small = screen("Screen_Peer_feh_SmallJpeg");
    for (const auto& [label, name] : {std::pair{"minimal Qt raster window", "Screen_Floor_QtRaster_SmallJpeg"},
                                      std::pair{"minimal Qt raster window, hidden GL widget in it",
                                                "Screen_Floor_QtRasterGlChild_SmallJpeg"},
                                      std::pair{"minimal Qt GL widget window", "Screen_Floor_QtGl_SmallJpeg"}})
        if (const double ms = screen(name); ms > 0) {
            if (feh_small > 0)
                std::printf("%-62s %.2fx\n", ("800 x 600 picture: " + std::string(label) + " / feh").c_str(),
                            ms / feh_small);
            if (small_ours > 0)
                std::printf("%-62s %.2fx\n", ("800 x 600 picture: ours / " + std::string(label)).c_str(),
                            small_ours / ms);
        }
    if (const double small_before = screen("Screen_Before_SmallJpeg"); small_ours > 0 && small_before > 0)
        std::printf("%-62s %.2fx\n", "800 x 600 picture on screen: ours / before", small_ours / small_before);
    // The everyday launch, with the caches of earlier launches (shader caches above all) warm.
    for (const auto& [picture, row] : {std::pair{"24 MP picture", "OneJpeg"}, std::pair{"800 x 600 picture", "SmallJpeg"}}) {
        const std::string tail = std::string("_") + row + "Everyday";
        const double ours = screen("Screen_Ours" + tail), nsxiv = screen("Screen_Peer_nsxiv" + tail);
        const std::string everyday = std::string(picture) + ", everyday launch: ";
        if (ours > 0 && nsxiv > 0)
            std::printf("%-62s %.2fx%s\n", (everyday + "ours / nsxiv").c_str(), ours / nsxiv,
                        std::string(row) == "OneJpeg" ? " (target <= 0.8x)" : "");
        for (const auto& [label, floor] :
             {std::pair{"minimal Qt GL widget window", "QtGlFit"},
              std::pair{"minimal Qt raster window with a hidden GL widget", "QtRasterGlChildFit"},
              std::pair{"minimal Qt raster window", "QtRaster"},
              std::pair{"minimal Qt raster window with a hidden GL widget", "QtRasterGlChild"},
              std::pair{"minimal Qt GL widget window", "QtGl"}})
            if (const double ms = screen(std::string("Screen_Floor_") + floor + tail); ms > 0) {
                if (ours > 0) std::printf("%-62s %.2fx\n", (everyday + "ours / " + label).c_str(), ours / ms);
                if (nsxiv > 0) std::printf("%-62s %.2fx\n", (everyday + label + " / nsxiv").c_str(), ms / nsxiv);
            }
        // What the cold caches of a first-ever launch cost each program.
        for (const auto& [label, name] :
             {std::pair{"ours", "Screen_Ours"}, std::pair{"nsxiv", "Screen_Peer_nsxiv"},
              std::pair{"minimal Qt GL widget window", "Screen_Floor_QtGlFit"},
              std::pair{"minimal Qt raster window with a hidden GL widget", "Screen_Floor_QtRasterGlChildFit"},
              std::pair{"minimal Qt raster window", "Screen_Floor_QtRaster"},
              std::pair{"minimal Qt raster window with a hidden GL widget", "Screen_Floor_QtRasterGlChild"},
              std::pair{"minimal Qt GL widget window", "Screen_Floor_QtGl"}})
            if (const double first = screen(name + std::string("_") + row), warm = screen(name + tail);
                first > 0 && warm > 0)
                std::printf("%-62s %+.0f ms\n",
                            (std::string(picture) + ", first-ever - everyday launch: " + label).c_str(), first - warm);
    }
    print_phases(reporter, "24 MP picture, everyday launch, medians in ms, ours:", "Screen_Ours_OneJpegEverydayPhases",
                 "core and window");
    print_phases(reporter, "24 MP picture, everyday launch, medians in ms, floor:",
                 "Screen_Floor_QtRasterGlChildFit_OneJpegEverydayPhases", "decode");
    const double one = screen("Screen_Ours_FolderOfOne"), many = screen("Screen_Ours_FolderOf100k");
    if (one > 0 && many > 0)
        std::printf("%-62s %.2fx (target <= 1.5x)\n", "first picture: 100,000-file folder / one-file folder", many / one);
    if (const double feh = screen("Screen_Peer_feh_FolderOf100k"); many > 0 && feh > 0)
        std::printf("%-62s %.2fx (target < 1x)\n", "first picture of a 100,000-file folder / feh's", many / feh);
    // The camera's folder of 303 photos.
    const double camera = screen("Screen_Ours_CameraFolder"), camera_file = screen("Screen_Ours_CameraFolderFirstFile");
    for (const auto& [label, peer] : {std::pair{"nsxiv", "Screen_Peer_nsxiv_CameraFolder"},
                                      std::pair{"qimgv", "Screen_Peer_qimgv_CameraFolderFirstFile"}})
        if (const double ms = screen(peer); ms > 0) {
            const std::string goal = std::string(label) == "nsxiv" ? " (target <= 1x)" : "";
            if (camera > 0)
                std::printf("%-62s %.2fx%s\n", (std::string("303 camera photos, folder opened: ours / ") + label).c_str(),
                            camera / ms, goal.c_str());
            if (camera_file > 0)
                std::printf("%-62s %.2fx%s\n", (std::string("303 camera photos, first file opened: ours / ") + label).c_str(),
                            camera_file / ms, goal.c_str());
        }
    for (const auto& [label, name] : {std::pair{"folder", "CameraFolder"}, std::pair{"first file", "CameraFolderFirstFile"}})
        if (const double ours = screen(std::string("Screen_Ours_") + name),
            before = screen(std::string("Screen_Before_") + name);
            ours > 0 && before > 0)
            std::printf("%-62s %.2fx\n", (std::string("303 camera photos, ") + label + " opened: ours / before").c_str(),
                        ours / before);
    // The next picture: medians of key to changed screen.
    const auto once = [&](const std::string& name) {
        const auto at = reporter.ms.find(name + "/iterations:1/manual_time");
        return at == reporter.ms.end() ? -1.0 : at->second;
    };
    const double next = once("Next_Ours_24MpFolder"), next_qimgv = once("Next_Peer_qimgv_24MpFolder"),
                 redraw = once("Redraw_Ours_ZoomKey");
    if (next > 0 && next_qimgv > 0)
        std::printf("%-62s %.2fx (target <= 0.7x)\n", "next picture, key to screen: ours / qimgv", next / next_qimgv);
    if (next > 0 && redraw > 0)
        std::printf("%-62s %+.1f ms (target <= 16.7 ms)\n", "next picture, key to screen: ours - redraw (zoom key)",
                    next - redraw);
    const std::string quit = "BM_Ours_QuitDuring64MpDecodes/iterations:5/manual_time";
    const std::string idle = "BM_Ref_QuitWithNothingRunning/iterations:5/manual_time";
    if (reporter.ms.count(quit) && reporter.ms.count(idle)) {
        std::printf("%-62s %.2fx\n", "quit key to process gone: 64 MP decodes / nothing running",
                    reporter.ms[quit] / reporter.ms[idle]);
        std::printf("%-62s %.0f ms (target <= 1200 ms)\n", "quit key to process gone during 64 MP decodes, worst",
                    reporter.worst[quit]);
    }
    return 0;
}

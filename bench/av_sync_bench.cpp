// Picture against sound in real time: the engine's own video session (the shell's handle, the real
// decode pool and producer thread, the recording renderer) with the session audio player on SDL's dummy
// driver, which paces its callback like a device and needs no sound card. The benchmark plays the
// player's part as the shell does: it starts, pauses, resumes and seeks the player on the engine's
// effects, tops its reads up every 100 ms and reports its clock to the engine as the shell does (every
// 250 ms and at once when its state changes).
//
// The sync clip flashes a white frame and beeps for 10 ms at every whole second. When a white frame
// reaches the renderer, the player's clock (the sound leaving the output) is read: the offset is that
// clock minus the flash's second (positive: the picture comes after its beep). The clock is read as soon
// as the tick that rendered the frame is over, before the pump sleeps until its next frame.
// - steady play of D seconds (default 20; the first argument): median and p95 of the offsets, the first
//   flashes' offsets and the worst few;
// - 10 random seeks while playing: the offset of the first flash after each, within a second and a half;
// - 8 seeks of 2 s on and back with the arrow keys: the flashes of the 3.6 s after each, as the file
//   player's (below), beside mpv's after its own;
// - beside it the reference player on the same clip and driver, measured the same way (below).
//
// Then the same on clips cut with `ffmpeg -ss 1.3 -c copy` into MPEG-TS (.m2ts) and MPEG-PS (.mpg), whose
// sound starts before their first picture (how TV recordings and trimmed clips look). Their flash and beep
// come every 2 s. When the session's audio starts, the rig reads the session's whole sound track once
// through a handle opened as the player's is (the bridge's stash, the pictures' origin) and notes where
// each beep lies on the pictures' timeline; at each flash shown the offset is the nearest beep's time
// less the time heard (positive: the beep comes after its flash). p95 of |offset| beside mpv's.
//
// The reference: mpv playing the same clip for as long, with a real video output on the X display
// ("--vo=x11", its software output: Xvfb has no GPU) and its sound on SDL's dummy driver as ours
// ("--ao=sdl"), its window at the screen's top-left corner. A flash is seen when a square inside its
// picture on the X server's screen turns white; mpv's audio clock is then asked over its JSON IPC
// ("audio-pts": the position of the sound leaving its output, its buffered delay taken off) and taken
// back to the moment the flash was seen, counting the answer from the middle of the round trip. The
// offsets are then formed as ours: to the nearest whole second on the steady clip; on the cut clips to
// the nearest beep of their sound track, decoded by ffmpeg and placed on mpv's timeline (which starts at
// the container's start time). So both sides compare the sound leaving the output when the flash is
// shown; ours is read where the frame reaches the renderer, mpv's on the screen, which can only add to
// mpv's figures the time its picture takes to reach the screen (one look at the screen, well under a
// millisecond, and X's copy of the picture). The ratios are ours / mpv's.
//
// A busy machine: with `--hogs N`, N processes spin (`yes` into /dev/null) on the cores this one may run
// on, for the whole run, ours and mpv's alike: run it under `taskset -c 0-2` for the player's cores.
//
// The file player ("file"): the viewer's window with libmpv drawing into its canvas plays the sync clip as
// an MP4, and mpv plays it beside in a window of the same size on the same software GL; both measured as
// the reference above, at a square in the middle of the picture, against the player's mpv clock over a
// socket it is given here (file_player_figures). Then eight seeks of 2 s, on and back in turn, as the
// arrow keys make them, each asked a third of a second past a whole second, and the flashes of the first
// 3.6 s after each, beside mpv making the same seeks itself (to the frame, as ours) in the same run; the
// goal: every flash of ours within mpv's range, widened by 15 ms; beside it, by size alone, how many lie
// no farther from their sound than mpv's farthest and 15 ms more, and how many times the frames' way to the
// screen (the canvas's native surface or its widget) changed over the seeks. With --mpv-log the player's
// mpv logs verbosely to standard error.
//
// The sample-buffer path ("sb"): the same in the viewer's window on the sync clip as an MKV with
// KZ_SAMPLE_BUFFER=1, its sound on SDL's dummy driver, beside mpv in a window of the same size; the
// flashes read at each of the canvas's swaps against the path's own clock (sample_buffer_figures).
//
// Usage: tests/shell/run_under_xvfb.sh build/bench/bench_av_sync [--hogs N] [file [--mpv-log] | sb]
// [seconds of play].
// Needs ffmpeg and ffprobe (to make the clips and find mpv's beeps) and mpv on PATH; without a display
// there is no reference and no ratio.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <array>
#include <atomic>
#include <clocale>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine_shell.h"
#include "gl_format.h"
#include "loop_queue.h"
#include "mpv_ipc.h"
#include "playback/audio_clock_cadence.h"
#include "playback/session_audio.h"
#include "playback/session_audio_player.h"
#include "run_tool.h"
#include "screen_watch.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/players/audio_ports.h"
#include "shell/players/native_video_player.h"
#include "shell/players/sample_buffer_port.h"

namespace {

using namespace kz;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using engine::VideoPlayState;
using E = bridge::CoreEffectFfi;

const std::filesystem::path kDir = "/tmp/kz_av_sync_bench";

using bench::LoopQueue;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - (p > 0 ? 1 : 0);
    return v[std::min(i, v.size() - 1)];
}

// The offsets of the first flashes in the order shown, then the worst few by magnitude with their places
// in that order (1 is the first flash), in ms: where a p95 comes from.
void print_flashes(const std::vector<double>& offsets) {
    constexpr std::size_t kFirst = 5, kWorst = 3;
    std::printf("  first flashes (ms):");
    for (std::size_t i = 0; i < std::min(offsets.size(), kFirst); ++i) std::printf(" %+.0f", offsets[i] * 1000);
    std::vector<std::size_t> order(offsets.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return std::abs(offsets[a]) > std::abs(offsets[b]); });
    std::printf("; worst:");
    for (std::size_t i = 0; i < std::min(order.size(), kWorst); ++i)
        std::printf(" %+.0f (#%zu)", offsets[order[i]] * 1000, order[i] + 1);
    std::printf("\n");
}

std::vector<double> magnitudes(const std::vector<double>& v) {
    std::vector<double> out;
    for (const double x : v) out.push_back(std::abs(x));
    return out;
}

// The engine with its session audio played as the shell plays it.
struct AvRig {
    bench::EngineShell shell;
    LoopQueue main;
    std::shared_ptr<playback::SessionAudioPlayer> player;
    Clock::time_point topped_up{};
    playback::AudioClockCadence reports;
    std::uint64_t underruns = 0;
    std::vector<double> clock_lead;  // at each flash: the engine's clock minus the player's
    std::vector<double> beeps;       // where the session's beeps lie on the pictures' timeline

    AvRig() {
        shell.handle->set_refresh_rate(60);  // the pump's rate, as the shell tells the engine its screen's
        shell.on_effect = [this](const E& e) {
            if (const auto* s = e.get_if<E::StartVideoAudio>()) {
                stop();
                note_beeps(s->session);
                playback::SessionAudioDeps deps;
                auto out = audio::make_sdl_output();
                if (!out) {
                    std::fprintf(stderr, "no output: %s\n", out.error().c_str());
                    return;
                }
                deps.output = std::move(*out);
                deps.decoder_queue = std::make_shared<playback::SerialQueue>();
                deps.main = &main;
                deps.open = [stashes = shell.handle->media_stashes(), session = s->session] {
                    return playback::open_stashed_session_audio(stashes->audio, session);
                };
                deps.warn = [](std::string_view t) {
                    std::fprintf(stderr, "%.*s\n", static_cast<int>(t.size()), t.data());
                };
                player = playback::SessionAudioPlayer::create(s->session, s->muted, std::move(deps));
                reports.restart();
            } else if (e.is<E::StopVideoAudio>()) {
                stop();
            } else if (!player) {
                return;
            } else if (e.is<E::PauseVideoAudio>()) {
                player->pause();
            } else if (e.is<E::ResumeVideoAudio>()) {
                player->resume();
            } else if (const auto* k = e.get_if<E::SeekVideoAudio>()) {
                player->seek(k->seconds);
            }
        };
    }
    ~AvRig() { stop(); }
    // Reads the session's sound from start to end through a handle like the player's.
    void note_beeps(std::uint64_t session) {
        beeps.clear();
        const auto stashes = shell.handle->media_stashes();
        auto input = stashes->audio.copy_for(session);
        if (!input) return;
        playback::InputStash copy;
        copy.put(1, std::move(*input), stashes->audio.picture_origin_for(session));
        const playback::AudioHandle h = playback::open_stashed_session_audio(copy, 1);
        if (!h) return;
        const std::uint32_t rate = playback::session_audio_rate(h), channels = playback::session_audio_channels(h);
        std::uint64_t frame = 0, quiet = rate;
        for (;;) {
            const std::vector<float> got = playback::session_audio_read(h, rate / 4);
            if (got.empty() || channels == 0) break;
            for (std::size_t i = 0; i + channels <= got.size(); i += channels, ++frame) {
                const bool loud = std::abs(got[i]) > 0.2f;
                if (loud && quiet >= rate / 2) beeps.push_back(static_cast<double>(frame) / rate);
                quiet = loud ? 0 : quiet + 1;
            }
        }
        playback::session_audio_free(h);
    }
    // The beep nearest `seconds` less `seconds`.
    std::optional<double> to_nearest_beep(double seconds) const {
        std::optional<double> best;
        for (const double b : beeps)
            if (!best || std::abs(b - seconds) < std::abs(*best)) best = b - seconds;
        return best;
    }
    void stop() {
        if (!player) return;
        underruns += player->underruns();
        player->stop();
        player.reset();
    }
    // One pump step of the shell: the engine's tick or sleep, the GUI queue, the refill timer, the clock.
    void pump() {
        shell.pump();
        main.run();
        if (!player) return;
        const auto now = Clock::now();
        if (now - topped_up >= 100ms) {
            topped_up = now;
            player->top_up();
        }
        if (reports.due(now)) player->top_up();
        const auto s = player->sample();
        if (reports.report(now, s.state)) shell.handle->video_audio_clock(player->session(), s.state, s.seconds);
    }
    bool white() const { return shell.renderer->shown && shell.renderer->shown->first_byte > 128; }

    // Pumps until `done` or `limit`; on each white frame that reaches the renderer while the sound plays,
    // `flash(offset seconds)`. The player's clock is read right after the tick that rendered the frame,
    // before the pump sleeps to its next frame.
    template <class Done, class Flash>
    bool run(Done done, Flash flash, std::chrono::seconds limit) {
        const auto give_up = Clock::now() + limit;
        std::size_t seen = shell.frames_uploaded();
        bool was_white = white();
        shell.after_tick = [&] {
            const std::size_t now = shell.frames_uploaded();
            if (now == seen) return;
            const bool w = white();
            if (w && !was_white && player && shell.state() == VideoPlayState::Playing) {
                const auto s = player->sample();
                if (s.state == 1) {
                    const double engine =
                        std::chrono::duration<double>(shell.core().video_position().value_or(engine::Duration{}))
                            .count();
                    clock_lead.push_back(engine - s.seconds);
                    flash(s.seconds);
                }
            }
            was_white = w;
            seen = now;
        };
        bool finished = false;
        while (Clock::now() < give_up) {
            pump();
            if (done()) {
                finished = true;
                break;
            }
        }
        shell.after_tick = nullptr;
        return finished;
    }
};

// Where the beeps of `clip`'s sound track lie on mpv's timeline (its container's start time at 0), in
// seconds: its first sound track decoded by ffmpeg, a beep wherever the sound turns loud after half a
// second of quiet. Empty when the tools fail.
std::vector<double> mpv_beeps(const std::filesystem::path& clip) {
    std::vector<double> beeps;
    const auto number = [&](const std::vector<std::string>& entries) -> std::optional<double> {
        std::vector<std::string> args = {"ffprobe", "-v", "error"};
        args.insert(args.end(), entries.begin(), entries.end());
        args.insert(args.end(), {"-of", "default=noprint_wrappers=1:nokey=1", clip.string()});
        const auto text = bench::tool_output(args);
        if (!text) return std::nullopt;
        char* end = nullptr;
        const double v = std::strtod(text->c_str(), &end);
        return end == text->c_str() ? std::nullopt : std::optional(v);
    };
    const auto origin = number({"-show_entries", "format=start_time"});
    const auto first = number({"-select_streams", "a:0", "-show_entries", "stream=start_time"});
    constexpr int kRate = 48000;
    const auto pcm = bench::tool_output({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", clip.string(), "-map", "0:a:0",
                                         "-ac", "1", "-ar", std::to_string(kRate), "-f", "f32le", "-"});
    if (!origin || !first || !pcm) return beeps;
    std::uint64_t quiet = kRate;
    for (std::size_t i = 0; i + sizeof(float) <= pcm->size(); i += sizeof(float)) {
        float v = 0;
        std::memcpy(&v, pcm->data() + i, sizeof v);
        const bool loud = std::abs(v) > 0.2f;
        if (loud && quiet >= kRate / 2)
            beeps.push_back(*first - *origin + static_cast<double>(i / sizeof(float)) / kRate);
        quiet = loud ? 0 : quiet + 1;
    }
    return beeps;
}

// At each flash `screen` sees within `seconds`: `offset(heard)` with the sound's position then, `player`'s
// audio clock asked over its IPC ("audio-pts": the position of the sound leaving its output, its buffered
// delay taken off) and taken back to the moment the flash was seen, counting the answer from the middle of
// the round trip.
std::vector<double> screen_flash_offsets(const bench::ScreenWatch& screen, bench::MpvIpc& player, Clock::duration span,
                                         const std::function<std::optional<double>(double)>& offset) {
    const auto mean = [&] {
        const auto grey = screen.sample();
        double sum = 0;
        for (const std::uint8_t v : grey) sum += v;
        return grey.empty() ? 0.0 : sum / static_cast<double>(grey.size());
    };
    std::vector<double> out;
    const auto end = Clock::now() + span;
    bool was_white = true;  // the first flash counts once it has been dark
    while (Clock::now() < end) {
        const auto seen = Clock::now();  // a white picture came at most one look (well under 1 ms) earlier
        const bool white = mean() > 128;
        if (white && !was_white) {
            const auto asked = Clock::now();
            const auto heard = player.number("audio-pts");
            const auto answered = Clock::now();
            if (heard) {
                const double since = std::chrono::duration<double>(asked - seen).count() +
                                     std::chrono::duration<double>(answered - asked).count() / 2;
                if (const auto o = offset(*heard - since)) out.push_back(*o);
            }
        }
        was_white = white;
    }
    return out;
}

// Seeks of two seconds on and back in turn while `player` plays, `count` of them, each asked by `seek(on)`
// when the sound heard is a third of a second past a whole second (so the landing comes half a second or
// more before its next flash); then for 3.6 s, the offsets of the flashes `screen` sees, formed as
// screen_flash_offsets does: the first three seconds' flashes after each seek, [0] after the seeks on,
// [1] after the seeks back. The seek from 3 s in at the latest, so that both directions stay in the clip.
struct SeekFlashes {
    std::vector<double> offsets[2];
    int seeks[2] = {0, 0};
};
SeekFlashes seek_flash_offsets(const bench::ScreenWatch& screen, bench::MpvIpc& player, int count,
                               const std::function<void(bool on)>& seek,
                               const std::function<std::optional<double>(double)>& offset) {
    SeekFlashes out;
    for (int i = 0; i < count; ++i) {
        const bool on = i % 2 == 0;
        // Past a whole second by a third, up to 3 s of waiting.
        const auto give_up = Clock::now() + 3s;
        bool placed = false;
        while (Clock::now() < give_up && !placed) {
            const auto heard = player.number("audio-pts");
            placed = heard && *heard > 3 && *heard - std::floor(*heard) > 0.30 && *heard - std::floor(*heard) < 0.45;
            if (!placed) std::this_thread::sleep_for(5ms);
        }
        if (!placed) continue;
        seek(on);
        ++out.seeks[on ? 0 : 1];
        const auto seen = screen_flash_offsets(screen, player, 3600ms, offset);
        out.offsets[on ? 0 : 1].insert(out.offsets[on ? 0 : 1].end(), seen.begin(), seen.end());
    }
    return out;
}

void print_seek_flashes(const char* who, const SeekFlashes& f) {
    for (int d = 0; d < 2; ++d) {
        const auto& o = f.offsets[d];
        std::printf("  %s, the first 3 s after %d seeks %s: %zu flashes; offset median %+.1f ms, range %+.0f .. %+.0f ms:",
                    who, f.seeks[d], d == 0 ? "on 2 s" : "back 2 s", o.size(), percentile(o, 0.5) * 1000,
                    percentile(o, 0) * 1000, percentile(o, 1) * 1000);
        for (const double x : o) std::printf(" %+.0f", x * 1000);
        std::printf("\n");
    }
}

// The goal: every flash of ours after a seek within mpv's range after its own seeks, widened by 15 ms.
void print_seek_goal(const SeekFlashes& ours, const SeekFlashes& theirs) {
    std::vector<double> all_ours, all_theirs;
    for (int d = 0; d < 2; ++d) {
        all_ours.insert(all_ours.end(), ours.offsets[d].begin(), ours.offsets[d].end());
        all_theirs.insert(all_theirs.end(), theirs.offsets[d].begin(), theirs.offsets[d].end());
    }
    if (all_ours.empty() || all_theirs.empty()) {
        std::printf("  after seeks: no flashes to compare\n");
        return;
    }
    const double lo = percentile(all_theirs, 0) - 0.015, hi = percentile(all_theirs, 1) + 0.015;
    const auto outside = std::count_if(all_ours.begin(), all_ours.end(), [&](double o) { return o < lo || o > hi; });
    std::printf("  after seeks, ours within mpv's range +-15 ms (%+.0f .. %+.0f ms): %zu of %zu flashes (target: all)\n",
                lo * 1000, hi * 1000, all_ours.size() - static_cast<std::size_t>(outside), all_ours.size());
    // By size alone: as far from the sound as mpv's farthest after its seeks, and 15 ms more, either way.
    const double farthest = percentile(magnitudes(all_theirs), 1.0) + 0.015;
    const auto near = std::count_if(all_ours.begin(), all_ours.end(), [&](double o) { return std::abs(o) <= farthest; });
    std::printf("  after seeks, ours within mpv's farthest +15 ms (|x| <= %.0f ms): %zu of %zu flashes\n",
                farthest * 1000, static_cast<std::size_t>(near), all_ours.size());
}

// The reference's window on the X server by default: at the screen's top-left corner, where the screen is
// watched.
const std::vector<std::string> kMpvWindow = {"--vo=x11", "--geometry=640x360+0+0"};

// mpv on `clip` for `seconds` of play, measured as the file's head says: at each flash seen on the screen,
// `offset(heard)` with the sound's position then; none when mpv or the screen cannot be had. `window`:
// its video output and window; `spot`, the square watched (its top-left corner and side).
// With `seeks`, then as many seeks of its own as seek_flash_offsets makes, their flashes there.
std::optional<std::vector<double>> mpv_flash_offsets(const std::filesystem::path& clip, int seconds,
                                                     const std::function<std::optional<double>(double)>& offset,
                                                     const std::vector<std::string>& window = kMpvWindow,
                                                     std::array<int, 3> spot = {160, 140, 64},
                                                     std::optional<std::pair<int, SeekFlashes*>> seeks = {}) {
    if (!std::getenv("DISPLAY")) return std::nullopt;
    bench::ScreenWatch screen(spot[0], spot[1], spot[2]);
    if (!screen.ok()) return std::nullopt;
    std::vector<std::string> options = {"--ao=sdl", "--hwdec=no", "--no-border", "--osc=no", "--osd-level=0",
                                        "--input-default-bindings=no"};
    options.insert(options.end(), window.begin(), window.end());
    bench::MpvIpc mpv(kDir / "mpv.sock", clip, options);
    if (!mpv.ok() || !mpv.wait_for("playback-restart")) return std::nullopt;
    auto steady = screen_flash_offsets(screen, mpv, std::chrono::seconds(seconds), offset);
    if (seeks) {
        // As its arrow keys would, but to the frame, as ours are.
        *seeks->second = seek_flash_offsets(screen, mpv, seeks->first, [&](bool on) {
            (void)mpv.send(std::string(R"({"command":["seek",)") + (on ? "2" : "-2") + R"(,"relative+exact"]})");
        }, offset);
    }
    return steady;
}

// The file player as the viewer builds it (libmpv drawing into the window's canvas) on the sync clip as an
// MP4, in a window of kFileWindow with its sound on mpv's SDL output (the dummy driver), beside mpv itself
// on the same clip in a window of the same size with the same software GL and output ("--vo=gpu
// --gpu-sw=yes --ao=sdl"), each for `seconds` of play. Both are measured alike: a flash is seen when a
// square at the middle of the picture on the X server's screen turns white, and the player's audio clock
// is then asked over mpv's JSON IPC (the player's mpv is given a socket for it here), on a thread of the
// benchmark's own while the window's GUI thread runs. With `log`, the player's mpv writes its verbose log
// to standard error (frames dropped, audio desync).
constexpr int kFileWindowW = 1280, kFileWindowH = 800;
// The seeks after the steady play, on and back in turn: the file player's, and the core session's.
constexpr int kFileSeeks = 8, kKeySeeks = 8;

// The sync clip for the window cases: 640x360 at 30 fps, a flash and a 10 ms beep at every whole second,
// H.264 and AAC in the container `name` says (with `extra` arguments for it); none when ffmpeg fails.
std::filesystem::path window_sync_clip(const std::string& name, const std::string& d,
                                       const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",
        "color=c=black:s=640x360:r=30:d=" + d + ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(mod(n,30),0)'",
        "-f", "lavfi", "-i", "aevalsrc=exprs='if(lt(mod(t,1),0.01),0.8*sin(2*PI*1000*t),0)':s=48000:d=" + d, "-ac",
        "2", "-c:v", "libx264", "-preset", "superfast", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    args.insert(args.end(), extra.begin(), extra.end());
    return bench::ffmpeg_clip(kDir, name, args);
}

// The viewer's window of kFileWindow over `model`, shown with the launch's clip displayed; none (and a
// line on standard error) when it did not show or open.
std::unique_ptr<shell::MainWindow> show_viewer(shell::CoreModel& model) {
    auto window = std::make_unique<shell::MainWindow>(model, model.state(), model.overlay_actions());
    model.set_host(window.get(), &window->canvas());
    window->resize(kFileWindowW, kFileWindowH);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get(), 60'000)) {
        std::fprintf(stderr, "the window did not show\n");
        return nullptr;
    }
    window->activateWindow();
    model.open_launch_paths_once();
    if (!QTest::qWaitFor([&] { return model.core().core().content.displayed.has_value(); }, 60'000)) {
        std::fprintf(stderr, "the clip did not open\n");
        return nullptr;
    }
    return window;
}

// mpv on `clip` in a window of kFileWindow on the same software GL as ours ("--vo=gpu --gpu-sw=yes
// --ao=sdl"), `seconds` of play and then kFileSeeks seeks of its own into `seeks`, its steady figures
// printed; none when it could not be driven.
std::optional<std::vector<double>> mpv_in_window(const std::filesystem::path& clip, int seconds, SeekFlashes& seeks) {
    const auto ms = [](double s) { return s * 1000; };
    const int cx = kFileWindowW / 2, cy = kFileWindowH / 2;
    const auto theirs = mpv_flash_offsets(
        clip, seconds, [](double heard) -> std::optional<double> { return heard - std::round(heard); },
        {"--vo=gpu", "--gpu-sw=yes",
         "--geometry=" + std::to_string(kFileWindowW) + "x" + std::to_string(kFileWindowH) + "+0+0"},
        {cx - 8, cy - 8, 16}, std::pair{kFileSeeks, &seeks});
    if (!theirs) {
        std::printf("mpv could not be driven or the screen read: no reference\n");
        return theirs;
    }
    std::printf("mpv --vo=gpu --gpu-sw=yes --ao=sdl, %dx%d, %d s: %zu flashes; offset median %+.1f ms, |offset| p95 "
                "%.1f ms, max %.1f ms\n",
                kFileWindowW, kFileWindowH, seconds, theirs->size(), ms(percentile(*theirs, 0.5)),
                ms(percentile(magnitudes(*theirs), 0.95)), ms(percentile(magnitudes(*theirs), 1.0)));
    print_flashes(*theirs);
    return theirs;
}

int file_player_figures(int seconds, bool log, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X server: run tests/shell/run_under_xvfb.sh %s file\n", argv[0]);
        return 1;
    }
    // Room for the seeks after the steady play: each a few seconds of play, as much on as back.
    const std::string d = std::to_string(seconds + 15 + 5 * kFileSeeks);
    const auto clip = window_sync_clip("sync_fp_" + d + ".mp4", d, {"-movflags", "+faststart"});
    if (clip.empty()) {
        std::fprintf(stderr, "could not make the MP4 sync clip with ffmpeg\n");
        return 1;
    }
    bench::use_gl33_core();
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // libmpv refuses any other
    const auto to_second = [](double heard) -> std::optional<double> { return heard - std::round(heard); };
    const auto ms = [](double s) { return s * 1000; };

    std::vector<double> ours;
    SeekFlashes ours_seeks, theirs_seeks;
    std::optional<std::string> drops;
    double sound_delay = 0;
    // Over the seeks: the changes of the frames' way to the screen, and the frames put there each way.
    struct {
        int changes = 0;
        std::uint64_t surface_frames = 0, widget_frames = 0;
    } way;
    {
        const auto socket = kDir / "file_player.sock";
        std::filesystem::remove(socket);
        shell::ShellPorts ports;
        ports.quit = [] {};
        auto handle = std::make_unique<bridge::AppCoreHandle>(kFileWindowW, kFileWindowH, 1.0f);
        ports.session_audio = std::make_unique<shell::SessionAudioAdapter>(handle->media_stashes());
        shell::NativeVideoPlayer::Options options{"sdl", {}, {{"input-ipc-server", socket.string()}}};
        if (log) options.extra.insert(options.extra.end(), {{"terminal", "yes"}, {"msg-level", "all=v"}});
        auto player = std::make_unique<shell::NativeVideoPlayer>(std::move(options));
        shell::NativeVideoPlayer& file = *player;
        ports.file_video = std::move(player);
        auto model = std::make_unique<shell::CoreModel>(
            std::move(handle), std::vector<std::string>{"vorla", clip.string()}, "bench", std::move(ports));
        file.bind(*model);
        auto window = show_viewer(*model);
        if (!window) return 1;
        model->key_down("P", {}, false), model->key_up("P");
        if (!QTest::qWaitFor([&] { return file.revealed() && file.position_secs() > 0.5; }, 60'000)) {
            std::fprintf(stderr, "the file player did not play the clip\n");
            return 1;
        }
        bench::MpvIpc ipc(socket);
        if (!ipc.ok()) {
            std::fprintf(stderr, "the file player's mpv did not answer on its socket\n");
            return 1;
        }
        shell::CanvasWidget& canvas = window->canvas();
        const QPoint middle = canvas.mapToGlobal(QPoint(canvas.width() / 2, canvas.height() / 2));
        std::atomic<bool> done = false;
        // A seek the watcher asks the GUI thread for: 1 on, 2 back; 0 once pressed.
        std::atomic<int> seek_key = 0;
        // While the seeks run: the changes of the frames' way to the screen (surface <-> widget), counted
        // on the GUI thread, and the frames each way put on the screen meanwhile.
        std::atomic<bool> seeking = false;
        QObject::connect(&canvas, &shell::CanvasWidget::routeChanged, &canvas, [&] {
            if (seeking) ++way.changes;
        });
        std::thread watch([&] {
            const bench::ScreenWatch screen(middle.x() - 8, middle.y() - 8, 16);
            if (screen.ok()) ours = screen_flash_offsets(screen, ipc, std::chrono::seconds(seconds), to_second);
            seeking = true;
            if (screen.ok())
                ours_seeks = seek_flash_offsets(screen, ipc, kFileSeeks, [&](bool on) {
                    seek_key = on ? 1 : 2;
                    while (seek_key != 0) std::this_thread::sleep_for(1ms);
                }, to_second);
            seeking = false;
            std::string counts;
            for (const char* name : {"frame-drop-count", "decoder-frame-drop-count", "vo-delayed-frame-count",
                                     "mistimed-frame-count"})
                if (const auto v = ipc.value(name)) counts += std::string(" ") + name + " " + *v;
            drops = counts;
            done = true;
        });
        bool counting = false;
        while (!done) {
            if (seeking != counting) {  // the seeks began or ended: the frames each way up to now
                counting = !counting;
                const std::uint64_t surface = canvas.surface_frames(), widget = canvas.widget_frames();
                way.surface_frames = surface - way.surface_frames;
                way.widget_frames = widget - way.widget_frames;
            }
            if (const int key = seek_key; key != 0) {
                const char* name = key == 1 ? "Right" : "Left";
                model->key_down(name, {}, false), model->key_up(name);
                seek_key = 0;
            }
            QTest::qWait(2);
        }
        if (counting) {  // the seeks ended as the watch did
            way.surface_frames = canvas.surface_frames() - way.surface_frames;
            way.widget_frames = canvas.widget_frames() - way.widget_frames;
        }
        watch.join();
        sound_delay = file.sound_delay_secs();
        window.reset();
        model.reset();
    }
    std::printf("\nfile player (libmpv in a %dx%d window, --ao=sdl on the dummy driver), 640x360 30 fps MP4, %d s: "
                "%zu flashes; offset (picture after sound) median %+.1f ms, |offset| p95 %.1f ms, max %.1f ms\n",
                kFileWindowW, kFileWindowH, seconds, ours.size(), ms(percentile(ours, 0.5)),
                ms(percentile(magnitudes(ours), 0.95)), ms(percentile(magnitudes(ours), 1.0)));
    print_flashes(ours);
    if (drops) std::printf("  its mpv's counts:%s\n", drops->c_str());
    std::printf("  its sound delayed for the pictures' way to the screen, at the end: %.0f ms\n", ms(sound_delay));

    const auto print_way = [&] {
        std::printf("  the frames' way changed %d times over the seeks (surface frames %ju, through the widget %ju)\n",
                    way.changes, static_cast<std::uintmax_t>(way.surface_frames),
                    static_cast<std::uintmax_t>(way.widget_frames));
    };
    const auto theirs = mpv_in_window(clip, seconds, theirs_seeks);
    if (!theirs) {
        print_seek_flashes("file player", ours_seeks);
        print_way();
        return 0;
    }
    const double ref = percentile(*theirs, 0.5);
    std::printf("  file player against mpv: median %+.1f ms beyond mpv's (target <= +15), max |offset| %.1f ms "
                "(target <= 100)\n",
                ms(percentile(ours, 0.5) - ref), ms(percentile(magnitudes(ours), 1.0)));
    std::printf("seeks of 2 s on and back while playing (the arrow keys; mpv's own relative+exact seeks):\n");
    print_seek_flashes("file player", ours_seeks);
    print_seek_flashes("mpv", theirs_seeks);
    print_seek_goal(ours_seeks, theirs_seeks);
    print_way();
    return 0;
}

// The sample-buffer path ("sb"; KZ_SAMPLE_BUFFER=1, Matroska) as the viewer builds it: its port in the
// viewer's window of kFileWindow with the sound on SDL (the dummy driver), on the sync clip as an MKV,
// beside mpv on the same clip in a window of the same size with the same software GL ("--vo=gpu
// --gpu-sw=yes --ao=sdl"), each for `seconds` of play, then eight seeks of 2 s on and back as the file
// player's case makes them. The path's clock lives on the GUI thread, so the screen is read there: at
// each swap of the canvas (its framePresented), the clock is read as the swap ends and the square at the
// middle of the picture then; a flash is a swap that turns it white. mpv is measured as everywhere here.
int sample_buffer_figures(int seconds, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X server: run tests/shell/run_under_xvfb.sh %s sb\n", argv[0]);
        return 1;
    }
    const std::string d = std::to_string(seconds + 15 + 5 * kFileSeeks);
    const auto clip = window_sync_clip("sync_sb_" + d + ".mkv", d);
    if (clip.empty()) {
        std::fprintf(stderr, "could not make the MKV sync clip with ffmpeg\n");
        return 1;
    }
    setenv("KZ_SAMPLE_BUFFER", "1", 1);  // read by the engine when it is made
    bench::use_gl33_core();
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    const auto to_second = [](double heard) -> std::optional<double> { return heard - std::round(heard); };
    const auto ms = [](double s) { return s * 1000; };

    std::vector<double> ours;
    SeekFlashes ours_seeks;
    // The first picture after each seek, [0] on, [1] back: when the swap that showed it ended, from the key,
    // and how far its time lay behind the sound heard then (NaN: the clock did not follow the sound yet).
    std::vector<std::pair<double, double>> first_pictures[2];
    {
        shell::ShellPorts ports;
        ports.quit = [] {};
        auto handle = std::make_unique<bridge::AppCoreHandle>(kFileWindowW, kFileWindowH, 1.0f);
        auto port = std::make_unique<shell::SampleBufferPort>(handle->media_stashes());
        shell::SampleBufferPort& sb = *port;
        ports.sample_buffer = std::move(port);
        ports.session_audio = std::make_unique<shell::SessionAudioAdapter>(handle->media_stashes());
        auto model = std::make_unique<shell::CoreModel>(
            std::move(handle), std::vector<std::string>{"vorla", clip.string()}, "bench", std::move(ports));
        sb.bind(*model);
        auto window = show_viewer(*model);
        if (!window) return 1;
        // The sound heard now on the pictures' timeline, by the path's own clock; none until it follows
        // the sound.
        const auto heard = [&]() -> std::optional<double> {
            const auto* p = sb.presenter();
            if (!p || !p->revealed() || !p->clock().on_sound() || p->clock().waiting_for_sound()) return std::nullopt;
            return p->clock().time();
        };
        model->key_down("P", {}, false), model->key_up("P");
        if (!QTest::qWaitFor([&] { return heard() && *heard() > 0.5; }, 60'000)) {
            std::fprintf(stderr, "the sample-buffer path did not play the clip\n");
            return 1;
        }
        shell::CanvasWidget& canvas = window->canvas();
        const QPoint middle = canvas.mapToGlobal(QPoint(canvas.width() / 2, canvas.height() / 2));
        const bench::ScreenWatch screen(middle.x() - 8, middle.y() - 8, 16);
        if (!screen.ok()) {
            std::fprintf(stderr, "the screen could not be read\n");
            return 1;
        }
        std::vector<double>* into = &ours;
        bool was_white = true;  // the first flash counts once it has been dark
        // A seek's first picture is the first swapped whose time lies more than a second from the one shown
        // when its key was pressed (the seeks go 2 s).
        struct AwaitedPicture {
            Clock::time_point key;
            double before;
            std::vector<std::pair<double, double>>* into;
        };
        std::optional<AwaitedPicture> awaited;
        QObject::connect(&canvas, &shell::CanvasWidget::framePresented, &canvas, [&] {
            const auto now = heard();  // as the swap ends
            if (const auto* p = sb.presenter(); awaited && p && p->last_shown_secs() &&
                                                std::abs(*p->last_shown_secs() - awaited->before) > 1) {
                const double after = std::chrono::duration<double>(Clock::now() - awaited->key).count();
                awaited->into->emplace_back(after, now ? *now - *p->last_shown_secs() : std::nan(""));
                awaited.reset();
            }
            const auto grey = screen.sample();
            double sum = 0;
            for (const std::uint8_t v : grey) sum += v;
            const bool white = !grey.empty() && sum / static_cast<double>(grey.size()) > 128;
            if (white && !was_white && now && into) into->push_back(*to_second(*now));
            was_white = white;
        });
        QTest::qWait(seconds * 1000);
        for (int i = 0; i < kFileSeeks; ++i) {
            const bool on = i % 2 == 0;
            into = nullptr;
            const bool placed = QTest::qWaitFor(
                [&] {
                    const auto now = heard();
                    return now && *now > 3 && *now - std::floor(*now) > 0.30 && *now - std::floor(*now) < 0.45;
                },
                3000);
            if (!placed) continue;
            into = &ours_seeks.offsets[on ? 0 : 1];
            const char* key = on ? "Right" : "Left";
            if (const auto* p = sb.presenter(); p && p->last_shown_secs())
                awaited = AwaitedPicture{Clock::now(), *p->last_shown_secs(), &first_pictures[on ? 0 : 1]};
            model->key_down(key, {}, false), model->key_up(key);
            ++ours_seeks.seeks[on ? 0 : 1];
            QTest::qWait(3600);
            awaited.reset();
        }
        into = nullptr;
        window.reset();
        model.reset();
    }
    std::printf("\nsample-buffer path (KZ_SAMPLE_BUFFER=1 in a %dx%d window, SDL's dummy driver), 640x360 30 fps "
                "MKV, %d s: %zu flashes; offset (picture after sound) median %+.1f ms, |offset| p95 %.1f ms, max "
                "%.1f ms\n",
                kFileWindowW, kFileWindowH, seconds, ours.size(), ms(percentile(ours, 0.5)),
                ms(percentile(magnitudes(ours), 0.95)), ms(percentile(magnitudes(ours), 1.0)));
    print_flashes(ours);

    SeekFlashes theirs_seeks;
    const auto theirs = mpv_in_window(clip, seconds, theirs_seeks);
    if (!theirs) return 0;
    std::printf("seeks of 2 s on and back while playing (the arrow keys; mpv's own relative+exact seeks):\n");
    print_seek_flashes("sample-buffer path", ours_seeks);
    for (int d = 0; d < 2; ++d) {
        std::printf("  sample-buffer path, the first picture after each seek %s, on screen after the key / behind "
                    "its sound (ms):",
                    d == 0 ? "on" : "back");
        for (const auto& [after, behind] : first_pictures[d]) {
            if (std::isfinite(behind))
                std::printf(" %.0f/%+.0f", ms(after), ms(behind));
            else
                std::printf(" %.0f/held", ms(after));
        }
        std::printf("\n");
    }
    print_seek_flashes("mpv", theirs_seeks);
    print_seek_goal(ours_seeks, theirs_seeks);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int hog_count = 0;
    bool file_player = false, sample_buffer = false, mpv_log = false;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--hogs" && i + 1 < argc)
            hog_count = std::max(0, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "file")
            file_player = true;
        else if (std::string(argv[i]) == "sb")
            sample_buffer = true;
        else if (std::string(argv[i]) == "--mpv-log")
            mpv_log = true;
        else
            rest.emplace_back(argv[i]);
    }
    const int seconds = !rest.empty() ? std::max(5, std::atoi(rest[0].c_str())) : 20;
    // The spinning processes inherit this one's cores; they go when the run ends.
    const bench::Spinners hogs(hog_count);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (file_player || sample_buffer) {
        std::printf("load average at start: %.1f (the targets assume < 4); %zu processes spinning on our cores\n",
                    bench::load_average(), hogs.size());
        const int status =
            file_player ? file_player_figures(seconds, mpv_log, argv) : sample_buffer_figures(seconds, argv);
        std::printf("load average at the end: %.1f\n", bench::load_average());
        return status;
    }
    // Room for the key seeks after the steady play: they start 3 s in and play on about as much as they seek.
    const int length = seconds + 15 + 5 * kKeySeeks;
    const std::string d = std::to_string(length);
    const auto clip = bench::ffmpeg_clip(
        kDir, "sync_" + d + ".mkv",
        {"-f", "lavfi", "-i",
         "color=c=black:s=320x180:r=30:d=" + d +
             ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(mod(n,30),0)'",
         "-f", "lavfi", "-i", "aevalsrc=exprs='if(lt(mod(t,1),0.01),0.8*sin(2*PI*1000*t),0)':s=48000:d=" + d, "-ac",
         "2", "-c:v", "libx264", "-preset", "superfast", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    if (clip.empty()) {
        std::fprintf(stderr, "could not make the sync clip with ffmpeg\n");
        return 1;
    }
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    std::printf("load average at start: %.1f (the targets assume < 4); %zu processes spinning on our cores\n", load,
                hogs.size());

    AvRig rig;
    if (!rig.shell.open(clip)) {
        std::fprintf(stderr, "the clip did not open\n");
        return 1;
    }
    rig.shell.key("P");
    std::vector<double> steady;
    const auto t0 = Clock::now();
    const auto to_second = [](double heard) { return heard - std::round(heard); };
    rig.run([&] { return seconds_since(t0) >= seconds; }, [&](double o) { steady.push_back(to_second(o)); },
            std::chrono::seconds(seconds + 30));
    const std::uint64_t steady_underruns = rig.player ? rig.player->underruns() : 0;
    const std::vector<double> steady_lead = rig.clock_lead;

    // Random seeks while playing: the first flash after each.
    std::mt19937 rng(43);
    std::uniform_real_distribution<double> where(0.05 * (seconds + 15) / length, static_cast<double>(seconds) / length);
    std::vector<double> after_seek, seek_to_flash;
    int missed = 0;
    for (int i = 0; i < 10; ++i) {
        rig.shell.handle->video_seek_fraction(static_cast<float>(where(rng)));
        rig.shell.drain();
        const auto at = Clock::now();
        std::optional<double> first;
        rig.run([&] { return first.has_value(); }, [&](double o) { first = to_second(o); }, 3s);
        if (!first) {
            ++missed;
            continue;
        }
        after_seek.push_back(*first);
        seek_to_flash.push_back(seconds_since(at));
        // Half a second of play before the next seek.
        const auto t = Clock::now();
        rig.run([&] { return seconds_since(t) >= 0.5; }, [](double) {}, 2s);
    }

    // Seeks of 2 s on and back in turn with the arrow keys, from 3 s in, each a third of a second past a
    // whole second by the sound's clock: the flashes of the 3.6 s after each (seek_flash_offsets' way).
    SeekFlashes key_seeks;
    rig.shell.handle->video_seek_fraction(static_cast<float>(3.0 / length));
    rig.shell.drain();
    rig.run([] { return false; }, [](double) {}, 2s);
    for (int i = 0; i < kKeySeeks; ++i) {
        const bool on = i % 2 == 0;
        const bool placed = rig.run(
            [&] {
                if (!rig.player) return false;
                const auto sample = rig.player->sample();
                const double past = sample.seconds - std::floor(sample.seconds);
                return sample.state == 1 && sample.seconds > 3 && past > 0.30 && past < 0.45;
            },
            [](double) {}, 3s);
        if (!placed) continue;
        rig.shell.key(on ? "Right" : "Left");
        ++key_seeks.seeks[on ? 0 : 1];
        const auto at = Clock::now();
        rig.run([&] { return seconds_since(at) >= 3.6; },
                [&](double o) { key_seeks.offsets[on ? 0 : 1].push_back(to_second(o)); }, 5s);
    }
    rig.stop();

    const auto ms = [](double s) { return s * 1000; };
    std::printf("\nsteady play, %d s: %zu flashes; offset (picture after beep) median %+.1f ms; |offset| median "
                "%.1f ms (target <= 15), p95 %.1f ms (target <= 30); underruns %llu\n",
                seconds, steady.size(), ms(percentile(steady, 0.5)), ms(percentile(magnitudes(steady), 0.5)),
                ms(percentile(magnitudes(steady), 0.95)), static_cast<unsigned long long>(steady_underruns));
    print_flashes(steady);
    std::printf("  the engine's clock minus the player's at those flashes: median %+.1f ms (the rest is the wait "
                "for the next tick)\n",
                ms(percentile(steady_lead, 0.5)));
    std::printf("after 10 random seeks: %zu measured (%d without a flash within 3 s); |offset| of the first flash "
                "median %.1f ms, max %.1f ms (target <= 40); seek -> that flash median %.0f ms\n",
                after_seek.size(), missed, ms(percentile(magnitudes(after_seek), 0.5)),
                ms(percentile(magnitudes(after_seek), 1.0)), ms(percentile(seek_to_flash, 0.5)));
    std::printf("  offsets after the seeks (ms):");
    for (const double o : after_seek) std::printf(" %+.0f", ms(o));
    std::printf("\n");

    // mpv's flashes on the same clip, formed as ours, and after as many seeks of its own.
    SeekFlashes their_seeks;
    const auto theirs = mpv_flash_offsets(clip, seconds, [&](double heard) { return to_second(heard); }, kMpvWindow,
                                          {160, 140, 64}, std::pair{kKeySeeks, &their_seeks});
    const auto ratio = [](double ours, double ref) {
        // Under half a millisecond is below what one look at the screen can tell apart.
        char text[48] = "- (mpv's is under 0.5 ms)";
        if (ref >= 0.0005) std::snprintf(text, sizeof text, "%.2f", ours / ref);
        return std::string(text);
    };
    if (!theirs) {
        std::printf("mpv could not be driven or the screen read (no display?): no reference\n");
    } else {
        const double ref_median = percentile(magnitudes(*theirs), 0.5), ref_p95 = percentile(magnitudes(*theirs), 0.95);
        std::printf("mpv (--vo=x11 --ao=sdl, dummy driver), %d s: %zu flashes; offset median %+.1f ms; |offset| "
                    "median %.1f ms, p95 %.1f ms\n",
                    seconds, theirs->size(), ms(percentile(*theirs, 0.5)), ms(ref_median), ms(ref_p95));
        std::printf("  steady clip, ours / mpv: |offset| median %s, p95 %s\n",
                    ratio(percentile(magnitudes(steady), 0.5), ref_median).c_str(),
                    ratio(percentile(magnitudes(steady), 0.95), ref_p95).c_str());
    }
    std::printf("seeks of 2 s on and back while playing (the arrow keys; mpv's own relative+exact seeks):\n");
    print_seek_flashes("core session", key_seeks);
    if (theirs) {
        print_seek_flashes("mpv", their_seeks);
        print_seek_goal(key_seeks, their_seeks);
    }

    // Cut clips: the sound track starts before the first picture.
    const std::string src_len = std::to_string(seconds + 8);
    const auto source = bench::ffmpeg_clip(
        kDir, "flash2_" + src_len + ".ts",
        {"-f", "lavfi", "-i",
         "color=c=black:s=320x180:r=25:d=" + src_len +
             ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(mod(n,50),0)'",
         "-f", "lavfi", "-i", "aevalsrc=exprs='if(lt(mod(t,2),0.01),0.8*sin(2*PI*1000*t),0)':s=48000:d=" + src_len,
         "-ac", "2", "-c:v", "libx264", "-preset", "superfast", "-g", "50", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a",
         "mp2"});
    for (const auto& [name, extra] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"cut_" + src_len + ".m2ts", {}}, {"cut_" + src_len + ".mpg", {"-f", "vob"}}}) {
        std::vector<std::string> args = {"-ss", "1.3", "-i", source.string(), "-c", "copy"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto cut = source.empty() ? std::filesystem::path() : bench::ffmpeg_clip(kDir, name, args);
        if (cut.empty()) {
            std::printf("%s: ffmpeg could not make it\n", name.c_str());
            continue;
        }
        AvRig cut_rig;
        if (!cut_rig.shell.open(cut)) {
            std::printf("%s: did not open\n", name.c_str());
            continue;
        }
        cut_rig.shell.key("P");
        std::vector<double> offsets;
        const auto start = Clock::now();
        cut_rig.run([&] { return seconds_since(start) >= seconds; },
                    [&](double heard) {
                        if (const auto o = cut_rig.to_nearest_beep(heard)) offsets.push_back(*o);
                    },
                    std::chrono::seconds(seconds + 30));
        cut_rig.stop();
        const double ours = percentile(magnitudes(offsets), 0.95);
        std::printf("%s, %d s: %zu flashes; offset (beep after flash) median %+.1f ms, |offset| p95 %.1f ms\n",
                    name.c_str(), seconds, offsets.size(), ms(percentile(offsets, 0.5)), ms(ours));
        print_flashes(offsets);
        const auto beeps = mpv_beeps(cut);
        const auto nearest = [&](double heard) -> std::optional<double> {
            std::optional<double> best;
            for (const double b : beeps)
                if (!best || std::abs(b - heard) < std::abs(*best)) best = b - heard;
            return best;
        };
        const auto ref = beeps.empty() ? std::nullopt : mpv_flash_offsets(cut, seconds, nearest);
        if (!ref) {
            std::printf("  mpv could not be driven, the screen read or its beeps found: no reference\n");
            continue;
        }
        const double theirs_p95 = percentile(magnitudes(*ref), 0.95);
        std::printf("  mpv: %zu flashes; offset median %+.1f ms, |offset| p95 %.1f ms; ours / mpv (p95) %s\n",
                    ref->size(), ms(percentile(*ref, 0.5)), ms(theirs_p95), ratio(ours, theirs_p95).c_str());
    }
    std::printf("load average at the end: %.1f\n", bench::load_average());
    return 0;
}

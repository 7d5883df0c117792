// The sample-buffer path (KZ_SAMPLE_BUFFER=1) end to end, in real time: the shell's handle over an
// engine with the real decode pool and the recording renderer (no GPU); the benchmark plays the video
// port's part as the shell does, making a SampleBufferPresenter for the engine's PlaySampleBuffer (its
// reader and feeder on threads of their own, its answers run by the benchmark's loop as the GUI thread
// would), ticking it every 8 ms as the port's timer does and showing its frames through the handle.
// Beside it, in the same run, the engine's own core session on the same clips (the path every other
// Matroska file takes) and the reference player ("mpv --no-config --vo=null --hwdec=no"), driven over
// its IPC socket. Clips are made once under /tmp/kz_sample_buffer_bench.
//
// - Playback of D seconds (default 8; the first argument) of 1080p60 H.264 MKV: frames dropped (decoded
//   but passed over for a later one), frames shown more than a frame late, and the wall time from the
//   first frame to the end; beside the core session's dropped frames and the player's frame-drop-count.
// - Start -> first frame (P on the opened clip to the first frame on the renderer), median of three,
//   beside the core session's and the idle player's loadfile to its first playback-restart.
// - Seek -> landing frame shown: paused, twelve scrubber seeks on a 12 s 1080p60 clip (a key frame every
//   2 s), as the video bar seeks this path (perform_seek with the scrub source), beside the core
//   session's paused seeks and the player's exact seeks.
// - Demux throughput: every video packet of the playback clip through the bridge's demux handle, beside
//   a plain libavformat read loop in this process (and, for scale, "ffmpeg -i x.mkv -map 0:v -c copy -f
//   null -", whose process start dominates on a short clip).
// - A/V offset on a sync clip in MKV (a white frame and a 10 ms beep at every whole second) with SDL's
//   dummy driver: each white frame's wall time on the renderer minus the wall time its beep is heard,
//   and how fast that offset moves; beside the player's own avsync. The beeps are found in what the
//   output's callback hands over, and a beep is heard when the output's own position (the frames it
//   consumed less its latency) reaches it, so the measure depends on neither clock of the path.
//
// The application's engine takes the switch from KZ_SAMPLE_BUFFER when it is made (AppCore::new_host);
// the headless engine built here reads no environment, so the rig sets the same switch on the engine.
//
// Usage: bench_sample_buffer [seconds of playback]. Needs ffmpeg (clips and the demux reference) and mpv.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine_shell.h"
#include "loop_queue.h"
#include "mpv_ipc.h"
#include "playback/demux_handle.h"
#include "playback/sample_buffer_presenter.h"
#include "run_tool.h"

namespace {

using kz::bench::load_average;

using namespace kz;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using E = bridge::CoreEffectFfi;
using engine::VideoPlayState;

const std::filesystem::path kDir = "/tmp/kz_sample_buffer_bench";
constexpr double kFrame = 1.0 / 60;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - (p > 0 ? 1 : 0);
    return v[std::min(i, v.size() - 1)];
}
double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

std::filesystem::path clip_60(const std::string& name, int seconds, const char* gop) {
    return bench::ffmpeg_clip(
        kDir, name,
        {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60:duration=" + std::to_string(seconds), "-c:v", "libx264",
         "-preset", "superfast", "-g", gop, "-pix_fmt", "yuv420p"});
}

// The engine with the sample-buffer port played as the shell plays it.
struct SampleBufferRig {
    bench::EngineShell shell;
    bench::LoopQueue main;
    std::shared_ptr<playback::SampleBufferPresenter> presenter;
    std::uint64_t plays = 0;  // PlaySampleBuffer effects taken
    bool with_sound = false;  // SDL output (dummy driver) instead of none
    std::function<std::unique_ptr<audio::AudioOutput>(std::unique_ptr<audio::AudioOutput>)> wrap_output;
    std::size_t late = 0;     // frames shown more than a frame after their time
    std::function<void(const decode::ffmpeg::VideoFrame&)> on_show;

    SampleBufferRig() {
        shell.core().media.sample_buffer = true;  // what KZ_SAMPLE_BUFFER=1 sets in the application
        shell.on_effect = [this](const E& e) {
            if (const auto* p = e.get_if<E::PlaySampleBuffer>()) {
                play(*p);
            } else if (!presenter) {
                return;
            } else if (const auto* s = e.get_if<E::StopVideo>()) {
                if (s->session == presenter->session()) stop();
            } else if (e.is<E::PauseVideo>()) {
                presenter->pause();
            } else if (e.is<E::ResumeVideo>()) {
                presenter->resume();
            } else if (const auto* k = e.get_if<E::SeekVideoBy>()) {
                presenter->seek_by(k->seek_seq, k->offset_ms);
            }
        };
    }
    ~SampleBufferRig() { stop(); }

    void play(const E::PlaySampleBuffer& p) {
        stop();
        ++plays;
        playback::SampleBufferDeps deps;
        deps.display_lead_secs = 0.004;  // half the 8 ms tick, as the port sets it
        deps.reader_queue = std::make_shared<playback::SerialQueue>();
        deps.feeder_queue = std::make_shared<playback::SerialQueue>();
        deps.main = &main;
        if (with_sound) {
            auto out = audio::make_sdl_output();
            if (out)
                deps.output = wrap_output ? wrap_output(std::move(*out)) : std::move(*out);
            else
                std::fprintf(stderr, "no sound output: %s\n", out.error().c_str());
        }
        const auto stashes = shell.handle->media_stashes();
        const std::uint64_t session = p.session;
        deps.open_demux = [stashes, session] { return playback::open_stashed_demux(stashes->demux, session); };
        deps.open_audio = [stashes, session] { return playback::open_stashed_session_audio(stashes->audio, session); };
        auto* h = shell.handle.get();
        auto& hooks = deps.hooks;
        hooks.opened = [h, session](std::int64_t ms, bool audio) { h->native_video_opened(session, ms, audio); };
        hooks.state_changed = [h, session](std::uint8_t s) { h->native_video_state_changed(session, s); };
        hooks.seek_completed = [h, session](std::uint64_t g, bool ok) {
            h->native_video_seek_completed(session, g, ok);
        };
        hooks.progress = [h, session](double elapsed, double total, bool) {
            h->native_video_progress(session, elapsed, total);
        };
        hooks.ended = [h, session] { h->native_video_ended(session); };
        hooks.failed = [h, session](std::string message, bool recoverable) {
            std::fprintf(stderr, "sample-buffer failure: %s\n", message.c_str());
            h->native_video_failed(session, message, recoverable);
        };
        hooks.display_size = [h, session](std::uint32_t w, std::uint32_t ht) {
            h->native_video_display_size(session, w, ht);
        };
        hooks.show_frame = [this, h](const decode::ffmpeg::VideoFrame& frame) {
            if (const auto* q = presenter.get(); q && q->last_shown_secs() && q->clock().rate() != 0 &&
                                                 q->clock().time() - *q->last_shown_secs() > kFrame)
                ++late;
            h->present_sample_buffer_frame(frame);
            if (on_show) on_show(frame);
        };
        hooks.audio_row_stream = [h](std::size_t row) { return h->audio_track_ff_stream(row); };
        hooks.audio_track_switched = [h](std::size_t row, bool ok) { h->audio_track_switched(row, ok); };
        presenter = playback::SampleBufferPresenter::create(session, p.muted, p.start_secs, std::move(deps));
    }
    void stop() {
        if (!presenter) return;
        presenter->stop();
        presenter.reset();
    }

    // One step of the GUI thread: its queue, the port's 8 ms timer, the engine's tick when it wants one.
    void pump() {
        const auto t = Clock::now();
        main.run();
        if (presenter) presenter->tick();
        if (shell.handle->work_pending() || (shell.wake && *shell.wake <= 0.008)) {
            shell.wake.reset();
            ++shell.ticks;
            shell.handle->tick();
        }
        shell.drain();
        std::this_thread::sleep_until(t + 8ms);
        if (shell.wake) *shell.wake -= seconds_since(t);
    }
    template <class Done>
    bool pump_until(Done done, std::chrono::seconds limit = 30s) {
        const auto give_up = Clock::now() + limit;
        while (Clock::now() < give_up) {
            pump();
            if (done()) return true;
        }
        return false;
    }
    // P on the opened clip, until its first frame is on the renderer; the time taken, or none.
    std::optional<double> play_to_first_frame(const std::filesystem::path& clip) {
        if (!shell.open(clip)) return std::nullopt;
        const std::size_t before = shell.frames_uploaded();
        const auto at = Clock::now();
        shell.key("P");
        const auto core_session = [&] {
            const auto& v = shell.core().media.video;
            return v && v->session();
        };
        if (!pump_until([&] {
                return core_session() || (presenter && presenter->revealed() && shell.frames_uploaded() > before);
            }))
            return std::nullopt;
        if (plays == 0 || core_session()) {
            std::fprintf(stderr, "the engine played %s in its own session, not through the sample-buffer path\n",
                         clip.c_str());
            return std::nullopt;
        }
        return seconds_since(at);
    }
};

struct Played {
    double dropped = -1;
    double shown = 0;
    double late = 0;
    double wall = 0;  // first frame to the end
};

Played ours_played(const std::filesystem::path& clip, int seconds) {
    SampleBufferRig rig;
    if (!rig.play_to_first_frame(clip)) return {};
    const auto t0 = Clock::now();
    rig.pump_until([&] { return !rig.presenter || rig.presenter->ended() || rig.presenter->stopped(); },
                   std::chrono::seconds(seconds * 3 + 30));
    if (!rig.presenter || !rig.presenter->ended()) return {};
    auto& p = *rig.presenter;
    return {static_cast<double>(p.reader().frames_fed() - p.frames_shown()), static_cast<double>(p.frames_shown()),
            static_cast<double>(rig.late), seconds_since(t0)};
}

double core_dropped(const std::filesystem::path& clip, int seconds) {
    bench::EngineShell shell;
    if (!shell.open(clip)) return -1;
    shell.key("P");
    shell.pump_until(
        [&] {
            const auto s = shell.state();
            return !s || *s == VideoPlayState::Ended || *s == VideoPlayState::Failed;
        },
        std::chrono::seconds(seconds * 3 + 30));
    if (const auto& v = shell.core().media.video; v && v->session())
        return static_cast<double>(v->session()->session.dropped_frames());
    return -1;
}

double mpv_dropped(const std::filesystem::path& clip, int seconds) {
    bench::MpvIpc mpv(kDir / "mpv.sock", clip, {"--vo=null", "--ao=null", "--hwdec=no", "--keep-open=yes"});
    if (!mpv.ok() || !mpv.wait_for("playback-restart")) return -1;
    const auto give_up = Clock::now() + std::chrono::seconds(seconds * 3 + 10);
    while (Clock::now() < give_up && mpv.value("eof-reached") != "true") std::this_thread::sleep_for(50ms);
    const auto a = mpv.number("frame-drop-count");
    const auto b = mpv.number("decoder-frame-drop-count");
    if (!a && !b) return -1;
    return a.value_or(0) + b.value_or(0);
}

constexpr double kTargets[] = {7.95, 3.95, 9.95, 1.95, 7.95, 3.95, 9.95, 5.95, 1.95, 9.95, 3.95, 7.95};
constexpr int kStartRounds = 3;

// Start -> first frame over three rounds; the seeks in the first.
struct StartAndSeeks {
    std::vector<double> start, seek;
};

StartAndSeeks ours_start_and_seeks(const std::filesystem::path& clip, double length) {
    StartAndSeeks out;
    for (int round = 0; round < kStartRounds; ++round) {
        SampleBufferRig rig;
        const auto first = rig.play_to_first_frame(clip);
        if (!first) break;
        out.start.push_back(*first);
        if (round > 0) continue;
        rig.shell.key("P");
        if (!rig.pump_until([&] { return rig.presenter->clock().rate() == 0; })) break;
        for (const double t : kTargets) {
            const std::size_t seen = rig.shell.frames_uploaded();
            const auto at = Clock::now();
            rig.presenter->perform_seek(t / length * rig.presenter->duration_secs(), audio::SeekSource::Scrub,
                                        std::nullopt);
            if (!rig.pump_until([&] { return rig.shell.frames_uploaded() > seen; }, 10s)) break;
            out.seek.push_back(seconds_since(at));
        }
    }
    return out;
}

StartAndSeeks core_start_and_seeks(const std::filesystem::path& clip, double length) {
    StartAndSeeks out;
    for (int round = 0; round < kStartRounds; ++round) {
        bench::EngineShell shell;
        if (!shell.open(clip)) break;
        const std::size_t before = shell.frames_uploaded();
        const auto at = Clock::now();
        shell.key("P");
        if (!shell.pump_until([&] { return shell.frames_uploaded() > before; })) break;
        out.start.push_back(seconds_since(at));
        if (round > 0) continue;
        shell.key("P");
        if (!shell.pump_until([&] { return shell.state() == VideoPlayState::Paused; })) break;
        for (const double t : kTargets) {
            const std::size_t seen = shell.frames_uploaded();
            const auto at = Clock::now();
            shell.handle->video_seek_fraction(static_cast<float>(t / length));
            shell.drain();
            if (!shell.pump_until(
                    [&] { return shell.frames_uploaded() > seen && shell.state() == VideoPlayState::Paused; }, 10s))
                break;
            out.seek.push_back(seconds_since(at));
        }
    }
    return out;
}

StartAndSeeks mpv_start_and_seeks(const std::filesystem::path& clip) {
    StartAndSeeks out;
    for (int round = 0; round < kStartRounds; ++round) {
        bench::MpvIpc mpv(kDir / "mpv.sock", {}, {"--vo=null", "--ao=null", "--hwdec=no", "--pause"});
        if (!mpv.ok()) break;
        const auto load_at = Clock::now();
        if (!mpv.send(R"({"command":["loadfile",")" + clip.string() + R"("]})") || !mpv.wait_for("playback-restart"))
            break;
        out.start.push_back(seconds_since(load_at));
        if (round > 0) continue;
        for (const double t : kTargets) {
            char command[128];
            std::snprintf(command, sizeof command, R"({"command":["seek",%.2f,"absolute+exact"]})", t);
            const auto at = Clock::now();
            if (!mpv.send(command) || !mpv.wait_for("playback-restart")) break;
            out.seek.push_back(seconds_since(at));
        }
    }
    return out;
}

// Seconds to read every video packet of `clip` through the demux handle; packets in `count`.
double demux_seconds(const std::filesystem::path& clip, std::size_t& count) {
    playback::MediaStashes stashes;
    stashes.demux.put(1, decode::ffmpeg::VideoInput::from_path(clip));
    const auto t = Clock::now();
    const playback::DemuxHandle h = playback::open_stashed_demux(stashes.demux, 1);
    if (!h) return -1;
    count = 0;
    while (!playback::demux_read_packet(h).empty()) ++count;
    const bool ended = playback::demux_state(h) == playback::kDemuxEnded;
    playback::demux_free(h);
    return ended ? seconds_since(t) : -1;
}

// The same read as a bare libavformat loop: open, stream facts, every packet.
double lavf_seconds(const std::filesystem::path& clip, std::size_t& count) {
    const auto t = Clock::now();
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, clip.c_str(), nullptr, nullptr) < 0) return -1;
    double out = -1;
    AVPacket* packet = av_packet_alloc();
    if (packet && avformat_find_stream_info(fmt, nullptr) >= 0) {
        const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        count = 0;
        while (av_read_frame(fmt, packet) >= 0) {
            if (packet->stream_index == video) ++count;
            av_packet_unref(packet);
        }
        out = seconds_since(t);
    }
    av_packet_free(&packet);
    avformat_close_input(&fmt);
    return out;
}

// Offsets (seconds, positive: the picture after its beep) at each white frame over `seconds` of play.
// The SDL output with the beeps of the sync clip found in what its callback hands over: the wall time
// each is heard, taking the sample at index i of a callback's n as heard at the callback's time plus the
// latency less (n - i) frames (where the output's consumed frames less its latency reach it).
class BeepProbe final : public audio::AudioOutput {
public:
    explicit BeepProbe(std::unique_ptr<audio::AudioOutput> inner) : inner_(std::move(inner)) {}

    std::expected<void, std::string> open(audio::Format format, audio::PullFn pull) override {
        rate_ = format.rate;
        channels_ = std::max<std::uint16_t>(format.channels, 1);
        quiet_ = rate_;
        return inner_->open(format, [this, pull = std::move(pull)](float* out, std::size_t frames) {
            const std::size_t counted = pull(out, frames);
            const auto at = Clock::now();
            const double latency = inner_->latency_seconds();
            for (std::size_t i = 0; i < frames; ++i) {
                bool loud = false;
                for (std::size_t c = 0; c < channels_; ++c) loud = loud || std::fabs(out[i * channels_ + c]) > 0.3f;
                if (!loud) {
                    ++quiet_;
                    continue;
                }
                const std::size_t n = count_.load();
                if (quiet_ >= rate_ / 2 && n < heard_.size()) {
                    const double ahead = latency - static_cast<double>(frames - i) / rate_;
                    heard_[n] = at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ahead));
                    count_.store(n + 1);
                }
                quiet_ = 0;
            }
            return counted;
        });
    }
    void close() override { inner_->close(); }
    void start() override { inner_->start(); }
    void pause() override { inner_->pause(); }
    bool running() const override { return inner_->running(); }
    audio::Consumed consumed() const override { return inner_->consumed(); }
    double latency_seconds() const override { return inner_->latency_seconds(); }
    std::uint32_t buffer_frames() const override { return inner_->buffer_frames(); }
    bool lost() const override { return inner_->lost(); }
    std::string_view name() const override { return inner_->name(); }

    // Once the output is paused or closed.
    std::vector<Clock::time_point> beeps() const { return {heard_.begin(), heard_.begin() + count_.load()}; }

private:
    std::unique_ptr<audio::AudioOutput> inner_;
    std::uint32_t rate_ = 0;
    std::size_t channels_ = 1;
    std::size_t quiet_ = 0;  // frames since the last loud one (callback thread)
    std::array<Clock::time_point, 256> heard_{};
    std::atomic<std::size_t> count_{0};
};

std::vector<double> ours_av(const std::filesystem::path& clip, int seconds) {
    std::vector<Clock::time_point> flashes;
    std::vector<Clock::time_point> beeps;
    BeepProbe* probe = nullptr;
    {
        SampleBufferRig rig;
        rig.with_sound = true;
        rig.wrap_output = [&](std::unique_ptr<audio::AudioOutput> out) {
            auto p = std::make_unique<BeepProbe>(std::move(out));
            probe = p.get();
            return p;
        };
        bool was_white = false;
        rig.on_show = [&](const decode::ffmpeg::VideoFrame& f) {
            const bool white = !f.pixels.empty() && f.pixels[0] > 128;
            if (white && !was_white) flashes.push_back(Clock::now());
            was_white = white;
        };
        if (!rig.play_to_first_frame(clip)) return {};
        const auto t0 = Clock::now();
        rig.pump_until([&] { return seconds_since(t0) >= seconds || !rig.presenter || rig.presenter->ended(); },
                       std::chrono::seconds(seconds + 30));
        if (rig.presenter) rig.presenter->pause();
        if (probe) beeps = probe->beeps();
    }
    // Each flash against the beep heard nearest to it (the same second: they are a second apart).
    std::vector<double> out;
    for (const auto& f : flashes) {
        std::optional<double> best;
        for (const auto& b : beeps) {
            const double d = std::chrono::duration<double>(f - b).count();
            if (!best || std::fabs(d) < std::fabs(*best)) best = d;
        }
        if (best && std::fabs(*best) < 0.5) out.push_back(*best);
    }
    return out;
}

std::vector<double> magnitudes(const std::vector<double>& v) {
    std::vector<double> out;
    for (const double x : v) out.push_back(std::abs(x));
    return out;
}

std::string ratio_text(double ours, double theirs) {
    if (ours < 0 || theirs < 0) return "n/a";
    if (theirs == 0) return ours == 0 ? "1.00 (both none)" : "n/a (reference none)";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ours / theirs);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const auto play_clip = clip_60("1080p60_" + std::to_string(seconds) + ".mkv", seconds, "120");
    constexpr double kSeekClip = 12;
    const auto seek_clip = clip_60("1080p60_seek12.mkv", static_cast<int>(kSeekClip), "120");
    const int sync_len = 8;
    const std::string d = std::to_string(sync_len);
    const std::string flashes = "color=c=black:s=320x180:r=30:d=" + d +
                                ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(mod(n,30),0)'";
    const std::string beeps = "aevalsrc=exprs='if(lt(mod(t,1),0.01),0.8*sin(2*PI*1000*t),0)':s=48000:d=" + d;
    const auto sync_clip = bench::ffmpeg_clip(
        kDir, "sync_" + d + ".mkv",
        {"-f",   "lavfi",   "-i",      flashes,     "-f", "lavfi", "-i",       beeps,     "-ac",  "2",
         "-c:v", "libx264", "-preset", "superfast", "-g", "30",    "-pix_fmt", "yuv420p", "-c:a", "aac"});
    if (play_clip.empty() || seek_clip.empty() || sync_clip.empty()) {
        std::fprintf(stderr, "could not make the clips with ffmpeg\n");
        return 1;
    }
    const auto ms = [](double s) { return s * 1000; };
    const auto run_start = Clock::now();

    std::printf("load average at start: %.1f (the targets assume < 4)\n\n", load_average());

    // Playback.
    const Played ours = ours_played(play_clip, seconds);
    const double load_ours = load_average();
    const double core = core_dropped(play_clip, seconds);
    const double theirs = mpv_dropped(play_clip, seconds);
    const double due = seconds * 60.0;
    if (ours.dropped < 0)
        std::printf("1080p60 H.264 MKV, %d s: the sample-buffer path did not play to the end\n", seconds);
    else
        std::printf(
            "1080p60 H.264 MKV, %d s (%.0f frames, load %.1f): sample-buffer path dropped %.0f (%.2f %%), "
            "shown %.0f, shown over a frame late %.0f; first frame to end %.2f s\n",
            seconds, due, load_ours, ours.dropped, 100 * ours.dropped / due, ours.shown, ours.late, ours.wall);
    std::printf("  core session dropped %.0f (%.2f %%); ours / core %s (target <= 1.2)\n", core, 100 * core / due,
                ratio_text(ours.dropped, core).c_str());
    if (theirs >= 0)
        std::printf("  mpv frame-drop-count %.0f (%.2f %%); ours / mpv %s\n", theirs, 100 * theirs / due,
                    ratio_text(ours.dropped, theirs).c_str());
    else
        std::printf("  mpv could not be driven: no reference\n");

    // Start and seeks.
    const StartAndSeeks o = ours_start_and_seeks(seek_clip, kSeekClip);
    const double load_seeks = load_average();
    const StartAndSeeks c = core_start_and_seeks(seek_clip, kSeekClip);
    const StartAndSeeks m = mpv_start_and_seeks(seek_clip);
    std::printf(
        "\nstart -> first frame, 1080p60, median of %zu (load %.1f): ours %.0f ms; core session %.0f ms; mpv "
        "loadfile %.0f ms; ours / core %s, ours / mpv %s\n",
        o.start.size(), load_seeks, ms(median(o.start)), ms(median(c.start)), ms(median(m.start)),
        ratio_text(median(o.start), median(c.start)).c_str(), ratio_text(median(o.start), median(m.start)).c_str());
    std::printf(
        "seek -> landing frame shown, paused, key frame every 2 s, median of %zu: ours %.0f ms (target <= "
        "150), p90 %.0f ms; core session %.0f ms; mpv exact seek %.0f ms; ours / core %s, ours / mpv %s\n",
        o.seek.size(), ms(median(o.seek)), ms(percentile(o.seek, 0.9)), ms(median(c.seek)), ms(median(m.seek)),
        ratio_text(median(o.seek), median(c.seek)).c_str(), ratio_text(median(o.seek), median(m.seek)).c_str());

    // Demux throughput.
    std::vector<double> ours_demux, lavf_demux;
    std::size_t packets = 0, lavf_packets = 0;
    for (int i = 0; i < 3; ++i) {
        if (const double s = demux_seconds(play_clip, packets); s > 0) ours_demux.push_back(s);
        if (const double s = lavf_seconds(play_clip, lavf_packets); s > 0) lavf_demux.push_back(s);
    }
    const auto ff_at = Clock::now();
    const bool ff_ok = bench::run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", play_clip.string(), "-map",
                                        "0:v", "-c", "copy", "-f", "null", "-"});
    const double ff = ff_ok ? seconds_since(ff_at) : -1;
    const double mb = static_cast<double>(std::filesystem::file_size(play_clip)) / 1e6;
    std::printf(
        "\ndemux, %zu packets of %.0f MB (load %.1f): ours %.1f ms (%.0f MB/s); libavformat loop %.1f ms "
        "(%zu packets); throughput ours / libavformat %s (target >= 0.8); ffmpeg -c copy -f null with its "
        "process start %.0f ms\n",
        packets, mb, load_average(), ms(median(ours_demux)), mb / median(ours_demux), ms(median(lavf_demux)),
        lavf_packets, ratio_text(median(lavf_demux), median(ours_demux)).c_str(), ms(ff));

    // A/V offset.
    const int av_seconds = sync_len - 3;
    const auto offsets = ours_av(sync_clip, av_seconds);
    const double load_av = load_average();
    const auto ref = bench::mpv_avsync(kDir / "mpv.sock", sync_clip, 2, 500ms);
    double drift = 0;
    if (offsets.size() > 2) drift = (offsets.back() - offsets[1]) / static_cast<double>(offsets.size() - 2);
    std::printf(
        "\nA/V on the sync clip (MKV, SDL dummy driver), %d s, %zu flashes (load %.1f): offset (picture after "
        "beep) median %+.1f ms; |offset| median %.1f ms (target <= 15), p95 %.1f ms (target <= 30); the "
        "offset moves %+.1f ms per second of play\n",
        av_seconds, offsets.size(), load_av, ms(median(offsets)), ms(median(magnitudes(offsets))),
        ms(percentile(magnitudes(offsets), 0.95)), ms(drift));
    std::string each;
    for (const double o : offsets) each += (each.empty() ? "" : " ") + std::to_string(std::lround(ms(o)));
    std::printf("  each flash, ms (the first is the opening frame, shown when it is revealed): %s\n", each.c_str());
    if (ref.empty())
        std::printf("  mpv could not be driven: no reference\n");
    else {
        const double r = median(magnitudes(ref));
        std::printf(
            "  mpv (--vo=null --ao=sdl, pictures timed by its sound) avsync: |offset| median %.2f ms, p95 "
            "%.2f ms; %s\n",
            ms(r), ms(percentile(magnitudes(ref), 0.95)),
            r >= 0.001 ? ("ours / mpv (medians) " + ratio_text(median(magnitudes(offsets)), r)).c_str()
                       : "under a millisecond: no ratio, ours is the excess");
    }
    std::printf("\nwhole run %.0f s\n", seconds_since(run_start));
    return 0;
}

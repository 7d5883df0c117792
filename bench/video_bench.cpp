// The core's video and sound decoding beside the reference player and FFmpeg's own command, on clips the
// benchmark makes once under /tmp (never in CI: they take a while and hundreds of megabytes):
// - 4K60 H.264 fitted to 1920 x 1080 NV12 by the producer thread, against the reference player decoding the
//   same clip without output ("mpv --no-config --vo=null --ao=null --hwdec=no --untimed"). Reported: our
//   frames per second, CPU per frame (ours and the player's, "cpu_ratio" = ours / player), the decode-only
//   share (the same decoder opened the same way, frames received and dropped), hence what conversion adds,
//   and the delay to the first frame (frame threads hold it back by one frame per extra thread).
// - Exact seeks on a 1080p clip with a key frame every 2 s, each target just before a key frame (the worst
//   case: almost a whole group of pictures decoded and dropped): median time from Seek to the frame, against
//   the player's "seek T absolute+exact" to its "playback-restart" event over its IPC socket.
// - AAC stereo decoded to floats, against "ffmpeg -vn -f null -" on the same file (throughput, so "ratio" =
//   the command's time / ours: above 1 ours is faster). Ten minutes stand for an hour: both scale linearly.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "decode/ffmpeg/audio_decoder.h"
#include "decode/ffmpeg/stream_facts.h"
#include "decode/ffmpeg/video_decoder.h"
#include "decode/ffmpeg/video_producer.h"
#include "mpv_ipc.h"
#include "run_tool.h"

extern char** environ;

namespace {

using namespace kz::decode::ffmpeg;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Msg = VideoProducerMsg;
using Event = VideoProducerEvent;

const std::filesystem::path kDir = "/tmp/kz_video_bench";

// The clip, made by ffmpeg on first use.
std::filesystem::path clip(const std::string& name, const std::vector<std::string>& args) {
    return kz::bench::ffmpeg_clip(kDir, name, args);
}

std::filesystem::path clip_4k60() {
    return clip("4k60.mkv", {"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=60:duration=3", "-c:v", "libx264",
                             "-preset", "superfast", "-pix_fmt", "yuv420p", "-b:v", "40M"});
}

std::filesystem::path clip_1080_gop2() {
    return clip("1080_gop2.mkv", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=12", "-c:v",
                                  "libx264", "-preset", "superfast", "-g", "60", "-keyint_min", "60", "-sc_threshold",
                                  "0", "-pix_fmt", "yuv420p"});
}

std::filesystem::path clip_aac() {
    return clip("aac_10min.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=600", "-ac",
                                  "2", "-c:a", "aac", "-b:a", "160k"});
}

double cpu_seconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double self_cpu() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpu_seconds(r);
}


// Runs a tool to its end: wall seconds and the CPU seconds of the tool, or negative when it failed.
std::pair<double, double> run_measured(const std::vector<std::string>& args) {
    const auto start = Clock::now();
    const pid_t pid = kz::bench::spawn_tool(args);
    if (pid < 0) return {-1, -1};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, -1};
    return {wall, cpu_seconds(usage)};
}

// A producer thread over a clip; the destructor stops and joins it.
class Session {
public:
    Session(const std::filesystem::path& path, VideoProducerOptions options) {
        auto [etx, erx] = kz::channel<Event>();
        auto [ctx, crx] = kz::channel<Msg>();
        tx = std::move(ctx);
        rx = std::move(erx);
        thread_ = std::thread([path, options, etx = std::move(etx), crx = std::move(crx)]() mutable {
            run_ff_video_producer(VideoInput::from_path(path), 1, 0, std::move(etx), std::move(crx),
                                  std::make_shared<std::atomic<bool>>(false), options);
        });
    }
    ~Session() {
        (void)tx.send({Msg::Stop{}});
        thread_.join();
    }
    kz::Sender<Msg> tx;
    kz::Receiver<Event> rx;

private:
    std::thread thread_;
};

// Every frame decoded and dropped, with the producer's decoder settings: the decode-only time.
double decode_only_seconds(const std::filesystem::path& path, std::size_t& frames) {
    auto input = FfInput::open(VideoInput::from_path(path));
    if (!input) return -1;
    auto facts = probe::video_facts(*input);
    auto decoder = open_video_decoder(*input, facts->stream_index);
    if (!decoder) return -1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto start = Clock::now();
    frames = 0;
    bool eof = false;
    while (true) {
        while (avcodec_receive_frame(decoder->decoder.get(), frame) == 0) ++frames;
        if (eof) break;
        if (av_read_frame(input->ctx(), packet) < 0) {
            avcodec_send_packet(decoder->decoder.get(), nullptr);
            eof = true;
            continue;
        }
        if (packet->stream_index == static_cast<int>(facts->stream_index))
            avcodec_send_packet(decoder->decoder.get(), packet);
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_Video4k60FittedToNv12(benchmark::State& state) {
    const auto path = clip_4k60();
    if (path.empty()) return state.SkipWithError("could not make the 4K60 clip with ffmpeg");
    double wall_total = 0, cpu_total = 0, first_total = 0, mpv_wall = 0, mpv_cpu = 0, decode_total = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        const double cpu0 = self_cpu();
        const auto start = Clock::now();
        std::optional<double> first;
        std::size_t got = 0;
        {
            Session s(path, {.fit = kz::decode::FitBox{1920, 1080}, .planar = true});
            for (int i = 0; i < 4; ++i) (void)s.tx.send({Msg::RequestFrame{}});  // the session keeps a few ahead
            while (true) {
                auto e = s.rx.recv_for(60s);
                if (!e) break;
                if (std::holds_alternative<VideoFrame>(e->value)) {
                    if (!first) first = std::chrono::duration<double>(Clock::now() - start).count();
                    ++got;
                    (void)s.tx.send({Msg::RequestFrame{}});
                } else if (!std::holds_alternative<Event::Facts>(e->value)) {
                    break;
                }
            }
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = self_cpu() - cpu0;
        state.SetIterationTime(wall);
        wall_total += wall;
        cpu_total += cpu;
        first_total += first.value_or(0);
        frames = got;
        std::size_t decoded = 0;
        decode_total += decode_only_seconds(path, decoded);
        const auto [w, c] = run_measured({"mpv", "--no-config", "--vo=null", "--ao=null", "--hwdec=no", "--untimed",
                                          "--really-quiet", path.string()});
        if (w < 0) return state.SkipWithError("mpv failed (is it installed?)");
        mpv_wall += w;
        mpv_cpu += c;
    }
    const double n = static_cast<double>(state.iterations());
    const double f = static_cast<double>(std::max<std::size_t>(frames, 1));
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["fps"] = f * n / wall_total;
    state.counters["decode_only_fps"] = f * n / decode_total;
    state.counters["convert_ms_per_frame"] = (wall_total - decode_total) / n / f * 1000;
    state.counters["first_frame_ms"] = first_total / n * 1000;
    state.counters["cpu_ms_per_frame"] = cpu_total / n / f * 1000;
    state.counters["mpv_cpu_ms_per_frame"] = mpv_cpu / n / f * 1000;
    state.counters["mpv_fps"] = f * n / mpv_wall;
    state.counters["cpu_ratio"] = cpu_total / mpv_cpu;
}
BENCHMARK(BM_Video4k60FittedToNv12)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Seek targets just before a key frame (every 2 s), ordered so that none is a short forward step.
constexpr double kTargets[] = {7.95, 3.95, 9.95, 1.95, 7.95, 3.95, 9.95, 5.95, 1.95, 9.95, 3.95, 7.95};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The player's exact seeks over its IPC socket; the times in seconds, empty when it could not be driven.
std::vector<double> mpv_seeks(const std::filesystem::path& path) {
    kz::bench::MpvIpc mpv(kDir / "mpv.sock", path, {"--vo=null", "--ao=null", "--hwdec=no", "--pause", "--idle=no"});
    std::vector<double> times;
    if (!mpv.ok() || !mpv.wait_for("playback-restart")) return times;  // the file is open and the first frame shown
    for (const double t : kTargets) {
        char command[128];
        std::snprintf(command, sizeof command, "{\"command\":[\"seek\",%.2f,\"absolute+exact\"]}", t);
        const auto start = Clock::now();
        if (!mpv.send(command) || !mpv.wait_for("playback-restart")) break;
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return times;
}

void BM_ExactSeek1080pGop2s(benchmark::State& state) {
    const auto path = clip_1080_gop2();
    if (path.empty()) return state.SkipWithError("could not make the 1080p clip with ffmpeg");
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        Session s(path, {.planar = true});
        (void)s.tx.send({Msg::RequestFrame{}});
        bool ok = false;
        while (auto e = s.rx.recv_for(60s)) {
            if (std::holds_alternative<VideoFrame>(e->value)) {
                ok = true;
                break;
            }
            if (!std::holds_alternative<Event::Facts>(e->value)) break;
        }
        if (!ok) return state.SkipWithError("the producer delivered no frame");
        std::uint64_t epoch = 1;
        double total = 0;
        for (const double t : kTargets) {
            const auto start = Clock::now();
            (void)s.tx.send({Msg::Seek{epoch, std::chrono::nanoseconds(static_cast<std::int64_t>(t * 1e9))}});
            (void)s.tx.send({Msg::RequestFrame{}});
            while (auto e = s.rx.recv_for(60s)) {
                if (auto* f = std::get_if<VideoFrame>(&e->value); f && f->epoch == epoch) break;
            }
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            ours.push_back(took);
            total += took;
            ++epoch;
        }
        state.SetIterationTime(total);
        const auto mpv = mpv_seeks(path);
        theirs.insert(theirs.end(), mpv.begin(), mpv.end());
    }
    state.counters["median_ms"] = median(ours) * 1000;
    state.counters["mpv_median_ms"] = median(theirs) * 1000;
    state.counters["mpv_seeks"] = static_cast<double>(theirs.size());
    state.counters["ratio"] = theirs.empty() ? 0 : median(ours) / median(theirs);
}
BENCHMARK(BM_ExactSeek1080pGop2s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_AacStereoDecode(benchmark::State& state) {
    const auto path = clip_aac();
    if (path.empty()) return state.SkipWithError("could not make the AAC clip with ffmpeg");
    double ours = 0, tool = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto d = FfAudioDecoder::open_track(VideoInput::from_path(path), 2);
        if (!d) return state.SkipWithError(d.error().c_str());
        frames = 0;
        while (true) {
            auto chunk = d->read(4096);
            if (!chunk || chunk->empty()) break;
            frames += chunk->size() / 2;
        }
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(took);
        ours += took;
        const auto [w, c] = run_measured({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-vn", "-f",
                                          "null", "-"});
        if (w < 0) return state.SkipWithError("ffmpeg failed");
        tool += w;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["audio_s_per_s"] = static_cast<double>(frames) / 48000.0 / (ours / n);
    state.counters["ffmpeg_ms"] = tool / n * 1000;
    state.counters["ratio"] = tool / ours;
}
BENCHMARK(BM_AacStereoDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

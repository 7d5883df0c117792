// Video posters and the motion stream beside FFmpeg's own command doing the matching work, on clips the
// benchmark makes once under /tmp (never in CI). Each figure is reported with the command's time and a
// "ratio" = ours / the command's (below 1 ours is faster; the command pays its process start, which the
// numbers include as a user would).
// - Poster of a 1080p H.264 clip opening on 0.5 s of black, both paths (FFmpeg walk and the file player's
//   motion reader), against "ffmpeg -ss 0.5 -i x -frames:v 1 -f null -".
// - Poster of a 4K HEVC clip (FFmpeg walk), absolute.
// - A 3 s 1080p HEVC motion movie: time to the first frame, and the whole stream at 1440 against
//   "ffmpeg -i x.mov -vf scale=1440:-2 -f null -"; the whole stream again keeping every frame, as the
//   engine's playback does (each frame then lands in memory never touched before).
// - Posters of a folder of 50 short clips fitted to 256, against the first frame of each by the command.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/ffmpeg/av_poster.h"
#include "decode/ffmpeg/motion.h"
#include "decode/ffmpeg/poster.h"
#include "run_tool.h"

namespace {

using namespace kz::decode::ffmpeg;
using Clock = std::chrono::steady_clock;

const std::filesystem::path kDir = "/tmp/kz_poster_bench";

std::filesystem::path clip(const std::string& name, const std::vector<std::string>& args) {
    return kz::bench::ffmpeg_clip(kDir, name, args);
}

std::filesystem::path black_intro_1080() {
    return clip("intro_1080.mp4", {"-f", "lavfi", "-i", "color=black:s=1920x1080:r=30:d=0.5", "-f", "lavfi", "-i",
                                   "testsrc2=s=1920x1080:r=30:d=4", "-filter_complex",
                                   "[0][1]concat=n=2:v=1,format=yuv420p", "-c:v", "libx264", "-preset", "fast"});
}

std::filesystem::path hevc_4k() {
    return clip("hevc_4k.mp4", {"-f", "lavfi", "-i", "testsrc2=s=3840x2160:r=30:d=2", "-c:v", "libx265", "-preset",
                                "ultrafast", "-x265-params", "log-level=error", "-tag:v", "hvc1", "-pix_fmt",
                                "yuv420p"});
}

std::filesystem::path motion_mov() {
    return clip("motion.mov", {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=3", "-c:v", "libx265", "-preset",
                               "fast", "-x265-params", "log-level=error", "-tag:v", "hvc1", "-pix_fmt", "yuv420p"});
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double tool_seconds(const std::vector<std::string>& args) {
    const auto t = Clock::now();
    if (!kz::bench::run_tool(args)) return -1;
    return seconds_since(t);
}

void BM_PosterBlackIntro1080(benchmark::State& state) {
    const auto path = black_intro_1080();
    if (path.empty()) return state.SkipWithError("ffmpeg could not make the clip");
    const bool platform = state.range(0) == 1;
    std::atomic<bool> cancel{false};
    double ours = 0, theirs = 0;
    int n = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        auto img = platform ? av_poster::decode_video_poster(path, std::nullopt, cancel)
                            : poster::ff_decode_video_poster(VideoInput::from_path(path), std::nullopt, cancel);
        const double s = seconds_since(t);
        if (!img) return state.SkipWithError(img.error().message.c_str());
        state.SetIterationTime(s);
        ours += s;
        theirs += tool_seconds({"ffmpeg", "-nostdin", "-ss", "0.5", "-i", path.string(), "-frames:v", "1", "-f",
                                "null", "-"});
        ++n;
    }
    state.SetLabel(platform ? "file player path" : "FFmpeg walk");
    state.counters["ms"] = ours / n * 1000;
    state.counters["ffmpeg_ms"] = theirs / n * 1000;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_PosterBlackIntro1080)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PosterHevc4k(benchmark::State& state) {
    const auto path = hevc_4k();
    if (path.empty()) return state.SkipWithError("ffmpeg could not make the clip");
    std::atomic<bool> cancel{false};
    double ours = 0;
    int n = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        auto img = poster::ff_decode_video_poster(VideoInput::from_path(path), std::nullopt, cancel);
        const double s = seconds_since(t);
        if (!img) return state.SkipWithError(img.error().message.c_str());
        state.SetIterationTime(s);
        ours += s;
        ++n;
    }
    state.counters["ms"] = ours / n * 1000;
}
BENCHMARK(BM_PosterHevc4k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MotionStream(benchmark::State& state) {
    const auto path = motion_mov();
    if (path.empty()) return state.SkipWithError("ffmpeg could not make the clip");
    double first = 0, whole = 0, kept_whole = 0, theirs = 0;
    int n = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        const std::atomic<bool> never{false};
        const auto t = Clock::now();
        double first_at = -1;
        frames = 0;
        motion::decode_live_motion_streaming(path, 1440, never, [&](motion::MotionChunk c) {
            if (std::holds_alternative<motion::MotionChunk::Frame>(c.value)) {
                if (first_at < 0) first_at = seconds_since(t);
                ++frames;
            }
        });
        const double s = seconds_since(t);
        state.SetIterationTime(s);
        first += first_at;
        whole += s;
        {
            std::vector<motion::MotionChunk> kept;
            const auto t_kept = Clock::now();
            motion::decode_live_motion_streaming(path, 1440, never, [&](motion::MotionChunk c) {
                if (std::holds_alternative<motion::MotionChunk::Frame>(c.value)) kept.push_back(std::move(c));
            });
            kept_whole += seconds_since(t_kept);
        }
        theirs += tool_seconds({"ffmpeg", "-nostdin", "-i", path.string(), "-vf", "scale=1440:-2", "-f", "null", "-"});
        ++n;
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["first_frame_ms"] = first / n * 1000;
    state.counters["whole_ms"] = whole / n * 1000;
    state.counters["kept_whole_ms"] = kept_whole / n * 1000;
    state.counters["ffmpeg_ms"] = theirs / n * 1000;
    state.counters["ratio"] = whole / theirs;
}
BENCHMARK(BM_MotionStream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FolderOf50Clips(benchmark::State& state) {
    std::vector<std::filesystem::path> clips;
    for (int i = 0; i < 50; ++i) {
        const auto p = clip("short_" + std::to_string(i) + ".mp4",
                            {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=2", "-c:v", "libx264", "-preset",
                             "veryfast", "-pix_fmt", "yuv420p"});
        if (p.empty()) return state.SkipWithError("ffmpeg could not make the clips");
        clips.push_back(p);
    }
    std::atomic<bool> cancel{false};
    double ours = 0, theirs = 0;
    int n = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        for (const auto& p : clips) {
            auto img = poster::ff_decode_video_poster(VideoInput::from_path(p), kz::decode::FitBox{256, 256}, cancel);
            if (!img) return state.SkipWithError(img.error().message.c_str());
        }
        const double s = seconds_since(t);
        state.SetIterationTime(s);
        ours += s;
        const auto u = Clock::now();
        for (const auto& p : clips)
            kz::bench::run_tool({"ffmpeg", "-nostdin", "-i", p.string(), "-frames:v", "1", "-vf", "scale=256:-2", "-f",
                                 "null", "-"});
        theirs += seconds_since(u);
        ++n;
    }
    state.counters["ms"] = ours / n * 1000;
    state.counters["ffmpeg_ms"] = theirs / n * 1000;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_FolderOf50Clips)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();

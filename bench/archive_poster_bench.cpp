// The poster of an archive-held video, made from its bytes in memory as the shell makes it, beside
// FFmpeg's own command reading the same bytes from a pipe: "ffmpeg -ss 0.5 -i pipe: -frames:v 1 -f null -"
// (its process start included, as a user would pay it; the clip keeps its index first, as a pipe needs). The entry read is not counted on either side.
// "ratio" = ours / the command's. The clip is made once under /tmp/kz_archive_poster_bench.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "decode/ffmpeg/archive_poster.h"
#include "run_tool.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace ap = kz::decode::ffmpeg::archive_poster;

const std::filesystem::path kDir = "/tmp/kz_archive_poster_bench";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void BM_ArchivePoster1080(benchmark::State& state) {
    const auto path = kz::bench::ffmpeg_clip(
        kDir, "clip_1080.mp4",
        {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=6", "-c:v", "libx264", "-preset", "fast", "-pix_fmt",
         "yuv420p", "-movflags", "+faststart"});
    if (path.empty()) return state.SkipWithError("ffmpeg could not make the clip");
    std::ifstream in(path, std::ios::binary);
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                         std::istreambuf_iterator<char>());
    double ours = 0, theirs = 0;
    int n = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        const auto poster = ap::make_poster(kz::decode::ffmpeg::VideoInput::from_bytes("clip_1080.mp4", bytes), 1920);
        const double s = seconds_since(t);
        if (!poster) return state.SkipWithError("no poster");
        state.SetIterationTime(s);
        ours += s;
        const auto c = Clock::now();
        if (!kz::bench::run_tool({"sh", "-c",
                                  "ffmpeg -nostdin -ss 0.5 -i pipe: -frames:v 1 -f null - < '" + path.string() + "'"}))
            return state.SkipWithError("ffmpeg failed");
        theirs += seconds_since(c);
        ++n;
    }
    state.counters["ms"] = ours / n * 1000;
    state.counters["ffmpeg_ms"] = theirs / n * 1000;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_ArchivePoster1080)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

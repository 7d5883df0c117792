// Subtitle text at the size of the largest files we expect: 60,000 SRT cues (a long film has 1,500).
// - Parsing: our sidecar road (decoding the bytes, the SRT parser) beside FFmpeg's own SRT demuxer and
//   SubRip decoder reading the same bytes from memory into the same timed cues (collect_cues), per cue.
//   The track build (repair, sort, end fix-up) is shown on its own: FFmpeg's road has no counterpart.
// - Active cues: `active_at` at 1,000 times spread over the track, beside a plain loop doing the same test
//   over the same cues (a scan of every cue), per query.
// - Embedded load: 50,000 SRT cues in a Matroska file, loaded by the subtitle engine as the frame loop
//   drives it (a poll every millisecond, batches merged into the track on the main thread), beside the
//   ffmpeg command extracting the same track to SRT text; the main thread's time per poll at the 99th
//   percentile (wall and processor time) and the whole load's time.
// - Extending: the same cues added in batches of 32, beside rebuilding the whole track for every batch.
// - Cue change: a new text drawn and placed at 1080p, per change.
// Ours and the reference run in the same iteration; the counters give both and their ratio.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decode/ffmpeg/ff_input.h"
#include "decode/ffmpeg/text_cue.h"
#include "engine/subtitle/cues.h"
#include "engine/subtitle/sidecar.h"
#include "engine/subtitle/subtitle_engine.h"
#include "run_tool.h"
#include "source/fs_source.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace ff = kz::decode::ffmpeg;
constexpr int kCues = 60'000;

// Two-line cues with some markup and the odd garbled accent, four seconds apart.
const std::vector<std::uint8_t>& srt_bytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::string s;
        for (int i = 0; i < kCues; ++i) {
            const long long ms = 4'000LL * i, end = ms + 2'500;
            char timing[96];
            std::snprintf(timing, sizeof timing, "%d\r\n%02lld:%02lld:%02lld,%03lld --> %02lld:%02lld:%02lld,%03lld\r\n",
                          i + 1, ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000, end / 3'600'000,
                          end / 60'000 % 60, end / 1000 % 60, end % 1000);
            s += timing;
            s += i % 3 == 0 ? "<i>Where are you going,</i> Caf\u00c3\u00a9?\r\n" : "Where are you going tonight?\r\n";
            s += "- Nowhere special.\r\n\r\n";
        }
        return std::vector<std::uint8_t>(s.begin(), s.end());
    }();
    return bytes;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// This thread's processor time in seconds: what a poll costs the main thread, whatever else the machine runs.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// FFmpeg's own road from the same bytes to timed text cues.
std::size_t ffmpeg_cues(const ff::SharedBytes& bytes) {
    auto input = ff::FfInput::open(ff::VideoInput::from_bytes("cues.srt", bytes));
    if (!input) return 0;
    AVFormatContext* ctx = input->ctx();
    const AVStream* st = ctx->streams[0];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    dec->pkt_timebase = st->time_base;
    avcodec_open2(dec, codec, nullptr);
    std::vector<ff::TextCue> out;
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(ctx, p) >= 0) {
        AVSubtitle sub{};
        int got = 0;
        if (avcodec_decode_subtitle2(dec, &sub, &got, p) >= 0 && got) {
            for (auto& cue : ff::cues::collect_cues(sub, *p, {st->time_base.num, st->time_base.den}))
                out.push_back(std::move(cue));
            avsubtitle_free(&sub);
        }
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avcodec_free_context(&dec);
    return out.size();
}

void BM_ParseSrt60k(benchmark::State& state) {
    ff::ff_init();
    const auto& bytes = srt_bytes();
    const auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes);
    double ours = 0, build = 0, ref = 0;
    std::size_t ours_cues = 0, ref_cues = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto cues = kz::engine::cues::parse_cues(kz::engine::sidecar::decode_sidecar_text(bytes), "subrip");
        ours += seconds_since(t0);
        ours_cues = cues.size();
        t0 = Clock::now();
        const auto track = kz::engine::CueTrack::from_cues(std::move(cues));
        build += seconds_since(t0);
        benchmark::DoNotOptimize(track.size());
        t0 = Clock::now();
        ref_cues = ffmpeg_cues(shared);
        ref += seconds_since(t0);
    }
    if (ours_cues != kCues || ref_cues != kCues) state.SkipWithError("a parser lost cues");
    const double n = static_cast<double>(state.iterations()) * kCues;
    state.counters["ours_ns_per_cue"] = ours / n * 1e9;
    state.counters["build_ns_per_cue"] = build / n * 1e9;
    state.counters["ffmpeg_ns_per_cue"] = ref / n * 1e9;
    state.counters["ours_vs_ffmpeg"] = ours / ref;
}
BENCHMARK(BM_ParseSrt60k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ActiveAt60k(benchmark::State& state) {
    const auto track = kz::engine::CueTrack::from_cues(
        kz::engine::cues::parse_cues(kz::engine::sidecar::decode_sidecar_text(srt_bytes()), "subrip"));
    const auto all = track.cues();
    constexpr int kQueries = 1'000;
    std::vector<std::chrono::nanoseconds> times;
    for (int q = 0; q < kQueries; ++q) times.push_back(std::chrono::milliseconds(4'000LL * kCues / kQueries * q + 1'000));
    double ours = 0, ref = 0;
    std::size_t ours_found = 0, ref_found = 0;
    std::vector<const kz::engine::SubtitleCue*> ref_out;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (auto t : times) ours_found += track.active_at(t).size();
        ours += seconds_since(t0);
        t0 = Clock::now();
        for (auto t : times) {
            ref_out.clear();
            for (const auto& c : all)
                if (c.start <= t && t < c.end) ref_out.push_back(&c);
            ref_found += ref_out.size();
        }
        ref += seconds_since(t0);
    }
    if (ours_found != ref_found) state.SkipWithError("the answers differ");
    const double n = static_cast<double>(state.iterations()) * kQueries;
    state.counters["ours_ns_per_query"] = ours / n * 1e9;
    state.counters["scan_ns_per_query"] = ref / n * 1e9;
    state.counters["ours_vs_scan"] = ours / ref;
}
BENCHMARK(BM_ActiveAt60k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The first `n` cues of the SRT text muxed alone into Matroska, made once in a scratch folder.
const std::filesystem::path& embedded_film(int n) {
    static const std::filesystem::path film = [n] {
        static const auto dir =
            std::filesystem::temp_directory_path() / ("kz-subtitle-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        std::string text(srt_bytes().begin(), srt_bytes().end());
        std::size_t at = 0;
        for (int i = 0; i < n && at != std::string::npos; ++i) at = text.find("\r\n\r\n", at + 1);
        if (at != std::string::npos) text.resize(at + 4);
        std::ofstream(dir / "cues.srt", std::ios::binary) << text;
        if (!kz::bench::run_tool({"ffmpeg", "-nostdin", "-y", "-i", "cues.srt", "-c:s", "srt", "film.mkv"}, dir))
            return std::filesystem::path();
        return dir / "film.mkv";
    }();
    return film;
}

// A catalog of one SubRip track (owner 1, id 0) read from `where`.
ff::MediaTrackCatalog one_subrip_track(ff::TrackLocator where) {
    ff::MediaTrackCatalog catalog;
    catalog.owner = 1;
    ff::MediaTrack track;
    track.codec_name = "subrip";
    track.owner = 1;
    track.kind = 1;
    track.capability = 1;
    catalog.subtitles.tracks = {track};
    catalog.set_locator(0, std::move(where));
    return catalog;
}

void BM_EmbeddedLoad50k(benchmark::State& state) {
    constexpr int kEmbedded = 50'000;
    const auto& film = embedded_film(kEmbedded);
    if (film.empty()) {
        state.SkipWithError("ffmpeg could not make the film");
        return;
    }
    auto source = std::make_shared<kz::source::FsSource>(std::vector<std::filesystem::path>{film});
    const ff::MediaTrackCatalog catalog = one_subrip_track({ff::TrackLocator::FfStream{0}});
    double ours = 0, ref = 0;
    std::vector<double> polls, poll_cpu;
    std::size_t loaded = 0;
    for (auto _ : state) {
        kz::engine::SubtitleEngine engine;
        engine.set_on(true);
        auto t0 = Clock::now();
        engine.ensure_loaded(source, 0, 1, &catalog, std::nullopt);
        while (engine.load()) {
            const auto p0 = Clock::now();
            const double c0 = thread_cpu_seconds();
            engine.poll(1);
            poll_cpu.push_back(thread_cpu_seconds() - c0);
            polls.push_back(seconds_since(p0));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ours += seconds_since(t0);
        loaded = engine.cues() ? engine.cues()->size() : 0;
        t0 = Clock::now();
        kz::bench::run_tool({"ffmpeg", "-nostdin", "-i", film.string(), "-map", "0:s:0", "-f", "srt", "-"});
        ref += seconds_since(t0);
    }
    if (loaded != kEmbedded) state.SkipWithError("the load lost cues");
    std::sort(polls.begin(), polls.end());
    std::sort(poll_cpu.begin(), poll_cpu.end());
    state.counters["poll_cpu_p99_ms"] = poll_cpu.empty() ? 0 : poll_cpu[poll_cpu.size() * 99 / 100] * 1e3;
    const double n = static_cast<double>(state.iterations());
    state.counters["poll_p99_ms"] = polls.empty() ? 0 : polls[polls.size() * 99 / 100] * 1e3;
    state.counters["poll_max_ms"] = polls.empty() ? 0 : polls.back() * 1e3;
    state.counters["load_ms"] = ours / n * 1e3;
    state.counters["ffmpeg_ms"] = ref / n * 1e3;
    state.counters["load_vs_ffmpeg"] = ours / ref;
}
BENCHMARK(BM_EmbeddedLoad50k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ExtendInBatches(benchmark::State& state) {
    const auto parsed = kz::engine::cues::parse_cues(kz::engine::sidecar::decode_sidecar_text(srt_bytes()), "subrip");
    constexpr std::size_t kBatch = 32;
    constexpr std::size_t kCount = 20'000;  // the rebuilding reference is quadratic: 625 rebuilds
    double ours = 0, ref = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        kz::engine::CueTrack track;
        for (std::size_t at = 0; at < kCount; at += kBatch)
            kz::engine::CueTrack::extend(track, {parsed.begin() + at, parsed.begin() + std::min(at + kBatch, kCount)});
        ours += seconds_since(t0);
        t0 = Clock::now();
        kz::engine::CueTrack rebuilt;
        for (std::size_t at = 0; at < kCount; at += kBatch) {
            std::vector<kz::engine::SubtitleCue> all(rebuilt.cues().begin(), rebuilt.cues().end());
            all.insert(all.end(), parsed.begin() + at, parsed.begin() + std::min(at + kBatch, kCount));
            rebuilt = kz::engine::CueTrack::from_cues(std::move(all));
        }
        ref += seconds_since(t0);
        if (track.size() != rebuilt.size()) state.SkipWithError("the tracks differ");
    }
    const double n = static_cast<double>(state.iterations()) * (kCount / kBatch);
    state.counters["extend_us_per_batch"] = ours / n * 1e6;
    state.counters["rebuild_us_per_batch"] = ref / n * 1e6;
    state.counters["extend_vs_rebuild"] = ours / ref;
}
BENCHMARK(BM_ExtendInBatches)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_CueChange1080p(benchmark::State& state) {
    kz::engine::SubtitleEngine engine;
    engine.set_on(true);
    kz::hud::SubtitleRasterizer* r = nullptr;
    while (!(r = engine.rasterizer_mut())) std::this_thread::yield();
    // The engine's cues come from a load; a sidecar of the SRT text read from the scratch folder.
    const auto& film = embedded_film(50'000);
    if (film.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    auto source = std::make_shared<kz::source::FsSource>(std::vector<std::filesystem::path>{film});
    const ff::MediaTrackCatalog catalog =
        one_subrip_track({ff::TrackLocator::Sidecar{{ff::SidecarOrigin::Path{film.parent_path() / "cues.srt"}}}});
    engine.ensure_loaded(source, 0, 1, &catalog, std::nullopt);
    while (engine.load()) {
        engine.poll(1);
        std::this_thread::yield();
    }
    double ours = 0;
    std::size_t changes = 0;
    long long cue = 0;
    for (auto _ : state) {
        // Each playhead falls in the next cue: a new text every call.
        const auto t0 = Clock::now();
        const bool changed = engine.update(std::chrono::milliseconds(4'000 * (cue++ % 1000) + 1'000),
                                           {0, 0, 1920, 1080}, 1920, 1080, 1);
        ours += seconds_since(t0);
        changes += changed;
    }
    state.counters["change_ms"] = ours / static_cast<double>(state.iterations()) * 1e3;
    state.counters["changed_share"] = static_cast<double>(changes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CueChange1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace

BENCHMARK_MAIN();

// Subtitle text at the size of the largest files we expect: 60,000 SRT cues (a long film has 1,500).
// - Parsing: our sidecar road (decoding the bytes, the SRT parser) beside FFmpeg's own SRT demuxer and
//   SubRip decoder reading the same bytes from memory into the same timed cues (collect_cues), per cue.
//   The track build (repair, sort, end fix-up) is shown on its own: FFmpeg's road has no counterpart.
// - Active cues: `active_at` at 1,000 times spread over the track, beside a plain loop doing the same test
//   over the same cues (a scan of every cue), per query.
// Ours and the reference run in the same iteration; the counters give both and their ratio.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decode/ffmpeg/ff_input.h"
#include "decode/ffmpeg/text_cue.h"
#include "engine/subtitle/cues.h"
#include "engine/subtitle/sidecar.h"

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

}  // namespace

BENCHMARK_MAIN();

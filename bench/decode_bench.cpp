// The image door against the libraries it stands on, on one 24-megapixel JPEG made at start-up:
//   full decode through decode_named_bytes vs libjpeg-turbo decoding the same file with plain settings;
//   decode fitted into 1920x1080 (DCT scaling + Lanczos) vs the full decode;
//   our Lanczos-3 resampler vs libswscale's Lanczos on the same RGBA pixels, 6000x4000 -> 1620x1080.
//   20 different 24 MP JPEGs decoded in turn against the same file decoded 20 times, each with the
//   pixel buffers given back for reuse and without (fresh memory costs its first touch every time),
//   beside libjpeg-turbo decoding the 20 files into one buffer it keeps.
// Ratios (reference time / our time, above 1 = we are faster) are printed after the table.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "decode/decode_entry.h"
#include "decode/downscale.h"
#include "decode/jpeg_encoder.h"
#include "decode/pixel_recycler.h"
#include "jpeg_fixture.h"

namespace {

constexpr std::uint32_t kWidth = 6000, kHeight = 4000;

// A photo-like picture: smooth gradients with fine texture, 4:2:0 at quality 90, as a camera writes.
const std::vector<std::uint8_t>& test_jpeg() {
    static const std::vector<std::uint8_t> file = [] {
        kz::decode::testing::JpegSpec spec{.width = kWidth, .height = kHeight, .quality = 90};
        spec.sample = [rng = std::mt19937(7)](std::uint32_t x, std::uint32_t y, int c) mutable {
            const double v = 120 + 80 * std::sin(x * 0.0011 * (c + 1) + y * 0.0007) +
                             30 * std::cos(x * 0.031 + y * 0.017 * (c + 1)) + double(rng() % 17);
            return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        };
        spec.chroma_420 = true;
        return kz::decode::testing::make_jpeg(spec);
    }();
    return file;
}

const kz::decode::PixelBuffer& test_rgba() {
    static const kz::decode::PixelBuffer pixels = [] {
        auto image = kz::decode::decode_named_bytes("bench.jpg", test_jpeg(), std::nullopt, false);
        if (!image) std::abort();
        return std::move(image->pixels);
    }();
    return pixels;
}

void BM_Ours_FullDecode(benchmark::State& state) {
    const auto& file = test_jpeg();
    for (auto _ : state) {
        auto image = kz::decode::decode_named_bytes("bench.jpg", file, std::nullopt, false);
        benchmark::DoNotOptimize(image->pixels.data());
    }
}

// libjpeg-turbo's plain decode of `file` into `out`, RGB or RGBA, rows into one buffer; `out` is made
// anew when it is empty and reused otherwise.
void libjpeg_decode(const std::vector<std::uint8_t>& file, bool rgba, std::vector<std::uint8_t>& out) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    if (rgba) cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t{cinfo.output_width} * cinfo.output_components;
    if (out.empty()) out.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(out.data());
}

// libjpeg-turbo on its own: default decompression settings (RGB out) into a new buffer; with a
// non-zero argument it writes RGBA like we do, so the comparison is of the same work.
void BM_Ref_LibjpegFullDecode(benchmark::State& state) {
    const auto& file = test_jpeg();
    const bool rgba = state.range(0) != 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> out;
        libjpeg_decode(file, rgba, out);
    }
}

void BM_Ours_FitDecode1080p(benchmark::State& state) {
    const auto& file = test_jpeg();
    for (auto _ : state) {
        auto image = kz::decode::decode_named_bytes("bench.jpg", file, kz::decode::FitBox{1920, 1080}, false);
        if (image->width != 1620 || image->height != 1080) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(image->pixels.data());
    }
}

void BM_Ours_Lanczos(benchmark::State& state) {
    const auto& pixels = test_rgba();
    const unsigned threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        auto out = kz::decode::common::resample_rgba8(pixels, kWidth, kHeight, 1620, 1080, threads);
        benchmark::DoNotOptimize(out->pixels.data());
    }
}

void BM_Ref_SwscaleLanczos(benchmark::State& state) {
    const auto& pixels = test_rgba();
    SwsContext* ctx = sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGBA, 1620, 1080, AV_PIX_FMT_RGBA, SWS_LANCZOS,
                                     nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> out(1620 * 1080 * 4);
    const std::uint8_t* src[4] = {pixels.data(), nullptr, nullptr, nullptr};
    const int src_stride[4] = {static_cast<int>(kWidth * 4), 0, 0, 0};
    std::uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {1620 * 4, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(ctx, src, src_stride, 0, kHeight, dst, dst_stride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(ctx);
}

// Twenty different pictures of the same size: the test picture with its values shifted.
const std::vector<std::vector<std::uint8_t>>& twenty_jpegs() {
    static const std::vector<std::vector<std::uint8_t>> files = [] {
        std::vector<std::vector<std::uint8_t>> out;
        kz::decode::PixelBuffer rgba = test_rgba();
        for (int k = 0; k < 20; ++k) {
            for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i + k % 3] += static_cast<std::uint8_t>(11 + k);
            out.push_back(kz::decode::encode_jpeg_rgba8(rgba, kWidth, kHeight, 90).value());
        }
        return out;
    }();
    return files;
}

// One iteration decodes 20 files (20 different ones, or the same one 20 times) at full size; with
// reuse (argument 1) each image's buffer is given back when the next decode starts, as the engine does
// after its upload.
void decode_twenty(benchmark::State& state, bool different) {
    const bool reuse = state.range(0) != 0;
    const auto& files = twenty_jpegs();
    for (auto _ : state) {
        kz::decode::drop_recycled_buffers();
        for (int k = 0; k < 20; ++k) {
            auto image = kz::decode::decode_named_bytes("bench.jpg", files[different ? k : 0], std::nullopt, false);
            if (!image) std::abort();
            benchmark::DoNotOptimize(image->pixels.data());
            if (reuse) kz::decode::give_back_pixel_buffer(std::move(image->pixels));
        }
    }
    kz::decode::drop_recycled_buffers();
}
void BM_Ours_TwentyDifferentJpegs(benchmark::State& state) { decode_twenty(state, true); }
void BM_Ours_SameJpegTwentyTimes(benchmark::State& state) { decode_twenty(state, false); }

// libjpeg-turbo decoding the 20 different files to RGBA into one buffer it keeps.
void BM_Ref_LibjpegTwentyDifferentJpegs(benchmark::State& state) {
    const auto& files = twenty_jpegs();
    std::vector<std::uint8_t> out;
    for (auto _ : state)
        for (const auto& file : files) libjpeg_decode(file, true, out);
}

BENCHMARK(BM_Ours_FullDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_TwentyDifferentJpegs)->Arg(1)->Arg(0)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_SameJpegTwentyTimes)->Arg(1)->Arg(0)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ref_LibjpegTwentyDifferentJpegs)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ref_LibjpegFullDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_FitDecode1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_Lanczos)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ref_SwscaleLanczos)->Unit(benchmark::kMillisecond)->UseRealTime();

// Remembers each run's real time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        // With --benchmark_repetitions the median stands for the benchmark; otherwise the single run does.
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            ms[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("test file: %ux%u JPEG, %zu bytes\n", kWidth, kHeight, test_jpeg().size());
    (void)test_rgba();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* label, const char* ref, const char* ours) {
        if (!reporter.ms.count(ref) || !reporter.ms.count(ours)) return;
        std::printf("%-58s %.2fx\n", label, reporter.ms[ref] / reporter.ms[ours]);
    };
    ratio("full decode: libjpeg-turbo (RGB) time / decode_named_bytes", "BM_Ref_LibjpegFullDecode/0/real_time",
          "BM_Ours_FullDecode/real_time");
    ratio("full decode: libjpeg-turbo (RGBA) time / decode_named_bytes", "BM_Ref_LibjpegFullDecode/1/real_time",
          "BM_Ours_FullDecode/real_time");
    ratio("fit 1920x1080: full decode time / fit decode time", "BM_Ours_FullDecode/real_time",
          "BM_Ours_FitDecode1080p/real_time");
    ratio("Lanczos, 1 thread: swscale time / ours", "BM_Ref_SwscaleLanczos/real_time", "BM_Ours_Lanczos/1/real_time");
    ratio("Lanczos, auto threads: swscale time / ours", "BM_Ref_SwscaleLanczos/real_time",
          "BM_Ours_Lanczos/0/real_time");
    ratio("20 different JPEGs: fresh buffers / reused buffers", "BM_Ours_TwentyDifferentJpegs/0/iterations:2/real_time",
          "BM_Ours_TwentyDifferentJpegs/1/iterations:2/real_time");
    ratio("20 different JPEGs, reused: same file 20 times / different",
          "BM_Ours_SameJpegTwentyTimes/1/iterations:2/real_time",
          "BM_Ours_TwentyDifferentJpegs/1/iterations:2/real_time");
    ratio("20 different JPEGs: libjpeg-turbo (one buffer) / ours reused",
          "BM_Ref_LibjpegTwentyDifferentJpegs/iterations:2/real_time",
          "BM_Ours_TwentyDifferentJpegs/1/iterations:2/real_time");
    return 0;
}

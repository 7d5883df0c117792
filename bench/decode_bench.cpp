// The image door against the libraries it stands on, on one 24-megapixel JPEG made at start-up:
//   full decode through decode_named_bytes vs libjpeg-turbo decoding the same file with plain settings;
//   decode fitted into 1920x1080 (DCT scaling + Lanczos) vs the full decode;
//   our Lanczos-3 resampler vs libswscale's Lanczos on the same RGBA pixels, 6000x4000 -> 1620x1080.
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

const std::vector<std::uint8_t>& test_rgba() {
    static const std::vector<std::uint8_t> pixels = [] {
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

// libjpeg-turbo on its own: default decompression settings (RGB out), rows into one buffer; with a
// non-zero argument it writes RGBA like we do, so the comparison is of the same work.
void BM_Ref_LibjpegFullDecode(benchmark::State& state) {
    const auto& file = test_jpeg();
    const bool rgba = state.range(0) != 0;
    for (auto _ : state) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), file.size());
        jpeg_read_header(&cinfo, TRUE);
        if (rgba) cinfo.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&cinfo);
        std::vector<std::uint8_t> out(std::size_t{cinfo.output_width} * cinfo.output_height * cinfo.output_components);
        const std::size_t stride = std::size_t{cinfo.output_width} * cinfo.output_components;
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = out.data() + cinfo.output_scanline * stride;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out.data());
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

BENCHMARK(BM_Ours_FullDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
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
    return 0;
}

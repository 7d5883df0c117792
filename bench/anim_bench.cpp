// Time to a first picture of a camera JPEG (the EXIF preview against the full decode), the strip
// thumbnail of 8-bit and half-float images, a 300-frame GIF decoded by us against the ffmpeg command
// decoding the same file (`ffmpeg -i x.gif -f null -`), and the time to that GIF's first frame when it
// is read frame by frame for playback against `ffmpeg -i x.gif -frames:v 1 -f null -`, in one run.
// The first-frame reference run also reports ours / ffmpeg as the counter "ratio" and the load average.
//
// Usage: bench_anim (ffmpeg on PATH for the references).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "anim_fixtures.h"
#include "decode/animation/animation.h"
#include "decode/jpeg_decoder.h"
#include "decode/jpeg_encoder.h"
#include "decode/thumb/derive_thumbnail.h"
#include "decode/thumb/exif_thumbnail.h"
#include "tiff_writer.h"

namespace {

using namespace kz::decode;
using kz::decode::testing::Bytes;

Bytes gradient_rgba(std::uint32_t w, std::uint32_t h) {
    Bytes p(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* q = p.data() + (std::size_t{y} * w + x) * 4;
            q[0] = std::uint8_t(x * 255 / w), q[1] = std::uint8_t(y * 255 / h), q[2] = std::uint8_t((x ^ y) & 0xFF);
            q[3] = 255;
        }
    return p;
}

// A 6000 x 4000 JPEG with a 160 x 120 thumbnail in IFD1 and orientation 6, like a camera writes.
const Bytes& camera_jpeg() {
    static const Bytes file = [] {
        const Bytes full = *encode_jpeg_rgba8(gradient_rgba(6000, 4000), 6000, 4000, 90);
        const Bytes small = *encode_jpeg_rgba8(gradient_rgba(160, 120), 160, 120, 80);
        using namespace kz::decode::testing;
        // IFD1's pointer fields first, with the thumbnail appended right after the block.
        TiffDir ifd0{{t_short(0x0112, {6}), t_ascii(0x010F, std::string("Maker\0", 6))}, {}};
        Bytes probe = TiffWriter().block({ifd0, TiffDir{{t_long(0x0201, {0}), t_long(0x0202, {small.size()})}, {}}});
        Bytes tiff =
            TiffWriter().block({ifd0, TiffDir{{t_long(0x0201, {probe.size()}), t_long(0x0202, {small.size()})}, {}}});
        tiff.insert(tiff.end(), small.begin(), small.end());
        return jpeg_around_exif(tiff, Bytes(full.begin() + 2, full.end()));
    }();
    return file;
}

void BM_ExifPreviewFirst(benchmark::State& state) {
    const Bytes& file = camera_jpeg();
    const std::span<const std::uint8_t> prefix(file.data(), std::min<std::size_t>(file.size(), 256 * 1024));
    for (auto _ : state) {
        auto preview = thumb::jpeg_preview_first(prefix);
        if (!preview) state.SkipWithError("no preview");
        benchmark::DoNotOptimize(preview);
    }
}
BENCHMARK(BM_ExifPreviewFirst)->Unit(benchmark::kMillisecond);

void BM_FullJpegDecodeReference(benchmark::State& state) {
    const Bytes& file = camera_jpeg();
    for (auto _ : state) {
        auto pixels = decode_rgba_with_icc(file);
        if (!pixels) state.SkipWithError("no decode");
        benchmark::DoNotOptimize(pixels);
    }
}
BENCHMARK(BM_FullJpegDecodeReference)->Unit(benchmark::kMillisecond);

// Derives a 512-pixel thumbnail from a fresh copy of the source each iteration; the copy is not timed.
void run_derive_thumbnail(benchmark::State& state, const DecodedImage& source) {
    for (auto _ : state) {
        state.PauseTiming();
        DecodedImage copy = source;
        state.ResumeTiming();
        auto thumb = thumb::derive_thumbnail(std::move(copy), 512);
        benchmark::DoNotOptimize(thumb);
    }
}

void BM_DeriveThumbnailRgba8(benchmark::State& state) {
    DecodedImage source;
    source.width = 6000, source.height = 4000;
    const Bytes gradient = gradient_rgba(6000, 4000);
    source.pixels.assign(gradient.begin(), gradient.end());
    run_derive_thumbnail(state, source);
}
BENCHMARK(BM_DeriveThumbnailRgba8)->Unit(benchmark::kMillisecond);

void BM_DeriveThumbnailHalfFloat(benchmark::State& state) {
    DecodedImage source;
    source.width = 6000, source.height = 4000;
    source.pixel_format = PixelFormat::Rgba16F;
    source.peak = 4.0f;
    source.pixels.resize(std::size_t{6000} * 4000 * 8);
    for (std::size_t i = 0; i < source.pixels.size(); i += 2) {
        const auto h = std::bit_cast<std::uint16_t>(static_cast<_Float16>(float(i % 4096) / 1024.0f));
        source.pixels[i] = h & 0xFF, source.pixels[i + 1] = h >> 8;
    }
    run_derive_thumbnail(state, source);
}
BENCHMARK(BM_DeriveThumbnailHalfFloat)->Unit(benchmark::kMillisecond);

// 300 frames of 480 x 270: a moving block over a static background, one quarter of the screen redrawn
// per frame, as screen recordings and memes usually are.
const std::string& gif_path() {
    static const std::string path = [] {
        using kz::decode::testing::GifFrame;
        std::vector<GifFrame> frames;
        frames.push_back({0, 0, 480, 270, std::vector<std::uint8_t>(480 * 270, 0), 4});
        for (int i = 1; i < 300; ++i) {
            GifFrame f{std::uint16_t((i * 7) % 240), std::uint16_t((i * 3) % 135), 240, 135, {}, 4, 1};
            f.indices.resize(240 * 135);
            for (std::size_t k = 0; k < f.indices.size(); ++k) f.indices[k] = std::uint8_t((k / 240 + i) % 4);
            frames.push_back(std::move(f));
        }
        const Bytes gif = kz::decode::testing::make_gif(480, 270, frames);
        const std::string p = "/tmp/kz_bench_300_frames_" + std::to_string(::getpid()) + ".gif";
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(gif.data()), gif.size());
        return p;
    }();
    return path;
}

void BM_Gif300Frames(benchmark::State& state) {
    const Bytes gif = kz::decode::testing::read_file(gif_path());
    std::atomic<bool> cancel{false};
    for (auto _ : state) {
        auto anim = animation::decode_animation_cancellable(gif, std::nullopt, cancel);
        if (!anim || anim->frames.size() != 300) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(anim);
    }
}
BENCHMARK(BM_Gif300Frames)->Unit(benchmark::kMillisecond);

void BM_Gif300FramesFfmpegReference(benchmark::State& state) {
    const std::string command = "ffmpeg -v error -nostdin -threads 1 -i " + gif_path() + " -f null - 2>/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed (is it installed?)");
}
BENCHMARK(BM_Gif300FramesFfmpegReference)->Unit(benchmark::kMillisecond);

// Our time to the first frame of the 300-frame GIF, streamed as playback reads it.
double first_frame_seconds(const Bytes& gif) {
    std::atomic<bool> cancel{false};
    const auto start = std::chrono::steady_clock::now();
    std::size_t got = 0;
    auto pass = animation::stream_animation(gif, std::nullopt, cancel, 0, [&](animation::AnimFrame f) {
        benchmark::DoNotOptimize(f);
        return ++got < 1;  // stop once the first frame is in hand
    });
    if (!pass || got != 1) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Gif300FirstFrameStreamed(benchmark::State& state) {
    const Bytes gif = kz::decode::testing::read_file(gif_path());
    for (auto _ : state)
        if (first_frame_seconds(gif) < 0) state.SkipWithError("no first frame");
}
BENCHMARK(BM_Gif300FirstFrameStreamed)->Unit(benchmark::kMillisecond);

void BM_Gif300FirstFrameFfmpegReference(benchmark::State& state) {
    const std::string command =
        "ffmpeg -v error -nostdin -threads 1 -i " + gif_path() + " -frames:v 1 -f null - 2>/dev/null";
    double reference = 0;
    std::size_t runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed (is it installed?)");
        reference += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    // Ours beside it, measured here too so that the ratio comes from the same moment's load.
    const Bytes gif = kz::decode::testing::read_file(gif_path());
    std::vector<double> ours;
    for (int i = 0; i < 21; ++i) ours.push_back(first_frame_seconds(gif));
    std::sort(ours.begin(), ours.end());
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    if (runs > 0 && ours[ours.size() / 2] > 0) {
        state.counters["ours_ms"] = ours[ours.size() / 2] * 1000;
        state.counters["ratio"] = ours[ours.size() / 2] / (reference / static_cast<double>(runs));
    }
    state.counters["load"] = load;
}
BENCHMARK(BM_Gif300FirstFrameFfmpegReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

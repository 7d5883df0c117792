// GPU work of the renderer on the headless host (llvmpipe here) beside the CPU doing the same job:
// - a fit of a resident 24 MP image into 1920 x 1080, derived on the GPU (Lanczos from a mip level)
//   and by the decode module's CPU Lanczos on the same pixels;
// - a 1080p NV12 frame put on screen through the GPU conversion and through the CPU one;
// - a video frame fitted on the CPU into the video window's room (1080p into 960 x 521 gives 926 x 520)
//   drawn into a 960 x 540 surface: the rasteriser's CPU a frame (Mesa's llvmpipe names its threads),
//   beside an RGBA picture of the same size drawn the same way, the least a textured pass costs.
#include <benchmark/benchmark.h>
#include "render/gl_api.h"

#include <cstdlib>
#include <vector>

#include "decode/downscale.h"
#include "render/yuv.h"
#include "cpu_time.h"
#include "render_bench_fixture.h"

namespace {

using namespace kz::render::bench;  // Setup, make_setup, kImageW, kImageH

// A smooth picture with some detail, so neither path meets only constant pixels.
const std::vector<std::uint8_t>& image_24mp() {
    static const std::vector<std::uint8_t> px = [] {
        std::vector<std::uint8_t> out(std::size_t{kImageW} * kImageH * 4);
        for (std::uint32_t y = 0; y < kImageH; ++y)
            for (std::uint32_t x = 0; x < kImageW; ++x) {
                std::uint8_t* p = out.data() + (std::size_t{y} * kImageW + x) * 4;
                p[0] = static_cast<std::uint8_t>(x * 255 / kImageW);
                p[1] = static_cast<std::uint8_t>(y * 255 / kImageH);
                p[2] = static_cast<std::uint8_t>((x ^ y) & 0xff);
                p[3] = 255;
            }
        return out;
    }();
    return px;
}

// The derivation from a resident image (uploaded with its mip chain beforehand), with the mip bias
// as the argument: -1 (the default) reads level 0 here, 0 reads level 1.
void BM_DeriveFit24MPTo1080pGpu(benchmark::State& state) {
    const auto bias = static_cast<std::int32_t>(state.range(0));
    Setup s = make_setup(1920, 1080);
    const kz::SlotIdentity original{1, 1, kz::RepKind::Original};
    const kz::SlotIdentity fit{1, 1, kz::RepKind::Fit};
    if (!s.renderer->upload_slot(0, image_24mp(), kImageW, kImageH, {}, false, 1.0f, true, original)) {
        state.SkipWithError("upload failed");
        return;
    }
    glFinish();
    for (auto _ : state) {
        auto derived = s.renderer->derive_fit(0, 1, 1920, 1080, 3, bias, fit);
        if (!derived) state.SkipWithError("derive_fit answered none");
        glFinish();
    }
    s.renderer.reset();
}
BENCHMARK(BM_DeriveFit24MPTo1080pGpu)->Arg(-1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the decode module's Lanczos-3 on the same pixels, to the same 1620 x 1080.
void BM_DeriveFit24MPTo1080pCpu(benchmark::State& state) {
    const auto& px = image_24mp();
    for (auto _ : state) {
        state.PauseTiming();
        kz::decode::PixelBuffer copy(px.begin(), px.end());
        state.ResumeTiming();
        auto fitted = kz::decode::common::downscale_to_fit(std::move(copy), kImageW, kImageH, 1920, 1080);
        benchmark::DoNotOptimize(fitted);
    }
}
BENCHMARK(BM_DeriveFit24MPTo1080pCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// What making a slot resident costs without (0) and with (1) its mip chain; not part of a derivation.
void BM_Upload24MP(benchmark::State& state) {
    const bool mips = state.range(0) != 0;
    Setup s = make_setup(64, 64);
    const kz::SlotIdentity original{1, 1, kz::RepKind::Original};
    for (auto _ : state) {
        if (!s.renderer->upload_slot(0, image_24mp(), kImageW, kImageH, {}, false, 1.0f, mips, original))
            state.SkipWithError("upload refused");
        glFinish();
    }
    state.SetLabel(mips ? "with mips" : "one level");
    s.renderer.reset();
}
BENCHMARK(BM_Upload24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Nv12 {
    std::vector<std::uint8_t> y, uv;
};

const Nv12& frame_1080p() {
    static const Nv12 f = [] {
        Nv12 out;
        out.y.resize(1920 * 1080);
        out.uv.resize(960 * 540 * 2);
        for (std::size_t i = 0; i < out.y.size(); ++i) out.y[i] = static_cast<std::uint8_t>(16 + (i * 7919) % 220);
        for (std::size_t i = 0; i < out.uv.size(); ++i) out.uv[i] = static_cast<std::uint8_t>(16 + (i * 104729) % 225);
        return out;
    }();
    return f;
}

kz::render::PlanarFrameInfo bt709_limited() {
    kz::render::PlanarFrameInfo info;
    info.matrix = kz::render::YuvMatrix::Bt709;
    info.transfer = kz::render::VideoTransfer::Srgb;
    return info;
}

// One frame to the screen: upload, conversion in the scene pass, present.
void BM_Nv12FrameToScreen1080p(benchmark::State& state) {
    const bool cpu = state.range(0) != 0;
    if (cpu)
        setenv("KZ_VIDEO_CPU_CONVERT", "1", 1);
    else
        unsetenv("KZ_VIDEO_CPU_CONVERT");
    Setup s = make_setup(1920, 1080);
    const auto& f = frame_1080p();
    const auto info = bt709_limited();
    for (auto _ : state) {
        s.renderer->set_video_planar(f.y, f.uv, 1920, 1080, info);
        benchmark::DoNotOptimize(s.renderer->render());
        glFinish();
    }
    unsetenv("KZ_VIDEO_CPU_CONVERT");
    state.SetLabel(cpu ? "CPU conversion" : "GPU conversion");
    s.renderer.reset();
}
BENCHMARK(BM_Nv12FrameToScreen1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CPU conversion alone.
void BM_Nv12CpuConvert1080p(benchmark::State& state) {
    const auto& f = frame_1080p();
    const auto info = bt709_limited();
    for (auto _ : state) benchmark::DoNotOptimize(kz::render::yuv::planar_to_scene(f.y, f.uv, 1920, 1080, info));
}
BENCHMARK(BM_Nv12CpuConvert1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: the NV12 frame (upload, then the planar pass); 1: an RGBA picture of the same size (upload, one
// texture read a pixel).
void BM_FittedFrameInVideoWindow(benchmark::State& state) {
    const bool rgba = state.range(0) != 0;
    constexpr std::uint32_t w = 926, h = 520;
    Setup s = make_setup(960, 540);
    std::vector<std::uint8_t> y(std::size_t{w} * h), uv(std::size_t{w} * h / 2), px(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(16 + (i * 7919) % 220);
    for (std::size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<std::uint8_t>(16 + (i * 104729) % 225);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>((i * 7919) % 251);
    const auto info = bt709_limited();
    const double llvmpipe0 = kz::bench::threads_cpu_seconds("llvmpipe");
    const double cpu0 = kz::bench::own_cpu_seconds();
    std::int64_t frames = 0;
    for (auto _ : state) {
        if (rgba)
            s.renderer->set_image(px, w, h, info.color, false, 1.0f);
        else
            s.renderer->set_video_planar(y, uv, w, h, info);
        benchmark::DoNotOptimize(s.renderer->render());
        glFinish();
        ++frames;
    }
    if (frames > 0) {
        state.counters["llvmpipe_ms"] = (kz::bench::threads_cpu_seconds("llvmpipe") - llvmpipe0) * 1000 / frames;
        state.counters["cpu_ms"] = (kz::bench::own_cpu_seconds() - cpu0) * 1000 / frames;
    }
    state.SetLabel(rgba ? "RGBA picture" : "NV12 frame");
    s.renderer.reset();
}
BENCHMARK(BM_FittedFrameInVideoWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The renderer on the headless host (llvmpipe here): uploading a 24 MP image into a ring slot and
// presenting it (into the slot's texture, and into a new one), beside a plain glTexSubImage2D of the
// same bytes into a ready texture; and the time of one 1920 x 1080 frame, with and without an image,
// to see which pass costs what. Also the upload that follows letting go of a slot, into a fresh
// texture and into the spare let go of, with the ratio of the two printed at the end.
#include <benchmark/benchmark.h>
#include "render/gl_api.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "render/headless_gl_host.h"
#include "render_bench_fixture.h"

namespace {

using kz::render::HeadlessGlHost;
using namespace kz::render::bench;  // Setup, make_setup, kImageW, kImageH

const std::vector<std::uint8_t>& image_24mp() {
    static const std::vector<std::uint8_t> px = [] {
        std::vector<std::uint8_t> out(std::size_t{kImageW} * kImageH * 4);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
        return out;
    }();
    return px;
}

void BM_UploadSlotAndPresent24MP(benchmark::State& state) {
    Setup s = make_setup(1920, 1080);
    const auto& px = image_24mp();
    const kz::SlotIdentity id{1, 1, kz::RepKind::Original};
    if (!s.renderer->upload_slot(0, px, kImageW, kImageH, {}, false, 1.0f, false, id))
        state.SkipWithError("upload refused");  // the slot's texture exists
    for (auto _ : state) {
        if (!s.renderer->upload_slot(0, px, kImageW, kImageH, {}, false, 1.0f, false, id))
            state.SkipWithError("upload refused");
        if (!s.renderer->present_slot(0, id)) state.SkipWithError("present refused");
        benchmark::DoNotOptimize(s.renderer->render());
        glFinish();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(px.size()));
    s.renderer.reset();
}
BENCHMARK(BM_UploadSlotAndPresent24MP)->MinTime(1.0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, but the slot's shape changes every time (6000 x 4000, then 4000 x 6000) and no spare
// textures are kept, so every upload needs a new texture: what the first upload of an image of a new
// size costs.
void BM_UploadSlotNewTextureAndPresent24MP(benchmark::State& state) {
    Setup s = make_setup(1920, 1080, {.spare_textures = 0});
    const auto& px = image_24mp();
    const kz::SlotIdentity id{1, 1, kz::RepKind::Original};
    bool turned = false;
    for (auto _ : state) {
        const std::uint32_t w = turned ? kImageH : kImageW;
        const std::uint32_t h = turned ? kImageW : kImageH;
        turned = !turned;
        if (!s.renderer->upload_slot(0, px, w, h, {}, false, 1.0f, false, id)) state.SkipWithError("upload refused");
        if (!s.renderer->present_slot(0, id)) state.SkipWithError("present refused");
        benchmark::DoNotOptimize(s.renderer->render());
        glFinish();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(px.size()));
    s.renderer.reset();
}
BENCHMARK(BM_UploadSlotNewTextureAndPresent24MP)->MinTime(2.0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The road of browsing a folder of same-sized pictures: the engine lets go of the slot of a picture it
// no longer keeps, then uploads the next picture of that size (an Original with its mip chain, or a
// fit image). With no spares kept (arg 0) the texture is deleted and a fresh one made; with spares
// (arg 1) the next upload fills the texture let go of.
void upload_after_release(benchmark::State& state, std::uint32_t w, std::uint32_t h, bool mips) {
    const bool spares = state.range(0) != 0;
    Setup s = make_setup(1920, 1080, {.spare_textures = spares ? 3u : 0u});
    const std::vector<std::uint8_t> px(image_24mp().begin(), image_24mp().begin() + std::size_t{w} * h * 4);
    const kz::SlotIdentity id{1, 1, mips ? kz::RepKind::Original : kz::RepKind::Fit};
    const std::size_t slot = 0;
    if (!s.renderer->upload_slot(slot, px, w, h, {}, false, 1.0f, mips, id)) state.SkipWithError("upload refused");
    glFinish();
    for (auto _ : state) {
        s.renderer->release_slots({&slot, 1});
        if (!s.renderer->upload_slot(slot, px, w, h, {}, false, 1.0f, mips, id)) state.SkipWithError("upload refused");
        glFinish();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(px.size()));
    s.renderer.reset();
}

void BM_UploadOriginal24MPAfterRelease(benchmark::State& state) { upload_after_release(state, kImageW, kImageH, true); }
BENCHMARK(BM_UploadOriginal24MPAfterRelease)
    ->Arg(0)
    ->Arg(1)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_UploadFit1280x800AfterRelease(benchmark::State& state) { upload_after_release(state, 1280, 800, false); }
BENCHMARK(BM_UploadFit1280x800AfterRelease)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fit derived on the GPU from a resident 6000 x 4000 Original into a 1280 x 800 box, after the engine
// let go of the slot's previous fit: into new textures (arg 0, no spares) or into the fit let go of and
// the kept horizontal-pass texture (arg 1).
void BM_DeriveFit1280x800AfterRelease(benchmark::State& state) {
    const bool spares = state.range(0) != 0;
    Setup s = make_setup(1920, 1080, {.spare_textures = spares ? 3u : 0u});
    const kz::SlotIdentity original{1, 1, kz::RepKind::Original};
    const kz::SlotIdentity fit{1, 1, kz::RepKind::Fit};
    if (!s.renderer->upload_slot(0, image_24mp(), kImageW, kImageH, {}, false, 1.0f, true, original))
        state.SkipWithError("upload refused");
    const std::size_t slot = 1;
    s.renderer->derive_fit(0, slot, 1280, 800, 3, -1, fit);
    glFinish();
    for (auto _ : state) {
        s.renderer->release_slots({&slot, 1});
        if (!s.renderer->derive_fit(0, slot, 1280, 800, 3, -1, fit)) state.SkipWithError("derivation refused");
        glFinish();
    }
    s.renderer.reset();
}
BENCHMARK(BM_DeriveFit1280x800AfterRelease)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same bytes into an already allocated texture, nothing drawn.
void BM_PlainTexSubImage24MP(benchmark::State& state) {
    auto host = HeadlessGlHost::create(1920, 1080);
    if (!host) {
        state.SkipWithError(host.error().c_str());
        return;
    }
    const auto& px = image_24mp();
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kImageW, kImageH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (auto _ : state) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kImageW, kImageH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glFinish();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(px.size()));
    glDeleteTextures(1, &tex);
}
BENCHMARK(BM_PlainTexSubImage24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 1920 x 1080 frame with the 24 MP image fitted: /0 through the scene texture (scene pass, then
// the tone-mapping present pass), /1 in one pass straight into the framebuffer.
void BM_RenderFrame1080p(benchmark::State& state) {
    Setup s = make_setup(1920, 1080);
    s.renderer->set_one_pass(state.range(0) != 0);
    const kz::SlotIdentity id{1, 1, kz::RepKind::Fit};
    if (!s.renderer->upload_slot(0, image_24mp(), kImageW, kImageH, {}, false, 1.0f, false, id))
        state.SkipWithError("upload refused");
    if (!s.renderer->present_slot(0, id)) state.SkipWithError("present refused");
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.renderer->render());
        glFinish();
    }
    s.renderer.reset();
}
BENCHMARK(BM_RenderFrame1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame with an opaque 1920 x 1080 image, drawn one texel per pixel: the scene pass without
// the minification of a large texture.
void BM_RenderFrame1080pScreenSizedImage(benchmark::State& state) {
    Setup s = make_setup(1920, 1080);
    s.renderer->set_one_pass(state.range(0) != 0);
    const kz::SlotIdentity id{1, 1, kz::RepKind::Fit};
    std::vector<std::uint8_t> px(image_24mp().begin(), image_24mp().begin() + 1920 * 1080 * 4);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;  // opaque, as a photo is
    if (!s.renderer->upload_slot(0, px, 1920, 1080, {}, false, 1.0f, false, id)) state.SkipWithError("upload refused");
    if (!s.renderer->present_slot(0, id)) state.SkipWithError("present refused");
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.renderer->render());
        glFinish();
    }
    s.renderer.reset();
}
BENCHMARK(BM_RenderFrame1080pScreenSizedImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1920 x 1080 NV12 video frame uploaded into the kept plane textures and drawn, as each frame of a
// playing video is: /0 through the scene texture, /1 in one pass.
void BM_VideoFrame1080p(benchmark::State& state) {
    Setup s = make_setup(1920, 1080);
    s.renderer->set_one_pass(state.range(0) != 0);
    const std::vector<std::uint8_t> y(image_24mp().begin(), image_24mp().begin() + 1920 * 1080);
    const std::vector<std::uint8_t> uv(image_24mp().begin(), image_24mp().begin() + 1920 * 1080 / 2);
    kz::render::PlanarFrameInfo info;
    for (auto _ : state) {
        s.renderer->set_video_planar(y, uv, 1920, 1080, info);
        benchmark::DoNotOptimize(s.renderer->render());
        glFinish();
    }
    s.renderer.reset();
}
BENCHMARK(BM_VideoFrame1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame with nothing shown: letterbox clear and present pass only.
void BM_RenderBlankFrame1080p(benchmark::State& state) {
    Setup s = make_setup(1920, 1080);
    s.renderer->set_one_pass(state.range(0) != 0);
    s.renderer->clear_image();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.renderer->render());
        glFinish();
    }
    s.renderer.reset();
}
BENCHMARK(BM_RenderBlankFrame1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Remembers each run's real time and the benchmark thread's CPU time per iteration so the ratios can
// be printed at the end. The CPU time is what the caller's thread (the GUI thread in the viewer) spends;
// the real time also waits (glFinish) for the rasteriser's own threads.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    std::map<std::string, double> cpu_ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            ms[run.run_name.str()] = run.GetAdjustedRealTime();
            cpu_ms[run.run_name.str()] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* label, const std::string& ref, const std::string& ours) {
        if (!reporter.ms.count(ref) || !reporter.ms.count(ours)) return;
        std::printf("%-62s %.2fx\n", label, reporter.ms[ref] / reporter.ms[ours]);
    };
    ratio("6000x4000 Original upload: fresh texture / reused spare",
          "BM_UploadOriginal24MPAfterRelease/0/min_time:2.000/real_time",
          "BM_UploadOriginal24MPAfterRelease/1/min_time:2.000/real_time");
    ratio("1280x800 fit upload: fresh texture / reused spare", "BM_UploadFit1280x800AfterRelease/0/real_time",
          "BM_UploadFit1280x800AfterRelease/1/real_time");
    ratio("1280x800 fit derived from 6000x4000: new textures / spares", "BM_DeriveFit1280x800AfterRelease/0/real_time",
          "BM_DeriveFit1280x800AfterRelease/1/real_time");
    ratio("1080p frame, 24 MP fitted: two passes / one pass", "BM_RenderFrame1080p/0/real_time",
          "BM_RenderFrame1080p/1/real_time");
    ratio("1080p frame, 1080p image: two passes / one pass", "BM_RenderFrame1080pScreenSizedImage/0/real_time",
          "BM_RenderFrame1080pScreenSizedImage/1/real_time");
    ratio("1080p NV12 video frame, upload and draw: two passes / one pass", "BM_VideoFrame1080p/0/real_time",
          "BM_VideoFrame1080p/1/real_time");
    ratio("1080p blank frame: two passes / one pass", "BM_RenderBlankFrame1080p/0/real_time",
          "BM_RenderBlankFrame1080p/1/real_time");
    const auto cpu_ratio = [&](const char* label, const std::string& ref, const std::string& ours) {
        if (!reporter.cpu_ms.count(ref) || !reporter.cpu_ms.count(ours) || reporter.cpu_ms[ours] <= 0) return;
        std::printf("%-62s %.2fx\n", label, reporter.cpu_ms[ref] / reporter.cpu_ms[ours]);
    };
    cpu_ratio("  the same, caller's CPU time", "BM_DeriveFit1280x800AfterRelease/0/real_time",
              "BM_DeriveFit1280x800AfterRelease/1/real_time");
    cpu_ratio("6000x4000 Original upload, caller's CPU time: fresh / spare",
              "BM_UploadOriginal24MPAfterRelease/0/min_time:2.000/real_time",
              "BM_UploadOriginal24MPAfterRelease/1/min_time:2.000/real_time");
    return 0;
}

// The renderer on the headless host (llvmpipe here): uploading a 24 MP image into a ring slot and
// presenting it (into the slot's texture, and into a new one), beside a plain glTexSubImage2D of the
// same bytes into a ready texture; and the time of one 1920 x 1080 frame, with and without an image,
// to see which pass costs what.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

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
    s.renderer->upload_slot(0, px, kImageW, kImageH, {}, false, 1.0f, false, id);  // the slot's texture exists
    for (auto _ : state) {
        s.renderer->upload_slot(0, px, kImageW, kImageH, {}, false, 1.0f, false, id);
        s.renderer->present_slot(0, id);
        benchmark::DoNotOptimize(s.renderer->render());
        glFinish();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(px.size()));
    s.renderer.reset();
}
BENCHMARK(BM_UploadSlotAndPresent24MP)->MinTime(1.0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, but the slot's shape changes every time (6000 x 4000, then 4000 x 6000), so every upload
// needs a new texture: what the first upload of an image of a new size costs.
void BM_UploadSlotNewTextureAndPresent24MP(benchmark::State& state) {
    Setup s = make_setup(1920, 1080);
    const auto& px = image_24mp();
    const kz::SlotIdentity id{1, 1, kz::RepKind::Original};
    bool turned = false;
    for (auto _ : state) {
        const std::uint32_t w = turned ? kImageH : kImageW;
        const std::uint32_t h = turned ? kImageW : kImageH;
        turned = !turned;
        s.renderer->upload_slot(0, px, w, h, {}, false, 1.0f, false, id);
        s.renderer->present_slot(0, id);
        benchmark::DoNotOptimize(s.renderer->render());
        glFinish();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(px.size()));
    s.renderer.reset();
}
BENCHMARK(BM_UploadSlotNewTextureAndPresent24MP)->MinTime(2.0)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// One 1920 x 1080 frame: scene pass with the 24 MP image fitted, then the tone-mapping present pass.
void BM_RenderFrame1080p(benchmark::State& state) {
    Setup s = make_setup(1920, 1080);
    const kz::SlotIdentity id{1, 1, kz::RepKind::Fit};
    s.renderer->upload_slot(0, image_24mp(), kImageW, kImageH, {}, false, 1.0f, false, id);
    s.renderer->present_slot(0, id);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.renderer->render());
        glFinish();
    }
    s.renderer.reset();
}
BENCHMARK(BM_RenderFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame with a 1920 x 1080 image, drawn one texel per pixel: the scene pass without the
// minification of a large texture.
void BM_RenderFrame1080pScreenSizedImage(benchmark::State& state) {
    Setup s = make_setup(1920, 1080);
    const kz::SlotIdentity id{1, 1, kz::RepKind::Fit};
    const std::vector<std::uint8_t> px(image_24mp().begin(), image_24mp().begin() + 1920 * 1080 * 4);
    s.renderer->upload_slot(0, px, 1920, 1080, {}, false, 1.0f, false, id);
    s.renderer->present_slot(0, id);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.renderer->render());
        glFinish();
    }
    s.renderer.reset();
}
BENCHMARK(BM_RenderFrame1080pScreenSizedImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame with nothing shown: letterbox clear and present pass only.
void BM_RenderBlankFrame1080p(benchmark::State& state) {
    Setup s = make_setup(1920, 1080);
    s.renderer->clear_image();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.renderer->render());
        glFinish();
    }
    s.renderer.reset();
}
BENCHMARK(BM_RenderBlankFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

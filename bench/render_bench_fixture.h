#pragma once
// A renderer on the headless GL host for the renderer's benchmarks, with a ring of four slots of the
// surface's size. A benchmark that cannot make one has nothing to measure, so it says why and exits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "render/gl_renderer.h"
#include "render/headless_gl_host.h"

namespace kz::render::bench {

// The size of the large image the benchmarks upload, fit and derive from.
constexpr std::uint32_t kImageW = 6000;  // 24 MP
constexpr std::uint32_t kImageH = 4000;

struct Setup {
    std::unique_ptr<HeadlessGlHost> host;
    std::unique_ptr<GlRenderer> renderer;  // after the host, so it goes first: it lives in the host's context
};

inline Setup make_setup(std::uint32_t w, std::uint32_t h, RendererOptions options = {}) {
    Setup s;
    auto host = HeadlessGlHost::create(w, h);
    if (!host) {
        std::fprintf(stderr, "%s\n", host.error().c_str());
        std::exit(1);
    }
    s.host = std::move(*host);
    const std::vector<std::uint8_t> first(4, 128);
    auto renderer = GlRenderer::create(*s.host, {first, 1, 1, {}, 1.0f, false}, options);
    if (!renderer) {
        std::fprintf(stderr, "%s\n", renderer.error().c_str());
        std::exit(1);
    }
    s.renderer = std::move(*renderer);
    s.renderer->reserve_ring(4, w, h);
    return s;
}

}  // namespace kz::render::bench

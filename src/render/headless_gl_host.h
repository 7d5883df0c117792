#pragma once
// An offscreen OpenGL host: an EGL context on Mesa's surfaceless platform (software rasteriser when
// there is no GPU) drawing into a framebuffer object, or into the own framebuffer of a pbuffer surface,
// so the renderer runs and reads its pixels back without a display. Used by the renderer's tests and
// benchmarks.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "render/gl_host.h"

namespace kz::render {

class HeadlessGlHost final : public GlHost {
public:
    // Where the frames go: an RGBA8 framebuffer object, or framebuffer 0 of an 8-bit pbuffer surface,
    // which the GL keeps as it keeps a window's (a software rasteriser stores its rows top down).
    enum class Target { FramebufferObject, SurfaceBuffer };

    // A 3.3 (or later) core context and a framebuffer of width x height, both at least 1. Fails with a
    // readable message when EGL, the surfaceless platform, a core context or the pbuffer is unavailable.
    [[nodiscard]] static std::expected<std::unique_ptr<HeadlessGlHost>, std::string> create(
        std::uint32_t width, std::uint32_t height, Target target = Target::FramebufferObject);
    ~HeadlessGlHost() override;
    HeadlessGlHost(const HeadlessGlHost&) = delete;
    HeadlessGlHost& operator=(const HeadlessGlHost&) = delete;

    [[nodiscard]] bool make_current() override;
    std::uint64_t context_id() const override { return context_id_; }
    std::uint32_t framebuffer() const override;
    std::pair<std::uint32_t, std::uint32_t> size_px() const override;
    float scale() const override { return scale_; }
    void set_swap_interval(int interval) override { swap_interval_ = interval; }

    // Reallocates the framebuffer's colour storage; the contents are undefined until the next frame.
    void resize(std::uint32_t width, std::uint32_t height);
    void set_scale(float scale) { scale_ = scale; }
    // Destroys the context with everything in it and makes a new one, as a window system may: the
    // context identity changes. False when the new context or its framebuffer cannot be made.
    [[nodiscard]] bool recreate_context();
    // The last value the renderer asked for; -1 until it asks.
    int swap_interval() const { return swap_interval_; }
    // GL_RENDERER of the context, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
    std::string renderer_name() const;

    // The framebuffer's pixels, RGBA8, rows top to bottom.
    std::vector<std::uint8_t> read_rgba8();
    // Level 0 of a 2-D texture of this context as RGBA floats, rows in the texture's own order (row 0
    // first, which is the bottom of anything rendered into it); empty when the
    // texture's size is not width x height.
    std::vector<float> read_texture_rgba32f(std::uint32_t texture, std::uint32_t width, std::uint32_t height);

private:
    struct Egl;
    explicit HeadlessGlHost(std::unique_ptr<Egl> egl);
    [[nodiscard]] bool make_framebuffer();
    // The pbuffer surface at the host's size, in place of the one before; false when it cannot be made.
    [[nodiscard]] bool make_surface();

    std::unique_ptr<Egl> egl_;
    Target target_ = Target::FramebufferObject;
    std::uint64_t context_id_ = 0;
    std::uint32_t fbo_ = 0;
    std::uint32_t colour_ = 0;
    std::uint32_t width_ = 1;
    std::uint32_t height_ = 1;
    float scale_ = 1.0f;
    int swap_interval_ = -1;
};

}  // namespace kz::render

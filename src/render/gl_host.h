#pragma once
// What the renderer needs of whoever owns the OpenGL context and the window: the shell's canvas in the
// viewer, an offscreen EGL context in tests and benchmarks. The renderer draws each frame into the
// framebuffer the host has bound when `render` is called; the host presents it afterwards.

#include <cstdint>
#include <utility>

namespace kz::render {

class GlHost {
public:
    virtual ~GlHost() = default;

    // Makes the host's context current on the calling thread; false when the context is gone. The
    // renderer calls it before touching GL outside `render` (uploads come from the engine's tick).
    virtual bool make_current() = 0;
    // The GL name of the framebuffer the host binds for drawing (0 for a window's default one).
    virtual std::uint32_t framebuffer() const = 0;
    // The drawable's size in pixels and its pixels per logical point.
    virtual std::pair<std::uint32_t, std::uint32_t> size_px() const = 0;
    virtual float scale() const = 0;
    // 1 waits for vertical blank at every present, 0 presents as soon as a frame is ready.
    virtual void set_swap_interval(int interval) = 0;
};

}  // namespace kz::render

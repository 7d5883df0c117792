#pragma once
// What the renderer needs of whoever owns the OpenGL context and the window: the shell's canvas in the
// viewer, an offscreen EGL context in tests and benchmarks. The renderer draws each frame into the
// framebuffer the host has bound when `render` is called; the host presents it afterwards.
//
// Context lifetime. A window system may destroy the host's context and make a new one (a Qt OpenGL
// widget does when it moves to another top-level window). GL names belong to the context that made
// them, so the host says which context it has through `context_id`: the renderer compares it at each
// `make_current` and, when it changed, forgets every name it held (the old context took its objects
// with it), builds its programs and buffers anew and starts blank; the engine then uploads its images
// again. The renderer never deletes a GL object unless its own context is current: while
// `make_current` fails, what it lets go of is forgotten, not deleted.
//
// The renderer keeps a reference to its host: destroy the renderer (or call its `detach_host`) before
// the host.

#include <cstdint>
#include <utility>

namespace kz::render {

class GlHost {
public:
    virtual ~GlHost() = default;

    // Makes the host's context current on the calling thread; false when there is none (or it cannot
    // be made current). The renderer calls it before touching GL outside `render` (uploads come from
    // the engine's tick).
    [[nodiscard]] virtual bool make_current() = 0;
    // Names the context `make_current` makes current: a value that changes every time the host
    // destroys its context and makes a new one, never 0 for a live context and never reused within the
    // process (a counter, not a pointer that a new context could get again).
    virtual std::uint64_t context_id() const = 0;
    // The GL name of the framebuffer the host binds for drawing (0 for a window's default one).
    virtual std::uint32_t framebuffer() const = 0;
    // The drawable's size in pixels and its pixels per logical point.
    virtual std::pair<std::uint32_t, std::uint32_t> size_px() const = 0;
    virtual float scale() const = 0;
    // 1 waits for vertical blank at every present, 0 presents as soon as a frame is ready.
    virtual void set_swap_interval(int interval) = 0;
};

}  // namespace kz::render

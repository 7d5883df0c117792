#pragma once
// The surface and the renderer (owned by drawing, resize and geometry, draw.cpp): the size the shell
// reported, the size the ring and fit images were built for, and the redraw and resize flags. The
// renderer is attached by the bridge; everything that presents uses it through here.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "render/renderer.h"

namespace kz::engine {

struct SurfaceState {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float scale = 1.0f;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> known;  // what the ring was built for
    bool windowed = true;
    bool redraw_pending = false;
    bool resume_video_after_resize = false;
    bool geometry_refresh_deferred = false;
    // The size changed after the ring was last built: the deferred rebuild has work to do.
    bool ring_stale = false;
    // Set by a host whose frames may only be drawn when the shell asks (a toolkit's paint call): a
    // draw inside the engine then queues RequestRender and the shell's paint calls draw_frame.
    bool draw_on_request = false;
    std::unique_ptr<render::Renderer> renderer;
};

}  // namespace kz::engine

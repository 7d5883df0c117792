#pragma once
// The view (owned by view control, view.cpp): scale mode, the current rotation, zoom and pan, the
// content top inset, and a view change saved for the next geometry refresh. Presenting and drawing
// read it to build the renderer's ViewTransform.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "engine/contract.h"
#include "render/view_transform.h"

namespace kz::engine {

// Zoom and pan kept across a geometry refresh (a rotation or scale change asks for them).
struct PendingView {
    float zoom = 1.0f;
    float pan_x = 0;
    float pan_y = 0;
};

struct ViewState {
    render::ScaleMode scale_mode = render::ScaleMode::Fit;
    render::Rotation rotation = render::Rotation::R0;
    float zoom = 1.0f;
    float pan_x = 0;
    float pan_y = 0;
    std::uint32_t content_top_inset = 0;  // surface pixels kept clear at the top
    std::optional<PendingView> pending;
    // The four view-hold timers, indexed by HoldTimer: when the current zoom and pan holds began and
    // when each last stepped. FocusLost clears them all.
    enum HoldTimer : std::size_t { kZoomHoldStart = 0, kZoomHoldLast = 1, kPanHoldStart = 2, kPanHoldLast = 3 };
    std::optional<Instant> hold_timers[4];
    std::optional<Instant> seek_hold_last;  // the last seek of a left/right hold over a video

    render::ViewTransform transform() const { return render::ViewTransform{pan_x, pan_y, zoom, rotation, scale_mode}; }
};

}  // namespace kz::engine

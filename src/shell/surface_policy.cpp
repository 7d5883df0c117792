#include "shell/surface_policy.h"

namespace kz::shell {
namespace {

using S = SurfaceState;

SurfaceStep stay(SurfaceState state) { return SurfaceStep{.state = state}; }

// Nothing unmarked over the canvas any more, or something over it now.
SurfaceStep on_changed(SurfaceState state, const SurfaceFacts& facts) {
    if (facts.wanted) {
        switch (state) {
            case S::Hidden:
            case S::Parked: return {.state = S::Starting, .post_start = true};
            // Kept: the widget's frame has not reached the screen, so the surface's, still in place, is the
            // newest there. It takes the next one.
            case S::Stopping: return {.state = S::On, .surface_frame = true};
            default: return stay(state);
        }
    }
    switch (state) {
        // Nothing of it showed yet: the widget's picture is still the one on the screen.
        case S::Starting: return facts.readied ? stay(S::Parked) : SurfaceStep{.state = S::Hidden, .hide = true};
        case S::Placing:
        case S::Resizing: return {.state = S::Parked, .widget_frame = true};
        case S::Mapping: return {.state = S::Hidden, .hide = true, .widget_frame = true};
        // It goes once the widget's frame, with what now lies over the canvas, is on the screen beneath.
        case S::On: return {.state = S::Stopping, .widget_frame = true};
        default: return stay(state);
    }
}

}  // namespace

SurfaceStep next_surface_step(SurfaceState state, SurfaceEvent event, const SurfaceFacts& facts) {
    switch (event) {
        case SurfaceEvent::Changed: return on_changed(state, facts);
        case SurfaceEvent::StartDue:
            if (state != S::Starting) return stay(state);
            if (!facts.wanted) return on_changed(state, facts);
            // Its buffers are made at this size: it takes the frames out of sight, and the first drawn there
            // for now puts it in place. Whatever the buffers held before is never shown.
            if (facts.readied) return {.state = S::Placing, .surface_frame = true};
            return {.state = S::Starting, .ready = true};
        case SurfaceEvent::ReadyFailed:
            // Not readied: shown in place, it takes the frames once the window system says it shows.
            if (state == S::Starting) return {.state = S::Mapping, .map_in_place = true};
            return stay(state);
        case SurfaceEvent::Exposed:
            // Shown (or its pixels lost): a frame for now.
            if (state == S::Mapping || state == S::On) return {.state = S::On, .surface_frame = true};
            return stay(state);
        case SurfaceEvent::SurfaceSwapped:
            if (state == S::Placing) return {.state = S::On, .place = true};
            // The buffers hold the new size now: the next frame, drawn into them, is placed.
            if (state == S::Resizing) return {.state = S::Placing, .surface_frame = true};
            return stay(state);
        case SurfaceEvent::SurfaceFailed:
            if (state == S::Placing || state == S::Resizing) return {.state = S::Parked, .widget_frame = true};
            if (state == S::On) return {.state = S::Stopping, .widget_frame = true};
            return stay(state);
        case SurfaceEvent::WidgetSwapped:
            if (state != S::Stopping) return stay(state);
            if (facts.readied) return {.state = S::Parked, .park = true};
            return {.state = S::Hidden, .hide = true};
        case SurfaceEvent::Resized:
            // The picture it holds is of the old size: out of sight until a frame of the new one is in
            // buffers of the new one, the widget's frame at the new size standing meanwhile.
            if (state == S::On || state == S::Placing || state == S::Resizing)
                return {.state = S::Resizing, .park = true, .widget_frame = true, .surface_frame = true};
            if (state == S::Stopping) return {.state = S::Parked, .park = true, .widget_frame = true};
            return stay(state);
        case SurfaceEvent::SizeAsked:
            // The window system may shrink the window around the surface at any moment now, keeping the
            // surface's picture at the old scale at its top-left: out of sight at once, the widget taking
            // the frames, until the size has come and the surface is wanted again (it starts anew, readied
            // at the new size).
            if (state == S::Placing || state == S::Resizing || state == S::On || state == S::Stopping)
                return {.state = S::Parked, .park = true, .widget_frame = true};
            if (state == S::Mapping) return {.state = S::Hidden, .hide = true, .widget_frame = true};
            return stay(state);
    }
    return stay(state);
}

FrameRoute frame_route(SurfaceState state) {
    return state == S::Placing || state == S::Resizing || state == S::On ? FrameRoute::Surface : FrameRoute::Widget;
}

bool surface_out_of_sight(SurfaceState state) {
    return state == S::Hidden || state == S::Parked || state == S::Starting || state == S::Placing ||
           state == S::Resizing;
}

std::string_view surface_state_name(SurfaceState state) {
    switch (state) {
        case S::Hidden: return "hidden";
        case S::Parked: return "parked";
        case S::Starting: return "starting";
        case S::Placing: return "placing";
        case S::Resizing: return "resizing";
        case S::Mapping: return "mapping";
        case S::On: return "on";
        case S::Stopping: return "stopping";
    }
    return "?";
}

}  // namespace kz::shell

// View control: how the current image sits on the surface. Pan, zoom (by steps, about the pointer, and
// by held keys that speed up), the scale mode, per-item quarter turns, the pointer's shape, the top
// inset under the shell's toolbar, and the toolbar's press-and-hold navigation. The placement maths is
// ViewTransform's; this file decides when the view changes, by how much, and what follows. Every
// change of the view goes to the renderer with set_view.
//
// The image is placed in the surface below the top inset, so pan limits and the zoom's fixed point are
// worked out in that area (the renderer places the image there too).
//
// Held zoom and pan are frame-rate independent: each step uses the time since the previous one,
// capped at 0.1 s so that a stalled frame does not jump.
//
// Writes: the view group (mode, rotation, zoom, pan, inset, hold timers), rotations, pointer_nav,
// hold_pressed_at, nav_wait_since, the recognised text and description of a rotated item.

#include <algorithm>
#include <cmath>

#include "engine/app_core.h"

namespace kz::engine {
namespace {

constexpr double kMaxHoldStep = 0.1;   // seconds: the longest step a held zoom or pan takes
constexpr double kHoldRampSecs = 1.4;  // held zoom and pan reach their top speed after this long
constexpr double kZoomRateTop = 1.38;  // per second, on top of the start rate
constexpr double kZoomRateStart = 0.09;
constexpr double kPanSpeedTop = 1715.0;  // pixels per second, on top of the start speed
constexpr double kPanSpeedStart = 85.0;
constexpr auto kSeekRepeat = std::chrono::milliseconds(200);

double secs(Duration d) { return std::chrono::duration<double>(d).count(); }

// One step of a held zoom or pan: starts the hold's clock, and gives the seconds since the previous
// step (at most kMaxHoldStep) and how far the ramp has come (0 to 1).
struct HoldStep {
    double dt;
    double ramp;
};
HoldStep hold_step(std::optional<Instant>& start, std::optional<Instant>& last, Instant now) {
    if (!start) start = now;
    const double dt = std::min(secs(now - last.value_or(*start)), kMaxHoldStep);
    last = now;
    return {dt, std::min(secs(now - *start) / kHoldRampSecs, 1.0)};
}

bool holds(const InputState& input, Action action) {
    return std::any_of(input.held_keys.begin(), input.held_keys.end(),
                       [&](const auto& e) { return e.second == action; });
}

// The area the image is placed in, when both a renderer and a known surface size exist.
struct PlacementArea {
    std::uint32_t image_w, image_h, width, height, top;
};

std::optional<PlacementArea> placement_area(const SurfaceState& s, std::uint32_t inset) {
    if (!s.renderer || !s.known) return std::nullopt;
    const auto [iw, ih] = s.renderer->image_size();
    const auto [w, h] = *s.known;
    return PlacementArea{iw, ih, w, std::max<std::uint32_t>(h > inset ? h - inset : 0, 1), inset};
}

}  // namespace

void AppCore::rescale_overlays() {
    forget_drawn_panels();
    if (panels.left_open) {
        content.tree_panel.reset();
        panels.last_folder_sig.reset();
    }
    if (content.source->is_empty() && !content.scan_active && !content.dir_scan)
        effects.push(CoreEffect::PanelsChanged{});
    effects.push(CoreEffect::RequestRender{});
}

void AppCore::set_scale_mode(render::ScaleMode mode) {
    const render::ScaleMode old = view.scale_mode;
    view.scale_mode = mode;
    view.zoom = 1.0f;
    view.pan_x = view.pan_y = 0;
    if (surface.renderer) surface.renderer->set_view(view.transform());
    if (mode == old) {
        draw();
        return;
    }
    if (const auto item = content.displayed; item && item == content.nav_target) {
        const RepKind rep = mode == render::ScaleMode::Fit && surface.known ? RepKind::Fit : RepKind::Original;
        if (const auto slot = pipeline.ring.slot_for_rep(*item, rep)) {
            present_item(*item, *slot);
            request_prefetch();
            return;
        }
    }
    rebuild_ring(true);
    refresh_after_geometry_change();
}

void AppCore::zoom_step(float factor) {
    view.zoom = render::clamp_zoom(view.zoom * factor);
    reconcile_zoom_rep();
    if (surface.renderer) surface.renderer->set_view(view.transform());
    draw();
}

void AppCore::zoom_about_cursor(float factor) {
    const auto area = placement_area(surface, view.content_top_inset);
    if (!area) return;
    // The fixed point in the placement area's coordinates.
    const std::pair<float, float> anchor =
        input.pointer ? std::pair{input.pointer->first, input.pointer->second - static_cast<float>(area->top)}
                      : std::pair{area->width * 0.5f, area->height * 0.5f};
    render::ViewTransform t = view.transform();
    t.zoom_about(anchor, area->image_w, area->image_h, area->width, area->height, factor);
    view.zoom = t.zoom;
    view.pan_x = t.pan_x;
    view.pan_y = t.pan_y;
    reconcile_zoom_rep();
    surface.renderer->set_view(view.transform());
    draw();
    refresh_cursor();
}

void AppCore::pan_by_pixels(float dx, float dy) {
    if (dx == 0 && dy == 0) return;
    view.pan_x += dx;
    view.pan_y += dy;
    if (const auto area = placement_area(surface, view.content_top_inset)) {
        const auto [mx, my] = view.transform().max_pan(area->image_w, area->image_h, area->width, area->height);
        view.pan_x = std::clamp(view.pan_x, -mx, mx);
        view.pan_y = std::clamp(view.pan_y, -my, my);
    }
    if (surface.renderer) surface.renderer->set_view(view.transform());
    draw();
}

void AppCore::rotate(bool clockwise) {
    const auto item = content.displayed;
    if (!item) return;
    auto it = pipeline.rotations.find(*item);
    const int turns = it == pipeline.rotations.end() ? 0 : static_cast<int>(it->second);
    const auto turned = static_cast<render::Rotation>((turns + (clockwise ? 1 : 3)) % 4);
    if (turned == render::Rotation::R0)
        pipeline.rotations.erase(*item);
    else
        pipeline.rotations[*item] = turned;
    // Recognised text and descriptions were made from the pixels as they stood.
    pipeline.text_cache.erase(*item);
    pipeline.describe_cache.erase(*item);
    if (media.text_scan && media.text_scan->item == *item) media.text_scan.reset();
    if (media.describe_scan && media.describe_scan->item == *item) media.describe_scan.reset();
    view.rotation = turned;
    if (surface.renderer) surface.renderer->set_view(view.transform());
    if (strip_visible()) effects.push(CoreEffect::PanelsChanged{});
    show_toast_icon("", clockwise ? ToastIcon::TurnedRight : ToastIcon::TurnedLeft);
}

bool AppCore::apply_view_holds(Instant now) {
    auto& timers = view.hold_timers;
    // 1. Zoom: e^(rate x dt) per step, the rate ramping from 0.09/s to 1.47/s over 1.4 s.
    const bool zoom_in = holds(input, Action::ZoomIn), zoom_out = holds(input, Action::ZoomOut);
    bool zoomed = false;
    if (zoom_in != zoom_out) {
        const auto [dt, t] = hold_step(timers[ViewState::kZoomHoldStart], timers[ViewState::kZoomHoldLast], now);
        const double rate = kZoomRateTop * t * t + kZoomRateStart;
        view.zoom = render::clamp_zoom(view.zoom * static_cast<float>(std::exp((zoom_in ? rate : -rate) * dt)));
        reconcile_zoom_rep();
        zoomed = true;
    } else {
        timers[ViewState::kZoomHoldStart].reset();
        timers[ViewState::kZoomHoldLast].reset();
    }

    // 2. Nothing held at all.
    auto end_pan = [&] {
        timers[ViewState::kPanHoldStart].reset();
        timers[ViewState::kPanHoldLast].reset();
    };
    if (input.held_keys.empty()) {
        view.seek_hold_last.reset();
        end_pan();
        return false;
    }

    // 3. Pan direction: pan_left moves the image right.
    int gx = (holds(input, Action::PanLeft) ? 1 : 0) - (holds(input, Action::PanRight) ? 1 : 0);
    const int gy = (holds(input, Action::PanUp) ? 1 : 0) - (holds(input, Action::PanDown) ? 1 : 0);
    const auto area = placement_area(surface, view.content_top_inset);

    // 4. Left and right over a video that cannot pan sideways seek instead.
    bool pan = true;
    if (gx != 0 && pan_keys_seek()) {
        if (!view.seek_hold_last || now - *view.seek_hold_last >= kSeekRepeat) {
            view.seek_hold_last = now;
            video_seek(gx > 0);
        }
        if (gy == 0) {
            end_pan();
            pan = false;
        } else {
            gx = 0;
        }
    } else {
        view.seek_hold_last.reset();
        // 5. No pan direction.
        if (gx == 0 && gy == 0) {
            end_pan();
            if (!zoomed) return false;
            pan = false;
        }
    }

    // 6. Pan at 85 px/s, ramping to 1800 px/s over 1.4 s.
    if (pan) {
        const auto [dt, t] = hold_step(timers[ViewState::kPanHoldStart], timers[ViewState::kPanHoldLast], now);
        const double speed = kPanSpeedTop * t * t + kPanSpeedStart;
        view.pan_x += static_cast<float>(gx * speed * dt);
        view.pan_y += static_cast<float>(gy * speed * dt);
        if (area) {
            const auto [mx, my] = view.transform().max_pan(area->image_w, area->image_h, area->width, area->height);
            view.pan_x = std::clamp(view.pan_x, -mx, mx);
            view.pan_y = std::clamp(view.pan_y, -my, my);
        }
    }

    // 7.
    if (surface.renderer) surface.renderer->set_view(view.transform());
    draw();
    return true;
}

bool AppCore::pan_keys_seek() const {
    const bool video_showing = media.video && content.displayed == media.video->item();
    if (!video_showing) return false;
    const auto area = placement_area(surface, view.content_top_inset);
    return !(area && view.transform().pannable_axes(area->image_w, area->image_h, area->width, area->height).first);
}

void AppCore::seek_on_pan_press(Instant now) {
    const int gx = (holds(input, Action::PanLeft) ? 1 : 0) - (holds(input, Action::PanRight) ? 1 : 0);
    if (gx == 0 || !pan_keys_seek()) return;
    // The hold repeats from here, so a key still down at the next tick does not seek twice.
    view.seek_hold_last = now;
    video_seek(gx > 0);
}

void AppCore::refresh_cursor() {
    // A panel control, or a folder-tree line, under the pointer: the first line whose rectangle holds
    // it, edges included.
    bool control = false;
    if (input.pointer && panels.left_open && content.tree_panel)
        control = content.tree_panel->hit_at(input.pointer->first, input.pointer->second).has_value();
    CursorShape shape = CursorShape::Default;
    if (control)
        shape = input.dragging ? CursorShape::Grabbing : CursorShape::Pointer;
    else if (input.dragging)
        shape = CursorShape::Grabbing;
    else if (const auto area = placement_area(surface, view.content_top_inset)) {
        const auto [x, y] = view.transform().pannable_axes(area->image_w, area->image_h, area->width, area->height);
        if (x || y) shape = CursorShape::Grab;
    }
    effects.push(CoreEffect::SetCursor{shape});
}

void AppCore::set_content_top_inset(std::uint32_t inset) {
    const bool moved = inset != view.content_top_inset;
    view.content_top_inset = inset;
    if (!surface.renderer) return;
    surface.renderer->set_content_top_inset(inset);
    if (!moved) return;
    // The picture on screen moves into its new area now (the renderer places it anew with the
    // view), not when the next item is presented.
    surface.renderer->set_view(view.transform());
    draw();
}

void AppCore::begin_pointer_nav(Action action) {
    const std::uint8_t code = action_code(action);
    input.pointer_nav = code;
    time.hold_pressed_at = now();
    if (code > 3) return;  // other actions only record the hold
    move_or_defer(code);
}

void AppCore::end_pointer_nav() {
    const bool held = held_nav();
    input.pointer_nav.reset();
    if (held && !held_nav()) request_prefetch();  // plan the full resolution the hold skipped
}

}  // namespace kz::engine

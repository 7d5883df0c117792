// View control: scale mode, zoom, pan and rotation of the displayed item, and the overlays' scale.
// The view-control work grows this (accelerating holds, cursor shapes, pointer navigation); what is
// here keeps the view consistent with the renderer and the representation on screen.

#include <algorithm>
#include <cmath>

#include "engine/app_core.h"

namespace kz::engine {
namespace {

std::pair<std::uint32_t, std::uint32_t> surface_area(const SurfaceState& s, std::uint32_t inset) {
    return {s.width, std::max<std::uint32_t>(s.height > inset ? s.height - inset : 0, 1)};
}

}  // namespace

void AppCore::rescale_overlays() {
    forget_drawn_panels();
    panels.last_folder_sig.reset();
    if (content.source->is_empty() && !content.scan_active && !content.dir_scan)
        effects.push(CoreEffect::PanelsChanged{});
    effects.push(CoreEffect::RequestRender{});
}

void AppCore::set_scale_mode(render::ScaleMode mode) {
    view.scale_mode = mode;
    view.zoom = 1.0f;
    view.pan_x = view.pan_y = 0;
    rebuild_ring(true);
    refresh_after_geometry_change();
}

void AppCore::zoom_about_cursor(float factor) {
    if (!surface.renderer) return;
    const auto [iw, ih] = surface.renderer->image_size();
    const auto [sw, sh] = surface_area(surface, view.content_top_inset);
    const auto anchor = input.pointer.value_or(std::pair<float, float>{sw / 2.0f, sh / 2.0f});
    render::ViewTransform t = view.transform();
    t.zoom_about({anchor.first, anchor.second - static_cast<float>(view.content_top_inset)}, iw, ih, sw, sh, factor);
    view.zoom = t.zoom;
    view.pan_x = t.pan_x;
    view.pan_y = t.pan_y;
    surface.renderer->set_view(view.transform());
    reconcile_zoom_rep();
    draw();
}

void AppCore::zoom_step(float factor) {
    const auto [sw, sh] = surface_area(surface, view.content_top_inset);
    const auto saved = input.pointer;
    input.pointer = std::pair<float, float>{sw / 2.0f, sh / 2.0f + static_cast<float>(view.content_top_inset)};
    zoom_about_cursor(factor);
    input.pointer = saved;
}

void AppCore::pan_by_pixels(float dx, float dy) {
    if (!surface.renderer) return;
    const auto [iw, ih] = surface.renderer->image_size();
    const auto [sw, sh] = surface_area(surface, view.content_top_inset);
    const auto [mx, my] = view.transform().max_pan(iw, ih, sw, sh);
    view.pan_x = std::clamp(view.pan_x + dx, -mx, mx);
    view.pan_y = std::clamp(view.pan_y + dy, -my, my);
    surface.renderer->set_view(view.transform());
    draw();
}

void AppCore::rotate(bool clockwise) {
    const auto item = content.displayed;
    if (!item) return;
    const int now_turns = static_cast<int>(view.rotation);
    const auto turned = static_cast<render::Rotation>((now_turns + (clockwise ? 1 : 3)) % 4);
    pipeline.rotations[*item] = turned;
    view.rotation = turned;
    view.zoom = 1.0f;
    view.pan_x = view.pan_y = 0;
    if (surface.renderer) surface.renderer->set_view(view.transform());
    draw();
}

bool AppCore::apply_view_holds(Instant) { return false; }

void AppCore::refresh_cursor() {}

}  // namespace kz::engine

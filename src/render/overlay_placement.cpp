/*
 * Works out where each HUD bitmap sits on the surface and turns that rectangle into vertices.
 * Placement is done in pixels with y downwards; the quad step then maps the result to clip space,
 * where y points up, and needs the same surface size. Nothing is stored between calls, so a resize
 * only means computing both again.
 */
#include "render/overlay_placement.h"

#include <algorithm>

namespace kz::render {

const char* to_string(OverlayLayer layer) {
    switch (layer) {
        case OverlayLayer::Subtitle:
            return "subtitle";
        case OverlayLayer::Overlay:
            return "overlay";
        case OverlayLayer::InfoLine:
            return "info-line";
        case OverlayLayer::Tree:
            return "tree";
        case OverlayLayer::Toast:
            return "toast";
        case OverlayLayer::Pie:
            return "pie";
    }
    // Reached only by a value outside the enumerators.
    return "overlay";
}

OverlayRect place_overlay(const OverlayAnchor& anchor, std::uint32_t bitmap_width, std::uint32_t bitmap_height,
                          std::uint32_t surface_width, std::uint32_t surface_height) {
    const float W = static_cast<float>(surface_width);
    const float H = static_cast<float>(surface_height);
    const float w = static_cast<float>(bitmap_width);
    const float h = static_cast<float>(bitmap_height);
    const float m = static_cast<float>(anchor.margin);
    // A 400-pixel bitmap on a 1920-pixel surface starts at 760. One wider than the surface starts
    // at 0 and loses only its right side.
    const float centred = std::max((W - w) / 2.0f, 0.0f);
    OverlayRect r{0, 0, w, h};
    switch (anchor.layer) {
        case OverlayLayer::Overlay:
            // May go negative: 800 - 20 - 900 = -120.
            r.left = W - static_cast<float>(anchor.right) - w;
            r.top = H - static_cast<float>(anchor.bottom) - h;
            break;
        case OverlayLayer::InfoLine:
            r.left = anchor.alignment == 0 ? m : anchor.alignment == 1 ? centred : W - m - w;
            r.top = H - m - h;
            break;
        case OverlayLayer::Toast:
            r.left = centred;
            r.top = H - m - h;
            break;
        case OverlayLayer::Pie:
            r.left = W - m - w;
            r.top = m;
            break;
        case OverlayLayer::Tree:
            r.left = m;
            r.top = m;
            break;
        case OverlayLayer::Subtitle:
            r.left = anchor.x;
            r.top = anchor.y;
            break;
    }
    return r;
}

std::array<float, 16> overlay_quad(const OverlayRect& rect, std::uint32_t surface_width, std::uint32_t surface_height) {
    const float W = static_cast<float>(surface_width);
    const float H = static_cast<float>(surface_height);
    // Maps 0 to -1 and W to 1, so the surface sides must not be zero.
    const auto cx = [&](float x) { return 2.0f * x / W - 1.0f; };
    const auto cy = [&](float y) { return 1.0f - 2.0f * y / H; };
    const float l = cx(rect.left);
    const float r = cx(rect.left + rect.width);
    const float t = cy(rect.top);
    const float b = cy(rect.top + rect.height);
    // The corners run around the edge, which suits a triangle fan or indices but not a strip.
    return {l, t, 0, 0, r, t, 1, 0, r, b, 1, 1, l, b, 0, 1};
}

}  // namespace kz::render

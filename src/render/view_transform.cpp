/*
 * Works out where an image lands on the surface. The size on screen comes first, from the scale
 * mode, rotation and clamped zoom; the pan limits follow from that size, and the placement from
 * both. Drawing and zooming share these helpers, so they agree on every clamp. Only zoom_about
 * changes the view, and it starts from the clamped placement, so a stored pan beyond the limits
 * does not shift the anchor.
 */
#include "render/view_transform.h"

namespace kz::render {
namespace {

struct Size {
    float w = 0;
    float h = 0;
};

bool is_odd(Rotation r) { return (static_cast<unsigned>(r) & 1u) != 0; }

Size displayed_size(float zoom, Rotation rotation, ScaleMode mode, std::uint32_t image_w, std::uint32_t image_h,
                    std::uint32_t surface_w, std::uint32_t surface_h) {
    // An empty image or surface gives a 0 x 0 size, which keeps the divisions below valid and
    // makes zoom_about return early.
    if (image_w == 0 || image_h == 0 || surface_w == 0 || surface_h == 0) return {};
    const float dw = static_cast<float>(is_odd(rotation) ? image_h : image_w);
    const float dh = static_cast<float>(is_odd(rotation) ? image_w : image_h);
    const float sx = static_cast<float>(surface_w) / dw;
    const float sy = static_cast<float>(surface_h) / dh;
    float s = 1.0f;
    switch (mode) {
        case ScaleMode::Fit:
            // A 4000 x 3000 image on a 1920 x 1080 surface has ratios 0.48 and 0.36: Fit takes
            // 0.36 for 1440 x 1080, Fill takes 0.48 for 1920 x 1440.
            s = sx < sy ? sx : sy;
            break;
        case ScaleMode::Fill:
            s = sx > sy ? sx : sy;
            break;
        case ScaleMode::Original:
            s = 1.0f;
            break;
    }
    const float z = clamp_zoom(zoom);
    return {dw * s * z, dh * s * z};
}

std::pair<float, float> pan_limits(Size shown, std::uint32_t surface_w, std::uint32_t surface_h) {
    // A centred image overhangs equally on both sides, so the limit is half the excess: 1440 rows
    // on 1080 allow 180 either way. An axis that fits gets 0 and stays centred.
    const float mx = (shown.w - static_cast<float>(surface_w)) / 2.0f;
    const float my = (shown.h - static_cast<float>(surface_h)) / 2.0f;
    return {mx > 0.0f ? mx : 0.0f, my > 0.0f ? my : 0.0f};
}

// Limits v to [-limit, limit] the way the view always has: a value that is not a number stays one.
float clamp_pan(float v, float limit) {
    if (v < -limit) v = -limit;
    if (v > limit) v = limit;
    return v;
}

}  // namespace

float clamp_zoom(float zoom) {
    if (zoom < kMinZoom) zoom = kMinZoom;
    if (zoom > kMaxZoom) zoom = kMaxZoom;
    return zoom;
}

const std::array<TexCoord, 4>& rotation_uv(Rotation rotation) {
    static constexpr std::array<std::array<TexCoord, 4>, 4> table = {{
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
        {{{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
        {{{1, 1}, {0, 1}, {0, 0}, {1, 0}}},
        {{{1, 0}, {1, 1}, {0, 1}, {0, 0}}},
    }};
    // The mask keeps the index inside the four rows even for a value outside the enumerators.
    return table[static_cast<unsigned>(rotation) & 3u];
}

Placement ViewTransform::placement(std::uint32_t image_w, std::uint32_t image_h, std::uint32_t surface_w,
                                   std::uint32_t surface_h) const {
    const Size shown = displayed_size(zoom, rotation, scale_mode, image_w, image_h, surface_w, surface_h);
    const auto [mx, my] = pan_limits(shown, surface_w, surface_h);
    const float px = clamp_pan(pan_x, mx);
    const float py = clamp_pan(pan_y, my);
    Placement p;
    p.uv = rotation_uv(rotation);
    // Zero pan centres the image: 1440 wide on 1920 starts at 960 - 720 = 240.
    p.x = static_cast<float>(surface_w) / 2.0f + px - shown.w / 2.0f;
    p.y = static_cast<float>(surface_h) / 2.0f + py - shown.h / 2.0f;
    p.width = shown.w;
    p.height = shown.h;
    return p;
}

std::pair<float, float> ViewTransform::max_pan(std::uint32_t image_w, std::uint32_t image_h, std::uint32_t surface_w,
                                               std::uint32_t surface_h) const {
    return pan_limits(displayed_size(zoom, rotation, scale_mode, image_w, image_h, surface_w, surface_h), surface_w,
                      surface_h);
}

std::pair<bool, bool> ViewTransform::pannable_axes(std::uint32_t image_w, std::uint32_t image_h,
                                                   std::uint32_t surface_w, std::uint32_t surface_h) const {
    const auto [mx, my] = max_pan(image_w, image_h, surface_w, surface_h);
    return {mx > 1.0f, my > 1.0f};
}

void ViewTransform::zoom_about(std::pair<float, float> anchor, std::uint32_t image_w, std::uint32_t image_h,
                               std::uint32_t surface_w, std::uint32_t surface_h, float factor) {
    const Placement old = placement(image_w, image_h, surface_w, surface_h);
    // Written as a negation so that a size that is not a number returns too; the divisions below
    // need a positive size.
    if (!(old.width > 0.0f) || !(old.height > 0.0f)) return;
    const float next = clamp_zoom(factor * zoom);
    // At a zoom limit a further step in the same direction ends here, leaving the pan untouched.
    if (next == zoom) return;
    zoom = next;
    const Size shown = displayed_size(zoom, rotation, scale_mode, image_w, image_h, surface_w, surface_h);
    // Keep the image point under the anchor: same relative position in the old and new rectangles.
    const float rx = (anchor.first - old.x) / old.width;
    const float ry = (anchor.second - old.y) / old.height;
    // With the image at x = 0, 1000 wide and the anchor at 250, the relative position is 0.25;
    // doubling the width puts the new origin at 250 - 500 = -250.
    const float origin_x = anchor.first - rx * shown.w;
    const float origin_y = anchor.second - ry * shown.h;
    const auto [mx, my] = pan_limits(shown, surface_w, surface_h);
    // Solves the placement formula for the pan: on a 1000 wide surface that origin gives -250 +
    // 1000 - 500 = 250, within the limit of 500. Where the clamp takes effect, the point under the
    // anchor moves.
    pan_x = clamp_pan(origin_x + shown.w / 2.0f - static_cast<float>(surface_w) / 2.0f, mx);
    pan_y = clamp_pan(origin_y + shown.h / 2.0f - static_cast<float>(surface_h) / 2.0f, my);
}

}  // namespace kz::render

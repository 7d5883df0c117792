#include "engine/first_frame.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kz::engine {
namespace {

// The rasteriser snaps vertex positions to 1/256 of a pixel before it decides coverage.
float snap(float v) { return std::round(v * 256.0f) / 256.0f; }

// p + (q - p) * w / 256, rounded to a whole 8-bit value, as the samplers of 8-bit textures blend.
int lerp(int p, int q, int w) { return p + (((q - p) * w + 128) >> 8); }

bool opaque(const decode::PixelBuffer& px, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i)
        if (px[i * 4 + 3] != 255) return false;
    return true;
}

}  // namespace

std::optional<FirstFrame> compose_first_frame(const decode::DecodedImage& image, const FirstFrameSpec& spec) {
    const std::uint32_t iw = image.width, ih = image.height;
    const std::uint32_t w = spec.width, h = spec.height;
    if (w == 0 || h == 0 || w > kFirstFrameMaxSide || h > kFirstFrameMaxSide || iw == 0 || ih == 0) return std::nullopt;
    if (image.pixel_format != decode::PixelFormat::Rgba8 || image.color.mode != decode::TransferMode::SrgbLike ||
        image.peak > 1.0f)
        return std::nullopt;
    const std::size_t texels = std::size_t{iw} * ih;
    if (image.pixels.size() / 4 < texels || !opaque(image.pixels, texels)) return std::nullopt;

    // The renderer's placement: the picture lies in the area below the inset.
    const std::uint32_t area = std::max(h > spec.top_inset ? h - spec.top_inset : 0u, 1u);
    const render::Placement p = spec.view.placement(iw, ih, w, area);
    const bool odd = (static_cast<unsigned>(spec.view.rotation) & 1u) != 0;
    const float along_x = static_cast<float>(odd ? ih : iw), along_y = static_cast<float>(odd ? iw : ih);
    // Drawn smaller than its pixels from a texture with mip levels, the renderer samples them: left to it.
    // Without levels it samples the picture bilinearly at any size, as below.
    if (spec.mip_levels && (!(p.width >= along_x * 0.999f) || !(p.height >= along_y * 0.999f))) return std::nullopt;

    const float x0 = snap(p.x), x1 = snap(p.x + p.width);
    const float y0 = snap(p.y + static_cast<float>(spec.top_inset)), y1 = snap(p.y + spec.top_inset + p.height);
    const float qw = x1 - x0, qh = y1 - y0;
    if (!(qw > 0) || !(qh > 0)) return std::nullopt;

    FirstFrame frame;
    frame.width = w;
    frame.height = h;
    const std::uint32_t letterbox = 0xFF000000u | std::uint32_t{spec.letterbox[0]} << 16 |
                                    std::uint32_t{spec.letterbox[1]} << 8 | spec.letterbox[2];
    frame.pixels.assign(std::size_t{w} * h, letterbox);

    // A pixel centre on an edge is covered on the left and bottom edges, not on the right and top ones
    // (the rasteriser's rule in GL's upward rows).
    const auto clamp_to = [](float v, std::uint32_t n) {
        return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(n)));
    };
    const std::uint32_t ix0 = clamp_to(std::ceil(x0 - 0.5f), w), ix1 = clamp_to(std::ceil(x1 - 0.5f), w);
    const std::uint32_t iy0 = clamp_to(std::floor(y0 - 0.5f) + 1, h), iy1 = clamp_to(std::floor(y1 - 0.5f) + 1, h);
    // Texture coordinates across the quad from its corners (top-left, top-right, bottom-left).
    const auto& uv = p.uv;
    const float du_dx = (uv[1].u - uv[0].u) / qw, dv_dx = (uv[1].v - uv[0].v) / qw;
    const float du_dy = (uv[3].u - uv[0].u) / qh, dv_dy = (uv[3].v - uv[0].v) / qh;
    const std::uint8_t* tex = image.pixels.data();
    // One axis of a bilinear sample: the two texels (held to the picture) and the 8-bit weight of the
    // second, from a texture coordinate in 1/256 of a texel measured from the texel centres.
    struct Tap {
        std::uint32_t lo = 0, hi = 0;
        int w = 0;
    };
    const auto tap = [](float t, std::uint32_t n) {
        const int f = static_cast<int>(std::lround(t * static_cast<float>(n) * 256.0f)) - 128;
        const int s = f >> 8, last = static_cast<int>(n) - 1;
        const auto held = [last](int i) { return static_cast<std::uint32_t>(std::clamp(i, 0, last)); };
        return Tap{held(s), held(s + 1), f & 255};
    };
    const auto sample = [&](const Tap& tx, const Tap& ty) {
        const std::uint8_t* top = tex + std::size_t{ty.lo} * iw * 4;
        const std::uint8_t* bottom = tex + std::size_t{ty.hi} * iw * 4;
        const std::uint8_t *a = top + std::size_t{tx.lo} * 4, *b = top + std::size_t{tx.hi} * 4;
        const std::uint8_t *c = bottom + std::size_t{tx.lo} * 4, *d = bottom + std::size_t{tx.hi} * 4;
        std::uint32_t out = 0xFF000000u;
        for (int ch = 0; ch < 3; ++ch) {
            const int upper = lerp(a[ch], b[ch], tx.w), lower = lerp(c[ch], d[ch], tx.w);
            out |= static_cast<std::uint32_t>(lerp(upper, lower, ty.w)) << (16 - 8 * ch);
        }
        return out;
    };
    const auto u_at = [&](float cx, float cy) { return uv[0].u + cx * du_dx + cy * du_dy; };
    const auto v_at = [&](float cx, float cy) { return uv[0].v + cx * dv_dx + cy * dv_dy; };
    const auto centre_x = [&](std::uint32_t x) { return static_cast<float>(x) + 0.5f - x0; };
    const auto centre_y = [&](std::uint32_t y) { return static_cast<float>(y) + 0.5f - y0; };
    // Upright or turned by quarters, one texture axis follows the columns and the other the rows: each
    // column's tap is worked out once (the same sums, a zero term added), and each row's.
    const bool upright = du_dy == 0.0f && dv_dx == 0.0f, turned = du_dx == 0.0f && dv_dy == 0.0f;
    if (!upright && !turned) return std::nullopt;
    std::vector<Tap> column_taps;
    column_taps.reserve(ix1 > ix0 ? ix1 - ix0 : 0);
    for (std::uint32_t x = ix0; x < ix1; ++x)
        column_taps.push_back(upright ? tap(u_at(centre_x(x), 0.0f), iw) : tap(v_at(centre_x(x), 0.0f), ih));
    for (std::uint32_t y = iy0; y < iy1; ++y) {
        const float cy = centre_y(y);
        std::uint32_t* row = frame.pixels.data() + std::size_t{y} * w;
        const Tap row_tap = upright ? tap(v_at(0.0f, cy), ih) : tap(u_at(0.0f, cy), iw);
        for (std::uint32_t x = ix0; x < ix1; ++x)
            row[x] = upright ? sample(column_taps[x - ix0], row_tap) : sample(row_tap, column_taps[x - ix0]);
    }
    return frame;
}

}  // namespace kz::engine

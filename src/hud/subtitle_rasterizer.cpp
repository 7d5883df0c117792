#include "hud/subtitle_rasterizer.h"

#include <algorithm>
#include <cmath>

#include "hud/subtitle_text.h"

namespace kz::hud {

namespace subtitle {

void box_pass(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, std::uint32_t r,
              bool horizontal) {
    const std::uint32_t len = horizontal ? width : height;
    const std::uint32_t lines = horizontal ? height : width;
    const std::size_t step = horizontal ? 1 : width;
    if (len == 0 || lines == 0) return;
    // floor(sum / count) by a multiply: exact for every sum a window of bytes can reach.
    std::vector<std::uint64_t> inverse(2 * std::size_t{r} + 2);
    for (std::size_t c = 1; c < inverse.size(); ++c) inverse[c] = (std::uint64_t{1} << 32) / c + 1;
    std::vector<std::uint8_t> in(len);
    for (std::uint32_t l = 0; l < lines; ++l) {
        std::uint8_t* base = mask.data() + (horizontal ? std::size_t{l} * width : l);
        for (std::uint32_t i = 0; i < len; ++i) in[i] = base[i * step];
        // The window [i - r, i + r] clipped to the line, slid one sample at a time.
        std::uint32_t sum = 0;
        const std::uint32_t first_hi = std::min(r, len - 1);
        for (std::uint32_t k = 0; k <= first_hi; ++k) sum += in[k];
        for (std::uint32_t i = 0; i < len; ++i) {
            const std::uint32_t lo = i >= r ? i - r : 0;
            const std::uint32_t hi = std::min<std::uint64_t>(std::uint64_t{i} + r, len - 1);
            const std::uint32_t count = hi - lo + 1;
            base[i * step] = static_cast<std::uint8_t>((sum * inverse[count]) >> 32);
            // Move to i + 1: the sample at i - r leaves, the one at i + r + 1 enters.
            if (i >= r) sum -= in[i - r];
            if (std::uint64_t{i} + r + 1 < len) sum += in[i + r + 1];
        }
    }
}

void over(std::vector<std::uint8_t>& rgba, std::span<const std::uint8_t> mask, Rgba colour) {
    const std::size_t n = std::min(mask.size(), rgba.size() / 4);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t c = mask[i];
        if (c == 0) continue;
        const std::uint32_t f = colour.a * c / 255;
        if (f == 0) continue;
        std::uint8_t* p = rgba.data() + i * 4;
        const std::uint32_t keep = 255 - f;
        p[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(colour.r * f / 255 + p[0] * keep / 255, 255));
        p[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(colour.g * f / 255 + p[1] * keep / 255, 255));
        p[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(colour.b * f / 255 + p[2] * keep / 255, 255));
        p[3] = static_cast<std::uint8_t>(std::min<std::uint32_t>(f + p[3] * keep / 255, 255));
    }
}

std::vector<std::uint8_t> dilate(std::span<const std::uint8_t> mask, std::uint32_t width, std::uint32_t height,
                                 float radius) {
    const auto r = static_cast<std::int64_t>(std::ceil(radius));
    std::vector<std::uint8_t> out(mask.begin(), mask.end());
    if (r <= 0 || width == 0 || height == 0) return out;
    // The disc is a stack of row spans: offset j reaches half[j] columns either side. Each distinct
    // span width is a horizontal running maximum computed once; rows then take the largest of them.
    std::vector<std::int64_t> half(static_cast<std::size_t>(2 * r + 1), -1);
    for (std::int64_t j = -r; j <= r; ++j)
        for (std::int64_t i = r; i >= 0; --i)
            if (std::sqrt(static_cast<float>(i * i + j * j)) <= radius) {
                half[static_cast<std::size_t>(j + r)] = i;
                break;
            }
    std::vector<std::vector<std::uint8_t>> hmax(static_cast<std::size_t>(r + 1));
    for (std::int64_t j = -r; j <= r; ++j) {
        const std::int64_t w = half[static_cast<std::size_t>(j + r)];
        if (w < 0 || !hmax[static_cast<std::size_t>(w)].empty()) continue;
        auto& h = hmax[static_cast<std::size_t>(w)];
        h.assign(mask.begin(), mask.end());
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* src = mask.data() + std::size_t{y} * width;
            std::uint8_t* dst = h.data() + std::size_t{y} * width;
            for (std::int64_t k = 1; k <= w; ++k) {
                const auto ku = static_cast<std::size_t>(std::min<std::int64_t>(k, width));
                for (std::size_t x = ku; x < width; ++x) dst[x] = std::max(dst[x], src[x - ku]);
                for (std::size_t x = 0; x + ku < width; ++x) dst[x] = std::max(dst[x], src[x + ku]);
            }
        }
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* dst = out.data() + std::size_t{y} * width;
        for (std::int64_t j = -r; j <= r; ++j) {
            const std::int64_t w = half[static_cast<std::size_t>(j + r)];
            const std::int64_t sy = static_cast<std::int64_t>(y) + j;
            if (w < 0 || sy < 0 || sy >= static_cast<std::int64_t>(height)) continue;
            const std::uint8_t* src = hmax[static_cast<std::size_t>(w)].data() + static_cast<std::size_t>(sy) * width;
            for (std::uint32_t x = 0; x < width; ++x) dst[x] = std::max(dst[x], src[x]);
        }
    }
    return out;
}

}  // namespace subtitle

namespace {

bool is_blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

SubtitleRasterizer::SubtitleRasterizer(std::unique_ptr<subtitle::TextSystem> text) : text_(std::move(text)) {}
SubtitleRasterizer::SubtitleRasterizer(SubtitleRasterizer&&) noexcept = default;
SubtitleRasterizer& SubtitleRasterizer::operator=(SubtitleRasterizer&&) noexcept = default;
SubtitleRasterizer::~SubtitleRasterizer() = default;

SubtitleRasterizer SubtitleRasterizer::create() { return SubtitleRasterizer(subtitle::TextSystem::create()); }

const SubtitleBitmap* SubtitleRasterizer::render(std::span<const std::string> lines, const SubtitleParams& p) {
    // 1. The joined text; blank text forgets the kept bitmap.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    if (is_blank(text)) {
        cache_.reset();
        return nullptr;
    }
    // 2. The kept bitmap when nothing changed.
    if (cache_ && cache_->text == text && cache_->params == p) return &cache_->bitmap;
    if (!text_) return nullptr;

    // 3. Layout. Numbers that are not finite would make no sense of the geometry below.
    if (!std::isfinite(p.font_px) || !std::isfinite(p.line_spacing) || !std::isfinite(p.max_width)) return nullptr;
    const float font_px = std::clamp(p.font_px, 1.0f, static_cast<float>(kMaxSide));
    const float line_height = std::max(font_px * p.line_spacing, 1.0f);
    const float wrap = std::max(p.max_width, 1.0f);
    const subtitle::TextLayout laid = text_->layout(text, p.font_family, font_px, line_height, wrap);
    if (laid.lines == 0 || laid.glyphs.empty()) return nullptr;
    float minx = laid.glyphs.front().x, maxx = laid.glyphs.front().x + laid.glyphs.front().width;
    for (const auto& g : laid.glyphs) {
        minx = std::min(minx, g.x);
        maxx = std::max(maxx, g.x + g.width);
    }
    if (minx > maxx) return nullptr;

    // 4. Geometry.
    const double tw = std::max(std::ceil(std::max(static_cast<double>(maxx) - minx, 1.0)), 1.0);
    const double th = std::max(std::ceil(static_cast<double>(line_height) * static_cast<double>(laid.lines)), 1.0);
    const float o = std::max(p.outline_px, 0.0f);
    const float pad = std::max(p.background_pad, 0.0f);
    const float m = p.background.a > 0 ? std::max(o, pad) : o;
    const float e = p.shadow ? 2.0f * p.shadow->blur + std::max(std::fabs(p.shadow->dx), std::fabs(p.shadow->dy)) : 0.0f;
    const double margin_f = std::ceil(static_cast<double>(m) + e);
    if (!(margin_f >= 0) || margin_f > kMaxSide) return nullptr;
    const double wd = tw + 2 * margin_f, hd = th + 2 * margin_f;
    if (!(wd >= 1 && wd <= kMaxSide && hd >= 1 && hd <= kMaxSide)) return nullptr;
    const auto margin = static_cast<std::uint32_t>(margin_f);
    const auto W = static_cast<std::uint32_t>(wd);
    const auto H = static_cast<std::uint32_t>(hd);
    const std::size_t plane = std::size_t{W} * H;

    // 5. Coverage mask.
    std::vector<std::uint8_t> mask(plane, 0);
    const auto x_shift = static_cast<std::int64_t>(std::trunc(static_cast<double>(margin) - minx));
    for (const auto& g : laid.glyphs) {
        const subtitle::GlyphImage* img = text_->glyph_image(g.font, g.glyph, font_px);
        if (img == nullptr) continue;
        const auto gx = static_cast<std::int64_t>(std::round(g.x));
        const auto gy = static_cast<std::int64_t>(std::round(g.baseline));
        for (std::uint32_t j = 0; j < img->height; ++j) {
            const std::int64_t row = gy - img->top + margin + j;
            if (row < 0 || row >= H) continue;
            const std::uint8_t* src = img->coverage.data() + std::size_t{j} * img->width;
            std::uint8_t* dst = mask.data() + static_cast<std::size_t>(row) * W;
            for (std::uint32_t i = 0; i < img->width; ++i) {
                const std::int64_t col = gx + img->left + x_shift + i;
                if (col < 0 || col >= W) continue;
                dst[col] = std::max(dst[col], src[i]);
            }
        }
    }

    // 6. Output.
    SubtitleBitmap bitmap{std::vector<std::uint8_t>(plane * 4, 0), W, H, margin};
    std::vector<std::uint8_t>& out = bitmap.rgba;

    // 7. Background box.
    if (p.background.a > 0) {
        const double x0 = static_cast<double>(margin) - pad, x1 = x0 + tw + 2.0 * pad;
        const double y0 = static_cast<double>(margin) - pad / 2.0, y1 = y0 + th + pad;
        if (x1 - x0 > 0 && y1 - y0 > 0) {
            const double r = std::max(std::min({static_cast<double>(p.background_radius), (x1 - x0) / 2, (y1 - y0) / 2}), 0.0);
            const auto xa = static_cast<std::int64_t>(std::max(std::floor(x0), 0.0));
            const auto xb = static_cast<std::int64_t>(std::min(std::ceil(x1), static_cast<double>(W)));
            const auto ya = static_cast<std::int64_t>(std::max(std::floor(y0), 0.0));
            const auto yb = static_cast<std::int64_t>(std::min(std::ceil(y1), static_cast<double>(H)));
            const Rgba bg = p.background;
            for (std::int64_t y = ya; y < yb; ++y) {
                for (std::int64_t x = xa; x < xb; ++x) {
                    const double dx = std::max({x0 + r - x, x - (x1 - 1 - r), 0.0});
                    const double dy = std::max({y0 + r - y, y - (y1 - 1 - r), 0.0});
                    const double cov = std::clamp(r - std::sqrt(dx * dx + dy * dy) + 1.0, 0.0, 1.0);
                    if (cov <= 0) continue;
                    const auto a = static_cast<std::uint32_t>(cov * bg.a);
                    std::uint8_t* px = out.data() + (static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)) * 4;
                    px[0] = static_cast<std::uint8_t>(a * bg.r / 255);
                    px[1] = static_cast<std::uint8_t>(a * bg.g / 255);
                    px[2] = static_cast<std::uint8_t>(a * bg.b / 255);
                    px[3] = static_cast<std::uint8_t>(a);
                }
            }
        }
    }

    // 8. Shadow: the mask blurred by six box passes, then shifted.
    if (p.shadow) {
        std::vector<std::uint8_t> blurred = mask;
        const double rr = std::round(static_cast<double>(p.shadow->blur));
        if (rr >= 1) {
            const auto r = static_cast<std::uint32_t>(std::min(rr, static_cast<double>(kMaxSide)));
            for (int pass = 0; pass < 6; ++pass) subtitle::box_pass(blurred, W, H, r, pass % 2 == 0);
        }
        const auto sx = static_cast<std::int64_t>(std::trunc(p.shadow->dx));
        const auto sy = static_cast<std::int64_t>(std::trunc(p.shadow->dy));
        std::vector<std::uint8_t> shifted(plane, 0);
        for (std::int64_t y = 0; y < H; ++y) {
            const std::int64_t from_y = y - sy;
            if (from_y < 0 || from_y >= H) continue;
            for (std::int64_t x = 0; x < W; ++x) {
                const std::int64_t from_x = x - sx;
                if (from_x < 0 || from_x >= W) continue;
                shifted[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)] =
                    blurred[static_cast<std::size_t>(from_y) * W + static_cast<std::size_t>(from_x)];
            }
        }
        subtitle::over(out, shifted, p.shadow->color);
    }

    // 9. Outline.
    if (p.outline_px > 0) subtitle::over(out, subtitle::dilate(mask, W, H, std::min(p.outline_px, static_cast<float>(kMaxSide))), p.outline_color);

    // 10. Text.
    subtitle::over(out, mask, p.color);

    // 11. Opacity.
    const float op = std::clamp(std::isnan(p.opacity) ? 1.0f : p.opacity, 0.0f, 1.0f);
    if (op < 1.0f) {
        const auto o8 = static_cast<std::uint32_t>(std::round(op * 255.0f));
        for (auto& b : out) b = static_cast<std::uint8_t>((b * o8 + 127) / 255);
    }

    // 12. Keep it.
    cache_ = Cached{std::move(text), p, std::move(bitmap)};
    return &cache_->bitmap;
}

}  // namespace kz::hud

#include "hud/subtitle_rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "hud/subtitle_text.h"

namespace kz::hud {

namespace subtitle {

namespace {

// The vertical box pass over all columns at once, a row at a time: one running sum per column (Sum
// wide enough for a window of bytes), and the window's count depends on the row only.
template <typename Sum, typename Window, typename Inverse>
void vertical_pass(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, std::uint32_t r,
                   Window window, Inverse inverse, int shift) {
    std::vector<Sum> sum(width, 0);
    Sum* __restrict t = sum.data();
    for (std::uint32_t k = 0; k <= std::min(r, height - 1); ++k) {
        const std::uint8_t* __restrict row = mask.data() + std::size_t{k} * width;
        for (std::uint32_t x = 0; x < width; ++x) t[x] = static_cast<Sum>(t[x] + row[x]);
    }
    // Rows are overwritten in place; the r + 1 most recent inputs are kept aside for when they
    // leave the window.
    const std::size_t keep = std::min<std::size_t>(std::size_t{r} + 1, height);
    std::vector<std::uint8_t> kept(keep * width);
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto [lo, hi] = window(y);
        const auto inv = inverse(hi - lo + 1);
        std::uint8_t* __restrict out = mask.data() + std::size_t{y} * width;
        std::memcpy(kept.data() + (y % keep) * width, out, width);
        if constexpr (sizeof(Sum) == 2) {
            // Counts here are at least 2, so the inverse fits 16 bits: a high-half multiply.
            const auto inv16 = static_cast<std::uint16_t>(inv);
            for (std::uint32_t x = 0; x < width; ++x)
                out[x] = static_cast<std::uint8_t>((std::uint32_t{t[x]} * inv16) >> 16);
        } else {
            for (std::uint32_t x = 0; x < width; ++x)
                out[x] = static_cast<std::uint8_t>((t[x] * static_cast<std::uint64_t>(inv)) >> shift);
        }
        if (y >= r) {
            const std::uint8_t* __restrict leaving = kept.data() + ((y - r) % keep) * width;
            for (std::uint32_t x = 0; x < width; ++x) t[x] = static_cast<Sum>(t[x] - leaving[x]);
        }
        if (std::uint64_t{y} + r + 1 < height) {
            const std::uint8_t* __restrict entering = mask.data() + std::size_t{y + r + 1} * width;
            for (std::uint32_t x = 0; x < width; ++x) t[x] = static_cast<Sum>(t[x] + entering[x]);
        }
    }
}

}  // namespace

void box_pass(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, std::uint32_t r,
              bool horizontal) {
    const std::uint32_t len = horizontal ? width : height;
    // No pixels, or lines of one sample, which average to themselves.
    if (width == 0 || height == 0 || len == 1) return;
    // floor(sum / count) by a multiply and a shift: exact for every sum a window of bytes can reach
    // (sums below 2^24, where the error term stays under one).
    std::vector<std::uint64_t> inverse(2 * std::size_t{std::min(r, len)} + 2);
    for (std::size_t c = 1; c < inverse.size(); ++c) inverse[c] = (std::uint64_t{1} << 32) / c + 1;
    // Windows of at most 16 samples divide in 16 bits: with m = 2^16 / count + 1, the error of
    // sum x m / 2^16 stays under 255 x count / 2^16 < 1 / count, so the floor is exact; the narrow
    // lanes make the loops several times faster.
    const bool small = r <= 7;
    auto inverse16 = [](std::uint32_t count) { return (1u << 16) / count + 1; };
    auto window = [&](std::uint32_t i) {  // [lo, hi] of the window around i, clipped to the line
        const std::uint32_t lo = i >= r ? i - r : 0;
        const auto hi = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{i} + r, len - 1));
        return std::pair{lo, hi};
    };
    if (horizontal && small) {
        // Short windows: the whole-window middle of a row is the sum of 2r + 1 shifted copies of
        // it, added in 16-bit lanes; the clipped ends are summed one by one.
        std::vector<std::uint8_t> copy(width);
        std::vector<std::uint16_t> acc(width);
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint8_t* row = mask.data() + std::size_t{y} * width;
            std::memcpy(copy.data(), row, width);
            auto clipped = [&](std::uint32_t x) {
                const auto [lo, hi] = window(x);
                std::uint32_t sum = 0;
                for (std::uint32_t k = lo; k <= hi; ++k) sum += copy[k];
                row[x] = static_cast<std::uint8_t>((sum * inverse[hi - lo + 1]) >> 32);
            };
            if (width <= 2 * std::uint64_t{r}) {
                for (std::uint32_t x = 0; x < width; ++x) clipped(x);
                continue;
            }
            for (std::uint32_t x = 0; x < r; ++x) clipped(x);
            for (std::uint32_t x = width - r; x < width; ++x) clipped(x);
            const std::size_t count = width - 2 * std::size_t{r};
            std::uint16_t* __restrict sum = acc.data();
            std::fill(sum, sum + count, std::uint16_t{0});
            for (std::uint32_t k = 0; k <= 2 * r; ++k) {
                const std::uint8_t* __restrict from = copy.data() + k;
                for (std::size_t i = 0; i < count; ++i) sum[i] = static_cast<std::uint16_t>(sum[i] + from[i]);
            }
            const auto inv = static_cast<std::uint16_t>(inverse16(2 * r + 1));
            std::uint8_t* __restrict out = row + r;
            for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((std::uint32_t{sum[i]} * inv) >> 16);
        }
        return;
    }
    if (horizontal) {
        // Long windows: prefix sums of each row; every output is one difference of two of them.
        std::vector<std::uint32_t> prefix(std::size_t{width} + 1);
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint8_t* row = mask.data() + std::size_t{y} * width;
            for (std::uint32_t x = 0; x < width; ++x) prefix[x + 1] = prefix[x] + row[x];
            for (std::uint32_t x = 0; x < width; ++x) {
                const auto [lo, hi] = window(x);
                row[x] = static_cast<std::uint8_t>(((prefix[hi + 1] - prefix[lo]) * inverse[hi - lo + 1]) >> 32);
            }
        }
        return;
    }
    // Columns all at once, a row at a time: one running sum per column, and the count depends on the
    // row only.
    if (small) {
        vertical_pass<std::uint16_t>(mask, width, height, r, window, inverse16, 16);
    } else {
        auto inv64 = [&](std::uint32_t count) { return inverse[count]; };
        vertical_pass<std::uint32_t>(mask, width, height, r, window, inv64, 32);
    }
}

namespace {

// x / 255 for x up to 255 x 255, exactly; every step fits 16 bits, which keeps the loops below in
// 16-bit vector lanes.
constexpr std::uint16_t div255(std::uint16_t x) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(x + 1 + (x >> 8)) >> 8);
}

}  // namespace

PremulPlanes::PremulPlanes(std::uint32_t w, std::uint32_t h) : width(w), height(h) {
    for (auto& p : planes) p.assign(std::size_t{w} * h, 0);
}

std::vector<std::uint8_t> PremulPlanes::interleave() const {
    const std::size_t n = std::size_t{width} * height;
    std::vector<std::uint8_t> out(n * 4);
    const std::uint8_t* __restrict r = planes[0].data();
    const std::uint8_t* __restrict g = planes[1].data();
    const std::uint8_t* __restrict b = planes[2].data();
    const std::uint8_t* __restrict a = planes[3].data();
    std::uint8_t* __restrict o = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        o[i * 4] = r[i];
        o[i * 4 + 1] = g[i];
        o[i * 4 + 2] = b[i];
        o[i * 4 + 3] = a[i];
    }
    return out;
}

void over(PremulPlanes& image, std::span<const std::uint8_t> mask, Rgba colour) {
    const std::size_t n = std::min(mask.size(), image.planes[0].size());
    // f and every product stay within 255 x 255, where div255 is exact. A pixel whose f is 0 keeps
    // its bytes (old x 255 / 255), and floor(a) + floor(b) <= floor(a + b) never passes 255, so the
    // loops need neither branches nor clamps; alpha is the same sum with 255 as the source. f is
    // recomputed per plane: cheaper than storing and reading it back.
    const std::uint16_t src[4] = {colour.r, colour.g, colour.b, 255};
    const std::uint16_t alpha = colour.a;
    auto run = [&](std::size_t first, std::size_t count) {
        for (int c = 0; c < 4; ++c) {
            const std::uint16_t s = src[c];
            const std::uint8_t* __restrict m = mask.data() + first;
            std::uint8_t* __restrict q = image.planes[static_cast<std::size_t>(c)].data() + first;
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint16_t f = div255(static_cast<std::uint16_t>(alpha * m[i]));
                const auto in = static_cast<std::uint16_t>(s * f);
                const auto keep = static_cast<std::uint16_t>(q[i] * static_cast<std::uint16_t>(255 - f));
                q[i] = static_cast<std::uint8_t>(div255(in) + div255(keep));
            }
        }
    };
    // Most of a subtitle mask is empty, and an empty stretch changes nothing: work in stretches of
    // 64 pixels and skip the blank ones.
    constexpr std::size_t kStretch = 64;
    std::size_t start = 0, pending = 0;  // a run of non-blank stretches not yet composited
    for (std::size_t i = 0; i < n; i += kStretch) {
        const std::size_t count = std::min(kStretch, n - i);
        std::uint64_t any = 0;
        for (std::size_t k = 0; k + 8 <= count; k += 8) {
            std::uint64_t word;
            std::memcpy(&word, mask.data() + i + k, 8);
            any |= word;
        }
        for (std::size_t k = count & ~std::size_t{7}; k < count; ++k) any |= mask[i + k];
        if (any != 0) {
            if (pending == 0) start = i;
            pending += count;
            continue;
        }
        if (pending != 0) run(start, pending);
        pending = 0;
    }
    if (pending != 0) run(start, pending);
}

namespace {

// dst[x] = max(dst[x], src[x]) over n bytes; the two never overlap, so the loop vectorizes.
void max_into(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src, std::size_t n) {
    for (std::size_t x = 0; x < n; ++x) dst[x] = dst[x] > src[x] ? dst[x] : src[x];
}

}  // namespace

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
            for (std::int64_t k = 1; k <= w && k < width; ++k) {
                const auto ku = static_cast<std::size_t>(k);
                max_into(dst + ku, src, width - ku);
                max_into(dst, src + ku, width - ku);
            }
        }
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* dst = out.data() + std::size_t{y} * width;
        for (std::int64_t j = -r; j <= r; ++j) {
            const std::int64_t w = half[static_cast<std::size_t>(j + r)];
            const std::int64_t sy = static_cast<std::int64_t>(y) + j;
            if (w < 0 || sy < 0 || sy >= static_cast<std::int64_t>(height)) continue;
            max_into(dst, hmax[static_cast<std::size_t>(w)].data() + static_cast<std::size_t>(sy) * width, width);
        }
    }
    return out;
}

}  // namespace subtitle

namespace {

// Empty or only Unicode white space (broken UTF-8 is not white space).
bool is_blank(const std::string& text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (std::int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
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

    // 6. Output, composited as planes and interleaved at the end.
    subtitle::PremulPlanes out(W, H);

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
                    const std::size_t i = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
                    out.planes[0][i] = static_cast<std::uint8_t>(a * bg.r / 255);
                    out.planes[1][i] = static_cast<std::uint8_t>(a * bg.g / 255);
                    out.planes[2][i] = static_cast<std::uint8_t>(a * bg.b / 255);
                    out.planes[3][i] = static_cast<std::uint8_t>(a);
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
        // Row by row: pixel (x, y) takes the blurred pixel (x - sx, y - sy), or stays 0 outside.
        const std::int64_t x_from = std::max<std::int64_t>(0, sx), x_to = std::min<std::int64_t>(W, W + sx);
        for (std::int64_t y = std::max<std::int64_t>(0, sy); y < std::min<std::int64_t>(H, H + sy) && x_from < x_to; ++y)
            std::memcpy(shifted.data() + static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x_from),
                        blurred.data() + static_cast<std::size_t>(y - sy) * W + static_cast<std::size_t>(x_from - sx),
                        static_cast<std::size_t>(x_to - x_from));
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
        for (auto& plane : out.planes)
            for (auto& b : plane) b = static_cast<std::uint8_t>((b * o8 + 127) / 255);
    }

    // 12. Keep it.
    cache_ = Cached{std::move(text), p, SubtitleBitmap{out.interleave(), W, H, margin}};
    return &cache_->bitmap;
}

}  // namespace kz::hud

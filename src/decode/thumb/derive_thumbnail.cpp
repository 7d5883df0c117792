/*
 * Turns a decoded image into a small 8-bit sRGB picture with its colours already final.
 * derive_thumbnail chooses a path by pixel format: half floats are averaged in linear light and
 * then tone-mapped, while 8-bit pixels are resized first and then, for parametric colour, sent
 * through a curve table and a matrix. Both conversions end in srgb_encode_byte. The two paths fill
 * only pixels and size; derive_thumbnail adds the other fields after handing the source buffer
 * back for reuse.
 */
#include "decode/thumb/derive_thumbnail.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "decode/downscale.h"
#include "decode/pixel_recycler.h"

namespace kz::decode::thumb {
namespace {

// Every half float widened once: a table lookup beats the conversion on CPUs without F16C instructions.
float half_to_float(std::uint16_t bits) {
    // Built on the first call and shared by later ones; C++ runs the initialiser once even when
    // threads race. The 65536 floats cover each 16-bit pattern, so the lookup needs no range
    // check: t[0x3C00] is 1.0.
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (std::uint32_t i = 0; i < t.size(); ++i)
            t[i] = static_cast<float>(std::bit_cast<_Float16>(std::uint16_t(i)));
        return t;
    }();
    return table[bits];
}

std::uint32_t scaled_side(double scale, std::uint32_t side) {
    return static_cast<std::uint32_t>(std::max(std::round(scale * side), 1.0));  // half away from zero
}

// Box-filtered, tone-mapped thumbnail of scene-linear half floats (1.0 = SDR white, peak = brightest).
std::optional<DecodedImage> from_half_float(DecodedImage& image, std::uint32_t edge) {
    const std::uint32_t w = image.width, h = image.height;
    // Each pixel is four 2-byte channels. The loops below read by raw offset, so a buffer shorter
    // than this would be read past its end.
    if (w == 0 || h == 0 || image.pixels.size() != std::uint64_t{w} * h * 8) return std::nullopt;
    // The cap of 1.0 means small images are never enlarged, which also keeps tw <= w and th <= h
    // for the spans below.
    const double scale = std::min({double(edge) / w, double(edge) / h, 1.0});
    const std::uint32_t tw = scaled_side(scale, w), th = scaled_side(scale, h);
    // With a peak of 1 or less the tone curve becomes v * (1 + v) / (1 + v) = v, so SDR content
    // passes unchanged.
    const double white = std::max<double>(image.peak, 1.0);
    const double white2 = white * white;

    // Source span of each output column, computed once.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cols(tw);
    for (std::uint32_t c = 0; c < tw; ++c) {
        // The spans tile the row without gap or overlap: w = 5 and tw = 2 give [0, 2) and [2, 5).
        // The product is 64-bit because c * w can exceed 32 bits.
        const std::uint32_t x0 = static_cast<std::uint32_t>(std::uint64_t{c} * w / tw);
        const std::uint32_t x1 = std::min<std::uint32_t>(
            std::max<std::uint32_t>(static_cast<std::uint32_t>(std::uint64_t{c + 1} * w / tw), x0 + 1), w);
        cols[c] = {x0, x1};
    }
    // The half-float bit patterns of one source row, widened once per row.
    std::vector<float> row_rgb(std::size_t{w} * 3);
    std::vector<double> acc(std::size_t{tw} * 3);
    PixelBuffer out(std::size_t{tw} * th * 4);  // every pixel is written below
    const auto* src = reinterpret_cast<const std::uint8_t*>(image.pixels.data());
    for (std::uint32_t r = 0; r < th; ++r) {
        const std::uint32_t y0 = static_cast<std::uint32_t>(std::uint64_t{r} * h / th);
        const std::uint32_t y1 = std::min<std::uint32_t>(
            std::max<std::uint32_t>(static_cast<std::uint32_t>(std::uint64_t{r + 1} * h / th), y0 + 1), h);
        // The sums belong to one output row; leftovers would brighten the next.
        std::fill(acc.begin(), acc.end(), 0.0);
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* row = src + std::size_t{y} * w * 8;
            // Only three channels are read; the source alpha is dropped and the output written
            // opaque.
            for (std::uint32_t x = 0; x < w; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const std::uint8_t* p = row + std::size_t{x} * 8 + ch * 2;
                    row_rgb[std::size_t{x} * 3 + ch] = half_to_float(std::uint16_t(p[0] | p[1] << 8));
                }
            for (std::uint32_t c = 0; c < tw; ++c)
                for (std::uint32_t x = cols[c].first; x < cols[c].second; ++x)
                    for (int ch = 0; ch < 3; ++ch) acc[std::size_t{c} * 3 + ch] += row_rgb[std::size_t{x} * 3 + ch];
        }
        for (std::uint32_t c = 0; c < tw; ++c) {
            const double count = double(y1 - y0) * double(cols[c].second - cols[c].first);
            std::uint8_t* o = out.data() + (std::size_t{r} * tw + c) * 4;
            for (int ch = 0; ch < 3; ++ch) {
                double v = std::max(acc[std::size_t{c} * 3 + ch] / count, 0.0);
                // std::max returns its first argument when the comparison with NaN is false, so a
                // NaN sum gets past the line above.
                if (std::isnan(v)) v = 0.0;
                // For a peak of 4, v = 4 gives 4 * 1.25 / 5 = 1, and SDR white, v = 1, gives
                // 1.0625 / 2 = 0.53.
                v = v * (1.0 + v / white2) / (1.0 + v);  // extended Reinhard: white maps to 1
                o[ch] = srgb_encode_byte(std::min(v, 1.0));
            }
            o[3] = 255;
        }
    }
    DecodedImage thumb;
    thumb.pixels = std::move(out);
    thumb.width = tw;
    thumb.height = th;
    return thumb;
}

// Fit, then the image's parametric curve and matrix to linear sRGB primaries, then the sRGB curve.
std::optional<DecodedImage> from_rgba8(DecodedImage& image, std::uint32_t edge) {
    // The pixels are moved away here, but image.color stays readable for the conversion below.
    auto fitted = common::downscale_to_fit(std::move(image.pixels), image.width, image.height, edge, edge);
    if (!fitted) return std::nullopt;
    DecodedImage thumb;
    thumb.width = fitted->width;
    thumb.height = fitted->height;
    thumb.pixels = std::move(fitted->pixels);
    if (image.color.mode != TransferMode::Parametric) return thumb;

    const auto& p = image.color.params;  // g, a, b, c, d, e, f
    // An 8-bit sample has only 256 values, so pow runs once per value instead of once per channel
    // of each pixel.
    std::array<double, 256> linear;
    for (int i = 0; i < 256; ++i) {
        const double x = i / 255.0;
        // The power segment starts at d, the linear one lies below it. The inner max keeps a
        // negative base from pow, which would return NaN for a fractional exponent.
        linear[i] = x >= p[4] ? std::pow(std::max(p[1] * x + p[2], 0.0), double(p[0])) + p[5] : p[3] * x + p[6];
    }
    const auto& m = image.color.matrix;
    for (std::size_t i = 0; i + 3 < thumb.pixels.size(); i += 4) {
        std::uint8_t* px = thumb.pixels.data() + i;
        // All three inputs are read before the loop overwrites px in place; alpha is left as it
        // is.
        const double r = linear[px[0]], g = linear[px[1]], b = linear[px[2]];
        for (int row = 0; row < 3; ++row) {
            const double v = m[row * 3] * r + m[row * 3 + 1] * g + m[row * 3 + 2] * b;
            px[row] = srgb_encode_byte(v);
        }
    }
    return thumb;
}

}  // namespace

std::uint8_t srgb_encode_byte(double v) {
    if (!(v > 0.0)) v = 0.0;  // NaN too
    v = std::min(v, 1.0);
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    v = std::clamp(v, 0.0, 1.0);
    // Adding 0.5 before truncation rounds: 0.735 * 255 = 187.4 becomes 187. The min holds 255.5 at
    // 255.
    return static_cast<std::uint8_t>(std::min(v * 255.0 + 0.5, 255.0));
}

std::optional<DecodedImage> derive_thumbnail(DecodedImage image, std::uint32_t max_edge) {
    const std::uint32_t edge = std::max<std::uint32_t>(max_edge, 1);
    std::optional<DecodedImage> thumb;
    if (image.pixel_format == PixelFormat::Rgba16F)
        thumb = from_half_float(image, edge);
    else if (image.pixel_format == PixelFormat::Rgba8)
        thumb = from_rgba8(image, edge);
    // The source's buffer (when the fit did not already take it) serves the next decode.
    give_back_pixel_buffer(std::move(image.pixels));
    // Tested only after the buffer is returned, so a failed thumbnail recycles it as well.
    if (!thumb) return std::nullopt;
    thumb->format = image.format;
    thumb->source_width = image.source_width;
    thumb->source_height = image.source_height;
    thumb->preview = image.preview;
    thumb->animation = image.animation;
    // The colours are baked into the bytes by now; keeping the source's transform would let a
    // later stage apply it twice.
    thumb->color = ColorTransform::identity();
    thumb->peak = 1.0f;
    thumb->pixel_format = PixelFormat::Rgba8;
    return thumb;
}

}  // namespace kz::decode::thumb

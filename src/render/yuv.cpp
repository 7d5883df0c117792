/*
 * Converts decoded two-plane video frames to RGB on the CPU and supplies the constants and curves
 * that work needs. planar_to_scene fetches the range and matrix numbers once per frame, then for
 * each pixel normalises the samples, expands their range, applies the matrix and clamps. SDR
 * pixels are stored at that point as bytes; PQ and HLG pixels go on through their curve and the
 * primaries matrix into half floats. The functions share no state, but check_planes has to pass
 * first, because the pixel loop indexes both planes without bounds checks.
 */
#include "render/yuv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "decode/hdr_transfer.h"

namespace kz::render::yuv {

// Halving before adding the odd column stays within 32 bits at the largest width, where (width +
// 1) / 2 would wrap to 0. A width of 1921 gives 960 + 1 = 961.
std::uint32_t chroma_width(std::uint32_t width) { return width / 2 + width % 2; }
std::uint32_t chroma_height(std::uint32_t height) { return height / 2 + height % 2; }

std::expected<void, std::string> check_planes(std::span<const std::uint8_t> y_plane,
                                              std::span<const std::uint8_t> uv_plane, std::uint32_t width,
                                              std::uint32_t height, bool ten_bit) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + (ten_bit ? " P010" : " NV12");
    if (width == 0 || height == 0) return std::unexpected("a " + size + " frame has no pixels");
    const std::uint64_t sample = ten_bit ? 2 : 1;
    // These are minimums for tightly packed rows; a longer plane passes too. A 3x3 NV12 frame
    // needs 9 bytes of Y and 2 * 2 * 2 = 8 of UV, and P010 doubles both.
    const std::uint64_t y_needed = std::uint64_t{width} * height * sample;
    const std::uint64_t uv_needed = std::uint64_t{chroma_width(width)} * chroma_height(height) * 2 * sample;
    if (y_plane.size() < y_needed)
        return std::unexpected("the Y plane of a " + size + " frame holds " + std::to_string(y_plane.size()) +
                               " bytes, not " + std::to_string(y_needed));
    if (uv_plane.size() < uv_needed)
        return std::unexpected("the UV plane of a " + size + " frame holds " + std::to_string(uv_plane.size()) +
                               " bytes, not " + std::to_string(uv_needed));
    return {};
}

RangeConstants range_constants(bool ten_bit, bool full_range) {
    if (!ten_bit) {
        if (full_range) return {0.0f, 1.0f, 128.0f / 255.0f, 1.0f};
        // Luma spans codes 16 to 235 and chroma 16 to 240 around 128: Y 235 gives (235 - 16) / 219
        // = 1, and chroma 240 gives 112 / 224 = 0.5.
        return {16.0f / 255.0f, 255.0f / 219.0f, 128.0f / 255.0f, 255.0f / 224.0f};
    }
    // 10 significant bits in the high bits of a 16-bit word: code v is stored as v * 64.
    if (full_range) return {0.0f, 65535.0f / (64.0f * 1023.0f), 32768.0f / 65535.0f, 65535.0f / (64.0f * 1023.0f)};
    // The 65535 cancels the sample's own normalisation. White is code 940, stored as 60160: (60160
    // - 4096) / (64 * 876) = 1.
    return {4096.0f / 65535.0f, 65535.0f / (64.0f * 876.0f), 32768.0f / 65535.0f, 65535.0f / (64.0f * 896.0f)};
}

MatrixCoefficients matrix_coefficients(YuvMatrix matrix) {
    float kr = 0.2126f, kb = 0.0722f;
    if (matrix == YuvMatrix::Bt601) kr = 0.299f, kb = 0.114f;
    if (matrix == YuvMatrix::Bt2020) kr = 0.2627f, kb = 0.0593f;
    // The three weights sum to 1, so a grey pixel (un = vn = 0) keeps yn in every channel. BT.709
    // comes to about 1.5748, 0.1873, 0.4681 and 1.8556.
    const float kg = 1.0f - kr - kb;
    return {2.0f * (1.0f - kr), 2.0f * kb * (1.0f - kb) / kg, 2.0f * kr * (1.0f - kr) / kg, 2.0f * (1.0f - kb)};
}

float pq_eotf(float x) { return decode::hdr::pq_to_linear(std::isnan(x) ? 0.0f : x); }

float hlg_eotf(float x) {
    // Per channel, with the system gamma of a 1000-nit display; the scene shader does the same.
    const float s = decode::hdr::hlg_to_scene(std::isnan(x) ? 0.0f : x);
    // A negative base with a fractional exponent would make pow return NaN, hence the floor at 0.
    // Scene light of 1.0 comes out as 1000 / 203, about 4.93.
    return decode::hdr::kHlgDisplayPeakNits * std::pow(std::max(s, 0.0f), 1.2f) / decode::hdr::kReferenceWhiteNits;
}

float shader_mode(VideoTransfer transfer) {
    switch (transfer) {
        case VideoTransfer::Srgb:
            return 0.0f;
        case VideoTransfer::Parametric:
            return 1.0f;
        case VideoTransfer::Pq:
            return 3.0f;
        case VideoTransfer::Hlg:
            return 4.0f;
    }
    return 0.0f;
}

bool is_hdr_transfer(VideoTransfer transfer) { return transfer == VideoTransfer::Pq || transfer == VideoTransfer::Hlg; }

namespace {

std::uint8_t to_byte(float v) {
    // Halves away from zero; v is already within [0, 1].
    return static_cast<std::uint8_t>(std::min(std::floor(v * 255.0f + 0.5f), 255.0f));
}

void put_half(std::uint8_t* out, float v) {
    // A colour matrix from a damaged stream must not put a NaN or an infinity into the scene.
    v = std::isnan(v) ? 0.0f : std::clamp(v, -65504.0f, 65504.0f);
    // 65504 is the largest finite half float, so the conversion cannot overflow once v is clamped.
    const _Float16 h = static_cast<_Float16>(v);
    std::memcpy(out, &h, 2);
}

}  // namespace

SceneImage planar_to_scene(std::span<const std::uint8_t> y_plane, std::span<const std::uint8_t> uv_plane,
                           std::uint32_t width, std::uint32_t height, const PlanarFrameInfo& info) {
    const bool hdr = is_hdr_transfer(info.transfer);
    const RangeConstants r = range_constants(info.ten_bit, info.full_range);
    const MatrixCoefficients k = matrix_coefficients(info.matrix);
    const auto& m = info.color.matrix;
    const std::size_t uv_row = std::size_t{chroma_width(width)} * 2;  // samples per row of pairs
    // The index counts samples, not bytes: a 10-bit sample takes two bytes, low byte first.
    const auto sample = [&](std::span<const std::uint8_t> plane, std::size_t index) {
        if (!info.ten_bit) return plane[index] / 255.0f;
        const auto word = static_cast<std::uint16_t>(plane[index * 2] | plane[index * 2 + 1] << 8);
        return word / 65535.0f;
    };
    SceneImage out;
    out.is_float = hdr;
    out.peak = hdr ? info.peak : 1.0f;
    const std::size_t bpp = hdr ? 8 : 4;
    out.pixels.resize(std::size_t{width} * height * bpp);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Two rows and two columns share a pair, taken as it is without interpolation. For x =
            // 5, y = 3 this is pair row 1, offset 4: U at 4 and V at 5.
            const std::size_t c = (y / 2) * uv_row + (x & ~1u);
            const float yn = (sample(y_plane, std::size_t{y} * width + x) - r.y_black) * r.y_scale;
            const float un = (sample(uv_plane, c) - r.c_center) * r.c_scale;
            const float vn = (sample(uv_plane, c + 1) - r.c_center) * r.c_scale;
            const float rgb[3] = {std::clamp(yn + k.k0 * vn, 0.0f, 1.0f),
                                  std::clamp(yn - k.k1 * un - k.k2 * vn, 0.0f, 1.0f),
                                  std::clamp(yn + k.k3 * un, 0.0f, 1.0f)};
            std::uint8_t* o = out.pixels.data() + (std::size_t{y} * width + x) * bpp;
            if (!hdr) {
                for (int i = 0; i < 3; ++i) o[i] = to_byte(rgb[i]);
                o[3] = 255;
                continue;
            }
            float e[3];
            for (int i = 0; i < 3; ++i) e[i] = info.transfer == VideoTransfer::Pq ? pq_eotf(rgb[i]) : hlg_eotf(rgb[i]);
            // The primaries matrix is stored row by row and applies to linear light, so it has to
            // follow the curve.
            for (int i = 0; i < 3; ++i)
                put_half(o + i * 2, m[i * 3] * e[0] + m[i * 3 + 1] * e[1] + m[i * 3 + 2] * e[2]);
            put_half(o + 6, 1.0f);
        }
    }
    return out;
}

}  // namespace kz::render::yuv

#pragma once
// YUV to RGB for two-plane video frames (NV12, and P010 with 10 significant bits in the high bits of
// 16-bit little-endian samples): the range and matrix constants the GPU conversion shares, the
// transfer curves, the plane-size check, and the conversion on the CPU for when the GPU cannot
// sample 16-bit planes or is told not to.
//
// Plane layout: the Y plane holds width x height samples; the UV plane holds ceil(width / 2) x
// ceil(height / 2) pairs (U then V), one row of pairs for every two rows of Y. Decoders round the
// chroma size up, so an odd width has a last pair covering one column.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "decode/color_transform.h"
#include "render/planar_frame_info.h"

namespace kz::render::yuv {

// Chroma pairs per row and rows of pairs.
std::uint32_t chroma_width(std::uint32_t width);
std::uint32_t chroma_height(std::uint32_t height);

// The frame's planes hold at least the samples the layout needs; the reason otherwise.
[[nodiscard]] std::expected<void, std::string> check_planes(std::span<const std::uint8_t> y_plane,
                                                            std::span<const std::uint8_t> uv_plane, std::uint32_t width,
                                                            std::uint32_t height, bool ten_bit);

// Range expansion of samples normalised by their container (byte / 255, word / 65535):
// yn = (Y - y_black) * y_scale, un = (U - c_center) * c_scale.
struct RangeConstants {
    float y_black = 0;
    float y_scale = 1;
    float c_center = 0.5f;
    float c_scale = 1;
};
RangeConstants range_constants(bool ten_bit, bool full_range);

// R' = yn + k0 vn; G' = yn - k1 un - k2 vn; B' = yn + k3 un. Unknown matrix codes count as BT.709.
struct MatrixCoefficients {
    float k0 = 0;  // 2 (1 - Kr)
    float k1 = 0;  // 2 Kb (1 - Kb) / Kg
    float k2 = 0;  // 2 Kr (1 - Kr) / Kg
    float k3 = 0;  // 2 (1 - Kb)
};
MatrixCoefficients matrix_coefficients(YuvMatrix matrix);

// SMPTE ST 2084 and HLG (1000-nit system gamma 1.2) in scene-linear units, 203 nits = 1.0. Inputs
// are clamped to [0, 1].
float pq_eotf(float x);
float hlg_eotf(float x);

// The scene shader's mode code for a transfer: 0 sRGB curve, 1 parametric, 3 PQ, 4 HLG. Unknown
// codes count as the sRGB curve.
float shader_mode(VideoTransfer transfer);
bool is_hdr_transfer(VideoTransfer transfer);

// What the scene pass shows for a frame converted on the CPU.
struct SceneImage {
    std::vector<std::uint8_t> pixels;  // RGBA8, or RGBA16F half floats when is_float
    float peak = 1.0f;
    bool is_float = false;
};

// The CPU conversion. sRGB-like and parametric frames become RGBA8 R'G'B' (the scene pass applies the
// curve and matrix from the frame's colour); PQ and HLG frames become scene-linear RGBA16F with the
// primaries matrix applied, keeping `peak`. The planes must pass check_planes.
SceneImage planar_to_scene(std::span<const std::uint8_t> y_plane, std::span<const std::uint8_t> uv_plane,
                           std::uint32_t width, std::uint32_t height, const PlanarFrameInfo& info);

}  // namespace kz::render::yuv

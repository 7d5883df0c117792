#pragma once
// The description of one two-plane YUV video frame (NV12, or P010 with 10 significant bits in 16-bit
// samples) handed to the renderer with its planes.

#include <cstdint>

#include "decode/color_transform.h"

namespace kz::render {

enum class VideoTransfer : std::uint8_t { Srgb = 0, Parametric = 1, Pq = 2, Hlg = 3 };
enum class YuvMatrix : std::uint8_t { Bt601 = 0, Bt709 = 1, Bt2020 = 2 };

// The video transfer a colour transform's mode names. The two enumerations number their members
// apart (PQ is 3 as a mode, 2 as a video transfer), so they are mapped by name, never cast. Linear
// light has no video transfer of its own: it is the parametric curve with identity parameters.
VideoTransfer video_transfer_of(decode::TransferMode mode);

struct PlanarFrameInfo {
    float peak = 1.0f;  // for the present pass; 1.0 for SDR
    decode::ColorTransform color;
    VideoTransfer transfer = VideoTransfer::Srgb;
    bool full_range = false;  // false: limited (studio) range
    YuvMatrix matrix = YuvMatrix::Bt709;
    bool ten_bit = false;  // P010 samples; false: NV12
};

}  // namespace kz::render

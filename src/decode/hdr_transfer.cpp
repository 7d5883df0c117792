/*
 * Turns encoded samples into linear light: PQ finishes per channel, while HLG needs hlg_to_scene
 * on all three channels before hlg_scene_to_display, whose one gain comes from their combined
 * luminance.
 */
#include "decode/hdr_transfer.h"

#include <algorithm>
#include <cmath>

namespace kz::decode::hdr {

float pq_to_linear(float encoded) {
    constexpr float m1 = 2610.0f / 16384.0f;
    constexpr float m2 = 2523.0f / 4096.0f * 128.0f;
    constexpr float c1 = 3424.0f / 4096.0f;
    constexpr float c2 = 2413.0f / 4096.0f * 32.0f;
    constexpr float c3 = 2392.0f / 4096.0f * 32.0f;
    const float e = std::pow(std::clamp(encoded, 0.0f, 1.0f), 1.0f / m2);
    // At code 0, e - c1 is negative; without the max, pow would return NaN.
    const float nits = 10000.0f * std::pow(std::max(e - c1, 0.0f) / (c2 - c3 * e), 1.0f / m1);
    return nits / kReferenceWhiteNits;
}

float hlg_to_scene(float encoded) {
    constexpr float a = 0.17883277f;
    constexpr float b = 0.28466892f;  // 1 - 4a
    constexpr float c = 0.55991073f;  // 0.5 - a ln(4a)
    const float e = std::clamp(encoded, 0.0f, 1.0f);
    // Both branches meet at 1/12 for 0.5.
    if (e <= 0.5f) return e * e / 3.0f;
    return (std::exp((e - c) / a) + b) / 12.0f;
}

void hlg_scene_to_display(float rgb[3]) {
    // BT.2100: Fd = peak * Ys^(gamma - 1) * E, gamma 1.2 for a 1000 cd/m² display.
    constexpr float gamma = 1.2f;
    const float ys = 0.2627f * rgb[0] + 0.6780f * rgb[1] + 0.0593f * rgb[2];
    // Scene white, ys = 1, gets 1000 / 203, about 4.93.
    const float gain = ys > 0.0f ? kHlgDisplayPeakNits * std::pow(ys, gamma - 1.0f) / kReferenceWhiteNits : 0.0f;
    for (int i = 0; i < 3; ++i) rgb[i] *= gain;
}

}  // namespace kz::decode::hdr

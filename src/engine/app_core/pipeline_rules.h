#pragma once
// Small rules the image pipeline's files share: what an image costs in the ring and whether a decoded
// image counts as a preview.

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>

#include "core/slot_identity.h"
#include "decode/decoded_image.h"

namespace kz::engine {

// Bytes of a full mip chain: L = bit length of max(w, h, 1) levels, level l max(w >> l, 1) x
// max(h >> l, 1) pixels.
inline std::uint64_t mip_chain_bytes(std::uint32_t w, std::uint32_t h, std::uint32_t bytes_per_pixel) {
    const std::uint32_t levels = std::bit_width(std::max({w, h, 1u}));
    std::uint64_t sum = 0;
    for (std::uint32_t l = 0; l < levels; ++l)
        sum += std::uint64_t{std::max(w >> l, 1u)} * std::max(h >> l, 1u) * bytes_per_pixel;
    return sum;
}

// What an image of this rep occupies in the ring: Fit images their pixel buffer, Originals their mip
// chain, except 8-bit images with an active colour transform, which get no mips.
inline std::uint64_t ring_cost(const decode::DecodedImage& image, RepKind rep) {
    if (rep == RepKind::Fit) return image.pixels.size();
    const bool is_float = image.pixel_format == decode::PixelFormat::Rgba16F;
    if (!is_float && (static_cast<int>(image.color.mode) & 1)) return image.pixels.size();
    return mip_chain_bytes(image.width, image.height, is_float ? 8 : 4);
}

// A full-resolution image for zooming goes into its texture a step a tick, and a key pressed meanwhile
// waits for the step under way: steps keep to about kStagedStepTime. On a loaded machine a 4 MiB step
// took 12 to 40 ms (and the key as long); on a quiet one about 8.
inline constexpr std::chrono::microseconds kStagedStepTime{5000};
inline constexpr std::uint64_t kStagedStepMostBytes = 4ull << 20;
inline constexpr std::uint64_t kStagedStepLeastBytes = 256ull << 10;

// The next step's bytes after a step of `bytes` took `took`: cut to what keeps to the time when it
// took longer, grown by a quarter when it kept to it, within the least and the most.
inline std::uint64_t next_staged_step_bytes(std::uint64_t bytes, std::chrono::nanoseconds took) {
    const auto target = std::chrono::duration_cast<std::chrono::nanoseconds>(kStagedStepTime);
    bytes = std::clamp(bytes, kStagedStepLeastBytes, kStagedStepMostBytes);
    if (took > target) {
        const double share = static_cast<double>(target.count()) / static_cast<double>(took.count());
        return std::max(kStagedStepLeastBytes, static_cast<std::uint64_t>(static_cast<double>(bytes) * share));
    }
    return std::min(kStagedStepMostBytes, bytes + bytes / 4);
}

}  // namespace kz::engine

#pragma once
// Small rules the image pipeline's files share: what an image costs in the ring and whether a decoded
// image counts as a preview.

#include <algorithm>
#include <bit>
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

}  // namespace kz::engine

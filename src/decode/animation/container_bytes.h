#pragma once
// Byte-level helpers shared by the animation detector and the frame decoders.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/byte_order.h"

namespace kz::decode::animation {

// Walks are bounded so that detection stays cheap on any input.
inline constexpr std::size_t kMaxSteps = 1'000'000;

// True when an ISO-BMFF file type box names an image-sequence brand (msf1 or avis).
bool is_sequence_brand(std::span<const std::uint8_t> bytes);

// True when the file type box names the AVIF sequence brand avis.
bool has_avis_brand(std::span<const std::uint8_t> bytes);

// Seconds per sample of the first track: the first stts entry's delta over the first mdhd timescale,
// found by scanning the bytes; 0 when either is missing or zero.
double first_sample_delta_seconds(std::span<const std::uint8_t> bytes);

}  // namespace kz::decode::animation

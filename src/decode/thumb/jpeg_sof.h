#pragma once
// The stored size of a JPEG from its frame header, without decoding anything.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace kz::decode::thumb {

// (width, height) from the first frame header (SOF0 to SOF15 but DHT, JPG and DAC) before the first scan;
// none when the bytes are not a JPEG, a segment length is broken, or a scan starts first.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_sof_dims(std::span<const std::uint8_t> bytes);

}  // namespace kz::decode::thumb

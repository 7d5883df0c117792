#pragma once
// The standard filters of the RAR 2.9/3.x format. Streams declare them as small programs for the
// format's virtual machine; no machine runs here: the standard programs are recognised by their length
// and CRC-32 and carried out directly, and any other program is refused as Unsupported.

#include <cstdint>
#include <optional>
#include <span>

#include "rar/error.h"

namespace kz::rar::rar3 {

enum class FilterKind : std::uint8_t { Delta = 0, E8 = 1, E8E9 = 2, Rgb = 3, Audio = 4, Itanium = 5 };

// The largest range a filter of this kind may cover.
std::uint32_t filter_limit(FilterKind kind);

std::optional<FilterKind> recognize_program(std::span<const std::uint8_t> code);

struct FilterParams {
    std::uint32_t r0 = 0;  // channels (DELTA, AUDIO) or row width in bytes (RGB)
    std::uint32_t r1 = 0;  // RGB: offset of the red byte in a pixel (0 to 2)
};

// Applies one filter to `data`, which starts at `offset` in the member's output. Parameters outside
// what the filter accepts are Corrupt.
[[nodiscard]] Result<void> apply_filter(FilterKind kind, const FilterParams& params, std::uint64_t offset,
                                        std::span<std::uint8_t> data);

}  // namespace kz::rar::rar3

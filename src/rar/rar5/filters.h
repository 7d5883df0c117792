#pragma once
// The filters a RAR5 stream declares inline: a kind, a range of the output counted from the decoder's
// first output byte, and a channel count for DELTA. The decoder holds decoded bytes back until every
// filter covering them can run, then releases them in output order.

#include <cstdint>
#include <span>
#include <vector>

#include "rar/error.h"

namespace kz::rar::rar5::filters {

enum class Kind : std::uint8_t { Delta = 0, E8 = 1, E8E9 = 2, Arm = 3 };

inline constexpr std::uint32_t kMaxLength = 0x400000;

struct Filter {
    std::uint64_t start = 0;  // absolute output offset of the filtered range
    std::uint32_t length = 0;
    Kind kind = Kind::Delta;
    std::uint8_t channels = 0;  // DELTA only, 1 to 32
};

// Runs `f` over `data` (f.length bytes starting at output offset f.start). `boundaries` is the sorted
// list of output offsets where the members of a solid group start: E8 and ARM addresses are counted
// from the start of the member holding the range.
[[nodiscard]] Result<void> apply(const Filter& f, std::span<std::uint8_t> data,
                                 const std::vector<std::uint64_t>& boundaries);

}  // namespace kz::rar::rar5::filters

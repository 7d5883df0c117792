#include "rar/rar5/filters.h"

#include <algorithm>

#include "rar/rar_filters.h"

namespace kz::rar::rar5::filters {

namespace {

// ARM branch-with-link instructions (the top byte 0xEB, little-endian words at 4-byte steps) hold
// absolute word addresses; the original is relative to the instruction.
void arm_transform(std::span<std::uint8_t> data, std::uint64_t file_offset) {
    for (std::size_t i = 0; i + 3 < data.size(); i += 4) {
        std::uint8_t* d = data.data() + i;
        if (d[3] != 0xEB) continue;
        std::uint32_t offset = d[0] | std::uint32_t{d[1]} << 8 | std::uint32_t{d[2]} << 16;
        offset -= static_cast<std::uint32_t>((file_offset + i) / 4);
        d[0] = static_cast<std::uint8_t>(offset);
        d[1] = static_cast<std::uint8_t>(offset >> 8);
        d[2] = static_cast<std::uint8_t>(offset >> 16);
    }
}

// The offset of `start` within the member holding it: the largest boundary not above it.
std::uint64_t member_offset(std::uint64_t start, const std::vector<std::uint64_t>& boundaries) {
    auto it = std::upper_bound(boundaries.begin(), boundaries.end(), start);
    return start - (it == boundaries.begin() ? 0 : *std::prev(it));
}

}  // namespace

Result<void> apply(const Filter& f, std::span<std::uint8_t> data, const std::vector<std::uint64_t>& boundaries) {
    switch (f.kind) {
        case Kind::Delta:
            if (f.channels == 0) return std::unexpected(Error::Corrupt);
            delta_decode(f.channels, data);
            return {};
        case Kind::E8:
        case Kind::E8E9:
            e8_decode(data, member_offset(f.start, boundaries), f.kind == Kind::E8E9, true);
            return {};
        case Kind::Arm:
            arm_transform(data, member_offset(f.start, boundaries));
            return {};
    }
    return std::unexpected(Error::Unsupported);
}

}  // namespace kz::rar::rar5::filters

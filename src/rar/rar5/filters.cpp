#include "rar/rar5/filters.h"

#include <algorithm>
#include <cstring>

#include "rar/rar_filters.h"

namespace kz::rar::rar5::filters {

namespace {

void e8_transform(std::span<std::uint8_t> data, std::uint64_t file_offset, bool e9) {
    constexpr std::int64_t kFileSize = 0x1000000;
    const std::size_t n = data.size();
    if (n <= 4) return;
    for (std::size_t i = 0; i < n - 4;) {
        const std::uint8_t b = data[i];
        if (b != 0xE8 && !(e9 && b == 0xE9)) {
            ++i;
            continue;
        }
        const auto offset = static_cast<std::int64_t>((file_offset + i + 1) % kFileSize);
        std::uint32_t raw;
        std::memcpy(&raw, data.data() + i + 1, 4);
        std::int64_t a = static_cast<std::int32_t>(raw);
        if (a < 0) {
            if (a + offset >= 0) a += kFileSize;
        } else if (a < kFileSize) {
            a -= offset;
        }
        raw = static_cast<std::uint32_t>(a);
        std::memcpy(data.data() + i + 1, &raw, 4);
        i += 5;
    }
}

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
            e8_transform(data, member_offset(f.start, boundaries), f.kind == Kind::E8E9);
            return {};
        case Kind::Arm:
            arm_transform(data, member_offset(f.start, boundaries));
            return {};
    }
    return std::unexpected(Error::Unsupported);
}

}  // namespace kz::rar::rar5::filters

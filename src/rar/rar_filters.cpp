/*
 * Reverses two byte transforms in place on unpacked data; the functions are independent and keep
 * no state between calls.
 */
#include "rar/rar_filters.h"

#include <cstring>
#include <vector>

namespace kz::rar {

void delta_decode(unsigned channels, std::span<std::uint8_t> data) {
    if (channels == 0 || data.empty()) return;
    const std::vector<std::uint8_t> src(data.begin(), data.end());
    std::size_t r = 0;
    for (unsigned k = 0; k < channels; ++k) {
        std::uint8_t prev = 0;
        // With 2 channels and 5 bytes, src[0..2] fills positions 0, 2 and 4, then src[3..4] fills
        // 1 and 3.
        for (std::size_t i = k; i < data.size(); i += channels)
            data[i] = prev = static_cast<std::uint8_t>(prev - src[r++]);
    }
}

void e8_decode(std::span<std::uint8_t> data, std::uint64_t offset, bool e9, bool wrap_at_file_size) {
    constexpr std::uint32_t kFileSize = 0x1000000;
    const std::size_t n = data.size();
    // Also keeps the unsigned n - 4 below from wrapping.
    if (n < 5) return;
    for (std::size_t i = 0; i < n - 4;) {
        const std::uint8_t b = data[i];
        if (b != 0xE8 && !(e9 && b == 0xE9)) {
            ++i;
            continue;
        }
        const std::uint64_t pos = offset + i + 1;
        const auto at = static_cast<std::uint32_t>(wrap_at_file_size ? pos % kFileSize : pos);
        std::uint32_t addr;  // little-endian, as the host
        std::memcpy(&addr, &data[i + 1], 4);
        std::uint32_t out = addr;
        if (static_cast<std::int32_t>(addr) < 0) {
            // With at = 0x100, -0x10 becomes 0xFFFFF0, while -0x200 stays below zero after the
            // addition and is kept.
            if (static_cast<std::int32_t>(addr + at) >= 0) out = addr + kFileSize;
        } else if (addr < kFileSize) {
            out = addr - at;
        }
        std::memcpy(&data[i + 1], &out, 4);
        // Steps over the operand, whose bytes must not be taken for opcodes.
        i += 5;
    }
}

}  // namespace kz::rar

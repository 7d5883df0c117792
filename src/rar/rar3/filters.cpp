/*
 * Reverses the standard filters on a finished range of output, in place. A filter program's bytes
 * are first matched to a kind by length and CRC-32; apply_filter then dispatches on that kind,
 * checks the parameters and runs the transform. The RGB and audio filters store their channels one
 * after another, so both copy the range first and read the copy in order while writing interleaved
 * bytes. The functions here keep no state between calls, so every range is decoded from scratch.
 */
#include "rar/rar3/filters.h"

#include <zlib.h>

#include <cstdlib>
#include <vector>

#include "rar/rar_filters.h"

namespace kz::rar::rar3 {

namespace {

struct Known {
    std::uint32_t length;
    std::uint32_t crc;
    FilterKind kind;
};
constexpr Known kKnown[] = {
    {53, 0xAD576887, FilterKind::E8},   {57, 0x3CD7E57E, FilterKind::E8E9},   {29, 0x0E06077D, FilterKind::Delta},
    {149, 0x1C2C5DC8, FilterKind::Rgb}, {216, 0xBC85E701, FilterKind::Audio}, {120, 0x3769893F, FilterKind::Itanium},
};

std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Reads the three channel planes in turn and writes each byte as prediction minus stored byte. The
// row above is taken to lie stride - 3 bytes back, so a stride of 303 compares with the bytes 300
// and 303 back.
[[nodiscard]] Result<void> rgb_decode(std::span<std::uint8_t> data, std::uint32_t stride, std::uint32_t pos_r) {
    const std::size_t n = data.size();
    if (n < 3) return {};
    // stride < 3 has to be tested first, because stride - 3 would wrap around.
    if (stride < 3 || stride - 3 > n || pos_r > 2) return std::unexpected(Error::Corrupt);
    const std::size_t width = stride - 3;
    const std::vector<std::uint8_t> src(data.begin(), data.end());
    std::size_t r = 0;
    for (unsigned channel = 0; channel < 3; ++channel) {
        unsigned prev = 0;
        for (std::size_t i = channel; i < n; i += 3) {
            unsigned predicted = prev;
            if (i >= width + 3) {
                const unsigned upper = data[i - width];
                const unsigned upper_left = data[i - width - 3];
                // Picks whichever of left, upper and upper-left is closest to left + upper -
                // upper-left, with ties going to left, then upper. With left 10, upper 20 and
                // upper-left 12 the estimate is 18, the distances are 8, 2 and 6, and upper (20)
                // is used. The unsigned differences may wrap; the casts to int restore their sign.
                predicted = prev + upper - upper_left;
                const int pa = std::abs(static_cast<int>(predicted - prev));
                const int pb = std::abs(static_cast<int>(predicted - upper));
                const int pc = std::abs(static_cast<int>(predicted - upper_left));
                if (pa <= pb && pa <= pc)
                    predicted = prev;
                else if (pb <= pc)
                    predicted = upper;
                else
                    predicted = upper_left;
            }
            data[i] = static_cast<std::uint8_t>(predicted - src[r++]);
            prev = data[i];
        }
    }
    // Red and blue are stored as differences from green. This has to wait until all channels are
    // decoded, since the predictions above work on the differences. An incomplete last pixel is
    // left as it is.
    for (std::size_t i = pos_r; i + 2 < n; i += 3) {
        const std::uint8_t g = data[i + 1];
        data[i] = static_cast<std::uint8_t>(data[i] + g);
        data[i + 2] = static_cast<std::uint8_t>(data[i + 2] + g);
    }
    return {};
}

// Decodes each channel with its own adaptive linear predictor, whose history and weights start at
// zero.
[[nodiscard]] Result<void> audio_decode(std::span<std::uint8_t> data, std::uint32_t channels) {
    if (channels == 0 || channels > 128) return std::unexpected(Error::Corrupt);
    const std::vector<std::uint8_t> src(data.begin(), data.end());
    std::size_t r = 0;
    for (unsigned channel = 0; channel < channels; ++channel) {
        unsigned prev_byte = 0;
        int prev_delta = 0, d1 = 0, d2 = 0, d3 = 0;
        int k1 = 0, k2 = 0, k3 = 0;
        unsigned dif[7] = {};
        std::uint32_t byte_count = 0;
        for (std::size_t i = channel; i < data.size(); i += channels, ++byte_count) {
            // The order matters: d3 takes the old d2, and d2 is the change between the last two
            // deltas, so it needs d1 before d1 is replaced.
            d3 = d2;
            d2 = prev_delta - d1;
            d1 = prev_delta;
            // Weights count in eighths. With prev_byte 100, k1 4, d1 6 and the other terms zero,
            // (800 + 24) >> 3 predicts 103; a stored byte of 5 then gives 98 and a new delta of
            // -2.
            unsigned predicted = 8 * prev_byte + static_cast<unsigned>(k1 * d1 + k2 * d2 + k3 * d3);
            predicted = (predicted >> 3) & 0xFF;
            const unsigned cur = src[r++];
            predicted -= cur;
            data[i] = static_cast<std::uint8_t>(predicted);
            prev_delta = static_cast<std::int8_t>(predicted - prev_byte);
            prev_byte = predicted & 0xFF;
            // Each dif entry sums the error that would have resulted with one weight a single unit
            // lower (odd entries) or higher (even entries); dif[0] is the error with the weights
            // unchanged.
            const int d = static_cast<std::int8_t>(cur) * 8;
            dif[0] += static_cast<unsigned>(std::abs(d));
            dif[1] += static_cast<unsigned>(std::abs(d - d1));
            dif[2] += static_cast<unsigned>(std::abs(d + d1));
            dif[3] += static_cast<unsigned>(std::abs(d - d2));
            dif[4] += static_cast<unsigned>(std::abs(d + d2));
            dif[5] += static_cast<unsigned>(std::abs(d - d3));
            dif[6] += static_cast<unsigned>(std::abs(d + d3));
            // Runs at the first byte and then every 32 bytes, moving at most one weight by one
            // unit. The strict comparison leaves the weights alone when no change beats dif[0],
            // and the guards keep them within -17 to 16.
            if ((byte_count & 0x1F) == 0) {
                unsigned min_dif = dif[0], num_min = 0;
                dif[0] = 0;
                for (unsigned j = 1; j < 7; ++j) {
                    if (dif[j] < min_dif) {
                        min_dif = dif[j];
                        num_min = j;
                    }
                    dif[j] = 0;
                }
                switch (num_min) {
                    case 1:
                        if (k1 >= -16) --k1;
                        break;
                    case 2:
                        if (k1 < 16) ++k1;
                        break;
                    case 3:
                        if (k2 >= -16) --k2;
                        break;
                    case 4:
                        if (k2 < 16) ++k2;
                        break;
                    case 5:
                        if (k3 >= -16) --k3;
                        break;
                    case 6:
                        if (k3 < 16) ++k3;
                        break;
                    default:
                        break;
                }
            }
        }
    }
    return {};
}

// Always loads four bytes, so the offset within the first byte plus count must not exceed 32, and
// count must not be 0.
std::uint32_t itanium_get_bits(const std::uint8_t* p, unsigned bit_pos, unsigned count) {
    const std::uint32_t v = load_le32(p + bit_pos / 8) >> (bit_pos & 7);
    return v & (0xFFFFFFFFu >> (32 - count));
}

void itanium_set_bits(std::uint8_t* p, std::uint32_t value, unsigned bit_pos, unsigned count) {
    std::uint8_t* at = p + bit_pos / 8;
    const unsigned shift = bit_pos & 7;
    // The mask has zeros only over the field. Shifting ones in from the top keeps the neighbouring
    // bits of the later bytes intact.
    std::uint32_t and_mask = ~((0xFFFFFFFFu >> (32 - count)) << shift);
    value <<= shift;
    for (unsigned i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>((at[i] & and_mask) | value);
        and_mask = (and_mask >> 8) | 0xFF000000u;
        value >>= 8;
    }
}

// Turns absolute branch targets back into relative ones by subtracting the bundle's index in the
// output, modulo 2^20. At offset 0x1000 the index is 0x100, so a stored 0x350 becomes 0x250.
void itanium_decode(std::span<std::uint8_t> data, std::uint64_t offset) {
    static constexpr std::uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    // Also keeps size() - 21 from wrapping. The margin is needed because the opcode load for slot
    // 2 starts at byte 15 of the 16-byte bundle and reads through byte 18.
    if (data.size() <= 21) return;
    auto file_offset = static_cast<std::uint32_t>(offset >> 4);
    for (std::size_t pos = 0; pos < data.size() - 21; pos += 16, ++file_offset) {
        std::uint8_t* bundle = data.data() + pos;
        const int kind = (bundle[0] & 0x1F) - 0x10;
        if (kind < 0) continue;
        const std::uint8_t mask = kMasks[kind];
        if (mask == 0) continue;
        for (unsigned slot = 0; slot <= 2; ++slot) {
            // Bit n of the mask selects slot n, so a mask of 6 examines slots 1 and 2. Slots are
            // 41 bits wide and follow the 5-bit template.
            if (!(mask & (1u << slot))) continue;
            const unsigned start = slot * 41 + 5;
            if (itanium_get_bits(bundle, start + 37, 4) != 5) continue;
            const std::uint32_t target = itanium_get_bits(bundle, start + 13, 20);
            itanium_set_bits(bundle, (target - file_offset) & 0xFFFFF, start + 13, 20);
        }
    }
}

}  // namespace

std::uint32_t filter_limit(FilterKind kind) {
    switch (kind) {
        case FilterKind::E8:
        case FilterKind::E8E9:
        case FilterKind::Itanium:
            return 0x40000;
        default:
            return 0x20000;
    }
}

// A program of any other length, empty included, gives nullopt whatever its CRC.
std::optional<FilterKind> recognize_program(std::span<const std::uint8_t> code) {
    const auto crc = static_cast<std::uint32_t>(crc32(0, code.data(), static_cast<uInt>(code.size())));
    for (const auto& k : kKnown)
        if (code.size() == k.length && crc == k.crc) return k.kind;
    return std::nullopt;
}

Result<void> apply_filter(FilterKind kind, const FilterParams& params, std::uint64_t offset,
                          std::span<std::uint8_t> data) {
    switch (kind) {
        case FilterKind::E8:
            e8_decode(data, offset, false);
            return {};
        case FilterKind::E8E9:
            e8_decode(data, offset, true);
            return {};
        case FilterKind::Delta:
            if (params.r0 == 0 || params.r0 > 1024) return std::unexpected(Error::Corrupt);
            delta_decode(params.r0, data);
            return {};
        case FilterKind::Rgb:
            return rgb_decode(data, params.r0, params.r1);
        case FilterKind::Audio:
            return audio_decode(data, params.r0);
        case FilterKind::Itanium:
            itanium_decode(data, offset);
            return {};
    }
    // Reached only by a value outside the enumeration, since every kind returns from the switch.
    return std::unexpected(Error::Unsupported);
}

}  // namespace kz::rar::rar3

#pragma once
// The bit reader of the RAR 1.5-4.x decoders: bits are taken most significant first from consecutive
// bytes. It reads from a buffer the decoder owns, which always has at least 8 readable zero bytes past
// its end, so a peek is one unaligned 64-bit load; reading past the real end is refused by the checked
// calls and shows as bits_left() < 0 after the unchecked ones.

#include <cstdint>
#include <cstring>

namespace kz::rar::rar3 {

inline constexpr std::size_t kBitPadding = 8;

class BitReader {
public:
    void reset(const std::uint8_t* data, std::size_t size, std::uint64_t bit_pos = 0) {
        data_ = data;
        size_ = size;
        pos_ = bit_pos;
    }

    // The next n bits (1 to 32) without consuming them; zeros past the end.
    std::uint32_t peek(unsigned n) const {
        std::uint64_t v;
        const std::uint64_t byte = pos_ >> 3;
        if (byte + 8 <= size_ + kBitPadding) [[likely]] {
            std::memcpy(&v, data_ + byte, 8);
            v = __builtin_bswap64(v);
        } else {
            v = 0;
        }
        return static_cast<std::uint32_t>((v << (pos_ & 7)) >> (64 - n));
    }
    void skip(unsigned n) { pos_ += n; }

    // Checked read: false when fewer than n bits remain in the input.
    [[nodiscard]] bool read(unsigned n, std::uint32_t& out) {
        if (static_cast<std::int64_t>(n) > bits_left()) return false;
        out = peek(n);
        pos_ += n;
        return true;
    }

    void align() { pos_ = (pos_ + 7) & ~std::uint64_t{7}; }
    std::int64_t bits_left() const { return static_cast<std::int64_t>(size_ * 8) - static_cast<std::int64_t>(pos_); }
    std::uint64_t bit_pos() const { return pos_; }
    void set_bit_pos(std::uint64_t pos) { pos_ = pos; }
    std::size_t byte_pos() const { return static_cast<std::size_t>(pos_ >> 3); }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t pos_ = 0;
};

}  // namespace kz::rar::rar3

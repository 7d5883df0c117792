#pragma once
// RAR's carry-less range decoder for PPMd blocks. It reads the member's compressed bytes from a span;
// reading past the end yields zeros and moves the position on anyway, so a caller sees the overrun by
// comparing position() with the input size. A renormalisation that does not settle within 65 steps,
// or a division by zero, sets stuck(): the stream is corrupt.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kz::rar::ppmd {

class RangeDec {
public:
    // Starts at `position` in `input`, taking the first four bytes as the code.
    RangeDec(std::span<const std::uint8_t> input, std::size_t position) : input_(input), position_(position) {
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | next_byte();
    }

    std::uint32_t get_threshold(std::uint32_t total) {
        if (total == 0 || (range_ /= total) == 0) [[unlikely]] {
            stuck_ = true;
            range_ = 1;
            return 0;
        }
        return (code_ - low_) / range_;
    }

    void decode(std::uint32_t start, std::uint32_t size) {
        low_ += start * range_;
        range_ *= size;
        normalize();
    }

    std::uint32_t decode_bit(std::uint32_t size0, std::uint32_t total) {
        if (get_threshold(total) < size0) {
            decode(0, size0);
            return 0;
        }
        decode(size0, total - size0);
        return 1;
    }

    void normalize() {
        constexpr std::uint32_t kTop = 1u << 24;
        constexpr std::uint32_t kBottom = 1u << 15;
        for (int steps = 0; steps < 65; ++steps) {
            if ((low_ ^ (low_ + range_)) >= kTop) {
                if (range_ >= kBottom) return;
                range_ = (kBottom - 1) & (0u - low_);
            }
            code_ = (code_ << 8) | next_byte();
            range_ <<= 8;
            low_ <<= 8;
        }
        stuck_ = true;
    }

    // The input moved (grew, or dropped bytes already read): `position` is the same byte in the new one.
    void set_input(std::span<const std::uint8_t> input) { input_ = input; }
    void rebase(std::size_t position) { position_ = position; }

    std::size_t position() const { return position_; }
    bool stuck() const { return stuck_; }
    bool past_end() const { return position_ > input_.size(); }

private:
    std::uint32_t next_byte() {
        const std::uint32_t b = position_ < input_.size() ? input_[position_] : 0;
        ++position_;
        return b;
    }

    std::span<const std::uint8_t> input_;
    std::size_t position_;
    std::uint32_t range_ = 0xFFFFFFFFu;
    std::uint32_t code_ = 0;
    std::uint32_t low_ = 0;
    bool stuck_ = false;
};

}  // namespace kz::rar::ppmd

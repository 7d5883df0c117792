#pragma once
// Builds small binary fixtures field by field in tests.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace kz::test {

struct ByteBuilder {
    std::vector<std::uint8_t> bytes;

    ByteBuilder& u8(std::uint32_t v) { return put(v, 1, false); }
    ByteBuilder& u16le(std::uint32_t v) { return put(v, 2, false); }
    ByteBuilder& u32le(std::uint32_t v) { return put(v, 4, false); }
    ByteBuilder& u16be(std::uint32_t v) { return put(v, 2, true); }
    ByteBuilder& u32be(std::uint32_t v) { return put(v, 4, true); }
    ByteBuilder& text(std::string_view s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    ByteBuilder& raw(std::initializer_list<std::uint8_t> b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    ByteBuilder& raw(std::span<const std::uint8_t> b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    ByteBuilder& zeros(std::size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    // Overwrites a little-endian 32-bit value at `at` (for sizes known only at the end).
    void patch_u32le(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    std::size_t size() const { return bytes.size(); }

private:
    ByteBuilder& put(std::uint32_t v, int n, bool big) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * (big ? n - 1 - i : i))));
        return *this;
    }
};

// RGBA of pixel (x, y) in a tightly packed RGBA8 buffer.
inline std::vector<std::uint8_t> pixel_at(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t x,
                                          std::uint32_t y) {
    const auto* p = rgba.data() + (std::size_t{y} * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

using Rgba = std::vector<std::uint8_t>;

}  // namespace kz::test

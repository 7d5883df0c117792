#pragma once
// Colours as the HUD and the subtitle rasterizer take them: bytes in the order red, green, blue and,
// for Rgba, straight (not premultiplied) alpha.

#include <cstdint>

namespace kz::hud {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A colour as red, green, blue and straight alpha bytes.
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;

    constexpr Rgb rgb() const { return {r, g, b}; }
    // The 32-bit word of the colour: red in the lowest byte, then green, blue and alpha.
    constexpr std::uint32_t word() const {
        return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
    }
    static constexpr Rgba from_word(std::uint32_t w) {
        return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w >> 16),
                static_cast<std::uint8_t>(w >> 24)};
    }
};

}  // namespace kz::hud

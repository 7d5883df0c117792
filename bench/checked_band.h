// Clips whose frames carry their own number in a checked band, read back from a row of the screen: the
// band across rows 40-60 % of the picture holds the number's nine bits in blocks on its left half (white:
// the bit is set; the lowest bit on the left) and their complements on its right half, so that a row half
// hidden by a panel reads as none. Shared by the window tests and the benchmarks that read frames.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kz::bench {

inline constexpr int kBandBits = 9;  // frame numbers up to 511

// ffmpeg's filter graph for `width` x `height` at `fps` for `seconds` over `source` (a lavfi source,
// perhaps with options of its own, without its size, rate and length), each frame's number in the band.
inline std::string checked_band_video(int width, int seconds, const std::string& source = "testsrc2", int height = 360,
                                      int fps = 30) {
    const int block = width / (2 * kBandBits);
    const char* join = source.find('=') == std::string::npos ? "=" : ":";
    std::string video = source + join + "s=" + std::to_string(width) + "x" + std::to_string(height) +
                        ":r=" + std::to_string(fps) + ":d=" + std::to_string(seconds) +
                        ",drawbox=x=0:y=ih*0.4:w=iw:h=ih*0.2:color=black:t=fill";
    for (int k = 0; k < kBandBits; ++k) {
        const std::string period = std::to_string(2 << k), half = std::to_string(1 << k);
        video += ",drawbox=x=" + std::to_string(k * block) + ":y=ih*0.4:w=" + std::to_string(block) +
                 ":h=ih*0.2:color=white:t=fill:enable='gte(mod(n\\," + period + ")\\," + half + ")'";
        video += ",drawbox=x=" + std::to_string((kBandBits + k) * block) + ":y=ih*0.4:w=" + std::to_string(block) +
                 ":h=ih*0.2:color=white:t=fill:enable='lt(mod(n\\," + period + ")\\," + half + ")'";
    }
    return video;
}

// The number a row of `width` pixels (4 bytes each: blue, green, red, unused) through the band holds, its
// picture spanning [x, x + w); -1 unless every block is plainly black or white and each bit's complement
// agrees.
inline int checked_band_number(const std::uint8_t* row, int width, double x, double w) {
    if (!row || width <= 0 || w < 2 * kBandBits) return -1;
    const double block = w / (2 * kBandBits);
    // 1 white, 0 black, -1 neither.
    const auto level = [&](int index) {
        const int at = std::clamp(static_cast<int>(x + (index + 0.5) * block), 0, width - 1);
        const std::uint8_t* p = row + static_cast<std::size_t>(at) * 4;
        const int grey = p[2] + 2 * p[1] + p[0];
        return grey > 4 * 180 ? 1 : grey < 4 * 70 ? 0 : -1;
    };
    int frame = 0;
    for (int k = 0; k < kBandBits; ++k) {
        const int bit = level(k), complement = level(kBandBits + k);
        if (bit < 0 || complement < 0 || bit == complement) return -1;
        frame |= bit << k;
    }
    return frame;
}

}  // namespace kz::bench

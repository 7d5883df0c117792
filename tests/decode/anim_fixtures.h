#pragma once
// Animated files built in the test process: GIFs through giflib's encoder, APNGs chunk by chunk over
// zlib, animated WebPs through libwebp's animation encoder.

#include <cstdint>
#include <string>
#include <vector>

namespace kz::decode::testing {

using Bytes = std::vector<std::uint8_t>;

struct GifFrame {
    std::uint16_t left = 0, top = 0, width = 1, height = 1;
    std::vector<std::uint8_t> indices;  // width x height palette indices
    int delay_cs = 0;                   // hundredths of a second
    int disposal = 0;                   // 0 unspecified, 1 keep, 2 background, 3 previous
    int transparent = -1;
};

// A GIF with a four-colour palette (0 black, 1 red, 2 green, 3 blue); loop_count < 0 writes no
// NETSCAPE block.
Bytes make_gif(std::uint16_t width, std::uint16_t height, const std::vector<GifFrame>& frames, int loop_count = 0);

struct ApngFrame {
    std::uint32_t x = 0, y = 0, width = 1, height = 1;
    Bytes rgba;  // width x height x 4
    std::uint16_t delay_num = 0, delay_den = 0;
    std::uint8_t dispose = 0, blend = 0;
};

// An RGBA APNG; with `default_is_frame` false, a separate (ignored) default image comes first.
Bytes make_apng(std::uint32_t width, std::uint32_t height, const std::vector<ApngFrame>& frames,
                std::uint32_t plays = 0, bool default_is_frame = true);

// A lossless animated WebP of full-canvas frames with the given durations in milliseconds.
Bytes make_webp(int width, int height, const std::vector<Bytes>& rgba_frames, const std::vector<int>& durations_ms,
                int loop_count = 0);

Bytes read_file(const std::string& path);

}  // namespace kz::decode::testing

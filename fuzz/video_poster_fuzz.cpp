// Opens arbitrary bytes as an in-memory video and walks it for a poster fitted into 64 x 64, in software,
// with the walk held to two seconds.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "decode/ffmpeg/poster.h"

using namespace kz::decode::ffmpeg;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    std::atomic<bool> cancel{false};
    auto img = poster::ff_decode_video_poster(VideoInput::from_bytes("fuzz.bin", bytes), kz::decode::FitBox{64, 64},
                                              cancel, {.hardware = false, .budget = std::chrono::seconds(2)});
    if (!img) return 0;
    const std::size_t bpp = img->pixel_format == kz::decode::PixelFormat::Rgba16F ? 8 : 4;
    if (img->width == 0 || img->height == 0 || img->width > 64 || img->height > 64 ||
        img->pixels.size() != std::size_t{img->width} * img->height * bpp)
        __builtin_trap();
    return img->pixels[img->pixels.size() / 2] == 0xFF ? 1 : 0;
}

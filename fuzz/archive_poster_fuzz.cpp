// Arbitrary bytes as a video inside an archive: the poster at the three poster times and the facts, read
// from memory as the shell does for an archive-held video.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "decode/ffmpeg/archive_poster.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ap = kz::decode::ffmpeg::archive_poster;
    const auto input = kz::decode::ffmpeg::VideoInput::from_bytes(
        "fuzz.mp4", std::make_shared<const std::vector<std::uint8_t>>(data, data + size));
    std::size_t sum = 0;
    if (const auto poster = ap::make_poster(input, 256)) {
        if (poster->rgba.size() != std::size_t{poster->width} * poster->height * 4) __builtin_trap();
        sum += poster->rgba.size();
    }
    if (const auto facts = ap::probe_facts(input)) sum += facts->codec.size() + facts->fps_milli;
    return sum == 0xFFFFFFFF;
}

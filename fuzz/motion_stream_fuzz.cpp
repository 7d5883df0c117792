// Streams arbitrary bytes as an in-memory motion movie, limited to 64 pixels a side, and takes the first
// eight chunks; the reader must keep the chunk protocol and send frames of the header's size.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "decode/ffmpeg/motion.h"

using namespace kz::decode::ffmpeg;
using motion::MotionChunk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    std::atomic<bool> stop{false};
    motion::MotionCollector collector;
    int chunks = 0;
    motion::stream_motion(VideoInput::from_bytes("fuzz.mov", bytes), 64, stop, [&](MotionChunk chunk) {
        if (const auto* f = std::get_if<MotionChunk::Frame>(&chunk.value)) {
            if (f->width == 0 || f->height == 0 || f->width > 64 || f->height > 64 ||
                f->pixels.size() != std::size_t{f->width} * f->height * 4)
                __builtin_trap();
        }
        collector(std::move(chunk));
        if (++chunks >= 8) stop = true;
    });
    if (collector.violation()) __builtin_trap();
    return 0;
}

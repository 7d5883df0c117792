// Detects and decodes arbitrary bytes as an animation, fitted into a small box, reading every frame; then
// streams it as playback does, from a frame chosen by the input, stopping after a window of frames.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/animation/animation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto kind = kz::decode::animation::detect_animation(bytes);
    if (!kind) return 0;
    std::atomic<bool> cancel{false};
    unsigned sum = 0;
    if (kz::decode::animation::streams(*kind)) {
        std::size_t given = 0;
        const auto pass = kz::decode::animation::stream_animation(
            bytes, kz::decode::FitBox{64, 64}, cancel, size % 5, [&](kz::decode::animation::AnimFrame frame) {
                sum += frame.pixels.empty() ? 0 : frame.pixels[0];
                return ++given < 24;
            });
        if (pass && pass->frames > kz::decode::animation::kMaxFrames) __builtin_trap();
    }
    auto anim = kz::decode::animation::decode_animation_cancellable(bytes, kz::decode::FitBox{64, 64}, cancel);
    if (!anim) return 0;
    for (const auto& frame : anim->frames) sum += frame.pixels.empty() ? 0 : frame.pixels[0];
    return sum == 0xFFFFFFFF;
}

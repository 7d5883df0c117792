// Detects and decodes arbitrary bytes as an animation, fitted into a small box, reading every frame.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/animation/animation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (!kz::decode::animation::detect_animation(bytes)) return 0;
    std::atomic<bool> cancel{false};
    auto anim = kz::decode::animation::decode_animation_cancellable(bytes, kz::decode::FitBox{64, 64}, cancel);
    if (!anim) return 0;
    unsigned sum = 0;
    for (const auto& frame : anim->frames) sum += frame.pixels.empty() ? 0 : frame.pixels[0];
    return sum == 0xFFFFFFFF;
}

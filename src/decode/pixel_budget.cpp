/*
 * Gates pixel memory in two steps: a byte count is held against the fixed cap, then offered to the
 * calling thread's admission, which may block or refuse. The admission is a thread-local pointer,
 * so a scope affects only its own thread and must end there, inner scopes before outer ones.
 */
#include "decode/pixel_budget.h"

#include "decode/cancel.h"

#include <string>
#include <utility>

namespace kz::decode {
namespace {

thread_local DecodeAdmission* current_admission = nullptr;

}  // namespace

ScopedDecodeAdmission::ScopedDecodeAdmission(DecodeAdmission& admission)
    : outer_(std::exchange(current_admission, &admission)) {}

ScopedDecodeAdmission::~ScopedDecodeAdmission() { current_admission = outer_; }

bool admit_pixel_bytes(std::uint64_t bytes) { return !current_admission || current_admission->admit(bytes); }

DecodeResult<std::size_t> checked_pixel_bytes(std::uint64_t width, std::uint64_t height,
                                              std::uint64_t bytes_per_pixel) {
    std::uint64_t pixels = 0;
    std::uint64_t bytes = 0;
    // When width * height overflows, the short circuit leaves bytes at 0, so the cap test alone
    // would miss it. 16384 x 16384 at 8 bytes is exactly 2^31 and still passes.
    const bool overflow =
        __builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, bytes_per_pixel, &bytes);
    if (overflow || bytes > kMaxPixelBufferBytes) {
        return fail("image " + std::to_string(width) + "x" + std::to_string(height) + " at " +
                    std::to_string(bytes_per_pixel) + " bytes per pixel exceeds the " +
                    std::to_string(kMaxPixelBufferBytes) + "-byte pixel buffer limit");
    }
    // Asked after the cap, so an oversized image fails at once instead of waiting for room.
    if (!admit_pixel_bytes(bytes)) return cancelled();
    return static_cast<std::size_t>(bytes);
}

DecodeResult<void> check_held_bytes(std::uint64_t bytes) {
    if (bytes <= kMaxPixelBufferBytes) {
        if (!admit_pixel_bytes(bytes)) return cancelled();
        return {};
    }
    return fail("the decode holds " + std::to_string(bytes) + " bytes at once, over the " +
                std::to_string(kMaxPixelBufferBytes) + "-byte pixel buffer limit");
}

}  // namespace kz::decode

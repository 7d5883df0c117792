#pragma once
// What each raster format reader hands back: tightly packed 8-bit RGBA rows, top to bottom, with straight
// (not premultiplied) alpha. Orientation, the fit box and the colour transform are applied by the caller.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decode/cancel.h"
#include "decode/pixel_buffer.h"

namespace kz::decode::raster {

struct RgbaPixels {
    PixelBuffer pixels;  // width * height * 4 bytes
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> icc;  // the embedded ICC profile (PNG, WebP, TIFF); empty when there is none
};

// What the linear-light readers (Radiance HDR, OpenEXR) hand back: scene-linear samples (1.0 = SDR
// white, straight alpha) kept as the reader decoded them, read out row by row as RGBA floats.
struct LinearPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::function<void(std::uint32_t y, float* out)> row;  // writes row y's width * 4 floats
    std::shared_ptr<const void> storage;                   // what `row` reads; alive as long as this is
    std::uint64_t bytes = 0;                               // the size of `storage`
};

// Readers fail with a readable message that starts with the format ("bmp: ...").
template <class T>
using ReadResult = std::expected<T, std::string>;

[[nodiscard]] inline std::unexpected<std::string> read_fail(std::string message) {
    return std::unexpected(std::move(message));
}

// How a reader's own pixel loop looks at a lent cancel flag: it counts the pixels it has written and
// reads the flag once per quarter million (well under a millisecond of work), so a huge image stops
// soon after the raise and a small one pays nothing.
class CancelCheck {
public:
    explicit CancelCheck(CancelRef cancel) : cancel_(cancel) {}
    // Counts `pixels` more; true once the flag is seen raised.
    bool stop_after(std::size_t pixels) {
        if (!cancel_) return false;
        done_ += pixels;
        if (done_ < kStride) return false;
        done_ = 0;
        return cancel_raised(cancel_);
    }

private:
    static constexpr std::size_t kStride = std::size_t{1} << 18;
    CancelRef cancel_;
    std::size_t done_ = 0;
};

// The error of a reader that stopped on its flag: "<format>: decode cancelled".
[[nodiscard]] inline std::unexpected<std::string> read_cancelled(std::string_view format) {
    return std::unexpected(std::string(format) + ": " + kCancelledText);
}

// The most bytes the generic readers may allocate for one decoded image (the raster library's default
// limit): 512 MiB.
inline constexpr std::uint64_t kGenericReaderLimit = std::uint64_t{512} << 20;

// width * height * bytes_per_pixel when it fits under `limit`, else an error naming the format and the size.
// Header values are untrusted, so every reader calls this before allocating pixels.
[[nodiscard]] ReadResult<std::size_t> checked_size(std::string_view format, std::uint64_t width, std::uint64_t height,
                                                   std::uint64_t bytes_per_pixel, std::uint64_t limit);

// An RgbaPixels of the given size after checked_size: zero-filled (transparent black), or left as it
// comes (possibly a reused buffer) for a library that writes every pixel before it succeeds.
[[nodiscard]] ReadResult<RgbaPixels> allocate_rgba(std::string_view format, std::uint64_t width, std::uint64_t height,
                                                   std::uint64_t limit, bool zeroed = true);

// Scales a sample of 0..max_value to 0..255, rounding to nearest. max_value must be at least 1.
constexpr std::uint8_t scale_to_8(std::uint32_t value, std::uint32_t max_value) {
    return static_cast<std::uint8_t>((std::uint64_t{value} * 255 + max_value / 2) / max_value);
}

// One channel of a packed pixel described by a bit mask (BMP bit fields, DDS pixel formats).
class MaskChannel {
public:
    MaskChannel() = default;
    explicit MaskChannel(std::uint32_t mask);
    bool present() const { return mask_ != 0; }
    // The channel's value scaled to 0..255; `fallback` when the mask is empty.
    std::uint8_t extract(std::uint32_t pixel, std::uint8_t fallback = 0) const {
        if (mask_ == 0) return fallback;
        return scale_to_8((pixel & mask_) >> shift_, max_);
    }

private:
    std::uint32_t mask_ = 0;
    std::uint32_t shift_ = 0;
    std::uint32_t max_ = 1;
};

}  // namespace kz::decode::raster

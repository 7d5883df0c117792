/*
 * Turns header dimensions into a byte count and then a pixel buffer. checked_size holds the size
 * to the caller's limit before asking admit_pixel_bytes, and allocate_rgba goes through it before
 * taking a buffer. The MaskChannel constructor prepares the shift and maximum that extract()
 * applies to a pixel.
 */
#include "decode/raster/rgba_pixels.h"

#include <bit>

#include "decode/pixel_budget.h"
#include "decode/pixel_recycler.h"

namespace kz::decode::raster {

ReadResult<std::size_t> checked_size(std::string_view format, std::uint64_t width, std::uint64_t height,
                                     std::uint64_t bytes_per_pixel, std::uint64_t limit) {
    // Each factor fits in 32 bits, so checking the partial products against the limit avoids any wrap.
    const std::uint64_t row = width * bytes_per_pixel;
    // With a limit of 536870912 and 4 bytes a pixel, 16384x8192 fits exactly (row and quotient are
    // both 65536); one more column is refused. A zero height skips the division and passes as 0
    // bytes.
    if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu || bytes_per_pixel > 64 || (height != 0 && row > limit / height) ||
        row * height > limit) {
        return read_fail(std::string(format) + ": " + std::to_string(width) + "x" + std::to_string(height) +
                         " image needs more than the " + std::to_string(limit) + "-byte limit");
    }
    if (!admit_pixel_bytes(row * height)) return read_fail(std::string(format) + ": decode cancelled");
    return static_cast<std::size_t>(row * height);
}

ReadResult<RgbaPixels> allocate_rgba(std::string_view format, std::uint64_t width, std::uint64_t height,
                                     std::uint64_t limit, bool zeroed) {
    auto bytes = checked_size(format, width, height, 4, limit);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    RgbaPixels out;
    out.pixels = take_pixel_buffer(*bytes, zeroed);
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    return out;
}

MaskChannel::MaskChannel(std::uint32_t mask) : mask_(mask) {
    // countr_zero(0) is 32, and shifting a 32-bit value that far is undefined.
    if (mask == 0) return;
    // Mask 0x07E0 gives shift 5 and maximum 63, so a stored 32 extracts as 130.
    shift_ = static_cast<std::uint32_t>(std::countr_zero(mask));
    // A mask with holes counts its whole span; only contiguous masks occur in practice.
    max_ = mask >> shift_;
}

}  // namespace kz::decode::raster

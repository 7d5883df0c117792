/*
 * Turns a 16-byte header and a run of 16-bit samples into 8-bit RGBA in one pass. The claimed size
 * is held against the limit, then against the bytes present, and only then is the output
 * allocated, so a short file claiming a huge image fails cheaply.
 */
#include "decode/raster/farbfeld_reader.h"

#include <cstring>
#include <string>

#include "common/byte_reader.h"
#include "common/try.h"

namespace kz::decode::raster {

ReadResult<RgbaPixels> read_farbfeld(std::span<const std::uint8_t> file, std::uint64_t limit, CancelRef cancel) {
    ByteReader in(file);
    auto magic = in.take(8);
    if (!magic || std::memcmp(magic->data(), "farbfeld", 8) != 0) return read_fail("farbfeld: missing signature");
    auto width = in.u32_be();
    auto height = in.u32_be();
    // Testing the height covers the width too: a file too short for the width has no four bytes
    // left for the height.
    if (!height) return read_fail("farbfeld: header truncated");
    if (*width == 0 || *height == 0)
        return read_fail("farbfeld: bad geometry " + std::to_string(*width) + "x" + std::to_string(*height));
    // The samples are 16-bit, so the decoded image the limit speaks of is twice the 8-bit output.
    const std::size_t needed = KZ_TRY(checked_size("farbfeld", *width, *height, 8, limit));
    if (needed > in.remaining())
        return read_fail("farbfeld: pixel data truncated: " + std::to_string(*width) + "x" + std::to_string(*height) +
                         " needs " + std::to_string(needed) + " bytes, " + std::to_string(in.remaining()) + " present");
    RgbaPixels out = KZ_TRY(allocate_rgba("farbfeld", *width, *height, limit, false));  // every sample is read
    const std::uint8_t* src = in.rest().data();
    CancelCheck check(cancel);
    // One output byte per two input bytes, so `src` stays inside the length checked above.
    for (std::size_t i = 0; i < out.pixels.size(); ++i, src += 2) {
        if (i % 4 == 0 && check.stop_after(1)) return read_cancelled("farbfeld");
        out.pixels[i] = scale_to_8(std::uint32_t{src[0]} << 8 | src[1], 0xFFFF);
    }
    return out;
}

}  // namespace kz::decode::raster

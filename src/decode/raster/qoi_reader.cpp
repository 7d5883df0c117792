#include "decode/raster/qoi_reader.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/byte_reader.h"
#include "common/try.h"

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <qoi.h>
#pragma GCC diagnostic pop

namespace kz::decode::raster {

ReadResult<RgbaPixels> read_qoi(std::span<const std::uint8_t> file, std::uint64_t limit) {
    ByteReader in(file);
    auto magic = in.take(4);
    if (!magic || std::memcmp(magic->data(), "qoif", 4) != 0) return read_fail("qoi: missing signature");
    auto width = in.u32_be();
    auto height = in.u32_be();
    if (!height) return read_fail("qoi: header truncated");
    if (*width == 0 || *height == 0)
        return read_fail("qoi: bad geometry " + std::to_string(*width) + "x" + std::to_string(*height));
    if (file.size() > INT_MAX) return read_fail("qoi: file too large");
    // The header's size is checked before the decoder allocates for it. A run op covers at most 62
    // pixels a byte, and the decoder repeats the last pixel past the end of the data: a tiny file
    // claiming a huge image would have it write the whole size.
    KZ_TRY(checked_size("qoi", *width, *height, 4, limit));
    if (std::uint64_t{*width} * *height > std::uint64_t{file.size()} * 62)
        return read_fail("qoi: " + std::to_string(file.size()) + " bytes cannot hold a " + std::to_string(*width) +
                         "x" + std::to_string(*height) + " image");
    qoi_desc desc;
    std::unique_ptr<void, decltype(&std::free)> data(qoi_decode(file.data(), static_cast<int>(file.size()), &desc, 4),
                                                     &std::free);
    if (!data) return read_fail("qoi: corrupt header or data");
    if (desc.width != *width || desc.height != *height) return read_fail("qoi: size changed while reading");
    RgbaPixels out = KZ_TRY(allocate_rgba("qoi", *width, *height, limit, false));  // copied whole below
    std::memcpy(out.pixels.data(), data.get(), out.pixels.size());
    return out;
}

}  // namespace kz::decode::raster

// Reads arbitrary bytes as a BMP file: every input must end as an image or an error, within the limit.
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/raster/bmp_reader.h"

namespace {
// Small enough that hostile sizes fail fast instead of zero-filling hundreds of megabytes.
constexpr std::uint64_t kLimit = std::uint64_t{16} << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto image = kz::decode::raster::read_bmp(bytes, kLimit);
    if (image && image->pixels.size() != std::size_t{image->width} * image->height * 4) __builtin_trap();
    return 0;
}

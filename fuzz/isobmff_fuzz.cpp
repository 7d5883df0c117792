// The brand and colour-box tests that choose the HEIF decoder and its HDR path, and the count of coded
// images behind the primary item, over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/isobmff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto brand = kz::decode::isobmff::isobmff_brand(bytes);
    const auto transfer = kz::decode::isobmff::first_nclx_transfer(bytes);
    const auto parts = kz::decode::isobmff::primary_image_parts(bytes);
    if (parts && *parts == 0) __builtin_trap();  // a primary item is at least one coded image
    return (brand ? static_cast<int>(brand->size()) : 0) + (transfer ? 0 : 1) > 100;
}

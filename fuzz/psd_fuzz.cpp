// Reads arbitrary bytes as a layered-editor document: the composite, the placeholder flag and the
// thumbnail walk must each end in a result, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/psd/psd_composite.h"

namespace {
constexpr std::uint64_t kLimit = std::uint64_t{16} << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)kz::decode::psd::composite_is_placeholder(bytes);
    if (auto thumb = kz::decode::psd::find_jpeg_thumbnail(bytes)) {
        if (thumb->data() < bytes.data() || thumb->data() + thumb->size() > bytes.data() + bytes.size())
            __builtin_trap();
    }
    auto image = kz::decode::psd::read_composite(bytes, kLimit);
    if (image && image->pixels.size() != std::size_t{image->width} * image->height * 4) __builtin_trap();
    return 0;
}

#pragma once
// Every RGBA8 image leaves the decoders with straight alpha; libraries that hand out premultiplied
// pixels (cairo, some HEIF files) are turned back here.

#include <cstdint>
#include <span>

namespace kz::decode {

// Divides colour by alpha in place, rounding to nearest; fully transparent and opaque pixels are left
// as they are.
void unpremultiply_rgba8(std::span<std::uint8_t> rgba);

}  // namespace kz::decode

#pragma once
// The EXIF orientation of an image file.

#include <cstdint>
#include <span>

namespace kz::decode::common {

// The first Orientation field (tag 274) of the file's primary TIFF directories, read as BYTE, SHORT or LONG;
// 1 when there is no EXIF, it cannot be read, or no usable field exists. The value is not range-checked.
std::uint32_t read_orientation(std::span<const std::uint8_t> file);

}  // namespace kz::decode::common

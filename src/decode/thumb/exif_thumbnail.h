#pragma once
// Something to show for a JPEG within milliseconds: the small JPEG thumbnail most cameras store in the
// EXIF block, decoded as a preview image.

#include <cstdint>
#include <optional>
#include <span>

#include "decode/decoded_image.h"

namespace kz::decode::thumb {

// The thumbnail of the EXIF thumbnail directory (IFD1), decoded, oriented as the whole file says, with
// `preview` set and format "JPEG". None when there is none, it lies outside the EXIF block, does not
// decode, or is smaller than 16 x 16.
std::optional<DecodedImage> exif_thumbnail(std::span<const std::uint8_t> file);

// exif_thumbnail, reporting the full image's displayed size (from its frame header, turned for
// orientations 5 to 8) as the source size when the bytes reach the frame header. The bytes may be a
// prefix of the file.
std::optional<DecodedImage> jpeg_preview_first(std::span<const std::uint8_t> file);

}  // namespace kz::decode::thumb

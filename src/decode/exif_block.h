#pragma once
// Finds the EXIF block (a TIFF structure) inside an image file's bytes.

#include <cstdint>
#include <optional>
#include <span>

namespace kz::decode::exif {

// The TIFF block of the file's EXIF data: the APP1 "Exif" segment of a JPEG, the whole of a TIFF file, the
// eXIf chunk of a PNG, the EXIF chunk of a WebP, the "Exif" item of a HEIF (ISO base media) file. None when
// the file has no EXIF or is none of these.
std::optional<std::span<const std::uint8_t>> find_exif_block(std::span<const std::uint8_t> file);

}  // namespace kz::decode::exif

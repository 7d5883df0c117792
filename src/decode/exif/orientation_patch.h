#pragma once
// Writing the EXIF Orientation tag (0x0112) of a JPEG without touching its pixels. The new file is the
// old one with the fewest bytes changed:
// - IFD0 has the tag: its value is patched in place (2 bytes; a tag of another type or count is
//   rewritten in its own 12-byte entry as one SHORT);
// - IFD0 lacks it: a copy of IFD0 with the tag added is appended to the EXIF block, and the header is
//   pointed at it (every other offset stays valid, as all are counted from the header); the APP1
//   segment grows by the new directory and must still fit its 16-bit length;
// - no EXIF block at all: a minimal one is inserted after SOI (after a JFIF APP0 when there is one).
// An EXIF block that is there but cannot be parsed is never replaced: that is an error. XMP's
// tiff:Orientation, when it holds a single digit, gets the same digit so that readers of either agree.
//
// Input is hostile: every length and offset is checked against the bytes; nothing is allocated from
// a size the file states.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kz::decode::exif {

inline constexpr std::uint16_t kOrientationTag = 0x0112;

// The JPEG's orientation as stored (low 8 bits of the first IFD0 Orientation value); 1 when the file
// has no EXIF block, no such tag, or a block that cannot be read.
std::uint8_t jpeg_orientation(std::span<const std::uint8_t> jpeg);

// The JPEG with its orientation set to `orientation`.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> set_jpeg_orientation(
    std::span<const std::uint8_t> jpeg, std::uint8_t orientation);

// Checks a rewritten file against its original: the orientation reads back, the image data (from the
// first SOS marker to the end) is byte-identical, and every EXIF field but IFD0's Orientation has the
// same bytes.
[[nodiscard]] std::expected<void, std::string> verify_orientation_patch(std::span<const std::uint8_t> before,
                                                                        std::span<const std::uint8_t> after,
                                                                        std::uint8_t orientation);

}  // namespace kz::decode::exif

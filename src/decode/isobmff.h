#pragma once
// What the leading boxes of an ISO base media file say: which still-image family it belongs to, and
// whether its colour box declares an HDR transfer.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <string_view>

namespace kz::decode::isobmff {

// "HEIC", "AVIF" or "HEIF" from the file type box's major and compatible brands; none for anything
// else (no "ftyp" box at offset 4, or no brand of the three families).
std::optional<std::string_view> isobmff_brand(std::span<const std::uint8_t> bytes);

// The transfer characteristics (low byte, ITU-T H.273) of the first "colr" box of type "nclx" anywhere
// in the file; none when there is no such box.
std::optional<std::uint8_t> first_nclx_transfer(std::span<const std::uint8_t> bytes);

inline constexpr std::uint8_t kTransferPq = 16;   // SMPTE ST 2084
inline constexpr std::uint8_t kTransferHlg = 18;  // ARIB STD-B67

// True when any nclx colour box declares PQ or HLG: the picture may need the HDR path, which the
// primary image's own box then decides.
bool has_hdr_transfer(std::span<const std::uint8_t> bytes);

// How many coded images the primary item of a HEIF or AVIF file is made of: the tiles of a grid (or the
// layers of an overlay), counted through the derivation references of the primary item and of the
// auxiliary images (alpha) that belong to it; 1 for a plain coded image, none when the file has no
// primary item. Read from the meta box alone, before any decoder sees the file.
std::optional<std::uint64_t> primary_image_parts(std::span<const std::uint8_t> bytes);

// The output size a grid or overlay primary item declares in its own data (the ImageGrid or ImageOverlay
// descriptor, in "idat" or in the file); none when the primary item is neither or its descriptor cannot
// be found. libheif makes the item's whole canvas at this size, which need not match the size the
// item's properties give.
std::optional<std::pair<std::uint32_t, std::uint32_t>> primary_canvas_size(std::span<const std::uint8_t> bytes);

}  // namespace kz::decode::isobmff

#pragma once
// The single door through which the bytes of a still image become a DecodedImage: routing by extension,
// then by leading bytes through an ordered table of decoders, with two fallbacks and fault containment.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "decode/decode_error.h"
#include "decode/decoded_image.h"
#include "decode/fit_box.h"
#include "decode/image_decoder.h"
#include "decode/raster_format.h"

namespace kz::decode {

// The raster library's decode of a named format (the TGA route and the second fallback).
using DecodeFormatFn = DecodeResult<DecodedImage> (*)(std::span<const std::uint8_t> bytes, RasterFormat format,
                                                      std::optional<FitBox> fit, CancelRef cancel);

// Which decoders the entry uses. Slots of decoders that are not built are empty: their extension routes
// answer "unsupported format" and their fallbacks are skipped.
struct DecoderRegistry {
    std::span<const ImageDecoder* const> by_magic;  // tried in order; the first that claims the bytes decodes
    const ImageDecoder* raw = nullptr;              // camera RAW, by extension only
    const ImageDecoder* svg = nullptr;              // svg and svgz, by extension only
    const ImageDecoder* platform = nullptr;         // the platform codec: first fallback
    DecodeFormatFn decode_format = nullptr;         // raster library: "tga" route and second fallback
};

// The decoders built into this program.
const DecoderRegistry& builtin_decoders();

// The public entry: extension routing and dispatch under fault containment. A raised `cancel` flag ends
// the decode with its "cancelled" error, and a cancelled first choice tries no fallback.
[[nodiscard]] DecodeResult<DecodedImage> decode_named_bytes(std::string_view name, std::span<const std::uint8_t> bytes,
                                                            std::optional<FitBox> fit, bool allow_preview,
                                                            const DecoderRegistry& registry = builtin_decoders(),
                                                            CancelRef cancel = nullptr);
// The same without containment.
[[nodiscard]] DecodeResult<DecodedImage> decode_named_bytes_inner(std::string_view name,
                                                                  std::span<const std::uint8_t> bytes,
                                                                  std::optional<FitBox> fit, bool allow_preview,
                                                                  const DecoderRegistry& registry = builtin_decoders(),
                                                                  CancelRef cancel = nullptr);

// Dispatch by leading bytes and the fallbacks, under fault containment (no extension routing).
[[nodiscard]] DecodeResult<DecodedImage> decode_bytes(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                                      bool allow_preview,
                                                      const DecoderRegistry& registry = builtin_decoders(),
                                                      CancelRef cancel = nullptr);
// The same without containment.
[[nodiscard]] DecodeResult<DecodedImage> decode_bytes_inner(std::span<const std::uint8_t> bytes,
                                                            std::optional<FitBox> fit, bool allow_preview,
                                                            const DecoderRegistry& registry = builtin_decoders(),
                                                            CancelRef cancel = nullptr);

// How much of an item's start settles whether any decoder takes it. Every signature sits in the first few
// bytes; the longest look, the brand list of an ISO-BMFF "ftyp" box (HEIF, AVIF), ends within the first
// hundred in real files, so this leaves a wide margin and still costs nothing beside a whole read.
inline constexpr std::size_t kSniffBytes = 16'384;

// Whether decode_named_bytes could get past choosing a decoder for the named item whose bytes begin with
// `head` (its first kSniffBytes bytes, or all of it when shorter). Formats routed by extension (camera RAW,
// SVG, TGA) answer true: their decoders judge the whole file. False means the decode would end at once
// with "unsupported format", so the rest of the item need not be read.
bool claims_head(std::string_view name, std::span<const std::uint8_t> head,
                 const DecoderRegistry& registry = builtin_decoders());

// The lower-cased extension of a name's last path component (text after its last dot), or none when there
// is no dot or the only dot starts the name.
std::optional<std::string> name_extension(std::string_view name);

// True for the 42 still-image extensions (given without the dot, any ASCII case).
bool is_supported_extension(std::string_view ext);

namespace raw {
// True for the camera RAW extensions; exact bytes, so callers lower-case first.
bool is_raw_extension(std::string_view ext);
}  // namespace raw

}  // namespace kz::decode

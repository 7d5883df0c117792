#pragma once
// The last decoder of the magic-byte dispatch, and the routine behind it that decodes one named raster
// format to 8-bit RGBA: PNG, GIF, WebP, the PNM family, TIFF, TGA, DDS, BMP, ICO, Radiance HDR, OpenEXR,
// farbfeld and QOI. PNG, WebP and TIFF carry their ICC profile into the colour transform; WebP and TIFF
// are turned by their EXIF orientation.

#include <cstdint>
#include <optional>
#include <span>

#include "decode/image_decoder.h"
#include "decode/raster_format.h"

namespace kz::decode {

// JPEG, AVIF (and anything else outside the list) are refused as unsupported. Readers that stand in for
// the raster library's generic reader may allocate at most 512 MiB; PNG, WebP and TIFF have the shared
// pixel cap.
// PNG, TIFF, WebP, GIF, BMP, PNM, farbfeld and uncompressed DDS poll `cancel` as they go, and so does the
// resampler.
[[nodiscard]] DecodeResult<DecodedImage> decode_format(std::span<const std::uint8_t> bytes, RasterFormat format,
                                                       std::optional<FitBox> fit, CancelRef cancel = nullptr);

class RasterImageDecoder final : public ImageDecoder {
public:
    static const RasterImageDecoder& instance();
    // True when the bytes start with a raster signature other than JPEG's and AVIF's.
    bool can_decode(std::span<const std::uint8_t> bytes) const override;
    [[nodiscard]] DecodeResult<DecodedImage> decode(const DecodeRequest& request) const override;
    std::string_view name() const override { return "raster"; }
};

}  // namespace kz::decode

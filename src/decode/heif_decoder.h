#pragma once
// HEIF, HEIC and AVIF still images through libheif. Ordinary pictures come out as RGBA8 with the colour
// transform of their colour box; pictures whose colour box declares PQ or HLG come out as linear half
// floats with their peak brightness. libheif applies the file's rotation and mirroring itself. The
// decoder is also the first fallback the dispatch tries after any decoder fails.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "decode/cancel.h"
#include "decode/decode_error.h"
#include "decode/decoded_image.h"
#include "decode/fit_box.h"
#include "decode/image_decoder.h"

namespace kz::decode::heif {

// The whole decode: label from the file's brand ("HEIF" when it has none), then the HDR or SDR path.
// libheif's own decode cannot be interrupted; `cancel` is read before and after it, while the result is
// converted and while it is resampled.
[[nodiscard]] DecodeResult<DecodedImage> decode(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                                CancelRef cancel = nullptr);

// The SDR path with the given format label: 8-bit RGBA, straight alpha, the colour transform of the
// image's ICC profile or nclx code points.
[[nodiscard]] DecodeResult<DecodedImage> decode_sdr(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                                    std::string_view label, CancelRef cancel = nullptr);

// The HDR path: half floats, scene-linear with sRGB primaries, 1.0 = SDR reference white.
[[nodiscard]] DecodeResult<DecodedImage> decode_hdr(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                                    std::string_view label, CancelRef cancel = nullptr);

}  // namespace kz::decode::heif

namespace kz::decode {

// Claims files whose ISO-BMFF brand names HEIF, HEIC or AVIF; also the dispatch's first fallback.
class HeifDecoder final : public ImageDecoder {
public:
    static const HeifDecoder& instance();
    bool can_decode(std::span<const std::uint8_t> bytes) const override;
    [[nodiscard]] DecodeResult<DecodedImage> decode(const DecodeRequest& request) const override;
    std::string_view name() const override { return "libheif"; }
};

}  // namespace kz::decode

#pragma once
// Layered image-editor documents: shown by their merged composite, or by the JPEG thumbnail the editor
// embeds when the composite is a placeholder or cannot be read.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "decode/image_decoder.h"

namespace kz::decode {

namespace psd {
// The merged composite, finalised with the label "PSD" and fitted into `fit` (the resampler reads
// `cancel`); or why it cannot be read.
[[nodiscard]] std::expected<DecodedImage, std::string> decode_composite(std::span<const std::uint8_t> bytes,
                                                                        std::optional<FitBox> fit,
                                                                        CancelRef cancel = nullptr);
}  // namespace psd

class PsdDecoder final : public ImageDecoder {
public:
    static const PsdDecoder& instance();
    // True for bytes starting "8BPS".
    bool can_decode(std::span<const std::uint8_t> bytes) const override;
    [[nodiscard]] DecodeResult<DecodedImage> decode(const DecodeRequest& request) const override;
    std::string_view name() const override { return "psd"; }
};

}  // namespace kz::decode

#pragma once
// JPEG XL through libjxl: the first frame in display orientation, rendered as floats and stored as
// RGBA8 with the colour transform of the profile that describes the rendered pixels.

#include <cstdint>
#include <optional>
#include <span>

#include "decode/cancel.h"
#include "decode/decode_error.h"
#include "decode/decoded_image.h"
#include "decode/fit_box.h"
#include "decode/image_decoder.h"

namespace kz::decode::jxl {

// A bare codestream (FF 0A) or the container's 12-byte signature box.
bool is_jxl(std::span<const std::uint8_t> bytes);

// The file goes to libjxl in pieces of 64 KiB; `cancel` is read before each piece and while the
// result is resampled.
[[nodiscard]] DecodeResult<DecodedImage> decode(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                                CancelRef cancel = nullptr);

}  // namespace kz::decode::jxl

namespace kz::decode {

class JxlDecoder final : public ImageDecoder {
public:
    static const JxlDecoder& instance();
    bool can_decode(std::span<const std::uint8_t> bytes) const override { return jxl::is_jxl(bytes); }
    [[nodiscard]] DecodeResult<DecodedImage> decode(const DecodeRequest& request) const override {
        return jxl::decode(request.bytes, request.fit, request.cancel);
    }
    std::string_view name() const override { return "jxl"; }
};

}  // namespace kz::decode

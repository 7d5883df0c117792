#pragma once
// SVG documents (plain or gzip-compressed) rasterised with librsvg and cairo, straight at the size of
// the fit box so that no second scaling step blurs them.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/decode_error.h"
#include "decode/decoded_image.h"
#include "decode/fit_box.h"
#include "decode/image_decoder.h"

namespace kz::decode::svg {

// The most inflated bytes a compressed document may have.
inline constexpr std::size_t kMaxInflatedBytes = std::size_t{64} << 20;

// Inflates one gzip stream. Fails with zlib's text, or when the output would exceed `limit` bytes
// (detected after limit + 1 bytes, without inflating the rest).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> gunzip(std::span<const std::uint8_t> bytes,
                                                                           std::size_t limit);

// The scale a document of w x h pixels is drawn at: the box's smaller ratio (1 without a box), kept
// within 0.01 .. 64.
float fit_scale(float w, float h, std::optional<FitBox> fit);

[[nodiscard]] DecodeResult<DecodedImage> decode(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit);

}  // namespace kz::decode::svg

namespace kz::decode {

// Reached by the .svg and .svgz extensions only; it claims nothing by its leading bytes.
class SvgDecoder final : public ImageDecoder {
public:
    static const SvgDecoder& instance();
    bool can_decode(std::span<const std::uint8_t>) const override { return false; }
    [[nodiscard]] DecodeResult<DecodedImage> decode(const DecodeRequest& request) const override {
        return svg::decode(request.bytes, request.fit);
    }
    std::string_view name() const override { return "svg"; }
};

}  // namespace kz::decode

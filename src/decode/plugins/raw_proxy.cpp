// Camera RAW as the rest of the program sees it: everything runs in kz_raw.so.
#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

namespace kz::decode {

namespace raw {

// Without the plugin a file has no preview that can be found and no demosaic.
std::vector<PreviewRange> largest_preview(std::span<const std::uint8_t> bytes) {
    auto table = plugin::load<plugins::RawTable>("raw");
    if (!table) return {};
    return (*table)->largest_preview(bytes);
}

std::optional<Rgba> demosaic_full(std::span<const std::uint8_t> bytes) {
    auto table = plugin::load<plugins::RawTable>("raw");
    if (!table) return std::nullopt;
    return (*table)->demosaic_full(bytes);
}

[[nodiscard]] DecodeResult<DecodedImage> decode(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                                bool allow_preview, DemosaicFn demosaic, CancelRef cancel) {
    auto table = plugin::load<plugins::RawTable>("raw");
    if (!table) return std::unexpected(DecodeError::msg(plugin::unavailable("Camera RAW", table.error())));
    return (*table)->decode(bytes, fit, allow_preview, demosaic, cancel);
}

}  // namespace raw

const RawPreviewDecoder& RawPreviewDecoder::instance() {
    static const RawPreviewDecoder decoder;
    return decoder;
}

}  // namespace kz::decode

// The HEIF decoder as the rest of the program sees it: claims by brand here, decodes in kz_heif.so.
#include "common/plugin_loader.h"
#include "common/try.h"
#include "decode/isobmff.h"
#include "decode/plugins/tables.h"

namespace kz::decode {
namespace {

// Turns a failed load into a DecodeError that keeps the loader's reason, so the callers below can
// pass it straight up through KZ_TRY.
[[nodiscard]] DecodeResult<const plugins::HeifTable*> heif_table() {
    auto table = plugin::load<plugins::HeifTable>("heif");
    if (!table) return std::unexpected(DecodeError::msg(plugin::unavailable("HEIF", table.error())));
    return *table;
}

}  // namespace

namespace heif {

[[nodiscard]] DecodeResult<DecodedImage> decode(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                                CancelRef cancel) {
    auto table = KZ_TRY(heif_table());
    // The table field is declared as decltype(&heif::decode), so a change to this signature
    // changes the table's layout contract too, and the plugin must be rebuilt with it.
    return table->decode(bytes, fit, cancel);
}

[[nodiscard]] DecodeResult<DecodedImage> decode_sdr(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                                    std::string_view label, CancelRef cancel) {
    auto table = KZ_TRY(heif_table());
    return table->decode_sdr(bytes, fit, label, cancel);
}

[[nodiscard]] DecodeResult<DecodedImage> decode_hdr(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                                    std::string_view label, CancelRef cancel) {
    auto table = KZ_TRY(heif_table());
    return table->decode_hdr(bytes, fit, label, cancel);
}

}  // namespace heif

namespace plugins {

// Loads the table directly instead of through heif_table(), because an optional has no room for
// the load error.
std::optional<exif::ExifBlock> heif_exif_block(std::span<const std::uint8_t> file) {
    auto table = plugin::load<HeifTable>("heif");
    if (!table) return std::nullopt;
    return (*table)->exif_block(file);
}

}  // namespace plugins

const HeifDecoder& HeifDecoder::instance() {
    static const HeifDecoder decoder;
    return decoder;
}

// Looks only at the brand, without loading the plugin, so a file can be claimed here and still
// fail in decode() when the plugin is unavailable.
bool HeifDecoder::can_decode(std::span<const std::uint8_t> bytes) const {
    return isobmff::isobmff_brand(bytes).has_value();
}

DecodeResult<DecodedImage> HeifDecoder::decode(const DecodeRequest& request) const {
    auto table = KZ_TRY(heif_table());
    // The table's decoder must be the plugin's own object; pointing it at this proxy would make
    // the call recurse.
    return table->decoder->decode(request);
}

}  // namespace kz::decode

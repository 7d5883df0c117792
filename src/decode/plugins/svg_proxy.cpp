// SVG as the rest of the program sees it: everything runs in kz_svg.so.
#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

namespace kz::decode {
namespace {

std::string svg_unavailable(const std::string& why) { return plugin::unavailable("SVG", why); }

}  // namespace

namespace svg {

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> gunzip(std::span<const std::uint8_t> bytes,
                                                                           std::size_t limit) {
    auto table = plugin::load<plugins::SvgTable>("svg");
    if (!table) return std::unexpected(svg_unavailable(table.error()));
    return (*table)->gunzip(bytes, limit);
}

float fit_scale(float w, float h, std::optional<FitBox> fit) {
    auto table = plugin::load<plugins::SvgTable>("svg");
    if (!table) return 1.0f;  // nothing is drawn without the plugin anyway
    return (*table)->fit_scale(w, h, fit);
}

[[nodiscard]] DecodeResult<DecodedImage> decode(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit) {
    auto table = plugin::load<plugins::SvgTable>("svg");
    if (!table) return std::unexpected(DecodeError::msg(svg_unavailable(table.error())));
    return (*table)->decode(bytes, fit);
}

}  // namespace svg

const SvgDecoder& SvgDecoder::instance() {
    static const SvgDecoder decoder;
    return decoder;
}

}  // namespace kz::decode

// The colour transforms are worked out with lcms2 in kz_lcms.so, loaded when the first picture with colour
// information arrives: a plain JPEG never asks for it. Without the plugin pictures are shown as sRGB.
#include "decode/color_transform.h"

#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

namespace kz::decode {
namespace {

const plugins::LcmsTable* lcms() {
    auto table = plugin::load<plugins::LcmsTable>("lcms");
    return table ? *table : nullptr;
}

}  // namespace

std::expected<void, std::string> colour_management_available() {
    auto table = plugin::load<plugins::LcmsTable>("lcms");
    if (!table) return std::unexpected("Colour management is not available: " + table.error());
    return {};
}

ColorTransform ColorTransform::from_profile(void* lcms_profile) {
    const auto* table = lcms();
    return table ? table->from_profile(lcms_profile) : identity();
}

ColorTransform ColorTransform::from_icc(std::span<const std::uint8_t> icc) {
    if (icc.empty()) return identity();
    const auto* table = lcms();
    return table ? table->from_icc(icc) : identity();
}

ColorTransform ColorTransform::from_cicp(std::uint8_t primaries, std::uint8_t transfer, std::uint8_t matrix,
                                         bool full_range) {
    const auto* table = lcms();
    return table ? table->from_cicp(primaries, transfer, matrix, full_range) : identity();
}

}  // namespace kz::decode

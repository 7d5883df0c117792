// The JPEG XL decoder as the rest of the program sees it: claims by signature here, decodes in kz_jxl.so.
#include <cstring>

#include "common/plugin_loader.h"
#include "common/try.h"
#include "decode/plugins/tables.h"

namespace kz::decode {

namespace jxl {

bool is_jxl(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kContainer[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0x0A) return true;
    return bytes.size() >= 12 && std::memcmp(bytes.data(), kContainer, 12) == 0;
}

[[nodiscard]] DecodeResult<DecodedImage> decode(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                                CancelRef cancel) {
    auto table = plugin::load<plugins::JxlTable>("jxl");
    if (!table) return std::unexpected(DecodeError::msg(plugin::unavailable("JPEG XL", table.error())));
    return (*table)->decode(bytes, fit, cancel);
}

}  // namespace jxl

const JxlDecoder& JxlDecoder::instance() {
    static const JxlDecoder decoder;
    return decoder;
}

}  // namespace kz::decode

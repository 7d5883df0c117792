// AVIF image sequences as the animation decoder sees them: read in kz_avif.so.
#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

namespace kz::decode::animation {

[[nodiscard]] DecodeResult<ContainerInfo> read_avif_frames(std::span<const std::uint8_t> bytes, FrameSink& sink) {
    auto table = plugin::load<plugins::AvifTable>("avif");
    if (!table) return std::unexpected(DecodeError::msg(plugin::unavailable("AVIF", table.error())));
    return (*table)->read_avif_frames(bytes, sink);
}

}  // namespace kz::decode::animation

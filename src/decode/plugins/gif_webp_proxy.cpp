// GIF and WebP pictures and animations as the raster and animation decoders see them: read in
// kz_gif.so and kz_webp.so, so that a JPEG never maps giflib or libwebp.
#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

namespace kz::decode::raster {

[[nodiscard]] ReadResult<RgbaPixels> read_gif(std::span<const std::uint8_t> file, std::uint64_t limit,
                                              CancelRef cancel) {
    auto table = plugin::load<plugins::GifTable>("gif");
    if (!table) return read_fail(plugin::unavailable("GIF", table.error()));
    return (*table)->read_gif(file, limit, cancel);
}

[[nodiscard]] ReadResult<RgbaPixels> read_webp(std::span<const std::uint8_t> file, std::uint64_t limit,
                                               CancelRef cancel) {
    auto table = plugin::load<plugins::WebpTable>("webp");
    if (!table) return read_fail(plugin::unavailable("WebP", table.error()));
    return (*table)->read_webp(file, limit, cancel);
}

}  // namespace kz::decode::raster

namespace kz::decode::animation {

[[nodiscard]] DecodeResult<ContainerInfo> read_gif_frames(std::span<const std::uint8_t> bytes, FrameSink& sink) {
    auto table = plugin::load<plugins::GifTable>("gif");
    if (!table) return std::unexpected(DecodeError::msg(plugin::unavailable("GIF", table.error())));
    return (*table)->read_gif_frames(bytes, sink);
}

[[nodiscard]] DecodeResult<ContainerInfo> read_webp_frames(std::span<const std::uint8_t> bytes, FrameSink& sink) {
    auto table = plugin::load<plugins::WebpTable>("webp");
    if (!table) return std::unexpected(DecodeError::msg(plugin::unavailable("WebP", table.error())));
    return (*table)->read_webp_frames(bytes, sink);
}

}  // namespace kz::decode::animation

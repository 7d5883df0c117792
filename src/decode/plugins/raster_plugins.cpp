// TIFF and OpenEXR pictures as the raster decoder sees them: read in kz_tiff.so and kz_exr.so.
#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

namespace kz::decode::raster {

ReadResult<RgbaPixels> read_tiff(std::span<const std::uint8_t> file, std::uint64_t limit, CancelRef cancel) {
    auto table = plugin::load<plugins::TiffTable>("tiff");
    if (!table) return read_fail(plugin::unavailable("TIFF", table.error()));
    return (*table)->read_tiff(file, limit, cancel);
}

ReadResult<LinearPixels> read_exr(std::span<const std::uint8_t> file, std::uint64_t limit) {
    auto table = plugin::load<plugins::ExrTable>("exr");
    if (!table) return read_fail(plugin::unavailable("OpenEXR", table.error()));
    return (*table)->read_exr(file, limit);
}

}  // namespace kz::decode::raster

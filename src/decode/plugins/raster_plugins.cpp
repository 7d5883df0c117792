// TIFF, OpenEXR and DDS pictures as the raster decoder sees them: read in kz_tiff.so, kz_exr.so and
// kz_dds.so.
#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

namespace kz::decode::raster {

// The limit and the cancel flag are only forwarded; nothing on this side checks them.
[[nodiscard]] ReadResult<RgbaPixels> read_tiff(std::span<const std::uint8_t> file, std::uint64_t limit,
                                               CancelRef cancel) {
    auto table = plugin::load<plugins::TiffTable>("tiff");
    // A failed load comes back as an ordinary read failure, so callers can tell it from a bad file
    // only by the message.
    if (!table) return read_fail(plugin::unavailable("TIFF", table.error()));
    return (*table)->read_tiff(file, limit, cancel);
}

// Takes no cancel flag, so a caller cannot stop this read through its arguments, and returns
// LinearPixels where the other two return RgbaPixels.
[[nodiscard]] ReadResult<LinearPixels> read_exr(std::span<const std::uint8_t> file, std::uint64_t limit) {
    auto table = plugin::load<plugins::ExrTable>("exr");
    if (!table) return read_fail(plugin::unavailable("OpenEXR", table.error()));
    return (*table)->read_exr(file, limit);
}

[[nodiscard]] ReadResult<RgbaPixels> read_dds(std::span<const std::uint8_t> file, std::uint64_t limit,
                                              CancelRef cancel) {
    auto table = plugin::load<plugins::DdsTable>("dds");
    if (!table) return read_fail(plugin::unavailable("DDS", table.error()));
    // The first dereference unwraps the load result, the arrow then follows the table pointer.
    return (*table)->read_dds(file, limit, cancel);
}

}  // namespace kz::decode::raster

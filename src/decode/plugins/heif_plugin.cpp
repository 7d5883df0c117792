// kz_heif.so: the HEIF decoder and the reading of a HEIF file's Exif item, with libheif.
#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

namespace kz::decode::plugins {
namespace {

struct HeifContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};

// An HEIF "Exif" item starts with a big-endian count of bytes to skip to the TIFF header (usually the 6
// of "Exif\0\0"); some writers set it to 0 and keep the prefix anyway.
std::optional<exif::ExifBlock> exif_from_heif(std::span<const std::uint8_t> file) {
    std::unique_ptr<heif_context, HeifContextFree> ctx(heif_context_alloc());
    if (!ctx) return std::nullopt;
    if (heif_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* raw_handle = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &raw_handle).code != heif_error_Ok) return std::nullopt;
    std::unique_ptr<heif_image_handle, HeifHandleFree> handle(raw_handle);
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) < 1) return std::nullopt;
    const std::size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
    if (size < 4 || size > (std::size_t{1} << 30)) return std::nullopt;
    std::vector<std::uint8_t> data(size);
    if (heif_image_handle_get_metadata(handle.get(), id, data.data()).code != heif_error_Ok) return std::nullopt;
    const std::uint32_t skip = std::uint32_t(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
    if (skip > size - 4) return std::nullopt;
    std::size_t start = 4 + std::size_t{skip};
    if (size - start >= 6 && std::memcmp(data.data() + start, "Exif\0\0", 6) == 0) start += 6;
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(start));
    return exif::ExifBlock::owned(std::move(data));
}

}  // namespace
}  // namespace kz::decode::plugins

KZ_PLUGIN_TABLE {
    using namespace kz::decode;
    static const plugins::HeifTable table{&HeifDecoder::instance(), &heif::decode, &heif::decode_sdr,
                                          &heif::decode_hdr, &plugins::exif_from_heif};
    return &table;
}

#include "decode/raster/stb_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "common/try.h"

// stb_image is compiled here with only the two formats it serves, no stdio, and no assert: its asserts
// guard argument checks that this file already makes, and a failed one would end the process.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_TGA
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#define STBI_ASSERT(x) ((void)0)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace kz::decode::raster {
namespace {

struct StbFree {
    void operator()(void* p) const { stbi_image_free(p); }
};

struct Info {
    int width = 0;
    int height = 0;
};

// The image's size from its header, before anything is allocated.
[[nodiscard]] ReadResult<Info> probe(std::string_view format, std::span<const std::uint8_t> file) {
    if (file.size() > INT_MAX) return read_fail(std::string(format) + ": file too large");
    Info info;
    int comp = 0;
    if (!stbi_info_from_memory(file.data(), static_cast<int>(file.size()), &info.width, &info.height, &comp))
        return read_fail(std::string(format) + ": " + stbi_failure_reason());
    if (info.width <= 0 || info.height <= 0)
        return read_fail(std::string(format) + ": bad geometry " + std::to_string(info.width) + "x" +
                         std::to_string(info.height));
    return info;
}

// The 8-bit RGBA result of stbi_load, checked against the size the probe promised.
[[nodiscard]] ReadResult<RgbaPixels> load_rgba8(std::string_view format, std::span<const std::uint8_t> file,
                                                const Info& info, std::uint64_t limit) {
    KZ_TRY(checked_size(format, info.width, info.height, 4, limit));
    int w = 0, h = 0, comp = 0;
    std::unique_ptr<stbi_uc, StbFree> data(
        stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &comp, 4));
    if (!data) return read_fail(std::string(format) + ": " + stbi_failure_reason());
    if (w != info.width || h != info.height) return read_fail(std::string(format) + ": size changed while reading");
    RgbaPixels out = KZ_TRY(allocate_rgba(format, info.width, info.height, limit, false));  // copied whole below
    std::memcpy(out.pixels.data(), data.get(), out.pixels.size());
    return out;
}

}  // namespace

ReadResult<RgbaPixels> read_tga(std::span<const std::uint8_t> file, std::uint64_t limit) {
    const Info info = KZ_TRY(probe("tga", file));
    // A run-length packet (a count byte and at least one pixel byte) covers at most 128 pixels, and the
    // reader fills missing data with zeros: a tiny file claiming a huge image would be decoded in full.
    if (std::uint64_t(info.width) * std::uint64_t(info.height) > std::uint64_t{file.size()} * 64)
        return read_fail("tga: " + std::to_string(file.size()) + " bytes cannot hold a " + std::to_string(info.width) +
                         "x" + std::to_string(info.height) + " image");
    return load_rgba8("tga", file, info, limit);
}

ReadResult<LinearPixels> read_radiance_hdr(std::span<const std::uint8_t> file, std::uint64_t limit) {
    const Info info = KZ_TRY(probe("hdr", file));
    // The reader decodes to 32-bit floats: that buffer is the one the limit must hold.
    const std::size_t bytes = KZ_TRY(checked_size("hdr", info.width, info.height, 16, limit));
    int w = 0, h = 0, comp = 0;
    std::shared_ptr<float> data(stbi_loadf_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &comp, 4),
                                StbFree{});
    if (!data) return read_fail(std::string("hdr: ") + stbi_failure_reason());
    if (w != info.width || h != info.height) return read_fail("hdr: size changed while reading");
    LinearPixels out;
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    out.bytes = bytes;
    const std::size_t row_floats = std::size_t{out.width} * 4;
    out.row = [data = data.get(), row_floats](std::uint32_t y, float* row) {
        std::memcpy(row, data + y * row_floats, row_floats * sizeof(float));
    };
    out.storage = std::move(data);
    return out;
}

}  // namespace kz::decode::raster

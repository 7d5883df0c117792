// The whole decode entry, as the viewer calls it: the file's name routes it (extension tables, the
// leading-byte dispatch, both fallbacks) and every decoder may be reached, including one decoder
// handing embedded data to another. The input's first byte picks the name: below 0xF0 one of the
// names in the table, else a name of (byte & 0x0F) bytes taken from the input. The next byte picks the
// fit box and the preview flag; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "decode/decode_entry.h"
#include "decode/pixel_format.h"

namespace {

constexpr std::string_view kNames[] = {
    "a.jpg", "a.png", "a.gif", "a.webp", "a.bmp", "a.ico",  "a.dds", "a.pnm", "a.ppm", "a.ff",
    "a.tga", "a.hdr", "a.exr", "a.qoi",  "a.tif", "a.psd",  "a.svg", "a.svgz", "a.heic", "a.avif",
    "a.jxl", "a.cr2", "a.dng", "a.nef",  "a.bin", "noname",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::string name;
    std::size_t at = 1;
    if (data[0] < 0xF0) {
        name = kNames[data[0] % std::size(kNames)];
    } else {
        const std::size_t n = data[0] & 0x0F;
        if (size < 1 + n + 1) return 0;
        name.assign(reinterpret_cast<const char*>(data + 1), n);
        at += n;
    }
    const std::uint8_t mode = data[at++];
    std::optional<kz::decode::FitBox> fit;
    if (mode & 1) fit = kz::decode::FitBox{64, 64};
    if (mode & 2) fit = kz::decode::FitBox{1, 300};
    const bool allow_preview = mode & 4;
    const std::span<const std::uint8_t> bytes(data + at, size - at);

    auto image = kz::decode::decode_named_bytes(name, bytes, fit, allow_preview);
    if (!image) return 0;
    const std::size_t bpp = image->pixel_format == kz::decode::PixelFormat::Rgba16F ? 8 : 4;
    if (image->pixels.size() != std::size_t{image->width} * image->height * bpp) __builtin_trap();
    return 0;
}

/*
 * Turns the bytes of a DDS file into 8-bit RGBA pixels. read_dds checks the signature and the
 * fixed header, then uses the pixel format to pick one of two decoders: decode_blocks hands
 * compressed data to squish, decode_masked unpacks pixels with channel masks. A DX10 extension,
 * when present, is consumed first and its format mapped onto the same two decoders. Both get
 * whatever follows the headers, compare its length with what the top level needs before
 * allocating, and ignore bytes beyond that.
 */
#include "decode/raster/dds_reader.h"

#include <squish.h>

#include <string>

#include "common/byte_reader.h"
#include "common/try.h"

namespace kz::decode::raster {
namespace {

// The first character lands in the low byte, so the result compares directly with a little-endian
// read: 'D', 'X', 'T', '1' gives 0x31545844. Going through uint8_t keeps a negative char from
// sign-extending over the other bytes.
constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 | std::uint32_t(std::uint8_t(c)) << 16 |
           std::uint32_t(std::uint8_t(d)) << 24;
}

// Counts the header without the four signature bytes before it.
constexpr std::uint32_t kHeaderSize = 124;
constexpr std::uint32_t kPixelFormatSize = 32;
// Pixel format flags.
constexpr std::uint32_t kAlphaPixels = 0x1;
constexpr std::uint32_t kFourCc = 0x4;
constexpr std::uint32_t kRgb = 0x40;
constexpr std::uint32_t kLuminance = 0x20000;

// The DX10 extension's formats that are read.
enum DxgiFormat : std::uint32_t {
    kR8G8B8A8Unorm = 28,
    kR8G8B8A8UnormSrgb = 29,
    kBc1Unorm = 71,
    kBc1UnormSrgb = 72,
    kBc2Unorm = 74,
    kBc2UnormSrgb = 75,
    kBc3Unorm = 77,
    kBc3UnormSrgb = 78,
    kB8G8R8A8Unorm = 87,
    kB8G8R8X8Unorm = 88,
    kB8G8R8A8UnormSrgb = 91,
    kB8G8R8X8UnormSrgb = 93,
};

[[nodiscard]] std::unexpected<std::string> dds_fail(std::string what) { return read_fail("dds: " + std::move(what)); }

// Lowest byte first, the reverse of fourcc. Bytes outside printable ASCII become '?', so a damaged
// code cannot put control characters into the error message.
std::string fourcc_text(std::uint32_t code) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(code >> (8 * i));
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

// An uncompressed layout: bits per pixel and the four channel masks.
struct MaskedLayout {
    // The field order matters: the DX10 cases in read_dds fill this by position as bits, r, g, b,
    // a.
    std::uint32_t bits = 0;
    std::uint32_t r = 0, g = 0, b = 0, a = 0;
    bool luminance = false;
};

[[nodiscard]] ReadResult<RgbaPixels> decode_blocks(std::span<const std::uint8_t> data, std::uint32_t width,
                                                   std::uint32_t height, int squish_flags, std::uint64_t limit) {
    const std::uint64_t block_bytes = (squish_flags & squish::kDxt1) ? 8 : 16;
    // Blocks cover 4x4 pixels and partial ones are stored whole, so each side rounds up: 5x3 in
    // DXT1 is 2 * 1 blocks of 8 bytes, 16 in all.
    const std::uint64_t needed = (std::uint64_t{width} + 3) / 4 * ((std::uint64_t{height} + 3) / 4) * block_bytes;
    // squish takes a bare pointer with no length, so this test is what keeps it inside the data.
    if (needed > data.size())
        return dds_fail("block data truncated: " + std::to_string(width) + "x" + std::to_string(height) + " needs " +
                        std::to_string(needed) + " bytes, " + std::to_string(data.size()) + " present");
    RgbaPixels out = KZ_TRY(allocate_rgba("dds", width, height, limit, false));  // every block is written
    squish::DecompressImage(out.pixels.data(), static_cast<int>(width), static_cast<int>(height), data.data(),
                            squish_flags);
    return out;
}

[[nodiscard]] ReadResult<RgbaPixels> decode_masked(std::span<const std::uint8_t> data, std::uint32_t width,
                                                   std::uint32_t height, const MaskedLayout& layout,
                                                   std::uint64_t limit, CancelRef cancel) {
    if (layout.bits != 8 && layout.bits != 16 && layout.bits != 24 && layout.bits != 32)
        return dds_fail("unsupported bit count " + std::to_string(layout.bits));
    const std::uint64_t bytes_per_pixel = layout.bits / 8;
    const std::uint64_t needed = std::uint64_t{width} * height * bytes_per_pixel;
    if (needed > data.size())
        return dds_fail("pixel data truncated: " + std::to_string(width) + "x" + std::to_string(height) + " needs " +
                        std::to_string(needed) + " bytes, " + std::to_string(data.size()) + " present");
    RgbaPixels out = KZ_TRY(allocate_rgba("dds", width, height, limit, false));  // every pixel is written
    const MaskChannel r(layout.r), g(layout.g), b(layout.b), a(layout.a);
    const std::uint8_t* src = data.data();
    std::uint8_t* dst = out.pixels.data();
    const std::size_t count = std::size_t{width} * height;
    CancelCheck check(cancel);
    for (std::size_t i = 0; i < count; ++i, src += bytes_per_pixel, dst += 4) {
        if (check.stop_after(1)) return read_cancelled("dds");
        std::uint32_t v = 0;
        // Builds the pixel in little-endian order: the 24-bit bytes 11 22 33 (hex) become
        // 0x332211. Reading bytewise also avoids a four-byte load that would run past the end on
        // the last 24-bit pixel.
        for (std::uint64_t k = 0; k < bytes_per_pixel; ++k) v |= std::uint32_t{src[k]} << (8 * k);
        // Grey files describe their single channel with the red mask; the green and blue masks are
        // ignored.
        if (layout.luminance) {
            dst[0] = dst[1] = dst[2] = r.extract(v);
        } else {
            dst[0] = r.extract(v);
            dst[1] = g.extract(v);
            dst[2] = b.extract(v);
        }
        // The alpha mask is 0 here for the X8 formats and for files without kAlphaPixels.
        dst[3] = a.extract(v, 255);
    }
    return out;
}

}  // namespace

ReadResult<RgbaPixels> read_dds(std::span<const std::uint8_t> file, std::uint64_t limit, CancelRef cancel) {
    ByteReader in(file);
    auto trunc = [](const std::string& e) { return dds_fail("header truncated: " + e); };
    auto magic = in.u32_le();
    if (!magic || *magic != fourcc('D', 'D', 'S', ' ')) return dds_fail("missing DDS signature");
    auto header = in.take(kHeaderSize);
    if (!header) return trunc(header.error());
    // The reads from h are dereferenced unchecked because take has already secured 124 bytes and
    // the last field used, the alpha mask, ends at 72 + 32 = 104. Offsets in h exclude the
    // signature.
    ByteReader h(*header);
    const std::uint32_t size = *h.u32_le();
    (void)h.skip(4);  // flags: writers fill them unreliably; the fields are read regardless
    // Height is stored before width.
    const std::uint32_t height = *h.u32_le();
    const std::uint32_t width = *h.u32_le();
    if (size != kHeaderSize) return dds_fail("header size " + std::to_string(size) + ", expected 124");
    if (width == 0 || height == 0)
        return dds_fail("bad geometry " + std::to_string(width) + "x" + std::to_string(height));
    (void)h.seek(72);  // the pixel format
    const std::uint32_t pf_size = *h.u32_le();
    const std::uint32_t pf_flags = *h.u32_le();
    const std::uint32_t code = *h.u32_le();
    MaskedLayout layout;
    layout.bits = *h.u32_le();
    layout.r = *h.u32_le();
    layout.g = *h.u32_le();
    layout.b = *h.u32_le();
    layout.a = *h.u32_le();
    if (pf_size != kPixelFormatSize) return dds_fail("pixel format size " + std::to_string(pf_size) + ", expected 32");

    // A four-character code takes precedence over the other flags; the bit count and masks read
    // above then go unused.
    if (pf_flags & kFourCc) {
        switch (code) {
            case fourcc('D', 'X', 'T', '1'):
                return decode_blocks(in.rest(), width, height, squish::kDxt1, limit);
            case fourcc('D', 'X', 'T', '3'):
                return decode_blocks(in.rest(), width, height, squish::kDxt3, limit);
            case fourcc('D', 'X', 'T', '5'):
                return decode_blocks(in.rest(), width, height, squish::kDxt5, limit);
            case fourcc('D', 'X', '1', '0'):
                // Leaves only this inner switch, continuing with the extension header below.
                break;
            default:
                return dds_fail("unsupported four-character code " + fourcc_text(code));
        }
        // These 20 bytes sit between header and pixels, so they must be taken before in.rest() is
        // called; the data then starts at 4 + 124 + 20 = 148. Only the first field, the format, is
        // used.
        auto dx10 = in.take(20);
        if (!dx10) return trunc(dx10.error());
        const std::uint32_t format = *ByteReader(*dx10).u32_le();
        switch (format) {
            case kBc1Unorm:
            // The sRGB variants share the plain formats' path, with no colour conversion here.
            case kBc1UnormSrgb:
                return decode_blocks(in.rest(), width, height, squish::kDxt1, limit);
            case kBc2Unorm:
            case kBc2UnormSrgb:
                return decode_blocks(in.rest(), width, height, squish::kDxt3, limit);
            case kBc3Unorm:
            case kBc3UnormSrgb:
                return decode_blocks(in.rest(), width, height, squish::kDxt5, limit);
            case kR8G8B8A8Unorm:
            case kR8G8B8A8UnormSrgb:
                // Masks apply to the little-endian value, so red, the first byte in memory, is
                // 0xFF.
                return decode_masked(in.rest(), width, height, {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u}, limit, cancel);
            case kB8G8R8A8Unorm:
            case kB8G8R8A8UnormSrgb:
                return decode_masked(in.rest(), width, height, {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, limit, cancel);
            case kB8G8R8X8Unorm:
            case kB8G8R8X8UnormSrgb:
                return decode_masked(in.rest(), width, height, {32, 0xFF0000, 0xFF00, 0xFF, 0}, limit, cancel);
            default:
                return dds_fail("unsupported DXGI format " + std::to_string(format));
        }
    }
    // Reached only without a four-character code, since each case of the format switch returns.
    // Luminance wins if kRgb is set too.
    if (pf_flags & kLuminance) {
        layout.luminance = true;
    } else if (!(pf_flags & kRgb)) {
        return dds_fail("unsupported pixel format flags " + std::to_string(pf_flags));
    }
    // Without the flag, a nonzero alpha mask in the header is disregarded.
    if (!(pf_flags & kAlphaPixels)) layout.a = 0;
    return decode_masked(in.rest(), width, height, layout, limit, cancel);
}

}  // namespace kz::decode::raster

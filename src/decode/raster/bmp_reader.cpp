#include "decode/raster/bmp_reader.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/byte_reader.h"
#include "common/try.h"

namespace kz::decode::raster {
namespace {

using Bytes = std::span<const std::uint8_t>;

enum Compression : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitfields = 3,
    kJpeg = 4,
    kPng = 5,
    kAlphaBitfields = 6,
};

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kOs2V2HeaderSize = 64;

struct Color {
    std::uint8_t r = 0, g = 0, b = 0;
};

// What the bitmap header says, plus where its tables end.
struct Dib {
    std::uint32_t header_size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // colour rows only (an icon's header counts the mask rows too)
    bool top_down = false;
    std::uint16_t bits = 0;
    std::uint32_t compression = kRgb;
    MaskChannel r, g, b, a;
    std::vector<Color> palette;
    std::size_t tables_end = 0;  // offset just past the header, masks and palette
};

[[nodiscard]] std::unexpected<std::string> bmp_fail(std::string what) { return read_fail("bmp: " + std::move(what)); }

// Reads the header at `at` with its masks and palette. `icon` halves the height and defaults 32-bit
// pixels to carry alpha.
[[nodiscard]] ReadResult<Dib> parse_dib(Bytes bytes, std::size_t at, bool icon) {
    ByteReader in(bytes);
    auto wrap = [](std::string e) { return "bmp: header truncated: " + e; };
    if (auto s = in.seek(at); !s) return read_fail(wrap(s.error()));
    Dib dib;
    auto size = in.u32_le();
    if (!size) return read_fail(wrap(size.error()));
    dib.header_size = *size;
    if (dib.header_size != kCoreHeaderSize && (dib.header_size < 16 || dib.header_size > 4096))
        return bmp_fail("unknown header size " + std::to_string(dib.header_size));
    auto header = in.take(dib.header_size - 4);
    if (!header) return read_fail(wrap(header.error()));

    // Fields past the end of a short header keep their defaults.
    std::array<std::uint8_t, 56> h{};
    std::copy_n(header->begin(), std::min<std::size_t>(header->size(), h.size()), h.begin());
    auto le16 = [&](std::size_t o) { return static_cast<std::uint16_t>(h[o] | h[o + 1] << 8); };
    auto le32 = [&](std::size_t o) {
        return std::uint32_t{h[o]} | std::uint32_t{h[o + 1]} << 8 | std::uint32_t{h[o + 2]} << 16 |
               std::uint32_t{h[o + 3]} << 24;
    };

    std::int64_t width = 0, height = 0;
    std::uint32_t colors_used = 0;
    if (dib.header_size == kCoreHeaderSize) {
        width = le16(0);
        height = le16(2);
        dib.bits = le16(6);
    } else {
        width = static_cast<std::int32_t>(le32(0));
        height = static_cast<std::int32_t>(le32(4));
        dib.bits = le16(10);
        dib.compression = le32(12);
        colors_used = le32(28);
    }
    if (dib.header_size == kOs2V2HeaderSize && (dib.compression == 3 || dib.compression == 4))
        return bmp_fail("OS/2 compression " + std::to_string(dib.compression) + " is not supported");
    if (height < 0) {
        dib.top_down = true;
        height = -height;
    }
    if (icon) height /= 2;
    if (width <= 0 || height <= 0)
        return bmp_fail("bad geometry " + std::to_string(width) + "x" + std::to_string(height));
    dib.width = static_cast<std::uint32_t>(width);
    dib.height = static_cast<std::uint32_t>(height);

    switch (dib.bits) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return bmp_fail("unsupported bit depth " + std::to_string(dib.bits));
    }
    switch (dib.compression) {
        case kRgb:
            break;
        case kRle8:
            if (dib.bits != 8) return bmp_fail("RLE8 needs 8 bits per pixel, not " + std::to_string(dib.bits));
            break;
        case kRle4:
            if (dib.bits != 4) return bmp_fail("RLE4 needs 4 bits per pixel, not " + std::to_string(dib.bits));
            break;
        case kBitfields:
        case kAlphaBitfields:
            if (dib.bits != 16 && dib.bits != 32)
                return bmp_fail("bit fields need 16 or 32 bits per pixel, not " + std::to_string(dib.bits));
            break;
        default:
            return bmp_fail("compression " + std::to_string(dib.compression) + " is not supported");
    }

    if (dib.compression == kBitfields || dib.compression == kAlphaBitfields) {
        std::uint32_t masks[4] = {};
        if (dib.header_size >= 52) {
            for (int i = 0; i < 3; ++i) masks[i] = le32(36 + 4 * i);
            if (dib.header_size >= 56) masks[3] = le32(48);
        } else {
            // Version 3 headers keep the masks just after the header.
            const int count = dib.compression == kAlphaBitfields ? 4 : 3;
            for (int i = 0; i < count; ++i) {
                auto m = in.u32_le();
                if (!m) return read_fail("bmp: colour masks truncated: " + m.error());
                masks[i] = *m;
            }
        }
        dib.r = MaskChannel(masks[0]);
        dib.g = MaskChannel(masks[1]);
        dib.b = MaskChannel(masks[2]);
        dib.a = MaskChannel(masks[3]);
    } else if (dib.bits == 16) {
        dib.r = MaskChannel(0x7C00);
        dib.g = MaskChannel(0x03E0);
        dib.b = MaskChannel(0x001F);
    } else if (dib.bits == 32) {
        dib.r = MaskChannel(0x00FF0000);
        dib.g = MaskChannel(0x0000FF00);
        dib.b = MaskChannel(0x000000FF);
        // The fourth byte of a plain 32-bit bitmap is padding; icons store alpha there.
        if (icon) dib.a = MaskChannel(0xFF000000);
    }

    if (dib.bits <= 8) {
        const std::size_t max_colors = std::size_t{1} << dib.bits;
        std::size_t count = colors_used == 0 ? max_colors : std::min<std::size_t>(colors_used, max_colors);
        const std::size_t entry = dib.header_size == kCoreHeaderSize ? 3 : 4;
        // A short palette reads what is there; missing entries stay black.
        count = std::min(count, in.remaining() / entry);
        dib.palette.resize(max_colors);
        for (std::size_t i = 0; i < count; ++i) {
            auto e = *in.take(entry);
            dib.palette[i] = {e[2], e[1], e[0]};
        }
    }
    dib.tables_end = in.position();
    return dib;
}

std::size_t output_row(const Dib& dib, std::uint32_t file_row) {
    return dib.top_down ? file_row : dib.height - 1 - file_row;
}

void put_index(const Dib& dib, RgbaPixels& out, std::uint32_t x, std::uint32_t file_row, std::uint32_t index) {
    if (x >= dib.width || file_row >= dib.height) return;
    const Color c = dib.palette[index];
    std::uint8_t* p = out.pixels.data() + (output_row(dib, file_row) * dib.width + x) * 4;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = 255;
}

// Run-length data: pixels it never reaches (after a delta or an early end) stay transparent.
bool decode_rle(const Dib& dib, Bytes data, RgbaPixels& out, CancelCheck& check) {
    const bool four = dib.compression == kRle4;
    std::uint32_t x = 0, y = 0;
    std::size_t i = 0;
    while (i + 1 < data.size() && y < dib.height) {
        const std::uint32_t count = data[i];
        const std::uint32_t value = data[i + 1];
        i += 2;
        if (count > 0) {
            for (std::uint32_t k = 0; k < count && x < dib.width; ++k, ++x) {
                const std::uint32_t index = four ? (k % 2 == 0 ? value >> 4 : value & 0x0F) : value;
                put_index(dib, out, x, y, index);
            }
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
            if (check.stop_after(dib.width)) return false;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // move right and up
            if (i + 1 >= data.size()) break;
            x += data[i];
            y += data[i + 1];
            i += 2;
        } else {  // a literal run of `value` pixels, padded to an even byte count
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            if (bytes > data.size() - i) break;
            for (std::uint32_t k = 0; k < value; ++k, ++x) {
                const std::uint8_t byte = data[i + (four ? k / 2 : k)];
                const std::uint32_t index = four ? (k % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte;
                put_index(dib, out, x, y, index);
            }
            i += bytes + (bytes % 2);
        }
    }
    return true;
}

// Run-length data moves at most 255 pixels right per 2 bytes (a run or the x of a delta) and 255 rows
// down per 4 (the y of a delta), and paints at most 255 pixels per 2 bytes (a run); what it leaves
// stays transparent. Above 16 megapixels a canvas the data cannot reach across, or whose pixels past
// those 16 million it could not paint, is a header's claim, not a picture: a 1 KB file claiming 5 x 16
// million pixels cost 2.6 s and 320 MB to clear and scale before anything was drawn, and 1.4 KB that
// reached every corner of 2309 x 47363 by deltas cost 0.9 s and 440 MB.
constexpr std::uint64_t kSparseFloorPixels = std::uint64_t{16} << 20;

[[nodiscard]] ReadResult<void> check_rle_reach(const Dib& dib, Bytes data) {
    const std::uint64_t area = std::uint64_t{dib.width} * dib.height;
    if (area <= kSparseFloorPixels) return {};
    const std::uint64_t columns = (data.size() / 2 + 1) * 255;
    const std::uint64_t rows = (data.size() / 4 + 1) * 255;
    const std::uint64_t painted = data.size() / 2 * 255;
    if (dib.width <= columns && dib.height <= rows && area - kSparseFloorPixels <= painted) return {};
    return bmp_fail("run-length data of " + std::to_string(data.size()) + " bytes cannot cover " +
                    std::to_string(dib.width) + "x" + std::to_string(dib.height) + " pixels");
}

std::uint64_t row_stride(const Dib& dib) { return (std::uint64_t{dib.width} * dib.bits + 31) / 32 * 4; }

// Plain rows must all be present; checked before the output is allocated.
[[nodiscard]] ReadResult<void> check_rows(const Dib& dib, Bytes data) {
    const std::uint64_t last_row = (std::uint64_t{dib.width} * dib.bits + 7) / 8;
    // The final row's padding is often missing; every other row must be whole.
    const std::uint64_t needed = row_stride(dib) * (dib.height - 1) + last_row;
    if (needed > data.size())
        return bmp_fail("pixel data truncated: " + std::to_string(dib.width) + "x" + std::to_string(dib.height) +
                        " needs " + std::to_string(needed) + " bytes, " + std::to_string(data.size()) + " present");
    return {};
}

// Writes every pixel from rows that check_rows accepted; false when the flag stopped it.
bool decode_rows(const Dib& dib, Bytes data, RgbaPixels& out, CancelCheck& check) {
    const std::uint64_t stride = row_stride(dib);
    const unsigned bytes_per_pixel = dib.bits / 8;
    for (std::uint32_t row = 0; row < dib.height; ++row) {
        if (check.stop_after(dib.width)) return false;
        const std::uint8_t* src = data.data() + stride * row;
        std::uint8_t* dst = out.pixels.data() + output_row(dib, row) * dib.width * 4;
        for (std::uint32_t x = 0; x < dib.width; ++x, dst += 4) {
            if (dib.bits <= 8) {
                const unsigned per_byte = 8 / dib.bits;
                const unsigned shift = 8 - dib.bits * (1 + x % per_byte);
                const std::uint32_t index = (src[x / per_byte] >> shift) & ((1u << dib.bits) - 1);
                const Color c = dib.palette[index];
                dst[0] = c.r, dst[1] = c.g, dst[2] = c.b, dst[3] = 255;
                continue;
            }
            const std::uint8_t* s = src + std::size_t{x} * bytes_per_pixel;
            if (dib.bits == 24) {
                dst[0] = s[2], dst[1] = s[1], dst[2] = s[0], dst[3] = 255;
                continue;
            }
            const std::uint32_t v = dib.bits == 16 ? std::uint32_t{s[0]} | std::uint32_t{s[1]} << 8
                                                   : std::uint32_t{s[0]} | std::uint32_t{s[1]} << 8 |
                                                         std::uint32_t{s[2]} << 16 | std::uint32_t{s[3]} << 24;
            dst[0] = dib.r.extract(v);
            dst[1] = dib.g.extract(v);
            dst[2] = dib.b.extract(v);
            dst[3] = dib.a.extract(v, 255);
        }
    }
    return true;
}

bool alpha_all_zero(const RgbaPixels& image) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        if (image.pixels[i] != 0) return false;
    return true;
}

void make_opaque(RgbaPixels& image) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
}

[[nodiscard]] ReadResult<RgbaPixels> decode_dib(const Dib& dib, Bytes pixel_data, std::uint64_t limit,
                                                CancelRef cancel) {
    CancelCheck check(cancel);
    // Run-length data may skip pixels (deltas, an early end of bitmap): those stay transparent black,
    // so only that output is cleared. Plain rows write every pixel.
    if (dib.compression == kRle4 || dib.compression == kRle8) {
        if (std::uint64_t{dib.width} * dib.height * 4 <= limit) KZ_TRY_VOID(check_rle_reach(dib, pixel_data));
        RgbaPixels out = KZ_TRY(allocate_rgba("bmp", dib.width, dib.height, limit, true));
        if (!decode_rle(dib, pixel_data, out, check)) return read_cancelled("bmp");
        return out;
    }
    KZ_TRY_VOID(check_rows(dib, pixel_data));
    RgbaPixels out = KZ_TRY(allocate_rgba("bmp", dib.width, dib.height, limit, false));
    if (!decode_rows(dib, pixel_data, out, check)) return read_cancelled("bmp");
    return out;
}

}  // namespace

ReadResult<RgbaPixels> read_bmp(std::span<const std::uint8_t> file, std::uint64_t limit, CancelRef cancel) {
    ByteReader in(file);
    auto magic = in.take(2);
    if (!magic || (*magic)[0] != 'B' || (*magic)[1] != 'M') return bmp_fail("missing BM signature");
    if (file.size() < kFileHeaderSize) return bmp_fail("file header truncated");
    const Dib dib = KZ_TRY(parse_dib(file, kFileHeaderSize, false));
    (void)in.skip(8);
    std::uint64_t offset = *in.u32_le();
    // Some writers leave the offset at 0 or point it into the header; the data then follows the tables.
    if (offset < dib.tables_end) offset = dib.tables_end;
    if (offset > file.size())
        return bmp_fail("pixel data offset " + std::to_string(offset) + " lies past the end of the " +
                        std::to_string(file.size()) + "-byte file");
    RgbaPixels out = KZ_TRY(decode_dib(dib, file.subspan(offset), limit, cancel));
    // Writers that declare an alpha mask but leave it empty mean an opaque picture.
    if (dib.a.present() && alpha_all_zero(out)) make_opaque(out);
    return out;
}

ReadResult<RgbaPixels> read_icon_bitmap(std::span<const std::uint8_t> entry, std::uint64_t limit) {
    const Dib dib = KZ_TRY(parse_dib(entry, 0, true));
    if (dib.compression == kRle4 || dib.compression == kRle8)
        return bmp_fail("icon bitmaps cannot be run-length coded");
    Bytes data = entry.subspan(dib.tables_end);
    RgbaPixels out = KZ_TRY(decode_dib(dib, data, limit, nullptr));

    const bool own_alpha = dib.a.present() && !alpha_all_zero(out);
    if (own_alpha) return out;
    // The AND mask: one bit a pixel, rows padded to 32 bits, in the colour rows' order; a set bit is
    // transparent. An entry without a mask is shown opaque.
    const std::uint64_t color_stride = (std::uint64_t{dib.width} * dib.bits + 31) / 32 * 4;
    const std::uint64_t mask_stride = (std::uint64_t{dib.width} + 31) / 32 * 4;
    const std::uint64_t mask_at = color_stride * dib.height;
    make_opaque(out);
    if (mask_at > data.size() || mask_stride * dib.height > data.size() - mask_at) return out;
    for (std::uint32_t row = 0; row < dib.height; ++row) {
        const std::uint8_t* mask = data.data() + mask_at + mask_stride * row;
        std::uint8_t* dst = out.pixels.data() + output_row(dib, row) * dib.width * 4;
        for (std::uint32_t x = 0; x < dib.width; ++x)
            if (mask[x / 8] & (0x80 >> (x % 8))) dst[x * 4 + 3] = 0;
    }
    return out;
}

}  // namespace kz::decode::raster

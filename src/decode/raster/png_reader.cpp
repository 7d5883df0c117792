#include "decode/raster/png_reader.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>

#include "common/try.h"

namespace kz::decode::raster {
namespace {

// Everything libpng's callbacks touch. Plain data only: libpng's errors longjmp back to the setjmp in
// the two small functions below, and nothing between them and the callbacks may need a destructor.
struct PngSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    char message[200];
};

void on_error(png_structp png, png_const_charp message) {
    auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(source->message, sizeof source->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->size - source->pos) png_error(png, "file truncated");
    std::memcpy(out, source->data + source->pos, length);
    source->pos += length;
}

// Reads the chunks up to the first image data. 0 on a libpng error.
int read_info(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return 0;
    png_read_info(png, info);
    return 1;
}

// Sets up the conversion to 8-bit RGBA; libpng sizes its row buffers here. The number of passes over the
// rows (7 for an interlaced file, else 1), or 0 on a libpng error.
int start_rows(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return 0;
    png_set_expand(png);    // palette to RGB, gray below 8 bits to 8, tRNS to alpha
    png_set_scale_16(png);  // 16-bit samples rounded to 8
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return passes;
}

// Rows [first, first + count) of the current pass. 0 on a libpng error.
int read_rows(png_structp png, png_bytepp rows, png_uint_32 count) {
    if (setjmp(png_jmpbuf(png))) return 0;
    png_read_rows(png, rows, nullptr, count);
    return 1;
}

// Output read between two looks at the cancel flag: a few milliseconds of inflating and unfiltering.
constexpr std::uint64_t kBytesPerLook = std::uint64_t{512} << 10;

struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// The compressed image data in the file: the lengths of its IDAT chunks, as far as the chunks can be
// walked. Deflate expands at most 1032 to 1, which bounds what the data can hold.
std::uint64_t idat_bytes(std::span<const std::uint8_t> file) {
    std::uint64_t total = 0;
    for (std::size_t pos = 8; pos + 8 <= file.size();) {
        const std::uint64_t length =
            std::uint64_t{file[pos]} << 24 | file[pos + 1] << 16 | file[pos + 2] << 8 | file[pos + 3];
        if (std::memcmp(file.data() + pos + 4, "IDAT", 4) == 0) total += length;
        if (std::memcmp(file.data() + pos + 4, "IEND", 4) == 0) break;
        if (length > file.size() - pos - 8) {
            if (std::memcmp(file.data() + pos + 4, "IDAT", 4) == 0) total -= length - (file.size() - pos - 8);
            break;
        }
        pos += 12 + static_cast<std::size_t>(length);
    }
    return total;
}

constexpr std::uint64_t kDeflateMaxRatio = 1032;

}  // namespace

ReadResult<RgbaPixels> read_png(std::span<const std::uint8_t> file, std::uint64_t limit, CancelRef cancel) {
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) return read_fail("png: missing PNG signature");
    PngSource source{file.data(), file.size(), 0, {}};
    PngRead read;
    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, on_error, on_warning);
    if (!read.png) return read_fail("png: cannot create the decoder");
    read.info = png_create_info_struct(read.png);
    if (!read.info) return read_fail("png: cannot create the decoder");
    png_set_read_fn(read.png, &source, on_read);
    // libpng's header limits are kept at the cap (a side can be no longer than the cap allows with the
    // other side 1); each size is checked again below before libpng sizes a row buffer.
    const std::uint64_t side_limit = std::min<std::uint64_t>(limit / 4, 0x7FFFFFFF);
    png_set_user_limits(read.png, static_cast<png_uint_32>(side_limit), static_cast<png_uint_32>(side_limit));
    if (!read_info(read.png, read.info)) return read_fail(std::string("png: ") + source.message);

    const std::uint32_t width = png_get_image_width(read.png, read.info);
    const std::uint32_t height = png_get_image_height(read.png, read.info);
    KZ_TRY(checked_size("png", width, height, 4, limit));
    // A tiny file claiming a huge image fails here, before its pixels cost anything.
    const std::uint64_t bits =
        std::uint64_t{png_get_bit_depth(read.png, read.info)} * png_get_channels(read.png, read.info);
    const std::uint64_t least_raw = std::uint64_t{width} * height * bits / 8;
    const std::uint64_t compressed = idat_bytes(file);
    if (compressed * kDeflateMaxRatio < least_raw)
        return read_fail("png: " + std::to_string(compressed) + " bytes of image data cannot hold a " +
                         std::to_string(width) + "x" + std::to_string(height) + " image");
    const int passes = start_rows(read.png, read.info);
    if (passes == 0) return read_fail(std::string("png: ") + source.message);
    RgbaPixels out = KZ_TRY(allocate_rgba("png", width, height, limit, false));  // every row is read
    if (png_get_rowbytes(read.png, read.info) != std::size_t{width} * 4) return read_fail("png: unexpected row size");
    std::vector<png_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = out.pixels.data() + std::size_t{y} * width * 4;
    // Every pass reads every row (libpng fills in the pixels an interlaced pass carries).
    const auto rows_per_look =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kBytesPerLook / (std::uint64_t{width} * 4)));
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < height; y += rows_per_look) {
            if (cancel_raised(cancel)) return read_fail(std::string("png: ") + kCancelledText);
            const std::uint32_t count = std::min(rows_per_look, height - y);
            if (!read_rows(read.png, rows.data() + y, count)) return read_fail(std::string("png: ") + source.message);
        }
    }

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_size = 0;
    if (png_get_iCCP(read.png, read.info, &name, &compression, &profile, &profile_size) == PNG_INFO_iCCP && profile)
        out.icc.assign(profile, profile + profile_size);
    return out;
}

}  // namespace kz::decode::raster

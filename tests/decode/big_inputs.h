/*
 * Builds PNG, 16-bit TIFF, DNG, JPEG XL and WebP pictures whose samples all come from one
 * deterministic function, so a given size yields the same samples on each run. Each maker fills
 * rows or a whole frame with noise(), drives the format's library and returns the encoded bytes.
 * An empty vector means that a step the maker checks has failed. The PNG, JPEG XL and WebP makers
 * write straight to memory, while the two TIFF-based ones write a temporary file, read it back and
 * remove it.
 */
#pragma once
// Large stills made in the process for the cancellation tests and benchmark: noisy enough that each codec
// has real work per pixel, written with the formats' own libraries.

#include <jxl/encode.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <csetjmp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace kz::decode::testing::big {

using Bytes = std::vector<std::uint8_t>;

// Cheap pseudo-random samples: enough entropy that every codec has real work per pixel.
inline std::uint8_t noise(std::uint32_t x, std::uint32_t y, int c) {
    // Three products are XORed, since * binds tighter than ^, and the unsigned arithmetic may
    // wrap. Without the + 1 on y and c, the sample at (0, 0, 0) would hash to 0.
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 1) * 0x85EBCA77u ^ static_cast<std::uint32_t>(c + 1) * 0xC2B2AE3Du;
    // Folds high bits into the low ones, as only the low seven bits are used below. Unmixed, those
    // would repeat every 128 pixels along a row. For x=10, y=20, c=1 the gradient gives 110 / 2 =
    // 55 and the noise adds 0 to 127; the largest possible sum is 127 + 127 = 254, which fits a
    // byte.
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    // Half smooth gradient, half noise: compresses somewhat, decodes slowly.
    return static_cast<std::uint8_t>(((x + y * 3 + c * 40) & 0xFF) / 2 + (h & 0x7F));
}

// libpng calls this for each piece of output; the io pointer is the Bytes object that make_png
// registered, and pieces are appended in order.
inline void append_png(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

inline Bytes make_png(std::uint32_t width, std::uint32_t height) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports a fatal error by jumping back to this point with a non-zero value, which is
    // why the png calls below have no checks of their own.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append_png, nullptr);
    // The fastest zlib level, together with a single fixed row filter below, spares libpng the
    // search for the best filter on each row.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(std::size_t{width} * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = noise(x, y, c);
        png_write_row(png, row.data());
    }
    // Writes the closing chunk, so it has to come before the structs are destroyed.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// 16-bit RGB in deflated strips of 16 rows, as scanners and editors write them.
inline Bytes make_tiff16(std::uint32_t width, std::uint32_t height) {
    // The process id keeps test programs running side by side off each other's file. Two calls
    // within one process share the name.
    const auto path = std::filesystem::temp_directory_path() / ("kz_cancel_" + std::to_string(::getpid()) + ".tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // Has to follow the compression tag: libtiff knows this setting only once the deflate codec
    // has been selected.
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<std::uint16_t> row(std::size_t{width} * 3);
    // Multiplying by 257 repeats the byte in both halves of the 16-bit sample: 0x80 becomes
    // 0x8080, and the largest noise value, 254, becomes 65278.
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<std::uint16_t>(noise(x, y, c) * 257);
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    // Closing flushes the last strip and writes the directory, so the file can be read back only
    // after this.
    TIFFClose(tif);
    std::ifstream in(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return file;
}

// A camera RAW as a DNG: 16-bit samples of an RGGB mosaic, uncompressed, in strips. LibRaw demosaics it.
inline Bytes make_dng(std::uint32_t width, std::uint32_t height) {
    const auto path = std::filesystem::temp_directory_path() / ("kz_cancel_" + std::to_string(::getpid()) + ".dng");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return {};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    TIFFSetField(tif, TIFFTAG_MAKE, "Test");
    TIFFSetField(tif, TIFFTAG_MODEL, "Mosaic");
    const std::uint16_t repeat[2] = {2, 2};
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    // The count is passed because the pattern starts with a zero byte, so its length could not be
    // found as for a C string.
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, "\x00\x01\x01\x02");
    const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Test Mosaic");
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, identity);
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    std::vector<std::uint16_t> row(width);
    for (std::uint32_t y = 0; y < height; ++y) {
        // The channel passed to noise() follows the mosaic: 0 on even columns of even rows, 2 on
        // odd columns of odd rows, 1 on the other two. Samples reach at most 254 * 64 = 16256.
        for (std::uint32_t x = 0; x < width; ++x) row[x] = static_cast<std::uint16_t>(noise(x, y, (x & 1) + (y & 1)) * 64);
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    std::ifstream in(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return file;
}

// Takes everything a closed encoder has to give into `out`; the encoder's last status.
inline JxlEncoderStatus jxl_output(JxlEncoder* enc, Bytes& out) {
    out.resize(1 << 16);
    std::uint8_t* next = out.data();
    std::size_t avail = out.size();
    JxlEncoderStatus status;
    while ((status = JxlEncoderProcessOutput(enc, &next, &avail)) == JXL_ENC_NEED_MORE_OUTPUT) {
        // Growing the vector may move it, so the write position is kept as an offset and rebuilt.
        // If 65,000 of 65,536 bytes are used, the new size is 131,072 and 66,072 remain available.
        const std::size_t used = next - out.data();
        out.resize(out.size() * 2);
        next = out.data() + used;
        avail = out.size() - used;
    }
    // Cuts off the unused tail, so the size is exactly what the encoder wrote.
    out.resize(next - out.data());
    return status;
}

inline Bytes make_jxl(std::uint32_t width, std::uint32_t height) {
    std::unique_ptr<JxlEncoder, decltype(&JxlEncoderDestroy)> enc(JxlEncoderCreate(nullptr), &JxlEncoderDestroy);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = width;
    info.ysize = height;
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    // Lets the encoder convert to its own colour space, which suits the lossy distance set below.
    info.uses_original_profile = JXL_FALSE;
    if (JxlEncoderSetBasicInfo(enc.get(), &info) != JXL_ENC_SUCCESS) return {};
    JxlColorEncoding color;
    JxlColorEncodingSetToSRGB(&color, JXL_FALSE);
    JxlEncoderSetColorEncoding(enc.get(), &color);
    // The settings belong to the encoder and go away with it, so they are not freed here.
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 3);
    JxlEncoderSetFrameDistance(settings, 1.0f);
    std::vector<std::uint8_t> samples(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) samples[(std::size_t{y} * width + x) * 3 + c] = noise(x, y, c);
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderAddImageFrame(settings, &format, samples.data(), samples.size()) != JXL_ENC_SUCCESS) return {};
    // Announces that no more frames follow, which the encoder must know before jxl_output can
    // drain it to the end.
    JxlEncoderCloseInput(enc.get());
    Bytes out;
    if (jxl_output(enc.get(), out) != JXL_ENC_SUCCESS) return {};
    return out;
}

inline Bytes make_webp(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) rgb[(std::size_t{y} * width + x) * 3 + c] = noise(x, y, c);
    WebPConfig config;
    WebPPicture picture;
    // Both calls write defaults into the structs, so the fields have to be set after them.
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return {};
    config.method = 0;
    config.quality = 80;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    if (!WebPPictureImportRGB(&picture, rgb.data(), static_cast<int>(width * 3))) return {};
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool ok = WebPEncode(&config, &picture) != 0;
    WebPPictureFree(&picture);
    // The bytes are copied out before the writer's memory is released below; a failed encode gives
    // an empty result.
    Bytes out = ok ? Bytes(writer.mem, writer.mem + writer.size) : Bytes{};
    WebPMemoryWriterClear(&writer);
    return out;
}

}  // namespace kz::decode::testing::big

/*
 * Checks decode_format on files made during the test, either by the format libraries' own encoders
 * or byte by byte with ByteBuilder. The writers return a whole file as Bytes, and the tests
 * compare the decoded size, pixels, label, colour transform and peak with what was put in. A
 * second group declares huge sizes in tiny files and expects a particular refusal text. The TIFF
 * and EXR writers go through fixed file names in one scratch folder, so two calls of the same
 * writer must not overlap. The last test asks RasterImageDecoder which leading bytes it claims.
 */
#include "decode/raster/raster_image_decoder.h"

#include <ImfRgbaFile.h>
#include <ImfTiledRgbaFile.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include "../anim_fixtures.h"
#include "../icc_fixture.h"
#include "byte_builder.h"
#include "decode/color_transform.h"

namespace kz::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::ByteBuilder;
using test::pixel_at;
using test::Rgba;
using testing::display_p3_icc;

// ---- fixture writers --------------------------------------------------------------------------------

// A private folder for fixtures that must be files, made on first use and removed at exit.
std::filesystem::path scratch_dir() {
    // A function-local static: the constructor runs on the first call and the destructor at normal
    // program exit, so every fixture of one run shares the folder.
    static const struct Scratch {
        std::filesystem::path dir;
        Scratch() {
            std::string tmpl = (std::filesystem::temp_directory_path() / "kz_raster_test_XXXXXX").string();
            // mkdtemp overwrites the XXXXXX in place, so it needs the string's own writable
            // buffer. On failure dir stays empty, which the check below reports and the destructor
            // skips.
            if (::mkdtemp(tmpl.data())) dir = tmpl;
        }
        ~Scratch() {
            std::error_code ec;
            // The error_code overload reports failure without throwing; an exception leaving a
            // destructor would end the program.
            if (!dir.empty()) std::filesystem::remove_all(dir, ec);
        }
    } scratch;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
    // a path.
    EXPECT_FALSE(scratch.dir.empty()) << "cannot make a scratch folder";
    return scratch.dir;
}

// A file that cannot be opened gives an empty result, not an error, so a failed fixture shows up
// later as a decode failure.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A bare TIFF-structured EXIF block holding one Orientation field.
Bytes exif_orientation(std::uint16_t value) {
    ByteBuilder b;
    // Little-endian TIFF header, then a directory at offset 8 with one entry. The entry's value
    // field is four bytes wide, so the 16-bit value is followed by two zero bytes; the last
    // u32le(0) says that no further directory follows.
    b.text("II").u16le(42).u32le(8).u16le(1).u16le(274).u16le(3).u32le(1).u16le(value).u16le(0).u32le(0);
    return b.bytes;
}

// libpng hands over the output in pieces of varying size; appending each one to the vector
// registered with png_set_write_fn rebuilds the file in order.
void png_write_to(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// 16-bit RGBA PNG of `samples` (width * height * 4 values), with an iCCP profile and an eXIf chunk when given.
bool write_png_16(Bytes& out, std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t>& samples,
                  const Bytes& icc, const Bytes& exif) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so a failed write returns false; callers
    // assert on the result before decoding `out`.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, png_write_to, nullptr);
    png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!icc.empty()) png_set_iCCP(png, info, "p3", 0, icc.data(), static_cast<png_uint_32>(icc.size()));
    if (!exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), const_cast<png_bytep>(exif.data()));
    png_write_info(png, info);
    // Eight bytes a pixel: four samples of two bytes.
    std::vector<std::uint8_t> row(width * 8);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t i = 0; i < width * 4; ++i) {
            const std::uint16_t v = samples[y * width * 4 + i];
            // PNG stores 16-bit samples high byte first, so the split is done by hand and does not
            // depend on the host's byte order: 32768 becomes 0x80, 0x00.
            row[i * 2] = static_cast<std::uint8_t>(v >> 8);
            row[i * 2 + 1] = static_cast<std::uint8_t>(v);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// An 8-bit RGBA TIFF with unassociated alpha, an orientation tag and an optional ICC profile.
Bytes write_tiff(std::uint32_t width, std::uint32_t height, const Bytes& rgba, std::uint16_t orientation,
                 const Bytes& icc) {
    // One fixed name, overwritten by each call; this works because the file is read back into
    // memory before the function returns.
    const auto path = scratch_dir() / "fixture.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    // Declares the fourth sample as straight alpha. Without this tag a reader has no statement of
    // what the extra sample means, and the straight-alpha test would prove nothing.
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    // Only the tag changes with the orientation; the rows are written as given, so turning them is
    // left wholly to the decoder.
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    if (!icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    for (std::uint32_t y = 0; y < height; ++y)
        TIFFWriteScanline(tif, const_cast<std::uint8_t*>(rgba.data() + y * width * 4), y, 0);
    // Closing writes out the image directory, so it has to come before read_file, or the bytes
    // would not form a complete TIFF.
    TIFFClose(tif);
    return read_file(path);
}

// A lossless WebP with ICCP and EXIF chunks when given.
Bytes write_webp(std::uint32_t width, std::uint32_t height, const Bytes& rgba, const Bytes& icc, const Bytes& exif) {
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                                                    static_cast<int>(width * 4), &encoded);
    // The encoder allocated `encoded`; this WebPData only points at it.
    WebPData image{encoded, size};
    WebPMux* mux = WebPMuxNew();
    // The final 1 makes the mux copy the image, which is why the encoder's buffer can be freed on
    // the next line. The chunks below are copied the same way.
    WebPMuxSetImage(mux, &image, 1);
    WebPFree(encoded);
    if (!icc.empty()) {
        WebPData chunk{icc.data(), icc.size()};
        WebPMuxSetChunk(mux, "ICCP", &chunk, 1);
    }
    if (!exif.empty()) {
        WebPData chunk{exif.data(), exif.size()};
        WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    WebPMuxAssemble(mux, &assembled);
    // The assembled buffer belongs to libwebpmux, so its bytes are copied out before WebPDataClear
    // frees them.
    Bytes out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

int gif_write_to(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    // giflib takes the return value as the number of bytes written; anything less than `size`
    // would count as a write error.
    return size;
}

// One image of a GIF, placed at (left, top) on the screen. `indices` holds width * height palette
// indices in top-to-bottom order even when `interlaced` is set, as write_gif does the reordering.
// A negative `transparent` means that no index is transparent.
struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> indices;
    int transparent = -1;
    bool interlaced = false;  // rows stored in the four passes of 8, 8, 4 and 2
};

// A GIF89a of `frames` over a screen of width x height, with a four-colour global palette.
Bytes write_gif(int width, int height, const std::vector<GifColorType>& palette, const std::vector<GifFrame>& frames) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_write_to, &error);
    // The version is part of the header that EGifPutScreenDesc writes, so it must be set before
    // that call.
    EGifSetGifVersion(gif, true);
    // GifMakeMapObject accepts only a power of two as the number of colours; the four-entry
    // palettes used here meet that.
    ColorMapObject* colors = GifMakeMapObject(static_cast<int>(palette.size()), palette.data());
    EGifPutScreenDesc(gif, width, height, 8, 0, colors);
    for (const auto& f : frames) {
        // The four payload bytes are the flags, whose lowest bit turns transparency on, a delay of
        // 10 hundredths of a second in two little-endian bytes, and the transparent index. The
        // block applies to the next image, so it is written ahead of the image descriptor.
        const GifByteType gce[4] = {static_cast<GifByteType>(f.transparent >= 0 ? 1 : 0), 10, 0,
                                    static_cast<GifByteType>(f.transparent >= 0 ? f.transparent : 0)};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, nullptr);
        // giflib writes lines in the order it gets them, so the interlaced order is worked out
        // here. Eleven rows go out as 0, 8, then 4, then 2, 6, 10, then 1, 3, 5, 7, 9; without
        // interlacing the single pass is 0 to 10.
        std::vector<int> rows;
        for (auto [start, step] : f.interlaced ? std::vector<std::pair<int, int>>{{0, 8}, {4, 8}, {2, 4}, {1, 2}}
                                               : std::vector<std::pair<int, int>>{{0, 1}})
            for (int y = start; y < f.height; y += step) rows.push_back(y);
        for (int y : rows) EGifPutLine(gif, const_cast<GifPixelType*>(f.indices.data() + y * f.width), f.width);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(colors);
    return out;
}

// A lossless animated WebP whose frames are each filled with one colour, 100 ms apiece.
Bytes write_animated_webp(int width, int height, const std::vector<Rgba>& colors) {
    std::vector<Bytes> frames;
    for (const Rgba& color : colors) {
        // The reference is used only until the next emplace_back, which may move the vector's
        // elements.
        Bytes& rgba = frames.emplace_back();
        for (int i = 0; i < width * height; ++i) rgba.insert(rgba.end(), color.begin(), color.end());
    }
    return testing::make_webp(width, height, frames, std::vector<int>(colors.size(), 100));
}

// Serves both stb writers, HDR and TGA; `context` is the Bytes they fill, and each call appends
// one piece.
void stb_append(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

// An OpenEXR file of half-float RGBA; tiled when `tile` is non-zero. The data window starts at `origin`.
Bytes write_exr(int width, int height, const std::vector<Imf::Rgba>& pixels, int tile, Imath::V2i origin = {0, 0}) {
    const auto path = scratch_dir() / "fixture.exr";
    // Both corners of an EXR window are inclusive, hence the -1: a 2 x 2 image at (5, -3) spans
    // (5, -3) to (6, -2).
    const Imath::Box2i window(origin, origin + Imath::V2i(width - 1, height - 1));
    Imf::Header header(window, window);
    if (tile == 0) {
        Imf::RgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGBA);
        // OpenEXR finds pixel (x, y) at base + x + y * width using window coordinates, so the base
        // is moved back by the origin. For (5, -3) and width 2 the base is data + 1, and the first
        // pixel lands at data + 1 + 5 - 6 = data.
        file.setFrameBuffer(pixels.data() - origin.x - origin.y * width, 1, width);
        file.writePixels(height);
    } else {
        Imf::TiledRgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGBA, tile, tile, Imf::ONE_LEVEL);
        file.setFrameBuffer(pixels.data() - origin.x - origin.y * width, 1, width);
        // Tile ranges are inclusive too. In both branches `file` is destroyed at the closing
        // brace, which finishes the file before read_file opens it.
        file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
    }
    return read_file(path);
}

// ---- tests --------------------------------------------------------------------------------------------

TEST(DecodeFormat, SixteenBitPngKeepsItsProfileButNotItsExifOrientation) {
    const Bytes icc = display_p3_icc();
    // 2 x 1: (65535, 32768, 0, 65535) and (0, 0, 65535, 32768).
    Bytes png;
    // Orientation 6 is a quarter turn, so applying it would give 1 x 2; the size checks below
    // therefore show that it was ignored.
    ASSERT_TRUE(write_png_16(png, 2, 1, {65535, 32768, 0, 65535, 0, 0, 65535, 32768}, icc, exif_orientation(6)));
    auto image = decode_format(png, RasterFormat::Png, std::nullopt);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->format, "PNG");
    EXPECT_EQ(image->width, 2u) << "a PNG's eXIf orientation is not applied";
    EXPECT_EQ(image->height, 1u);
    EXPECT_EQ(image->pixels, (Rgba{255, 128, 0, 255, 0, 0, 255, 128}));
    EXPECT_EQ(image->color, ColorTransform::from_icc(icc));
    // Keeps the line above meaningful: if the fixture's profile were read as identity, an image
    // without any profile would pass it as well.
    EXPECT_NE(image->color, ColorTransform::identity());
    EXPECT_EQ(image->pixel_format, PixelFormat::Rgba8);
}

TEST(DecodeFormat, TiffIsTurnedOnceAndKeepsStraightAlpha) {
    const Bytes icc = display_p3_icc();
    // 2 x 1, stored left to right: a half-transparent red, then opaque blue.
    const Bytes rgba = {200, 0, 0, 128, 0, 0, 255, 255};
    struct Case {
        std::uint16_t orientation;
        std::uint32_t width, height;
        Rgba first;  // the top-left pixel after orientation
    };
    // The stored row is red, blue. Mirroring puts blue first, and doing it twice would bring red
    // back. Turning counter-clockwise (8) lifts the right-hand pixel to the top, while turning
    // clockwise (6) lifts the left-hand one.
    const Case cases[] = {
        {1, 2, 1, {200, 0, 0, 128}},
        {2, 2, 1, {0, 0, 255, 255}},  // mirrored once: libtiff must not mirror it again
        {8, 1, 2, {0, 0, 255, 255}},  // turned a quarter counter-clockwise
        {6, 1, 2, {200, 0, 0, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        auto image = decode_format(write_tiff(2, 1, rgba, c.orientation, icc), RasterFormat::Tiff, std::nullopt);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->format, "TIFF");
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        const Rgba first = pixel_at(image->pixels, image->width, 0, 0);
        // A tolerance of 1 allows for a trip through premultiplied alpha: 200 at alpha 128 becomes
        // 100, and dividing back gives 199. A red left premultiplied, at 100, would still fail.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(first[k], c.first[k], 1) << "component " << k;
        EXPECT_EQ(image->color, ColorTransform::from_icc(icc));
    }
}

TEST(DecodeFormat, WebPTakesItsProfileAndOrientation) {
    const Bytes icc = display_p3_icc();
    // The first alpha is 40 and not 0, because libwebp's simple lossless encoder may change the
    // colour of fully transparent pixels, and the exact comparison below would then fail.
    const Bytes rgba = {10, 20, 30, 40, 50, 60, 70, 255};  // 2 x 1, lossless
    auto plain = decode_format(write_webp(2, 1, rgba, {}, {}), RasterFormat::WebP, std::nullopt);
    ASSERT_TRUE(plain) << plain.error().to_string();
    EXPECT_EQ(plain->format, "WebP");
    EXPECT_EQ(plain->pixels, rgba) << "straight alpha, exactly as stored";
    EXPECT_EQ(plain->color, ColorTransform::identity());

    auto tagged = decode_format(write_webp(2, 1, rgba, icc, exif_orientation(6)), RasterFormat::WebP, std::nullopt);
    ASSERT_TRUE(tagged) << tagged.error().to_string();
    EXPECT_EQ(tagged->width, 1u);
    EXPECT_EQ(tagged->height, 2u);
    // The source size is expected after orientation as well: the stored image is one row high, the
    // reported source two.
    EXPECT_EQ(tagged->source_height, 2u);
    EXPECT_EQ(pixel_at(tagged->pixels, 1, 0, 0), (Rgba{10, 20, 30, 40}));
    EXPECT_EQ(tagged->color, ColorTransform::from_icc(icc));
}

TEST(DecodeFormat, AnimationsShowTheirFirstFrame) {
    // Entries are red, green, blue, so index 1 is blue, 2 is red and 3 is green.
    const std::vector<GifColorType> palette = {{0, 0, 0}, {0, 0, 255}, {255, 0, 0}, {0, 255, 0}};
    // Frame one is all red and frame two all blue, so a red pixel proves that the second frame was
    // not drawn.
    auto gif = write_gif(3, 2, palette, {{0, 0, 3, 2, {2, 2, 2, 2, 2, 2}}, {0, 0, 3, 2, {1, 1, 1, 1, 1, 1}}});
    auto image = decode_format(gif, RasterFormat::Gif, std::nullopt);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->format, "GIF");
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(pixel_at(image->pixels, 3, 2, 1), (Rgba{255, 0, 0, 255}));

    // A first frame smaller than the screen, with a transparent colour: the rest of the screen is clear.
    auto framed = write_gif(3, 2, palette, {{1, 1, 2, 1, {1, 0}, 0}});
    auto clear = decode_format(framed, RasterFormat::Gif, std::nullopt);
    ASSERT_TRUE(clear) << clear.error().to_string();
    // Clear for two different reasons: (0, 0) lies outside the frame, while (2, 1) below is inside
    // it but uses the transparent index 0. Between them, (1, 1) has index 1, blue.
    EXPECT_EQ(pixel_at(clear->pixels, 3, 0, 0)[3], 0);
    EXPECT_EQ(pixel_at(clear->pixels, 3, 1, 1), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(pixel_at(clear->pixels, 3, 2, 1)[3], 0);

    // Interlaced rows land where they belong; a frame reaching past the screen is cut at its edges.
    GifFrame laced{1, 0, 2, 11, {}, -1, true};
    // Rows cycle through indices 1, 2, 3, so neighbours differ and a misplaced row shows. Taken in
    // stored order, the second row would be source row 8, index 3, where row 1 has index 2.
    for (int y = 0; y < 11; ++y) laced.indices.insert(laced.indices.end(), 2, static_cast<std::uint8_t>(y % 3 + 1));
    auto interlaced = decode_format(write_gif(3, 11, palette, {laced}), RasterFormat::Gif, std::nullopt);
    ASSERT_TRUE(interlaced) << interlaced.error().to_string();
    for (std::uint32_t y = 0; y < 11; ++y) {
        SCOPED_TRACE(y);
        // The frame starts at x = 1, so column 0 is never painted, and column 2 is the frame's
        // last one.
        EXPECT_EQ(pixel_at(interlaced->pixels, 3, 0, y)[3], 0);
        const GifColorType c = palette[y % 3 + 1];
        EXPECT_EQ(pixel_at(interlaced->pixels, 3, 2, y), (Rgba{c.Red, c.Green, c.Blue, 255}));
    }
    // The frame covers x 1 to 4 and y 1 to 3 on a 3 x 2 screen, which leaves only (1, 1) and (2,
    // 1) visible. The image keeps the screen's size and does not grow to hold the frame.
    auto spilling = decode_format(write_gif(3, 2, palette, {{1, 1, 4, 3, std::vector<std::uint8_t>(12, 3)}}),
                                  RasterFormat::Gif, std::nullopt);
    ASSERT_TRUE(spilling) << spilling.error().to_string();
    EXPECT_EQ(spilling->width, 3u);
    EXPECT_EQ(spilling->height, 2u);
    EXPECT_EQ(pixel_at(spilling->pixels, 3, 0, 1)[3], 0);
    EXPECT_EQ(pixel_at(spilling->pixels, 3, 2, 0)[3], 0);
    EXPECT_EQ(pixel_at(spilling->pixels, 3, 1, 1), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(pixel_at(spilling->pixels, 3, 2, 1), (Rgba{0, 255, 0, 255}));

    auto webp = write_animated_webp(2, 2, {{0, 255, 0, 255}, {255, 0, 0, 255}});
    auto first = decode_format(webp, RasterFormat::WebP, std::nullopt);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(pixel_at(first->pixels, 2, 1, 1), (Rgba{0, 255, 0, 255}));
}

TEST(DecodeFormat, GifScreenFarLargerThanItsFileIsRefused) {
    const std::vector<GifColorType> palette = {{0, 0, 0}, {0, 0, 255}, {255, 0, 0}, {0, 255, 0}};
    // 50 bytes declaring a 51330 x 2048 screen around a 2 x 2 frame: 420 MB allocated, cleared and handed
    // on for four pixels.
    auto hostile = write_gif(51330, 2048, palette, {{0, 0, 2, 2, {1, 1, 1, 1}}});
    // Guards the fixture itself: the case means something only while the file stays tiny next to
    // the screen it declares.
    ASSERT_LT(hostile.size(), 100u);
    auto refused = decode_format(hostile, RasterFormat::Gif, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("51330 x 2048 is far larger than a file of"), std::string::npos)
        << refused.error().to_string();

    // Any file may have a screen of 4096 x 4096, and a larger one that its frame covers still reads.
    auto small_file = decode_format(write_gif(4096, 4096, palette, {{4094, 4094, 2, 2, {1, 1, 1, 1}}}),
                                    RasterFormat::Gif, std::nullopt);
    ASSERT_TRUE(small_file) << small_file.error().to_string();
    // The frame sits in the last 2 x 2 corner, so this pixel also shows that the offset was
    // applied on the full-size screen.
    EXPECT_EQ(pixel_at(small_file->pixels, 4096, 4095, 4095), (Rgba{0, 0, 255, 255}));
    // 17,600,000 pixels, just above the 16,777,216 of a 4096 x 4096 screen.
    const int w = 4400, h = 4000;
    std::vector<std::uint8_t> noise(std::size_t{w} * h);
    std::uint32_t state = 1;
    // Noise keeps LZW from shrinking the frame to almost nothing, so the file stays in proportion
    // to its screen. The unsigned arithmetic wraps by definition, the fixed start gives the same
    // data on each run, and the top two bits give an index of 0 to 3, matching the palette.
    for (auto& index : noise) state = state * 1664525u + 1013904223u, index = static_cast<std::uint8_t>(state >> 30);
    auto covered = write_gif(w, h, palette, {{0, 0, w, h, noise}});
    auto whole = decode_format(covered, RasterFormat::Gif, std::nullopt);
    ASSERT_TRUE(whole) << whole.error().to_string();
    const GifColorType last = palette[noise.back()];
    EXPECT_EQ(pixel_at(whole->pixels, w, w - 1, h - 1), (Rgba{last.Red, last.Green, last.Blue, 255}));
}

TEST(DecodeFormat, AnimatedWebPCanvasFarLargerThanItsFramesIsRefused) {
    // 140 bytes claiming a 16,121,872 x 16 canvas around two 16 x 16 frames: libwebp would allocate two
    // 1 GB canvases and compose them (25 s, 3 GB) for nothing to see.
    const std::string hex =
        "524946468400000057454250565038580a000000020000000f00f60f0000414e494d06000000ffffffff0000414e4d46"
        "280000000000000000000f00000f0000280000025650384c0f0000002f0fc003000710fd8ffe0722a2ff0100414e4d46"
        "280000000000000000000f00000f0000280000005650384c0f0000002f0fc003000710d1fffe0722a2ff0100";
    Bytes hostile;
    // Two hex digits make one byte.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        hostile.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    auto refused = decode_format(hostile, RasterFormat::WebP, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("far larger than its largest frame"), std::string::npos)
        << refused.error().to_string();

    // A canvas as large, drawn whole by its first frame, still reads.
    const int side = 4100;  // just over 16 Mi pixels
    // 4100 x 4100 is 16,810,000 pixels. make_webp gets full-canvas frames, so the size of the
    // canvas alone must not cause a refusal.
    auto whole = write_animated_webp(side, side, {{0, 0, 255, 255}, {255, 0, 0, 255}});
    auto first = decode_format(whole, RasterFormat::WebP, std::nullopt);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(pixel_at(first->pixels, first->width, first->width - 1, first->height - 1), (Rgba{0, 0, 255, 255}));
}

// The half floats of a decoded Rgba16F image, widened.
std::vector<float> halves_of(const DecodedImage& image) {
    // Two bytes for each half, so four values for each pixel. Widening to float is exact, which
    // lets the tests compare with ==.
    std::vector<float> out(image.pixels.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        _Float16 h;
        // The pixels are stored as plain bytes; memcpy reads a half from them without breaking
        // alignment or aliasing rules.
        std::memcpy(&h, image.pixels.data() + i * 2, 2);
        out[i] = static_cast<float>(h);
    }
    return out;
}

// Both formats hold linear light: they come out as linear half floats with values above 1.0 kept (once
// clamped to 8 bits and labelled sRGB, linear 0.5 showed as 128 instead of 188).
TEST(DecodeFormat, HighDynamicRangeFormatsStayLinear) {
    // Radiance HDR through stb: 2 x 1 of (2.0, 0.5, 0.0) and (0.25, 1.0, 8.0).
    const float hdr_pixels[] = {2.0f, 0.5f, 0.0f, 0.25f, 1.0f, 8.0f};
    Bytes hdr;
    ASSERT_TRUE(stbi_write_hdr_to_func(stb_append, &hdr, 2, 1, 3, hdr_pixels));
    auto radiance = decode_format(hdr, RasterFormat::Hdr, std::nullopt);
    ASSERT_TRUE(radiance) << radiance.error().to_string();
    EXPECT_EQ(radiance->format, "HDR");
    EXPECT_EQ(radiance->pixel_format, PixelFormat::Rgba16F);
    EXPECT_EQ(radiance->color, ColorTransform::identity());
    // The peak is the largest colour value in the image, here the blue of the second pixel.
    EXPECT_EQ(radiance->peak, 8.0f);
    // The source has three channels; the decoder fills in an alpha of 1.0.
    EXPECT_EQ(halves_of(*radiance), (std::vector<float>{2.0f, 0.5f, 0.0f, 1.0f, 0.25f, 1.0f, 8.0f, 1.0f}));

    auto fitted = decode_format(hdr, RasterFormat::Hdr, FitBox{1, 1});
    ASSERT_TRUE(fitted) << fitted.error().to_string();
    EXPECT_EQ(fitted->width, 1u);
    EXPECT_EQ(fitted->source_width, 2u);
    // One pixel of four halves is 8 bytes, so the scaled image is still half float; an 8-bit
    // result would have 4.
    EXPECT_EQ(fitted->pixels.size(), 8u);

    // The second pixel has blue 1.0 at alpha 0.5 and is expected back unchanged, so the colour
    // must be neither multiplied nor divided by alpha.
    const std::vector<Imf::Rgba> exr_pixels = {Imf::Rgba(4.0f, 0.5f, 0.0f, 1.0f), Imf::Rgba(0.0f, 0.0f, 1.0f, 0.5f),
                                               Imf::Rgba(1.0f, 1.0f, 1.0f, 1.0f), Imf::Rgba(0.0f, 0.0f, 0.0f, 0.0f)};
    struct Case {
        const char* what;
        int tile;
        Imath::V2i origin;
    };
    // The three layouts hold the same pixels and must decode alike. Tiles of 1 x 1 split the image
    // into four, and the shifted window must still put its own corner at the first output pixel.
    for (const Case& c : {Case{"scanlines", 0, {0, 0}}, Case{"tiles", 1, {0, 0}}, Case{"offset window", 0, {5, -3}}}) {
        SCOPED_TRACE(c.what);
        auto exr = decode_format(write_exr(2, 2, exr_pixels, c.tile, c.origin), RasterFormat::OpenExr, std::nullopt);
        ASSERT_TRUE(exr) << exr.error().to_string();
        EXPECT_EQ(exr->format, "EXR");
        EXPECT_EQ(exr->pixel_format, PixelFormat::Rgba16F);
        EXPECT_EQ(exr->peak, 4.0f);
        EXPECT_EQ(halves_of(*exr), (std::vector<float>{4, 0.5, 0, 1, 0, 0, 1, 0.5, 1, 1, 1, 1, 0, 0, 0, 0}));
    }
}

TEST(DecodeFormat, EveryFormatCarriesItsLabel) {
    Bytes tga;
    const std::uint8_t tga_pixels[] = {1, 2, 3, 4};
    ASSERT_TRUE(stbi_write_tga_to_func(stb_append, &tga, 1, 1, 4, tga_pixels));
    ByteBuilder qoi;  // one QOI_OP_RGBA pixel and the end marker
    qoi.text("qoif").u32be(1).u32be(1).u8(4).u8(0).raw({0xFF, 9, 8, 7, 6}).raw({0, 0, 0, 0, 0, 0, 0, 1});
    ByteBuilder farbfeld;
    farbfeld.text("farbfeld").u32be(1).u32be(1).u16be(0xFFFF).u16be(0).u16be(0).u16be(0xFFFF);
    // Sample 1 of maxval 2 is 127.5, which rounds to the 128 expected below.
    const Bytes pnm = {'P', '2', ' ', '1', ' ', '1', ' ', '2', ' ', '1'};
    ByteBuilder bmp;  // 1 x 1 at 24 bits: B, G, R and a padding byte
    // The pixels start at 54, after a 14-byte file header and a 40-byte info header; with the
    // 4-byte row the file is 58 bytes.
    bmp.text("BM").u32le(58).u32le(0).u32le(54).u32le(40).u32le(1).u32le(1).u16le(1).u16le(24).zeros(24);
    bmp.raw({3, 2, 1, 0});
    ByteBuilder ico;  // one 1 x 1 32-bit entry (height 2: colour and mask rows), opaque
    // The image starts at 22, after the 6-byte header and one 16-byte entry. Its 48 bytes are a
    // 40-byte info header, one 4-byte pixel and one 4-byte mask row.
    ico.u16le(0).u16le(1).u16le(1).u8(1).u8(1).u8(0).u8(0).u16le(1).u16le(32).u32le(48).u32le(22);
    ico.u32le(40).u32le(1).u32le(2).u16le(1).u16le(32).zeros(24).raw({3, 2, 1, 255}).zeros(4);
    ByteBuilder dds;  // 4 x 4 BC1: colour 0 red, every index 0
    dds.text("DDS ").u32le(124).u32le(0x1007).u32le(4).u32le(4).zeros(12).zeros(44);
    // The block's two colours are little-endian 5:6:5 values: 0xF800 is red and 0x001F is blue.
    // With every index at 0 the blue must not appear.
    dds.u32le(32).u32le(4).text("DXT1").zeros(20).zeros(20).raw({0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0});
    struct Case {
        const char* what;
        Bytes bytes;
        RasterFormat format;
        std::string_view label;
        Rgba pixel;
    };
    const Case cases[] = {
        {"TGA", tga, RasterFormat::Tga, "TGA", {1, 2, 3, 4}},
        {"QOI", qoi.bytes, RasterFormat::Qoi, "QOI", {9, 8, 7, 6}},
        {"farbfeld", farbfeld.bytes, RasterFormat::Farbfeld, "farbfeld", {255, 0, 0, 255}},
        {"PNM", pnm, RasterFormat::Pnm, "PNM", {128, 128, 128, 255}},
        {"BMP", bmp.bytes, RasterFormat::Bmp, "BMP", {1, 2, 3, 255}},
        {"ICO", ico.bytes, RasterFormat::Ico, "ICO", {1, 2, 3, 255}},
        {"DDS", dds.bytes, RasterFormat::Dds, "DDS", {255, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Catches a fixture that was never filled, before it could look like a decoder fault.
        ASSERT_FALSE(c.bytes.empty());
        auto image = decode_format(c.bytes, c.format, std::nullopt);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->format, c.label);
        EXPECT_EQ(pixel_at(image->pixels, image->width, 0, 0), c.pixel);
        EXPECT_EQ(image->animation, std::nullopt);
        EXPECT_FALSE(image->preview);
    }
}

TEST(DecodeFormat, FitsIntoTheBoxAndRefusesJpegAndAvif) {
    Bytes big;
    ASSERT_TRUE(write_png_16(big, 40, 20, std::vector<std::uint16_t>(40 * 20 * 4, 0xFFFF), {}, {}));
    // The tighter side decides: 10 / 40 is smaller than 10 / 20, so the scale is a quarter and the
    // result is 10 x 5, with the aspect ratio kept.
    auto fitted = decode_format(big, RasterFormat::Png, FitBox{10, 10});
    ASSERT_TRUE(fitted) << fitted.error().to_string();
    EXPECT_EQ(fitted->width, 10u);
    EXPECT_EQ(fitted->height, 5u);
    EXPECT_EQ(fitted->source_width, 40u);

    // The bytes are a valid PNG, so the refusal depends on the requested format alone;
    // decode_format does not fall back to what the data looks like.
    for (RasterFormat format : {RasterFormat::Jpeg, RasterFormat::Avif}) {
        auto refused = decode_format(big, format, std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), DecodeError::unsupported());
    }
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        // One bit at a time, lowest first. 0u - (crc & 1) is all ones when the low bit is set and
        // zero otherwise, so the polynomial is mixed in without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A PNG header claiming a size, with no image data.
Bytes png_header(std::uint32_t width, std::uint32_t height) {
    ByteBuilder b;
    b.raw({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}).u32be(13).text("IHDR").u32be(width).u32be(height);
    b.raw({8, 6, 0, 0, 0});
    // The checksum covers the chunk's type and data but not its length: skip 8 signature and 4
    // length bytes, then take 4 + 13 = 17. It has to be right, or libpng would reject the chunk
    // before the size checks under test.
    const std::uint32_t crc = crc32_of(std::span(b.bytes).subspan(12, 17));
    b.u32be(crc);
    b.u32be(2).text("IDAT").raw({0x78, 0x9C}).u32be(0);  // libpng reads the header up to the first IDAT
    return b.bytes;
}

// A lossy WebP key frame header claiming a size, with a few bytes of partition data.
Bytes webp_lossy_header(std::uint16_t width, std::uint16_t height) {
    ByteBuilder vp8;
    // 3 + 3 + 2 + 2 + 26 = 36 bytes. With 12 bytes of RIFF header and 8 of chunk header the file
    // is 56 bytes, the number quoted in the expected error; changing the padding changes that
    // text.
    vp8.raw({0x50, 0x01, 0x00}).raw({0x9D, 0x01, 0x2A}).u16le(width).u16le(height).zeros(26);
    ByteBuilder b;
    // The RIFF size leaves out the first 8 bytes of the file: 4 + 8 + 36 = 48.
    b.text("RIFF").u32le(static_cast<std::uint32_t>(4 + 8 + vp8.bytes.size())).text("WEBP");
    b.text("VP8 ").u32le(static_cast<std::uint32_t>(vp8.bytes.size())).raw(vp8.bytes);
    return b.bytes;
}

TEST(DecodeFormat, HeaderSizesAreCheckedBeforeAnythingIsAllocated) {
    ByteBuilder bmp;  // 12000 x 12000 at 8 bits, RLE: 576 MB decoded, over the generic reader's 512 MiB
    bmp.text("BM").u32le(0).u32le(0).u32le(54 + 4).u32le(40).u32le(12000).u32le(12000).u16le(1).u16le(8);
    bmp.u32le(1).u32le(0).u32le(0).u32le(0).u32le(1).u32le(0).raw({0, 0, 0, 0}).raw({0, 1});
    ByteBuilder hdr;  // 9000 x 9000: 324 MB of 8-bit output, but 1.3 GB of floats first
    hdr.text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 9000 +X 9000\n").zeros(16);
    struct Case {
        const char* what;
        Bytes bytes;
        RasterFormat format;
        std::string message;
    };
    // The sizes pick out which check must fire. 40000 x 40000 needs 6.4 GB, over the shared cap.
    // 16383 x 16383 needs about 1.07 GB and passes it, but has 1024 x 1024 blocks, and at one bit
    // each that is already 131072 bytes against 56 present.
    const Case cases[] = {
        {"BMP over the generic limit", bmp.bytes, RasterFormat::Bmp,
         "bmp: 12000x12000 image needs more than the 536870912-byte limit"},
        {"HDR whose float buffer is over it", hdr.bytes, RasterFormat::Hdr,
         "hdr: 9000x9000 image needs more than the 536870912-byte limit"},
        // PNG has no generic limit (a 12000 x 12000 PNG is decoded), but its header still meets the shared cap.
        {"PNG over the shared cap", png_header(40000, 40000), RasterFormat::Png,
         "png: 40000x40000 image needs more than the 2147483648-byte limit"},
        // libpng sized its row buffers from these before the cap was checked, growing without bound.
        {"PNG claiming the largest sides", png_header(0x7FFFFFFF, 0x7FFFFFFF), RasterFormat::Png,
         "png: Invalid IHDR data"},
        {"PNG of one long row", png_header(0x7FFFFFFF, 1), RasterFormat::Png, "png: Invalid IHDR data"},
        // A lossy WebP spends a bit or more on each 16 x 16 block: 56 bytes cannot hold 16383 x 16383.
        {"lossy WebP too large for its data", webp_lossy_header(16383, 16383), RasterFormat::WebP,
         "webp: 56 bytes cannot hold a 16383x16383 lossy image"},
        // Under the cap, but two bytes of deflate data cannot hold it: refused before 2 GB are filled.
        {"PNG too large for its data", png_header(23000, 23000), RasterFormat::Png,
         "png: 2 bytes of image data cannot hold a 23000x23000 image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = decode_format(c.bytes, c.format, std::nullopt);
        ASSERT_FALSE(image);
        // Compares the whole error and not a prefix, so the numbers in the text are checked too,
        // and any rewording in a reader must be repeated in the table.
        EXPECT_EQ(image.error(), DecodeError::msg(c.message)) << image.error().to_string();
    }
}

TEST(RasterImageDecoder, ClaimsRasterSignaturesButNotJpegOrAvif) {
    const auto& decoder = RasterImageDecoder::instance();
    struct Case {
        const char* what;
        Bytes bytes;
        bool claimed;
    };
    // Claiming rests on the leading bytes alone: the PNG has no usable image data and the farbfeld
    // entry is a bare signature with no size. Empty input must be turned down too.
    const Case cases[] = {
        {"PNG", png_header(1, 1), true},
        {"farbfeld", {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'}, true},
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}, false},
        {"AVIF", {0, 0, 0, 0x1C, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}, false},
        {"TGA has no signature", {0, 0, 2, 0, 0, 0, 0, 0}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decoder.can_decode(c.bytes), c.claimed);
    }
    // decode applies the same recognition: bytes that match no signature give the unsupported
    // error, not a message from one of the readers.
    auto none = decoder.decode({Bytes{1, 2, 3}, std::nullopt, false});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), DecodeError::unsupported());
}

}  // namespace
}  // namespace kz::decode

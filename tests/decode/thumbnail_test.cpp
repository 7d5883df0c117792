/*
 * Checks how a JPEG's size is read from its headers and how a decoded image becomes a small 8-bit
 * thumbnail. The inputs are built in memory: hand-written JPEG bytes, half-float images and flat
 * RGBA images, so each expected pixel can be worked out by hand. The thumbnail tests hand an image
 * to derive_thumbnail with a longest edge, then compare size, bytes and the metadata that is kept
 * or reset. Input that cannot be converted must give an empty result.
 */
#include "decode/thumb/derive_thumbnail.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "decode/thumb/jpeg_sof.h"

namespace kz::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(JpegSofDims, FindsTheFrameHeaderOrGivesNone) {
    // SOI, APP0 (length 4), fill bytes, SOF given by the case, then a scan.
    const auto jpeg = [](std::uint8_t sof, std::uint16_t h, std::uint16_t w) {
        // The SOF length 0x000B counts its own two bytes and the nine after it, so the segment
        // ends exactly at the scan marker. Height is stored before width.
        return Bytes{0xFF,
                     0xD8,
                     0xFF,
                     0xE0,
                     0x00,
                     0x04,
                     0x00,
                     0x00,
                     0xFF,
                     0xFF,
                     sof,
                     0x00,
                     0x0B,
                     8,
                     std::uint8_t(h >> 8),
                     std::uint8_t(h),
                     std::uint8_t(w >> 8),
                     std::uint8_t(w),
                     3,
                     0,
                     0,
                     0,
                     0xFF,
                     0xDA,
                     0x00,
                     0x02};
    };
    using Dims = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    // Each case without dimensions stops the search differently. 0xC4 lies among the SOF codes but
    // is no frame header; a scan ends the search even though 0xFF 0xC0 follows; length 0x4000
    // claims 16384 bytes of a seven-byte buffer; length 1 cannot cover the length field itself.
    const struct {
        const char* what;
        Bytes bytes;
        Dims dims;
    } cases[] = {
        {"baseline", jpeg(0xC0, 3000, 4000), Dims{{4000, 3000}}},
        {"progressive", jpeg(0xC2, 120, 160), Dims{{160, 120}}},
        {"DHT is no frame header", jpeg(0xC4, 120, 160), std::nullopt},
        {"zero height", jpeg(0xC0, 0, 160), std::nullopt},
        {"scan first", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xC0}, std::nullopt},
        {"not a JPEG", {0x89, 'P', 'N', 'G'}, std::nullopt},
        {"length past the end", {0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 0x00}, std::nullopt},
        {"length below two", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0x00}, std::nullopt},
        {"header cut short", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x04, 0x08, 0x00}, std::nullopt},
        {"marker at the last byte", {0xFF, 0xD8, 0x00, 0xFF}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(thumb::jpeg_sof_dims(c.bytes), c.dims);
    }
}

// Returns the raw bits of the nearest half float, for example 1.0 gives 0x3C00.
std::uint16_t half(float v) { return std::bit_cast<std::uint16_t>(static_cast<_Float16>(v)); }

// The grey values repeat in row order, so the list must not be empty. The peak is only stored;
// samples are not scaled by it.
DecodedImage half_float_image(std::uint32_t w, std::uint32_t h, const std::vector<float>& grey, float peak) {
    DecodedImage image;
    image.pixel_format = PixelFormat::Rgba16F;
    image.width = w, image.height = h;
    image.peak = peak;
    image.format = "AVIF";
    for (std::uint32_t i = 0; i < w * h; ++i)
        for (int ch = 0; ch < 4; ++ch) {
            // Alpha is 0.25 rather than 1, so that an output alpha of 255 shows it was replaced
            // and not copied.
            const std::uint16_t bits = half(ch == 3 ? 0.25f : grey[i % grey.size()]);
            // Low byte first: 1.0 is stored as 0x00, 0x3C, and a pixel takes eight bytes.
            image.pixels.push_back(bits & 0xFF), image.pixels.push_back(bits >> 8);
        }
    return image;
}

TEST(DeriveThumbnail, ToneMapsHalfFloatsWithTheirPeak) {
    // The bytes agree with x(1 + x/p²)/(1 + x) followed by the sRGB curve. For peak 4, input 1
    // gives 0.53125 and byte 193, input 2 gives 0.75 and byte 225, and the peak itself gives 1 and
    // byte 255. With peak 1 the formula leaves x unchanged, so 0.5 gives 188, and -3 is clamped to
    // 0.
    const struct {
        float peak;
        std::vector<float> in;
        Bytes out;
    } cases[] = {
        {4.0f, {1.0f, 2.0f, 4.0f}, {193, 225, 255}},
        {1.0f, {1.0f, 0.5f, -3.0f}, {255, 188, 0}},
        {0.5f, {1.0f, 0.5f, 0.0f}, {255, 188, 0}},  // a peak below 1 counts as 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        auto thumb = thumb::derive_thumbnail(half_float_image(3, 1, c.in, c.peak), 512);
        ASSERT_TRUE(thumb);
        ASSERT_EQ(thumb->width, 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(thumb->pixels[i * 4], c.out[i]);
            EXPECT_EQ(thumb->pixels[i * 4 + 2], c.out[i]);
            EXPECT_EQ(thumb->pixels[i * 4 + 3], 255);  // alpha is dropped
        }
        EXPECT_EQ(thumb->pixel_format, PixelFormat::Rgba8);
        EXPECT_EQ(thumb->peak, 1.0f);
        EXPECT_EQ(thumb->format, "AVIF");
    }
}

TEST(DeriveThumbnail, BoxFiltersHalfFloatsAndRejectsBadBuffers) {
    // 4 x 2 into edge 2: each output pixel averages a 2 x 2 block (0 and 1 → 0.5 → byte 188).
    auto thumb = thumb::derive_thumbnail(half_float_image(4, 2, {0.0f, 1.0f}, 1.0f), 2);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 2u);
    EXPECT_EQ(thumb->height, 1u);
    EXPECT_EQ(thumb->pixels[0], 188);
    EXPECT_EQ(thumb->pixels[4], 188);

    // A 4 x 2 half-float image needs 64 bytes; with one removed it must be refused, not read past
    // its end.
    auto bad = half_float_image(4, 2, {1.0f}, 1.0f);
    bad.pixels.pop_back();
    EXPECT_FALSE(thumb::derive_thumbnail(std::move(bad), 512));
    DecodedImage planar;
    planar.pixel_format = PixelFormat::Nv12;
    planar.width = planar.height = 2;
    // Six bytes is the right size for a 2 x 2 NV12 image, so the refusal comes from the format and
    // not from the length.
    planar.pixels.resize(6);
    EXPECT_FALSE(thumb::derive_thumbnail(std::move(planar), 512));
}

DecodedImage rgba8(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
    DecodedImage image;
    image.width = w, image.height = h;
    // The source size is twice the image size, so a test can tell which of the two ended up in the
    // result.
    image.source_width = w * 2, image.source_height = h * 2;
    image.pixels.assign(std::size_t{w} * h * 4, value);
    image.preview = true;
    image.note = "lenient pass";
    image.animation = AnimKind::Gif;
    return image;
}

// The longer side becomes 512 and the other follows: 3000 * 512 / 4000 = 384. An image already
// within the edge keeps its size. The note is dropped, while the source size, preview flag and
// animation kind survive.
TEST(DeriveThumbnail, FitsRgba8AndKeepsItsIdentity) {
    auto big = thumb::derive_thumbnail(rgba8(4000, 3000, 90), 512);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width, 512u);
    EXPECT_EQ(big->height, 384u);
    EXPECT_EQ(big->pixels[0], 90);  // mode 0: only resized
    EXPECT_EQ(big->source_width, 8000u);
    EXPECT_TRUE(big->preview);
    EXPECT_EQ(big->animation, AnimKind::Gif);
    EXPECT_FALSE(big->note);

    auto small = thumb::derive_thumbnail(rgba8(100, 50, 90), 512);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 100u);
    EXPECT_EQ(small->height, 50u);
}

TEST(DeriveThumbnail, ConvertsParametricColourToSrgb) {
    // A pure gamma-2.2 curve with a matrix that swaps red and blue: byte 128 in red → 128/255^2.2 linear in
    // blue, re-encoded with the sRGB curve; alpha is carried over.
    auto image = rgba8(1, 1, 0);
    image.pixels = {128, 0, 0, 77};
    image.color.mode = TransferMode::Parametric;
    image.color.params = {2.2f, 1, 0, 0, 0, 0, 0};
    image.color.matrix = {0, 0, 1, 0, 1, 0, 1, 0, 0};
    auto thumb = thumb::derive_thumbnail(std::move(image), 512);
    ASSERT_TRUE(thumb);
    // The exponent is widened from the float 2.2f because the parameters hold that value, which
    // differs slightly from the double 2.2. The result is about 0.22.
    const double linear = std::pow(128 / 255.0, double(2.2f));
    EXPECT_EQ(thumb->pixels, (Bytes{0, 0, thumb::srgb_encode_byte(linear), 77}));
    // The pixels are sRGB by now, so leaving the old transform in place would convert them a
    // second time.
    EXPECT_EQ(thumb->color, ColorTransform::identity());
}

}  // namespace
}  // namespace kz::decode

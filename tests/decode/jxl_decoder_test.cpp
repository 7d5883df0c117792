/*
 * Checks the JPEG XL decoder, mostly on images the tests encode themselves. A JxlSpec describes a
 * file, make_jxl turns it into bytes with libjxl, jxl::decode reads them back, and pixel() picks
 * out samples to compare. Because the encoding is lossless, those comparisons are exact unless a
 * resize comes between. declared_square writes header bits by hand instead, to claim a huge size
 * with almost no data behind it. The last test enters through decode_named_bytes, so it also
 * covers how the decoder is chosen.
 */
#include "decode/jxl_decoder.h"

#include "decode/decode_entry.h"

#include <gtest/gtest.h>

#include "anim_fixtures.h"
#include "big_inputs.h"
#include <jxl/encode.h>

#include <functional>
#include <memory>
#include <vector>

namespace kz::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What a test file holds: 8-bit samples from `paint`, one call per frame.
struct JxlSpec {
    // Size as stored, before `orientation` is applied; a quarter turn makes the decoder report the
    // two sides swapped.
    std::uint32_t width = 16;
    std::uint32_t height = 8;
    std::uint32_t color_channels = 3;  // 1 grey, 3 RGB
    bool alpha = false;
    bool container = false;
    bool cmyk = false;  // adds a black extra channel
    JxlOrientation orientation = JXL_ORIENT_IDENTITY;
    // Any value above 1 makes the file an animation and gives each frame a header.
    int frames = 1;
    // Returns RGBA, but not all of it is always used: grey files store only the first entry, and
    // the fourth is stored only when `alpha` is set.
    std::function<std::array<std::uint8_t, 4>(std::uint32_t x, std::uint32_t y, int frame)> paint =
        [](std::uint32_t, std::uint32_t, int) {
            return std::array<std::uint8_t, 4>{10, 20, 30, 40};
        };
};

// Encodes losslessly with libjxl's own encoder, so decoded samples can be compared exactly.
Bytes make_jxl(const JxlSpec& spec) {
    std::unique_ptr<JxlEncoder, decltype(&JxlEncoderDestroy)> enc(JxlEncoderCreate(nullptr), &JxlEncoderDestroy);
    JxlEncoderUseContainer(enc.get(), spec.container ? JXL_TRUE : JXL_FALSE);
    // Level 5, the usual one, does not allow a black channel, so a CMYK file has to declare level
    // 10.
    if (spec.cmyk) JxlEncoderSetCodestreamLevel(enc.get(), 10);
    JxlBasicInfo info;
    // Fills in the library's defaults first; the fields not assigned below keep them.
    JxlEncoderInitBasicInfo(&info);
    info.xsize = spec.width;
    info.ysize = spec.height;
    info.bits_per_sample = 8;
    info.num_color_channels = spec.color_channels;
    info.alpha_bits = spec.alpha ? 8 : 0;
    // Alpha counts as an extra channel too. When both are present alpha has index 0 and black
    // index 1, which is why black is addressed below as `spec.alpha ? 1 : 0`.
    info.num_extra_channels = (spec.alpha ? 1 : 0) + (spec.cmyk ? 1 : 0);
    // Lossless encoding needs this: otherwise libjxl converts the samples to its own XYB colour
    // space and the exact values are lost.
    info.uses_original_profile = JXL_TRUE;
    info.orientation = spec.orientation;
    if (spec.frames > 1) {
        info.have_animation = JXL_TRUE;
        // Ten ticks per second; with the duration of 1 tick set below, each frame lasts 100 ms.
        info.animation.tps_numerator = 10;
        info.animation.tps_denominator = 1;
    }
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value and
    // so cannot be used in a function that returns Bytes.
    EXPECT_EQ(JxlEncoderSetBasicInfo(enc.get(), &info), JXL_ENC_SUCCESS);
    JxlColorEncoding color;
    // The second argument says whether the encoding is grey; it has to agree with
    // num_color_channels.
    JxlColorEncodingSetToSRGB(&color, spec.color_channels == 1 ? JXL_TRUE : JXL_FALSE);
    EXPECT_EQ(JxlEncoderSetColorEncoding(enc.get(), &color), JXL_ENC_SUCCESS);
    if (spec.cmyk) {
        JxlExtraChannelInfo black;
        JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_BLACK, &black);
        black.bits_per_sample = 8;
        EXPECT_EQ(JxlEncoderSetExtraChannelInfo(enc.get(), spec.alpha ? 1 : 0, &black), JXL_ENC_SUCCESS);
    }
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
    JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    // Effort 1 is the fastest setting. Lossless mode keeps the samples the same at any effort, so
    // only file size suffers.
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 1);

    // Alpha is interleaved with the colour samples; black is not counted here because it goes in
    // as a plane of its own.
    const std::uint32_t channels = spec.color_channels + (spec.alpha ? 1 : 0);
    const JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    for (int f = 0; f < spec.frames; ++f) {
        // Frame durations only have meaning in an animation, so a still image goes in without a
        // header.
        if (spec.frames > 1) {
            JxlFrameHeader header;
            JxlEncoderInitFrameHeader(&header);
            header.duration = 1;
            JxlEncoderSetFrameHeader(settings, &header);
        }
        Bytes samples;
        // Rows are packed without padding, matching the alignment of 0 in `format`: a 16 x 8 RGB
        // frame is 16 * 8 * 3 = 384 bytes.
        for (std::uint32_t y = 0; y < spec.height; ++y) {
            for (std::uint32_t x = 0; x < spec.width; ++x) {
                const auto px = spec.paint(x, y, f);
                if (spec.color_channels == 1) {
                    samples.push_back(px[0]);
                } else {
                    samples.insert(samples.end(), px.begin(), px.begin() + 3);
                }
                if (spec.alpha) samples.push_back(px[3]);
            }
        }
        EXPECT_EQ(JxlEncoderAddImageFrame(settings, &format, samples.data(), samples.size()), JXL_ENC_SUCCESS);
        if (spec.cmyk) {
            // One byte per pixel, all zero. The values do not matter, as the test using this
            // expects the file to be refused for having the channel at all.
            const Bytes black(std::size_t{spec.width} * spec.height, 0);
            const JxlPixelFormat one{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
            EXPECT_EQ(JxlEncoderSetExtraChannelBuffer(settings, &one, black.data(), black.size(), spec.alpha ? 1 : 0),
                      JXL_ENC_SUCCESS);
        }
    }
    // Tells the encoder that no more frames follow; it cannot finish the stream until it knows
    // that, so this comes before the output is collected.
    JxlEncoderCloseInput(enc.get());

    Bytes out;
    EXPECT_EQ(testing::big::jxl_output(enc.get(), out), JXL_ENC_SUCCESS);
    return out;
}

// Reads one RGBA8 pixel from tightly packed rows: in a 16-wide image (5, 3) starts at byte (3 * 16
// + 5) * 4 = 212. Nothing is range-checked, so callers assert the size first.
std::array<std::uint8_t, 4> pixel(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Two bytes are enough to recognise a bare codestream, but a container needs its full 12-byte
// signature. The JPEG and one-byte cases share the leading 0xFF, so matching on that byte alone
// would fail here.
TEST(JxlDecoder, ClaimsBothSignatures) {
    const Bytes container = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    const struct {
        const char* what;
        Bytes bytes;
        bool claimed;
    } cases[] = {
        {"bare codestream", {0xFF, 0x0A}, true},
        {"container signature", container, true},
        {"container signature cut to 11 bytes", Bytes(container.begin(), container.end() - 1), false},
        {"JPEG", {0xFF, 0xD8, 0xFF}, false},
        {"one byte", {0xFF}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(jxl::is_jxl(c.bytes), c.claimed);
    }
}

TEST(JxlDecoder, DecodesEveryPixelLayoutToRgba8) {
    // Neither product wraps a byte in a 16 x 8 image: the largest are 15 * 15 = 225 and 7 * 30 =
    // 210. At (5, 3) this gives {75, 90, 77, 250}; grey files keep the 75 and must repeat it in
    // all three colours, and files without alpha must come back with 255.
    const auto paint = [](std::uint32_t x, std::uint32_t y, int) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 15), static_cast<std::uint8_t>(y * 30), 77,
                                           static_cast<std::uint8_t>(255 - x)};
    };
    const struct {
        const char* what;
        std::uint32_t color_channels;
        bool alpha;
        bool container;
        std::array<std::uint8_t, 4> at_5_3;
    } cases[] = {
        {"RGB codestream", 3, false, false, {75, 90, 77, 255}},
        {"RGBA in a container", 3, true, true, {75, 90, 77, 250}},
        {"grey", 1, false, false, {75, 75, 75, 255}},
        {"grey with alpha", 1, true, true, {75, 75, 75, 250}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JxlSpec spec;
        spec.color_channels = c.color_channels;
        spec.alpha = c.alpha;
        spec.container = c.container;
        spec.paint = paint;
        const Bytes file = make_jxl(spec);
        ASSERT_TRUE(jxl::is_jxl(file));
        auto image = jxl::decode(file, std::nullopt);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->format, "JXL");
        EXPECT_EQ(image->pixel_format, PixelFormat::Rgba8);
        EXPECT_EQ(image->width, 16u);
        EXPECT_EQ(image->height, 8u);
        EXPECT_EQ(pixel(*image, 5, 3), c.at_5_3);
        // The rendered pixels are sRGB: their profile gives the same transform as an sRGB profile does.
        EXPECT_EQ(image->color.mode, TransferMode::SrgbLike);
    }
}

// The stored 16 x 8 image must come out as 8 x 16, with the source size reported the same way
// round. Applying the turn a second time would give 16 x 8 again, so the size checks alone would
// reveal it.
TEST(JxlDecoder, RendersInDisplayOrientationWithoutTurningAgain) {
    JxlSpec spec;
    spec.width = 16;
    spec.height = 8;
    spec.orientation = JXL_ORIENT_ROTATE_90_CW;
    // Stored top-left pixel white: a clockwise turn shows it at the top-right.
    spec.paint = [](std::uint32_t x, std::uint32_t y, int) {
        const std::uint8_t v = x == 0 && y == 0 ? 255 : 0;
        return std::array<std::uint8_t, 4>{v, v, v, 255};
    };
    auto image = jxl::decode(make_jxl(spec), std::nullopt);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->width, 8u);
    EXPECT_EQ(image->height, 16u);
    EXPECT_EQ(image->source_width, 8u);
    EXPECT_EQ(image->source_height, 16u);
    EXPECT_EQ(pixel(*image, 7, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(*image, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
}

// 16 x 8 into an 8 x 8 box scales by 0.5 to 8 x 4. Each frame is a single colour, so resizing
// cannot change it and a blue pixel could only come from the second frame.
TEST(JxlDecoder, ShowsTheFirstFrameAndFitsIt) {
    JxlSpec spec;
    spec.frames = 2;
    spec.paint = [](std::uint32_t, std::uint32_t, int frame) {
        return frame == 0 ? std::array<std::uint8_t, 4>{200, 0, 0, 255} : std::array<std::uint8_t, 4>{0, 0, 200, 255};
    };
    auto image = jxl::decode(make_jxl(spec), FitBox{8, 8});
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->width, 8u);
    EXPECT_EQ(image->height, 4u);
    EXPECT_EQ(image->source_width, 16u);
    EXPECT_EQ(pixel(*image, 4, 2), (std::array<std::uint8_t, 4>{200, 0, 0, 255}));
}

// A bare codestream whose size header declares `side` x `side` pixels, followed by default metadata.
Bytes declared_square(std::uint32_t side) {
    std::vector<bool> bits;
    // Appends the low `count` bits of `value`, least significant first, the order in which a JPEG
    // XL codestream is read.
    const auto put = [&](std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bits.push_back((value >> i) & 1);
    };
    put(0, 1);  // not a small size
    put(3, 2);  // ysize_minus_1 coded in 30 bits
    // The field holds the size minus one, so `side` must lie between 1 and 2^30; 0 would wrap
    // around.
    put(side - 1, 30);
    put(1, 3);  // aspect ratio 1:1: xsize = ysize
    put(1, 1);  // image metadata: all default
    Bytes out = {0xFF, 0x0A};
    // Packs eight bits to a byte, the first into the lowest position. The 37 bits written above
    // fill five bytes, the last one padded with zeros.
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        std::uint8_t byte = 0;
        for (std::size_t b = 0; b < 8 && i + b < bits.size(); ++b) byte |= bits[i + b] << b;
        out.push_back(byte);
    }
    // Zeros follow the header so that the input does not stop right after it; the whole file is 71
    // bytes.
    out.resize(out.size() + 64, 0);
    return out;
}

TEST(JxlDecoder, FailsWithAReasonOnBadInput) {
    const Bytes good = make_jxl(JxlSpec{});
    JxlSpec cmyk;
    cmyk.cmyk = true;
    // `message` is only the start of the expected text, so "jxl: " leaves the rest of the reason
    // open. The two size cases are refused by their memory need: 13000 * 13000 * 20 bytes is about
    // 3.4 GB, however small the file.
    const struct {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        {"CMYK", make_jxl(cmyk), "JXL CMYK unsupported"},
        {"cut in half", Bytes(good.begin(), good.begin() + good.size() / 2), "jxl: "},
        {"signature only", {0xFF, 0x0A}, "jxl: "},
        {"declares 1,000,000 x 1,000,000", declared_square(1000000), "image 1000000x1000000 at 20 bytes per pixel"},
        // 30 KB of one grey level (cjxl -d 0 -e 1): libjxl held 2 GB of planes before it failed or finished.
        {"flat grey 13000 x 13000", testing::read_file(KZ_TEST_DATA "/decode/flat_grey_13000.jxl"),
         "image 13000x13000 at 20 bytes per pixel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = jxl::decode(c.file, std::nullopt);
        ASSERT_FALSE(image);
        EXPECT_TRUE(image.error().message.starts_with(c.message)) << image.error().message;
    }
}

// The name has no extension to go by, so the content has to decide. Both forms are tried because
// they begin with different bytes.
TEST(JxlDecoder, IsChosenByItsLeadingBytes) {
    JxlSpec container;
    container.container = true;
    for (const Bytes& file : {make_jxl(JxlSpec{}), make_jxl(container)}) {
        auto image = decode_named_bytes("no-extension", file, std::nullopt, false);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->format, "JXL");
        EXPECT_FALSE(image->note);
    }
}

}  // namespace
}  // namespace kz::decode

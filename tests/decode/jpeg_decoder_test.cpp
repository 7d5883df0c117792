/*
 * Runs the JPEG decoder on files that libjpeg writes at test time and checks layout, orientation,
 * colour, error notes, limits and reduced-size decoding. Most tests go through the decode helper,
 * which yields the finished image; decode_rgba_with_icc and decode_rgba_with_opts expose the
 * earlier stage, with pixels as stored or a strict failure as it was raised. Where a file must
 * contradict itself, the test finds a segment with find_marker and patches bytes at fixed offsets
 * from it.
 */
#include "decode/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "decode/downscale.h"
#include "decode/finalize.h"
#include "icc_fixture.h"
#include "jpeg_fixture.h"

namespace kz::decode {
namespace {

using testing::Bytes;
using testing::display_p3_icc;
using testing::JpegSpec;
using testing::make_jpeg;

// Goes through the shared decoder instance. Without a fit box the image comes back at full size.
DecodeResult<DecodedImage> decode(const Bytes& file, std::optional<FitBox> fit = std::nullopt) {
    return JpegDecoder::instance().decode(DecodeRequest{file, fit, false});
}

// The start marker FF D8 is not enough by itself; the FF that opens the next marker must follow.
TEST(JpegDecoder, ClaimsOnlyJpegSignatures) {
    const auto& d = JpegDecoder::instance();
    EXPECT_TRUE(d.can_decode(Bytes{0xFF, 0xD8, 0xFF}));
    EXPECT_FALSE(d.can_decode(Bytes{0xFF, 0xD8}));
    EXPECT_FALSE(d.can_decode(Bytes{0x89, 'P', 'N', 'G'}));
}

TEST(JpegDecoder, DecodesEveryColourLayoutToRgba) {
    JpegSpec rgb;
    JpegSpec gray;
    gray.space = JCS_GRAYSCALE;
    JpegSpec cmyk;  // Adobe CMYK stores inverted inks: 255 = no ink. No cyan, full magenta, no yellow, no black.
    cmyk.space = JCS_CMYK;
    cmyk.sample = [](std::uint32_t, std::uint32_t, int c) -> std::uint8_t { return c == 1 ? 0 : 255; };
    const struct { const char* what; Bytes file; } cases[] = {
        {"RGB (YCbCr)", make_jpeg(rgb)}, {"grayscale", make_jpeg(gray)}, {"CMYK", make_jpeg(cmyk)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = decode(c.file);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->format, "JPEG");
        EXPECT_EQ(image->width, 16u);
        EXPECT_EQ(image->height, 8u);
        EXPECT_EQ(image->pixels.size(), 16u * 8 * 4);
        EXPECT_FALSE(image->note);  // a clean file passes the strict pass
        EXPECT_EQ(image->color, ColorTransform::identity());
        for (std::size_t i = 3; i < image->pixels.size(); i += 4) ASSERT_EQ(image->pixels[i], 255);
    }
    // The checks from here pick rows by index, grayscale at 1 and CMYK at 2, so the order of the
    // table matters. The results are used untested because a failed ASSERT in the loop has already
    // ended the test.
    auto g = decode(cases[1].file);
    for (std::size_t i = 0; i < g->pixels.size(); i += 4) {
        ASSERT_EQ(g->pixels[i], g->pixels[i + 1]);
        ASSERT_EQ(g->pixels[i], g->pixels[i + 2]);
    }
    // With inverted inks each colour is its ink times black over 255: red and blue are 255 * 255 /
    // 255 = 255, green is 0 * 255 / 255 = 0. The tolerance of 2 allows for lossy coding.
    auto m = decode(cases[2].file);
    EXPECT_NEAR(m->pixels[0], 255, 2);  // magenta
    EXPECT_NEAR(m->pixels[1], 0, 2);
    EXPECT_NEAR(m->pixels[2], 255, 2);
}

TEST(JpegDecoder, AppliesOrientationAndTheIccProfile) {
    JpegSpec spec;
    // Orientation 6 is a quarter turn, so the stored 16x8 is shown as 8x16, and source_width is
    // given after the turn as well.
    spec.exif_tiff = testing::exif_with_orientation(6);
    spec.icc = display_p3_icc();
    auto image = decode(make_jpeg(spec));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 8u);
    EXPECT_EQ(image->height, 16u);
    EXPECT_EQ(image->source_width, 8u);
    EXPECT_EQ(image->color.mode, TransferMode::Parametric);
    // The first matrix entry is the share of linear P3 red that goes into sRGB red. It is above 1
    // because P3 red lies outside the sRGB gamut.
    EXPECT_NEAR(image->color.matrix[0], 1.2249f, 0.002);

    auto raw = decode_rgba_with_icc(make_jpeg(spec));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->width, 16u);  // as stored, before orientation
    EXPECT_EQ(raw->icc, spec.icc);
}

TEST(JpegDecoder, LenientPassKeepsTheStrictFailureAsNote) {
    const Bytes whole = make_jpeg(JpegSpec{.width = 64, .height = 64});
    // Two thirds of the file keeps the headers, so the size is still known when the picture data
    // breaks off.
    const Bytes truncated(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3));
    JpegOptions strict;
    // libjpeg only warns when data ends early and carries on. The strict pass turns that warning
    // into a failure; decode below then succeeds leniently and keeps the same text as the note.
    auto failed = decode_rgba_with_opts(truncated, strict);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Premature end of JPEG file");

    auto image = decode(truncated);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->note, "Premature end of JPEG file");
    EXPECT_EQ(image->width, 64u);
}

// Outer spaces and quotes go first, then the repeated prefix, then the spaces that this uncovers.
// In the second row a space parts the two prefixes, so just the first is removed.
TEST(JpegDecoder, StrictFailureNoteIsTrimmed) {
    const struct { DecodeError error; const char* note; } cases[] = {
        {DecodeError::msg("  \"[strict-mode]:[strict-mode]:  bad marker \"  "), "bad marker"},
        {DecodeError::msg("[strict-mode]: [strict-mode]: x"), "[strict-mode]: x"},  // only adjacent repeats
        {DecodeError::msg("\"\"quoted twice\"\""), "quoted twice"},
        {DecodeError::msg("plain"), "plain"},
        {DecodeError::msg("   "), ""},
        {DecodeError::unsupported(), "unsupported format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.message);
        EXPECT_EQ(strict_failure_note(c.error), c.note);
    }
}

TEST(JpegDecoder, RefusesOversizedAndScanHeavyFiles) {
    Bytes wide = make_jpeg(JpegSpec{});
    const std::size_t sof = testing::find_marker(wide, 0xC0);
    ASSERT_NE(sof, 0u);
    // 20000 is 0x4E20, stored high byte first. The height stays 8, so the refusal shows that one
    // side over the limit is enough.
    wide[sof + 7] = 20000 >> 8;  // SOF0: FF C0, length (2), precision (1), height (2), width (2)
    wide[sof + 8] = 20000 & 0xFF;
    auto big = decode(wide);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message, "image is 20000x8, larger than the 16384x16384 limit");

    JpegSpec scans;
    scans.space = JCS_GRAYSCALE;
    // Each of the 64 coefficients gets a first scan and a refinement scan, 64 * 2 = 128.
    scans.progressive_many_scans = true;  // 128 scans
    // Counted from the segments before any scan is decoded, and refused once: a lenient pass would meet
    // the same limit again (the message of the decoder's own limit is "too many scans: more than 100").
    auto heavy = decode(make_jpeg(scans));
    ASSERT_FALSE(heavy);
    EXPECT_EQ(heavy.error().message, "too many scans: 128, more than 100");

    // Both inputs carry a JPEG signature, one with nothing after it and one with a frame header of
    // length 0. They must fail with a message, not as an unsupported format.
    for (const Bytes& junk : {Bytes{0xFF, 0xD8, 0xFF}, Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0, 0, 0, 0}}) {
        auto bad = decode(junk);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind, DecodeError::Kind::Msg);
    }
}

TEST(JpegDecoder, FitDecodeLandsOnTheExactSizeAndLooksLikeTheFullDecode) {
    // A smooth but busy picture, so the reduced decode cannot hide errors in flat areas.
    JpegSpec spec{.width = 960, .height = 720, .quality = 95};
    spec.sample = [](std::uint32_t x, std::uint32_t y, int c) {
        // The product of sine and cosine lies between -1 and 1, so the value stays within 0 to 255
        // and the cast cannot wrap.
        return static_cast<std::uint8_t>(127.5 + 127.5 * std::sin(x * 0.01 * (c + 1)) * std::cos(y * 0.013));
    };
    spec.exif_tiff = testing::exif_with_orientation(8);
    const Bytes file = make_jpeg(spec);
    const FitBox box{120, 120};
    auto fitted = decode(file, box);
    ASSERT_TRUE(fitted);
    // The scale is 120 / 960 = 1/8, set by the longer side, and 720 / 8 = 90.
    EXPECT_EQ(fitted->width, 90u);  // turned a quarter: 720 x 960 shown, into 120 x 120
    EXPECT_EQ(fitted->height, 120u);
    EXPECT_EQ(fitted->source_width, 720u);
    EXPECT_EQ(fitted->source_height, 960u);

    auto full = decode(file);
    ASSERT_TRUE(full);
    // The full decode is already turned upright, so both pictures are compared in the same
    // orientation.
    auto reference = common::downscale_to_fit(std::move(full->pixels), full->width, full->height, 120, 120);
    ASSERT_TRUE(reference);
    // The loop below indexes both buffers by one counter, so their sizes must match first.
    ASSERT_EQ(reference->pixels.size(), fitted->pixels.size());
    double total = 0;
    for (std::size_t i = 0; i < fitted->pixels.size(); ++i)
        total += std::abs(int(fitted->pixels[i]) - int(reference->pixels[i]));
    EXPECT_LT(total / fitted->pixels.size(), 1.5);  // mean difference per channel, out of 255
}

TEST(JpegDecoder, InconsistentIccSegmentsMeanNoProfileNotACorruptFile) {
    JpegSpec spec;
    // 300 bytes fit in one segment, which libjpeg numbers 1 of 1. The content need not be a real
    // profile, as this test looks only at how segments are put together.
    spec.icc = Bytes(300, 9);
    auto file = testing::make_jpeg(spec);
    // Each ICC segment starts "ICC_PROFILE\0", then its sequence number and the count; claim 2 of them.
    const std::size_t app2 = testing::find_marker(file, 0xE2);
    ASSERT_NE(app2, 0u);
    // Skips the marker and length (4), the identifier (12) and the sequence number (1) to reach
    // the count. The file now promises two segments but holds one.
    file[app2 + 4 + 12 + 1] = 2;
    auto jpeg = decode_rgba_with_icc(file);
    ASSERT_TRUE(jpeg) << jpeg.error().to_string();
    EXPECT_FALSE(jpeg->icc);
    EXPECT_FALSE(jpeg->note);  // the strict pass accepted it
}

}  // namespace
}  // namespace kz::decode

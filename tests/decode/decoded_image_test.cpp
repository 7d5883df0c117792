/*
 * Pins the small values decoders pass around: errors that know whether they were a cancellation,
 * plane sizes of two-plane pixel formats, the default colour transform and image, byte codes of
 * animation kinds, and the size check for pixel buffers. Each test calls plain functions and
 * compares results; no image is decoded and the tests share no state.
 */
#include "decode/decoded_image.h"

#include <gtest/gtest.h>

#include <atomic>

#include "decode/cancel.h"
#include "decode/decode_error.h"
#include "decode/pixel_budget.h"

namespace kz::decode {
namespace {

TEST(DecodeError, DisplaysAndDetectsCancellation) {
    EXPECT_EQ(DecodeError::unsupported().to_string(), "unsupported format");
    EXPECT_EQ(DecodeError::msg("bad huffman table").to_string(), "corrupt image: bad huffman table");

    // Told by the kind alone: a failure whose text happens to end in the word is still a failure, and
    // is reported, not passed over.
    const struct {
        DecodeError error;
        bool cancelled;
    } cases[] = {
        {DecodeError::cancelled("poster walk cancelled"), true},
        {DecodeError::cancelled("png: decode cancelled"), true},
        {DecodeError::msg("poster walk cancelled"), false},
        {DecodeError::msg("the server said: upload cancelled"), false},
        {DecodeError::unsupported(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.message);
        EXPECT_EQ(c.error.is_cancelled(), c.cancelled);
    }
    // What a cancelled decode shows, should it ever be shown, is its message as before.
    EXPECT_EQ(DecodeError::cancelled("decode cancelled").to_string(), "corrupt image: decode cancelled");
}

TEST(DecodeError, AReaderFailureIsCancelledOnlyWhenTheFlagLentToItIsRaised) {
    std::atomic<bool> down{false};
    std::atomic<bool> up{true};
    const struct {
        CancelRef cancel;
        bool cancelled;
    } cases[] = {{nullptr, false}, {&down, false}, {&up, true}};
    for (const auto& c : cases) {
        // A null flag and a lowered one both leave a plain failure; the raised flag turns the same
        // text into a cancellation.
        const DecodeError e = fail_or_cancelled("png: decode cancelled", c.cancel).error();
        EXPECT_EQ(e.is_cancelled(), c.cancelled);
        EXPECT_EQ(e.message, "png: decode cancelled") << "the message stays word for word";
    }
}

TEST(PixelFormat, PlanarPlaneSpans) {
    // The last number is the interleaved chroma plane: 5x3 halves, rounded down, to 2x1 pairs of
    // samples, so 4 bytes in Nv12 and 8 in P010 with its two-byte samples. A 1x1 image therefore
    // has no chroma bytes.
    EXPECT_EQ(planar_plane_spans(PixelFormat::Nv12, 5, 3), (PlaneSpans{15, 15, 4}));
    EXPECT_EQ(planar_plane_spans(PixelFormat::P010, 5, 3), (PlaneSpans{30, 30, 8}));
    EXPECT_EQ(planar_plane_spans(PixelFormat::Nv12, 1, 1), (PlaneSpans{1, 1, 0}));
    // The product of the sides, 2^64 - 2^33 + 1, still fits 64 bits; doubling it for two-byte
    // samples is what overflows.
    EXPECT_FALSE(planar_plane_spans(PixelFormat::P010, 0xFFFFFFFF, 0xFFFFFFFF));  // luma bytes pass 2^64
    EXPECT_FALSE(planar_plane_spans(PixelFormat::Rgba8, 5, 3));
    EXPECT_FALSE(planar_plane_spans(PixelFormat::Rgba16F, 5, 3));
    EXPECT_EQ(to_string(PixelFormat::Rgba16F), "Rgba16F");
}

TEST(ColorTransform, DefaultIsTheIdentity) {
    const ColorTransform t;
    EXPECT_EQ(t.mode, TransferMode::SrgbLike);
    EXPECT_EQ(t.params, (std::array<float, 7>{1, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(t.matrix, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(t, ColorTransform::identity());
    const DecodedImage image;
    EXPECT_EQ(image.pixel_format, PixelFormat::Rgba8);
    EXPECT_EQ(image.peak, 1.0f);
    EXPECT_FALSE(image.animation);
}

TEST(AnimKind, OneByteCodes) {
    // 255 is the code for no kind, so an optional kind fits one byte; it and 5 both decode to
    // nothing.
    EXPECT_EQ(anim_kind_code(std::nullopt), 255);
    EXPECT_EQ(anim_kind_code(AnimKind::LivePhoto), 4);
    EXPECT_EQ(anim_kind_from_code(1), AnimKind::Apng);
    EXPECT_FALSE(anim_kind_from_code(5));
    EXPECT_FALSE(anim_kind_from_code(255));
}

TEST(PixelBudget, RejectsOverflowAndHugeBuffersBeforeAllocation) {
    EXPECT_EQ(checked_pixel_bytes(16384, 16384, 4).value(), std::size_t{1} << 30);
    // This product is 2^34, which fits 64 bits but passes the 2^31-byte limit. The next one is
    // 2^82, a multiple of 2^64, so an unchecked multiplication would give 0 and slip under the
    // limit.
    EXPECT_FALSE(checked_pixel_bytes(65536, 65536, 4));
    EXPECT_FALSE(checked_pixel_bytes(std::uint64_t{1} << 40, std::uint64_t{1} << 40, 4));  // wraps 64 bits
    auto huge = checked_pixel_bytes(100000, 100000, 4);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message,
              "image 100000x100000 at 4 bytes per pixel exceeds the 2147483648-byte pixel buffer limit");
}

}  // namespace
}  // namespace kz::decode

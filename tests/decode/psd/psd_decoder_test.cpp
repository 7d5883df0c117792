/*
 * Exercises PsdDecoder on documents built in memory. A composite that can be read is shown under
 * the PSD label; otherwise the embedded JPEG thumbnail is decoded in its place, and when that is
 * missing or unusable the error says which. Each test fills a PsdDocument, turns it into bytes and
 * passes them through the local decode helper, and the format field of the result tells which
 * source supplied the picture.
 */
#include "decode/psd/psd_decoder.h"

#include <gtest/gtest.h>

#include "decode/jpeg_encoder.h"
#include "psd_document.h"

// Fixtures name only the fields that differ from their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kz::decode {
namespace {

using test::PsdDocument;
using test::Rgba;

std::vector<std::uint8_t> green_jpeg(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
    // Only green and alpha are raised to 255; red and blue keep the zeros the vector starts with.
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i + 1] = 255, rgba[i + 3] = 255;
    return encode_jpeg_rgba8(rgba, width, height, 90).value();
}

DecodeResult<DecodedImage> decode(const std::vector<std::uint8_t>& bytes, std::optional<FitBox> fit = std::nullopt) {
    return PsdDecoder::instance().decode({bytes, fit, false});
}

TEST(PsdDecoder, ShowsTheCompositeWithItsLabel) {
    PsdDocument doc{.width = 2, .image_data = {1, 2, 3, 4, 5, 6}};
    ASSERT_TRUE(PsdDecoder::instance().can_decode(doc.bytes()));
    auto image = decode(doc.bytes());
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->format, "PSD");
    EXPECT_EQ(image->pixels, (Rgba{1, 3, 5, 255, 2, 4, 6, 255}));
    EXPECT_FALSE(image->preview);

    PsdDocument wide{.height = 20, .width = 40, .image_data = std::vector<std::uint8_t>(40 * 20 * 3, 9)};
    auto fitted = decode(wide.bytes(), FitBox{10, 10});
    ASSERT_TRUE(fitted) << fitted.error().to_string();
    // The 10 x 10 box binds on the longer side, 40 down to 10, while source_width still reports
    // the width before fitting.
    EXPECT_EQ(fitted->width, 10u);
    EXPECT_EQ(fitted->source_width, 40u);
}

TEST(PsdDecoder, FallsBackToTheEmbeddedThumbnail) {
    const auto thumb = test::thumbnail(1036, 1, green_jpeg(8, 4));
    struct Case {
        const char* what;
        PsdDocument doc;
    };
    const Case cases[] = {
        {"placeholder composite (its data is never read)",
         {.resources = {test::version_info(false), thumb}, .image_data = {1, 2, 3}}},
        {"version 2", {.version = 2, .resources = {thumb}}},
        {"CMYK", {.channels = 4, .mode = 4, .resources = {thumb}, .image_data = {1, 2, 3, 4}}},
        {"composite truncated", {.width = 100, .resources = {thumb}, .image_data = {1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = decode(c.doc.bytes());
        ASSERT_TRUE(image) << image.error().to_string();
        // The label and the 8 x 4 size prove that the thumbnail was used, since no composite in
        // the table has that size.
        EXPECT_EQ(image->format, "JPEG");
        EXPECT_EQ(image->width, 8u);
        EXPECT_EQ(image->height, 4u);
        // JPEG is lossy even at quality 90, so green is held to a threshold and not to exactly
        // 255.
        EXPECT_GT(image->pixels[1], 200);
    }
}

TEST(PsdDecoder, FailsWithTheThumbnailsErrorOrForWantOfOne) {
    PsdDocument nothing{.mode = 4};
    auto none = decode(nothing.bytes());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), DecodeError::msg("psd: no merged composite and no embedded thumbnail"));

    // The thumbnail is read as JPEG and as nothing else.
    PsdDocument broken{.mode = 4, .resources = {test::thumbnail(1036, 1, {1, 2, 3, 4})}};
    auto bad = decode(broken.bytes());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), DecodeError::msg("psd: the embedded thumbnail is not a JPEG image"));
}

// A document whose thumbnail is a document whose thumbnail is ...: read through the whole dispatch, it
// recursed once per level until the stack ran out.
TEST(PsdDecoder, AThumbnailThatIsADocumentIsNotFollowed) {
    // The innermost document carries a real JPEG, so a decoder that followed the chain to its end
    // would find a picture; the error expected below shows that it stops at the first level.
    std::vector<std::uint8_t> bytes =
        PsdDocument{.mode = 4, .resources = {test::thumbnail(1036, 1, green_jpeg(8, 4))}}.bytes();
    // Each pass stores the whole previous file as the thumbnail of a new one, which ends in 101
    // nested documents.
    for (int level = 0; level < 100; ++level)
        bytes = PsdDocument{.mode = 4, .resources = {test::thumbnail(1036, 1, bytes)}}.bytes();
    auto nested = decode(bytes);
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error(), DecodeError::msg("psd: the embedded thumbnail is not a JPEG image"));
}

}  // namespace
}  // namespace kz::decode

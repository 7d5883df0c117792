#include "decode/psd/psd_composite.h"

#include <gtest/gtest.h>

#include "psd_document.h"

// Fixtures name only the fields that differ from their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kz::decode::psd {
namespace {

using test::ByteBuilder;
using test::PsdDocument;
using test::Rgba;

constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;

TEST(PsdComposite, ReadsRawEightBitRgb) {
    // 2 x 1, planes R, G, B, A.
    PsdDocument doc{.channels = 4, .width = 2, .image_data = {10, 11, 20, 21, 30, 31, 40, 41}};
    auto image = read_composite(doc.bytes(), kLimit);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->pixels, (Rgba{10, 20, 30, 40, 11, 21, 31, 41}));
}

TEST(PsdComposite, ReadsSixteenBitGrayPackBitsByTheHighByte) {
    // 3 x 2 gray at 16 bits: each row is 6 bytes. Row 0 is a literal; row 1 a repeat of 0xAB x 6, whose
    // table entry claims 4 bytes for a 2-byte run (the spare bytes are skipped).
    PsdDocument doc{.channels = 1, .height = 2, .width = 3, .depth = 16, .mode = 1, .compression = 1};
    doc.image_data = ByteBuilder()
                         .u16be(7)
                         .u16be(4)
                         .raw({5, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC})
                         .raw({0xFB, 0xAB, 0xEE, 0xEE})
                         .bytes;
    auto image = read_composite(doc.bytes(), kLimit);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->pixels, (Rgba{0x12, 0x12, 0x12, 255, 0x56, 0x56, 0x56, 255, 0x9A, 0x9A, 0x9A, 255,  //
                                   0xAB, 0xAB, 0xAB, 255, 0xAB, 0xAB, 0xAB, 255, 0xAB, 0xAB, 0xAB, 255}));
}

TEST(PsdComposite, ChannelCountDecidesTheLayout) {
    // An RGB document with one channel shows as gray; two channels of gray carry alpha.
    PsdDocument one{.channels = 1, .image_data = {99}};
    PsdDocument gray_alpha{.channels = 2, .mode = 1, .image_data = {99, 7}};
    EXPECT_EQ(read_composite(one.bytes(), kLimit)->pixels, (Rgba{99, 99, 99, 255}));
    EXPECT_EQ(read_composite(gray_alpha.bytes(), kLimit)->pixels, (Rgba{99, 99, 99, 7}));
}

TEST(PsdComposite, RejectsWhatItCannotReadWithTheReason) {
    auto with = [](auto change) {
        PsdDocument doc{.image_data = {1, 2, 3}};
        change(doc);
        return doc.bytes();
    };
    auto section_cut = with([](PsdDocument&) {});
    section_cut.resize(36);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    const Case cases[] = {
        {"version 2", with([](PsdDocument& d) { d.version = 2; }), "psd: not a version-1 PSD"},
        {"too short", {'8', 'B', 'P', 'S', 0, 1}, "psd: not a version-1 PSD"},
        {"placeholder", with([](PsdDocument& d) { d.resources = {test::version_info(false)}; }),
         "psd: the document was saved without a merged image"},
        {"CMYK", with([](PsdDocument& d) { d.mode = 4; }), "psd: unsupported color mode 4 (only Grayscale/RGB)"},
        {"32 bits", with([](PsdDocument& d) { d.depth = 32; }), "psd: unsupported depth 32"},
        {"zero width", with([](PsdDocument& d) { d.width = 0, d.height = 5; }), "psd: bad geometry 0x5"},
        {"three gray channels", with([](PsdDocument& d) { d.mode = 1; }), "psd: 3 channels invalid for mode 1"},
        {"five RGB channels", with([](PsdDocument& d) { d.channels = 5; }), "psd: 5 channels invalid for mode 3"},
        {"sections cut", section_cut, "psd: image-data section truncated"},
        {"raw data short", with([](PsdDocument& d) { d.width = 2; }), "psd: raw composite truncated"},
        {"ZIP compression", with([](PsdDocument& d) { d.compression = 2; }), "psd: unsupported compression 2"},
        {"over the cap", with([](PsdDocument& d) { d.width = d.height = 60000; }),
         "psd: 60000x60000 image needs more than the 2147483648-byte limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = read_composite(c.bytes, kLimit);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), c.message);
    }
}

TEST(PsdRle, DecodesRowsAndRefusesMalformedOnes) {
    // One channel, one row of 4 bytes.
    auto rows = [](std::vector<std::uint16_t> counts, std::vector<std::uint8_t> data) {
        ByteBuilder b;
        for (auto c : counts) b.u16be(c);
        return b.raw(data).bytes;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        std::uint32_t height;
        std::string result;  // "ok" or the error
    };
    const Case cases[] = {
        {"literal then repeat", rows({5}, {1, 7, 8, 0xFF, 9}), 1, "ok"},
        {"no-op header skipped", rows({6}, {0x80, 1, 7, 8, 0xFF, 9}), 1, "ok"},
        {"table truncated", {0, 4}, 2, "psd: RLE row-count table truncated"},
        {"row data truncated", rows({9}, {1, 7, 8, 0xFF, 9}), 1, "psd: RLE row data truncated"},
        {"row runs out", rows({2}, {1, 7, 8}), 1, "psd: RLE row malformed"},
        {"literal past the count", rows({3}, {3, 1, 2, 3, 4}), 1, "psd: RLE row malformed"},
        {"row too long", rows({2}, {0xFA, 1}), 1, "psd: RLE row malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto planes = rle_planar(c.data, 1, c.height, 4, kLimit);
        if (c.result == "ok") {
            ASSERT_TRUE(planes) << planes.error();
            EXPECT_EQ(*planes, (std::vector<std::uint8_t>{7, 8, 9, 9}));
        } else {
            ASSERT_FALSE(planes);
            EXPECT_EQ(planes.error(), c.result);
        }
    }
}

TEST(PsdRle, RefusesSizesTheCompressedDataCannotHold) {
    // 4 channels x 30000 rows x 60000 bytes would be 7 GB, promised by a 240 KB table and no data: refused
    // before anything is allocated. A row of 64 x 2 compressed bytes may still expand to 8 KB.
    std::vector<std::uint8_t> table(4 * 30000 * 2, 0);
    auto lie = rle_planar(table, 4, 30000, 60000, std::uint64_t{1} << 40);
    ASSERT_FALSE(lie);
    EXPECT_EQ(lie.error(), "psd: RLE data too short: 120000 rows of 60000 bytes cannot come from 0 compressed bytes");

    ByteBuilder big;
    big.u16be(128);
    for (int i = 0; i < 64; ++i) big.u8(0x81).u8(5);  // 64 runs of 128
    auto dense = rle_planar(big.bytes, 1, 1, 8192, kLimit);
    ASSERT_TRUE(dense) << dense.error();
    EXPECT_EQ(dense->size(), 8192u);
}

TEST(PsdResources, FindsThePlaceholderFlagAndTheJpegThumbnail) {
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    PsdDocument doc{.resources = {{1005, {1, 2, 3}},                    // an odd-sized block with a fill byte
                                  test::thumbnail(1036, 0, {9, 9, 9}),  // raw format: passed over
                                  test::thumbnail(1033, 1, jpeg),
                                  test::version_info(true)}};
    auto bytes = doc.bytes();
    EXPECT_FALSE(composite_is_placeholder(bytes));
    auto found = find_jpeg_thumbnail(bytes);
    ASSERT_TRUE(found);
    EXPECT_EQ(std::vector<std::uint8_t>(found->begin(), found->end()), jpeg);

    PsdDocument flagged{.resources = {test::version_info(false)}};
    EXPECT_TRUE(composite_is_placeholder(flagged.bytes()));
    EXPECT_FALSE(find_jpeg_thumbnail(flagged.bytes()));

    // A thumbnail block whose data runs past the end of the file ends the walk without a result.
    auto cut = PsdDocument{.resources = {test::thumbnail(1036, 1, jpeg)}}.bytes();
    cut.resize(cut.size() - 8);
    EXPECT_FALSE(find_jpeg_thumbnail(cut));
    EXPECT_FALSE(composite_is_placeholder({}));
}

}  // namespace
}  // namespace kz::decode::psd

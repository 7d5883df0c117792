/*
 * Checks the DDS reader on hand-built files: block-compressed, masked and luminance pictures must
 * decode to known colours, and damaged or unsupported ones must fail with a message that names the
 * cause. PixelFormat holds the part of the header that varies, dds_header writes the full header
 * around it, and each test appends the pixel data it wants. The tests for missing data also pin
 * down that the length is checked before the output size matters.
 */
#include "decode/raster/dds_reader.h"

#include <gtest/gtest.h>

#include "byte_builder.h"

// Fixtures name only the fields that differ from their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kz::decode::raster {
namespace {

using test::ByteBuilder;
using test::pixel_at;
using test::Rgba;

// The defaults describe a DXT1 texture. Uncompressed cases replace the code with an empty string
// and fill in the depth and the masks, in the order R, G, B, A.
struct PixelFormat {
    std::uint32_t flags = 0x4;  // four-character code
    std::string_view fourcc = "DXT1";
    std::uint32_t bits = 0;
    std::uint32_t masks[4] = {};
};

ByteBuilder dds_header(std::uint32_t width, std::uint32_t height, const PixelFormat& pf) {
    ByteBuilder b;
    // Height comes before width in this header. The signature and the 124 bytes that follow make
    // 128 in all, so whatever a test appends starts at offset 128.
    b.text("DDS ").u32le(124).u32le(0x1007).u32le(height).u32le(width).u32le(0).u32le(0).u32le(1).zeros(44);
    b.u32le(32).u32le(pf.flags);
    // The code field is always 4 bytes wide. A code of another length would shift every field
    // behind it.
    if (pf.fourcc.empty())
        b.u32le(0);
    else
        b.text(pf.fourcc);
    b.u32le(pf.bits);
    for (std::uint32_t m : pf.masks) b.u32le(m);
    b.u32le(0x1000).zeros(16);
    return b;
}

// A BC1 block: colour 0 red, colour 1 blue (565), every index 0.
constexpr std::uint8_t kRedBc1[8] = {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0};
// A BC3 block: both alpha endpoints 128, then the red colour block.
constexpr std::uint8_t kRedHalfAlphaBc3[16] = {128, 128, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0};

TEST(DdsReader, DecodesBlockAndMaskedFormats) {
    // 5 x 5 needs 2 x 2 blocks; the partial blocks at the edge are cut.
    ByteBuilder bc1 = dds_header(5, 5, {});
    // Blocks cover 4 x 4 pixels, so 5 pixels need two blocks in each direction: 4 blocks of 8
    // bytes.
    for (int i = 0; i < 4; ++i) bc1.raw(kRedBc1);

    ByteBuilder bc3 = dds_header(4, 4, {.fourcc = "DX10"});
    // With the DX10 code, five more 32-bit fields, 20 bytes, stand between the header and the
    // first block.
    bc3.u32le(77).u32le(3).u32le(0).u32le(1).u32le(0).raw(kRedHalfAlphaBc3);

    // 32-bit uncompressed with an alpha mask: bytes B, G, R, A.
    ByteBuilder masked =
        dds_header(2, 1, {.flags = 0x41, .fourcc = "", .bits = 32, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}});
    masked.raw({10, 20, 30, 40, 50, 60, 70, 80});

    // 8-bit luminance.
    ByteBuilder gray = dds_header(1, 1, {.flags = 0x20000, .fourcc = "", .bits = 8, .masks = {0xFF, 0, 0, 0}});
    // Without an alpha mask the single value 77 must spread to all three colours with alpha 255.
    gray.u8(77);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t width;
        Rgba first, last;
    };
    const Case cases[] = {
        {"BC1 by four-character code", bc1.bytes, 5, {255, 0, 0, 255}, {255, 0, 0, 255}},
        {"BC3 by DX10 format", bc3.bytes, 4, {255, 0, 0, 128}, {255, 0, 0, 128}},
        {"32-bit masks with alpha", masked.bytes, 2, {30, 20, 10, 40}, {70, 60, 50, 80}},
        {"8-bit luminance", gray.bytes, 1, {77, 77, 77, 255}, {77, 77, 77, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = read_dds(c.bytes, kGenericReaderLimit);
        ASSERT_TRUE(image) << image.error();
        ASSERT_EQ(image->width, c.width);
        EXPECT_EQ(pixel_at(image->pixels, image->width, 0, 0), c.first);
        // For the 5 x 5 picture the last pixel, (4, 4), lies in the fourth block, so this also
        // covers a block cut at the edge.
        EXPECT_EQ(pixel_at(image->pixels, image->width, image->width - 1, image->height - 1), c.last);
    }
}

TEST(DdsReader, RejectsHostileFilesWithAReason) {
    // 64 x 64 pixels are 16 x 16 blocks of 8 bytes, 2048 in total, and only one block is supplied.
    ByteBuilder short_blocks = dds_header(64, 64, {});
    short_blocks.raw(kRedBc1);
    // The blocks alone would take 2 GiB and the RGBA output 16 GiB. The pixel count is 2 to the
    // power 32, which wraps to 0 in 32-bit arithmetic, so the size has to be worked out in a wider
    // type.
    ByteBuilder huge = dds_header(0x10000, 0x10000, {});
    huge.zeros(8);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    const Case cases[] = {
        {"no signature", {'D', 'D', 'S'}, "dds: missing DDS signature"},
        {"header cut", {'D', 'D', 'S', ' ', 124, 0}, "dds: header truncated"},
        {"zero width", dds_header(0, 4, {}).bytes, "dds: bad geometry 0x4"},
        {"unknown code", dds_header(4, 4, {.fourcc = "ATI2"}).bytes, "dds: unsupported four-character code ATI2"},
        {"premultiplied DXT2", dds_header(4, 4, {.fourcc = "DXT2"}).bytes, "dds: unsupported four-character code DXT2"},
        // The block data is measured against the file before the 64 x 64 buffer is allocated.
        {"blocks missing", short_blocks.bytes, "dds: block data truncated: 64x64 needs 2048 bytes, 8 present"},
        {"a 64K x 64K claim", huge.bytes, "dds: block data truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = read_dds(c.bytes, kGenericReaderLimit);
        ASSERT_FALSE(image);
        // Only the start of the message is compared, which lets the 64K case leave out the byte
        // counts.
        EXPECT_EQ(image.error().rfind(c.message, 0), 0u) << image.error();
    }
}

}  // namespace
}  // namespace kz::decode::raster

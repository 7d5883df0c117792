// The raster and PSD decoders as the decode entry reaches them: by leading bytes, and TGA by name only.
#include <gtest/gtest.h>

#include "../psd/psd_document.h"
#include "byte_builder.h"
#include "decode/decode_entry.h"

namespace kz::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An uncompressed 32-bit true-colour TGA of one pixel, top-left origin.
// clang-format off
Bytes tga_1x1() {
    return test::ByteBuilder()
        .u8(0).u8(0).u8(2)          // no id, no colour map, true colour
        .zeros(5)                   // colour map spec
        .u16le(0).u16le(0)          // origin
        .u16le(1).u16le(1).u8(32)   // 1 x 1, 32 bits
        .u8(0x28)                   // top-left, 8 alpha bits
        .raw({3, 2, 1, 4})          // B, G, R, A
        .bytes;
}
// clang-format on

Bytes farbfeld_1x1() {
    return test::ByteBuilder().text("farbfeld").u32be(1).u32be(1).u16be(0).u16be(0).u16be(0).u16be(0xFFFF).bytes;
}

TEST(RasterDispatch, RoutesByNameAndByLeadingBytes) {
    test::PsdDocument psd;
    psd.image_data = {7, 8, 9};
    struct Case {
        const char* name;
        Bytes bytes;
        std::string_view label;
    };
    const Case cases[] = {
        {"b.TGA", tga_1x1(), "TGA"},
        {"photo.ff", farbfeld_1x1(), "farbfeld"},
        {"no-extension", farbfeld_1x1(), "farbfeld"},
        {"art.psd", psd.bytes(), "PSD"},
        {"art.png", psd.bytes(), "PSD"},  // leading bytes decide, not the name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_named_bytes(c.name, c.bytes, std::nullopt, false);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->format, c.label);
    }
}

TEST(RasterDispatch, TgaIsNeverRecognisedByItsBytes) {
    auto unnamed = decode_named_bytes("x.bin", tga_1x1(), std::nullopt, false);
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error(), DecodeError::unsupported());

    // Farbfeld data named .tga goes to the TGA reader and fails there, without a second try by its bytes.
    auto misnamed = decode_named_bytes("x.tga", farbfeld_1x1(), std::nullopt, false);
    ASSERT_FALSE(misnamed);
    EXPECT_EQ(misnamed.error().message.rfind("tga: ", 0), 0u) << misnamed.error().to_string();
}

}  // namespace
}  // namespace kz::decode

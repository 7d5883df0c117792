/*
 * Feeds small PNM and farbfeld files, built in memory, straight to read_pnm and read_farbfeld, and
 * compares the result with expected 8-bit RGBA bytes or an expected error text. The tests are
 * mostly tables run by one loop, where SCOPED_TRACE names the failing case. Both readers get
 * kGenericReaderLimit, so a refusal can come from the declared size as well as from the bytes.
 * Error texts are matched by their beginning only.
 */
#include "decode/raster/pnm_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "byte_builder.h"
#include "decode/raster/farbfeld_reader.h"

namespace kz::decode::raster {
namespace {

using test::ByteBuilder;
using test::Rgba;

// A literal converts to a string_view that stops at its first NUL, so samples holding a zero byte
// go through ByteBuilder::raw instead.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(PnmReader, DecodesEveryVariant) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t width, height;
        // Left empty, it skips the pixel comparison and only the size is checked, as for the P4
        // case, whose pixels are probed after the loop.
        std::vector<std::uint8_t> rgba;
    };
    // Samples are scaled to 0..255 by their maxval and rounded to nearest: 500 of 1000 is 127.5
    // and gives 128, 1 of 3 gives 85, and of 65535, 0x8000 gives 128 but 0x7FFF gives 127. Binary
    // samples take two big-endian bytes once maxval exceeds 255.
    const Case cases[] = {
        {"P1 with comments and adjacent digits",
         bytes_of("P1\n# a comment\n3 1\n1 0# end\n1"),
         3,
         1,
         {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
        {"P2 with maxval 15", bytes_of("P2 2 1 15\n0 15\n"), 2, 1, {0, 0, 0, 255, 255, 255, 255, 255}},
        {"P3", bytes_of("P3\n1 1\n255\n10 20 30"), 1, 1, {10, 20, 30, 255}},
        {"P4 rows padded to a byte", ByteBuilder().text("P4\n9 2\n").raw({0x80, 0x80, 0x00, 0x00}).bytes, 9, 2, {}},
        {"P5, maxval 255",
         ByteBuilder().text("P5\n2 1\n255\n").raw({7, 250}).bytes,
         2,
         1,
         {7, 7, 7, 255, 250, 250, 250, 255}},
        {"P6 with a 16-bit maxval of 1000",
         ByteBuilder().text("P6 1 1 1000\n").raw({0x03, 0xE8, 0x01, 0xF4, 0, 0}).bytes,
         1,
         1,
         {255, 128, 0, 255}},
        {"P5 with maxval 3",
         ByteBuilder().text("P5 2 1 3\n").raw({1, 3}).bytes,
         2,
         1,
         {85, 85, 85, 255, 255, 255, 255, 255}},
        {"P7 gray and alpha",
         ByteBuilder()
             .text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n")
             .raw({90, 60})
             .bytes,
         1,
         1,
         {90, 90, 90, 60}},
        {"P7 RGBA at 16 bits",
         ByteBuilder()
             .text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nENDHDR\n")
             .raw({0xFF, 0xFF, 0x80, 0x00, 0, 0, 0x7F, 0xFF})
             .bytes,
         1,
         1,
         {255, 128, 0, 127}},
        {"P7 black and white",
         ByteBuilder()
             .text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n")
             .raw({0, 1})
             .bytes,
         2,
         1,
         {0, 0, 0, 255, 255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = read_pnm(c.bytes, kGenericReaderLimit);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        if (!c.rgba.empty()) {
            EXPECT_EQ(image->pixels, c.rgba);
        }
    }
    // P4: bit 1 is black; the ninth pixel sits in the second byte of each row.
    auto packed = read_pnm(ByteBuilder().text("P4\n9 2\n").raw({0x80, 0x80, 0x00, 0x00}).bytes, kGenericReaderLimit);
    ASSERT_TRUE(packed);
    // Offsets count four bytes a pixel. Nine bits pad to two bytes a row, so pixel 8 is the top
    // bit of the second 0x80, and pixel 9, at offset 36, starts the all-white second row.
    EXPECT_EQ(packed->pixels[0], 0);
    EXPECT_EQ(packed->pixels[4], 255);
    EXPECT_EQ(packed->pixels[8 * 4], 0);
    EXPECT_EQ(packed->pixels[9 * 4], 255);
}

TEST(PnmReader, RejectsHostileFilesWithAReason) {
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    // Each text is broken in one way only. PAM depth 5 brings all five sample bytes, so truncation
    // cannot be the cause. The 10000 x 10000 images would decode to 400 MB, below the
    // 536870912-byte limit, so the missing samples must be what refuses them.
    const Case cases[] = {
        {"no magic", "P8 1 1", "pnm: missing P1 to P7 signature"},
        {"no height", "P2 4", "pnm: expected height"},
        {"maxval 0", "P2 1 1 0 0", "pnm: bad maxval 0"},
        {"maxval above 16 bits", "P5 1 1 70000\n\x01", "pnm: bad maxval 70000"},
        {"sample above maxval", "P2 1 1 10 11", "pnm: sample 11 exceeds maxval 10"},
        {"bad bitmap digit", "P1 2 1 0 2", "pnm: bad bitmap digit"},
        {"width overflows", "P2 99999999999 1 255 0", "pnm: width is too large"},
        // A tiny file cannot claim a big text image: every sample needs its bytes before allocation.
        {"plain samples missing", "P3 10000 10000 255 1 2 3", "pnm: pixel data truncated"},
        {"binary samples missing", "P6 10000 10000 255\n\x01\x02", "pnm: pixel data truncated"},
        {"PAM depth 5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n12345", "pnm: unsupported PAM depth 5"},
        {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\n", "pnm: PAM header has no ENDHDR"},
        {"PAM field missing", "P7\nWIDTH 1\nDEPTH 1\nMAXVAL 1\nENDHDR\n", "pnm: PAM header lacks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = read_pnm(bytes_of(c.text), kGenericReaderLimit);
        ASSERT_FALSE(image);
        // rfind from position 0 can match only at the start, so this is a prefix test; the reader
        // may add details after the listed text.
        EXPECT_EQ(image.error().rfind(c.message, 0), 0u) << image.error();
    }
}

TEST(FarbfeldReader, DecodesAndRejects) {
    auto file = ByteBuilder().text("farbfeld").u32be(2).u32be(1);
    file.u16be(0xFFFF).u16be(0x8000).u16be(0).u16be(0x0101);  // (255, 128, 0, 1)
    file.u16be(0).u16be(0).u16be(0xFFFF).u16be(0xFFFF);
    auto image = read_farbfeld(file.bytes, kGenericReaderLimit);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->pixels, (Rgba{255, 128, 0, 1, 0, 0, 255, 255}));

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    // The checks have an order: the oversized case carries no samples at all, yet must report the
    // limit and not truncation. The 2 x 2 case needs 2 * 2 * 8 = 32 bytes, as each pixel holds
    // four 16-bit samples.
    const Case cases[] = {
        {"no signature", bytes_of("farbfelt"), "farbfeld: missing signature"},
        {"header cut", ByteBuilder().text("farbfeld").u32be(1).bytes, "farbfeld: header truncated"},
        {"zero height", ByteBuilder().text("farbfeld").u32be(1).u32be(0).bytes, "farbfeld: bad geometry 1x0"},
        {"samples missing", ByteBuilder().text("farbfeld").u32be(2).u32be(2).zeros(8).bytes,
         "farbfeld: pixel data truncated: 2x2 needs 32 bytes, 8 present"},
        // 16-bit samples: 8192 x 8192 is 512 MiB decoded, just over the limit with one more row.
        {"over the limit", ByteBuilder().text("farbfeld").u32be(8192).u32be(8193).bytes,
         "farbfeld: 8192x8193 image needs more than the 536870912-byte limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bad = read_farbfeld(c.bytes, kGenericReaderLimit);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().rfind(c.message, 0), 0u) << bad.error();
    }
}

}  // namespace
}  // namespace kz::decode::raster

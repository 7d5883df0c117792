#include "decode/raster/bmp_reader.h"

#include <gtest/gtest.h>

#include "byte_builder.h"
#include "decode/raster/ico_reader.h"

// Fixtures name only the fields that differ from their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kz::decode::raster {
namespace {

using test::ByteBuilder;
using test::pixel_at;
using test::Rgba;

// The expected limit message below spells this value out as 536870912 bytes, which is 512 MiB of
// RGBA output.
constexpr std::uint64_t kLimit = kGenericReaderLimit;

// The defaults describe an uncompressed 2 x 2 picture at 24 bits, so a case names only what it
// changes. Nothing here is validated, which is what lets the rejection tests write a zero width or
// a depth of 7.
struct BmpSpec {
    std::int32_t width = 2;
    // Signed on purpose: a positive height stores the bottom row first, a negative one the top row
    // first.
    std::int32_t height = 2;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t header_size = 40;
    std::vector<std::uint32_t> palette;  // 0x00RRGGBB
    std::vector<std::uint32_t> masks;    // R, G, B, A inside a version 4/5 header
    // Written as given, so each case supplies its own row padding to 4 bytes: two 24-bit pixels
    // take 6 bytes plus 2 of padding.
    std::vector<std::uint8_t> pixels;
};

std::vector<std::uint8_t> make_bmp(const BmpSpec& s) {
    ByteBuilder b;
    // The pixels start after the 14-byte file header, the info header and 4 bytes per palette
    // entry. With a 40-byte header and two colours that is 14 + 40 + 8 = 62.
    const std::uint32_t offset = 14 + s.header_size + 4 * static_cast<std::uint32_t>(s.palette.size());
    b.text("BM").u32le(offset + static_cast<std::uint32_t>(s.pixels.size())).u32le(0).u32le(offset);
    const std::size_t header_at = b.size();
    // The casts keep the bit pattern, so a height of -2 is written as 0xFFFFFFFE and reads back as
    // -2 when taken as signed.
    b.u32le(s.header_size).u32le(static_cast<std::uint32_t>(s.width)).u32le(static_cast<std::uint32_t>(s.height));
    b.u16le(1).u16le(s.bits).u32le(s.compression).u32le(static_cast<std::uint32_t>(s.pixels.size()));
    b.u32le(2835).u32le(2835).u32le(static_cast<std::uint32_t>(s.palette.size())).u32le(0);
    for (std::uint32_t m : s.masks) b.u32le(m);
    // The fields so far take 40 bytes and each mask 4 more; the rest of a longer header is filled
    // with zeros. A 108-byte header with four masks gets 108 - 40 - 16 = 52. The header size must
    // cover what is already written, because this unsigned subtraction would otherwise wrap to a
    // huge count.
    b.zeros(header_at + s.header_size - b.size());
    // Palette entries are stored as blue, green, red and a spare byte, the reverse of how
    // 0x00RRGGBB reads.
    for (std::uint32_t c : s.palette) b.u8(c & 0xFF).u8(c >> 8 & 0xFF).u8(c >> 16 & 0xFF).u8(0);
    b.raw(s.pixels);
    return b.bytes;
}

TEST(BmpReader, DecodesEachPixelLayout) {
    const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
    struct Case {
        const char* what;
        BmpSpec spec;
        Rgba top_left, top_right, bottom_left;
    };
    // Unless the height is negative, the first row of data is the bottom row of the picture. In
    // the 1-bit case 0x80 is the bottom row with indices 1, 0 (red, blue) and 0x40 the top row
    // with 0, 1 (blue, red). In the 4-bit case the high nibble is the left pixel, so 0x12 gives
    // green then red at the bottom.
    const Case cases[] = {
        {"24-bit, bottom-up rows padded to 4 bytes",
         {.pixels = {0, 0, 255, 0, 255, 0, 0, 0,  // bottom row: red, green, padding
                     255, 0, 0, 255, 255, 255, 0, 0}},
         blue,
         white,
         red},
        {"24-bit, top-down",
         {.height = -2, .pixels = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0}},
         red,
         green,
         blue},
        {"1-bit palette",
         {.bits = 1, .palette = {0x0000FF, 0xFF0000}, .pixels = {0x80, 0, 0, 0, 0x40, 0, 0, 0}},
         blue,
         red,
         red},
        {"4-bit palette",
         {.bits = 4, .palette = {0, 0x00FF00, 0xFF0000}, .pixels = {0x12, 0, 0, 0, 0x21, 0, 0, 0}},
         red,
         green,
         green},
        {"16-bit 5-5-5 default masks",
         {.bits = 16, .pixels = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F}},
         blue,
         white,
         red},
        {"16-bit 5-6-5 bit fields in a version 4 header",
         {.bits = 16,
          .compression = 3,
          .header_size = 108,
          .masks = {0xF800, 0x07E0, 0x001F, 0},
          .pixels = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF}},
         blue,
         white,
         red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = read_bmp(make_bmp(c.spec), kLimit);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, 2u);
        EXPECT_EQ(image->height, 2u);
        // Row 0 is the top of the decoded picture whichever order the file used, so the same
        // checks serve both row orders.
        EXPECT_EQ(pixel_at(image->pixels, 2, 0, 0), c.top_left);
        EXPECT_EQ(pixel_at(image->pixels, 2, 1, 0), c.top_right);
        EXPECT_EQ(pixel_at(image->pixels, 2, 0, 1), c.bottom_left);
    }
}

TEST(BmpReader, AlphaComesOnlyFromAnAlphaMask) {
    // One pixel, B G R A = 10 20 30 128.
    const std::vector<std::uint8_t> pixel = {10, 20, 30, 128};
    // No compression and no masks here, so nothing in the header declares an alpha channel and 128
    // must not reach the output.
    auto plain = read_bmp(make_bmp({.width = 1, .height = 1, .bits = 32, .pixels = pixel}), kLimit);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->pixels, (Rgba{30, 20, 10, 255})) << "the fourth byte of a plain 32-bit bitmap is padding";

    // The same four bytes, now with a 124-byte header whose fourth mask claims the top byte, so
    // the 128 becomes the pixel's alpha.
    auto v5 = read_bmp(make_bmp({.width = 1,
                                 .height = 1,
                                 .bits = 32,
                                 .compression = 3,
                                 .header_size = 124,
                                 .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
                                 .pixels = pixel}),
                       kLimit);
    ASSERT_TRUE(v5) << v5.error();
    EXPECT_EQ(v5->pixels, (Rgba{30, 20, 10, 128}));

    // With the same masks but a stored alpha of 0 in the only pixel, taking the mask literally
    // would make the whole picture invisible.
    auto empty_alpha = read_bmp(make_bmp({.width = 1,
                                          .height = 1,
                                          .bits = 32,
                                          .compression = 3,
                                          .header_size = 124,
                                          .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
                                          .pixels = {10, 20, 30, 0}}),
                                kLimit);
    ASSERT_TRUE(empty_alpha) << empty_alpha.error();
    EXPECT_EQ(empty_alpha->pixels, (Rgba{30, 20, 10, 255})) << "an alpha mask over all-zero alpha means opaque";
}

TEST(BmpReader, RunLengthCodingWithDeltaAndEarlyEnd) {
    const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, clear{0, 0, 0, 0};
    // 4x3, RLE8. Bottom row: 3 red, end of line; middle row: literal green, red, green, red, end of line; top
    // row: a delta of (1, 0), one green, end of bitmap.
    BmpSpec rle8{.width = 4,
                 .height = 3,
                 .bits = 8,
                 .compression = 1,
                 .palette = {0xFF0000, 0x00FF00},
                 .pixels = {3, 0, 0, 0, 0, 4, 1, 0, 1, 0, 0, 0, 0, 2, 1, 0, 1, 1, 0, 1}};
    auto image = read_bmp(make_bmp(rle8), kLimit);
    ASSERT_TRUE(image) << image.error();
    const auto& px = image->pixels;
    EXPECT_EQ(pixel_at(px, 4, 0, 2), red);
    EXPECT_EQ(pixel_at(px, 4, 2, 2), red);
    // The bottom row's run covers x = 0 to 2 and then ends the line, which leaves x = 3 untouched.
    // Clear has alpha 0, so it cannot be confused with palette entry 0, an opaque red.
    EXPECT_EQ(pixel_at(px, 4, 3, 2), clear) << "pixels a run never reaches stay transparent";
    EXPECT_EQ(pixel_at(px, 4, 0, 1), green);
    EXPECT_EQ(pixel_at(px, 4, 1, 1), red);
    EXPECT_EQ(pixel_at(px, 4, 0, 0), clear) << "skipped by the delta";
    EXPECT_EQ(pixel_at(px, 4, 1, 0), green);

    // RLE4: a run of 3 alternating nibbles 1, 0, 1, then a literal of 3 nibbles of which only the first fits.
    BmpSpec rle4{.width = 4,
                 .height = 1,
                 .bits = 4,
                 .compression = 2,
                 .palette = {0xFF0000, 0x00FF00},
                 .pixels = {3, 0x10, 0, 3, 0x00, 0x10, 0, 1}};
    auto four = read_bmp(make_bmp(rle4), kLimit);
    ASSERT_TRUE(four) << four.error();
    EXPECT_EQ(pixel_at(four->pixels, 4, 0, 0), green);
    EXPECT_EQ(pixel_at(four->pixels, 4, 1, 0), red);
    EXPECT_EQ(pixel_at(four->pixels, 4, 2, 0), green);
    // The three-nibble literal starts at x = 3, the last column. Its first nibble is 0, red; the
    // others would fall at x = 4 and 5, outside the row, and must be dropped without failing the
    // file.
    EXPECT_EQ(pixel_at(four->pixels, 4, 3, 0), red);

    // A large sparse picture whose data can reach and paint it stays readable: 5000 x 4000 through
    // deltas, runs over its first 13,000 rows of 255 pixels (the 3.2 million pixels past 16 Mi), then
    // an end.
    std::vector<std::uint8_t> jumps;
    // Each group is a delta of 255 columns and 200 rows. Twenty of them add up to 5100 columns and
    // 4000 rows, enough to span the picture both ways.
    for (int i = 0; i < 20; ++i) jumps.insert(jumps.end(), {0, 2, 255, 200});
    // 5000 x 4000 is 20,000,000 pixels, 3,222,784 more than 16 Mi. These runs amount to 13,000 x
    // 255 = 3,315,000 pixels, slightly above that; 12,639 would be the fewest to reach it.
    for (int i = 0; i < 13'000; ++i) jumps.insert(jumps.end(), {255, 0});
    // A run of one pixel, then the end-of-bitmap code.
    jumps.insert(jumps.end(), {1, 0, 0, 1});
    auto sparse = read_bmp(make_bmp({.width = 5000, .height = 4000, .bits = 8, .compression = 1,
                                     .palette = {0xFF0000}, .pixels = jumps}),
                           kLimit);
    ASSERT_TRUE(sparse) << sparse.error();
    EXPECT_EQ(sparse->width, 5000u);
}

TEST(BmpReader, RejectsHostileFilesWithAReason) {
    // At 24 bits a row of 100 pixels takes 300 bytes, so the header promises 30,000 bytes of
    // pixels and the file holds 3.
    auto truncated_rows = make_bmp({.width = 100, .height = 100, .pixels = {1, 2, 3}});
    auto offset_past_end = make_bmp({.width = 1, .height = 1, .pixels = {1, 2, 3, 0}});
    // Bytes 10 to 13 hold the little-endian pixel offset. It was 54, so its upper two bytes are
    // zero and setting the lower two gives 65535, in a file of 58 bytes.
    offset_past_end[10] = 0xFF, offset_past_end[11] = 0xFF;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    // Each file gets far enough to fail at the check it is named for. The 5 x 16,252,931 picture
    // needs about 325 MB and the 2309 x 47363 one about 437 MB, both below the 512 MiB limit, so
    // the size limit alone would let them through and only the comparison with the run-length data
    // refuses them.
    const Case cases[] = {
        {"empty", {}, "bmp: missing BM signature"},
        {"file header only", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "bmp: header truncated"},
        {"bad bit depth", make_bmp({.bits = 7, .pixels = std::vector<std::uint8_t>(16)}),
         "bmp: unsupported bit depth 7"},
        {"zero width", make_bmp({.width = 0, .pixels = {0}}), "bmp: bad geometry 0x2"},
        {"RLE8 at 24 bits", make_bmp({.compression = 1, .pixels = {0, 1}}), "bmp: RLE8 needs 8 bits"},
        {"JPEG inside", make_bmp({.compression = 4, .pixels = {0}}), "bmp: compression 4 is not supported"},
        {"rows missing", truncated_rows, "bmp: pixel data truncated"},
        {"offset past the end", offset_past_end, "bmp: pixel data offset 65535 lies past the end"},
        // 16384 x 16384 RGBA is 1 GiB: over the reader's limit however the pixels are coded.
        {"over the limit",
         make_bmp({.width = 16384, .height = 16384, .bits = 8, .compression = 1, .palette = {0}, .pixels = {0, 1}}),
         "bmp: 16384x16384 image needs more than the 536870912-byte limit"},
        // Within the limit, but its data cannot reach down its rows or across its columns (found by the
        // fuzzer: 5 x 16,252,931 from a kilobyte).
        {"rows out of reach",
         make_bmp({.width = 5, .height = 16'252'931, .bits = 8, .compression = 1, .palette = {0},
                   .pixels = std::vector<std::uint8_t>(1024, 0x11)}),
         "bmp: run-length data of 1024 bytes cannot cover 5x16252931 pixels"},
        {"columns out of reach",
         make_bmp({.width = 8'000'000, .height = 3, .bits = 4, .compression = 2, .palette = {0},
                   .pixels = {0, 2, 255, 0, 0, 1}}),
         "bmp: run-length data of 6 bytes cannot cover 8000000x3 pixels"},
        // Every corner in reach, but far too few runs to paint what lies past 16 Mi pixels (found by the
        // fuzzer: 2309 x 47363 from 1.4 KB; 5000 x 4000 from 84 bytes of deltas is as empty).
        {"area out of reach",
         make_bmp({.width = 2309, .height = 47363, .bits = 8, .compression = 1, .palette = {0},
                   .pixels = std::vector<std::uint8_t>(1400, 2)}),
         "bmp: run-length data of 1400 bytes cannot cover 2309x47363 pixels"},
        {"deltas alone",
         make_bmp({.width = 5000, .height = 4000, .bits = 8, .compression = 1, .palette = {0},
                   .pixels = std::vector<std::uint8_t>(84, 2)}),
         "bmp: run-length data of 84 bytes cannot cover 5000x4000 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = read_bmp(c.bytes, kLimit);
        ASSERT_FALSE(image);
        // A match at position 0 means the error begins with the expected text, so a message may go
        // on with further details.
        EXPECT_EQ(image.error().rfind(c.message, 0), 0u) << image.error();
    }
}

// An icon file with the given entries; each entry's data is placed after the directory.
std::vector<std::uint8_t> make_ico(const std::vector<std::pair<IconEntry, std::vector<std::uint8_t>>>& entries) {
    ByteBuilder b;
    b.u16le(0).u16le(1).u16le(static_cast<std::uint32_t>(entries.size()));
    // The directory is a 6-byte header and 16 bytes per entry, so the data of a single-entry file
    // starts at 22, the offset quoted in a rejection message below.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
    for (const auto& [e, data] : entries) {
        // Width and height have one byte each in the directory, so 256 is stored as 0.
        b.u8(e.width & 0xFF).u8(e.height & 0xFF).u8(0).u8(0).u16le(1).u16le(e.bits);
        // Size and offset are computed from the data itself; the last two values of the IconEntry
        // are not used here, so callers leave them at 0.
        b.u32le(static_cast<std::uint32_t>(data.size())).u32le(offset);
        offset += static_cast<std::uint32_t>(data.size());
    }
    for (const auto& entry : entries) b.raw(entry.second);
    return b.bytes;
}

// A headerless icon bitmap of 2x2 (height field 4: colour and mask rows) with the given bits.
std::vector<std::uint8_t> icon_bitmap(std::uint16_t bits, std::vector<std::uint8_t> rows,
                                      std::vector<std::uint8_t> mask, std::vector<std::uint32_t> palette = {}) {
    ByteBuilder b;
    b.u32le(40).u32le(2).u32le(4).u16le(1).u16le(bits).u32le(0).u32le(0).u32le(0).u32le(0);
    b.u32le(static_cast<std::uint32_t>(palette.size())).u32le(0);
    for (std::uint32_t c : palette) b.u8(c & 0xFF).u8(c >> 8 & 0xFF).u8(c >> 16 & 0xFF).u8(0);
    // Rows and mask are appended untouched, so callers list the bottom row first and pad both to 4
    // bytes: two 8-bit pixels take 4 bytes, and so do the two bits of a mask row.
    b.raw(rows).raw(mask);
    return b.bytes;
}

// Entries 1, 2 and 4 share the largest size, 256 x 256; depth then rules out entry 1, and of the
// equal entries 2 and 4 the earlier one must win.
TEST(IcoReader, ChoosesTheLargestThenDeepestEntry) {
    const std::vector<IconEntry> entries = {
        {16, 16, 32, 0, 0}, {256, 256, 8, 0, 0}, {256, 256, 32, 0, 0}, {48, 48, 32, 0, 0}, {256, 256, 32, 0, 0}};
    EXPECT_EQ(choose_icon_entry(entries), 2u);
}

TEST(IcoReader, AppliesTheAndMaskOrTheEntrysOwnAlpha) {
    // 8-bit entry, palette 0 = red; bottom row mask 0b01 (x = 1 transparent), top row opaque.
    auto paletted = icon_bitmap(8, {0, 0, 0, 0, 0, 0, 0, 0}, {0x40, 0, 0, 0, 0x00, 0, 0, 0}, {0xFF0000});
    // 32-bit entry with its own alpha: the mask (all set) is ignored.
    auto with_alpha =
        icon_bitmap(32, {1, 2, 3, 200, 1, 2, 3, 0, 1, 2, 3, 255, 1, 2, 3, 9}, {0xC0, 0, 0, 0, 0xC0, 0, 0, 0});
    // 32-bit entry whose alpha is all zero: the mask decides.
    auto zero_alpha = icon_bitmap(32, std::vector<std::uint8_t>(16, 0), {0x80, 0, 0, 0, 0x00, 0, 0, 0});
    // Every entry in this test is a bitmap, so handing one to the PNG reader turns into a failed
    // read.
    auto never_png = [](std::span<const std::uint8_t>) -> ReadResult<RgbaPixels> { return read_fail("unexpected"); };

    auto a = read_ico(make_ico({{{2, 2, 8, 0, 0}, paletted}}), kLimit, never_png);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(pixel_at(a->pixels, 2, 0, 1), (Rgba{255, 0, 0, 255}));
    // Mask byte 0x40 has its second bit set, so x = 1 of the bottom row keeps its red but gets
    // alpha 0.
    EXPECT_EQ(pixel_at(a->pixels, 2, 1, 1), (Rgba{255, 0, 0, 0}));
    EXPECT_EQ(pixel_at(a->pixels, 2, 1, 0), (Rgba{255, 0, 0, 255}));

    auto b = read_ico(make_ico({{{2, 2, 32, 0, 0}, with_alpha}}), kLimit, never_png);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(pixel_at(b->pixels, 2, 0, 1), (Rgba{3, 2, 1, 200}));
    // Alpha 0 here comes from the entry itself. The neighbour at x = 0 has its mask bit set as
    // well and keeps its 200.
    EXPECT_EQ(pixel_at(b->pixels, 2, 1, 1), (Rgba{3, 2, 1, 0}));
    EXPECT_EQ(pixel_at(b->pixels, 2, 0, 0), (Rgba{3, 2, 1, 255}));

    auto c = read_ico(make_ico({{{2, 2, 32, 0, 0}, zero_alpha}}), kLimit, never_png);
    ASSERT_TRUE(c) << c.error();
    // Mask byte 0x80 marks x = 0 of the bottom row. Its neighbour is unmasked and must come out
    // opaque although its stored alpha is 0.
    EXPECT_EQ(pixel_at(c->pixels, 2, 0, 1)[3], 0);
    EXPECT_EQ(pixel_at(c->pixels, 2, 1, 1)[3], 255);
}

TEST(IcoReader, HandsPngEntriesToThePngReader) {
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 42};
    auto small = icon_bitmap(32, std::vector<std::uint8_t>(16, 255), {});
    // Still 0 after the read if the PNG callable was never reached, which the size check at the
    // end would catch.
    std::size_t seen = 0;
    auto fake_png = [&](std::span<const std::uint8_t> data) -> ReadResult<RgbaPixels> {
        seen = data.size();
        return RgbaPixels{{1, 2, 3, 4}, 1, 1, {}};
    };
    // The PNG entry gives its size as 0 x 0, which stands for 256 x 256. Taken literally it would
    // lose to the 2 x 2 bitmap.
    auto image = read_ico(make_ico({{{2, 2, 32, 0, 0}, small}, {{0, 0, 32, 0, 0}, png}}), kLimit, fake_png);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(seen, png.size()) << "the 256x256 PNG entry wins and gets exactly its bytes";
}

TEST(IcoReader, RejectsHostileDirectories) {
    auto never_png = [](std::span<const std::uint8_t>) -> ReadResult<RgbaPixels> { return read_fail("unexpected"); };
    auto past_end = make_ico({{{2, 2, 32, 0, 0}, {1, 2, 3}}});
    // The size field of the first entry sits at 6 + 8 = 14; the offset after it stays at 22, so
    // only the claimed length is wrong.
    past_end[14] = 0xFF, past_end[15] = 0xFF, past_end[16] = 0xFF, past_end[17] = 0xFF;  // size 4 GiB
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    // The directory that is cut short announces 3 entries, 48 bytes, and has 2 of them.
    const Case cases[] = {
        {"empty", {}, "ico: header truncated"},
        {"no entries", {0, 0, 1, 0, 0, 0}, "ico: the directory is empty"},
        {"directory cut short", {0, 0, 1, 0, 3, 0, 1, 2}, "ico: directory truncated"},
        {"entry past the end", past_end, "ico: entry 0 claims 4294967295 bytes at offset 22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = read_ico(c.bytes, kLimit, never_png);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().rfind(c.message, 0), 0u) << image.error();
    }
}

}  // namespace
}  // namespace kz::decode::raster

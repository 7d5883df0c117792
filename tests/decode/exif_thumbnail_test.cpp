#include "decode/thumb/exif_thumbnail.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "decode/thumb/jpeg_sof.h"
#include "tiff_writer.h"

namespace kz::decode {
namespace {

testing::Bytes read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return testing::Bytes(std::istreambuf_iterator<char>(in), {});
}

// A 640 x 480 JPEG with orientation 6 and a 160 x 120 EXIF thumbnail (left upper quarter green, the
// rest red), written by exiftool.
const char* const kCamera = KZ_TEST_DATA "/decode/exif_thumb_160x120_orient6.jpg";

TEST(ExifThumbnail, PreviewIsOrientedAndReportsTheFullSize) {
    const auto file = read_file(kCamera);
    auto thumb = thumb::exif_thumbnail(file);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 120u);
    EXPECT_EQ(thumb->height, 160u);
    EXPECT_TRUE(thumb->preview);
    EXPECT_EQ(thumb->format, "JPEG");
    EXPECT_EQ(thumb->source_width, 120u);  // its own size without a frame header to go by
    // Turned clockwise: the green upper-left quarter now sits upper right.
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return thumb->pixels.data() + (y * 120 + x) * 4; };
    EXPECT_GT(at(100, 20)[1], 150);
    EXPECT_GT(at(20, 20)[0], 150);

    auto preview = thumb::jpeg_preview_first(file);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->width, 120u);
    EXPECT_EQ(preview->source_width, 480u);  // the full image's height and width
    EXPECT_EQ(preview->source_height, 640u);

    // The engine hands over a prefix; one that ends before the frame header keeps the thumbnail's size.
    // The main image's frame header is the last FF C0 (the thumbnail inside APP1 has one too).
    std::size_t sof = file.size() - 2;
    while (sof > 0 && !(file[sof] == 0xFF && file[sof + 1] == 0xC0)) --sof;
    const std::span<const std::uint8_t> prefix(file.data(), sof);
    ASSERT_FALSE(thumb::jpeg_sof_dims(prefix));
    auto early = thumb::jpeg_preview_first(prefix);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->source_height, 160u);
}

TEST(ExifThumbnail, AbsentTinyOrOutsideTheBlockGivesNone) {
    using namespace testing;
    EXPECT_FALSE(thumb::exif_thumbnail(kz::decode::read_file(KZ_TEST_DATA "/decode/exif_thumb_8x8.jpg")));
    // IFD1 whose offset + length passes the end of the block, and one with an empty length.
    const auto with_ifd1 = [](std::uint64_t offset, std::uint64_t length) {
        TiffDir ifd0{{t_short(0x0112, {1})}, {}};
        TiffDir ifd1{{t_long(0x0201, {offset}), t_long(0x0202, {length})}, {}};
        return jpeg_around_exif(TiffWriter().block({ifd0, ifd1}));
    };
    EXPECT_FALSE(thumb::exif_thumbnail(with_ifd1(40, 0xFFFFFFF0u)));
    EXPECT_FALSE(thumb::exif_thumbnail(with_ifd1(0xFFFFFFFFu, 2)));
    EXPECT_FALSE(thumb::exif_thumbnail(with_ifd1(8, 0)));
    EXPECT_FALSE(thumb::exif_thumbnail(with_ifd1(8, 16)));  // inside, but no JPEG there
    EXPECT_FALSE(thumb::jpeg_preview_first(Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
}

}  // namespace
}  // namespace kz::decode

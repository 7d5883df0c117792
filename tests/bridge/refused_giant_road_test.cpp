// A picture refused for its size on the main road: a small PNG whose header declares 30000 x 30000
// (more pixels than the image limit allows) between two ordinary pictures. Its card must come from the
// header alone, no decode of it may hold its pixels (the read-ahead's, the thumbnail strip's or the
// display's), and the key after it must land at once.

#include <zlib.h>

#include <fstream>

#include "main_road_harness.h"

namespace kz::bridge::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1 << 20;

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::vector<std::uint8_t>& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t from = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + from, static_cast<uInt>(out.size() - from))));
}

// An RGB PNG of `side` x `side` whose stream holds only its first rows (a decode that went ahead would
// allocate the whole picture before finding the rest missing).
std::vector<std::uint8_t> giant_png(std::uint32_t side) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    put_be32(header, side);
    put_be32(header, side);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    put_chunk(png, "IHDR", header);
    std::vector<std::uint8_t> rows(std::size_t{side} * 3 + 1, 0x80);
    rows[0] = 0;
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::vector<std::uint8_t> packed(size);
    compress2(packed.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 9);
    packed.resize(size);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
    return png;
}

fs::path folder_with_a_giant() {
    const fs::path dir = main_road_detail::scratch_root() / "refused-giant";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto& jpegs = jpeg_folder(2, 1200, 800);
    fs::copy_file(jpegs / "img0000.jpg", dir / "a.jpg");
    fs::copy_file(jpegs / "img0001.jpg", dir / "c.jpg");
    const auto png = giant_png(30000);
    std::ofstream(dir / "b.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return dir;
}

TEST(RefusedGiantRoad, ItsCardComesFromTheHeaderAndTheNextKeyLandsAtOnce) {
    for (const bool strip : {false, true}) {
        SCOPED_TRACE(strip ? "with the thumbnail strip" : "without the strip");
        MainRoad road;
        std::uint64_t most_held = 0;
        const auto watch = [&] { most_held = std::max(most_held, road.core().pipeline.pool->held_bytes()); };
        road.open(folder_with_a_giant());
        if (strip) road.menu("thumbnails");
        ASSERT_TRUE(road.tick_until([&] {
            watch();
            return road.settled();
        }));
        ASSERT_TRUE(road.idle()) << "the engine never went idle";
        ASSERT_EQ(road.core().content.displayed, 0u);

        road.key("Space");
        ASSERT_TRUE(road.tick_until([&] {
            watch();
            return road.settled();
        }));
        EXPECT_EQ(road.core().content.displayed, 1u);
        EXPECT_NE(road.handle().current_decode_error().find("limit"), std::string::npos)
            << "card: " << road.handle().current_decode_error();

        // The next picture lands within a second of the test's clock: nothing of the refused one is in
        // its way.
        road.key("Space");
        int ticks = 0;
        const bool landed = road.tick_until(
            [&] {
                watch();
                ++ticks;
                return road.core().content.displayed == 2u && road.settled();
            },
            60);
        EXPECT_TRUE(landed) << "the picture after the refused one took more than 60 ticks";
        EXPECT_EQ(road.handle().current_decode_error(), "");
        EXPECT_LT(most_held, 200 * kMiB) << "a decode held the refused picture's pixels";
    }
}

}  // namespace
}  // namespace kz::bridge::testing

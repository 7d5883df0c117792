#include "engine/subtitle/preview.h"

#include <array>

#include <gtest/gtest.h>

namespace kz::engine {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

hud::SubtitleRasterizer& shared_rasterizer() {
    static hud::SubtitleRasterizer r = hud::SubtitleRasterizer::create();
    return r;
}

std::vector<std::uint8_t> preview(std::uint32_t w, std::uint32_t h, SubtitleStyle style = {}) {
    return subtitle_preview::render_preview(shared_rasterizer(), style.clamped(), w, h, Rgb{10, 20, 30});
}

Pixel at(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

constexpr Pixel kBackground{10, 20, 30, 255};

TEST(SubtitlePreview, CanvasSizesAndCrops) {
    EXPECT_EQ(preview(0, 0).size(), 4u);

    // 16:9: the whole canvas; the picture 133.89 rows high in the middle, background above it.
    const auto wide = preview(320, 180);
    ASSERT_EQ(wide.size(), 320u * 180 * 4);
    EXPECT_EQ(at(wide, 320, 5, 0), kBackground);
    EXPECT_EQ(at(wide, 320, 5, 22), kBackground);
    EXPECT_NE(at(wide, 320, 5, 24), kBackground);
    EXPECT_EQ(at(wide, 320, 5, 179), kBackground);

    // Wider than 16:9: the bottom 100 rows of the 400 x 225 canvas.
    const auto strip = preview(400, 100);
    const auto full = preview(400, 225);
    ASSERT_EQ(strip.size(), 400u * 100 * 4);
    EXPECT_TRUE(std::equal(strip.begin(), strip.end(), full.end() - static_cast<std::ptrdiff_t>(strip.size())));

    // Portrait: a 41.84-row picture in the middle of 400 rows.
    const auto tall = preview(100, 400);
    ASSERT_EQ(tall.size(), 100u * 400 * 4);
    EXPECT_EQ(at(tall, 100, 50, 178), kBackground);
    EXPECT_NE(at(tall, 100, 0, 182), kBackground);
    EXPECT_EQ(at(tall, 100, 50, 222), kBackground);

    // Every alpha is 255.
    for (std::size_t i = 3; i < full.size(); i += 4) ASSERT_EQ(full[i], 255) << i;

    // Past the rasterizer's side, or a canvas past the byte cap: nothing.
    EXPECT_TRUE(preview(16'385, 10).empty());
    EXPECT_TRUE(preview(10, 16'385).empty());
    EXPECT_TRUE(preview(16'384, 16'384).empty());
}

TEST(SubtitlePreview, TheGradientRunsFromSlateAndTheCueIsComposited) {
    // Height 1000 for a 2000-wide frame: the picture is 836.82 rows from 81.59.
    const auto px = preview(2000, 1000);
    EXPECT_EQ(at(px, 2000, 0, 200), (Pixel{28, 34, 46, 255}));  // the left edge, upper 72 %
    const Pixel low = at(px, 2000, 0, 900);                     // darker near the bottom
    EXPECT_LT(low[0], 28);
    EXPECT_LT(low[2], 46);
    const Pixel right = at(px, 2000, 1999, 200);
    EXPECT_NEAR(right[0], 205, 1);
    EXPECT_NEAR(right[1], 198, 1);
    EXPECT_NEAR(right[2], 178, 1);

    // The sample cue sits centred above the picture's bottom: white text in the lower rows, none above.
    SubtitleStyle plain;
    const auto with = preview(2000, 1000, plain);
    SubtitleStyle invisible = plain;
    invisible.vertical_offset_pct = 0.9f;  // lifted out of the rows looked at below
    const auto moved = preview(2000, 1000, invisible);
    std::size_t differing = 0;
    for (std::uint32_t y = 700; y < 850; ++y)
        for (std::uint32_t x = 0; x < 2000; ++x) differing += at(with, 2000, x, y) != at(moved, 2000, x, y);
    EXPECT_GT(differing, 1000u);
}

// A strip wider than 16:9 shows the canvas's lower rows; a cue lifted above them is shown all the same,
// the strip then starting at the cue's top.
TEST(SubtitlePreview, AStripShowsTheCueWhereverTheStyleLiftsIt) {
    for (const float offset : {0.07f, 0.5f, 0.9f}) {
        SCOPED_TRACE(offset);
        SubtitleStyle shown;
        shown.vertical_offset_pct = offset;
        SubtitleStyle hidden = shown;
        hidden.color = {255, 255, 255, 0};
        hidden.outline_color = {0, 0, 0, 0};
        const auto with = preview(800, 150, shown);
        const auto without = preview(800, 150, hidden);
        ASSERT_EQ(with.size(), 800u * 150 * 4);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < with.size(); i += 4) differing += with[i] != without[i];
        EXPECT_GT(differing, 500u) << "the cue is in the strip";
    }
}

}  // namespace
}  // namespace kz::engine

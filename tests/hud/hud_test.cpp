/*
 * Checks text layout and drawing from the font files up: loading faces, line metrics, placing and
 * widening glyphs, shortening text, halos and icons. Most tests use the pinned DejaVu fixtures,
 * which makes exact widths and pixels comparable. The one with only a regular face forces the
 * other weights to be emboldened. Expected values are mostly worked out again in the test from
 * font units or from the regular glyphs, so a change to a rounding rule shows up here.
 */
#include "hud/hud.h"

#include <cmath>
#include <tuple>

#include <gtest/gtest.h>

#include "hud_fixture.h"

namespace kz::hud {
namespace {

// This runs on whatever fonts the machine has, so it asserts only what holds for any of them, with
// no widths or pixels.
TEST(Hud, LoadsTheSystemFacesAndStartsDark) {
    auto hud = Hud::load();
    ASSERT_TRUE(hud) << "fontconfig found no sans-serif face";
    EXPECT_EQ(hud->theme(), Theme::DARK);
    EXPECT_TRUE(hud->line_metrics(20));
    const FontFiles files = Hud::system_font_files();
    ASSERT_FALSE(files.regular.empty());
    // Whatever the system has, the last resort of both weights is the regular file, widened.
    EXPECT_EQ(files.semibold.back().path, files.regular.front());
    EXPECT_FLOAT_EQ(files.semibold.back().factor, 0.03f);
    EXPECT_FLOAT_EQ(files.bold.back().factor, 0.06f);
}

TEST(Hud, LoadFailsOnlyWithoutARegularFace) {
    FontFiles files;
    // The candidates are tried in order: the first path does not exist, the second is a text file,
    // and the third loads.
    files.regular = {"/nonexistent/font.ttf", "/etc/hostname", testing::kDejaVuSans};
    auto hud = Hud::load_from(files);
    ASSERT_TRUE(hud) << "unreadable and unparsable candidates are skipped";
    EXPECT_FALSE(hud->has_semibold_face());
    EXPECT_FALSE(hud->has_bold_face());
    files.regular = {"/nonexistent/font.ttf"};
    EXPECT_FALSE(Hud::load_from(files));
}

TEST(Hud, LineMetricsComeFromTheRegularFace) {
    const Hud hud = testing::dejavu_hud();
    // DejaVu Sans: 2048 units per em, ascender 1901, descender -483, no line gap.
    const auto m = hud.line_metrics(20);
    ASSERT_TRUE(m);
    // At size 20 the ascent is 18.56, and the line height is 2384 x 20 / 2048 = 23.28, rounded up
    // to 24.
    EXPECT_NEAR(m->ascent, 1901.0f * 20 / 2048, 1e-4);
    EXPECT_EQ(m->line_height, static_cast<std::uint32_t>(std::ceil((1901.0f + 483.0f) * 20 / 2048)));
}

TEST(Hud, LaysOutGlyphByGlyphAlongThePen) {
    const Hud hud = testing::dejavu_hud();
    const LaidOutLine line = hud.layout("Ab c", Weight::Regular, 30);
    ASSERT_EQ(line.glyphs.size(), 4u);
    float pen = 0;
    for (const auto& g : line.glyphs) {
        // Each pen position is the sum of the advances before it, with no kerning or rounding in
        // between.
        EXPECT_FLOAT_EQ(g.pen_x, pen);
        EXPECT_EQ(g.coverage.size(), std::size_t{g.metrics.width} * g.metrics.height);
        pen += g.metrics.advance;
    }
    EXPECT_FLOAT_EQ(line.width, pen);
    // The space is glyph 2 of "Ab c"; it has no pixels, yet its advance still moves the pen.
    EXPECT_EQ(line.glyphs[2].metrics.width, 0u) << "a space draws nothing";
    EXPECT_FLOAT_EQ(hud.measure("Ab c", Weight::Regular, 30), line.width);
    // Broken UTF-8 is one replacement character, still laid out.
    EXPECT_EQ(hud.layout("a\xFF", Weight::Regular, 30).glyphs.size(), 2u);
}

TEST(Hud, GlyphsKeptFromEarlierLinesMatchFreshOnes) {
    // Glyphs are kept between layouts, keyed by face, size, emboldening and character: lines laid out
    // after others of other sizes and weights equal the same lines from a HUD that never drew before.
    const Hud warm = testing::dejavu_hud();
    // The same text returns with one part of the key changed at a time. Size 15.2 beside 15 would
    // expose a key that rounds sizes to whole pixels, and the last line repeats the first.
    const struct {
        const char* text;
        Weight weight;
        float size;
    } lines[] = {{"Exposure Time", Weight::Semibold, 15}, {"1/250 s", Weight::Regular, 15},
                 {"Exposure Time", Weight::Bold, 15},     {"Exposure Time", Weight::Semibold, 30},
                 {"Exposure Time", Weight::Regular, 15.2f}, {"a\xFF\u00e9", Weight::Regular, 15},
                 {"Exposure Time", Weight::Semibold, 15}};
    // In the second round warm has already laid out every line, so its glyphs can all come from
    // the kept ones.
    for (int round = 0; round < 2; ++round)
        for (const auto& l : lines) {
            SCOPED_TRACE(::testing::Message() << l.text << " " << static_cast<int>(l.weight) << " " << l.size);
            const LaidOutLine got = warm.layout(l.text, l.weight, l.size);
            // A new HUD for each line has nothing kept, which makes it the reference.
            const LaidOutLine want = testing::dejavu_hud().layout(l.text, l.weight, l.size);
            ASSERT_EQ(got.glyphs.size(), want.glyphs.size());
            EXPECT_FLOAT_EQ(got.width, want.width);
            for (std::size_t i = 0; i < got.glyphs.size(); ++i) {
                const PlacedGlyph &a = got.glyphs[i], &b = want.glyphs[i];
                // Exact comparison on purpose: a kept glyph has to give the very same position,
                // not a close one.
                EXPECT_EQ(a.pen_x, b.pen_x);
                EXPECT_EQ(a.coverage, b.coverage);
                EXPECT_EQ(std::tie(a.metrics.left, a.metrics.bottom, a.metrics.width, a.metrics.height),
                          std::tie(b.metrics.left, b.metrics.bottom, b.metrics.width, b.metrics.height));
                EXPECT_EQ(a.metrics.advance, b.metrics.advance);
            }
        }
}

TEST(Hud, WeightsWithoutAFaceWidenTheRegularOne) {
    const Hud hud = testing::regular_only_hud();
    const struct {
        Weight weight;
        float size;
        std::uint32_t c;  // max(round(size x factor), 1)
    } cases[] = {
        {Weight::Semibold, 40, 1},   // 1.2
        {Weight::Semibold, 100, 3},  // 3.0
        {Weight::Bold, 40, 2},       // 2.4
        {Weight::Bold, 10, 1},       // 0.6 rounds to 1, but never below 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.weight) * 1000 + static_cast<int>(c.size));
        const LaidOutLine regular = hud.layout("H H", Weight::Regular, c.size);
        const LaidOutLine bold = hud.layout("H H", c.weight, c.size);
        ASSERT_EQ(bold.glyphs.size(), 3u);
        const auto& r = regular.glyphs[0];
        const auto& b = bold.glyphs[0];
        // Widening by c adds c columns and c to the advance, while the height stays as it was.
        EXPECT_EQ(b.metrics.width, r.metrics.width + c.c);
        EXPECT_EQ(b.metrics.height, r.metrics.height);
        EXPECT_FLOAT_EQ(b.metrics.advance, r.metrics.advance + static_cast<float>(c.c));
        EXPECT_FLOAT_EQ(bold.glyphs[1].metrics.advance, regular.glyphs[1].metrics.advance) << "the space keeps its advance";
        EXPECT_EQ(bold.glyphs[1].metrics.width, 0u);
        // Only the two H glyphs grow, so "H H" gains 2c: 6 pixels for Semibold at size 100.
        EXPECT_FLOAT_EQ(bold.width, regular.width + 2.0f * static_cast<float>(c.c));
        EXPECT_FLOAT_EQ(hud.measure("H H", c.weight, c.size), bold.width);
        // Each widened pixel is the largest of the c + 1 source pixels ending at its column.
        for (std::uint32_t y = 0; y < b.metrics.height; ++y)
            for (std::uint32_t x = 0; x < b.metrics.width; ++x) {
                std::uint8_t m = 0;
                // The window is clamped at both ends. With c = 3 and a regular glyph 10 wide, x =
                // 1 reads columns 0 to 1 and x = 11 reads 8 to 9. Without the test on x the
                // unsigned subtraction would wrap, and without the minimum the read would run into
                // the next row.
                for (std::uint32_t k = x >= c.c ? x - c.c : 0; k <= std::min(x, r.metrics.width - 1); ++k)
                    m = std::max(m, r.coverage[y * r.metrics.width + k]);
                ASSERT_EQ(b.coverage[y * b.metrics.width + x], m) << x << "," << y;
            }
    }
    // With a real bold face, bold is not widened.
    const Hud dejavu = testing::dejavu_hud();
    const auto real_bold = dejavu.layout("H", Weight::Bold, 40);
    const auto widened = hud.layout("H", Weight::Bold, 40);
    EXPECT_NE(real_bold.glyphs[0].metrics.width, widened.glyphs[0].metrics.width);
}

TEST(Hud, FitTextShortensWithAnEllipsis) {
    const Hud hud = testing::dejavu_hud();
    const float size = 20;
    const std::string text = "Holiday pictures from the lake";
    // A limit equal to the measured width still counts as fitting, so the text comes back
    // unchanged.
    EXPECT_EQ(hud.fit_text(text, Weight::Regular, size, hud.measure(text, Weight::Regular, size)), text);
    // When not even one letter fits, the ellipsis is returned alone rather than an empty string.
    EXPECT_EQ(hud.fit_text("W", Weight::Regular, size, 3), "…");
    EXPECT_EQ(hud.fit_text("", Weight::Regular, size, 0), "");
    const float max = 120;
    const std::string fitted = hud.fit_text(text, Weight::Semibold, size, max);
    ASSERT_TRUE(fitted.ends_with("…"));
    // The ellipsis takes three bytes in UTF-8, so its size is taken from the string instead of
    // assuming one.
    const std::string kept = fitted.substr(0, fitted.size() - std::string("…").size());
    EXPECT_TRUE(text.starts_with(kept));
    EXPECT_LE(hud.measure(fitted, Weight::Semibold, size), max);
    // One more byte is one more character here because the text is plain ASCII.
    EXPECT_GT(hud.measure(text.substr(0, kept.size() + 1) + "…", Weight::Semibold, size), max)
        << "the longest prefix that fits is kept";
    // A name of any length is fitted in one pass over it (a layout per candidate would take minutes).
    const std::string huge(200000, 'a');
    const std::string huge_cut = hud.fit_text(huge, Weight::Regular, size, 100);
    EXPECT_TRUE(huge_cut.ends_with("…"));
    EXPECT_LE(hud.measure(huge_cut, Weight::Regular, size), 100);
    // Characters are never cut in the middle of their UTF-8 bytes.
    const std::string accents = "ééééééééééééééééééééé";
    const std::string cut = hud.fit_text(accents, Weight::Regular, size, 60);
    EXPECT_EQ(cut.size() % 2, 1u) << "whole two-byte characters plus the three bytes of …";
}

TEST(Hud, DrawsTextAndIconsInsideAHalo) {
    // A one-pixel opaque red icon at (5, 5), size 20: halo offset max(round(1.2), 1) = 1.
    Canvas canvas = Canvas::create(11, 11, {0, 0, 0, 0}, 0);
    const Icon dot{{255, 0, 0, 255}, 1, 1};
    Hud::draw_icon({0, 0, 255}, canvas, dot, 5, 5, 20);
    // The lambda refers to canvas itself, so after the later move into canvas it reads the second
    // picture.
    auto at = [&](int x, int y) {
        const std::uint8_t* p = canvas.rgba.data() + (y * 11 + x) * 4;
        return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    using Px = std::array<std::uint8_t, 4>;
    EXPECT_EQ(at(5, 5), (Px{255, 0, 0, 255}));
    // The halo is the shape repeated at the offset in four directions, at alpha 166, about 0.65 of
    // 255. The icon itself is drawn at full alpha in the centre.
    for (auto [x, y] : {std::pair{6, 5}, {4, 5}, {5, 6}, {5, 4}}) EXPECT_EQ(at(x, y), (Px{0, 0, 255, 166}));
    EXPECT_EQ(at(6, 6)[3], 0) << "no diagonal halo";

    // The same with a glyph at size 50: offset round(3.0) = 3.
    Canvas text = Canvas::create(11, 11, {0, 0, 0, 0}, 0);
    LaidOutLine line;
    // With baseline 6, bottom 0 and height 1 the glyph lands on row 6 - 0 - 1 = 5, and pen 5 with
    // no bearing gives column 5.
    line.glyphs.push_back({{.left = 0, .bottom = 0, .width = 1, .height = 1, .advance = 1}, {255}, 0});
    Hud::draw_line({0, 0, 255}, text, line, {255, 255, 255}, 5, 6, 50);
    canvas = std::move(text);
    EXPECT_EQ(at(5, 5), (Px{255, 255, 255, 255}));
    for (auto [x, y] : {std::pair{8, 5}, {2, 5}, {5, 8}, {5, 2}}) EXPECT_EQ(at(x, y), (Px{0, 0, 255, 166}));
}

TEST(Icon, RasterizesAtAHeightInTheColourAsked) {
    const std::string wide =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" viewBox="0 0 200 100">)"
        R"(<rect width="200" height="100" fill="currentColor"/></svg>)";
    // The height is given and the width follows the aspect ratio: 200 x 100 at height 20 is 40
    // wide. The colour passed in replaces currentColor.
    const auto icon = icon::rasterize(wide, 20, {18, 52, 86});
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 40u);
    EXPECT_EQ(icon->height, 20u);
    // A row is 40 x 4 = 160 bytes, so byte 880 is row 5, column 20, well inside the filled
    // rectangle.
    EXPECT_EQ(icon->rgba[20 * 4 * 10 + 4 * 20], 18);
    EXPECT_EQ(icon->rgba[20 * 4 * 10 + 4 * 20 + 2], 86);
    EXPECT_EQ(icon->rgba[20 * 4 * 10 + 4 * 20 + 3], 255);
    EXPECT_EQ(icon::rasterize(wide, 0, {})->height, 1u) << "height 0 draws one pixel high";
    EXPECT_FALSE(icon::rasterize("<svg", 20, {})) << "a parse error";
    EXPECT_FALSE(icon::rasterize(R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0"/>)", 20, {}));

    // Every toast and tree icon is 512 units high with its width; at 64 pixels, an eighth of it.
    const std::uint32_t toast_widths[] = {576, 512, 448, 512, 448, 576, 384, 576, 512, 512, 384, 512, 576, 512, 576};
    // Toast kinds run from 1 to 15; the values on either side have no icon.
    EXPECT_FALSE(icon::toast_svg(0));
    EXPECT_FALSE(icon::toast_svg(16));
    for (std::uint8_t kind = 1; kind <= 15; ++kind) {
        SCOPED_TRACE(int{kind});
        const auto svg = icon::toast_svg(kind);
        ASSERT_TRUE(svg);
        const auto drawn = icon::rasterize(*svg, 64, {255, 255, 255});
        ASSERT_TRUE(drawn);
        // The table starts at kind 1, hence the minus one: kind 3 is 448 units wide and draws 56
        // pixels wide.
        EXPECT_EQ(drawn->width, toast_widths[kind - 1] / 8);
    }
    // Two kinds share their picture with earlier ones, which is why their widths repeat in the
    // table.
    EXPECT_EQ(icon::toast_svg(14), icon::toast_svg(2));
    EXPECT_EQ(icon::toast_svg(15), icon::toast_svg(1));
    const std::pair<std::string_view, std::uint32_t> tree[] = {{icon::folder_closed_svg(), 512},
                                                               {icon::folder_open_svg(), 576},
                                                               {icon::folder_up_svg(), 512},
                                                               {icon::more_above_svg(), 320},
                                                               {icon::more_below_svg(), 320}};
    for (const auto& [svg, width] : tree) EXPECT_EQ(icon::rasterize(svg, 64, {})->width, width / 8);
}

}  // namespace
}  // namespace kz::hud

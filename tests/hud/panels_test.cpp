/*
 * Pins the size and selected pixels of the HUD's icon, progress and table panels and of the
 * progress pie. Tests that draw text build a Hud from the DejaVu fixture, compute the expected
 * width from hud.measure and line_metrics, and compare that with the returned canvas. Panels come
 * back as optionals, so a panel with nothing to draw is tested as false. Pixels are read through
 * alpha_at, and bar_row uses it to scan one row of a progress panel. The table sequence test is
 * the one place where drawing order matters, because one Hud is kept across all its tables.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "hud/hud.h"
#include "hud_fixture.h"

namespace kz::hud {
namespace {

// With a fully transparent background, whatever alpha a test finds comes from the text, icon or
// bar and not from the panel behind them.
constexpr Rgba kClear{0, 0, 0, 0};

// Pixels are stored row by row, four bytes each, with alpha last. On a canvas 40 wide, (28, 12) is
// pixel 12 x 40 + 28 = 508, so its alpha is byte 2035. There is no range check: x and y must lie
// inside the canvas.
std::uint8_t alpha_at(const Canvas& c, int x, int y) { return c.rgba[(std::size_t(y) * c.width + x) * 4 + 3]; }

TEST(OnePanel, SizesToItsTextAndIcon) {
    const Hud hud = testing::dejavu_hud();
    const float size = 26;
    const std::uint32_t pad = 12;
    const auto lm = *hud.line_metrics(size);
    const std::uint32_t hpad = 20;  // round(12 x 1.7)

    const auto plain = hud.render_panel("Slideshow started", pad, hud.theme().bg, size);
    ASSERT_TRUE(plain);
    // Vertical padding is pad itself, while the sides use the wider hpad. The measured text width
    // is fractional and is rounded up before the whole-pixel padding is added.
    EXPECT_EQ(plain->height, lm.line_height + 2 * pad);
    EXPECT_EQ(plain->width, 2 * hpad + static_cast<std::uint32_t>(std::ceil(hud.measure("Slideshow started", Weight::Regular, size))));

    const auto svg = icon::toast_svg(4);
    const auto with_icon = hud.render_panel_icon("Undone", pad, svg, hud.theme().bg, size);
    ASSERT_TRUE(with_icon);
    // Rasterizing the same SVG separately gives the icon's real width, so the expected panel width
    // does not assume that the icon is exactly 24 across.
    const auto icon = icon::rasterize(*svg, 24, {});  // round(26 x 0.92)
    const std::uint32_t gap = 10;                    // round(26 x 0.4)
    EXPECT_EQ(with_icon->width,
              icon->width + gap + 2 * hpad + static_cast<std::uint32_t>(std::ceil(hud.measure("Undone", Weight::Regular, size))));

    // Only an icon: a square of line height + 2 x pad with the icon in the middle.
    const auto square = hud.render_panel_icon("", pad, icon::toast_svg(5), kClear, size);
    ASSERT_TRUE(square);
    EXPECT_EQ(square->width, lm.line_height + 2 * pad);
    EXPECT_EQ(square->height, square->width);
    // The centre must be touched by the icon, while (1, 1) lies in the padding and stays at the
    // clear background's alpha of 0.
    EXPECT_GT(alpha_at(*square, square->width / 2, square->height / 2), 0);
    EXPECT_EQ(alpha_at(*square, 1, 1), 0);

    EXPECT_FALSE(hud.render_panel("", pad, kClear, size)) << "no text, no icon: nothing";
    EXPECT_FALSE(hud.render_panel_icon("", pad, std::string_view("<svg"), kClear, size)) << "the icon failed too";
    const auto bad_icon = hud.render_panel_icon("Text", pad, std::string_view("<svg"), kClear, size);
    const auto no_icon = hud.render_panel_icon("Text", pad, std::nullopt, kClear, size);
    ASSERT_TRUE(bad_icon);
    // Equal bytes show that a failed icon leaves no gap or blank space behind: the text sits where
    // it would with no icon at all.
    EXPECT_EQ(bad_icon->rgba, no_icon->rgba) << "an icon that fails is left out";
}

// The bar's middle row: how many pixels are drawn filled (over 200 alpha) and how many at all.
struct BarRow {
    // A pixel above 200 is also above 30, so filled never exceeds drawn.
    int filled = 0;
    int drawn = 0;
};
// Finds the bar by repeating the panel's vertical layout: top padding, the title line, a gap of
// half the padding (at least 2), then half of the smaller text's line. With size 20 and pad 10 the
// small text is 18 and the gap 5, so the lower line starts at 15 plus the title's line height. If
// the panel's layout changes, this must change with it, or the scan misses the bar.
BarRow bar_row(const Hud& hud, const Canvas& c, std::uint32_t pad, float size) {
    const float small = std::max(size * 0.9f, 8.0f);
    const int y2 = static_cast<int>(pad) + std::max(static_cast<int>(std::round(pad * 0.5f)), 2) +
                   static_cast<int>(hud.line_metrics(size)->line_height);
    const int y = y2 + static_cast<int>(hud.line_metrics(small)->line_height) / 2;
    BarRow row;
    for (std::uint32_t x = 0; x < c.width; ++x) {
        const std::uint8_t a = alpha_at(c, static_cast<int>(x), y);
        if (a > 200) ++row.filled;
        if (a > 30) ++row.drawn;
    }
    return row;
}

TEST(ProgressPanel, BarFillsTheRoomLeftByTheTexts) {
    const Hud hud = testing::dejavu_hud();
    const float size = 20;
    const std::uint32_t pad = 10;
    // round(10 x 1.7), the same side padding rule as in the test above.
    const std::uint32_t hpad = 17;
    // The title is wider than 7 x small + gap: it sets the content width, and the bar grows to a
    // little over 200 pixels.
    const std::string title(12, 'W');
    const auto wide = hud.render_panel_progress(title, pad, {"", std::nullopt, 0.0f}, kClear, size);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, static_cast<std::uint32_t>(std::ceil(hud.measure(title, Weight::Regular, size))) + 2 * hpad);
    // An empty bar gives the reference length: its track is faint enough to stay at or below 200
    // but is still counted as drawn.
    const BarRow empty = bar_row(hud, *wide, pad, size);
    EXPECT_EQ(empty.filled, 0) << "fraction 0: only the track";
    EXPECT_GT(empty.drawn, 200);

    // Fraction 0.01 of a bar of 200-odd pixels draws a filled part of the bar's height, not 2 pixels.
    const auto small_fill = hud.render_panel_progress(title, pad, {"", std::nullopt, 0.01f}, kClear, size);
    // The small text is 20 x 0.9 = 18, so the bar is round(5.4) = 5 pixels high. One percent of
    // the bar would be about 2 pixels, so a count near 5 shows the minimum fill at work.
    const int bh = std::max(static_cast<int>(std::round(18.0f * 0.3f)), 3);
    EXPECT_NEAR(bar_row(hud, *small_fill, pad, size).filled, bh, 1);
    const auto full = hud.render_panel_progress(title, pad, {"", std::nullopt, 2.0f}, kClear, size);
    // The two counts use different alpha limits, so soft pixels at the bar's ends may fall on
    // either side; hence the tolerance of 2.
    EXPECT_NEAR(bar_row(hud, *full, pad, size).filled, empty.drawn, 2) << "fractions above 1 fill the bar";

    // A detail that is present but empty is no detail.
    const auto absent = hud.render_panel_progress("Copying", pad, {"3 of 9", std::nullopt, 0.3f}, kClear, size);
    const auto blank = hud.render_panel_progress("Copying", pad, {"3 of 9", std::string(), 0.3f}, kClear, size);
    ASSERT_TRUE(absent && blank);
    EXPECT_EQ(absent->width, blank->width);
    EXPECT_EQ(absent->rgba, blank->rgba);
    const auto detail = hud.render_panel_progress("Copying", pad, {"3 of 9", std::string("12 MB"), 0.3f}, kClear, size);
    // round(18 x 0.55) = round(9.9) = 10, above the minimum of 4.
    const int gap = std::max(static_cast<int>(std::round(18.0f * 0.55f)), 4);
    // The detail text and one gap account for the whole difference, so the bar and padding keep
    // their widths. Both widths are cast to int first, so a narrower panel would show as a
    // negative number instead of wrapping.
    EXPECT_EQ(static_cast<int>(detail->width) - static_cast<int>(absent->width),
              static_cast<int>(std::ceil(hud.measure("12 MB", Weight::Regular, 18))) + gap);
}

TEST(Table, KeysAndValuesInTwoColumns) {
    const Hud hud = testing::dejavu_hud();
    const float size = 20;
    const std::uint32_t pad = 10, hpad = 17;
    const auto lh = hud.line_metrics(size)->line_height;
    EXPECT_FALSE(hud.render_table({}, pad, kClear, size));

    const std::vector<TableRow> headings = {TableRow::heading("Camera", true), TableRow::heading("A longer heading", false)};
    const auto only = hud.render_table(headings, pad, kClear, size);
    ASSERT_TRUE(only);
    EXPECT_EQ(only->width, static_cast<std::uint32_t>(std::ceil(hud.measure("A longer heading", Weight::Regular, size))) + 2 * hpad)
        << "no pairs: no gap";
    EXPECT_EQ(only->height, 2 * lh + 2 * pad);

    const std::vector<TableRow> rows = {TableRow::heading("File", true), TableRow::pair("Size", "1,204 KB"),
                                        TableRow::pair("Dimensions", "4000 x 3000")};
    const auto table = hud.render_table(rows, pad, kClear, size);
    ASSERT_TRUE(table);
    // Columns are sized separately: the widest key in semibold plus the widest value in regular,
    // whichever rows they come from. Rounding up happens once, on the sum: 90.3 + 14 + 80.4 gives
    // 185, where rounding each part first would give 186.
    const float kw = hud.measure("Dimensions", Weight::Semibold, size);
    const float vw = std::max(hud.measure("1,204 KB", Weight::Regular, size), hud.measure("4000 x 3000", Weight::Regular, size));
    EXPECT_EQ(table->width, static_cast<std::uint32_t>(std::ceil(kw + 14 + vw)) + 2 * hpad);  // gap round(20 x 0.7)
    EXPECT_EQ(table->height, 3 * lh + 2 * pad);
}

TEST(Table, ATableDrawnAgainForOtherRowsIsTheOneAFreshHudDraws) {
    // Lines drawn before are reused where they land on the same plain background: each table of a
    // sequence (another item's values, the same label moved, labels with other values, tall glyphs
    // that reach into the next row, another theme, another opacity) must equal the same table drawn by
    // a HUD that never drew before.
    Hud warm = testing::dejavu_hud();
    const Rgba dim{20, 20, 20, 217};
    // Exposure, Model and ISO keep their labels and ISO its value, so neighbouring tables share
    // several rows and give the warm HUD lines it could reuse.
    auto item = [](std::string name, std::string exposure, std::string model) {
        return std::vector<TableRow>{TableRow::heading(std::move(name), true), TableRow::pair("Exposure", std::move(exposure)),
                                     TableRow::pair("Model", std::move(model)), TableRow::pair("ISO", "200")};
    };
    const struct {
        const char* what;
        std::vector<TableRow> rows;
        bool light;
        Rgba background;
    } tables[] = {
        {"first item", item("a.jpg", "1/250 s", "X-100"), false, dim},
        {"next item: new name and exposure", item("b.jpg", "1/60 s", "X-100"), false, dim},
        {"back to the first", item("a.jpg", "1/250 s", "X-100"), false, dim},
        {"a row fewer: the rest move up",
         {TableRow::heading("a.jpg", true), TableRow::pair("Model", "X-100"), TableRow::pair("ISO", "200")}, false, dim},
        {"tall marks reach across rows",
         {TableRow::heading("\u00c5\u0301\u0301\u0301", true), TableRow::pair("Exposure", "\u0302\u0302\u0302gjpq|"),
          TableRow::pair("Model", "\u00c9\u0300\u0300"), TableRow::pair("ISO", "200")},
         false, dim},
        {"light theme", item("a.jpg", "1/250 s", "X-100"), true, dim},
        {"another opacity", item("a.jpg", "1/250 s", "X-100"), false, {20, 20, 20, 160}},
    };
    // In the second round the warm HUD has already drawn every table, and the first item now
    // follows a table with another opacity instead of a HUD with no history.
    for (int round = 0; round < 2; ++round)
        for (const auto& t : tables) {
            SCOPED_TRACE(t.what);
            warm.set_theme(t.light ? Theme::LIGHT : Theme::DARK);
            // Built anew for each table, so nothing drawn earlier can reach the reference image.
            Hud fresh = testing::dejavu_hud();
            fresh.set_theme(warm.theme());
            const auto got = warm.render_table(t.rows, 7, t.background, 15);
            const auto want = fresh.render_table(t.rows, 7, t.background, 15);
            ASSERT_TRUE(got && want);
            // Sizes are checked first because the byte comparison alone cannot tell apart two
            // shapes with the same number of pixels.
            ASSERT_EQ(got->width, want->width);
            ASSERT_EQ(got->height, want->height);
            EXPECT_TRUE(got->rgba == want->rgba);
        }
}

TEST(Pie, FillsClockwiseFromTwelve) {
    // Reads the red byte only, which is enough to tell the white, black and dark grey parts apart.
    const auto grey = [](const Canvas& c, int x, int y) { return c.rgba[(std::size_t(y) * c.width + x) * 4]; };
    // The centre is at 20 and y grows downward, so (28, 12) lies up and to the right, inside the
    // first quarter turn. With the last argument at 0 both parts of the disc are translucent; the
    // full pie below passes 1 and is opaque.
    const Canvas quarter = render_pie(40, true, 0.25f, 0);
    ASSERT_EQ(quarter.width, 40u);
    ASSERT_EQ(quarter.height, 40u);
    EXPECT_EQ(grey(quarter, 28, 12), 255) << "upper right is filled (white on dark)";
    EXPECT_EQ(alpha_at(quarter, 28, 12), 217);  // round(0.85 x 255)
    EXPECT_EQ(grey(quarter, 12, 12), 0) << "upper left is not";
    EXPECT_EQ(alpha_at(quarter, 12, 12), 107);  // round(0.42 x 255)
    EXPECT_EQ(grey(quarter, 28, 28), 0) << "lower right is not";
    EXPECT_EQ(alpha_at(quarter, 0, 0), 0) << "the corner is outside the disc";

    const Canvas full = render_pie(40, false, 1.0f, 1.0f);
    // The points lie in different parts of the disc, two of them outside the quarter filled above,
    // so a fraction of 1 has to cover the whole turn.
    for (auto [x, y] : {std::pair{12, 12}, {28, 28}, {20, 5}}) {
        EXPECT_EQ(grey(full, x, y), 20);  // round(0.08 x 255)
        EXPECT_EQ(alpha_at(full, x, y), 255);
    }
    // 16 samples a pixel: the rim is partly covered.
    bool partial = false;
    for (std::uint32_t x = 0; x < 40; ++x) partial |= alpha_at(full, static_cast<int>(x), 1) > 0 && alpha_at(full, static_cast<int>(x), 1) < 255;
    EXPECT_TRUE(partial);
    // A requested size of 3 is raised to 8, the smallest canvas this test expects.
    const Canvas tiny = render_pie(3, true, 0.5f, 0.5f);
    EXPECT_EQ(tiny.width, 8u);
    EXPECT_EQ(tiny.height, 8u);
}

}  // namespace
}  // namespace kz::hud

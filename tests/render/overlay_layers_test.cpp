/*
 * Draws overlay layers through the renderer and checks both the rectangle it reports and the
 * pixels it produces. The fixture starts a 1000 x 800 surface without an image, so whatever no
 * layer covers is black. Most tests place layers with set(), draw with frame() and probe the edges
 * with expect_covers(); the blending test reads linear values from scene() instead. Refusal tests
 * start the trace capture before the call that should complain, then look at what is left of the
 * layer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "render/gl_api.h"

#include "render/gl_overlay_layers.h"
#include "render/overlay_placement.h"
#include "render_fixture.h"

namespace kz::render {
namespace {

using testing_support::capture_trace;
using testing_support::captured_trace;
using testing_support::Linear;
using testing_support::Rgba;
using testing_support::solid_rgba8;
using testing_support::srgb_decode;

// With alpha at 255, straight and premultiplied blending give the same result, so one bitmap
// colour serves for all layers.
constexpr Rgba kWhite{255, 255, 255, 255};

class OverlayLayersTest : public testing_support::RendererFixture {
protected:
    // The expected rectangles are worked out from this size; a test that needs another one calls
    // start or resize itself.
    void SetUp() override {
        start(1000, 800);
        r_->clear_image();  // black letterbox only
    }
    // Sets one layer from its anchor with an opaque white w x h bitmap.
    void set(const OverlayAnchor& a, std::uint32_t w, std::uint32_t h) {
        // Each call overwrites bitmap_, so tests that set several layers rely on a setter being
        // done with the pixels when it returns.
        bitmap_ = solid_rgba8(w, h, kWhite);
        const OverlayBitmap b{bitmap_, w, h};
        // Each layer reads only its own fields of the anchor; the others can stay at their
        // defaults.
        switch (a.layer) {
            case OverlayLayer::Overlay:
                return r_->set_overlay(b, a.right, a.bottom);
            case OverlayLayer::InfoLine:
                return r_->set_info_line(b, a.margin, a.alignment);
            case OverlayLayer::Toast:
                return r_->set_toast(b, a.margin);
            case OverlayLayer::Pie:
                return r_->set_pie(b, a.margin);
            case OverlayLayer::Tree:
                return r_->set_tree(b, a.margin);
            case OverlayLayer::Subtitle:
                return r_->set_subtitle_overlay(b, a.x, a.y);
        }
    }
    // The rectangle is white inside its edges and black just outside them (where that is on screen).
    void expect_covers(const std::vector<std::uint8_t>& px, OverlayRect r) {
        // Probes two opposite corners and one pixel beyond each edge, not the whole area. The rows
        // must lie on the surface, since only columns are clamped below, and no other layer may
        // touch the rectangle or the black probes fail.
        const auto [W, H] = r_->surface_size();
        // Signed, because a layer wider than the surface can start at a negative column.
        const int l = static_cast<int>(r.left), t = static_cast<int>(r.top);
        const int right = l + static_cast<int>(r.width) - 1, bottom = t + static_cast<int>(r.height) - 1;
        const auto colour = [&](int x, int y) {
            return at(px, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        };
        // For left -100 and width 1100 the probes go to columns 0 and 999; for left 0 and width
        // 1200 the right one drops from 1199 to 999.
        const int cl = std::max(l, 0), cr = std::min<int>(right, W - 1);
        EXPECT_EQ(colour(cl, t), kWhite);
        EXPECT_EQ(colour(cr, bottom), kWhite);
        if (l > 0) {
            EXPECT_EQ(colour(l - 1, t), kBlack) << "left of column " << l;
        }
        if (right + 1 < static_cast<int>(W)) {
            EXPECT_EQ(colour(right + 1, t), kBlack) << "right of column " << right;
        }
        if (t > 0) {
            EXPECT_EQ(colour(cl, t - 1), kBlack) << "above row " << t;
        }
        if (bottom + 1 < static_cast<int>(H)) {
            EXPECT_EQ(colour(cl, bottom + 1), kBlack) << "below row " << bottom;
        }
    }
    std::vector<std::uint8_t> bitmap_;
};

TEST_F(OverlayLayersTest, EachLayerSitsAtItsAnchor) {
    // Distances count from the far edge of the bitmap: the first case gives left 1000 - 16 - 200 =
    // 784 and top 800 - 24 - 100 = 676. The two oversized cases differ: the centred info line
    // would start at (1000 - 1200) / 2 = -100 but is held at 0, while the overlay keeps its -100.
    const struct {
        const char* what;
        OverlayAnchor anchor;
        std::uint32_t w, h;
        OverlayRect expected;
    } cases[] = {
        {"overlay 16 from the right, 24 from the bottom",
         {.layer = OverlayLayer::Overlay, .right = 16, .bottom = 24},
         200,
         100,
         {784, 676, 200, 100}},
        {"info line left",
         {.layer = OverlayLayer::InfoLine, .margin = 10, .alignment = 0},
         300,
         20,
         {10, 770, 300, 20}},
        {"info line centred",
         {.layer = OverlayLayer::InfoLine, .margin = 10, .alignment = 1},
         300,
         20,
         {350, 770, 300, 20}},
        {"info line right (any other alignment)",
         {.layer = OverlayLayer::InfoLine, .margin = 10, .alignment = 7},
         300,
         20,
         {690, 770, 300, 20}},
        {"info line centred, wider than the surface, starts at column 0",
         {.layer = OverlayLayer::InfoLine, .margin = 10, .alignment = 1},
         1200,
         20,
         {0, 770, 1200, 20}},
        {"toast centred 40 above the bottom",
         {.layer = OverlayLayer::Toast, .margin = 40},
         300,
         60,
         {350, 700, 300, 60}},
        {"pie 12 from the top and right", {.layer = OverlayLayer::Pie, .margin = 12}, 50, 50, {938, 12, 50, 50}},
        {"tree 12 from the top and left", {.layer = OverlayLayer::Tree, .margin = 12}, 200, 300, {12, 12, 200, 300}},
        {"subtitle at its position",
         {.layer = OverlayLayer::Subtitle, .x = 100, .y = 600},
         400,
         80,
         {100, 600, 400, 80}},
        {"overlay wider than the surface starts left of it",
         {.layer = OverlayLayer::Overlay, .right = 0, .bottom = 0},
         1100,
         10,
         {-100, 790, 1100, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set(c.anchor, c.w, c.h);
        // Stops here on a mismatch, as probing pixels around a wrong rectangle would only add
        // noise.
        ASSERT_EQ(r_->overlay_rect(c.anchor.layer), c.expected);
        expect_covers(frame(), c.expected);
        set(c.anchor, 0, 0);  // an empty bitmap removes the layer
        // Removal matters to the next case too: a layer left behind could put white where black is
        // expected.
        EXPECT_EQ(r_->overlay_rect(c.anchor.layer), std::nullopt);
    }
}

TEST_F(OverlayLayersTest, ResizePlacesEveryLayerButTheInfoLineAgain) {
    set({.layer = OverlayLayer::Overlay, .right = 16, .bottom = 24}, 200, 100);
    set({.layer = OverlayLayer::Toast, .margin = 40}, 300, 60);
    set({.layer = OverlayLayer::Pie, .margin = 12}, 50, 50);
    set({.layer = OverlayLayer::Tree, .margin = 12}, 100, 100);
    set({.layer = OverlayLayer::Subtitle, .x = 100, .y = 200}, 40, 40);
    set({.layer = OverlayLayer::InfoLine, .margin = 10, .alignment = 1}, 300, 20);
    resize(1200, 900);
    // Right and bottom distances are kept on the new surface: left 1200 - 16 - 200 = 984, top 900
    // - 24 - 100 = 776. The tree and the subtitle count from the top left, so theirs stay the
    // same.
    EXPECT_EQ(r_->overlay_rect(OverlayLayer::Overlay), (OverlayRect{984, 776, 200, 100}));
    EXPECT_EQ(r_->overlay_rect(OverlayLayer::Toast), (OverlayRect{450, 800, 300, 60}));
    EXPECT_EQ(r_->overlay_rect(OverlayLayer::Pie), (OverlayRect{1138, 12, 50, 50}));
    EXPECT_EQ(r_->overlay_rect(OverlayLayer::Tree), (OverlayRect{12, 12, 100, 100}));
    EXPECT_EQ(r_->overlay_rect(OverlayLayer::Subtitle), (OverlayRect{100, 200, 40, 40}));
    EXPECT_EQ(r_->overlay_rect(OverlayLayer::InfoLine), (OverlayRect{350, 770, 300, 20})) << "kept until set again";
    const auto px = frame();
    expect_covers(px, {984, 776, 200, 100});
    expect_covers(px, {450, 800, 300, 60});
    // The info line's quad still spans the old surface's fractions: 0.35 to 0.65 of the width.
    EXPECT_EQ(at(px, 421, 867), kWhite);
    // The old left edge, 350 of 1000, now falls at 0.35 * 1200 = 420, between the two probes. Row
    // 867 is just below the old top, 770 / 800 * 900 = 866.25. Placed again, the line would start
    // at column 450 and row 870, and the white probe would be black.
    EXPECT_EQ(at(px, 418, 867), kBlack);
}

TEST_F(OverlayLayersTest, RemovingOneLayerLeavesTheOthers) {
    set({.layer = OverlayLayer::Tree, .margin = 12}, 100, 100);
    set({.layer = OverlayLayer::Pie, .margin = 12}, 50, 50);
    r_->set_pie(std::nullopt, 12);
    // Clearing the image must not take the overlay layers with it; the tree is still checked
    // below.
    r_->clear_image();
    const auto px = frame();
    EXPECT_EQ(r_->overlay_rect(OverlayLayer::Pie), std::nullopt);
    // Inside the pie's former box, columns 938 to 987 and rows 12 to 61.
    EXPECT_EQ(at(px, 960, 30), kBlack);
    expect_covers(px, {12, 12, 100, 100});
}

TEST_F(OverlayLayersTest, BlendsStraightAndPremultipliedAlpha) {
    // A white image fills the surface; half-transparent red goes on top.
    const auto white = solid_rgba8(10, 8, kWhite);
    // 10 x 8 has the surface's 5:4 shape, so no letterbox is left under the layers.
    r_->set_image(white, 10, 8, {}, false, 1.0f);
    // Goes to the bottom right corner, columns 900 to 999 and rows 700 to 799. The subtitle below
    // goes to the top left, so the two never overlap.
    const auto straight = solid_rgba8(100, 100, {255, 0, 0, 128});
    r_->set_overlay(OverlayBitmap{straight, 100, 100}, 0, 0);
    const auto premultiplied = solid_rgba8(100, 100, {128, 0, 0, 128});
    r_->set_subtitle_overlay(OverlayBitmap{premultiplied, 100, 100}, 0, 0);
    const float a = 128.0f / 255.0f;
    const auto s = scene();
    // With a = 0.502, straight red is a + (1 - a) = 1. The premultiplied byte 128 is decoded from
    // sRGB first, to about 0.216, so red there is 0.216 + 0.498 = 0.714. Green and blue keep only
    // the white's share, 0.498.
    const struct {
        const char* what;
        std::uint32_t x, y;
        Linear expected;
    } cases[] = {
        {"straight: colour times alpha over the rest", 950, 750, {1.0f, 1 - a, 1 - a, 1.0f}},
        {"premultiplied: colour as it is over the rest", 50, 50, {srgb_decode(a) + (1 - a), 1 - a, 1 - a, 1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Linear got = scene_at(s, c.x, c.y);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.expected[k], 0.003) << "channel " << k;
    }
}

// The UI layer's pieces go over the finished frame last, each at its place and over its box alone, their
// premultiplied values blended over the frame's encoded pixels as they are (a window system's composition,
// not the scene's linear light); none removes them, and pieces that cannot be drawn are refused with a
// reason and take the layer down with them.
TEST_F(OverlayLayersTest, UiPiecesGoOverTheFinishedFrameAtTheirPlaces) {
    start(40, 30);
    r_->clear_image();
    set({.layer = OverlayLayer::Tree, .margin = 0}, 40, 30);  // white everywhere beneath
    const auto half_blue = solid_rgba8(10, 4, {0, 0, 128, 128});  // premultiplied
    const auto opaque = solid_rgba8(6, 2, {200, 100, 50, 255});
    const auto red = solid_rgba8(8, 8, {255, 0, 0, 255});
    // The first covers columns 2 to 11 and rows 3 to 6. The red one starts at row -2, so only
    // columns 36 to 39 and rows 0 to 5 are on the surface.
    const UiPiece pieces[] = {
        {{half_blue, 10, 4}, 2, 3},
        {{opaque, 6, 2}, 30, 25},
        {{red, 8, 8}, 36, -2},  // partly off the surface, at its top-right corner
    };
    ASSERT_TRUE(r_->set_ui_overlay(pieces));
    const auto px = frame();
    // Half blue over white: green is 0 + 255 * 127 / 255 = 127 and blue 128 + 127 = 255. Blending
    // in linear light would give a green near 187, so these values tell the two apart.
    const struct {
        const char* what;
        std::uint32_t x, y;
        Rgba expected;
    } cases[] = {
        {"half blue over white, as encoded", 2, 3, {127, 127, 255, 255}},
        {"its last pixel", 11, 6, {127, 127, 255, 255}},
        {"right of it", 12, 6, kWhite},
        {"below it", 11, 7, kWhite},
        {"opaque", 35, 26, {200, 100, 50, 255}},
        {"left of the opaque one", 29, 25, kWhite},
        {"the part on the surface", 39, 0, {255, 0, 0, 255}},
        {"below that part", 39, 6, kWhite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Rgba got = at(px, c.x, c.y);
        // Alpha is left out, and a difference of 1 allows for rounding.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.expected[k], 1) << "channel " << k;
    }
    // An empty list is a valid request and returns true, unlike a list holding an empty piece,
    // which is refused below.
    ASSERT_TRUE(r_->set_ui_overlay({}));
    EXPECT_EQ(at(frame(), 5, 4), kWhite) << "none removes them";

    // 10 x 4 RGBA8 needs 160 bytes.
    const std::vector<std::uint8_t> short_px(100);
    const auto wide = solid_rgba8(r_->max_texture_side() + 1, 1, kWhite);
    const std::vector<UiPiece> many(OverlayLayers::kMostUiPieces + 1, UiPiece{{half_blue, 10, 4}, 0, 0});
    // One bad piece refuses the whole list, even after a good one. Where reason is null, only the
    // message's prefix is checked.
    const struct {
        const char* what;
        std::vector<UiPiece> pieces;
        const char* reason;
    } refused[] = {
        {"short of pixels", {pieces[0], {{short_px, 10, 4}, 0, 0}},
         "[kz-render] ui layer refused: piece 1 has 100 bytes for 10x4 RGBA8\n"},
        {"wider than a texture", {{{wide, r_->max_texture_side() + 1, 1}, 0, 0}}, nullptr},
        {"empty", {{{{}, 0, 0}, 0, 0}}, nullptr},
        {"too many", many, nullptr},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // Puts an accepted layer back before each refusal, so that its disappearance can be seen.
        ASSERT_TRUE(r_->set_ui_overlay(pieces));
        capture_trace();
        EXPECT_FALSE(r_->set_ui_overlay(c.pieces));
        const std::string said = captured_trace();
        if (c.reason) EXPECT_EQ(said, c.reason);
        EXPECT_THAT(said, testing::StartsWith("[kz-render] ui layer refused: "));
        // The good first piece would make this pixel half blue; white means neither the earlier
        // layer nor part of the refused list is drawn.
        EXPECT_EQ(at(frame(), 2, 3), kWhite) << "the layer went with the refusal";
    }
}

TEST_F(OverlayLayersTest, ABitmapShortOfPixelsIsRefusedAndTheLayerKept) {
    set({.layer = OverlayLayer::Toast, .margin = 40}, 300, 60);
    const std::vector<std::uint8_t> short_px(100);
    capture_trace();
    // 300 x 60 needs 72000 bytes. The refused call's margin is dropped as well: 10 would move the
    // top to 730, but it stays at 700. Here the old layer survives, unlike the UI layer after a
    // refusal.
    r_->set_toast(OverlayBitmap{short_px, 300, 60}, 10);
    EXPECT_THAT(captured_trace(),
                testing::StartsWith("[kz-render] toast layer refused: 100 bytes for a 300x60 RGBA8 image"));
    EXPECT_EQ(r_->overlay_rect(OverlayLayer::Toast), (OverlayRect{350, 700, 300, 60}));
}

}  // namespace
}  // namespace kz::render

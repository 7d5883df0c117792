/*
 * Checks how an image is laid out on a drawing surface under scale mode, zoom, rotation and pan,
 * using plain numbers and no graphics device. Tables of cases pin the drawn rectangle and the pan
 * limits, and the later tests change a view's zoom or pan and compare its placement or stored
 * fields. Two clamps matter here: placement limits the pan only for drawing, while zoom_about
 * writes a limited pan back into the view. Expected values follow from centring the scaled image
 * on the surface and shifting it by the pan.
 */
#include "render/view_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kz::render {
namespace {

// Pan keeps its default of zero, so the cases built from this expect a centred image unless they
// set a pan themselves.
ViewTransform view(ScaleMode mode, float zoom = 1.0f, Rotation rotation = Rotation::R0) {
    ViewTransform v;
    v.scale_mode = mode;
    v.zoom = zoom;
    v.rotation = rotation;
    return v;
}

TEST(ViewTransform, PlacesImagesPerScaleModeAndRotation) {
    // Fit takes the smaller of the two side ratios and Fill the larger. For 4000 x 3000 on 1000 x
    // 1000, Fit scales by 0.25 to 1000 x 750, which leaves (1000 - 750) / 2 = 125 above. Fill
    // scales by 1/3, so x is (1000 - 1333.33) / 2 = -166.67. A zero side gives an empty rectangle
    // at the surface's centre.
    const struct {
        const char* what;
        ViewTransform view;
        std::uint32_t iw, ih, sw, sh;
        float x, y, w, h;
    } cases[] = {
        {"fit, landscape in square", view(ScaleMode::Fit), 4000, 3000, 1000, 1000, 0, 125, 1000, 750},
        {"fit, quarter turn swaps sides", view(ScaleMode::Fit, 1, Rotation::R90), 4000, 3000, 1000, 1000, 125, 0, 750,
         1000},
        {"fit, half turn keeps sides", view(ScaleMode::Fit, 1, Rotation::R180), 4000, 3000, 1000, 1000, 0, 125, 1000,
         750},
        {"fill covers the surface", view(ScaleMode::Fill), 4000, 3000, 1000, 1000, -166.66667f, 0, 1333.3334f, 1000},
        {"original ignores the surface", view(ScaleMode::Original, 2), 100, 100, 1000, 1000, 400, 400, 200, 200},
        {"original on a tiny surface", view(ScaleMode::Original, 2), 100, 100, 3, 7, -98.5f, -96.5f, 200, 200},
        {"zoom below the floor stops at 0.05", view(ScaleMode::Original, 0.001f), 1000, 1000, 100, 100, 25, 25, 50, 50},
        {"zoom above the ceiling stops at 32", view(ScaleMode::Original, 1000), 10, 10, 100, 100, -110, -110, 320, 320},
        {"zero image width", view(ScaleMode::Fit), 0, 10, 100, 60, 50, 30, 0, 0},
        {"zero surface height", view(ScaleMode::Fit), 10, 10, 100, 0, 50, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Placement p = c.view.placement(c.iw, c.ih, c.sw, c.sh);
        // The float comparison allows a few units in the last place, so the thirds of the Fill
        // case can be written as decimals.
        EXPECT_FLOAT_EQ(p.x, c.x);
        EXPECT_FLOAT_EQ(p.y, c.y);
        EXPECT_FLOAT_EQ(p.width, c.w);
        EXPECT_FLOAT_EQ(p.height, c.h);
        EXPECT_EQ(p.uv, rotation_uv(c.view.rotation));
    }
}

TEST(ViewTransform, TextureCornersFollowTheRotation) {
    using T = TexCoord;
    // Each quarter turn moves the list on by one corner: R90 starts with the last entry of R0, and
    // so on round.
    EXPECT_EQ(rotation_uv(Rotation::R0), (std::array<T, 4>{T{0, 0}, T{1, 0}, T{1, 1}, T{0, 1}}));
    EXPECT_EQ(rotation_uv(Rotation::R90), (std::array<T, 4>{T{0, 1}, T{0, 0}, T{1, 0}, T{1, 1}}));
    EXPECT_EQ(rotation_uv(Rotation::R180), (std::array<T, 4>{T{1, 1}, T{0, 1}, T{0, 0}, T{1, 0}}));
    EXPECT_EQ(rotation_uv(Rotation::R270), (std::array<T, 4>{T{1, 0}, T{1, 1}, T{0, 1}, T{0, 0}}));
}

TEST(ViewTransform, PanLimitsAndPannableAxes) {
    // The limit is half of what hangs over the surface, never below zero: 104 on 100 gives 2,
    // while 50 on 100 gives 0. An axis with a limit of 1 does not count as pannable, but one with
    // 2 does.
    const struct {
        const char* what;
        ViewTransform view;
        std::uint32_t iw, ih, sw, sh;
        float mx, my;
        bool px, py;
    } cases[] = {
        {"fit has no slack", view(ScaleMode::Fit), 4000, 3000, 1000, 1000, 0, 0, false, false},
        {"two pixels over is one pixel of pan, not pannable", view(ScaleMode::Original), 102, 50, 100, 100, 1, 0, false,
         false},
        {"four pixels over pans", view(ScaleMode::Original), 104, 50, 100, 100, 2, 0, true, false},
        {"rotation swaps the axes", view(ScaleMode::Original, 1, Rotation::R270), 50, 104, 100, 100, 2, 0, true, false},
        {"fit zoomed in", view(ScaleMode::Fit, 2), 4000, 3000, 1000, 1000, 500, 250, true, true},
        {"any zero size", view(ScaleMode::Original, 4), 100, 100, 0, 100, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [mx, my] = c.view.max_pan(c.iw, c.ih, c.sw, c.sh);
        EXPECT_FLOAT_EQ(mx, c.mx);
        EXPECT_FLOAT_EQ(my, c.my);
        const auto [px, py] = c.view.pannable_axes(c.iw, c.ih, c.sw, c.sh);
        EXPECT_EQ(px, c.px);
        EXPECT_EQ(py, c.py);
    }
}

TEST(ViewTransform, PanBeyondTheLimitIsDrawnAtTheLimitButKept) {
    ViewTransform v = view(ScaleMode::Fit, 2);  // 2000 x 1500 on 1000 x 1000: limits (500, 250)
    v.pan_x = 900;
    v.pan_y = -900;
    const Placement p = v.placement(4000, 3000, 1000, 1000);
    // Surface centre plus limited pan minus half the drawn size: x is 0 and y is -500, so the left
    // and bottom edges of the image meet those of the surface.
    EXPECT_FLOAT_EQ(p.x, 500 + 500 - 1000);
    EXPECT_FLOAT_EQ(p.y, 500 - 250 - 750);
    EXPECT_FLOAT_EQ(v.pan_x, 900);
    EXPECT_FLOAT_EQ(v.pan_y, -900);
}

TEST(ViewTransform, ZoomAboutKeepsTheAnchoredImagePointInPlace) {
    ViewTransform v = view(ScaleMode::Fit);
    const std::pair<float, float> anchor{800, 300};
    const Placement before = v.placement(4000, 3000, 1000, 1000);
    // The anchor as a fraction of the drawn image, here 0.8 across and 0.2333 down; the same
    // fraction must land on the anchor after the zoom.
    const float u = (anchor.first - before.x) / before.width;
    const float t = (anchor.second - before.y) / before.height;
    v.zoom_about(anchor, 4000, 3000, 1000, 1000, 2.0f);
    EXPECT_FLOAT_EQ(v.zoom, 2.0f);
    const Placement after = v.placement(4000, 3000, 1000, 1000);
    EXPECT_NEAR(after.x + u * after.width, anchor.first, 1e-3);
    EXPECT_NEAR(after.y + t * after.height, anchor.second, 1e-3);
    // At 2000 x 1500 the left edge must be 800 - 0.8 * 2000 = -800, and 500 - 300 - 1000 gives
    // that. Both pans lie within the limits (500, 250), so no clamping disturbs the anchor.
    EXPECT_FLOAT_EQ(v.pan_x, -300);
    EXPECT_FLOAT_EQ(v.pan_y, 200);
}

TEST(ViewTransform, ZoomAboutClampsThePanToTheNewLimits) {
    ViewTransform v = view(ScaleMode::Fit);
    v.zoom_about({1000, 1000}, 4000, 3000, 1000, 1000, 1.1f);  // a corner anchor wants more pan than allowed
    // Read after the zoom, since the limits grow with it: 1100 x 825 allows (50, 0). The anchor,
    // 500 from the centre, asks for -50 on both axes, so y is cut to 0.
    const auto [mx, my] = v.max_pan(4000, 3000, 1000, 1000);
    EXPECT_FLOAT_EQ(v.pan_x, -mx);
    EXPECT_FLOAT_EQ(v.pan_y, -my);
}

TEST(ViewTransform, ZoomAboutStopsAtTheBoundsAndDoesNothingThere) {
    ViewTransform v = view(ScaleMode::Fit);
    v.zoom_about({0, 0}, 4000, 3000, 1000, 1000, 1000.0f);
    EXPECT_FLOAT_EQ(v.zoom, kMaxZoom);
    v.pan_x = 12345;  // stored unclamped; an unchanged zoom must not rewrite it
    v.zoom_about({0, 0}, 4000, 3000, 1000, 1000, 2.0f);
    EXPECT_FLOAT_EQ(v.zoom, kMaxZoom);
    EXPECT_FLOAT_EQ(v.pan_x, 12345);

    ViewTransform w = view(ScaleMode::Fit);
    w.zoom_about({500, 500}, 4000, 3000, 1000, 1000, 0.0001f);
    EXPECT_FLOAT_EQ(w.zoom, kMinZoom);
}

TEST(ViewTransform, ZoomAboutWithoutAPlacedAreaChangesNothing) {
    ViewTransform v = view(ScaleMode::Fit);
    v.pan_x = 3;
    // With no width there is no fraction to hold in place, so the zoom stays as it was too.
    v.zoom_about({10, 10}, 0, 100, 1000, 1000, 2.0f);
    EXPECT_FLOAT_EQ(v.zoom, 1.0f);
    EXPECT_FLOAT_EQ(v.pan_x, 3);
    EXPECT_FLOAT_EQ(v.pan_y, 0);
}

TEST(ViewTransform, ZoomThatIsNotANumberPassesTheClamp) {
    // NaN compares unequal even to itself, hence isnan; a caller cannot count on the clamp to
    // return a finite zoom.
    EXPECT_TRUE(std::isnan(clamp_zoom(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_FLOAT_EQ(clamp_zoom(-1), kMinZoom);
    EXPECT_FLOAT_EQ(clamp_zoom(1.5f), 1.5f);
}

}  // namespace
}  // namespace kz::render

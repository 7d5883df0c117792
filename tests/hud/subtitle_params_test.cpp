/*
 * Checks that equality of SubtitleParams notices a change in each listed field, including the
 * nested shadow and the optional values. Each case starts from a fresh sample(), changes one thing
 * through a small function and expects inequality in both directions. A field added to the struct
 * needs a value in sample() and a case in the table, or its part in equality goes untested.
 */
#include "hud/subtitle_params.h"

#include <limits>

#include <gtest/gtest.h>

namespace kz::hud {
namespace {

// The shadow must be present, because several cases write through it. Each value here differs from
// the one its case assigns; otherwise that case would change nothing and fail.
SubtitleParams sample() {
    SubtitleParams p;
    p.font_family = "Noto Sans";
    p.shadow = SubtitleShadowParams{.dx = 1, .dy = 2, .blur = 3, .color = {0, 0, 0, 204}};
    p.font_px = 40;
    p.color = {255, 255, 255, 255};
    p.outline_px = 1.5f;
    p.outline_color = {0, 0, 0, 255};
    p.background = {0, 0, 0, 128};
    p.background_radius = 8.8f;
    p.background_pad = 11.2f;
    p.max_width = 900;
    p.line_spacing = 1.2f;
    p.opacity = 0.9f;
    return p;
}

// The rasterizer redraws only when its parameters differ: every field must take part.
TEST(SubtitleParams, EveryFieldTakesPartInEquality) {
    const struct {
        const char* what;
        void (*change)(SubtitleParams&);
    } cases[] = {
        {"family", [](SubtitleParams& p) { p.font_family.reset(); }},
        {"shadow presence", [](SubtitleParams& p) { p.shadow.reset(); }},
        {"shadow dx", [](SubtitleParams& p) { p.shadow->dx = 2; }},
        {"shadow dy", [](SubtitleParams& p) { p.shadow->dy = 3; }},
        {"shadow blur", [](SubtitleParams& p) { p.shadow->blur = 4; }},
        {"shadow colour", [](SubtitleParams& p) { p.shadow->color.a = 1; }},
        {"size", [](SubtitleParams& p) { p.font_px = 41; }},
        {"colour", [](SubtitleParams& p) { p.color.g = 1; }},
        {"outline", [](SubtitleParams& p) { p.outline_px = 2; }},
        {"outline colour", [](SubtitleParams& p) { p.outline_color.r = 1; }},
        {"background", [](SubtitleParams& p) { p.background.b = 1; }},
        {"radius", [](SubtitleParams& p) { p.background_radius = 1; }},
        {"pad", [](SubtitleParams& p) { p.background_pad = 1; }},
        {"width", [](SubtitleParams& p) { p.max_width = 1; }},
        {"spacing", [](SubtitleParams& p) { p.line_spacing = 1; }},
        {"opacity 0.9 to 0.91", [](SubtitleParams& p) { p.opacity = 0.91f; }},
        {"opacity NaN never matches", [](SubtitleParams& p) { p.opacity = std::numeric_limits<float>::quiet_NaN(); }},
    };
    // Two separately built samples must match first, or the inequalities below would prove
    // nothing.
    EXPECT_EQ(sample(), sample());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SubtitleParams changed = sample();
        c.change(changed);
        EXPECT_NE(changed, sample());
        EXPECT_NE(sample(), changed);
    }
    SubtitleParams nan = sample();
    nan.line_spacing = std::numeric_limits<float>::quiet_NaN();
    // NaN is unequal even to itself, so an object compared with itself must still differ; a
    // shortcut on address or raw bytes would break this.
    EXPECT_NE(nan, nan);
}

}  // namespace
}  // namespace kz::hud

/*
 * Feeds out-of-range, NaN and infinite values through Settings::clamp() and pins what each field
 * becomes, then checks which paths can be stored. The clamp cases start from a default Settings,
 * overwrite a few fields, clamp in place and compare. The expected results are the limits
 * themselves, so a bound changed in the settings code has to be changed here too.
 */
#include "engine/settings/settings.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kz::engine {
namespace {

constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Finite values go to the nearest bound, 1 to 60 for the speed and 0 to 30 for the ramp, while NaN
// and infinity give way to 2 and 5: an infinite ramp becomes 5, not 30.
TEST(Settings, ClampBringsHoldToAdvanceIntoRange) {
    const struct {
        const char* what;
        float start_speed, ramp_secs;
        float want_speed, want_ramp;
    } cases[] = {
        {"nan speed", kNanF, 5.0f, 2.0f, 5.0f},
        {"slow speed", 0.5f, 5.0f, 1.0f, 5.0f},
        {"fast speed", 100.0f, 5.0f, 60.0f, 5.0f},
        {"negative ramp", 2.0f, -1.0f, 2.0f, 0.0f},
        {"infinite ramp is replaced, not capped", 2.0f, kInfF, 2.0f, 5.0f},
        {"long ramp", 2.0f, 31.0f, 2.0f, 30.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s;
        s.start_speed = c.start_speed;
        s.ramp_secs = c.ramp_secs;
        s.clamp();
        EXPECT_EQ(s.start_speed, c.want_speed);
        EXPECT_EQ(s.ramp_secs, c.want_ramp);
    }
}

// 2.0000000004 s is 2,000,000,000.4 ns and rounds to exactly 2 s. NaN and infinity become 4 s;
// finite values are held within 0.1 to 60 s.
TEST(Settings, ClampTurnsTheSlideshowIntervalIntoWholeNanosecondsWithinBounds) {
    const struct {
        double in, out;
    } cases[] = {
        {0.04, 0.1}, {-3, 0.1},           {1e30, 60.0},
        {kNan, 4.0}, {2.0000000004, 2.0}, {60.0000001, 60.0},
        {0.1, 0.1},  {7.25, 7.25},        {std::numeric_limits<double>::infinity(), 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        Settings s;
        s.slideshow_interval_secs = c.in;
        s.clamp();
        EXPECT_EQ(s.slideshow_interval_secs, c.out);
    }
}

TEST(Settings, ClampBoundsIntegersAndLeavesUnclampedFieldsAlone) {
    Settings s;
    s.panel_opacity = 10;
    s.info_opacity = 101;
    s.describe_max_tokens = 0;
    s.max_advance_rate = 5000;
    s.hold_delay_ms = 0;
    s.full_res_radius = 255;
    s.panel_pos_help = PanelPos{kNanF, 1e30f};
    s.subtitle_style.opacity = 3;
    s.clamp();
    EXPECT_EQ(s.panel_opacity, 50);
    EXPECT_EQ(s.info_opacity, 100);
    EXPECT_EQ(s.describe_max_tokens, 16u);
    EXPECT_EQ(s.max_advance_rate, 1000u);
    EXPECT_EQ(s.hold_delay_ms, 0u);
    EXPECT_EQ(s.full_res_radius, 255);
    // NaN equals nothing, itself included, so only isnan can show that the position was left as it
    // was.
    EXPECT_TRUE(std::isnan((*s.panel_pos_help)[0]));
    EXPECT_EQ(s.subtitle_style.opacity, 1.0f);

    Settings t;
    t.panel_opacity = 255;
    t.info_opacity = 0;
    t.describe_max_tokens = 100000;
    t.hold_delay_ms = 9999;
    t.clamp();
    EXPECT_EQ(t.panel_opacity, 100);
    EXPECT_EQ(t.info_opacity, 0);
    EXPECT_EQ(t.describe_max_tokens, 4096u);
    EXPECT_EQ(t.hold_delay_ms, 2000u);
}

TEST(Settings, ClampIsIdempotentAndKeepsTheDefaults) {
    Settings defaults;
    Settings clamped = defaults;
    clamped.clamp();
    EXPECT_EQ(clamped, defaults);

    Settings wild;
    wild.start_speed = -kInfF;
    // This is 123,456,789.123 ns: the first clamp has a fraction to drop, and the second must find
    // nothing more to change.
    wild.slideshow_interval_secs = 0.123456789123;
    wild.panel_opacity = 3;
    wild.subtitle_style.shadow = Shadow{.dx_ratio = kNanF};
    wild.clamp();
    Settings twice = wild;
    twice.clamp();
    EXPECT_EQ(twice, wild);
}

TEST(Settings, OnlyUtf8PathsAreStorable) {
    EXPECT_EQ(Settings::storable_path("/home/ann/Pictures/été"), std::filesystem::path("/home/ann/Pictures/été"));
    // The bytes 0xFF and 0xFE occur in no valid UTF-8 text.
    EXPECT_EQ(Settings::storable_path(std::string("/home/ann/\xff\xfe")), std::nullopt);
}

}  // namespace
}  // namespace kz::engine

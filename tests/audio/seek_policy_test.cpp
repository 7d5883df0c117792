/*
 * Checks the rules applied after a seek by calling them with plain values, with no decoder or
 * audio output involved. A frame is either withheld or shown, and the first one shown supplies an
 * anchor time. One table drives both the frame decision and the packet-drop rule, so the two must
 * agree on every listed case. The end of the stream and the choice between requested time and
 * keyframe are checked separately.
 */
#include "audio/seek_policy.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kz::audio {
namespace {

using D = std::optional<double>;
// NaN compares false with every number, so the rows using it pin down which result an unusable
// timestamp gets.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(SeekSourceRaw, RoundTripsExactNamesOnly) {
    for (auto s : {SeekSource::Initial, SeekSource::Arrow, SeekSource::Scrub, SeekSource::Step, SeekSource::Resume})
        EXPECT_EQ(seek_source_from_raw(raw_value(s)), s);
    EXPECT_EQ(raw_value(SeekSource::Scrub), "scrub");
    for (const char* other : {"Scrub", "ARROW", "step ", "", "seek"}) EXPECT_FALSE(seek_source_from_raw(other)) << other;
}

TEST(SeekContextTest, InitialAndCurrent) {
    const auto c = SeekContext::initial(0.0f);
    EXPECT_EQ(c, (SeekContext{0, std::nullopt, 0.0f, SeekSource::Initial}));
    EXPECT_TRUE(c.is_current(0));
    EXPECT_FALSE(c.is_current(1));
    // Only the target differs here, so equality has to tell a seek to 2.0 from one without a
    // target.
    EXPECT_NE((SeekContext{1, 2.0, 1.0f, SeekSource::Arrow}), (SeekContext{1, std::nullopt, 1.0f, SeekSource::Arrow}));
}

TEST(SeekFramePolicyTest, Decide) {
    const struct {
        const char* what;
        D target;
        double pts, dts;
        bool sent;
        // The withheld flag, then the anchor if there is one. For target 10.0, a pts of 9.999 is
        // 0.001 early and is shown, anchored at 10.0 rather than 9.999; 9.9989 is 0.0011 early and
        // is withheld.
        SeekFrameDecision want;
    } cases[] = {
        {"exactly the epsilon before: shown, anchors at the target", 10.0, 9.999, 9.9, false, {false, 10.0}},
        {"just more than the epsilon before: withheld", 10.0, 9.9989, 9.9, false, {true, std::nullopt}},
        {"preroll never anchors, even first", 10.0, 3.0, 2.9, false, {true, std::nullopt}},
        {"preroll after a frame was sent", 10.0, 3.0, 2.9, true, {true, std::nullopt}},
        {"at the target after the anchor", 10.0, 10.5, 10.4, true, {false, std::nullopt}},
        {"NaN pts: shown, anchors at the target", 10.0, kNan, 1.0, false, {false, 10.0}},
        {"infinite pts, already sent", 10.0, INFINITY, 1.0, true, {false, std::nullopt}},
        {"no target: anchors at the dts, not the pts", std::nullopt, 0.5, 0.4, false, {false, 0.4}},
        {"no target, already sent", std::nullopt, 0.5, 0.4, true, {false, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SeekFramePolicy::decide(c.target, c.pts, c.dts, c.sent), c.want);
        // A packet may be left undecoded exactly when its frame would be withheld.
        EXPECT_EQ(SeekFramePolicy::droppable(c.target, c.pts), c.want.do_not_display);
    }
}

TEST(SeekFramePolicyTest, EosAnchorAndEffectiveTarget) {
    // With no frame sent by the end, the target itself becomes the anchor.
    EXPECT_EQ(SeekFramePolicy::eos_anchor(12.0, false), D(12.0));
    EXPECT_EQ(SeekFramePolicy::eos_anchor(12.0, true), std::nullopt);
    EXPECT_EQ(SeekFramePolicy::eos_anchor(std::nullopt, false), std::nullopt);

    const struct {
        double requested, keyframe;
        // The largest gap that still keeps the requested time: 30 - 10 = 20 passes a budget of
        // 20.0, but exceeds 19.5 and yields the keyframe at 10. A negative or absent budget sets
        // no limit.
        D budget;
        double want;
    } cases[] = {
        {30, 10, 20.0, 30},  // the difference equals the budget
        {30, 10, 19.5, 10},
        {30, 10, -1.0, 30},
        {30, 10, std::nullopt, 30},
        {30, kNan, 1.0, 30},
    };
    for (const auto& c : cases) EXPECT_EQ(SeekFramePolicy::effective_target(c.requested, c.keyframe, c.budget), c.want);
}

}  // namespace
}  // namespace kz::audio

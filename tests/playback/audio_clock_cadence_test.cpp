// When the window reports its session audio's clock to the core.
#include "playback/audio_clock_cadence.h"

#include <gtest/gtest.h>

namespace kz::playback {
namespace {

TEST(AudioClockCadence, ReportsEveryQuarterSecondAndAtOnceWhenTheStateChanges) {
    using namespace std::chrono_literals;
    const AudioClockCadence::Time t0{std::chrono::seconds(1000)};
    const struct {
        std::chrono::milliseconds at;
        std::uint8_t state;
        bool reported;
    } samples[] = {
        {0ms, 2, true},      // the first at once
        {16ms, 2, false},    // the same state within the quarter second
        {32ms, 3, true},     // a seek: filling
        {48ms, 3, false},
        {64ms, 1, true},     // heard: at once, the picture waits for it
        {80ms, 1, false},
        {313ms, 1, false},   // a quarter second after the last report less a millisecond
        {314ms, 1, true},
        {330ms, 1, false},
    };
    AudioClockCadence cadence;
    for (const auto& s : samples) {
        SCOPED_TRACE(s.at.count());
        EXPECT_EQ(cadence.report(t0 + s.at, s.state), s.reported);
    }
    EXPECT_FALSE(cadence.due(t0 + 563ms));
    EXPECT_TRUE(cadence.due(t0 + 564ms));
    cadence.restart();  // a new player
    EXPECT_TRUE(cadence.report(t0 + 340ms, 1));
}

}  // namespace
}  // namespace kz::playback

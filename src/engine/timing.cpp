/*
 * Works out the wait between advances during a hold: the rate climbs in a straight line from the
 * start speed to a cap, and the interval is its inverse.
 */
#include "engine/timing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kz::engine::timing {
namespace {

float seconds(std::chrono::nanoseconds d) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    return static_cast<float>(secs.count()) + static_cast<float>((d - secs).count()) / 1e9f;
}

std::chrono::nanoseconds from_seconds(float s) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(static_cast<double>(s) * 1e9)));
}

}  // namespace

std::chrono::nanoseconds advance_interval(std::chrono::nanoseconds held, float start_speed, float ramp_secs,
                                          float max_rate, std::chrono::nanoseconds floor) {
    const float tiny = std::numeric_limits<float>::min();  // 2^-126
    const float floor_rate = 1.0f / std::max(seconds(floor), tiny);
    // A `max_rate` of 0 or less sets no limit. A 50 ms floor allows 20 a second; with a `max_rate`
    // of 10 the cap is 10 and the shortest interval 100 ms.
    const float cap = max_rate > 0 ? std::min(max_rate, floor_rate) : floor_rate;
    const std::chrono::nanoseconds min_interval = cap < floor_rate ? from_seconds(1.0f / cap) : floor;
    const float start = std::min(start_speed, cap);
    if (start >= cap) return min_interval;
    const float p = ramp_secs <= 0 ? 1.0f : std::min(seconds(held) / ramp_secs, 1.0f);
    const float rate = start + (cap - start) * p;
    if (rate >= cap) return min_interval;
    // At a rate of 0, `tiny` keeps the quotient finite and the clamp turns it into 60 s.
    return from_seconds(std::clamp(1.0f / std::max(rate, tiny), seconds(min_interval), 60.0f));
}

}  // namespace kz::engine::timing

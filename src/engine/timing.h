#pragma once
// The pace of hold-to-advance: how long to wait between two moves while a navigation key stays held.
// The rate starts at `start_speed` images per second and ramps linearly to the cap over `ramp_secs`;
// the cap is `max_rate` (0: none) but never faster than one move per `floor` (the busy frame period).

#include <chrono>

namespace kz::engine::timing {

// The interval after the hold has lasted `held` beyond the hold delay. Arithmetic in f32.
std::chrono::nanoseconds advance_interval(std::chrono::nanoseconds held, float start_speed, float ramp_secs,
                                          float max_rate, std::chrono::nanoseconds floor);

}  // namespace kz::engine::timing

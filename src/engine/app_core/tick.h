#pragma once
// Time-driven state (owned by the tick, tick.cpp, and hold-to-advance and slideshow, hold.cpp): the
// wake cadence, hold and slideshow timing, and the timers that expire in the tick. `settings_save_at`
// is armed by the bridge; resize (draw.cpp) arms `ring_rebuild_at`.

#include <chrono>
#include <cstdint>
#include <optional>

#include "engine/contract.h"

namespace kz::engine {

inline constexpr Duration kBusyInterval{8'333'000};
// The most a picture's way to the screen is allowed for, in seconds: more is a window that is not being
// shown at all, whose frames need not be chosen ahead.
inline constexpr double kMaxPresentLatency = 0.25;

struct TimeState {
    Duration busy_interval = kBusyInterval;
    Duration tick_late{0};  // of the tick running, as its event said
    // How long a picture handed to the renderer takes to reach the screen (the shell's measure): a
    // playing video's frames are chosen for the time they will be seen, not for the time they are drawn.
    Duration present_latency{0};
    Duration hold_delay = std::chrono::milliseconds(250);
    Duration slideshow_interval = std::chrono::seconds(4);
    bool slideshow_on = false;
    std::uint8_t slideshow_direction = 0;  // the direction of the latest move: 0 next .. 3 random back
    std::optional<Instant> hold_pressed_at;
    std::optional<Instant> last_present_at;
    std::optional<Instant> last_advance_at;
    std::optional<Instant> ring_rebuild_at;
    std::optional<Instant> settings_save_at;
    std::optional<Instant> window_mode_changed_at;
    std::optional<Instant> video_flash_until;
    std::optional<Instant> live_end_at;
    std::optional<Instant> resize_started_at;
};

}  // namespace kz::engine

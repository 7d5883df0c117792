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

struct TimeState {
    Duration busy_interval = kBusyInterval;
    Duration tick_late{0};  // of the tick running, as its event said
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

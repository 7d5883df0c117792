#pragma once
// The video playing for the displayed item, on whichever path plays it: the shell's own player
// (`Native`) or a session the core decodes itself (`Session`). Absent (an empty optional in the engine)
// when no video plays. The video layer fills in the sessions; the engine reads item, state and clock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "engine/media/session_id.h"

namespace kz::engine {

// Session states: 2 playing, 3 paused by a resize; above 4 the video has finished, 6 and 7 being the
// two final states.
inline constexpr std::uint8_t kVideoPlaying = 2;
inline constexpr std::uint8_t kVideoPausedByResize = 3;
inline constexpr bool video_state_is_final(std::uint8_t state) { return state == 6 || state == 7; }

// Where a core-decoded video is: the position accumulated while paused plus the time since it started.
struct VideoClock {
    std::optional<std::chrono::steady_clock::time_point> started_at;
    std::chrono::nanoseconds accumulated{};
};

struct ActiveVideoBackend {
    struct Native {
        std::size_t item = 0;
        VideoSessionId session = 0;
        bool muted = false;
        std::uint8_t state = 0;
    };
    struct Session {
        std::size_t item = 0;
        VideoSessionId session = 0;
        std::uint8_t state = 0;  // 0..7
        VideoClock clock;
        bool frames_queued = false;
    };
    std::variant<Native, Session> what;

    std::size_t item() const {
        return std::visit([](const auto& v) { return v.item; }, what);
    }
    std::uint8_t state() const {
        return std::visit([](const auto& v) { return v.state; }, what);
    }
};

}  // namespace kz::engine

#pragma once
// When the shell sends its session audio's clock to the core: every quarter second (a new player's first
// report at once), and at once whenever the state code changes. After a seek the core holds the picture
// on its first frame until the sound is heard again (code 1); waiting for the next quarter second would
// hold it that much longer and then make it jump.

#include <chrono>
#include <cstdint>
#include <optional>

namespace kz::playback {

class AudioClockCadence {
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kEvery{250};

    // The quarter second since the last report has passed, or nothing was reported yet: the reads are
    // topped up and the clock goes out whatever its state.
    bool due(Time now) const { return !reported_at_ || now - *reported_at_ >= kEvery; }
    // Whether a sample of `state` taken at `now` goes to the core; when it does, it counts as reported.
    bool report(Time now, std::uint8_t state) {
        if (!due(now) && state == state_) return false;
        reported_at_ = now;
        state_ = state;
        return true;
    }
    // A new player: its first sample goes out at once.
    void restart() { reported_at_.reset(); }

private:
    std::optional<Time> reported_at_;
    std::uint8_t state_ = 0;
};

}  // namespace kz::playback

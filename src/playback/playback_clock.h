#pragma once
// The sample-buffer path's playback clock: a rate of 0 (still) or 1 (running) and a time, moved by `set_rate`.
// While sound plays, the time is where the listener is in the stream (the output's played frames less its
// latency), so the pictures follow the sound however fast the device really consumes it; with no sound
// to follow (no audio track, no output, the device lost) it runs on the steady clock.
//
// The source is read at every `time()`. A change of source never makes the time jump: going to the steady
// clock continues from the last time given, and the sound's position is taken only once it has caught
// up with the clock (until then the clock holds), so the time never runs back either.
//
// GUI thread only.

#include <algorithm>
#include <chrono>
#include <functional>

namespace kz::playback {

// Where the clock's sound is, as the audio side sees it now.
struct ClockReading {
    enum class Source {
        Steady,  // no sound to follow: the steady clock
        Hold,    // sound is coming but not playing yet (pre-roll, a track switch): stand still
        Output,  // the output plays it: `seconds` is the stream time being heard
    };
    Source source = Source::Steady;
    double seconds = 0;
};

class PlaybackClock {
public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    using Read = std::function<ClockReading()>;
    // Sound this close before the clock's time counts as heard at it (rounding to whole frames).
    static constexpr double kHeardSlack = 1e-4;

    explicit PlaybackClock(Now now, Read read = {}) : now_(std::move(now)), read_(std::move(read)) {}

    // Jumps to `time` and runs at `rate` from there.
    void set_rate(float rate, double time) {
        base_ = last_ = time;
        at_ = now_();
        steady_ = true;
        behind_ = false;
        rate_ = rate;
    }
    // Changes the rate where the clock is now.
    void set_rate(float rate) { set_rate(rate, time()); }
    float rate() const { return rate_; }

    double time() const {
        if (rate_ == 0) return base_;
        const ClockReading r = read_ ? read_() : ClockReading{};
        switch (r.source) {
            case ClockReading::Source::Steady:
                if (!steady_) {
                    base_ = last_;
                    at_ = now_();
                    steady_ = true;
                }
                last_ = base_ + rate_ * std::chrono::duration<double>(now_() - at_).count();
                behind_ = false;
                break;
            case ClockReading::Source::Hold:
                steady_ = false;
                behind_ = true;
                break;
            case ClockReading::Source::Output:
                steady_ = false;
                behind_ = r.seconds < last_ - kHeardSlack;
                last_ = std::max(last_, r.seconds);
                break;
        }
        return last_;
    }
    // The clock follows the sound now (the last reading was the output's or a hold for it).
    bool on_sound() const { return rate_ != 0 && !steady_; }
    // Running, the clock stands still for sound that is not heard yet: it is not playing, or what is
    // heard is still before the clock's time (as of the last `time()`).
    bool waiting_for_sound() const { return rate_ != 0 && behind_; }

private:
    Now now_;
    Read read_;
    float rate_ = 0;
    mutable double base_ = 0;  // the time at `at_` on the steady clock
    mutable double last_ = 0;  // the last time given
    mutable std::chrono::steady_clock::time_point at_{};
    mutable bool steady_ = true;
    mutable bool behind_ = false;  // the last reading was a hold, or sound not yet at `last_`
};

}  // namespace kz::playback

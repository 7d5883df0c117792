#pragma once
// How long the canvas takes to put a picture on the screen, and how often it can: from a redraw asked
// (a video frame handed to the renderer) to the swap that shows it, and from one swap to the next while
// the canvas is kept busy. On a software rasteriser with the machine busy a picture takes several
// frames' time to show, and the canvas shows a few a second: a frame chosen for the clock when it is
// drawn is seen that much behind its sound. The players choose their frames for the clock when they
// will be seen instead (present_lead), and frames no swap can show in time are passed over.
//
// Each figure is the median of the last few measures, so one stall (a window resized, a page of the
// clip read from a slow disk) moves it little while a machine that gets busy moves it within a second.
// A change of the frames' way (through the window's composition, or onto the native surface: the video
// line a seek shows sends them through the window for two seconds) changes the time to the screen by
// far at once, on a busy machine by 50-100 ms: the old way's measures are forgotten at the new way's
// first, which is the figure until more come. GUI thread only.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

namespace kz::shell {

class PresentLatency {
public:
    using Time = std::chrono::steady_clock::time_point;
    using Span = std::chrono::nanoseconds;
    // A measure over this is a window that was not being shown (minimised, covered on a compositor that
    // throttles it): it says nothing of how long a picture takes to show.
    static constexpr Span kMaxMeasure = std::chrono::milliseconds(250);
    // The refresh the players already allow half of: a canvas that swaps this often adds nothing.
    static constexpr Span kRefresh = std::chrono::nanoseconds(16'666'667);
    // A redraw asked this soon after a swap kept the canvas busy: the gap to the next swap is how often
    // it can show a picture.
    static constexpr Span kBusyAsk = std::chrono::milliseconds(20);

    // A redraw was asked at `at`; a later ask before the swap is part of the same picture.
    void asked(Time at) {
        if (asked_) return;
        asked_ = at;
        busy_ = last_swap_ && at - *last_swap_ <= kBusyAsk;
    }
    // The frames go another way to the screen from now on.
    void way_changed() {
        latency_.restart();
        interval_.restart();
    }
    // The canvas's picture reached the screen at `at`.
    void swapped(Time at) {
        const std::optional<Time> previous = std::exchange(last_swap_, at);
        if (!asked_) return;
        const Time asked = *std::exchange(asked_, std::nullopt);
        latency_.add(at - asked);
        if (busy_ && previous) interval_.add(at - *previous);
    }
    // How far ahead of the clock a frame handed over now is to be chosen: its way to the screen, and
    // half of what the swaps lie further apart than a refresh (the frame is seen until the next swap), that
    // half at most `most_ahead`. The half centres a frame on the time it stands, and so shows it up to that
    // much before its time at its first swap: with swaps 100-300 ms apart, a flash before its beep.
    Span present_lead(Span most_ahead = Span::max()) const {
        const Span ahead = std::max(interval_.median() - kRefresh, Span::zero()) / 2;
        return latency_.median() + std::min(ahead, std::max(most_ahead, Span::zero()));
    }
    double present_lead_secs(Span most_ahead = Span::max()) const {
        return std::chrono::duration<double>(present_lead(most_ahead)).count();
    }
    // How much of a tick's lateness (against the refresh of `refresh` it was for) the players may hold
    // a frame back for, a frame due only because the tick came late. A late tick is followed by one that
    // much sooner, which still shows that frame in time, only while the canvas swaps about every refresh.
    // When its swaps lie further apart (a software rasteriser on a busy machine) every tick comes a
    // refresh late and the next picture is seen a whole swap later, which the present lead already
    // counts: a frame held back then would be seen that much behind its sound.
    Span tick_allowance(Span late, Span refresh) const {
        return interval_.median() < refresh + refresh / 2 ? late : Span::zero();
    }
    Span latency() const { return latency_.median(); }
    Span interval() const { return interval_.median(); }

private:
    // The last few measures within kMaxMeasure; zero before the first.
    class Window {
    public:
        // The measures so far stand until the next one, which replaces them.
        void restart() { stale_ = true; }
        void add(Span s) {
            if (s < Span::zero() || s > kMaxMeasure) return;
            if (std::exchange(stale_, false)) next_ = count_ = 0;
            kept_[next_] = s;
            next_ = (next_ + 1) % kept_.size();
            count_ = std::min(count_ + 1, kept_.size());
        }
        Span median() const {
            if (count_ == 0) return Span::zero();
            std::array<Span, 9> sorted{};
            std::copy_n(kept_.begin(), count_, sorted.begin());
            std::nth_element(sorted.begin(), sorted.begin() + count_ / 2, sorted.begin() + count_);
            return sorted[count_ / 2];
        }

    private:
        std::array<Span, 9> kept_{};
        std::size_t next_ = 0;
        std::size_t count_ = 0;
        bool stale_ = false;  // the measures are of a way the frames no longer go
    };

    std::optional<Time> asked_;
    std::optional<Time> last_swap_;
    bool busy_ = false;  // the pending ask came right after the last swap
    Window latency_;
    Window interval_;
};

}  // namespace kz::shell

/*
 * Moves an index through an animation's frames, counts arrivals at the last one and decides when
 * playback ends. With a window, advance stops at the end of the frames held and reports Held;
 * without one, it goes back to index 0 itself once the animation is complete. Both routes count
 * through arrive_at_last, and once that sets finished, advance returns None until step or restart
 * clears it.
 */
#include "engine/media/playback.h"

#include <algorithm>

namespace kz::engine {
namespace {

// `value` modulo `n`, in 0 .. n - 1 for negative values too.
std::size_t wrap(std::int64_t value, std::size_t n) {
    const auto m = static_cast<std::int64_t>(n);
    // The first remainder can be negative, so n is added: -1 with 5 frames gives -1, then 4. n
    // must not be 0.
    return static_cast<std::size_t>(((value % m) + m) % m);
}

}  // namespace

Playback Playback::start(decode::animation::Animation anim, bool playing, std::int32_t step) {
    Playback p;
    p.anim = std::move(anim);
    p.playing = playing && step == 0;
    if (step != 0 && !p.anim.frames.empty()) p.index = wrap(step, p.anim.frames.size());
    return p;
}

std::chrono::nanoseconds Playback::delay() const {
    return std::max<std::chrono::nanoseconds>(anim.frames[index].delay, kMinFrameDelay);
}

std::chrono::nanoseconds Playback::total_duration() const {
    std::chrono::nanoseconds sum{};
    for (const auto& f : anim.frames) sum += f.delay;
    return sum;
}

double Playback::position_secs() const {
    const double total = std::chrono::duration<double>(total_duration()).count();
    // Every frame counts as an equal share of the total, whatever its own delay: index 3 of 4
    // frames over 2 s gives 1.5 s.
    const double divisor = frame_count() < 2 ? 1.0 : static_cast<double>(frame_count());
    return total * static_cast<double>(index) / divisor;
}

std::size_t Playback::frame_number() const {
    if (!window) return index;
    const std::uint64_t pos = position();
    return static_cast<std::size_t>(window->pass_frames ? pos % *window->pass_frames : pos);
}

Playback::Advance Playback::advance(std::chrono::nanoseconds elapsed) {
    if (window) {
        if (!playing || finished || window->pass_frames == 1 || elapsed < delay()) return Advance::None;
        if (window->seeking || index + 1 >= frame_count()) return Advance::Held;
        ++index;
        // Arrivals are counted once the pass's length is known (the frame that ends it may come first).
        if (window->pass_frames && (position() + 1) % *window->pass_frames == 0) arrive_at_last();
        return Advance::Moved;
    }
    if (!playing || finished || frame_count() < 2 || elapsed < delay()) return Advance::None;
    if (!on_last_frame()) {
        ++index;
        if (on_last_frame() && complete) arrive_at_last();
        return Advance::Moved;
    }
    if (!complete) return Advance::Held;
    // Wrapping counts nothing, because the loop was counted on arrival at the last frame.
    index = 0;
    return Advance::Moved;
}

// With a loop count of 3, the third arrival exceeds 2 and finishes.
void Playback::arrive_at_last() {
    ++loops_done;
    // Unsigned on purpose: a loop count of 0 gives the largest value, which no count exceeds.
    if (loops_done > anim.loop_count - 1u) finished = true;
}

void Playback::step(std::int32_t direction) {
    playing = false;
    finished = false;
    loops_done = 0;
    index = wrap(static_cast<std::int64_t>(index) + direction, frame_count());
}

void Playback::restart() {
    loops_done = 0;
    index = 0;
    playing = true;
    finished = false;
}

}  // namespace kz::engine

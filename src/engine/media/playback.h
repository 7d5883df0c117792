#pragma once
// The animation on screen for the displayed item: an animated image (GIF, APNG, animated WebP, image
// sequence) or the motion clip of a motion photo, with the frame on screen, how many times it has
// reached its last frame, and whether it plays. Only the main thread touches it; the frame loop
// advances it one frame at a time (playback_control.cpp), so a late tick makes a frame stay longer
// instead of skipping frames.
//
// A Playback always holds at least one frame. `complete` is false only while a motion stream is still
// delivering frames: playback then waits on the last frame received instead of wrapping.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "decode/animation/animation.h"

namespace kz::engine {

// A frame is never shown for less than this, whatever its file says: the frame loop then wakes at
// most at a display's rate for a file of zero delays.
inline constexpr std::chrono::milliseconds kMinFrameDelay{10};

struct Playback {
    decode::animation::Animation anim;
    std::size_t index = 0;        // the frame on screen, below the number of frames
    std::uint32_t loops_done = 0;  // arrivals at the last frame since installed or restarted
    bool playing = false;
    bool finished = false;  // the loop count is used up
    bool complete = true;   // every frame is present

    // A playback of `anim` (at least one frame). A nonzero `step` starts paused on frame `step` modulo
    // the number of frames (+1: frame 1, -1: the last frame); zero starts on frame 0.
    static Playback start(decode::animation::Animation anim, bool playing, std::int32_t step);

    std::size_t frame_count() const { return anim.frames.size(); }
    bool on_last_frame() const { return index + 1 >= anim.frames.size(); }
    const decode::animation::AnimFrame& frame() const { return anim.frames[index]; }
    // How long the frame on screen stays (at least kMinFrameDelay).
    std::chrono::nanoseconds delay() const;
    // The sum of all frame delays as stored.
    std::chrono::nanoseconds total_duration() const;
    // Where the sound of a motion belongs for the frame on screen, in seconds.
    double position_secs() const;

    enum class Advance : std::uint8_t {
        None,  // not due, paused, finished or a single frame
        Moved,  // another frame is on screen
        Held,   // due, but the next frame has not arrived yet (an incomplete stream)
    };
    // One frame on when the frame on screen has been shown `elapsed`; at most one per call.
    Advance advance(std::chrono::nanoseconds elapsed);
    // Counts an arrival at the last frame; finishes once the loop count is used up (0: never).
    void arrive_at_last();
    // Pauses and moves by `direction` frames, wrapping both ways; unfinishes.
    void step(std::int32_t direction);
    // Back to frame 0, playing, nothing counted.
    void restart();
};

}  // namespace kz::engine

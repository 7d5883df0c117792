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
#include <optional>
#include <vector>

#include "decode/animation/animation.h"

namespace kz::engine {

// A frame is never shown for less than this, whatever its file says: the frame loop then wakes at
// most at a display's rate for a file of zero delays.
inline constexpr std::chrono::milliseconds kMinFrameDelay{10};

struct Playback {
    // Set while the frames of an animated image come from a reader running ahead of the one on screen:
    // anim.frames then holds the frames around it, not the whole animation. Positions count frames from
    // frame 0 of the first pass, one pass after another, so a loop only ever moves forward.
    struct Window {
        std::uint64_t first = 0;                 // position of anim.frames[0]
        std::optional<std::size_t> pass_frames;  // frames in a pass, once one was read to its end
        std::vector<std::chrono::nanoseconds> delays;  // of the pass's frames seen so far, in order
        bool dropped = false;  // frames behind were let go: every loop decodes them again
        bool seeking = false;  // a reader restarted at another frame; the frame on screen stays until it comes
        std::uint64_t released = 0;  // the positions before this were given back to the reader's window
        std::size_t steps_ahead = 0;  // forward steps asked for frames not read yet; taken as they come
        std::size_t read_when_shown = 0;  // frames the reader had decoded when the first one went on screen
    };

    decode::animation::Animation anim;
    std::size_t index = 0;        // the frame on screen, below the number of frames
    std::uint32_t loops_done = 0;  // arrivals at the last frame since installed or restarted
    bool playing = false;
    bool finished = false;  // the loop count is used up
    bool complete = true;   // every frame is present
    std::optional<Window> window;

    // A playback of `anim` (at least one frame). A nonzero `step` starts paused on frame `step` modulo
    // the number of frames (+1: frame 1, -1: the last frame); zero starts on frame 0.
    static Playback start(decode::animation::Animation anim, bool playing, std::int32_t step);

    std::size_t frame_count() const { return anim.frames.size(); }
    // The position of the frame on screen (its index without a window).
    std::uint64_t position() const { return window ? window->first + index : index; }
    // The number of the frame on screen in its pass.
    std::size_t frame_number() const;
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

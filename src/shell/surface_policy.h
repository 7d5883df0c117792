#pragma once
// When the canvas's frames go to its native surface (a GL window laid over the canvas, spared Qt's
// composition of the whole window) and when through the widget, and what the surface's window does at
// each change: the states, named, and one transition function over what happened and what holds now.
// The canvas carries the steps out; the decisions are pure functions, tested without a window.
//
// One rule holds by construction: the window comes in place only with a frame drawn for the moment it
// shows, swapped into its buffers out of sight and finished first (`place` is set by no step but the
// one after such a frame). A parked window's buffers hold whatever it showed last, perhaps seconds
// old; nothing shows them as they are. Nor does a window in place keep a picture of another size: a new
// size puts it out of sight until a frame at that size is in it, and not the first: the GL's buffers
// for a window take its new size only as a swap ends (a software rasteriser reads the window's size
// then), so the first frame drawn at the new size may lie in buffers of the old one, at their bottom
// (GL's rows go up), and would show too low by the difference.

#include <cstdint>
#include <string_view>

namespace kz::shell {

enum class SurfaceState : std::uint8_t {
    Hidden,    // the widget takes the frames; the window is not mapped
    Parked,    // the widget takes the frames; the window is mapped out of sight, its buffers made
    Starting,  // wanted: the start waits to run outside the paint under way; the widget takes the frames
    Placing,   // takes the frames out of sight: the next one drawn and finished puts the window in place
    Resizing,  // takes the frames out of sight at a new size; once one is swapped, Placing
    Mapping,   // not readied: mapped in place, waiting for the window system to show it; the widget takes the frames
    On,        // in place, takes the frames
    Stopping,  // the widget takes the frames; the window stays in place until the widget's frame is on the screen
};

enum class SurfaceEvent : std::uint8_t {
    Changed,         // something that bears on whether the surface is wanted (a widget shown, moved; the window)
    StartDue,        // the start posted by Starting runs
    ReadyFailed,     // the window could not be readied out of sight
    Exposed,         // the window system shows the window where it lies
    SurfaceSwapped,  // a frame drawn for now was swapped into the surface's buffers and finished
    SurfaceFailed,   // a frame could not be drawn on the surface (the context left it, the overlay failed)
    WidgetSwapped,   // the widget's frame reached the screen
    Resized,         // the canvas took a new size
    SizeAsked,       // the window asked the window system for a new size (leaving full screen), not yet given
};

// What holds as the event comes.
struct SurfaceFacts {
    bool wanted = false;   // attached, shown, painting, the window exposed, nothing unmarked over the canvas
    bool readied = false;  // the window is mapped out of sight with buffers at the canvas's size
    bool operator==(const SurfaceFacts&) const = default;
};

// The state after an event and what the canvas does for it, in this order: its window hidden, parked
// (moved out of sight) or placed (moved in place, the frame just swapped showing) or mapped in place;
// the start posted or the window readied out of sight now; a frame asked through the widget or on the
// surface.
struct SurfaceStep {
    SurfaceState state = SurfaceState::Hidden;
    bool hide = false;
    bool park = false;
    bool place = false;
    bool map_in_place = false;
    bool post_start = false;
    bool ready = false;
    bool widget_frame = false;
    bool surface_frame = false;
    bool operator==(const SurfaceStep&) const = default;
};

SurfaceStep next_surface_step(SurfaceState state, SurfaceEvent event, const SurfaceFacts& facts);

// Where a frame drawn in `state` goes: onto the surface (in place, or out of sight to be placed) or
// through the widget.
enum class FrameRoute : std::uint8_t { Widget, Surface };
FrameRoute frame_route(SurfaceState state);

// Whether the window lies out of sight in `state` (mapped or not).
bool surface_out_of_sight(SurfaceState state);

std::string_view surface_state_name(SurfaceState state);

}  // namespace kz::shell

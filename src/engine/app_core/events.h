#pragma once
// Input state (owned by event handling, events.cpp): the modifiers and held keys of the keyboard, the
// pointer, the appearance and whether a dialog is up. The tick reads the held keys for holds and
// hold-to-advance; view control reads the pointer.

#include <array>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/launch_overrides.h"
#include "engine/contract.h"

namespace kz::engine {

struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool cmd = false;
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct InputState {
    Instant event_time;  // stamped by the bridge before each call, by Tick with its own instant
    Modifiers modifiers;
    std::unordered_map<KzKey, Action> held_keys;
    std::optional<std::uint8_t> pointer_nav;  // a navigation direction 0..3 driven by the pointer
    std::optional<Instant> nav_wait_since;    // a press arrived while the last target was loading
    std::optional<std::uint8_t> nav_deferred;  // that press's direction, for the frame loop to make
    std::optional<Instant> nav_target_since;  // when the last move set nav_target
    bool dragging = false;
    std::optional<std::pair<float, float>> pointer;  // last position, surface pixels
    bool os_dark = true;
    bool dark = true;
    bool dialog_shown = false;  // set and cleared by the bridge as it shows and closes dialogs
    // The launch's command-line options, kept for the process: the theme until a settings edit
    // replaces it, the mute choice until the first mute toggle.
    std::optional<LaunchOverrides> launch;
    bool launch_start_taken = false;  // the first list opened has used the launch's start item
    // The launch's folder scan showed its first items before the start could be known (the named or
    // numbered item not found yet, or the start counts from the end); the cursor moves there once the
    // walk has found it. Dropped by any other open and by the user's own move.
    bool launch_start_pending = false;
};

}  // namespace kz::engine

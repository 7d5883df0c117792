#pragma once
// What the command line asks of the engine for one launch. The command line fills it once; the engine
// keeps a copy for the rest of the process. Nothing here is ever written to the settings file.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kz {

// A slideshow asked for at launch: at the configured interval, or at `interval` seconds.
struct SlideshowRequest {
    std::optional<double> interval;

    bool operator==(const SlideshowRequest&) const = default;
};

// Start on the item with this number as typed: 1-based, 0 allowed (it counts as 1).
struct StartAtIndex {
    std::uint64_t number = 0;

    bool operator==(const StartAtIndex&) const = default;
};

// Start on the first item whose file name matches this text (already trimmed).
struct StartAtName {
    std::string text;

    bool operator==(const StartAtName&) const = default;
};

// Where a launch starts: an item number or a file name.
using StartAt = std::variant<StartAtIndex, StartAtName>;

struct LaunchOverrides {
    // Absent: no slideshow. Present: start one; its interval, when given, is already clamped to 0.1..60 s.
    std::optional<SlideshowRequest> slideshow;
    std::optional<StartAt> start_at;
    bool details = false;     // open the image details (inspector) panel
    bool folders = false;     // show the folder tree panel
    bool shuffle = false;     // navigate in shuffle order
    bool reverse = false;     // navigate backward
    bool new_window = false;  // carried and stored; nothing acts on it here
    bool metrics = false;     // record per-stage timings for this launch
    // The optional fields are absent when the command line said nothing; the matching setting decides then.
    std::optional<bool> windowed;       // true: a window; false: borderless full screen
    std::optional<bool> recursive;      // true: open folders recursively; false: flat
    std::optional<bool> info;           // show (true) or hide (false) the info line
    std::optional<bool> mute;           // only ever true: Live Photo audio muted for this launch
    std::optional<std::uint8_t> scale;  // scale-mode code: 0 fit, 1 fill, 2 original
    std::optional<std::uint8_t> theme;  // appearance code: 0 system, 1 light, 2 dark

    bool operator==(const LaunchOverrides&) const = default;
};

}  // namespace kz

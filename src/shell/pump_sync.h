#pragma once
// The part of each pump that copies the core's getters into the observed state (dialog progress,
// scan pill, toast, info line, video bar, play hint, door card, decode error, motion). It reads one
// snapshot of the getters and answers what the model must do besides writing properties, so the
// rules are tested without a core. GUI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/observed_state.h"

namespace kz::shell {

// The getters one pump reads, in the core's own types.
struct PumpReads {
    struct Progress {
        float fraction = 0;
        std::uint64_t found = 0;
        std::string current_dir;
    };
    Progress dialog_progress;  // read only while a loading or scanning sheet is up
    bool scan_pill_visible = false;
    std::string scan_pill_name;
    std::int64_t scan_pill_found = 0;
    std::string scan_pill_current;
    bool toast_visible = false;
    std::string toast_message;
    std::uint8_t toast_icon = 0;  // a hud::ToastIcon; 0: none
    std::uint64_t toast_seq = 0;
    bool info_line_visible = false;
    std::string info_line_text;
    std::string info_line_codec;
    bool info_line_is_live = false;
    bool info_line_is_animated = false;
    bool info_line_is_video = false;
    std::uint8_t info_line_align = 2;
    bool video_session_active = false;
    double video_session_elapsed = 0;
    double video_session_duration = 0;
    bool video_session_playing = false;
    bool canvas_redrawn = false;  // the canvas was asked for a new frame since the last pump
    bool subtitles_on = false;
    std::optional<SubtitleFrame> subtitle_frame;  // the line the canvas draws now, if any
    bool shell_player_exists = false;  // a platform video player is playing a session
    std::uint8_t play_hint_kind = 0;
    std::uint64_t play_hint_seq = 0;
    bool door_visible = false;
    std::string door_name;
    std::string door_format;
    std::string door_shortcut;
    std::string decode_error;
    std::function<std::string()> current_file_name;  // asked only when a new error is not empty
    bool has_motion = false;
    bool animation_playing = false;
};

// What the pump remembers between frames, not observed.
struct PumpMemory {
    bool session_video_active = false;
    std::uint64_t play_hint_seq = 0;
    bool last_has_motion = false;
    bool last_playing = false;
    // A scrub on the sample-buffer path that the reported position has not reached yet.
    std::optional<double> pending_seek_target;
    // The session position the bar shows: it moves with the canvas's frames (see sync_from_core).
    double shown_elapsed = 0;
};

// What the model does after the copy.
struct PumpFollowUp {
    bool hide_play_hint = false;           // the core has no hint: hide the visible one now
    bool schedule_play_hint_fade = false;  // a new hint was shown
    bool sync_toolbar = false;             // motion or playing changed
    bool operator==(const PumpFollowUp&) const = default;
};

PumpFollowUp sync_from_core(ObservedState& state, PumpMemory& memory, const PumpReads& reads);

// The video bar's time text: m:ss below an hour, h:mm:ss from one hour; whole seconds rounded half
// away from zero. Negative or non-numbers are 0.
std::string format_time(double seconds);

// The video bar back to its start: "0:00", no total, nothing played, no pending scrub.
void reset_video_controls(ObservedState& state, PumpMemory& memory);

}  // namespace kz::shell

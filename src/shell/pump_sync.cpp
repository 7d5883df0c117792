#include "shell/pump_sync.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "shell/frame_pump.h"

namespace kz::shell {
namespace {

// While a video plays its position moves at every tick, and each move repaints the bar. In a window
// that holds a GL widget, Qt repaints and uploads the whole backing store under the canvas whenever
// anything besides the canvas is dirty in the same pass as a new canvas frame (the canvas's rectangle
// joins the dirty region), and a bar repainted on a pass of its own costs a composition of the whole
// window: either way a moving bar costs more than the video frame. So while playing the position is
// taken only once the bar shows it a quarter of a second behind, on a tick that draws a new frame anyway
// (the repaints then share one pass), or half a second behind on any tick (a stream whose pictures stay
// still); at once when the video is not playing.
constexpr double kBehindWithFrame = 0.25;
constexpr double kBehindAlone = 0.5;

void update_session_video_progress(ObservedState& s, PumpMemory& m, const PumpReads& r, bool at_once) {
    const double e = r.video_session_elapsed;
    const double d = r.video_session_duration;
    const double behind = std::abs(e - m.shown_elapsed);
    if (at_once || !r.video_session_playing || !(behind < (r.canvas_redrawn ? kBehindWithFrame : kBehindAlone))) {
        m.shown_elapsed = e;
        s.video_fraction.set(video_fraction(e, d));
        s.video_elapsed.set(format_time(e));
    }
    s.video_total.set(d > 0 ? format_time(d) : std::string());
    s.video_playing.set(r.video_session_playing);
}

}  // namespace

std::string format_time(double seconds) {
    if (!(seconds > 0)) seconds = 0;
    const double rounded = std::round(seconds);
    const long long n = rounded > 9.0e15 ? 9'000'000'000'000'000LL : static_cast<long long>(rounded);
    char text[48];
    if (n < 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld", (n % 3600) / 60, n % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", n / 3600, (n % 3600) / 60, n % 60);
    }
    return text;
}

void reset_video_controls(ObservedState& s, PumpMemory& m) {
    m.pending_seek_target.reset();
    s.video_elapsed.set("0:00");
    s.video_total.set("");
    s.video_fraction.set(0);
    s.video_playing.set(false);
}

PumpFollowUp sync_from_core(ObservedState& s, PumpMemory& m, const PumpReads& r) {
    PumpFollowUp follow;
    // Dialog progress, only while a sheet that shows it is up.
    if (s.active_sheet.get() == SheetKind::Loading || s.active_sheet.get() == SheetKind::Scanning) {
        s.progress_fraction.set(static_cast<double>(r.dialog_progress.fraction));
        s.scan_found.set(static_cast<std::int64_t>(std::min<std::uint64_t>(r.dialog_progress.found, INT64_MAX)));
        s.scan_current_dir.set(r.dialog_progress.current_dir);
    }
    // Scan pill and toast: their texts keep their last values while hidden.
    if (r.scan_pill_visible) {
        s.scan_pill_name.set(r.scan_pill_name);
        s.scan_pill_found.set(r.scan_pill_found);
        s.scan_pill_current.set(r.scan_pill_current);
    }
    s.scan_pill_visible.set(r.scan_pill_visible);
    const bool toast_came = r.toast_visible && (!s.toast_visible.get() || r.toast_seq != s.toast_seq.get());
    if (r.toast_visible) {
        s.toast_message.set(r.toast_message);
        s.toast_icon.set(r.toast_icon);
        s.toast_seq.set(r.toast_seq);
    }
    s.toast_visible.set(r.toast_visible);
    // Info line.
    if (r.info_line_visible) {
        s.info_line_text.set(r.info_line_text);
        s.info_line_codec.set(r.info_line_codec);
        s.info_line_is_live.set(r.info_line_is_live);
        s.info_line_is_animated.set(r.info_line_is_animated);
        s.info_line_is_video.set(r.info_line_is_video);
        s.info_line_align.set(r.info_line_align);
    }
    s.info_line_visible.set(r.info_line_visible);
    // Video the core renders itself.
    if (r.video_session_active != m.session_video_active) {
        m.session_video_active = r.video_session_active;
        if (r.video_session_active) {
            reset_video_controls(s, m);
            update_session_video_progress(s, m, r, true);
        }
    } else if (r.video_session_active) {
        update_session_video_progress(s, m, r, false);
    }
    // The bar shows with the info line (or while it is being used) and only while a video plays.
    const bool show = (r.info_line_visible || s.video_scrubbing.get() || s.video_picker_open.get()) &&
                      (r.shell_player_exists || r.video_session_active);
    s.video_controls_visible.set(show);
    if (show) s.subtitles_on.set(r.subtitles_on);
    s.subtitle_frame.set(r.subtitle_frame);
    // Play hint: a new sequence number shows it; kind 0 hides it; an unchanged one leaves it alone.
    if (r.play_hint_kind == 0) {
        if (s.play_hint_visible.get()) follow.hide_play_hint = true;
    } else {
        s.play_hint_kind.set(r.play_hint_kind);
        if (r.play_hint_seq != m.play_hint_seq) {
            m.play_hint_seq = r.play_hint_seq;
            s.play_hint_visible.set(true);
            follow.schedule_play_hint_fade = true;
        }
    }
    // A toast coming up takes the hint's place, which it shares, for good: the hint does not come back
    // over the toast as it fades.
    if (toast_came && s.play_hint_visible.get()) follow.hide_play_hint = true;
    // Door card.
    if (r.door_visible) {
        s.door_name.set(r.door_name);
        s.door_format.set(r.door_format);
        s.door_shortcut.set(r.door_shortcut);
    }
    s.door_visible.set(r.door_visible);
    // Decode error: the file name is asked for while an error shows, since two unreadable files in a
    // row may fail with the same text; once the error clears the name goes without asking.
    if (r.decode_error != s.decode_error.get() || !r.decode_error.empty()) {
        std::string name = (!r.decode_error.empty() && r.current_file_name) ? r.current_file_name() : std::string();
        s.decode_error.set(r.decode_error);
        s.decode_error_name.set(std::move(name));
    }
    // Motion.
    if (r.has_motion != m.last_has_motion || r.animation_playing != m.last_playing) {
        m.last_has_motion = r.has_motion;
        m.last_playing = r.animation_playing;
        follow.sync_toolbar = true;
    }
    return follow;
}

}  // namespace kz::shell

/*
 * Turns player reports into observed bar values, and user commands into calls on a player or the
 * core. Progress reaches the core first and then progress_shown, which weighs it against the
 * target that seek_fraction leaves in PumpMemory on the presenter path. Seeks and audio choices
 * ask the ports whether they are active at that moment and take the first that is. An audio row
 * chosen before the sound is open waits in pending_audio_row_ until report_playing_audio sees the
 * session audio's stream, so a late choice depends on that method being called again. Ends and
 * failures go to the core and then clear the pending target.
 */
#include "shell/players/video_glue.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "bridge/app_core_handle.h"
#include "shell/frame_pump.h"

namespace kz::shell {

// With a total of 200 and a target of 0.5 the asked time is 100 seconds: a report at 99.7 is close
// enough and shows itself, while one at 40 still shows 0.5 and 100 seconds. A NaN total fails the
// comparison and is treated as an unknown length.
ProgressShown progress_shown(double elapsed, double total, std::optional<double> pending) {
    if (total > 0) {
        if (!pending) return {video_fraction(elapsed, total), elapsed, false};
        if (std::abs(elapsed - total * *pending) <= kPendingReachedSecs)
            return {video_fraction(elapsed, total), elapsed, true};
        return {*pending, total * *pending, false};  // the bar holds the asked position
    }
    // Without a total the asked time cannot be compared with elapsed, so the target is not marked
    // reached here and outlives this report.
    if (pending) return {*pending, total * *pending, false};
    return {0, elapsed, false};
}

std::string fourcc_name(std::uint32_t code) {
    char text[5] = {};
    for (int i = 0; i < 4; ++i) {
        // Shifts of 24, 16, 8 and 0 take the bytes from the top down: 0x61766331 becomes "avc1",
        // which the table names H.264.
        const auto byte = static_cast<unsigned char>((code >> (24 - 8 * i)) & 0xFF);
        if (byte > 127) return "Video";
        text[i] = static_cast<char>(byte);
    }
    const std::string_view c(text, 4);
    static constexpr struct {
        std::string_view code;
        const char* name;
    } kNames[] = {
        {"avc1", "H.264"}, {"avc3", "H.264"}, {"hvc1", "HEVC"},   {"hev1", "HEVC"},   {"av01", "AV1"},
        {"vp09", "VP9"},   {"vp08", "VP8"},   {"mp4v", "MPEG-4"}, {"mjpg", "Motion JPEG"}, {"jpeg", "Motion JPEG"},
        {"apch", "ProRes"}, {"apcn", "ProRes"}, {"apcs", "ProRes"}, {"apco", "ProRes"}, {"ap4h", "ProRes"},
        {"ap4x", "ProRes"},
    };
    for (const auto& n : kNames)
        if (n.code == c) return n.name;
    return "Video";
}

namespace {

class HandleVideoBridge final : public VideoBridge {
public:
    explicit HandleVideoBridge(bridge::AppCoreHandle& core) : c_(core) {}
    void native_video_progress(std::uint64_t session, double elapsed, double total) override {
        c_.native_video_progress(session, elapsed, total);
    }
    void video_seek_fraction(float fraction) override { c_.video_seek_fraction(fraction); }
    // The second argument is what tells a drag from a plain seek; the base class default would
    // drop that difference.
    void video_scrub_fraction(float fraction) override { c_.video_seek_fraction(fraction, true); }
    void flash_video_controls() override { c_.flash_video_controls(); }
    void subtitle_picker_refresh() override { c_.subtitle_picker_refresh(); }
    std::size_t subtitle_track_count() override { return c_.subtitle_track_count(); }
    std::string subtitle_track_label(std::size_t i) override { return c_.subtitle_track_label(i); }
    bool subtitle_track_active(std::size_t i) override { return c_.subtitle_track_active(i); }
    void audio_picker_refresh() override { c_.audio_picker_refresh(); }
    std::size_t audio_track_count() override { return c_.audio_track_count(); }
    std::string audio_track_label(std::size_t i) override { return c_.audio_track_label(i); }
    bool audio_track_active(std::size_t i) override { return c_.audio_track_active(i); }
    std::int64_t audio_track_ff_stream(std::size_t i) override { return c_.audio_track_ff_stream(i); }
    std::vector<std::uint8_t> audio_track_av_plist(std::size_t i) override { return c_.audio_track_av_plist(i); }
    std::int64_t audio_track_stream(std::size_t i) override { return c_.audio_track_stream(i); }
    void set_active_audio_row(std::int64_t row) override { c_.set_active_audio_row(row); }
    void set_active_audio_stream(std::int64_t stream) override { c_.set_active_audio_stream(stream); }
    void audio_track_switched(std::size_t row, bool ok) override { c_.audio_track_switched(row, ok); }
    void native_video_ended(std::uint64_t session) override { c_.native_video_ended(session); }
    void native_video_failed(std::uint64_t session, const std::string& message, bool recoverable) override {
        c_.native_video_failed(session, message, recoverable);
    }
    bool video_showing() override { return c_.video_showing(); }

private:
    bridge::AppCoreHandle& c_;
};

// Rejects NaN, infinity, zero and negatives, since a seek multiplies by this value: fraction 0 of
// an infinite duration would be NaN.
bool usable_duration(double d) { return std::isfinite(d) && d > 0; }

}  // namespace

std::unique_ptr<VideoBridge> handle_video_bridge(bridge::AppCoreHandle& core) {
    return std::make_unique<HandleVideoBridge>(core);
}

std::int64_t audio_row_matching(VideoBridge& core, std::span<const std::uint8_t> identity) {
    const std::size_t n = core.audio_track_count();
    for (std::size_t i = 0; i < n; ++i) {
        const std::vector<std::uint8_t> p = core.audio_track_av_plist(i);
        // Two empty ranges compare equal, so without this skip an empty identity would match the
        // first row that has none.
        if (p.empty()) continue;
        if (std::ranges::equal(p, identity)) return static_cast<std::int64_t>(i);
    }
    return -1;
}

// The players are references to the model's own pointers, so a replaced player is seen on the next
// call. Those pointers, and the core, state and memory, must outlive the glue.
VideoGlue::VideoGlue(VideoBridge& core, ObservedState& state, PumpMemory& memory, Players players, Hooks hooks)
    : core_(core), state_(state), memory_(memory), players_(players), hooks_(std::move(hooks)) {}

bool VideoGlue::plays(const VideoPort& player, std::uint64_t session) const {
    return player.active() && player.session() == session;
}

void VideoGlue::wake() {
    if (hooks_.wake) hooks_.wake();
}

void VideoGlue::update_progress(std::uint64_t session, double elapsed, double total, bool playing) {
    if (!plays(*players_.file, session) && !plays(*players_.presenter, session)) return;  // a late report
    core_.native_video_progress(session, elapsed, total);
    const ProgressShown shown = progress_shown(elapsed, total, memory_.pending_seek_target);
    if (shown.reached_pending) memory_.pending_seek_target.reset();
    state_.video_fraction.set(shown.fraction);
    state_.video_elapsed.set(format_time(shown.elapsed));
    state_.video_total.set(total > 0 ? format_time(total) : std::string());
    state_.video_playing.set(playing);
}

void VideoGlue::seek_fraction(double fraction, bool to_key_frame) {
    // Clamp would let NaN through, so a non-finite fraction becomes 0 first.
    const double x = std::isfinite(fraction) ? fraction : 0.0;
    const double c = std::clamp(x, 0.0, 1.0);
    // A key frame decodes at once: the picture follows a dragged knob.
    if (VideoPort& file = *players_.file; file.active()) {
        // At a duration of 200 seconds a fraction of 0.25 seeks to 50. Without a usable duration
        // the request ends here and is not passed on to the core.
        const double d = file.duration();
        if (usable_duration(d)) file.seek_to(c * d, to_key_frame ? kKeyFrameTolerance : kScrubToleranceSecs);
        return;
    }
    if (VideoPort& presenter = *players_.presenter; presenter.active()) {
        // Stored and shown before the duration is checked, so the bar moves at once;
        // update_progress clears the target when playback arrives.
        memory_.pending_seek_target = x;
        state_.video_fraction.set(x);
        const double d = presenter.duration();
        if (usable_duration(d)) presenter.seek_to(c * d, to_key_frame ? kKeyFrameTolerance : 0.0);
        return;
    }
    if (!memory_.session_video_active) return;
    if (to_key_frame)
        core_.video_scrub_fraction(static_cast<float>(x));
    else
        core_.video_seek_fraction(static_cast<float>(x));
    wake();
    if (hooks_.drain) hooks_.drain();
    if (hooks_.assert_chrome) hooks_.assert_chrome();
}

void VideoGlue::scrubbing_changed(bool on) {
    state_.video_scrubbing.set(on);
    if (!on) core_.flash_video_controls();
    wake();
}

void VideoGlue::picker_open_changed(bool open) {
    state_.video_picker_open.set(open);
    if (!open) core_.flash_video_controls();
    wake();
}

std::vector<SubtitleTrackRow> VideoGlue::subtitle_rows() {
    core_.subtitle_picker_refresh();
    std::vector<SubtitleTrackRow> rows;
    const std::size_t n = core_.subtitle_track_count();
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        rows.push_back({static_cast<std::int64_t>(i), core_.subtitle_track_label(i), core_.subtitle_track_active(i)});
    return rows;
}

std::vector<AudioTrackRow> VideoGlue::audio_rows() {
    // The order matters: the refresh brings the tracks up to date, the resolve tells the core what
    // plays, and only then are the active flags read into rows.
    core_.audio_picker_refresh();
    resolve_active_audio_row();
    std::vector<AudioTrackRow> rows;
    const std::size_t n = core_.audio_track_count();
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        rows.push_back({static_cast<std::int64_t>(i), core_.audio_track_label(i), core_.audio_track_active(i)});
    return rows;
}

void VideoGlue::resolve_active_audio_row() {
    // A player whose sound is still opening has not said what plays: the core keeps taking its first
    // track (a report of none would make the next audio key choose that first track again).
    const auto report_known = [this](std::optional<std::int64_t> stream) {
        if (stream) report_active_audio_stream(stream);
    };
    if (const VideoPort& presenter = *players_.presenter; presenter.active())
        return report_known(presenter.active_audio_stream());
    if (const VideoPort& file = *players_.file; file.active()) return report_known(file.active_audio_stream());
    if (const SessionAudioPort& audio = *players_.audio; audio.active()) return report_known(audio.active_stream());
    core_.set_active_audio_row(-1);
}

void VideoGlue::report_active_audio_stream(std::optional<std::int64_t> stream) {
    core_.set_active_audio_stream(stream && *stream >= 0 ? *stream : -1);
}

void VideoGlue::report_playing_audio() {
    AudioReport now;
    if (const VideoPort& presenter = *players_.presenter; presenter.active())
        now = {1, presenter.session(), presenter.active_audio_stream()};
    else if (const VideoPort& file = *players_.file; file.active())
        now = {2, file.session(), file.active_audio_stream()};
    else if (const SessionAudioPort& audio = *players_.audio; audio.active())
        now = {3, audio.session(), audio.active_stream()};
    // A row kept for the session's sound goes with the video, or to a player that took it itself.
    if (pending_audio_row_ && (!core_.video_showing() || (now.player != 0 && now.player != 3 && now.stream)))
        pending_audio_row_.reset();
    if (now == audio_reported_) return;
    // Stored even when the stream is still empty: the report that later carries, say, stream 1
    // then differs from it and goes through.
    audio_reported_ = now;
    if (now.player == 0) return;  // the core forgets the stream with the video
    if (!now.stream) return;      // its sound is still opening: its first track is taken to play
    report_active_audio_stream(now.stream);
    // The row is cleared before the call, so it is applied once, and a row parked again during the
    // call would not be wiped.
    if (now.player == 3 && now.stream && pending_audio_row_)
        select_audio_track(*std::exchange(pending_audio_row_, std::nullopt));
}

void VideoGlue::select_audio_track(std::size_t row) {
    if (VideoPort& presenter = *players_.presenter; presenter.active()) return presenter.select_audio_track(row);
    if (VideoPort& file = *players_.file; file.active()) {
        // A file player that cannot open hands the clip to the core's session: the row goes with it.
        if (!file.active_audio_stream()) pending_audio_row_ = row;
        return file.select_audio_track(row);
    }
    SessionAudioPort& audio = *players_.audio;
    if (!audio.active() || !audio.active_stream()) {
        // The core's session is starting and its sound has not opened: the first track plays, and the
        // switch waits for it (report_playing_audio).
        if (core_.video_showing()) pending_audio_row_ = row;
        return;
    }
    // The session audio switches by stream, not by row, so the core translates the row first; a
    // negative answer is reported as a failed switch without touching the player.
    const std::int64_t stream = core_.audio_track_stream(row);
    if (stream < 0) {  // the row has no demuxer stream
        core_.audio_track_switched(row, false);
        wake();
        return;
    }
    // The answer counts only for the player that was asked: a player replaced or stopped meanwhile
    // (another session) makes it stale.
    const std::uint64_t session = audio.session();
    // The lambda holds a raw this, so the weak pointer is tested before any member is used. The
    // port is read afresh from players_ because the one that was asked may have been replaced.
    audio.switch_track(stream, [this, alive = std::weak_ptr<bool>(alive_), row, session](bool ok) {
        if (alive.expired()) return;
        const SessionAudioPort& now = *players_.audio;
        if (!now.active() || now.session() != session) return;
        // Read from the player whatever ok says, and told to the core before the outcome, so the
        // core learns the stream in use first.
        report_active_audio_stream(now.active_stream());
        core_.audio_track_switched(row, ok);
        wake();
    });
}

void VideoGlue::ended(std::uint64_t session) {
    core_.native_video_ended(session);
    after_report();
}

void VideoGlue::failed(std::uint64_t session, const std::string& message, bool recoverable) {
    core_.native_video_failed(session, message, recoverable);
    after_report();
}

void VideoGlue::after_report() {
    // The target belongs to the video that just stopped; left in place, it would make
    // progress_shown hold the old position for the next one.
    memory_.pending_seek_target.reset();
    wake();
    if (hooks_.drain) hooks_.drain();
    if (hooks_.assert_chrome) hooks_.assert_chrome();
    if (hooks_.sync_toolbar) hooks_.sync_toolbar();
}

}  // namespace kz::shell

#pragma once
// The glue between the video bar, the menu bar's track menus and whichever path plays a video (the
// file player, the sample-buffer presenter, or the core with the shell playing only its sound). The
// bar reads the observed video properties and calls here; this routes each seek to the live path,
// reports positions, ends, failures and audio-track choices to the core, and builds the track rows.
// GUI thread only.
//
// The bar holds still after a scrub on the sample-buffer path: the requested position stays shown
// until playback reports a position within half a second of it, so the knob does not jump back to
// where playback was while the presenter catches up.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/observed_state.h"
#include "shell/ports/media_ports.h"
#include "shell/pump_sync.h"
#include "shell/players/video_bar.h"

namespace kz::bridge {
class AppCoreHandle;
}

namespace kz::shell {

// What one progress report shows: the bar's fraction and elapsed seconds, and whether the pending
// scrub target was reached (and goes).
struct ProgressShown {
    double fraction = 0;
    double elapsed = 0;
    bool reached_pending = false;
    bool operator==(const ProgressShown&) const = default;
};

// Within this many seconds of a pending scrub target the bar follows playback again.
inline constexpr double kPendingReachedSecs = 0.5;
// A file-player scrub lands within this many seconds either side of the asked time.
inline constexpr double kScrubToleranceSecs = 0.25;
// The tolerance of a seek while the scrubber is dragged: any distance, the key frame before the time.
inline constexpr double kKeyFrameTolerance = std::numeric_limits<double>::infinity();

// The progress rule: with a total, elapsed / total clamped to 0..1, unless a pending target p is
// further than half a second away (then p and total x p); without a total, p and total x p with a
// target, else 0.
ProgressShown progress_shown(double elapsed, double total, std::optional<double> pending);

// The codec name of a four-character code (most significant byte first); "Video" for codes that
// are not ASCII or not known.
std::string fourcc_name(std::uint32_t code);

// The bridge calls the glue makes; the core model's handle in the application, a recorder in tests.
class VideoBridge {
public:
    virtual ~VideoBridge() = default;
    virtual void native_video_progress(std::uint64_t session, double elapsed, double total) = 0;
    virtual void video_seek_fraction(float fraction) = 0;
    // The same while the scrubber is dragged: the picture lands on the key frame before.
    virtual void video_scrub_fraction(float fraction) { video_seek_fraction(fraction); }
    virtual void flash_video_controls() = 0;
    virtual void subtitle_picker_refresh() = 0;
    virtual std::size_t subtitle_track_count() = 0;
    virtual std::string subtitle_track_label(std::size_t i) = 0;
    virtual bool subtitle_track_active(std::size_t i) = 0;
    virtual void audio_picker_refresh() = 0;
    virtual std::size_t audio_track_count() = 0;
    virtual std::string audio_track_label(std::size_t i) = 0;
    virtual bool audio_track_active(std::size_t i) = 0;
    virtual std::int64_t audio_track_ff_stream(std::size_t i) = 0;
    virtual std::vector<std::uint8_t> audio_track_av_plist(std::size_t i) = 0;
    virtual std::int64_t audio_track_stream(std::size_t i) = 0;
    virtual void set_active_audio_row(std::int64_t row) = 0;
    virtual void set_active_audio_stream(std::int64_t stream) = 0;
    virtual void audio_track_switched(std::size_t row, bool ok) = 0;
    virtual void native_video_ended(std::uint64_t session) = 0;
    virtual void native_video_failed(std::uint64_t session, const std::string& message, bool recoverable) = 0;
    // A video plays (or opens) on screen, on any path.
    virtual bool video_showing() { return false; }
};

// The core's handle as a VideoBridge.
std::unique_ptr<VideoBridge> handle_video_bridge(bridge::AppCoreHandle& core);

// The first row whose identity bytes equal `identity`; an empty identity of a row never matches;
// -1 without a match or without rows.
std::int64_t audio_row_matching(VideoBridge& core, std::span<const std::uint8_t> identity);

class VideoGlue {
public:
    // The players, as the model holds them.
    struct Players {
        std::unique_ptr<VideoPort>& file;
        std::unique_ptr<VideoPort>& presenter;
        std::unique_ptr<SessionAudioPort>& audio;
    };
    // What the glue asks of the model after a command: un-pause the frame pump, drain the core's
    // effects, re-assert the window chrome, bring the toolbar up to date.
    struct Hooks {
        std::function<void()> wake;
        std::function<void()> drain;
        std::function<void()> assert_chrome;
        std::function<void()> sync_toolbar;
    };

    VideoGlue(VideoBridge& core, ObservedState& state, PumpMemory& memory, Players players, Hooks hooks);

    // A position report of the file player or the presenter; a report of a player that is not the
    // live one is dropped.
    void update_progress(std::uint64_t session, double elapsed, double total, bool playing);
    // The scrubber's seek, to the share `fraction` of the video, on whichever path plays; with
    // `to_key_frame` (the knob is being dragged) the player may land on the key frame before.
    void seek_fraction(double fraction, bool to_key_frame = false);
    // The scrubber's drag and the picker's popup; turning off flashes the controls.
    void scrubbing_changed(bool on);
    void picker_open_changed(bool open);
    // The rows, rebuilt from the core's caches after asking it to refresh them; the audio rows'
    // active flags follow what the live player really plays.
    std::vector<SubtitleTrackRow> subtitle_rows();
    std::vector<AudioTrackRow> audio_rows();
    void resolve_active_audio_row();
    // The demuxer stream `stream` reported to the core as playing; none: nothing plays.
    void report_active_audio_stream(std::optional<std::int64_t> stream);
    // Once per frame: the stream the live player (presenter, file player or session audio) plays, told
    // to the core when the player or its stream changed. Every player opens its sound before the core
    // has read the video's tracks; the core matches the stream to its track once they are read.
    void report_playing_audio();
    // An audio row chosen: the presenter, the file player or the session audio, whichever plays.
    void select_audio_track(std::size_t row);
    // The file player or the presenter finished or failed.
    void ended(std::uint64_t session);
    void failed(std::uint64_t session, const std::string& message, bool recoverable);

private:
    bool plays(const VideoPort& player, std::uint64_t session) const;
    void after_report();
    void wake();

    VideoBridge& core_;
    ObservedState& state_;
    PumpMemory& memory_;
    Players players_;
    Hooks hooks_;
    // What report_playing_audio last told the core: the player (1 presenter, 2 file, 3 session audio),
    // its session and stream.
    struct AudioReport {
        int player = 0;
        std::uint64_t session = 0;
        std::optional<std::int64_t> stream;
        bool operator==(const AudioReport&) const = default;
    };
    AudioReport audio_reported_;
    // An audio row asked for before the core's session had opened its sound (or while a file player
    // that may yet hand the clip to it was opening): chosen once it has, unless the video went.
    std::optional<std::size_t> pending_audio_row_;
    // Switch completions hold this weakly: they find it gone after the glue.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kz::shell

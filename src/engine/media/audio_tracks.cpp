// The audio tracks of the video on screen: the picker's rows, the audio cycle keys, the track the shell
// reports as playing and how the shell addresses a track on its playback path. The core never switches
// audio itself: it asks the shell with SelectAudioTrack and records what the shell answers.
//
// The shell reports what plays either by row (the file player's own identities) or by demuxer stream.
// A stream report is kept with the item it plays for: the player opens before the details probe has
// answered, and the active track is taken from the stream whenever the catalog is there, so the first
// audio key moves on from the track that plays instead of choosing it again. Until the shell's first
// report for the video, its first track is taken to play (the players' default), so that a key pressed
// while the player is still opening moves on to the second. A key pressed before the details probe has
// read the tracks (a play started at once) is held and made when they are.
//
// Writes: `media.active_audio_track`, `media.reported_audio_stream`, `media.audio_report_for`,
// `media.held_audio_cycle`, SelectAudioTrack effects, toasts.

#include <utility>

#include "engine/app_core.h"
#include "engine/media/track_rows.h"

namespace kz::engine {

namespace ff = decode::ffmpeg;

namespace {

const ff::MediaTrack* audio_at(const ff::MediaTrackCatalog* catalog, std::int64_t row) {
    if (!catalog || row < 0 || static_cast<std::uint64_t>(row) >= catalog->audio.tracks.size()) return nullptr;
    return &catalog->audio.tracks[static_cast<std::size_t>(row)];
}

// The stream index an option's identity names: its decimal digits (at most 18, so it cannot overflow).
std::int64_t option_stream(const std::vector<std::uint8_t>& digits) {
    if (digits.empty() || digits.size() > 18) return -1;
    std::int64_t value = 0;
    for (const std::uint8_t c : digits) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

const ff::MediaTrackCatalog* AppCore::showing_catalog() const {
    return displayed_video_item() ? current_catalog() : nullptr;
}

std::vector<panels::PickerRow> AppCore::audio_picker_rows() {
    const auto item = displayed_video_item();
    if (!item) return {};
    ensure_exif_cached(*item);
    const auto* catalog = showing_catalog();
    if (!catalog) return {};
    follow_reported_audio_stream();
    return tracks::audio_picker_rows(catalog->audio.tracks, media.active_audio_track);
}

void AppCore::cycle_audio_track(bool forward) {
    const auto item = displayed_video_item();
    if (!item) return;
    ensure_exif_cached(*item);
    const auto* catalog = showing_catalog();
    if (!catalog) {
        // The probe reads them as the play opens: the press is made once it has (the newest press wins).
        media.held_audio_cycle = MediaState::HeldAudioCycle{content.content_gen, *item, forward};
        return show_toast_icon("Reading tracks\u2026", ToastIcon::AudioTrack);
    }
    media.held_audio_cycle.reset();
    const auto& list = catalog->audio.tracks;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].capability != 4) candidates.push_back(i);
    if (candidates.empty()) return show_toast_icon("No audio tracks", ToastIcon::NoAudioChange);
    if (candidates.size() == 1) return show_toast_icon("Only one audio track", ToastIcon::NoAudioChange);
    follow_reported_audio_stream();
    std::optional<std::size_t> at;  // the active track's place among the candidates
    if (media.active_audio_track)
        for (std::size_t c = 0; c < candidates.size(); ++c)
            if (TrackKey::of(list[candidates[c]]) == *media.active_audio_track) at = c;
    if (!at && media.audio_report_for != std::pair{content.content_gen, *item}) at = 0;  // nothing heard yet
    std::size_t target = candidates.front();
    if (at) {
        const std::size_t n = candidates.size();
        target = candidates[forward ? (*at + 1) % n : (*at + n - 1) % n];
    }
    effects.push(CoreEffect::SelectAudioTrack{target});
}

void AppCore::make_held_audio_cycle() {
    const auto& held = media.held_audio_cycle;
    if (!held) return;
    if (held->content_gen != content.content_gen || displayed_video_item() != held->item) {
        media.held_audio_cycle.reset();
        return;
    }
    if (!showing_catalog()) return;
    cycle_audio_track(std::exchange(media.held_audio_cycle, std::nullopt)->forward);
}

void AppCore::note_audio_report() {
    const auto item = displayed_video_item();
    if (item) media.audio_report_for = std::pair{content.content_gen, *item};
    else media.audio_report_for.reset();
}

void AppCore::set_active_audio_row(std::int64_t row) {
    note_audio_report();
    media.reported_audio_stream.reset();  // a row report is the newer word
    const auto* track = audio_at(showing_catalog(), row);
    media.active_audio_track = track ? std::optional<TrackKey>(TrackKey::of(*track)) : std::nullopt;
}

void AppCore::set_active_audio_stream(std::int64_t stream) {
    note_audio_report();
    const auto item = displayed_video_item();
    if (!item || stream < 0) {
        media.reported_audio_stream.reset();
        media.active_audio_track.reset();
        return;
    }
    media.reported_audio_stream = MediaState::AudioStreamReport{content.content_gen, *item, stream};
    media.active_audio_track.reset();  // until the catalog names the stream's track
    follow_reported_audio_stream();
}

void AppCore::follow_reported_audio_stream() {
    const auto& report = media.reported_audio_stream;
    if (!report || report->content_gen != content.content_gen || displayed_video_item() != report->item) return;
    const auto* catalog = showing_catalog();
    if (!catalog) return;
    for (std::size_t row = 0; row < catalog->audio.tracks.size(); ++row)
        if (audio_row_stream(static_cast<std::int64_t>(row)) == report->stream) {
            media.active_audio_track = TrackKey::of(catalog->audio.tracks[row]);
            return;
        }
    media.active_audio_track.reset();  // the catalog does not list what plays
}

void AppCore::audio_track_switched(std::int64_t row, bool ok) {
    if (!ok) return show_toast_icon("Couldn't switch audio track", ToastIcon::NoAudioChange);
    follow_reported_audio_stream();
    const auto* catalog = showing_catalog();
    const ff::MediaTrack* track = nullptr;
    if (catalog && media.active_audio_track)
        for (const auto& t : catalog->audio.tracks)
            if (TrackKey::of(t) == *media.active_audio_track) track = &t;
    if (!track) track = audio_at(catalog, row);
    show_toast_icon(track ? tracks::track_summary(*track) : std::string("Audio track changed"), ToastIcon::AudioTrack);
}

std::vector<std::uint8_t> AppCore::audio_row_av_plist(std::int64_t row) const {
    const auto* catalog = showing_catalog();
    const auto* track = audio_at(catalog, row);
    if (!track) return {};
    const auto* locator = catalog->locator(track->owner, track->id);
    if (!locator) return {};
    const auto* option = std::get_if<ff::TrackLocator::AvOption>(&locator->where);
    return option ? option->property_list : std::vector<std::uint8_t>{};
}

std::int64_t AppCore::audio_row_ff_stream(std::int64_t row) const {
    const auto* catalog = showing_catalog();
    const auto* track = audio_at(catalog, row);
    if (!track) return -1;
    const auto* locator = catalog->locator(track->owner, track->id);
    if (!locator) return -1;
    const auto* stream = std::get_if<ff::TrackLocator::FfStream>(&locator->where);
    if (!stream || stream->index > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return -1;
    return static_cast<std::int64_t>(stream->index);
}

std::int64_t AppCore::audio_row_stream(std::int64_t row) const {
    if (const std::int64_t stream = audio_row_ff_stream(row); stream >= 0) return stream;
    return option_stream(audio_row_av_plist(row));
}

}  // namespace kz::engine

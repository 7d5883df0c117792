#pragma once
// Which subtitle track of a video is shown: the user's standing choice (on or off, an explicitly chosen
// track, and the language and flavour of that track, which carry over to the next video) resolved against
// a video's track catalog, with fallbacks to its default track; the choices behind the subtitle picker and
// the track the cycle key goes to next. Only plain and styled text tracks (capability 1 and 2) are ever
// chosen; bitmap tracks are listed by the catalog and passed over here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/ffmpeg/track_catalog.h"

namespace kz::engine {

// A track within its catalog: the catalog's owner token and the track id. Every probe gives its catalog a
// new owner, so a key never matches a track of another video.
struct TrackKey {
    std::uint64_t owner = 0;
    std::uint64_t id = 0;
    static TrackKey of(const decode::ffmpeg::MediaTrack& track) { return {track.owner, track.id}; }
    friend bool operator==(const TrackKey&, const TrackKey&) = default;
};

// One entry of the subtitle picker.
struct SubtitleChoice {
    enum class Kind : std::uint8_t { Off, Automatic, Track };
    Kind kind = Kind::Off;
    TrackKey key;  // for Track
    static SubtitleChoice off() { return {Kind::Off, {}}; }
    static SubtitleChoice automatic() { return {Kind::Automatic, {}}; }
    static SubtitleChoice track(TrackKey key) { return {Kind::Track, key}; }
    friend bool operator==(const SubtitleChoice&, const SubtitleChoice&) = default;
};

struct SubtitleSelection {
    std::optional<TrackKey> explicit_track;
    std::optional<std::string> preferred_language;  // the chosen track's tag as the catalog gave it
    bool prefer_hearing_impaired = false;
    bool prefer_forced = false;
    bool on = false;             // the settings key `subtitles`
    bool always_forced = true;   // the settings key `forced_subtitles`
    // Tracks whose cues could not be read (a sidecar in no format we read, or holding no cue): never
    // resolved, so never shown as chosen while nothing shows. The latest few only; keys of other videos
    // never match again.
    std::vector<TrackKey> unreadable;

    void mark_unreadable(TrackKey key);
    bool is_unreadable(const decode::ffmpeg::MediaTrack& track) const;

    // The track to show, or null: off gives none; tracks found unreadable are passed over; then the
    // explicit track; then the best match of the
    // preferred language (8 same tag or 4 same primary subtag, + 2 same forced flag, + 1 same hearing
    // impaired flag; the earlier wins a tie); then the first default track that is not forced, the first
    // that is not forced, the first.
    const decode::ffmpeg::MediaTrack* resolve(const decode::ffmpeg::MediaTrackCatalog& catalog) const;
    // resolve, else (with always_forced) the first forced track in the audio's language.
    const decode::ffmpeg::MediaTrack* resolve_display(const decode::ffmpeg::MediaTrackCatalog& catalog,
                                                      const std::optional<std::string>& audio_language) const;
    // Records a picked choice.
    void apply(const SubtitleChoice& choice, const decode::ffmpeg::MediaTrackCatalog& catalog);
};

namespace subtitle {

// Plain or styled text: the kinds the subtitle engine can draw.
bool displayable(const decode::ffmpeg::MediaTrack& track);
// Two tags name the same language when their display names agree, ASCII case aside.
bool same_language(std::string_view a, std::string_view b);
// The text up to the first "-" or "_".
std::string_view primary_subtag(std::string_view tag);
// The subtitle track with the key, or null.
const decode::ffmpeg::MediaTrack* subtitle_track(const decode::ffmpeg::MediaTrackCatalog& catalog, TrackKey key);
// Off, Automatic, then each displayable track in catalog order; Off alone when there is none.
std::vector<SubtitleChoice> picker_choices(const decode::ffmpeg::MediaTrackCatalog& catalog);
// The displayable track after `current` in catalog order, wrapping; the first when `current` is absent or
// not displayable; none without displayable tracks. Tracks `skip` holds are passed over.
std::optional<TrackKey> next_track(const decode::ffmpeg::MediaTrackCatalog& catalog, std::optional<TrackKey> current,
                                   const std::vector<TrackKey>& skip = {});

}  // namespace subtitle

}  // namespace kz::engine

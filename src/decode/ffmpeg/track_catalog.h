#pragma once
// The audio and subtitle tracks of one video, described once whatever found them (the container's
// FFmpeg streams here; sidecar subtitle files and other back ends add to the same record), with
// display-ready labels, and for each track id where its data lives, so that a pick in the player reaches
// the right stream or file. Also the display-name rules for languages and codecs, and what the subtitle
// engine can do with each subtitle codec.
//
// Catalogs are plain values: built on a worker thread, handed over whole, read on the main thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kz::decode::ffmpeg {

class FfInput;

// Disposition flags. `is_default` is the stream's "default" flag (a reserved word in C++).
struct TrackFlags {
    bool is_default = false;
    bool forced = false;
    bool commentary = false;
    bool hearing_impaired = false;
    bool audio_description = false;
    bool operator==(const TrackFlags&) const = default;
};

struct AudioDetails {
    std::optional<std::string> channel_layout;  // "stereo", "5.1(side)", ...
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    bool operator==(const AudioDetails&) const = default;
};

struct MediaTrack {
    std::string codec_name;  // FFmpeg's short name; empty when it has none
    std::string label;       // display label of the codec
    std::optional<std::string> language;
    std::optional<std::string> title;
    std::optional<AudioDetails> audio;  // FFmpeg audio tracks only
    std::uint64_t owner = 0;
    std::uint64_t id = 0;   // unique in the catalog; the stream index for FFmpeg tracks
    std::uint8_t kind = 0;  // 0 audio, 1 subtitle
    TrackFlags flags;
    bool external = false;        // sidecar subtitle file
    std::uint8_t capability = 0;  // subtitle_capability for subtitles, 0 for audio
    bool operator==(const MediaTrack&) const = default;
};

struct TrackSet {
    std::vector<MediaTrack> tracks;      // container order
    std::optional<std::uint16_t> total;  // tracks of this kind the source declares, capped at 65,535
    // 0 listed in full; 1 only `total` is known; 2 the list may be partial; 3 tracks exist, nothing more known.
    std::uint8_t state = 0;
};

enum class AvGroup : std::uint8_t { Audible, Legible };

struct SidecarOrigin {
    struct Path {
        std::filesystem::path path;
        bool operator==(const Path&) const = default;
    };
    struct ArchiveEntry {
        std::filesystem::path archive;
        std::string entry;
        bool operator==(const ArchiveEntry&) const = default;
    };
    std::variant<Path, ArchiveEntry> where;
    bool operator==(const SidecarOrigin&) const = default;
};

struct TrackLocator {
    struct FfStream {
        std::uint64_t index = 0;
        bool operator==(const FfStream&) const = default;
    };
    struct MfStream {
        std::uint32_t stream = 0;
        bool operator==(const MfStream&) const = default;
    };
    struct AvOption {
        AvGroup group = AvGroup::Audible;
        std::vector<std::uint8_t> property_list;
        bool operator==(const AvOption&) const = default;
    };
    struct Sidecar {
        SidecarOrigin origin;
        bool operator==(const Sidecar&) const = default;
    };
    std::variant<FfStream, MfStream, AvOption, Sidecar> where;
    bool operator==(const TrackLocator&) const = default;
};

// Diagnostic forms: "Audible"; "Path(\"/v/a.srt\")", "ArchiveEntry { archive: \"/a.zip\", entry: \"s.srt\" }";
// "FfStream(3)", "AvOption { group: Legible, property_list: [1, 2] }", "Sidecar(Path(\"/v/a.srt\"))".
std::string to_string(AvGroup group);
std::string to_string(const SidecarOrigin& origin);
std::string to_string(const TrackLocator& locator);

class MediaTrackCatalog {
public:
    TrackSet audio;
    TrackSet subtitles;
    std::uint64_t owner = 0;
    std::map<std::uint64_t, TrackLocator> locators;
    bool platform_tracks = false;

    struct Lists {
        std::span<const MediaTrack> audio;
        std::span<const MediaTrack> subtitles;
    };
    Lists tracks() const { return {audio.tracks, subtitles.tracks}; }

    // The locator of a track id, or null when `owner_token` is not this catalog's or the id has none.
    const TrackLocator* locator(std::uint64_t owner_token, std::uint64_t id) const;
    // Inserts the locator of an id, replacing an earlier one.
    void set_locator(std::uint64_t id, TrackLocator locator);
};

namespace tracks {

// The catalog of the container's audio and subtitle streams, in stream order.
MediaTrackCatalog catalog_from_input(const FfInput& input, std::uint64_t owner);

// A language tag trimmed, or none when blank or a "no language" code (und, mis, mul, zxx, qaa).
std::optional<std::string> normalize_lang(std::string_view tag);
// '_' to blanks, then upper case: "g723_1" -> "G723 1".
std::string upper_fallback(std::string_view name);
// "pt_br" -> "Portuguese (BR)", "EN" -> "English"; unknown codes come back trimmed.
std::string language_display(std::string_view tag);
// Display label of an audio codec from FFmpeg's decoder name (and the DTS profile when there is one).
std::string audio_codec_display(std::string_view codec_name, std::optional<int> profile);
std::string subtitle_codec_display(std::string_view codec_name);
// 1 plain text, 2 styled text, 3 bitmap, 4 anything else.
std::uint8_t subtitle_capability(std::string_view codec_name);

}  // namespace tracks

}  // namespace kz::decode::ffmpeg

#pragma once
// Subtitle files beside a video that share its name ("Movie.mkv" and "Movie.en.forced.srt"), in its folder
// on disk or in the same archive: finding them among the item's siblings, the language, flags and title
// their names carry, the subtitle tracks they become in the video's track catalog, and the text of their
// bytes. Nothing here keeps state; discovery runs on the details probe's thread, decoding on the cue
// loader's.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "decode/ffmpeg/track_catalog.h"
#include "source/item_source.h"

namespace kz::engine {

// One subtitle file found beside a video.
struct SidecarMatch {
    decode::ffmpeg::SidecarOrigin origin;
    std::optional<std::string> language;  // the language word of the name, as written ("EN", "pt-BR", "English")
    std::optional<std::string> title;     // the other words, joined with blanks
    std::string_view codec;               // "subrip", "webvtt", "ass", "ssa", "microdvd" or "sami"
    decode::ffmpeg::TrackFlags flags;
    bool operator==(const SidecarMatch&) const = default;
};

namespace sidecar {

// The sidecars of one item, sorted by name (bytewise). Loose files look in the item's folder (Path
// origins); archive entries among the entries beside them (ArchiveEntry origins). A source that lists no
// siblings gives none.
std::vector<SidecarMatch> discover(const source::ItemSource& source, std::size_t item);

// Whether `candidate` is a sidecar of the video called `video_name` (folder parts are ignored): its name
// must be the video's stem, then optional "."-separated words, then a subtitle extension, all compared
// without ASCII case. The origin is left for the caller.
std::optional<SidecarMatch> parse_sidecar(std::string_view video_name, std::string_view candidate_name);

// The codec of a subtitle file extension, ASCII case ignored: srt, vtt, webvtt, ass, ssa, sub, smi, sami.
std::optional<std::string_view> sidecar_codec(std::string_view extension);

// Sets the flag a name word stands for ("forced", "sdh", "commentary", ...); false when it names none.
bool flag_token(std::string_view word, decode::ffmpeg::TrackFlags& flags);

// Each match as an external subtitle track keyed (owner, next_id), next_id counting up, with the locator
// of its file.
std::vector<std::pair<decode::ffmpeg::MediaTrack, decode::ffmpeg::TrackLocator>> sidecar_tracks(
    std::span<const SidecarMatch> matches, std::uint64_t owner, std::uint64_t& next_id);

// The byte order of UTF-16 text saved without a byte-order mark, told by where its NUL bytes fall; none
// for text that does not look like UTF-16.
std::optional<Utf16Order> unmarked_utf16_order(std::span<const std::uint8_t> bytes);

// The text of a sidecar file: a UTF-8 byte-order mark is dropped, a UTF-16 one (FE FF, FF FE) decodes the
// rest as UTF-16, and so does unmarked text that `unmarked_utf16_order` recognises; other unmarked text is
// UTF-8 when it is valid UTF-8, else windows-1252. Invalid sequences after a mark become U+FFFD; nothing
// fails.
std::string decode_sidecar_text(std::span<const std::uint8_t> bytes);

}  // namespace sidecar

}  // namespace kz::engine

#pragma once
// How a video's audio and subtitle tracks read in the details tab and in the two track pickers: one
// summary per track ("English · AAC stereo · 48 kHz · Default"), the "Audio" and "Subtitles" sections
// by how much the probe could list, and the picker rows with the active one marked.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/ffmpeg/track_catalog.h"
#include "engine/panels/snapshots.h"
#include "engine/subtitle/selection.h"

namespace kz::engine::tracks {

// The "Audio" section with the item's audio presence (0 none, 1 present, 2 not known), then "Subtitles".
std::vector<panels::DetailRow> track_rows(const decode::ffmpeg::MediaTrackCatalog& catalog, std::uint8_t audio);
std::vector<panels::DetailRow> track_section(std::string_view title, const decode::ffmpeg::TrackSet& list,
                                             std::uint8_t presence);
// Language, codec and channels, sample rate, title, flags, "External", "Unsupported", joined by " · ".
std::string track_summary(const decode::ffmpeg::MediaTrack& track);
// 44,100 -> "44.1 kHz", 48,000 -> "48 kHz", 22,050 -> "22.05 kHz".
std::string format_sample_rate(std::uint32_t hz);
// The text contains "commentary", ASCII case aside.
bool looks_like_commentary(std::string_view text);

// One row per audio track; active when its key is `active`.
std::vector<panels::PickerRow> audio_picker_rows(std::span<const decode::ffmpeg::MediaTrack> tracks,
                                                 std::optional<TrackKey> active);
// "Off" (active when nothing resolves), "Automatic", then one row per displayable track.
std::vector<panels::PickerRow> subtitle_picker_rows(const decode::ffmpeg::MediaTrackCatalog& catalog,
                                                    const SubtitleSelection& selection);

}  // namespace kz::engine::tracks

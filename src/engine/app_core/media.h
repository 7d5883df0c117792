#pragma once
// Timed media of the displayed item (owned by the media work, media/commands.cpp and the files
// beside it): the active video, animation and Live Photo playback, the reads of archive-held
// videos and posters, the subtitle engine and the sample-buffer switch.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>

#include "engine/contract.h"
#include "engine/describe/jobs.h"
#include "engine/media/active_video.h"
#include "engine/media/archive_reads.h"
#include "engine/media/media_details.h"
#include "engine/media/playback.h"
#include "engine/media/video_control.h"
#include "engine/media/video_progress.h"
#include "engine/subtitle/subtitle_engine.h"

namespace kz::engine {

// The sample-buffer switch from the value of KZ_SAMPLE_BUFFER: on only for exactly "1" (a blank,
// "true" or text that is not UTF-8 leaves it off).
bool sample_buffer_enabled(const std::optional<std::string>& raw);

struct MediaState {
    VideoControl videos;  // before `video`: its producer threads are joined after the session is gone
    std::optional<ActiveVideoBackend> video;
    std::optional<Playback> animation;  // an installed animation playback
    bool animation_preparing = false;
    bool animation_decoding = false;
    bool animation_streaming = false;
    std::optional<Playback> live;  // Live Photo motion playback
    std::optional<Instant> live_started;
    std::optional<std::filesystem::path> live_motion_path;  // the motion file of the playing Live Photo
    std::optional<std::size_t> media_marker;                // the item whose video or animation is installed
    VideoSessionId session_counter = 0;
    ReadQueue<ArchiveVideoRead> archive_video_reads;
    ReadQueue<PosterRead> poster_reads;
    SubtitleEngine subtitles;
    bool sample_buffer = false;  // KZ_SAMPLE_BUFFER is exactly "1"
    // Recognition, description and the media-details probe of the displayed item.
    std::optional<image_text::TextScan> text_scan;
    std::optional<describe::DescribeScan> describe_scan;
    std::uint64_t text_generation = 0;      // advanced by forget_recognition
    std::uint64_t describe_generation = 0;  // advanced by forget_recognition
    image_text::TextJobFn text_job;         // empty: image_text::scan_job
    describe::DescribeJobFn describe_job;   // empty: the chat-completions client
    describe::Workers describe_workers;     // recognition and description threads, joined with the engine
    std::optional<media_details::DetailsProbe> details_probe;
    std::uint64_t probe_counter = 0;              // raised before every details probe
    std::unordered_set<std::size_t> dovi_warned;  // items whose Dolby Vision toast was shown
    std::optional<TrackKey> active_audio_track;   // the audio track the shell last reported playing
};

}  // namespace kz::engine

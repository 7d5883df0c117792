#pragma once
// Timed media of the displayed item (owned by the media work, media/commands.cpp and the files
// beside it): the active video, animation and Live Photo playback, the reads of archive-held
// videos and posters, the subtitle engine and the sample-buffer switch.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/contract.h"
#include "engine/describe/jobs.h"
#include "engine/media/active_video.h"
#include "engine/media/anim_jobs.h"
#include "engine/media/archive_reads.h"
#include "engine/media/companion.h"
#include "engine/media/media_details.h"
#include "engine/media/media_record.h"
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
    // Animation and motion photo playback (media/playback_control.cpp, anim_jobs.cpp, companion.cpp).
    std::optional<Playback> playback;
    std::optional<Instant> frame_shown_at;   // when the frame on screen was presented
    std::optional<Instant> step_held_since;  // when a frame-step key went down
    std::optional<Instant> step_repeat_at;   // the last frame step, first or repeated
    // The item that has had its play hint, or whose motion or video was started; cleared when
    // another item is presented.
    std::optional<std::size_t> hint_item;
    std::uint64_t play_hint_seq = 0;
    // The displayed video's size, codec and container; none for a still or a video not yet presented.
    std::optional<MediaRecord> record;  // each increment shows the shell's play hint again
    std::optional<AnimDecode> anim_decode;
    std::optional<AnimStream> anim_stream;
    std::optional<ImageStream> image_stream;  // an animated image's frames streaming in
    AnimBudget anim_budget;                   // how many of its frames may be held
    std::optional<Prepared> prepared;
    // The item a prepare job was started for: one try per visit, so a file that fails to decode is
    // not decoded again on every tick.
    std::optional<std::size_t> prepare_tried;
    std::uint64_t anim_generation = 0;  // raised by every decode or stream start
    std::uint64_t prepared_bytes_counted = 0;  // prepared frames charged to the ring (count_prepared_frames)
    std::uint64_t video_bytes_counted = 0;     // the video's pictures charged to the ring (count_video_frames)
    std::uint64_t motion_bytes_counted = 0;    // of prepared_bytes_counted, a motion photo's clip (motion_clip_bytes)
    AnimDecodeFn anim_decode_fn;        // empty: decode_motion_job
    MotionStreamFn motion_stream_fn;    // empty: the FFmpeg motion reader
    describe::Workers anim_workers;     // decode and stream threads, joined with the engine
    // Item -> its motion clip (none: looked up, no clip); emptied with the playlist.
    // Both are caches filled by the const lookup live_motion_path.
    mutable std::unordered_map<std::size_t, std::optional<std::filesystem::path>> live_motion_paths;
    mutable CompanionFolders companion_folders;
    // The item whose play was pressed while its folder was being listed for a clip; cleared by stop_playback.
    std::optional<std::size_t> play_when_listed;
    VideoSessionId session_counter = 0;
    ReadQueue<ArchiveVideoRead> archive_video_reads;
    // The session whose archive read is in flight: the tick keeps running until its bytes are taken.
    std::optional<VideoSessionId> archive_video_reading;
    ReadQueue<PosterRead> poster_reads;
    // The shared readers of the archive-held videos being read (media/archive_reads.h).
    ArchiveEntries archive_entries;
    // The reader of the archive-held video announced by the last PlayVideoBytes, until the shell takes it.
    SharedEntry pending_video_entry;
    // Archive video posters (media/archive_posters.cpp): item -> request id in flight (at most 3), the
    // readers waiting for the shell by request id, the last id, and the items whose poster failed (not
    // asked again until the playlist is rebuilt).
    std::unordered_map<std::size_t, std::uint64_t> poster_requests;
    std::unordered_map<std::uint64_t, SharedEntry> pending_poster_entries;
    std::uint64_t poster_request_seq = 0;
    std::unordered_set<std::size_t> poster_failed;
    std::uint64_t poster_content_gen = 0;  // the item list the three tables above belong to
    // Videos the user opened that could not be read or played, with the reason the error card shows
    // (written by note_open_failure, read by current_decode_error; cleared with the item list).
    std::unordered_map<std::size_t, std::string> open_errors;
    SubtitleEngine subtitles;
    // The subtitle generation the renderer's layer shows; none for a renderer that was never given one.
    std::optional<std::uint64_t> subtitle_overlay_gen;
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
    // The demuxer stream the shell last reported playing, with the item and list it plays for; the
    // active track is taken from it whenever that item's catalog is there (media/audio_tracks.cpp).
    struct AudioStreamReport {
        std::uint64_t content_gen = 0;
        std::size_t item = 0;
        std::int64_t stream = -1;
    };
    std::optional<AudioStreamReport> reported_audio_stream;
    // The content generation and item of the shell's last report of what plays (a row or a stream, a
    // track or none): until that item's first, its first track is taken to play.
    std::optional<std::pair<std::uint64_t, std::size_t>> audio_report_for;
    // An audio key pressed before the displayed video's tracks were read: the list and item it was
    // pressed for and its direction; made once the catalog is there (media/audio_tracks.cpp).
    struct HeldAudioCycle {
        std::uint64_t content_gen = 0;
        std::size_t item = 0;
        bool forward = true;
    };
    std::optional<HeldAudioCycle> held_audio_cycle;
};

}  // namespace kz::engine

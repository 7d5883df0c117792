#pragma once
// The hand-off of a video's sound from the engine to the shell's players. When the bridge passes on
// StartVideoAudio or PlaySampleBuffer it puts the session's input in a one-slot stash (the handle owns
// the stashes and shares them with the players); a player takes the entry on its own queue and opens a
// decoder over it, then drives the decoder through an opaque handle with the free functions below.
//
// Conventions every caller can rely on:
// - A stash's mutex is held only to test, copy or empty the slot; opening happens with no lock held, and
//   the slot is emptied after a successful open only if it still holds the same session.
// - A handle is a pointer-sized integer, 0 for none; every function accepts 0 and answers its fallback
//   (rate and channels 0, stream -1, read empty, state 2, seek the seconds given, set_track false).
// - One handle is used by one thread at a time (its player's queue) and freed there.
// - Failures reach the caller only as 0, empty, a state code or false, with one line on standard error.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "decode/ffmpeg/audio_decoder.h"
#include "decode/ffmpeg/ff_input.h"

namespace kz::playback {

// One session's input waiting for a player; a write replaces (and releases) what the slot held.
// `picture_origin` is the stream time, in seconds, of the pictures' time 0 when the sound must be put
// on the pictures' timeline by the handle itself (a video the core renders); none otherwise.
class InputStash {
public:
    void put(std::uint64_t session, decode::ffmpeg::VideoInput input, std::optional<double> picture_origin = {});
    // A copy of the input when the slot holds `session` (shared bytes gain a reference).
    std::optional<decode::ffmpeg::VideoInput> copy_for(std::uint64_t session) const;
    // The pictures' origin stashed with `session`'s input; none for another session or without one.
    std::optional<double> picture_origin_for(std::uint64_t session) const;
    // Empties the slot when it holds `session`; a newer session's entry stays.
    void drop(std::uint64_t session);
    std::optional<std::uint64_t> session() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::pair<std::uint64_t, decode::ffmpeg::VideoInput>> entry_;  // guarded by mutex_
    std::optional<double> picture_origin_;                                        // guarded by mutex_
};

struct MediaStashes {
    InputStash audio;  // for session audio and the sample-buffer path's sound
    InputStash demux;  // for the sample-buffer path's pictures
};

// A seek target in seconds as a duration, with the seconds it stands for: negative and NaN go to 0, what
// a duration cannot hold to its largest whole second.
std::pair<std::chrono::nanoseconds, double> seek_duration(double seconds);

// How far a sound track starts after the pictures' time 0 (seconds; negative: before): the track's start
// less the pictures' origin, both in stream seconds. Starts further apart than kMaxTrackShift are broken
// timestamps, not sound that starts late, and count as 0.
inline constexpr double kMaxTrackShift = 10.0;
double track_shift(double track_start_secs, double origin_secs);

// The record behind an audio handle.
struct SessionAudioDecoder {
    decode::ffmpeg::FfAudioDecoder decoder;
    decode::ffmpeg::VideoInput input;  // kept to open another track of the same video
    // With a pictures' origin, the handle's positions are the pictures': the track's position 0 lies at
    // `shift` seconds on their timeline, and a position before the track's start is silence
    // (`lead_frames` of it still to hand out before the track's samples).
    std::optional<double> picture_origin;
    double shift = 0;
    std::uint64_t lead_frames = 0;
    std::uint32_t stalled_reads = 0;   // interrupted reads in a row
    bool failed = false;               // gave up: every later read answers nothing
    // A seek that was interrupted: an aborted search leaves the input anywhere, so the next read seeks
    // again first (and counts as stalled while that is interrupted).
    std::optional<std::chrono::nanoseconds> retry_seek;
};

using AudioHandle = std::uintptr_t;

// Audio state codes of session_audio_state.
inline constexpr std::uint8_t kAudioRunning = 0;
inline constexpr std::uint8_t kAudioEnded = 1;
inline constexpr std::uint8_t kAudioFailed = 2;
inline constexpr std::uint8_t kAudioStalled = 3;

// Opens a decoder over the stashed input of `session` (at most two channels, the decoder's own choice of
// track); 0 when the slot holds another session or the open fails ("video audio open failed: ..."; the
// entry then stays for another try). With a stashed pictures' origin the handle starts at the pictures'
// time 0 and every position it takes and gives is on their timeline.
AudioHandle open_stashed_session_audio(InputStash& stash, std::uint64_t session);
// The same over an input the caller has (a motion photo's clip); no stash involved.
AudioHandle open_session_audio(decode::ffmpeg::VideoInput input);
std::uint32_t session_audio_rate(AudioHandle handle);
std::uint32_t session_audio_channels(AudioHandle handle);
std::int64_t session_audio_stream_index(AudioHandle handle);
// The stream time, in seconds, that position 0 of the handle's seeks and reads stands for (where its
// track starts, or the pictures' origin when the handle has one); 0 for handle 0 or a track without a
// usable time base.
double session_audio_start_secs(AudioHandle handle);
// Up to `frames` interleaved frames; empty at the end, after an interruption or once failed. The sixth
// interrupted read in a row fails the handle.
std::vector<float> session_audio_read(AudioHandle handle, std::uint32_t frames);
std::uint8_t session_audio_state(AudioHandle handle);
// Goes to `seconds` (negative or NaN: 0; beyond what a duration holds: the largest); the position set.
double session_audio_seek(AudioHandle handle, double seconds);
// Opens `stream` of the same input in place of the current track; on failure the old decoder plays on.
[[nodiscard]] bool session_audio_set_track(AudioHandle handle, std::uint64_t stream);
void session_audio_free(AudioHandle handle);

}  // namespace kz::playback

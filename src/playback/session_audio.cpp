/*
 * Decodes a video's sound behind an integer handle and keeps its positions on the pictures'
 * timeline when an origin is given. Opening copies the stashed input, opens a decoder over it,
 * boxes both in a heap record and lets take_origin set the shift and the leading silence. A read
 * hands out that silence first, then repeats an interrupted seek, then asks the decoder. An
 * interruption is kept for another try, while other decoder errors in a read or seek latch
 * `failed`, which a track switch clears. A switch must be followed by a seek, which works out the
 * silence for the new track.
 */
#include "playback/session_audio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <expected>
#include <cstdio>
#include <limits>
#include <string>

#include "decode/ffmpeg/ff_plugin.h"

namespace kz::playback {
namespace {

using decode::ffmpeg::FfAudioDecoder;
using decode::ffmpeg::VideoInput;

constexpr std::uint32_t kGiveUpAfter = 5;  // interrupted reads in a row that are still retried
constexpr std::uint16_t kMaxChannels = 2;

// The handle is the record's address, valid from box until session_audio_free. A handle of 0
// becomes a null pointer, so callers test for it before they touch a field.
SessionAudioDecoder* record(AudioHandle handle) { return reinterpret_cast<SessionAudioDecoder*>(handle); }

void say(const std::string& line) { std::fputs(line.c_str(), stderr); }

AudioHandle box(FfAudioDecoder decoder, VideoInput input) {
    return reinterpret_cast<AudioHandle>(new SessionAudioDecoder{std::move(decoder), std::move(input)});
}

// Where the decoder's track starts, in stream seconds.
double track_start_secs(const FfAudioDecoder& d) {
    const decode::ffmpeg::TimeBase tb = d.time_base();
    if (tb.num < 1 || tb.den < 1) return 0;
    // The first timestamp is preferred to the declared start, with 0 when neither is known. A base
    // of 90,000 in a 1/90,000 time base gives 1.0 second.
    const std::int64_t base = d.first_ts().value_or(d.start_time().value_or(0));
    const double secs = static_cast<double>(base) * tb.num / tb.den;
    return std::isfinite(secs) ? secs : 0;
}

// Aims the decoder at `seconds` on the pictures' timeline: its track's time when the track has started
// by then, else its start with silence up to it. The decoder's own seek target (for a retry).
[[nodiscard]] std::expected<void, decode::ffmpeg::AudioError> place(SessionAudioDecoder& a, double seconds,
                                                                    std::chrono::nanoseconds& decoder_target) {
    // With a shift of 0.5, position 0.2 lies 0.3 seconds before the track: 14,400 frames of
    // silence at 48 kHz, and the decoder goes to 0. Position 2.0 needs no silence and sends the
    // decoder to 1.5.
    const double track = seconds - a.shift;
    const double lead = track < 0 ? std::round(-track * a.decoder.sample_rate()) : 0.0;
    a.lead_frames = static_cast<std::uint64_t>(std::min(lead, 1e15));
    // Set before the seek is tried, so that a caller whose seek was interrupted can keep it as
    // retry_seek. The silence is already counted by then and needs no second calculation.
    decoder_target = seek_duration(std::max(track, 0.0)).first;
    auto landed = a.decoder.seek(decoder_target);
    if (!landed) return std::unexpected(std::move(landed.error()));
    return {};
}

// A handle with a pictures' origin starts at the pictures' time 0.
void take_origin(SessionAudioDecoder& a, std::optional<double> origin) {
    a.picture_origin = origin;
    a.lead_frames = 0;
    if (!origin) {
        a.shift = 0;
        return;
    }
    // A track start of 1.0 and an origin of 0.75 give a shift of 0.25: 12,000 frames of silence at
    // 48 kHz and no seek. A track start of 0.5 gives -0.25, so the decoder seeks 0.25 seconds into
    // its track, past the sound that comes before the pictures.
    a.shift = track_shift(track_start_secs(a.decoder), *origin);
    if (a.shift >= 0) {
        // The decoder stands at its track's start: only the silence before it is missing.
        a.lead_frames = static_cast<std::uint64_t>(std::round(a.shift * a.decoder.sample_rate()));
        return;
    }
    std::chrono::nanoseconds target{0};
    auto placed = place(a, 0.0, target);
    if (placed) return;
    if (placed.error().interrupted) {
        a.retry_seek = target;
        return;
    }
    say("video audio seek failed: " + placed.error().display() + "\n");
    // The handle itself stays non-zero; the caller learns of this from empty reads and the failed
    // state.
    a.failed = true;
}

}  // namespace

double track_shift(double track_start_secs, double origin_secs) {
    // The limit itself is kept: a shift of 10.0 stands, while 10.5, NaN or infinity becomes 0.
    const double shift = track_start_secs - origin_secs;
    return std::isfinite(shift) && std::fabs(shift) <= kMaxTrackShift ? shift : 0.0;
}

std::pair<std::chrono::nanoseconds, double> seek_duration(double seconds) {
    // Written as a negation because `>` is false for NaN, which must land here too.
    if (!(seconds > 0)) return {std::chrono::nanoseconds(0), 0.0};
    // Integer division gives 9,223,372,036 whole seconds, whose count of nanoseconds still fits in
    // 64 bits. Without this limit the multiplication below could pass the range of the conversion.
    constexpr double kLargest = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
    if (seconds >= kLargest) return {std::chrono::seconds(static_cast<std::int64_t>(kLargest)), kLargest};
    return {std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)), seconds};
}

void InputStash::put(std::uint64_t session, VideoInput input, std::optional<double> picture_origin) {
    std::optional<std::pair<std::uint64_t, VideoInput>> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(entry_, std::pair{session, std::move(input)});
        // Written under the same lock as the entry, so the two belong together; a put without an
        // origin also clears the previous one.
        picture_origin_ = picture_origin;
    }
    // The replaced input is released here, outside the lock.
}

std::optional<VideoInput> InputStash::copy_for(std::uint64_t session) const {
    std::lock_guard lock(mutex_);
    if (!entry_ || entry_->first != session) return std::nullopt;
    return entry_->second;
}

std::optional<double> InputStash::picture_origin_for(std::uint64_t session) const {
    std::lock_guard lock(mutex_);
    // drop leaves picture_origin_ as it was, so this test is what hides an old origin until the
    // next put writes over it.
    if (!entry_ || entry_->first != session) return std::nullopt;
    return picture_origin_;
}

void InputStash::drop(std::uint64_t session) {
    // Declared before the lock on purpose of order: locals are destroyed in reverse, so the mutex
    // is released first and the input after it.
    std::optional<std::pair<std::uint64_t, VideoInput>> old;
    std::lock_guard lock(mutex_);
    if (entry_ && entry_->first == session) old = std::exchange(entry_, std::nullopt);
}

std::optional<std::uint64_t> InputStash::session() const {
    std::lock_guard lock(mutex_);
    if (!entry_) return std::nullopt;
    return entry_->first;
}

AudioHandle open_stashed_session_audio(InputStash& stash, std::uint64_t session) {
    auto input = stash.copy_for(session);
    if (!input) return 0;
    // Must be read before the drop below, after which the slot would answer none for this session.
    const std::optional<double> origin = stash.picture_origin_for(session);
    if (auto ready = decode::ffmpeg::ff_available(); !ready) {
        say("video audio open failed: " + ready.error() + "\n");
        return 0;
    }
    auto decoder = FfAudioDecoder::open_track(*input, kMaxChannels);
    if (!decoder) {
        say("video audio open failed: " + decoder.error() + "\n");
        return 0;
    }
    stash.drop(session);
    const AudioHandle handle = box(std::move(*decoder), std::move(*input));
    take_origin(*record(handle), origin);
    return handle;
}

AudioHandle open_session_audio(VideoInput input) {
    if (auto ready = decode::ffmpeg::ff_available(); !ready) {
        say("video audio open failed: " + ready.error() + "\n");
        return 0;
    }
    auto decoder = FfAudioDecoder::open_track(input, kMaxChannels);
    if (!decoder) {
        say("video audio open failed: " + decoder.error() + "\n");
        return 0;
    }
    // No origin is set here, so shift and silence stay 0 and seeks go to the decoder unchanged.
    return box(std::move(*decoder), std::move(input));
}

std::uint32_t session_audio_rate(AudioHandle handle) { return handle ? record(handle)->decoder.sample_rate() : 0; }

std::uint32_t session_audio_channels(AudioHandle handle) {
    return handle ? record(handle)->decoder.out_channels() : 0;
}

std::int64_t session_audio_stream_index(AudioHandle handle) {
    return handle ? static_cast<std::int64_t>(record(handle)->decoder.stream_index()) : -1;
}

double session_audio_start_secs(AudioHandle handle) {
    if (!handle) return 0;
    const SessionAudioDecoder& a = *record(handle);
    const decode::ffmpeg::TimeBase tb = a.decoder.time_base();
    // track_start_secs answers 0 for such a time base, and taking the shift from that would not
    // give the promised 0.
    if (tb.num < 1 || tb.den < 1) return 0;
    return track_start_secs(a.decoder) - a.shift;
}

std::vector<float> session_audio_read(AudioHandle handle, std::uint32_t frames) {
    if (!handle) return {};
    SessionAudioDecoder& a = *record(handle);
    if (a.failed) return {};
    // Silence is not mixed with samples in one block. With 14,400 frames left, reads of 12,000
    // give 12,000 and then 2,400 frames of zeros, and the read after that reaches the decoder.
    if (a.lead_frames > 0 && frames > 0) {
        // Before the track starts on the pictures' timeline: silence, then the track.
        const std::uint64_t n = std::min<std::uint64_t>(a.lead_frames, frames);
        a.lead_frames -= n;
        return std::vector<float>(static_cast<std::size_t>(n) * std::max<std::uint16_t>(a.decoder.out_channels(), 1),
                                  0.0f);
    }
    std::expected<std::vector<float>, decode::ffmpeg::AudioError> samples;
    // A failed retry puts the seek's error in `samples`, so it is handled below just like a failed
    // read. A retry that lands clears retry_seek, and the same call goes on to read.
    if (a.retry_seek) {
        auto landed = a.decoder.seek(*a.retry_seek);
        if (landed) a.retry_seek.reset();
        else samples = std::unexpected(std::move(landed.error()));
    }
    if (!a.retry_seek) samples = a.decoder.read(frames);
    if (samples) {
        a.stalled_reads = 0;
        return std::move(*samples);
    }
    if (samples.error().interrupted) {
        // Counted before the test: the fifth interruption leaves 5, which is not above the limit,
        // and the sixth gives up. One good read sets the count back to 0.
        ++a.stalled_reads;
        if (a.stalled_reads > kGiveUpAfter) {
            say("video audio: giving up after " + std::to_string(a.stalled_reads) +
                " stalled reads: " + samples.error().display() + "\n");
            a.failed = true;
        }
        return {};
    }
    say("video audio read failed: " + samples.error().display() + "\n");
    a.failed = true;
    return {};
}

std::uint8_t session_audio_state(AudioHandle handle) {
    if (!handle) return kAudioFailed;
    const SessionAudioDecoder& a = *record(handle);
    if (a.failed) return kAudioFailed;
    // The decoder can reach the end of its input with samples still to hand out, so both
    // conditions are needed before the end is reported.
    if (a.decoder.finished() && a.decoder.pending_samples() == 0) return kAudioEnded;
    if (a.stalled_reads > 0) return kAudioStalled;
    return kAudioRunning;
}

double session_audio_seek(AudioHandle handle, double seconds) {
    if (!handle) return seconds;
    SessionAudioDecoder& a = *record(handle);
    if (a.failed) return seconds;
    auto [target, target_seconds] = seek_duration(seconds);
    std::expected<void, decode::ffmpeg::AudioError> landed;
    if (a.picture_origin) {
        // place replaces `target` with the decoder's own position, so an interrupted seek stores
        // that one for the retry, not the position on the pictures' timeline.
        landed = place(a, target_seconds, target);
    } else if (auto at = a.decoder.seek(target); !at) {
        landed = std::unexpected(std::move(at.error()));
    }
    if (landed) {
        a.stalled_reads = 0;
        a.retry_seek.reset();
        return target_seconds;
    }
    if (landed.error().interrupted) {
        say("video audio: seek stalled (will retry): " + landed.error().display() + "\n");
        a.retry_seek = target;
        return seconds;
    }
    say("video audio seek failed: " + landed.error().display() + "\n");
    a.failed = true;
    return seconds;
}

bool session_audio_set_track(AudioHandle handle, std::uint64_t stream) {
    if (!handle) return false;
    SessionAudioDecoder& a = *record(handle);
    // An index past what a stream index can be names no audio stream; the decoder then chooses.
    const auto wanted = stream <= std::numeric_limits<std::uint32_t>::max()
                            ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(stream))
                            : std::nullopt;
    // The new decoder is opened beside the old one, so a failure returns with the record
    // untouched.
    auto decoder = FfAudioDecoder::open_track(a.input, kMaxChannels, wanted);
    if (!decoder) {
        say("video audio: track switch failed, keeping the current track: " + decoder.error() + "\n");
        return false;
    }
    a.decoder = std::move(*decoder);
    a.retry_seek.reset();
    a.failed = false;
    a.stalled_reads = 0;
    // Another track may start elsewhere; the player seeks to its playhead next, which places it.
    if (a.picture_origin) a.shift = track_shift(track_start_secs(a.decoder), *a.picture_origin);
    // Silence left over was measured with the old track's shift.
    a.lead_frames = 0;
    return true;
}

// Deleting a null pointer does nothing, so 0 needs no test here.
void session_audio_free(AudioHandle handle) { delete record(handle); }

}  // namespace kz::playback

#pragma once
// The sound of a video: one audio stream of an FFmpeg input decoded to interleaved 32-bit float samples,
// handed out in chunks of a requested number of frames (the surplus of a decoded frame waits for the next
// read), downmixed to stereo when the stream has more channels than the caller takes.
//
// Frames whose rate or channel count differ from what the stream announced at open (a broadcast that
// switches from 48 to 44.1 kHz) are resampled to the announced format, so the caller's clock never
// changes under it. Seeks are sample-accurate: the first sample after a seek is the target's. In
// containers whose clock may jump (MPEG-TS), a jump is rebased so the timestamps keep running on.
//
// Used by one thread at a time; cancellation comes through the input's flags and its deadline.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/ffmpeg/av_owners.h"
#include "decode/ffmpeg/ff_input.h"
#include "decode/ffmpeg/stream_facts.h"

struct AVFrame;

namespace kz::decode::ffmpeg {

// A failed read or seek: the call was abandoned (cancel flag or deadline), or a message.
struct [[nodiscard]] AudioError {
    bool interrupted = false;
    std::string message;  // empty when interrupted

    static AudioError interrupt() { return {true, {}}; }
    static AudioError text(std::string m) { return {false, std::move(m)}; }
    // "audio read/seek interrupted (watchdog/cancel)" or the message.
    std::string display() const;
};

namespace pcm {

// Appends the frame's first `channels` channels as interleaved floats (sample-major). Channels the frame
// does not carry, and reads past the end of a plane, give 0. Errors: the name of a refused sample format
// ("F64(Packed)", "F64(Planar)", "I64(Packed)", "I64(Planar)", "None").
[[nodiscard]] std::expected<void, std::string> append_interleaved_f32(const AVFrame& frame, std::uint16_t channels,
                                                                      std::vector<float>& out);

// Folds interleaved frames of `channels` (3 or more, FFmpeg's native order) into stereo and appends them.
void downmix_to_stereo(const float* in, std::size_t frames, std::uint16_t channels, std::vector<float>& out);

}  // namespace pcm

class FfAudioDecoder {
public:
    // Rates outside this range are refused: a quarter-second read stays at most 192,000 frames.
    static constexpr std::uint32_t kMinRate = 1'000;
    static constexpr std::uint32_t kMaxRate = 768'000;

    // Opens `input` and chooses its audio stream: `user_stream` when it names an audio stream, else the
    // first forced one, the first default one, FFmpeg's best guess, the first. More than
    // max(max_channels, 2) channels are downmixed to stereo. Errors: FfInput's, "no audio track",
    // "selected audio stream vanished", "audio track has no format", "audio track has no usable format",
    // "FFmpeg audio decoder: ...".
    [[nodiscard]] static std::expected<FfAudioDecoder, std::string> open_track(
        const VideoInput& input, std::uint16_t max_channels, std::optional<std::uint32_t> user_stream = {});

    FfAudioDecoder(FfAudioDecoder&&) noexcept;
    FfAudioDecoder& operator=(FfAudioDecoder&&) noexcept;
    ~FfAudioDecoder();

    // Up to `frames` × out_channels() interleaved samples; fewer only at the end of the stream, none once it
    // is over (until a seek).
    [[nodiscard]] std::expected<std::vector<float>, AudioError> read(std::size_t frames);

    // Goes to `position` from the start of the stream; the next read starts at its sample.
    [[nodiscard]] std::expected<std::chrono::nanoseconds, AudioError> seek(std::chrono::nanoseconds position);

    std::uint32_t sample_rate() const { return sample_rate_; }
    std::uint16_t out_channels() const { return out_channels_; }
    std::uint16_t source_channels() const { return src_channels_; }
    std::optional<std::uint64_t> out_layout() const { return out_layout_; }
    std::uint32_t stream_index() const { return stream_index_; }
    bool finished() const { return finished_; }
    std::size_t pending_samples() const { return pending_.size(); }
    // Why the stream was chosen ("user selection", "forced disposition", ...).
    std::string_view choice_reason() const { return reason_; }
    // Stream time of the next sample read returns, and of the first one ever returned.
    std::int64_t next_ts() const { return next_ts_; }
    std::optional<std::int64_t> first_ts() const { return first_ts_; }
    // The stream's own start time, when the container gives one.
    std::optional<std::int64_t> start_time() const { return start_time_; }
    TimeBase time_base() const { return time_base_; }
    // Packets handed to the decoder so far (how much a seek made it read).
    std::uint64_t packets_sent() const { return packets_sent_; }
    // The input, for its cancel flag.
    FfInput& input() { return *input_; }

private:
    FfAudioDecoder() = default;
    [[nodiscard]] std::expected<void, std::string> take_frame(AVFrame& frame);
    std::int64_t rebase(std::int64_t ts, std::int64_t frame_ticks);

    std::optional<std::uint64_t> out_layout_;
    std::optional<std::int64_t> first_ts_;
    std::optional<std::int64_t> start_time_;
    std::optional<std::int64_t> skip_until_;
    std::vector<float> pending_;
    std::vector<float> scratch_;
    std::unique_ptr<FfInput> input_;
    std::uint32_t stream_index_ = 0;
    CodecContextPtr decoder_;
    ResamplerPtr resampler_;           // made when a frame's format differs from the stream's
    int resampler_rate_ = 0;           // the frame rate and channel count the resampler takes
    int resampler_channels_ = 0;
    int resampler_format_ = -1;
    TimeBase time_base_;
    PacketPtr packet_;
    std::int64_t next_ts_ = 0;
    std::optional<std::int64_t> expected_ts_;  // where the next frame should start, for jump detection
    std::int64_t ts_offset_ = 0;               // added to every frame timestamp after a rebased jump
    bool ts_discont_ = false;                  // the container's clock may jump
    std::uint64_t packets_sent_ = 0;
    std::uint32_t sample_rate_ = 0;
    std::uint16_t src_channels_ = 0;
    std::uint16_t out_channels_ = 0;
    bool eof_sent_ = false;
    bool finished_ = false;
    std::string_view reason_;
};

}  // namespace kz::decode::ffmpeg

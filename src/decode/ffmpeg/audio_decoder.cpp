/*
 * Decodes one audio stream of an input to interleaved 32-bit float samples and seeks in it.
 * open_track picks the stream and fixes the output rate and channel count. read then feeds packets
 * to the decoder, take_frame brings each frame to that format and appends it to pending_, and read
 * hands samples out from the front. Time is kept beside the samples: rebase evens out jumps of the
 * stream's clock, and next_ts_ is the tick of the first pending sample, so code that removes
 * samples must move it too. seek leaves a target in skip_until_, and take_frame drops what lies
 * before it.
 */
#include "decode/ffmpeg/audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "decode/ffmpeg/av_owners.h"

namespace kz::decode::ffmpeg {
namespace {

// Covers one whole read call or one whole seek, not a single packet.
constexpr std::int64_t kReadWindowMs = 10'000;
// Counts packets sent in a row without a frame coming out. The test is "greater than", so the
// error comes after 4096 of them.
constexpr int kMaxSilentPackets = 4095;
// Limits forward jumps only; rebase allows a backward step of no more than one frame's length.
constexpr double kJumpSeconds = 10.0;

// Casting a double outside the 64-bit range to an integer is undefined, so such values are pinned
// to the ends of the range and NaN becomes 0.
std::int64_t saturate(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Seconds as stream ticks, nearest (halves away from zero); 0 for an unusable time base.
std::int64_t seconds_to_ticks(double seconds, TimeBase tb) {
    if (tb.num < 1 || tb.den < 1) return 0;
    // 0.5 s at a time base of 1/90000 is 45000 ticks.
    return saturate(std::round(seconds * tb.den / tb.num));
}

// 1024 samples at 48000 Hz are 1920 ticks of 1/90000. A zero rate gives 0 instead of a division by
// zero.
std::int64_t samples_to_ticks(std::uint64_t samples, std::uint32_t rate, TimeBase tb) {
    if (rate == 0) return 0;
    return seconds_to_ticks(static_cast<double>(samples) / rate, tb);
}

// A sum can only overflow when both operands have the same sign, so the sign of b tells which end
// to return.
std::int64_t add_sat(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
    return r;
}

bool diag_on() { return std::getenv("KZ_VIDEO_DIAG") != nullptr; }


// Names the format for the "unsupported audio sample format" message; formats outside this list
// read "None".
const char* refused_name(AVSampleFormat f) {
    switch (f) {
        case AV_SAMPLE_FMT_DBL:
            return "F64(Packed)";
        case AV_SAMPLE_FMT_DBLP:
            return "F64(Planar)";
        case AV_SAMPLE_FMT_S64:
            return "I64(Packed)";
        case AV_SAMPLE_FMT_S64P:
            return "I64(Planar)";
        default:
            return "None";
    }
}

// Scales integer samples to -1.0 up to just under 1.0: an unsigned byte of 128 is silence, and a
// 16-bit -32768 is -1.0. Float samples pass unchanged and are not clamped. memcpy is used because
// p need not be aligned for the sample type.
float sample_at(const std::uint8_t* p, AVSampleFormat packed) {
    switch (packed) {
        case AV_SAMPLE_FMT_U8:
            return (static_cast<float>(*p) - 128.0f) / 128.0f;
        case AV_SAMPLE_FMT_S16: {
            std::int16_t v;
            std::memcpy(&v, p, sizeof v);
            return static_cast<float>(v) / 32768.0f;
        }
        case AV_SAMPLE_FMT_S32: {
            std::int32_t v;
            std::memcpy(&v, p, sizeof v);
            return static_cast<float>(static_cast<double>(v) / 2147483648.0);
        }
        default: {
            float v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
    }
}

}  // namespace

std::string AudioError::display() const {
    return interrupted ? std::string("audio read/seek interrupted (watchdog/cancel)") : message;
}

namespace pcm {

// Appends nb_samples * channels floats to `out`, keeping what is there. `channels` is the caller's
// count, not the frame's: channels the frame lacks are filled with silence. A format it cannot
// convert is refused before `out` grows, with the format's name as the error.
std::expected<void, std::string> append_interleaved_f32(const AVFrame& frame, std::uint16_t channels,
                                                        std::vector<float>& out) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    AVSampleFormat packed = AV_SAMPLE_FMT_NONE;
    bool planar = false;
    switch (format) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_FLT:
            packed = format;
            break;
        case AV_SAMPLE_FMT_U8P:
        case AV_SAMPLE_FMT_S16P:
        case AV_SAMPLE_FMT_S32P:
        case AV_SAMPLE_FMT_FLTP:
            // The samples within a plane have the packed type's layout, so sample_at only needs to
            // know the four packed formats.
            packed = av_get_packed_sample_fmt(format);
            planar = true;
            break;
        default:
            return std::unexpected(std::string(refused_name(format)));
    }
    if (channels == 0 || frame.nb_samples <= 0) return {};
    const std::size_t width = static_cast<std::size_t>(av_get_bytes_per_sample(packed));
    const std::size_t samples = static_cast<std::size_t>(frame.nb_samples);
    // What the frame really carries: planes beyond its own channel count are not there, and no plane is
    // read past the bytes FFmpeg allocated for it.
    const int carried = std::max(frame.ch_layout.nb_channels, 0);
    // FFmpeg gives audio planes one common size, in linesize[0], so the same limit holds for each
    // plane of a planar frame.
    const std::size_t plane_bytes = frame.linesize[0] > 0 ? static_cast<std::size_t>(frame.linesize[0]) : 0;
    const std::size_t first = out.size();
    out.resize(first + samples * channels);
    float* dst = out.data() + first;
    if (planar) {
        const std::size_t limit = std::min(samples * width, plane_bytes);
        for (std::uint16_t c = 0; c < channels; ++c) {
            const std::uint8_t* plane =
                c < carried && frame.extended_data ? frame.extended_data[c] : nullptr;
            for (std::size_t s = 0; s < samples; ++s) {
                const std::size_t at = s * width;
                // In stereo, sample 3 of channel 1 lands at index 3 * 2 + 1 = 7. A missing plane
                // or a position past the limit gives silence.
                dst[s * channels + c] = plane && at + width <= limit ? sample_at(plane + at, packed) : 0.0f;
            }
        }
        return {};
    }
    const std::uint8_t* plane = frame.extended_data ? frame.extended_data[0] : nullptr;
    const std::size_t limit = std::min(samples * static_cast<std::size_t>(std::max(carried, 1)) * width,
                                       plane_bytes);
    // The step between samples follows the frame's own channel count, while the output follows
    // `channels`. For a mono frame written as stereo, the test c < stride keeps the right side
    // silent; without it, the next mono sample would be read in its place.
    const std::size_t stride = static_cast<std::size_t>(std::max(carried, 1));
    for (std::size_t s = 0; s < samples; ++s)
        for (std::uint16_t c = 0; c < channels; ++c) {
            const std::size_t at = (s * stride + c) * width;
            dst[s * channels + c] =
                plane && c < stride && at + width <= limit ? sample_at(plane + at, packed) : 0.0f;
        }
    return {};
}

// Needs at least three channels, since s[2] is read without a check; take_frame calls it only when
// open_track chose stereo for a source of more than two. Channels 0 and 1 go left and right, 2 and
// 3 go to both sides, and from 4 on the even ones go left and the odd ones right.
void downmix_to_stereo(const float* in, std::size_t frames, std::uint16_t channels, std::vector<float>& out) {
    constexpr float kHalfPower = 0.70710677f;
    // With six channels at full scale, each side sums to 1 + 0.7071 + 0.5 + 0.7071 = 2.9142, which
    // kNorm brings back to 1.0. Eight channels can reach about 1.24, which is why the result is
    // also clamped.
    constexpr float kNorm = 0.34314573f;  // 1 / (1.5 + sqrt 2)
    const std::size_t first = out.size();
    out.resize(first + frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* s = in + f * channels;
        float l = s[0] + kHalfPower * s[2];
        float r = s[1] + kHalfPower * s[2];
        if (channels > 3) {
            l += 0.5f * s[3];
            r += 0.5f * s[3];
        }
        for (std::uint16_t j = 4; j < channels; ++j) (j % 2 == 0 ? l : r) += kHalfPower * s[j];
        out[first + 2 * f] = std::clamp(l * kNorm, -1.0f, 1.0f);
        out[first + 2 * f + 1] = std::clamp(r * kNorm, -1.0f, 1.0f);
    }
}

}  // namespace pcm

// Tries, in this order, the user's stream, a forced track, a default track, FFmpeg's best guess
// and the first audio track. The rate and channel count announced here hold for the decoder's
// whole life, even if later frames differ. Failures come back as text.
std::expected<FfAudioDecoder, std::string> FfAudioDecoder::open_track(const VideoInput& source,
                                                                      std::uint16_t max_channels,
                                                                      std::optional<std::uint32_t> user_stream) {
    auto opened = FfInput::open(source);
    if (!opened) return std::unexpected(std::move(opened).error());
    FfAudioDecoder d;
    // Held on the heap, so the input keeps its address when the decoder object is moved out to the
    // caller.
    d.input_ = std::make_unique<FfInput>(std::move(*opened));
    AVFormatContext* ctx = d.input_->ctx();

    const auto is_audio = [&](unsigned i) { return ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO; };
    std::optional<unsigned> chosen;
    std::string_view reason;
    // An index that is out of range or not an audio stream is no error; the automatic choice below
    // takes over.
    if (user_stream && *user_stream < ctx->nb_streams && is_audio(*user_stream)) {
        chosen = *user_stream;
        reason = "user selection";
    }
    std::vector<unsigned> candidates;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (is_audio(i)) candidates.push_back(i);
    // The flag is the outer loop, so a forced track wins over a default one wherever it stands:
    // with stream 1 default and stream 2 forced, stream 2 is chosen.
    for (const int flag : {AV_DISPOSITION_FORCED, AV_DISPOSITION_DEFAULT}) {
        for (const unsigned i : candidates)
            if (!chosen && (ctx->streams[i]->disposition & flag)) {
                chosen = i;
                reason = flag == AV_DISPOSITION_FORCED ? "forced disposition" : "default disposition";
            }
    }
    if (!chosen) {
        const int best = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        // The answer is used only if it is a valid audio index; otherwise the first candidate is
        // taken below.
        if (best >= 0 && static_cast<unsigned>(best) < ctx->nb_streams && is_audio(static_cast<unsigned>(best))) {
            chosen = static_cast<unsigned>(best);
            reason = "best heuristic";
        }
    }
    if (!chosen && !candidates.empty()) {
        chosen = candidates.front();
        reason = "first audio track";
    }
    if (!chosen) return std::unexpected(std::string("no audio track"));
    if (diag_on()) std::fprintf(stderr, "[kz-video] audio track: stream #%u (%.*s)\n", *chosen,
                                static_cast<int>(reason.size()), reason.data());

    if (*chosen >= ctx->nb_streams) return std::unexpected(std::string("selected audio stream vanished"));
    AVStream* stream = ctx->streams[*chosen];
    const AVCodecParameters* par = stream->codecpar;
    // Lets the demuxer skip the other streams' packets. read still compares the stream index, as
    // some may come through.
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (i != *chosen) ctx->streams[i]->discard = AVDISCARD_ALL;
    // Only a native-order layout carries a channel mask. Without one, out_layout_ stays unset and
    // the resampler uses the default layout for the channel count.
    if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE && par->ch_layout.u.mask != 0)
        d.out_layout_ = par->ch_layout.u.mask;
    const int channels = std::max(par->ch_layout.nb_channels, 0);
    if (par->sample_rate < 1 || channels == 0) return std::unexpected(std::string("audio track has no format"));
    // The rate limits match those take_frame applies to each frame; the channel limit is what the
    // 16-bit src_channels_ can hold.
    if (static_cast<std::uint32_t>(par->sample_rate) < kMinRate ||
        static_cast<std::uint32_t>(par->sample_rate) > kMaxRate || channels > 0xFFFF)
        return std::unexpected(std::string("audio track has no usable format"));
    d.stream_index_ = *chosen;
    d.reason_ = reason;
    d.sample_rate_ = static_cast<std::uint32_t>(par->sample_rate);
    d.src_channels_ = static_cast<std::uint16_t>(channels);
    d.time_base_ = {stream->time_base.num, stream->time_base.den};
    if (stream->start_time != AV_NOPTS_VALUE) d.start_time_ = stream->start_time;
    // Only formats that declare timestamp discontinuities have their jumps evened out by rebase;
    // in others a gap is kept as it is.
    d.ts_discont_ = ctx->iformat && (ctx->iformat->flags & AVFMT_TS_DISCONT);

    d.decoder_.reset(avcodec_alloc_context3(nullptr));
    if (!d.decoder_) return std::unexpected("FFmpeg audio decoder: " + ff_error_text(AVERROR(ENOMEM)));
    int rc = avcodec_parameters_to_context(d.decoder_.get(), par);
    if (rc < 0) return std::unexpected("FFmpeg audio decoder: " + ff_error_text(rc));
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return std::unexpected("FFmpeg audio decoder: " + ff_error_text(AVERROR_DECODER_NOT_FOUND));
    rc = avcodec_open2(d.decoder_.get(), codec, nullptr);
    if (rc < 0) return std::unexpected("FFmpeg audio decoder: " + ff_error_text(rc));

    // The limit never goes below stereo: a stereo source stays stereo even if the caller asks for
    // one channel. With a limit of 2, a six-channel source is mixed down to 2, while with a limit
    // of 6 it passes unchanged.
    if (d.src_channels_ > std::max<std::uint16_t>(max_channels, 2)) {
        d.out_channels_ = 2;
        d.out_layout_ = AV_CH_LAYOUT_STEREO;
    } else {
        d.out_channels_ = d.src_channels_;
    }
    d.packet_.reset(av_packet_alloc());
    if (!d.packet_) return std::unexpected("FFmpeg audio decoder: " + ff_error_text(AVERROR(ENOMEM)));
    return d;
}

FfAudioDecoder::FfAudioDecoder(FfAudioDecoder&&) noexcept = default;
FfAudioDecoder& FfAudioDecoder::operator=(FfAudioDecoder&&) noexcept = default;
FfAudioDecoder::~FfAudioDecoder() = default;

// Moves a timestamp onto a clock that runs on without jumps. Say 90000 is expected at a time base
// of 1/90000 and 5000000 arrives: the difference of 4910000 exceeds 10 s (900000 ticks), so
// ts_offset_ becomes -4910000 and the frame is placed at 90000. Later frames get the same offset.
std::int64_t FfAudioDecoder::rebase(std::int64_t ts, std::int64_t frame_ticks) {
    std::int64_t t = add_sat(ts, ts_offset_);
    if (ts_discont_ && expected_ts_) {
        const std::int64_t forward = std::max<std::int64_t>(seconds_to_ticks(kJumpSeconds, time_base_), 1);
        // Frames may overlap by up to one frame's length without counting as a jump. The minimum
        // of 1 keeps both limits usable when the tick conversion gives 0.
        const std::int64_t backward = std::max<std::int64_t>(frame_ticks, 1);
        std::int64_t delta = 0;
        if (__builtin_sub_overflow(t, *expected_ts_, &delta) || delta > forward || delta < -backward) {
            ts_offset_ = add_sat(ts_offset_, add_sat(*expected_ts_, -t));
            t = *expected_ts_;
        }
    }
    // Kept up to date for formats without jumps too, since take_frame also reads it.
    expected_ts_ = add_sat(t, frame_ticks);
    return t;
}

// Places a frame in time, drops it or its start while a seek target is open, converts it to the
// announced rate and channels, and appends it to pending_. An error means a sample format that
// cannot be converted.
std::expected<void, std::string> FfAudioDecoder::take_frame(AVFrame& frame) {
    const int frame_rate = frame.sample_rate > 0 ? frame.sample_rate : static_cast<int>(sample_rate_);
    // A frame at an absurd rate would make the resampler multiply it: skip it as corrupt.
    if (static_cast<std::uint32_t>(frame_rate) < kMinRate || static_cast<std::uint32_t>(frame_rate) > kMaxRate)
        return {};
    // Uses the frame's own rate, which may differ from the announced one, so that its length in
    // time is right.
    const std::int64_t ticks =
        samples_to_ticks(static_cast<std::uint64_t>(std::max(frame.nb_samples, 0)),
                         static_cast<std::uint32_t>(frame_rate), time_base_);
    const std::int64_t raw =
        frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : expected_ts_.value_or(next_ts_);
    const std::int64_t t = rebase(raw, ticks);
    // While older samples wait, next_ts_ belongs to the first of them and must not move to the new
    // frame.
    if (pending_.empty()) next_ts_ = t;

    std::size_t drop_frames = 0;
    if (skip_until_) {
        // A frame that ends at or before the target is dropped before any conversion is spent on
        // it.
        if (add_sat(t, ticks) <= *skip_until_) return {};
        // Sample-accurate: the samples of this frame before the target go too.
        if (t < *skip_until_ && time_base_.num > 0 && time_base_.den > 0) {
            const double seconds = static_cast<double>(*skip_until_ - t) * time_base_.num / time_base_.den;
            // Counted at the announced rate, because the cut is made after conversion. 960 ticks
            // of 1/90000 before the target are 512 samples at 48000 Hz.
            drop_frames = static_cast<std::size_t>(std::max(0.0, std::round(seconds * sample_rate_)));
        }
        // The first frame that reaches past the target ends the skipping. next_ts_ is set to its
        // start here and moved on below by the samples cut off.
        skip_until_.reset();
        pending_.clear();
        next_ts_ = t;
    }

    const bool same_format =
        frame.ch_layout.nb_channels == src_channels_ && static_cast<std::uint32_t>(frame_rate) == sample_rate_;
    // Must be taken after the clear above: it marks where this frame's samples begin, and the cut
    // below starts there.
    const std::size_t before = pending_.size();
    const bool downmix = out_channels_ != src_channels_;
    // With a downmix, the source channels go to scratch_ first and only the stereo result reaches
    // pending_.
    std::vector<float>& target = downmix ? scratch_ : pending_;
    if (downmix) scratch_.clear();
    if (same_format) {
        auto appended = pcm::append_interleaved_f32(frame, src_channels_, target);
        if (!appended) return std::unexpected("unsupported audio sample format: " + appended.error());
    } else {
        // The stream changed rate or channels: bring the frame to the format announced at open.
        if (!resampler_ || resampler_rate_ != frame_rate || resampler_channels_ != frame.ch_layout.nb_channels ||
            resampler_format_ != frame.format) {
            // Rebuilt only when the incoming rate, channel count or format changes; otherwise it
            // lives on from frame to frame and keeps the samples it has buffered.
            resampler_.reset();
            AVChannelLayout out_layout{};
            // The mask is used only if it names as many channels as the source has. After a stereo
            // downmix was chosen it names two, so the source count's default layout is used, and
            // the downmix still follows.
            if (out_layout_ && std::popcount(*out_layout_) == src_channels_)
                av_channel_layout_from_mask(&out_layout, *out_layout_);
            else
                av_channel_layout_default(&out_layout, src_channels_);
            AVChannelLayout in_layout{};
            if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame.ch_layout) == 0)
                av_channel_layout_default(&in_layout, frame.ch_layout.nb_channels);
            else
                av_channel_layout_copy(&in_layout, &frame.ch_layout);
            SwrContext* made_resampler = nullptr;
            const int made =
                swr_alloc_set_opts2(&made_resampler, &out_layout, AV_SAMPLE_FMT_FLT, static_cast<int>(sample_rate_),
                                    &in_layout, static_cast<AVSampleFormat>(frame.format), frame_rate, 0, nullptr);
            // Ownership is taken before the result is checked, so a half-made resampler is freed
            // on failure as well.
            resampler_.reset(made_resampler);
            av_channel_layout_uninit(&out_layout);
            av_channel_layout_uninit(&in_layout);
            if (made < 0 || swr_init(resampler_.get()) < 0) {
                resampler_.reset();
                return std::unexpected("unsupported audio sample format: " +
                                       std::string(av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame.format))
                                                       ? av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame.format))
                                                       : "None"));
            }
            resampler_rate_ = frame_rate;
            resampler_channels_ = frame.ch_layout.nb_channels;
            resampler_format_ = frame.format;
        }
        // An upper bound that includes samples still held in the resampler. The target grows by
        // this much and is cut back to what was really produced; a negative result counts as none.
        const int room = swr_get_out_samples(resampler_.get(), frame.nb_samples);
        if (room > 0) {
            const std::size_t first = target.size();
            target.resize(first + static_cast<std::size_t>(room) * src_channels_);
            auto* out = reinterpret_cast<std::uint8_t*>(target.data() + first);
            const int got = swr_convert(resampler_.get(), &out, room,
                                        const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
            target.resize(first + static_cast<std::size_t>(std::max(got, 0)) * src_channels_);
        }
    }
    if (downmix) pcm::downmix_to_stereo(scratch_.data(), scratch_.size() / src_channels_, src_channels_, pending_);
    if (drop_frames > 0) {
        // Never cuts more than this frame added, so samples already waiting stay untouched even if
        // the resampler returned less than expected.
        const std::size_t drop = std::min(drop_frames * out_channels_, pending_.size() - before);
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(before),
                       pending_.begin() + static_cast<std::ptrdiff_t>(before + drop));
        // Moves the time by what was really cut: 512 samples at 48000 Hz are 960 ticks of 1/90000.
        next_ts_ = add_sat(next_ts_, samples_to_ticks(drop / std::max<std::uint16_t>(out_channels_, 1), sample_rate_,
                                                      time_base_));
    }
    return {};
}

// Returns `frames` samples per channel, or fewer once the stream has ended; an empty vector then
// means nothing is left. On an error the samples decoded so far stay in pending_ and are not lost
// to the next call.
std::expected<std::vector<float>, AudioError> FfAudioDecoder::read(std::size_t frames) {
    input_->deadline_ms() = -1;
    input_->set_op_deadline(std::chrono::milliseconds(kReadWindowMs));
    struct Disarm {
        FfInput& in;
        // Disarms the deadline on every way out, early error returns included, so it cannot stop a
        // later operation on the same input.
        ~Disarm() { in.deadline_ms() = -1; }
    } disarm{*input_};

    std::size_t wanted = 0;
    // A request too large to count becomes the largest size, which means reading to the end of the
    // stream.
    if (__builtin_mul_overflow(frames, static_cast<std::size_t>(out_channels_), &wanted))
        wanted = std::numeric_limits<std::size_t>::max();
    int silent_packets = 0;
    AVFormatContext* ctx = input_->ctx();
    while (pending_.size() < wanted && !finished_) {
        FramePtr frame(av_frame_alloc());
        if (!frame) return std::unexpected(AudioError::text("out of memory (AVFrame)"));
        // Any other result, not only EAGAIN, leads on to the next packet, or to the end of the
        // stream once the drain has begun.
        if (avcodec_receive_frame(decoder_.get(), frame.get()) == 0) {
            silent_packets = 0;
            auto taken = take_frame(*frame);
            if (!taken) return std::unexpected(AudioError::text(std::move(taken).error()));
            continue;
        }
        frame.reset();
        if (eof_sent_) {
            finished_ = true;
            break;
        }
        if (silent_packets > kMaxSilentPackets)
            return std::unexpected(AudioError::text("audio stream produced no frame (corrupt input?)"));
        av_packet_unref(packet_.get());
        const int rc = av_read_frame(ctx, packet_.get());
        if (rc == 0) {
            // Packets of other streams do not count as silent. Those of this stream do, even when
            // the decoder rejects them, so a stream of bad data ends in the error above.
            if (packet_->stream_index == static_cast<int>(stream_index_)) {
                avcodec_send_packet(decoder_.get(), packet_.get());
                ++silent_packets;
                ++packets_sent_;
            }
        } else if (rc == AVERROR_EOF) {
            // Starts the drain: the loop goes on taking frames the decoder still holds, and
            // finished_ is set only when no more come.
            avcodec_send_packet(decoder_.get(), nullptr);
            eof_sent_ = true;
        } else if (rc == AVERROR(EAGAIN)) {
            continue;
        } else if (rc == AVERROR_EXIT) {
            // FFmpeg returns this code when the interrupt callback stops a read; it is reported
            // apart from real read errors.
            return std::unexpected(AudioError::interrupt());
        } else {
            return std::unexpected(AudioError::text("FFmpeg audio read: " + ff_error_text(rc)));
        }
    }

    const std::size_t k = std::min(pending_.size(), wanted);
    std::vector<float> out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(k));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(k));
    // Remembers the time of the first sample ever handed out; seek measures its positions from
    // there.
    if (k > 0 && !first_ts_) first_ts_ = next_ts_;
    // 2048 floats of stereo are 1024 samples per channel, so at 48000 Hz the time moves on by 1920
    // ticks of 1/90000.
    next_ts_ = add_sat(next_ts_, samples_to_ticks(k / std::max<std::uint16_t>(out_channels_, 1), sample_rate_,
                                                  time_base_));
    return out;
}

// Positions count from the first sample handed out, or from the stream's start time if nothing was
// read yet. The container only lands near the target; the exact cut is made by take_frame during
// the next reads. The value returned is the position asked for, not a measured one.
std::expected<std::chrono::nanoseconds, AudioError> FfAudioDecoder::seek(std::chrono::nanoseconds position) {
    const std::int64_t base = first_ts_ ? *first_ts_ : start_time_.value_or(0);
    // Fixed before the seek; otherwise the next read would take the sought time as the stream's
    // beginning and shift later seeks by it.
    if (!first_ts_) first_ts_ = base;
    const double seconds = std::chrono::duration<double>(position).count();
    const std::int64_t target =
        (time_base_.num < 1 || time_base_.den < 1) ? base : add_sat(base, seconds_to_ticks(seconds, time_base_));
    // The container is sought in the stream's own clock, from its start: a stream whose clock starts at
    // 30,000 s lands at the position, not at the beginning. Jumps already rebased are taken back out.
    const std::int64_t raw = add_sat(target, -ts_offset_);

    AVFormatContext* ctx = input_->ctx();
    input_->set_op_deadline(std::chrono::milliseconds(kReadWindowMs));
    const int index = static_cast<int>(stream_index_);
    // Prefers a landing point at or before the target, so that the samples up to it can be decoded
    // and dropped. The second try accepts a later one when there is none.
    int rc = avformat_seek_file(ctx, index, std::numeric_limits<std::int64_t>::min(), raw, raw, 0);
    if (rc < 0)
        rc = avformat_seek_file(ctx, index, std::numeric_limits<std::int64_t>::min(), raw,
                                std::numeric_limits<std::int64_t>::max(), 0);
    // A seek cut short while searching (MPEG-TS reads the file to find its place) comes back as a
    // plain failure, not AVERROR_EXIT: ask the interrupt itself, before its deadline is disarmed.
    const bool stopped = rc < 0 && (rc == AVERROR_EXIT || interrupt_cb(ctx->interrupt_callback.opaque) != 0);
    input_->deadline_ms() = -1;
    if (rc < 0) {
        if (stopped) return std::unexpected(AudioError::interrupt());
        return std::unexpected(AudioError::text("audio seek failed: " + ff_error_text(rc)));
    }
    // Reached only after a successful seek; a failed one leaves pending_ and the decoder as they
    // were. The flush also ends a drain, so that reading can go on after the end of the stream was
    // reached.
    avcodec_flush_buffers(decoder_.get());
    // Throws away samples buffered from the old position; take_frame builds a new one if it needs
    // it.
    resampler_.reset();
    eof_sent_ = false;
    finished_ = false;
    pending_.clear();
    // Without this, the first frame after the seek would look like a clock jump and be moved back
    // to the old position. ts_offset_ is kept, so the target and the coming frames share one
    // clock.
    expected_ts_.reset();
    skip_until_ = target;
    next_ts_ = target;
    return position;
}

}  // namespace kz::decode::ffmpeg

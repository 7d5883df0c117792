/*
 * Reads one video stream's compressed packets from a container, giving each a decode timestamp,
 * and seeks within it. open gathers the stream's facts and configuration once, and read_packet and
 * seek then share the input, the reused packet, at_end_ and last_dts_. read_packet sets at_end_ at
 * the end of the data and last_dts_ with each packet it returns; a successful seek clears both.
 * The functions in demux do the arithmetic and byte parsing without touching FFmpeg state, and
 * Window limits how long a blocking call may take.
 */
#include "decode/ffmpeg/video_demuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "decode/ffmpeg/stream_facts.h"
#include "decode/ffmpeg/video_decoder.h"
#include "decode/ffmpeg/video_producer.h"

namespace kz::decode::ffmpeg {
namespace {

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kWindowMs = 10'000;  // each read or seek may block this long between checks

std::int64_t add_sat(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax64 : kMin64;
    return r;
}

std::int64_t mul_sat(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    // Neither factor is zero when a product overflows, so differing signs mean it went below the
    // lower limit.
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? kMin64 : kMax64;
    return r;
}

// Nearest integer, halves away from zero, saturated at the 64-bit limits (NaN as 0).
std::int64_t round_sat(long double v) {
    if (std::isnan(v)) return 0;
    // The limits are tested first because llroundl has no defined result for a value outside the
    // 64-bit range.
    if (v >= 9.2233720368547758e18L) return kMax64;
    if (v <= -9.2233720368547758e18L) return kMin64;
    return static_cast<std::int64_t>(std::llroundl(v));
}

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
    if (bytes.size() < prefix.size()) return false;
    std::size_t i = 0;
    for (std::uint8_t b : prefix)
        if (bytes[i++] != b) return false;
    return true;
}

// Arms the input's deadline for one blocking call and clears it however the call ends.
class Window {
public:
    explicit Window(FfInput& input) : input_(input) { arm(); }
    ~Window() { input_.deadline_ms() = -1; }
    // Called again before a retry, so that each blocking call gets the full window and not what is
    // left of the last one.
    void arm() {
        input_.deadline_ms() = -1;
        input_.set_op_deadline(std::chrono::milliseconds(kWindowMs));
    }

private:
    FfInput& input_;
};

}  // namespace

namespace demux {

// At 25 frames a second and a time base of 1/90000, the interval is 40,000,000 ns, which makes
// 3600 units.
std::int64_t frame_duration_units(double frame_rate, TimeBase time_base) {
    // Written as a negation so that a NaN rate is caught as well.
    if (!(frame_rate > 0) || time_base.num < 1 || time_base.den < 1) return 1;
    // The interval in whole nanoseconds first, as a duration would hold it (saturated), then in units.
    const long double interval_ns = std::min<long double>(std::roundl(1e9L / frame_rate), 9.2233720368547758e18L);
    const long double units = interval_ns / 1e9L * time_base.den / time_base.num;
    // A clock coarser than the frame rate would round to 0: 120 frames a second in units of 1/25 s
    // is about 0.2. At least 1 keeps made-up timestamps moving forward.
    return std::max<std::int64_t>(round_sat(units), 1);
}

// Tells the two ways of carrying H.264 and HEVC apart: start codes between units, or a length
// before each. The low two bits of a configuration byte hold the length size less one, so 0xFF
// gives 3 + 1 = 4 bytes.
NalLayout nal_layout(VideoCodecKind codec, std::span<const std::uint8_t> extradata) {
    if (extradata.empty()) return {};
    // Configuration bytes that begin with a start code mean the packets use start codes too. This
    // has to be tested before the bytes are read as a configuration record.
    if (starts_with(extradata, {0, 0, 0, 1}) || starts_with(extradata, {0, 0, 1})) return {};
    if (codec == VideoCodecKind::H264 && extradata.size() >= 5)
        return {true, static_cast<std::uint8_t>((extradata[4] & 3) + 1)};
    // An HEVC record has this field at byte 21, past its fixed profile and level fields, hence the
    // longer minimum.
    if (codec == VideoCodecKind::Hevc && extradata.size() >= 22)
        return {true, static_cast<std::uint8_t>((extradata[21] & 3) + 1)};
    return {};
}

// Reads the side data as eight one-byte fields and packs them again into the bit layout of the
// box; the payload bytes past the sixth stay zero.
std::optional<DoviConfig> dovi_config(std::span<const std::uint8_t> side_data) {
    if (side_data.size() < 8) return std::nullopt;
    DoviConfig c;
    c.version_major = side_data[0];
    c.version_minor = side_data[1];
    c.profile = side_data[2];
    c.level = side_data[3];
    c.rpu_present = side_data[4] != 0;
    c.el_present = side_data[5] != 0;
    c.bl_present = side_data[6] != 0;
    c.bl_compat_id = side_data[7];
    c.box_type = c.profile <= 7 ? std::array{'d', 'v', 'c', 'C'} : std::array{'d', 'v', 'v', 'C'};
    // Fields from the top bit down: 7 bits of profile, 6 of level, three flags and 4 of
    // compatibility id, with the low 12 bits zero. Profile 8, level 6, RPU and base layer present,
    // id 1 gives 0x10351000. The masks keep an oversized value out of its neighbour's bits.
    const std::uint32_t word = (static_cast<std::uint32_t>(c.profile & 0x7F) << 25) |
                               (static_cast<std::uint32_t>(c.level & 0x3F) << 19) |
                               (static_cast<std::uint32_t>(c.rpu_present) << 18) |
                               (static_cast<std::uint32_t>(c.el_present) << 17) |
                               (static_cast<std::uint32_t>(c.bl_present) << 16) |
                               (static_cast<std::uint32_t>(c.bl_compat_id & 0x0F) << 12);
    c.box_payload[0] = c.version_major;
    c.box_payload[1] = c.version_minor;
    // The box is big-endian, so the high byte goes first whatever the host's order.
    c.box_payload[2] = static_cast<std::uint8_t>(word >> 24);
    c.box_payload[3] = static_cast<std::uint8_t>(word >> 16);
    c.box_payload[4] = static_cast<std::uint8_t>(word >> 8);
    c.box_payload[5] = static_cast<std::uint8_t>(word);
    return c;
}

// With 3600 units a frame, a delay of 2 and a first pts of 9000, the first result is 9000 - 7200 =
// 1800 and the next 5400. Starting early leaves room for pictures that are decoded before they are
// shown.
std::int64_t synthesize_dts(std::optional<std::int64_t> last_dts, std::optional<std::int64_t> pts,
                            std::int64_t frame_duration_units, std::uint8_t reorder_delay) {
    const std::int64_t d = std::max<std::int64_t>(frame_duration_units, 1);
    if (last_dts) return add_sat(*last_dts, d);
    const std::int64_t back = mul_sat(d, reorder_delay);
    // Subtracting the smallest count cannot be written as adding its negation; back is never negative.
    return add_sat(pts.value_or(0), -back);
}

// A position of 1.5 s in a 1/90000 time base with a start time of 900 gives 135000 + 900 = 135900.
std::int64_t seek_target_units(std::optional<std::int64_t> start_time, std::chrono::nanoseconds position,
                               TimeBase time_base) {
    const std::int64_t start = start_time.value_or(0);
    if (time_base.num < 1 || time_base.den < 1) return start;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(position);
    const long double seconds = static_cast<long double>(secs.count()) +
                                static_cast<long double>((position - secs).count()) / 1e9L;
    return add_sat(start, round_sat(seconds * time_base.den / time_base.num));
}

}  // namespace demux

std::expected<VideoDemuxer, std::string> VideoDemuxer::open(const VideoInput& input,
                                                            std::shared_ptr<const std::atomic<bool>> cancel) {
    auto opened = FfInput::open(input);
    if (!opened) return std::unexpected(std::move(opened).error());
    opened->set_cancel(std::move(cancel));
    auto facts = probe::video_facts(*opened);
    if (!facts) return std::unexpected(std::move(facts).error());

    VideoDemuxer d;
    d.facts_ = *facts;
    d.frame_duration_units_ = demux::frame_duration_units(d.facts_.frame_rate, d.facts_.time_base);
    AVFormatContext* ctx = opened->ctx();
    // Checked before the index is used on ctx->streams.
    if (d.facts_.stream_index >= ctx->nb_streams) return std::unexpected(std::string("selected video stream vanished"));
    const AVStream* stream = ctx->streams[d.facts_.stream_index];
    const AVCodecParameters* par = stream->codecpar;
    d.codec_ = par->codec_id == AV_CODEC_ID_H264   ? VideoCodecKind::H264
               : par->codec_id == AV_CODEC_ID_HEVC ? VideoCodecKind::Hevc
                                                   : VideoCodecKind::Other;
    d.picture_bytes_ = decoder_picture_bytes(*par);
    if (par->extradata && par->extradata_size >= 1)
        d.extradata_.assign(par->extradata, par->extradata + par->extradata_size);
    // Needs codec_ and extradata_, both set above.
    d.layout_ = demux::nal_layout(d.codec_, d.extradata_);
    std::size_t side_size = 0;
    if (const std::uint8_t* side = av_stream_get_side_data(stream, AV_PKT_DATA_DOVI_CONF, &side_size))
        d.dovi_ = demux::dovi_config({side, side_size});
    // Clamped before narrowing to a byte, where a delay of 256 would become 0.
    d.reorder_delay_ = static_cast<std::uint8_t>(std::clamp(par->video_delay, 0, 255));
    // Reads from the opened input, so it has to come before the input is moved into the demuxer
    // below.
    d.hdr_peak_ = stream_peak(color::hdr_metadata_nits(*opened, d.facts_.stream_index));
    d.packet_.reset(av_packet_alloc());
    if (!d.packet_) return std::unexpected(std::string("out of memory (AVPacket)"));
    // On the heap the input keeps its address when the demuxer itself is moved.
    d.input_ = std::make_unique<FfInput>(std::move(*opened));
    return d;
}

// A demuxer that was moved from has a null input_, so read_packet and seek must not be called on
// it.
VideoDemuxer::VideoDemuxer(VideoDemuxer&&) noexcept = default;
VideoDemuxer& VideoDemuxer::operator=(VideoDemuxer&&) noexcept = default;
VideoDemuxer::~VideoDemuxer() = default;

// Reads until a packet of the chosen stream turns up. Once the end is reached, later calls return
// none without reading, until a seek succeeds.
std::expected<std::optional<DemuxPacket>, std::string> VideoDemuxer::read_packet() {
    if (at_end_) return std::optional<DemuxPacket>();
    Window window(*input_);
    const int index = static_cast<int>(facts_.stream_index);
    // Each continue below passes through arm, so skipping many packets of other streams does not
    // use up one shared window.
    for (;; window.arm()) {
        // Frees the data of a packet skipped in the last pass before the next read fills the same
        // AVPacket.
        av_packet_unref(packet_.get());
        const int rc = av_read_frame(input_->ctx(), packet_.get());
        if (rc < 0) {
            input_->deadline_ms() = -1;
            // EAGAIN means no data yet, not a failure; the cancel flag is checked here so that the
            // retries can be stopped.
            if (rc == AVERROR(EAGAIN)) {
                if (input_->cancelled()) return std::unexpected(std::string("cancelled"));
                continue;
            }
            if (rc == AVERROR_EOF) {
                at_end_ = true;
                return std::optional<DemuxPacket>();
            }
            return std::unexpected("demux read: " + ff_error_text(rc));
        }
        input_->deadline_ms() = -1;
        if (packet_->stream_index != index || !packet_->data || packet_->size <= 0) continue;
        DemuxPacket p;
        // Copied out, because packet_ is released and used again while the caller keeps its bytes.
        p.data.assign(packet_->data, packet_->data + packet_->size);
        if (packet_->pts != AV_NOPTS_VALUE) p.pts = packet_->pts;
        p.dts = packet_->dts != AV_NOPTS_VALUE
                    ? packet_->dts
                    : demux::synthesize_dts(last_dts_, p.pts, frame_duration_units_, reorder_delay_);
        // Kept for the container's own timestamps as well, so a later packet without one continues
        // from the real count.
        last_dts_ = p.dts;
        p.duration = packet_->duration;
        p.key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(packet_.get());
        return std::optional<DemuxPacket>(std::move(p));
    }
}

std::expected<void, std::string> VideoDemuxer::seek(std::chrono::nanoseconds position) {
    const std::int64_t t = demux::seek_target_units(facts_.start_time, position, facts_.time_base);
    AVFormatContext* ctx = input_->ctx();
    const int index = static_cast<int>(facts_.stream_index);
    int rc = 0;
    {
        Window window(*input_);
        // With t as the upper bound, FFmpeg may only land at or before the target.
        rc = avformat_seek_file(ctx, index, kMin64, t, t, 0);
        if (rc < 0) {
            window.arm();
            // Nothing was found at or before the target, so a point after it is now allowed, under
            // a fresh window.
            rc = avformat_seek_file(ctx, index, kMin64, t, kMax64, 0);
        }
    }
    if (rc < 0) return std::unexpected("demux seek failed: " + ff_error_text(rc));
    // Reached only after a successful seek, so a failed one leaves the end flag and the last
    // timestamp as they were.
    at_end_ = false;
    // A timestamp from the old position would misplace the first packets here; without it
    // synthesize_dts starts again from the packet's own pts.
    last_dts_.reset();
    return {};
}

}  // namespace kz::decode::ffmpeg

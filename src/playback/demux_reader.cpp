/*
 * Turns the packets of one demuxer handle into displayable frames on a task queue. Each loop task
 * reads a packet, decodes it, lets SeekFramePolicy withhold frames or name the anchor, pushes the
 * converted frames into the SampleFrameQueue and posts the next task. The loop parks when that
 * queue is full, a seek is waiting, the stream ends or decoding fails; `arm` starts it again from
 * start_feeding, seek and wake. Open must come before the feeding, with seek_before_start between
 * them if playback starts elsewhere. Results and events are posted to the GUI thread and dropped
 * once the reader is gone.
 */
#include "playback/demux_reader.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio/seek_policy.h"
#include "common/trace.h"
#include "decode/ffmpeg/sample_decoder.h"

namespace kz::playback {

namespace ff = decode::ffmpeg;
using audio::SeekFramePolicy;

// Posted tasks share ownership of this, so it outlives the reader until the last of them has run.
// The queue is held weakly: a waiting task that owned the state, and through it the queue, would
// otherwise keep its own queue alive.
struct DemuxReader::State {
    std::weak_ptr<TaskQueue> queue;
    TaskQueue* main = nullptr;
    DemuxReaderOptions options;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // read and cleared on the GUI thread
    // Seeks asked for and not yet begun on the queue: the feeding stops decoding for an epoch about to
    // be flushed.
    std::atomic<int> seeks_pending{0};

    // Everything below lives on the queue.
    DemuxHandle handle = 0;
    std::optional<ff::SampleDecoder> decoder;
    std::int32_t tb_num = 0;
    std::int32_t tb_den = 0;
    // The timestamp that counts as time 0, in time base units: the stream's start time or, without
    // one, the first packet's stamp.
    std::int64_t origin = kNoTimestamp;
    std::shared_ptr<SampleFrameQueue> frames;
    Feed feed;
    std::uint64_t epoch = 0;
    bool first_frame_sent = false;
    // Set while catching up to a seek's exact position; cleared when the anchor has been found.
    std::optional<double> seek_target;
    // True from `arm` until the loop parks, so a wake during that time does not post a second loop
    // beside the first.
    bool requesting = false;
    // Set at the end of the stream and by `stop`; a seek clears it.
    bool done = false;
    bool failed = false;  // the decoder gave up: nothing more is decoded
    // Runs on across seeks, while the two counts below start again with each one.
    std::uint64_t fed = 0;
    std::uint64_t withheld = 0;
    std::uint64_t droppable = 0;  // packets of this epoch the decoder could leave out
    bool traced_first_packet = false;
    std::chrono::steady_clock::time_point epoch_began = std::chrono::steady_clock::now();

    // Runs `f` on the GUI thread unless the reader is gone by then.
    template <class F>
    void post_main(F f) {
        // The flag is looked at when the task runs, not when it is posted, and on the same thread
        // that clears it, so a callback cannot slip in after the destructor. The copy of the
        // pointer keeps the flag itself alive.
        main->post([alive = alive, f = std::move(f)]() mutable {
            if (*alive) f();
        });
    }

    // Time base units to seconds from the origin: 270,000 units with origin 90,000 and time base
    // 1/90,000 give 2.0. A missing timestamp or an unset time base gives NaN, which callers must
    // expect. The subtraction is done in long double, so extreme stamps do not overflow the
    // integer.
    double seconds(std::int64_t units) const {
        if (units == kNoTimestamp || tb_den <= 0) return std::numeric_limits<double>::quiet_NaN();
        const std::int64_t from = origin == kNoTimestamp ? 0 : origin;
        return (static_cast<long double>(units) - from) * tb_num / tb_den;
    }
};

namespace {

std::string bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

DemuxReader::DemuxReader(std::shared_ptr<TaskQueue> queue, TaskQueue& main, DemuxReaderOptions options)
    : state_(std::make_shared<State>()), queue_(std::move(queue)) {
    state_->queue = queue_;
    state_->main = &main;
    state_->options = options;
}

DemuxReader::~DemuxReader() {
    *state_->alive = false;
    // Decoder and handle belong to the queue, so they are released there, behind the work already
    // posted. A loop task that still follows finds handle 0 and stops.
    queue_->post([s = state_] {
        s->decoder.reset();
        if (s->handle) demux_free(std::exchange(s->handle, 0));
    });
}

void DemuxReader::open(std::function<DemuxHandle()> opener, std::function<void(DemuxOpen)> then) {
    queue_->post([s = state_, opener = std::move(opener), then = std::move(then)] {
        // A second open keeps the handle it has and does not call the opener again.
        if (!s->handle && opener) s->handle = opener();
        const DemuxHandle h = s->handle;
        DemuxOpen result;
        // Only length-prefixed H.264 and HEVC with a configuration record: what the decoder is set up from.
        const std::uint8_t codec = demux_codec(h);
        auto extradata = demux_extradata(h);
        // Stays empty for a stream of the wrong kind; a plan with a refusal means the right kind
        // but too much memory. Neither opens a decoder, and `then` gets a result without the
        // stream's facts.
        std::optional<ff::SampleMemoryPlan> plan;
        if (h && codec <= 1 && demux_length_prefixed(h) && !extradata.empty()) {
            const std::uint32_t width = demux_width(h), height = demux_height(h);
            // A negative rotation would wrap to a huge number in the cast, so it counts as 0.
            const auto rotation = static_cast<std::uint32_t>(std::max(demux_rotation(h), 0));
            const std::uint64_t picture = demux_picture_bytes(h);
            // Pictures past the decoders' cap are refused for their size, as their poster was.
            const std::string too_large = ff::too_large_refusal(width, height);
            // The plan settles the thread count and queue length used below, so the options'
            // thread count is a request. A room of 0 means the default budget, kShellPlayerBytes.
            plan = ff::plan_sample_memory(static_cast<ff::VideoCodecKind>(codec), picture,
                                          ff::sample_frame_bytes(width, height, picture, rotation, s->options.p010),
                                          s->options.threads, sample_queue_frames(demux_fps(h)),
                                          s->options.room ? s->options.room : ff::kShellPlayerBytes);
            // The size refusal replaces whatever the plan said, even when the memory would have
            // been enough.
            if (!too_large.empty()) plan->refusal = too_large;
            result.refusal = plan->refusal;
            result.memory = plan->need;
            trace("sb-demux: " + std::to_string(width) + "x" + std::to_string(height) + ": " +
                  (plan->refusal.empty() ? std::to_string(plan->threads) + " decoder threads, " +
                                               std::to_string(plan->queued) + " frames queued, " +
                                               std::to_string(plan->need >> 20) + " MiB in all"
                                         : plan->refusal));
        }
        if (plan && plan->refusal.empty()) {
            ff::SampleDecoderConfig config;
            config.codec = static_cast<ff::VideoCodecKind>(codec);
            config.extradata = std::move(extradata);
            config.width = demux_width(h);
            config.height = demux_height(h);
            config.time_base = {demux_time_base_num(h), demux_time_base_den(h)};
            config.rotation = static_cast<std::uint32_t>(std::max(demux_rotation(h), 0));
            config.p010 = s->options.p010;
            config.hardware = s->options.hardware;
            config.threads = plan->threads;
            config.hdr_peak = demux_hdr_peak(h);
            auto decoder = ff::SampleDecoder::open(config);
            if (decoder) {
                s->decoder.emplace(std::move(*decoder));
                s->tb_num = config.time_base.num;
                s->tb_den = config.time_base.den;
                s->origin = demux_start_time_units(h);
                // This assignment replaces the whole result, the memory figure set above included,
                // so the plan's numbers are filled in again after it.
                result = {true,
                          config.width,
                          config.height,
                          demux_duration_secs(h),
                          demux_fps(h),
                          demux_has_audio(h),
                          demux_dovi_profile(h)};
                result.queued = plan->queued;
                result.memory = plan->need;
                // Stream time of the pictures' time 0, which lets the sound be put on the same
                // timeline: a start of 126,000 units at 1/90,000 gives 1.4 s. Without a usable
                // start time the field keeps its default.
                if (s->origin != kNoTimestamp && s->tb_num > 0 && s->tb_den > 0) {
                    const double origin = static_cast<double>(s->origin) * s->tb_num / s->tb_den;
                    if (std::isfinite(origin)) result.origin_secs = origin;
                }
                trace("sb-demux opened: codec=" + std::to_string(codec) + " " + std::to_string(config.width) + "x" +
                      std::to_string(config.height) + " nal=" + std::to_string(demux_nal_length_size(h)) +
                      " lp=true audio=" + bool_text(result.has_audio) + " fps=" + std::to_string(result.fps) +
                      " tb=" + std::to_string(s->tb_num) + "/" + std::to_string(s->tb_den));
            } else {
                trace("sb-demux: decoder open failed: " + decoder.error());
            }
        }
        s->post_main([then, result] { then(result); });
    });
}

// For a start position other than 0, before any frame is fed: there is nothing to flush and no new
// epoch. The target is kept if the demuxer got there, and the feeding then withholds the frames
// before it.
void DemuxReader::seek_before_start(double seconds) {
    queue_->post([s = state_, seconds] {
        if (!s->handle) return;
        const double target = std::max(seconds, 0.0);
        demux_seek(s->handle, target);
        if (demux_state(s->handle) != kDemuxFailed) s->seek_target = target;
    });
}

void DemuxReader::start_feeding(std::shared_ptr<SampleFrameQueue> frames, Feed feed) {
    queue_->post([s = state_, frames = std::move(frames), feed = std::move(feed)]() mutable {
        s->frames = std::move(frames);
        s->feed = std::move(feed);
        s->epoch = 0;
        s->epoch_began = std::chrono::steady_clock::now();
        arm(s);
    });
}

void DemuxReader::seek(double seconds, std::uint64_t epoch, bool to_key_frame, std::function<void(bool)> then) {
    // Raised on the caller's thread, before the task is queued, so a loop task running right now
    // sees it and stops working on frames this seek will flush.
    ++state_->seeks_pending;
    queue_->post([s = state_, seconds, epoch, to_key_frame, then = std::move(then)] {
        --s->seeks_pending;
        if (!s->handle) {
            s->post_main([then] { then(false); });
            return;
        }
        // Queued frames and the decoder's references belong to the old position; both must go
        // before packets from the new one are decoded.
        if (s->frames) s->frames->flush();
        if (s->decoder) s->decoder->flush();
        s->epoch = epoch;
        s->withheld = 0;
        s->droppable = 0;
        s->traced_first_packet = false;
        s->epoch_began = std::chrono::steady_clock::now();
        trace("sb-seek diag epoch=" + std::to_string(epoch) + ": seek\u2192" + std::to_string(seconds) +
              "s (demux command issued)");
        demux_seek(s->handle, seconds);
        if (demux_state(s->handle) == kDemuxFailed) {
            s->post_main([then] { then(false); });
            return;
        }
        // To a key frame, no target is kept and the picture the demuxer lands on can be shown: a
        // seek to 12.3 that lands at 10.0 starts at 10.0. Otherwise the frames from 10.0 up to the
        // target are decoded but withheld. NaN is tested apart because std::max would pass it
        // through; 0 matches what demux_seek does with it.
        if (to_key_frame)
            s->seek_target.reset();
        else
            s->seek_target = std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
        // The new epoch needs an anchor of its own, and clearing `done` lets a stream that had
        // ended play again.
        s->first_frame_sent = false;
        s->done = false;
        // Does nothing if a loop task is already queued; that task then carries on from the new
        // position. Either way it runs after this one, so `then(true)` is posted before the
        // epoch's anchor.
        arm(s);
        s->post_main([then] { then(true); });
    });
}

void DemuxReader::wake() {
    queue_->post([s = state_] {
        if (!s->requesting) arm(s);
    });
}

// A loop task still queued finds `requesting` false and returns, and `done` keeps a later wake
// from arming. The handle and decoder stay until the reader is destroyed.
void DemuxReader::stop() {
    queue_->post([s = state_] {
        s->requesting = false;
        s->done = true;
        if (s->frames) s->frames->flush();
        s->frames.reset();
        s->feed = {};
    });
}

std::uint64_t DemuxReader::frames_fed() const { return state_->fed; }
std::uint64_t DemuxReader::frames_withheld() const { return state_->withheld; }

// Runs on the queue, where these flags live. It posts the loop instead of calling it, so tasks
// already waiting go first.
void DemuxReader::arm(const std::shared_ptr<State>& s) {
    if (s->requesting || !s->frames || s->done) return;
    auto queue = s->queue.lock();
    if (!queue) return;
    s->requesting = true;
    queue->post([s] { feed_loop(s); });
}

void DemuxReader::feed_loop(const std::shared_ptr<State>& s) {
    // One packet per task, so seeks and stops posted meanwhile come in between.
    if (!s->requesting) return;
    if (!s->handle || s->done || !s->decoder || !s->frames || s->failed) {
        s->requesting = false;
        return;
    }
    // Asked before the read, so no packet is taken from the demuxer while its frames have no room.
    // One packet can still give several frames, and all of those are pushed.
    if (!s->frames->ready() || s->seeks_pending.load() > 0) {
        // The presenter wakes the reader when it has taken a frame; a seek arms it again.
        s->requesting = false;
        return;
    }
    std::vector<std::uint8_t> packet = demux_read_packet(s->handle);
    std::expected<std::vector<ff::DecodedSample>, std::string> decoded;
    // Empty bytes mean the end or a failed read. Both drain the decoder for the frames it still
    // holds, and end_of_stream tells them apart by the demuxer's state.
    const bool end = packet.empty();
    if (end) {
        decoded = s->decoder->drain();
    } else {
        const std::int64_t pts = demux_packet_pts(s->handle);
        const std::int64_t dts = demux_packet_dts(s->handle);
        // Without a start time from the stream, the first stamp seen becomes time 0 and stays so
        // across seeks.
        if (s->origin == kNoTimestamp) s->origin = pts != kNoTimestamp ? pts : dts;
        if (!s->traced_first_packet) {
            s->traced_first_packet = true;
            trace("sb-seek diag epoch=" + std::to_string(s->epoch) + ": first post-seek packet pts=" +
                  std::to_string(pts) + " dts=" + std::to_string(dts) +
                  " key=" + bool_text(demux_packet_is_key(s->handle)) + " target=" +
                  (s->seek_target ? std::to_string(*s->seek_target) : std::string("nil")));
        }
        // Catching up to a seek target, a packet whose frame would be withheld need not be decoded at all
        // unless a later frame refers to it (the decoder knows which); the frames from the target on are
        // decoded whole, so the landing frame is the one a plain decode gives.
        const bool droppable = pts != kNoTimestamp && !s->first_frame_sent &&
                               SeekFramePolicy::droppable(s->seek_target, s->seconds(pts));
        // Counts packets offered for dropping; which of them are really left out is the decoder's
        // choice.
        if (droppable) ++s->droppable;
        decoded = s->decoder->decode(packet, pts == kNoTimestamp ? std::nullopt : std::optional(pts), dts,
                                     demux_packet_duration(s->handle), droppable);
    }
    // A decode error ends the feeding for good: the frame queue is told directly and the GUI
    // thread through the callback.
    if (!decoded) {
        s->failed = true;
        s->requesting = false;
        trace("sb-demux: decode failed: " + decoded.error());
        s->frames->fail("Video decode failed");
        if (s->feed.on_display_failure) s->post_main([f = s->feed.on_display_failure] { f("Video decode failed"); });
        return;
    }
    for (ff::DecodedSample& sample : *decoded) {
        if (s->seeks_pending.load() > 0) break;  // frames of an epoch about to be flushed
        // The policy gets NaN for a missing timestamp, and the decode time beside it to fall back
        // on.
        const double pts_secs = sample.pts ? s->seconds(*sample.pts) : std::numeric_limits<double>::quiet_NaN();
        const double dts_secs = s->seconds(sample.dts);
        const auto decision = SeekFramePolicy::decide(s->seek_target, pts_secs, dts_secs, s->first_frame_sent);
        // Withheld before the conversion below, so frames on the way to a target cost their
        // decoding but no conversion.
        if (decision.do_not_display) {
            ++s->withheld;
            continue;
        }
        auto frame = s->decoder->convert(*sample.frame);
        if (!frame) {
            s->failed = true;
            s->requesting = false;
            trace("sb-demux: frame conversion failed: " + frame.error());
            s->frames->fail("Video decode failed");
            if (s->feed.on_display_failure)
                s->post_main([f = s->feed.on_display_failure] { f("Video decode failed"); });
            return;
        }
        ++s->fed;
        const double shown_at = std::isfinite(pts_secs) ? pts_secs : dts_secs;
        // The frame carries its epoch, and it is in the queue before on_first_frame is posted, so
        // the picture is there when the GUI thread learns of the anchor.
        s->frames->push({std::move(*frame), shown_at, s->epoch});
        // The first three frames and then one in 300 are traced, to keep the log short.
        if (s->fed <= 3 || s->fed % 300 == 0)
            trace("sb-demux fed #" + std::to_string(s->fed) + " pts=" + std::to_string(pts_secs) +
                  " dts=" + std::to_string(dts_secs));
        // The policy names an anchor for the frame that starts the epoch. Clearing the target here
        // ends the withholding and the dropping of packets.
        if (decision.anchor_secs) {
            s->first_frame_sent = true;
            const bool was_seek = s->seek_target.has_value();
            s->seek_target.reset();
            const double anchor = *decision.anchor_secs;
            const double elapsed_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s->epoch_began).count();
            trace("sb-seek diag epoch=" + std::to_string(s->epoch) + ": ANCHOR at " + std::to_string(anchor) +
                  "s (wasSeek=" + bool_text(was_seek) + " landed pts=" + std::to_string(pts_secs) +
                  ") preroll=" + std::to_string(s->withheld) + " droppable=" + std::to_string(s->droppable) +
                  " elapsed=" + std::to_string(elapsed_ms) + "ms");
            // The epoch is copied now, since another seek may change it before the GUI thread runs
            // this; the receiver can then tell a stale anchor.
            if (s->feed.on_first_frame)
                s->post_main([f = s->feed.on_first_frame, anchor, epoch = s->epoch] { f(anchor, epoch); });
        }
    }
    // Comes after the loop above, so the drained frames are queued before the end is announced.
    if (end) {
        end_of_stream(s);
        return;
    }
    auto queue = s->queue.lock();
    if (!queue) {
        s->requesting = false;
        return;
    }
    // `requesting` stays true between packets; the loop counts as running until one of the exits
    // above clears it.
    queue->post([s] { feed_loop(s); });
}

void DemuxReader::end_of_stream(const std::shared_ptr<State>& s) {
    const std::uint8_t state = demux_state(s->handle);
    // Keeps a wake from reading past the end; frames already queued can still be shown.
    s->done = true;
    s->requesting = false;
    // When the stream ends short of the target, no frame gave an anchor: a seek to 100.0 where the
    // last frame is at 99.5 withholds them all. One is forced here, so whoever waits for
    // on_first_frame still hears of this epoch.
    if (const auto anchor = SeekFramePolicy::eos_anchor(s->seek_target, s->first_frame_sent)) {
        s->first_frame_sent = true;
        s->seek_target.reset();
        trace("sb-seek diag epoch=" + std::to_string(s->epoch) + ": EOS before target \u2014 forcing anchor at " +
              std::to_string(*anchor) + "s");
        if (s->feed.on_first_frame)
            s->post_main([f = s->feed.on_first_frame, a = *anchor, epoch = s->epoch] { f(a, epoch); });
    }
    // Posted after a forced anchor, so the GUI thread hears of the start before the end. A failed
    // read reports an error instead of an end.
    if (state == kDemuxFailed && s->feed.on_error) s->post_main(s->feed.on_error);
    if (state == kDemuxEnded && s->feed.on_end)
        s->post_main([f = s->feed.on_end, epoch = s->epoch] { f(epoch); });
}

}  // namespace kz::playback

#include "playback/audio_sample_feeder.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

namespace kz::playback {

std::optional<StampedBlock> stamp_block(std::span<const float> samples, std::uint32_t channels,
                                        std::int64_t& pts_frames) {
    const std::size_t per_frame = std::max<std::uint32_t>(channels, 1);
    const std::size_t frames = samples.size() / per_frame;
    if (frames == 0) return std::nullopt;
    StampedBlock b{samples.first(frames * per_frame), static_cast<std::int64_t>(frames), pts_frames};
    pts_frames += b.frames;
    return b;
}

struct AudioSampleFeeder::State {
    std::weak_ptr<TaskQueue> queue;
    TaskQueue* main = nullptr;
    AudioDecoderOps ops;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // read and cleared on the GUI thread
    std::atomic<bool> fill_posted{false};

    // On the queue; the mutex only lets tests read these once the queue is idle.
    mutable std::mutex mutex;
    AudioHandle handle = 0;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::int64_t pts_frames = 0;
    double origin = 0;  // the pictures' origin, in stream seconds
    double shift = 0;   // the decoder's position 0 on the pictures' timeline
    std::shared_ptr<audio::PcmFeed> feed;  // the ring being filled; none while the output is rebuilt
    bool feeding = false;
    bool done = false;
    std::optional<std::pair<double, std::uint64_t>> pending_seek;
    std::vector<std::int64_t> stamps;
    // Decoded blocks not yet in the ring, each from `off` (samples) on, at `stamp` (its first frame left).
    struct Block {
        std::int64_t stamp = 0;
        std::vector<float> samples;
        std::size_t off = 0;
    };
    std::deque<Block> waiting;
    std::int64_t waiting_frames = 0;
    bool placing = false;         // the ring has a start: blocks go in by their stamps
    std::int64_t ring_frame = 0;  // the stream frame of the ring's next sample
    std::vector<float> silence;

    template <class F>
    void post_main(F f) {
        main->post([alive = alive, f = std::move(f)]() mutable {
            if (*alive) f();
        });
    }

    // The decoder's track starts `shift` seconds into the pictures' timeline.
    void take_shift() {
        shift = ops.start_secs ? track_shift(ops.start_secs(handle), origin) : 0.0;
        pts_frames = to_frames(shift);
    }
    std::int64_t to_frames(double seconds) const {
        const double f = std::isfinite(seconds) ? std::round(seconds * rate) : 0.0;
        return static_cast<std::int64_t>(std::clamp(f, -9.2e18, 9.2e18));
    }

    // The decoder goes to `seconds` on the pictures' timeline and the stamps restart at where it landed.
    void rebase(double seconds) {
        const double landed = ops.seek(handle, seconds - shift);
        const double at = std::isfinite(landed) ? landed : seconds - shift;
        pts_frames = to_frames(at + shift);
        stamps.clear();
        waiting.clear();
        waiting_frames = 0;
        placing = false;
    }

    // The ring starts at `seconds`; its first stream frame.
    std::int64_t place_at(double seconds) {
        ring_frame = to_frames(seconds);
        placing = true;
        return ring_frame;
    }

    // Puts what fits of the first waiting block in the ring at its stamp: silence up to it, nothing of
    // it before the ring's frame. True when the whole block went.
    bool place_first() {
        Block& b = waiting.front();
        const std::size_t ch = std::max<std::uint32_t>(channels, 1);
        while (b.stamp > ring_frame) {
            const auto gap = std::min<std::int64_t>(b.stamp - ring_frame, AudioSampleFeeder::kReadFrames);
            const auto n = std::min<std::int64_t>(gap, static_cast<std::int64_t>(feed->free_frames()));
            if (n <= 0) return false;
            silence.assign(static_cast<std::size_t>(n) * ch, 0.0f);
            ring_frame += static_cast<std::int64_t>(feed->push(silence));
        }
        auto left = static_cast<std::int64_t>((b.samples.size() - b.off) / ch);
        if (b.stamp < ring_frame) {
            const std::int64_t drop = std::min(left, ring_frame - b.stamp);
            b.off += static_cast<std::size_t>(drop) * ch;
            b.stamp += drop;
            left -= drop;
            waiting_frames -= drop;
        }
        if (left > 0) {
            const auto pushed = static_cast<std::int64_t>(feed->push(std::span<const float>(b.samples).subspan(b.off)));
            b.off += static_cast<std::size_t>(pushed) * ch;
            b.stamp += pushed;
            ring_frame += pushed;
            left -= pushed;
            waiting_frames -= pushed;
        }
        if (left > 0) return false;
        waiting.pop_front();
        return true;
    }
};

namespace {

bool usable_format(std::uint32_t rate, std::uint32_t channels) {
    return rate >= SessionAudioPlayer::kMinRate && rate <= SessionAudioPlayer::kMaxRate && channels >= 1 &&
           channels <= 2;
}

}  // namespace

AudioSampleFeeder::AudioSampleFeeder(std::shared_ptr<TaskQueue> queue, TaskQueue& main,
                                     std::unique_ptr<audio::AudioOutput> output, AudioDecoderOps ops)
    : state_(std::make_shared<State>()), queue_(std::move(queue)), main_(&main), output_(std::move(output)) {
    state_->queue = queue_;
    state_->main = &main;
    state_->ops = std::move(ops);
}

AudioSampleFeeder::~AudioSampleFeeder() {
    *state_->alive = false;
    output_->pause();
    output_->close();
    queue_->post([s = state_] {
        std::lock_guard lock(s->mutex);
        s->feed.reset();
        if (s->handle) s->ops.free(std::exchange(s->handle, 0));
    });
}

void AudioSampleFeeder::open(std::function<AudioHandle()> opener, double start_secs,
                             std::function<void(bool)> then, double origin_secs) {
    queue_->post([this, s = state_, opener = std::move(opener), start_secs, then = std::move(then), origin_secs] {
        std::unique_lock lock(s->mutex);
        if (!s->handle && opener) s->handle = opener();
        if (!s->handle) {
            s->post_main([then] { then(false); });
            return;
        }
        s->rate = s->ops.rate(s->handle);
        s->channels = s->ops.channels(s->handle);
        if (!usable_format(s->rate, s->channels)) {
            s->post_main([then] { then(false); });
            return;
        }
        s->origin = origin_secs;
        s->take_shift();
        if (start_secs > 0) s->rebase(start_secs);
        if (s->pending_seek) s->rebase(std::exchange(s->pending_seek, std::nullopt)->first);
        const std::uint32_t rate = s->rate, channels = s->channels;
        // `this` is alive whenever a main task runs (the alive cell says so).
        s->post_main([this, then, rate, channels] {
            reopen_output(rate, channels);
            then(output_open_);
        });
    });
}

void AudioSampleFeeder::reopen_output(std::uint32_t rate, std::uint32_t channels) {
    output_->pause();
    output_->close();
    output_open_ = false;
    auto feed = std::make_shared<audio::PcmFeed>(static_cast<std::uint16_t>(channels), rate / 2 + kReadFrames);
    feed->set_muted(muted_);
    auto opened = output_->open({rate, static_cast<std::uint16_t>(channels)},
                                [feed](float* out, std::size_t frames) { return feed->pull(out, frames); });
    if (!opened) return;
    output_open_ = true;
    out_rate_ = rate;
    base_counted_ = 0;
    started_counted_ = 0;
    feed_ = feed;
    queue_->post([s = state_, feed] {
        std::lock_guard lock(s->mutex);
        s->feed = feed;
    });
    start_if_wanted();
}

void AudioSampleFeeder::start_feeding() {
    queue_->post([s = state_] {
        {
            std::lock_guard lock(s->mutex);
            s->feeding = true;
            s->done = false;
        }
        fill(s);
    });
}

void AudioSampleFeeder::pump() {
    if (state_->fill_posted.exchange(true)) return;
    queue_->post([s = state_] {
        s->fill_posted = false;
        fill(s);
    });
}

void AudioSampleFeeder::fill(const std::shared_ptr<State>& s) {
    std::lock_guard lock(s->mutex);
    for (;;) {
        if (!s->feeding || !s->handle) return;
        if (s->placing && s->feed) {
            if (!s->waiting.empty()) {
                if (!s->place_first()) return;  // the ring is full
                continue;
            }
            if (s->done) {
                s->feed->set_runs_dry(true);  // the last sound is in: from here silence counts
                return;
            }
            if (s->feed->free_frames() < kReadFrames) return;
        } else if (s->done || s->waiting_frames >= s->rate / 2) {
            return;  // enough waits for the ring's start
        }
        std::vector<float> samples = s->ops.read(s->handle, kReadFrames);
        if (samples.empty()) {
            const std::uint8_t state = s->ops.state(s->handle);
            if (state != kAudioEnded && state != kAudioFailed) return;  // 0 or 3: at the next pump
            s->done = true;
            continue;
        }
        if (auto block = stamp_block(samples, s->channels, s->pts_frames)) {
            s->stamps.push_back(block->stamp);
            samples.resize(block->samples.size());
            s->waiting.push_back({block->stamp, std::move(samples), 0});
            s->waiting_frames += block->frames;
        }
    }
}

void AudioSampleFeeder::set_running(bool running) {
    running_ = running;
    if (!running) {
        output_->pause();
        return;
    }
    start_if_wanted();
}

void AudioSampleFeeder::start_if_wanted() {
    if (!running_ || !output_open_ || !placed_ || seeks_in_flight_ != 0 || output_->running()) return;
    if (pending_base_) {
        base_stream_ = *std::exchange(pending_base_, std::nullopt);
        base_counted_ = output_->consumed().frames;
    }
    started_counted_ = output_->consumed().frames;
    pulled_.reset();
    output_->start();
}

void AudioSampleFeeder::start_at(double seconds) {
    output_->pause();
    ++seeks_in_flight_;
    queue_->post([this, s = state_, seconds] {
        std::optional<std::int64_t> start;
        {
            std::lock_guard lock(s->mutex);
            if (s->handle && s->rate) {
                if (s->feed) s->feed->clear();  // the output is stopped
                start = s->place_at(seconds);
            }
        }
        if (start) fill(s);
        s->post_main([this, start] {
            --seeks_in_flight_;
            if (start) {
                pending_base_ = start;
                placed_ = true;
            }
            start_if_wanted();
        });
    });
}

ClockReading AudioSampleFeeder::reading(audio::SteadyTime now) const {
    if (!output_open_ || out_rate_ == 0 || output_->lost()) return {};
    if (!output_->running()) return {ClockReading::Source::Hold, 0};
    const audio::Consumed c = output_->consumed();
    // A device that stops taking sound without being reported lost would stop the clock, and the pictures
    // with it: after a while without a frame taken, the steady clock goes on instead.
    if (!pulled_ || pulled_->first != c.frames) pulled_ = std::pair{c.frames, now};
    if (now - pulled_->second > kStalledOutput) return {};
    const auto counted = static_cast<std::int64_t>(c.frames - base_counted_);
    const double rate = out_rate_;
    double heard = static_cast<double>(base_stream_ + counted) / rate - output_->latency_seconds();
    // Between callbacks the sound moves on with the wall clock, once a callback came since the start.
    if (c.last_full && c.frames > started_counted_ && now > c.at)
        heard += std::min(std::chrono::duration<double>(now - c.at).count(), output_->buffer_frames() / rate);
    return {ClockReading::Source::Output, heard};
}

void AudioSampleFeeder::seek(double seconds, std::uint64_t epoch, std::function<void(bool)> then) {
    // The ring is cleared on the queue, its producer, while the output (its consumer) is stopped; it is
    // placed again at the epoch's anchor.
    output_->pause();
    ++seeks_in_flight_;
    placed_ = false;
    queue_->post([this, s = state_, seconds, epoch, then = std::move(then)] {
        bool applied = false;
        {
            std::lock_guard lock(s->mutex);
            if (s->handle) {
                if (s->feed) {
                    s->feed->clear();
                    s->feed->set_runs_dry(false);
                }
                s->rebase(seconds);
                s->done = false;
                applied = true;
            } else {
                s->pending_seek = {seconds, epoch};
            }
        }
        if (applied) fill(s);
        s->post_main([this, then, applied] {
            --seeks_in_flight_;
            start_if_wanted();
            then(applied);
        });
    });
}

void AudioSampleFeeder::switch_track(std::int64_t stream, double at_secs, std::function<void(bool)> then) {
    output_->pause();
    ++seeks_in_flight_;
    queue_->post([this, s = state_, stream, at_secs, then = std::move(then)] {
        std::unique_lock lock(s->mutex);
        const auto finish = [this, s, then](bool ok, std::uint32_t rate, std::uint32_t channels, bool rebuild,
                                            std::int64_t start = 0) {
            s->post_main([this, then, ok, rate, channels, rebuild, start] {
                --seeks_in_flight_;
                if (ok) {
                    pending_base_ = start;
                    placed_ = true;
                }
                if (rebuild) reopen_output(rate, channels);
                start_if_wanted();
                then(ok && output_open_);
            });
        };
        if (!s->handle || stream < 0 || !s->ops.set_track(s->handle, static_cast<std::uint64_t>(stream))) {
            finish(false, 0, 0, false);
            return;
        }
        const std::uint32_t rate = s->ops.rate(s->handle);
        const std::uint32_t channels = s->ops.channels(s->handle);
        if (!usable_format(rate, channels)) {
            s->done = true;
            finish(false, 0, 0, false);
            return;
        }
        const bool rebuild = rate != s->rate || channels != s->channels;
        s->rate = rate;
        s->channels = channels;
        s->take_shift();  // the new track may start elsewhere
        if (rebuild) s->feed.reset();  // a new ring comes with the new format
        else if (s->feed) s->feed->clear();
        s->rebase(at_secs);
        const std::int64_t start = s->place_at(at_secs);  // the sound goes on where the clock is
        s->done = false;
        lock.unlock();
        if (!rebuild) fill(s);
        finish(true, rate, channels, rebuild, start);
    });
}

void AudioSampleFeeder::current_track(std::function<void(std::optional<std::int64_t>)> then) {
    queue_->post([s = state_, then = std::move(then)] {
        std::optional<std::int64_t> stream;
        {
            std::lock_guard lock(s->mutex);
            if (s->handle) {
                const std::int64_t i = s->ops.stream_index(s->handle);
                if (i >= 0) stream = i;
            }
        }
        s->post_main([then, stream] { then(stream); });
    });
}

void AudioSampleFeeder::set_muted(bool muted) {
    muted_ = muted;
    if (feed_) feed_->set_muted(muted);
}

void AudioSampleFeeder::stop() {
    running_ = false;
    output_->pause();
    queue_->post([s = state_] {
        std::lock_guard lock(s->mutex);
        s->feeding = false;
        s->done = true;
    });
}

std::int64_t AudioSampleFeeder::pts_frames() const {
    std::lock_guard lock(state_->mutex);
    return state_->pts_frames;
}
std::uint32_t AudioSampleFeeder::rate() const {
    std::lock_guard lock(state_->mutex);
    return state_->rate;
}
std::uint32_t AudioSampleFeeder::channels() const {
    std::lock_guard lock(state_->mutex);
    return state_->channels;
}
bool AudioSampleFeeder::done() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
}
std::int64_t AudioSampleFeeder::ring_frame() const {
    std::lock_guard lock(state_->mutex);
    return state_->ring_frame;
}
std::vector<std::int64_t> AudioSampleFeeder::stamps() const {
    std::lock_guard lock(state_->mutex);
    return state_->stamps;
}

}  // namespace kz::playback

/*
 * Moves decoded sound into a ring that the audio output's callback drains, counting the position
 * in frames. Tasks on the queue work the decoder and fill or clear the ring; the GUI thread keeps
 * the output, the running and mute flags and the count of seeks, and gets results back through
 * post_main. A caller opens, starts feeding, sets the output running and pumps to keep the ring
 * full. Seeks and track switches pause the output, do their work on the queue, and let the output
 * start again when the last of them has finished.
 */
#include "shell/players/audio_sample_feeder.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kz::shell {

// Cuts the samples to whole frames and advances the caller's position by them. Seven stereo
// samples at position 100 give a block of 3 frames stamped 100, the odd sample is left out, and
// the next stamp is 103. Zero channels count as one, which avoids a division by zero.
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
    // 0 while no decoder is open.
    bridge::AudioHandle handle = 0;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::int64_t pts_frames = 0;
    std::shared_ptr<audio::PcmFeed> feed;  // the ring being filled; none while the output is rebuilt
    bool feeding = false;
    // Holds off further reads until a seek, a track switch or start_feeding clears it.
    bool done = false;
    // A seek that came before there was a decoder; a later one replaces it, and open() applies it.
    std::optional<std::pair<double, std::uint64_t>> pending_seek;
    // Grows by one stamp for each block pushed since the last rebase.
    std::vector<std::int64_t> stamps;

    template <class F>
    void post_main(F f) {
        // The flag is tested when the task runs, not when it is posted. The destructor clears it
        // on the same thread, so the feeder cannot go away between the test and the call.
        main->post([alive = alive, f = std::move(f)]() mutable {
            if (*alive) f();
        });
    }

    // The decoder goes to `seconds` and the stamps restart at where it landed.
    void rebase(double seconds) {
        const double landed = ops.seek(handle, seconds);
        // A result that is not finite says nothing about where the decoder landed, so the
        // requested time is used.
        const double at = std::isfinite(landed) ? landed : seconds;
        // Uses the current rate, which must be stored first: 1.5 s at 48000 Hz is frame 72000. The
        // upper bound lies just below the largest int64, so the cast cannot overflow.
        pts_frames = static_cast<std::int64_t>(std::clamp(at * rate, 0.0, 9.2e18));
        stamps.clear();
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

// The output is closed first, as its callback pulls from the ring. The decoder is freed on the
// queue, behind the tasks already posted that may use it, and that task holds the state itself
// because the feeder will be gone.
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

// `then` runs on the main queue, with false when there is no decoder, the format is unusable or
// the output does not open. A decoder that is already open is kept and the opener is not called.
void AudioSampleFeeder::open(std::function<bridge::AudioHandle()> opener, double start_secs,
                             std::function<void(bool)> then) {
    queue_->post([this, s = state_, opener = std::move(opener), start_secs, then = std::move(then)] {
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
        if (start_secs > 0) s->rebase(start_secs);
        // Applied after start_secs, so a seek made before the open wins.
        if (s->pending_seek) s->rebase(std::exchange(s->pending_seek, std::nullopt)->first);
        const std::uint32_t rate = s->rate, channels = s->channels;
        // `this` is alive whenever a main task runs (the alive cell says so).
        s->post_main([this, then, rate, channels] {
            reopen_output(rate, channels);
            then(output_open_);
        });
    });
}

// Builds a new ring and output for the format. The callback shares ownership of its ring, so the
// ring lives as long as the output may pull from it.
void AudioSampleFeeder::reopen_output(std::uint32_t rate, std::uint32_t channels) {
    output_->pause();
    output_->close();
    output_open_ = false;
    // Half a second plus one read. As fill() goes on while a whole read fits, at 48000 Hz it aims
    // for at least 24000 frames waiting.
    auto feed = std::make_shared<audio::PcmFeed>(static_cast<std::uint16_t>(channels), rate / 2 + kReadFrames);
    // Set before the output opens, so that a muted feeder lets no sound through at the change.
    feed->set_muted(muted_);
    auto opened = output_->open({rate, static_cast<std::uint16_t>(channels)},
                                [feed](float* out, std::size_t frames) { return feed->pull(out, frames); });
    if (!opened) return;
    output_open_ = true;
    feed_ = feed;
    // The queue gets the ring only after the output has opened, and no fill follows here: the new
    // ring waits for the next task that fills.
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
    // At most one pump task waits at a time, so frequent calls do not pile up behind a slow
    // decode.
    if (state_->fill_posted.exchange(true)) return;
    queue_->post([s = state_] {
        // Cleared before the fill, so that a pump arriving during it posts another.
        s->fill_posted = false;
        fill(s);
    });
}

// Runs on the queue and takes the mutex itself, so callers must not hold it.
void AudioSampleFeeder::fill(const std::shared_ptr<State>& s) {
    std::lock_guard lock(s->mutex);
    // Room for a whole read is checked first, so that a block need not be split or dropped.
    while (s->feeding && !s->done && s->handle && s->feed && s->feed->free_frames() >= kReadFrames) {
        std::vector<float> samples = s->ops.read(s->handle, kReadFrames);
        if (samples.empty()) {
            const std::uint8_t state = s->ops.state(s->handle);
            if (state == bridge::kAudioEnded || state == bridge::kAudioFailed) {
                s->done = true;
                // With no more sound to come, an empty ring is the expected end and not a
                // shortage.
                s->feed->set_runs_dry(true);
            }
            return;  // 0 or 3: try again at the next pump
        }
        if (auto block = stamp_block(samples, s->channels, s->pts_frames)) {
            s->stamps.push_back(block->stamp);
            s->feed->push(block->samples);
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

// Called whenever one of its conditions may have become true; the running() test keeps a second
// call from starting the output twice.
void AudioSampleFeeder::start_if_wanted() {
    if (running_ && output_open_ && seeks_in_flight_ == 0 && !output_->running()) output_->start();
}

void AudioSampleFeeder::seek(double seconds, std::uint64_t epoch, std::function<void(bool)> then) {
    // The ring is cleared on the queue, its producer, while the output (its consumer) is stopped.
    output_->pause();
    // Counted, not flagged: after two quick seeks the first completion leaves 1 and the output
    // stays paused, and the second leaves 0 and starts it.
    ++seeks_in_flight_;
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
        // Outside the lock that fill() takes, and ahead of the completion, so that the output
        // restarts with new sound in the ring where there is some.
        if (applied) fill(s);
        s->post_main([this, then, applied] {
            --seeks_in_flight_;
            start_if_wanted();
            then(applied);
        });
    });
}

// Reports true only when the decoder took the track, its format is usable and the output is open.
void AudioSampleFeeder::switch_track(std::int64_t stream, double at_secs, std::function<void(bool)> then) {
    output_->pause();
    ++seeks_in_flight_;
    queue_->post([this, s = state_, stream, at_secs, then = std::move(then)] {
        std::unique_lock lock(s->mutex);
        const auto finish = [this, s, then](bool ok, std::uint32_t rate, std::uint32_t channels, bool rebuild) {
            s->post_main([this, then, ok, rate, channels, rebuild] {
                // Lowered first, because reopen_output ends in start_if_wanted, which would refuse
                // while this switch still counted.
                --seeks_in_flight_;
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
        // Going from 44100 to 48000 Hz needs a new output and ring; with the same format both stay
        // and the ring is just emptied.
        const bool rebuild = rate != s->rate || channels != s->channels;
        s->rate = rate;
        s->channels = channels;
        if (rebuild) s->feed.reset();  // a new ring comes with the new format
        else if (s->feed) s->feed->clear();
        // Has to follow the new rate, which turns seconds into frames.
        s->rebase(at_secs);
        s->done = false;
        // fill() locks the same mutex, which is not recursive, and would deadlock here.
        lock.unlock();
        if (!rebuild) fill(s);
        finish(true, rate, channels, rebuild);
    });
}

// Answers on the main queue, with none when no decoder is open or its stream index is negative.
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
    // Kept as well as passed on, because a ring made later takes its setting from here.
    muted_ = muted;
    if (feed_) feed_->set_muted(muted);
}

// The output pauses at once, while reading ends when the queue reaches this task. The decoder
// stays open until the feeder is destroyed.
void AudioSampleFeeder::stop() {
    running_ = false;
    output_->pause();
    queue_->post([s = state_] {
        std::lock_guard lock(s->mutex);
        s->feeding = false;
        s->done = true;
    });
}

// The stamp the next block will get, which is ahead of what has been heard. The call waits while a
// queue task holds the mutex, even through a decode.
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
std::vector<std::int64_t> AudioSampleFeeder::stamps() const {
    std::lock_guard lock(state_->mutex);
    return state_->stamps;
}

}  // namespace kz::shell

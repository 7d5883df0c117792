/*
 * Plays a session's sound: a decoder works on its own queue, its answers come back through the
 * main queue, and the output device pulls the samples from a feed. Opening leads to finish_open,
 * which starts a chain of quarter-second reads; on_read pushes each block and asks for more until
 * enough is ahead. The position is the schedule's epoch plus what the device has played since
 * base_frames_. A seek or track switch empties the schedule and raises seek_gen_, by which late
 * answers are told from current ones. Once failed_ is set nothing here clears it, and the player
 * stays silent.
 */
#include "playback/session_audio_player.h"

#include <algorithm>
#include <span>

#include "audio/switch_policy.h"

namespace kz::playback {

using audio::AudioSwitchPolicy;

// --- OwnedAudioDecoder ---

OwnedAudioDecoder::OwnedAudioDecoder(std::shared_ptr<TaskQueue> queue, TaskQueue& main, AudioDecoderOps ops)
    : shared_(std::make_shared<Shared>(Shared{std::move(ops), 0})), queue_(std::move(queue)), main_(&main) {}

OwnedAudioDecoder::~OwnedAudioDecoder() {
    // The handle is freed on the queue that uses it, not on the destroying thread. The task holds
    // the shared record, so jobs and the free can run after this object is gone; the exchange
    // leaves 0 behind, so the handle is not freed twice.
    queue_->post([shared = shared_] {
        if (shared->handle) shared->ops.free(std::exchange(shared->handle, 0));
    });
}

void OwnedAudioDecoder::open(std::function<AudioHandle()> opener, std::function<void(Opened)> then) {
    queue_->post([shared = shared_, main = main_, opener = std::move(opener), then = std::move(then)] {
        // A handle that is already open is kept, and its format is reported again without calling
        // the opener.
        if (!shared->handle && opener) shared->handle = opener();
        const AudioHandle h = shared->handle;
        Opened o = h ? Opened{true, shared->ops.rate(h), shared->ops.channels(h), shared->ops.stream_index(h)}
                     : Opened{};
        main->post([then, o] { then(o); });
    });
}

void OwnedAudioDecoder::read(std::uint32_t frames, std::function<void(std::vector<float>, std::uint8_t)> then) {
    queue_->post([shared = shared_, main = main_, frames, then = std::move(then)] {
        const AudioHandle h = shared->handle;
        std::vector<float> samples = h ? shared->ops.read(h, frames) : std::vector<float>{};
        // Asked in the same job as the read, so the state belongs to these samples and no other
        // job's result. Without a handle the answer is empty and failed.
        const std::uint8_t state = h ? shared->ops.state(h) : kAudioFailed;
        main->post([then, samples = std::move(samples), state]() mutable { then(std::move(samples), state); });
    });
}

void OwnedAudioDecoder::set_track(std::int64_t stream, std::function<void(Opened)> then) {
    queue_->post([shared = shared_, main = main_, stream, then = std::move(then)] {
        const AudioHandle h = shared->handle;
        Opened o;
        if (h && stream >= 0) {
            o.ok = shared->ops.set_track(h, static_cast<std::uint64_t>(stream));
            // Read back even when the switch was refused, so the answer describes the track the
            // decoder holds now and not the one asked for.
            o.rate = shared->ops.rate(h);
            o.channels = shared->ops.channels(h);
            o.stream = shared->ops.stream_index(h);
        }
        main->post([then, o] { then(o); });
    });
}

void OwnedAudioDecoder::seek(double seconds, std::function<void(double)> then) {
    queue_->post([shared = shared_, main = main_, seconds, then = std::move(then)] {
        const AudioHandle h = shared->handle;
        const double landed = h ? shared->ops.seek(h, seconds) : seconds;
        main->post([then, landed] { then(landed); });
    });
}

// --- SessionAudioPlayer ---

namespace {

constexpr int kMostAhead = 2;  // reads go on while in flight + reading is at most this: three buffers
// The feed holds a second: three quarter-second buffers and what the device has not taken yet.
std::size_t feed_frames(std::uint32_t rate) { return rate; }

}  // namespace

std::shared_ptr<SessionAudioPlayer> SessionAudioPlayer::create(std::uint64_t session, bool muted,
                                                               SessionAudioDeps deps) {
    // Opening is a second step because weak_from_this gives a usable pointer only once a
    // shared_ptr owns the object, which is not yet so in the constructor.
    std::shared_ptr<SessionAudioPlayer> player(new SessionAudioPlayer(session, muted, std::move(deps)));
    player->begin_open();
    return player;
}

// Members are initialised in the order the class declares them, whatever the order here. output_
// and decoder_ take their parts out of `deps`, so they must be declared before deps_, which takes
// the rest.
SessionAudioPlayer::SessionAudioPlayer(std::uint64_t session, bool muted, SessionAudioDeps deps)
    : session_(session),
      output_(std::move(deps.output)),
      decoder_(deps.decoder_queue, *deps.main, std::move(deps.ops)),
      deps_(std::move(deps)),
      muted_(muted) {
    if (!deps_.now) deps_.now = [] { return std::chrono::steady_clock::now(); };
}

SessionAudioPlayer::~SessionAudioPlayer() {
    // The callback reads the feed: the device goes first.
    if (output_) output_->close();
}

void SessionAudioPlayer::say(std::string_view text) const {
    if (deps_.trace) deps_.trace("session audio " + std::to_string(session_) + ": " + std::string(text));
}

// An empty `why` latches the failure without a warning, as finish_open does when the decoder did
// not open.
void SessionAudioPlayer::fail(std::string_view why) {
    failed_ = true;
    if (!why.empty() && deps_.warn) deps_.warn("session audio " + std::to_string(session_) + ": " + std::string(why));
}

void SessionAudioPlayer::begin_open() {
    // The answer holds a weak pointer, so a slow open does not keep a released player alive.
    decoder_.open(deps_.open, [weak = weak_from_this()](OwnedAudioDecoder::Opened o) {
        if (auto self = weak.lock()) self->finish_open(o);
    });
}

bool SessionAudioPlayer::open_output(audio::Format format, std::unique_ptr<audio::PcmFeed>& feed) {
    // The callback keeps the feed's bare address. Moving the unique_ptr leaves that address valid,
    // but the feed must outlive the device's use of it.
    audio::PcmFeed* f = feed.get();
    auto opened = output_->open(format, [f](float* out, std::size_t frames) { return f->pull(out, frames); });
    if (!opened) {
        if (deps_.warn) deps_.warn("session audio " + std::to_string(session_) + ": no sound: " + opened.error());
        return false;
    }
    return true;
}

void SessionAudioPlayer::finish_open(OwnedAudioDecoder::Opened o) {
    // stop may have been called while the decoder was opening; no device must be opened then.
    if (failed_) return;
    // Rates outside the range would make a quarter-second read huge or empty.
    if (!o.ok || o.rate < kMinRate || o.rate > kMaxRate || (o.channels != 1 && o.channels != 2)) {
        fail(o.ok ? "unusable format: " + std::to_string(o.rate) + " Hz, " + std::to_string(o.channels) + " channels"
                  : std::string());
        return;
    }
    auto feed = std::make_unique<audio::PcmFeed>(static_cast<std::uint16_t>(o.channels), feed_frames(o.rate));
    // A set_muted call made before the open had no feed to reach, so the stored flag is applied
    // before the device is opened.
    feed->set_muted(muted_);
    if (!open_output({o.rate, static_cast<std::uint16_t>(o.channels)}, feed)) {
        say("graph failed");
        failed_ = true;  // the session plays on without sound; the core sees code 5
        return;
    }
    feed_ = std::move(feed);
    output_open_ = true;
    rate_ = o.rate;
    channels_ = o.channels;
    // The output's count need not be 0 here; positions are measured from this mark.
    base_frames_ = output_->consumed().frames;
    opened_ = true;
    if (o.stream >= 0) active_stream_ = o.stream;
    // A seek made before the open replaces the start from 0. Reads and the device then wait for
    // the decoder's answer in on_seek.
    if (!pending_seek_) {
        top_up();
        if (!paused_) start_node();
        return;
    }
    apply_seek(*std::exchange(pending_seek_, std::nullopt));
}

// Each mark is the feed's total of pushed frames after one block, so a block counts until its last
// frame is pulled. With marks at 12,000, 24,000 and 36,000 and 12,500 frames pulled, two blocks
// are in flight.
int SessionAudioPlayer::in_flight() {
    if (!feed_) return 0;
    const std::uint64_t played = feed_->pulled_frames();
    while (!marks_.empty() && marks_.front() <= played) marks_.pop_front();
    return static_cast<int>(marks_.size());
}

void SessionAudioPlayer::top_up() {
    if (!opened_ || failed_) return;
    // reprime ends in a seek, whose answer calls top_up again, so reads for the old schedule are
    // not started here.
    if (output_open_ && output_->lost()) {
        reprime("device/format change");
        return;
    }
    if (source_drained_ || switching_) return;
    // From an empty schedule the sum goes 0, 1, 2 and three reads are asked for; at 3 the loop
    // stops. Reads not yet answered count too, or repeated calls would pile up more of them.
    while (in_flight() + reading_ <= kMostAhead) {
        ++reading_;
        const std::uint32_t frames = rate_ / 4;  // a quarter of a second: 12,000 frames at 48 kHz
        decoder_.read(frames, [weak = weak_from_this(), gen = seek_gen_](std::vector<float> samples,
                                                                         std::uint8_t state) {
            if (auto self = weak.lock()) self->on_read(std::move(samples), state, gen);
        });
    }
}

void SessionAudioPlayer::on_read(std::vector<float> samples, std::uint8_t state, std::uint64_t gen) {
    // A read of an older schedule was not counted in this one's reads.
    if (gen != seek_gen_ || failed_) return;
    // stop_node has set the count to 0 for the reads of older schedules, so only current ones may
    // lower it.
    --reading_;
    if (state == kAudioFailed) {
        failed_ = true;
        return;
    }
    if (samples.empty()) {
        // A stall asks again at once. The retries end when the decoder answers with samples, the
        // end or a failure.
        if (state == kAudioStalled) {
            rebuffering_ = true;
            top_up();
            return;
        }
        // An empty block in any state but failed or stalled is taken as the end of the sound.
        source_drained_ = true;
        feed_->set_runs_dry(true);  // past the end the clock runs on
        return;
    }
    rebuffering_ = false;
    if (channels_ == 0 || samples.size() < channels_) {
        fail("a read of " + std::to_string(samples.size()) + " samples for " + std::to_string(channels_) +
             " channels");
        return;
    }
    const std::size_t frames = samples.size() / channels_;  // an odd sample out is dropped
    feed_->push(std::span<const float>(samples.data(), frames * channels_));
    // Taken after the push, so the mark lies at this block's end.
    marks_.push_back(feed_->pushed_frames());
    top_up();
}

// The first value is the state: 0 not open yet, 1 playing, 2 paused, 3 filling or switching, 4
// played to the end, 5 failed. The order of the tests matters, since failure outranks all the
// others and a switch holds the position still while the schedule is empty.
AudioSample SessionAudioPlayer::sample() {
    if (failed_) return {5, epoch_};
    if (!opened_) return {0, 0};
    if (switching_) return {3, switch_playhead_};
    const audio::Consumed c = output_->consumed();
    // The counts are unsigned: a count below the base would wrap round to a huge position, so it
    // gives 0. With a base of 48,000 and 96,000 consumed, 48,000 frames belong to this schedule,
    // one second at 48 kHz before heard_seconds allows for the device's delay.
    const std::uint64_t frames = c.frames >= base_frames_ ? c.frames - base_frames_ : 0;
    const bool advancing = output_->running() && c.last_full && frames > 0;
    const double elapsed = audio::heard_seconds(frames, rate_, output_->latency_seconds(), output_->buffer_frames(),
                                                advancing, deps_.now() - c.at);
    const double position = epoch_ + elapsed;
    if (rebuffering_ && !source_drained_) return {3, position};
    // A schedule begun (a seek, a switch) whose sound is not heard yet: still filling. The core's picture
    // waits for the sound after a seek and must not start before it.
    if (!paused_ && !source_drained_ && !(elapsed > 0)) return {3, position};
    // The last read may be done while blocks still wait in the feed, so the end is reported when
    // those are pulled too.
    if (!source_drained_ || in_flight() != 0) return {static_cast<std::uint8_t>(paused_ ? 2 : 1), position};
    return {4, position};
}

void SessionAudioPlayer::start_node() {
    if (output_open_) output_->start();
}

// Drops what is scheduled; the position starts again from the new schedule's epoch.
void SessionAudioPlayer::stop_node() {
    output_->pause();
    if (feed_) feed_->clear();
    marks_.clear();
    // Read after the pause, so that what the old schedule played up to then is left out of the new
    // position.
    base_frames_ = output_->consumed().frames;
    // Reads already asked for will still be answered. Whoever calls this must also raise
    // seek_gen_, as apply_seek and switch_track do; otherwise a late answer would take the count
    // below 0 and push old sound into the new schedule.
    reading_ = 0;
    source_drained_ = false;
    rebuffering_ = false;
}

void SessionAudioPlayer::apply_seek(double seconds) {
    stop_node();
    const std::uint64_t gen = ++seek_gen_;
    // Until the decoder answers, the position is where the seek goes, not where the old schedule was.
    epoch_ = seconds;
    decoder_.seek(seconds, [weak = weak_from_this(), gen](double landed) {
        if (auto self = weak.lock()) self->on_seek(landed, gen);
    });
}

void SessionAudioPlayer::on_seek(double landed, std::uint64_t gen) {
    // Of several quick seeks, the last one's answer sets the position; the earlier answers stop
    // here.
    if (gen != seek_gen_ || failed_) return;
    epoch_ = landed;
    top_up();
    // The device may start before the first block arrives; sample reports filling until something
    // is heard.
    if (!paused_) start_node();
}

void SessionAudioPlayer::switch_track(std::int64_t ff_stream, std::function<void(bool)> then) {
    switch (AudioSwitchPolicy::entry(opened_, failed_, switching_, active_stream_, ff_stream)) {
        case AudioSwitchPolicy::Entry::Refuse: then(false); return;
        case AudioSwitchPolicy::Entry::ConfirmNoOp: then(true); return;
        case AudioSwitchPolicy::Entry::Proceed: break;
    }
    // Taken before the switch begins: afterwards sample would answer from switch_playhead_, and
    // stop_node resets the base that the position is measured from.
    const double playhead = sample().seconds;
    const std::optional<std::int64_t> old = active_stream_;
    switching_ = true;
    switch_playhead_ = playhead;
    // This makes reads under way stale. The answer also compares the number, since a seek made
    // during the switch raises it again.
    const std::uint64_t gen = ++seek_gen_;
    stop_node();
    decoder_.set_track(ff_stream, [weak = weak_from_this(), gen, playhead, old,
                                   then = std::move(then)](OwnedAudioDecoder::Opened answer) {
        auto self = weak.lock();
        // The caller gets its answer even when the player is gone or has failed meanwhile.
        if (!self || self->failed_) {
            then(false);
            return;
        }
        self->on_switched(answer, gen, playhead, old, then);
    });
}

void SessionAudioPlayer::on_switched(OwnedAudioDecoder::Opened answer, std::uint64_t gen, double playhead,
                                     std::optional<std::int64_t> old_stream, std::function<void(bool)> then) {
    const std::optional<std::int64_t> actual = answer.stream >= 0 ? std::optional(answer.stream) : std::nullopt;
    // The output is adapted only after the decoder has changed track; a refusal leaves device and
    // format alone.
    const bool reconciled = answer.ok && reconcile_format(answer.rate, answer.channels);
    const auto d = AudioSwitchPolicy::commit(answer.ok, reconciled, gen == seek_gen_, actual);
    if (d.roll_back) {
        // switching_ stays set through the rollback, so no reads start while the decoder is
        // between tracks.
        roll_back_switch(playhead, gen, old_stream, std::move(then));
        return;
    }
    if (answer.ok) {
        say("switched to stream " + std::to_string(answer.stream) + " @ " + std::to_string(answer.rate) + " Hz");
    } else {
        say("track switch refused — keeping the old track");
    }
    if (d.new_active_stream) active_stream_ = d.new_active_stream;
    // Must come before top_up, which does nothing while a switch is under way.
    switching_ = false;
    if (d.seek_to_playhead) {
        apply_seek(playhead);
    } else {
        top_up();  // a seek that came meanwhile set the schedule; it only waited for the switch
    }
    then(d.report_ok.value_or(false));
}

void SessionAudioPlayer::roll_back_switch(double playhead, std::uint64_t gen, std::optional<std::int64_t> old_stream,
                                          std::function<void(bool)> then) {
    say("switch format rebuild failed — rolling back");
    // Without a known old stream there is nothing to return to, so the player fails.
    if (!old_stream) {
        failed_ = true;
        switching_ = false;
        then(false);
        return;
    }
    // The decoder already stands on the new track, so the old one has to be opened again. Its
    // answer goes through reconcile_format once more, which returns at once if the old format was
    // put back.
    decoder_.set_track(*old_stream, [weak = weak_from_this(), gen, playhead,
                                     then = std::move(then)](OwnedAudioDecoder::Opened answer) {
        auto self = weak.lock();
        if (!self || self->failed_) {
            then(false);
            return;
        }
        const std::optional<std::int64_t> actual = answer.stream >= 0 ? std::optional(answer.stream) : std::nullopt;
        const bool reconciled = answer.ok && self->reconcile_format(answer.rate, answer.channels);
        const auto d = AudioSwitchPolicy::rollback(true, answer.ok, reconciled, gen == self->seek_gen_, actual);
        self->switching_ = false;
        if (d.latch_failed) {
            self->failed_ = true;
        } else {
            if (d.new_active_stream) self->active_stream_ = d.new_active_stream;
            if (d.seek_to_playhead) {
                self->apply_seek(playhead);
            } else {
                self->top_up();
            }
        }
        then(d.report_ok.value_or(false));
    });
}

// Adapts the output to another track's format by reopening it; on failure the old format is put back,
// so the old track can play after the rollback.
bool SessionAudioPlayer::reconcile_format(std::uint32_t rate, std::uint32_t channels) {
    // output_open_ is part of the test: after a failed reopen the stored format still matches, but
    // the device has to be opened again.
    if (rate == rate_ && channels == channels_ && output_open_) return true;
    if (rate < kMinRate || rate > kMaxRate || (channels != 1 && channels != 2)) return false;
    auto feed = std::make_unique<audio::PcmFeed>(static_cast<std::uint16_t>(channels), feed_frames(rate));
    feed->set_muted(muted_);
    if (!open_output({rate, static_cast<std::uint16_t>(channels)}, feed)) {
        // feed_ still holds the old feed here, because the new one is moved in only after its
        // device opened. If this fails as well, output_open_ is false and start_node does nothing.
        output_open_ = feed_ && open_output({rate_, static_cast<std::uint16_t>(channels_)}, feed_);
        base_frames_ = output_->consumed().frames;
        return false;
    }
    // The old feed takes its count with it, so the total is brought up to date before the feed is
    // replaced.
    underruns_ += feed_ ? feed_->underruns() : 0;
    feed_ = std::move(feed);  // the old feed's device is closed
    output_open_ = true;
    rate_ = rate;
    channels_ = channels;
    base_frames_ = output_->consumed().frames;
    return true;
}

void SessionAudioPlayer::reprime(std::string_view reason) {
    if (!opened_ || failed_) return;
    const double position = sample().seconds;  // before a reopen resets the output's count
    if (!output_open_ || output_->lost()) {
        // The same feed serves the reopened device; the seek at the end empties it and fills it
        // again from the position last heard.
        output_open_ = open_output({rate_, static_cast<std::uint16_t>(channels_)}, feed_);
        if (!output_open_) {
            say("engine restart failed after " + std::string(reason));
            failed_ = true;
            return;
        }
        base_frames_ = output_->consumed().frames;
    }
    say("repriming after " + std::string(reason));
    apply_seek(position);
}

void SessionAudioPlayer::stop() {
    // Latching this makes answers still on their way end without touching the closed output.
    failed_ = true;
    output_->pause();
    output_->close();
    output_open_ = false;
}

void SessionAudioPlayer::pause() {
    paused_ = true;
    // Before the open the flag is enough, since finish_open and on_seek read it. The feed and the
    // marks are kept, so resume goes on from the same place without a seek.
    if (opened_) output_->pause();
}

void SessionAudioPlayer::resume() {
    paused_ = false;
    if (opened_ && !failed_) start_node();
}

void SessionAudioPlayer::seek(double seconds) {
    if (failed_) return;
    if (opened_) {
        // During a track switch this raises seek_gen_, so the switch can tell that a newer
        // position was asked for.
        apply_seek(seconds);
        return;
    }
    // The latest seek made before the open replaces earlier ones.
    pending_seek_ = seconds;
}

void SessionAudioPlayer::set_muted(bool muted) {
    // Kept beside the feed's own setting because a format change makes a new feed, which takes its
    // muting from here.
    muted_ = muted;
    if (feed_) feed_->set_muted(muted);
}

}  // namespace kz::playback

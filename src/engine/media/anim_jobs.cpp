// Bringing an animation's frames in off the main thread: the full decode of an animated image and the
// frame stream of a motion photo's clip, each started with an intent (prepare, play, step), polled
// once per tick without blocking, and dropped when stale (another generation, a rebuilt ring, or
// another item on screen). A prepare decode starts 250 ms after the item was presented, so flipping
// through a folder starts none. A clip streamed ahead stops after its first frames (MotionGate) until
// play or a frame step lets the rest come, and frames decoded ahead are charged to the ring's budget.
//
// Writes: media.anim_decode, anim_stream, anim_generation, prepared, prepared_bytes_counted,
// motion_bytes_counted, hint_item, the ring's external bytes (through sync_stash_external) and its slots
// (fit_ring_to_budget), and what install_animation, end_motion_hold and the playback write.

#include "engine/media/anim_jobs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "decode/decoder_fault.h"
#include "decode/ffmpeg/ff_plugin.h"
#include "decode/ffmpeg/video_producer.h"
#include "engine/app_core.h"

namespace kz::engine {
namespace {

namespace motion = decode::ffmpeg::motion;
using decode::animation::Animation;

constexpr Duration kPrepareDelay = std::chrono::milliseconds(250);
constexpr std::uint32_t kMaxMotionSide = 1440;

// Raises the job's flag when the engine stops its workers (at exit).
CancelFlag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace

std::shared_ptr<MotionGate> MotionGate::open_gate() {
    auto gate = std::make_shared<MotionGate>(0, 0);
    gate->open();
    return gate;
}

void MotionGate::open() {
    {
        std::lock_guard lock(mu_);
        open_ = true;
    }
    cv_.notify_all();
}

void MotionGate::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool MotionGate::after_frame(std::uint64_t frame_bytes, const std::atomic<bool>& cancel) {
    count_frame(frame_bytes);
    return wait_for_room(frame_bytes, cancel);
}

void MotionGate::count_frame(std::uint64_t frame_bytes) {
    std::lock_guard lock(mu_);
    ++frames_;
    ++passed_;
    bytes_ += frame_bytes;
}

bool MotionGate::wait_for_room(std::uint64_t frame_bytes, const std::atomic<bool>& cancel) {
    std::unique_lock lock(mu_);
    const auto held = [&] {
        if (open_ || closed_ || cancel.load(std::memory_order_acquire)) return false;
        return frames_ >= frame_limit_ || (byte_limit_ - std::min(byte_limit_, bytes_)) < frame_bytes;
    };
    // The cancel flag is raised without telling the gate (at exit): look at it now and then.
    while (held()) {
        waiting_ = true;  // only while really held: the engine reads it as "nothing more comes for now"
        cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    waiting_ = false;
    return !closed_ && !cancel.load(std::memory_order_acquire);
}

void MotionGate::release(std::size_t frames, std::uint64_t bytes) {
    {
        std::lock_guard lock(mu_);
        frames_ -= std::min(frames_, frames);
        bytes_ -= std::min(bytes_, bytes);
    }
    cv_.notify_all();
}

void MotionGate::set_limits(std::size_t frames, std::uint64_t bytes) {
    {
        std::lock_guard lock(mu_);
        frame_limit_ = frames;
        byte_limit_ = bytes;
    }
    cv_.notify_all();
}

void MotionGate::set_room(std::uint64_t bytes) {
    {
        std::lock_guard lock(mu_);
        room_ = bytes;
    }
    cv_.notify_all();
}

void MotionGate::set_grant(std::uint64_t bytes) {
    {
        std::lock_guard lock(mu_);
        grant_ = bytes;
    }
    cv_.notify_all();
}

bool MotionGate::admit(std::uint64_t frame_bytes, const std::atomic<bool>& cancel) {
    std::unique_lock lock(mu_);
    for (;;) {
        if (closed_ || cancel.load(std::memory_order_acquire)) return false;
        const std::uint64_t need = bytes_ > UINT64_MAX - frame_bytes ? UINT64_MAX : bytes_ + frame_bytes;
        if (need > room_) {
            if (!refusal_) refusal_ = Refusal{need, room_};
            return false;
        }
        if (need <= grant_) return true;
        // The cancel flag is raised without telling the gate (at exit): look at it now and then.
        cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
}

std::optional<MotionGate::Refusal> MotionGate::refusal() const {
    std::lock_guard lock(mu_);
    return refusal_;
}

std::size_t MotionGate::frames_passed() const {
    std::lock_guard lock(mu_);
    return passed_;
}

bool MotionGate::is_open() const {
    std::lock_guard lock(mu_);
    return open_;
}

bool MotionGate::waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
}

std::size_t MotionGate::frames_sent() const {
    std::lock_guard lock(mu_);
    return frames_;
}

void ImageStream::stop() {
    if (cancel) cancel->store(true);
    if (gate) gate->close();
}

void AnimStream::stop() {
    if (cancel) cancel->store(true);
    if (gate) gate->close();
}

StreamMsg StreamMsg::from_chunk(motion::MotionChunk chunk) {
    return std::visit(
        [](auto&& v) -> StreamMsg {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, motion::MotionChunk::Header>) {
                return {std::move(v)};
            } else if constexpr (std::is_same_v<T, motion::MotionChunk::Frame>) {
                return {decode::animation::AnimFrame{std::move(v.pixels), v.delay, v.width, v.height}};
            } else if constexpr (std::is_same_v<T, motion::MotionChunk::Done>) {
                return {Done{v.loop_count, v.truncated}};
            } else {
                return {Failed{std::move(v.message)}};
            }
        },
        std::move(chunk.value));
}

std::optional<Animation> AnimStream::into_animation(std::uint32_t loop_count, bool truncated) && {
    rx = {};
    cancel.reset();
    gate.reset();
    if (!header || frames.empty()) return std::nullopt;
    Animation anim;
    anim.frames = std::move(frames);
    anim.format = motion::kMotionLabel;
    anim.color = header->color;
    anim.width = header->width;
    anim.height = header->height;
    anim.loop_count = loop_count;
    anim.truncated = truncated;
    anim.kind = decode::AnimKind::LivePhoto;
    return anim;
}

std::uint32_t motion_max_side(const std::optional<decode::FitBox>& fit) {
    if (!fit) return kMaxMotionSide;
    const std::uint32_t side = std::max(fit->max_width, fit->max_height);
    return side < kMaxMotionSide ? side : kMaxMotionSide;
}

decode::DecodeResult<Animation> decode_motion_job(const std::optional<std::filesystem::path>& motion_path,
                                                  const source::SharedSource& source, std::size_t item,
                                                  const std::optional<decode::FitBox>& fit,
                                                  const std::atomic<bool>& cancel) {
    if (motion_path) {
        if (auto ready = decode::ffmpeg::ff_available(); !ready) return decode::fail(ready.error());
        return motion::decode_live_motion(*motion_path, motion_max_side(fit));
    }
    auto bytes = source->bytes(item);
    if (!bytes) return decode::fail("read error: " + bytes.error().to_string());
    return decode::animation::decode_animation_cancellable(*bytes, fit, cancel);
}

void AppCore::cancel_anim_decode() {
    if (media.anim_decode) {
        media.anim_decode->cancel->store(true);
        media.anim_decode.reset();
    }
    if (media.anim_stream) {
        media.anim_stream->stop();
        media.anim_stream.reset();
    }
    if (media.image_stream) {
        media.image_stream->stop();
        media.image_stream.reset();
    }
    count_prepared_frames();
}

std::uint64_t AppCore::prepared_frame_bytes() const {
    const auto sum = [](const std::vector<decode::animation::AnimFrame>& frames) {
        std::uint64_t bytes = 0;
        for (const auto& f : frames) bytes += f.pixels.size();
        return bytes;
    };
    std::uint64_t bytes = 0;
    if (media.anim_stream && !media.anim_stream->installed) bytes += sum(media.anim_stream->frames);
    if (media.image_stream && !media.image_stream->installed) bytes += sum(media.image_stream->frames);
    if (media.prepared) bytes += sum(media.prepared->anim.frames);
    // A playing animation's frames share the budget too: an animated image's window, a motion photo's
    // clip kept whole, and the frames its reader may send before the next tick takes them in.
    if (media.playback) bytes += sum(media.playback->anim.frames);
    if (media.anim_stream) bytes += media.anim_stream->ahead;
    return bytes;
}

std::uint64_t AppCore::motion_clip_bytes() const {
    std::uint64_t bytes = 0;
    if (media.anim_stream) {
        bytes += media.anim_stream->ahead;
        if (!media.anim_stream->installed)
            for (const auto& f : media.anim_stream->frames) bytes += f.pixels.size();
    }
    if (media.playback && media.playback->anim.kind == decode::AnimKind::LivePhoto)
        for (const auto& f : media.playback->anim.frames) bytes += f.pixels.size();
    return bytes;
}

void AppCore::grant_motion_room() {
    if (!media.anim_stream || !media.anim_stream->gate) return count_prepared_frames();
    AnimStream& s = *media.anim_stream;
    count_prepared_frames();  // the room counts the clip's own charge apart: charge what is held now
    const std::uint64_t held = motion_clip_bytes() - s.ahead;
    const std::uint64_t room = std::max<std::uint64_t>(motion_room(), 1);
    // A few frames ahead once their size is known, none while the reader waits for play at the gate.
    const bool idle = !s.gate->is_open() && s.gate->waiting() && s.rx.size() == 0;
    const std::uint64_t frame = s.header ? std::uint64_t{s.header->width} * s.header->height * 4 : 0;
    s.ahead = idle ? 0 : std::min(kMotionAheadFrames * frame, room - std::min(room, held));
    count_prepared_frames();  // charged, and the ring fits beside it, before the reader may send
    s.gate->set_room(room);
    s.gate->set_grant(held + s.ahead);
}

std::uint64_t AppCore::motion_room() const { return ring_room_beside(media.motion_bytes_counted); }

void AppCore::count_prepared_frames() {
    const std::uint64_t bytes = prepared_frame_bytes();
    media.motion_bytes_counted = motion_clip_bytes();
    // A rebuilt ring starts with nothing charged: charge again then too.
    if (bytes == media.prepared_bytes_counted && pipeline.ring.external_bytes() >= bytes) return;
    media.prepared_bytes_counted = bytes;
    sync_stash_external();
    fit_ring_to_budget();
}

void AppCore::start_animation_decode(std::size_t item, AnimIntent intent) {
    if (live_motion_path(item)) {
        start_live_stream(item, intent);
        return;
    }
    if (start_image_stream(item, intent, 0, false)) return;
    cancel_anim_decode();
    const std::uint64_t generation = ++media.anim_generation;
    auto [tx, rx] = channel<decode::DecodeResult<Animation>>();
    auto cancel = new_flag();
    AnimDecodeFn job = media.anim_decode_fn ? media.anim_decode_fn : AnimDecodeFn(decode_motion_job);
    const bool started = media.anim_workers.start(
        [tx = std::move(tx), job = std::move(job), source = content.source, item, fit = display_fit_box(),
         cancel](std::stop_token stop) mutable {
            std::stop_callback on_exit(stop, [cancel] { cancel->store(true); });
            auto result = decode::contain_exceptions(
                [&] { return job(std::nullopt, source, item, fit, *cancel); },
                [](std::string text) -> decode::DecodeResult<Animation> {
                    return decode::fail("animation decoder panicked: " + text);
                });
            (void)tx.send(std::move(result));  // nobody listening: the job was dropped
        });
    if (!started) return;  // no thread to be had: as if the worker vanished
    media.anim_decode = AnimDecode{std::move(rx), intent, std::move(cancel), generation, item, content.epoch};
    if (!intent.is_prepare()) media.hint_item = content.displayed;
}

void AppCore::start_live_stream(std::size_t item, AnimIntent intent) {
    cancel_anim_decode();
    const std::uint64_t generation = ++media.anim_generation;
    auto path = live_motion_path(item);
    if (!path) return;
    auto [tx, rx] = channel<StreamMsg>();
    auto cancel = new_flag();
    // Ahead of play only the first frames: the rest streams once the user plays or steps.
    auto gate = intent.is_prepare() ? std::make_shared<MotionGate>(kPreparedMotionFrames, kPreparedMotionBytes)
                                    : MotionGate::open_gate();
    // The clip is kept whole while it plays: its frames stay within what the image budget leaves them,
    // and the reader sends none until the engine has charged them (grant_motion_room).
    gate->set_room(std::max<std::uint64_t>(motion_room(), 1));
    gate->set_grant(0);
    MotionStreamFn stream = media.motion_stream_fn
                                ? media.motion_stream_fn
                                : MotionStreamFn([](const std::filesystem::path& p, std::uint32_t side,
                                                    const std::atomic<bool>& flag, const motion::MotionSink& sink) {
                                      if (auto ready = decode::ffmpeg::ff_available(); !ready)
                                          return sink(motion::MotionChunk{motion::MotionChunk::Failed{ready.error()}});
                                      motion::decode_live_motion_streaming(p, side, flag, sink);
                                  });
    const bool started = media.anim_workers.start(
        [tx = std::move(tx), stream = std::move(stream), path = std::move(*path), side = motion_max_side(display_fit_box()),
         cancel, gate](std::stop_token stop) mutable {
            std::stop_callback on_exit(stop, [cancel, gate] {
                cancel->store(true);
                gate->close();
            });
            const motion::MotionSink sink = [&tx, &cancel, &gate](motion::MotionChunk chunk) {
                const auto* frame = std::get_if<motion::MotionChunk::Frame>(&chunk.value);
                const std::uint64_t frame_bytes = frame ? frame->pixels.size() : 0;
                // A frame past the room is not sent: the reader stops, and the engine says why.
                if (frame && !gate->admit(frame_bytes, *cancel)) {
                    cancel->store(true);
                    return;
                }
                (void)tx.send(StreamMsg::from_chunk(std::move(chunk)));
                // The reader stops at its next cancel check when the gate was closed.
                if (frame && !gate->after_frame(frame_bytes, *cancel)) cancel->store(true);
            };
            // An exception ends the stream without a terminal message: the engine reads a vanished worker.
            decode::contain_exceptions([&] { stream(path, side, *cancel, sink); }, [](std::string) {});
        });
    if (!started) return;
    AnimStream s;
    s.rx = std::move(rx);
    s.intent = intent;
    s.cancel = std::move(cancel);
    s.generation = generation;
    s.item = item;
    s.epoch = content.epoch;
    s.gate = std::move(gate);
    media.anim_stream = std::move(s);
    if (!intent.is_prepare()) media.hint_item = content.displayed;
}

void AppCore::act_on_animation(Animation anim, std::size_t item, AnimIntent intent) {
    switch (intent.code) {
        case AnimIntent::Code::Play:
            install_animation(std::move(anim), true, 0);
            start_live_audio(item);
            return;
        case AnimIntent::Code::Step:
            install_animation(std::move(anim), false, intent.direction);
            return;
        case AnimIntent::Code::Prepare:
            media.prepared = Prepared{std::move(anim), item};
            // The inspector's animation rows appear once the frames are known.
            if (panels.overlay_drawn) show_overlay();
            return;
    }
}

void AppCore::poll_anim_decode() {
    if (!media.anim_decode) return;
    auto received = media.anim_decode->rx.try_recv();
    if (!received) {
        if (received.error() == TryRecvError::Disconnected) media.anim_decode.reset();
        return;
    }
    const AnimDecode job = std::move(*media.anim_decode);
    media.anim_decode.reset();
    if (job.generation != media.anim_generation || job.epoch != content.epoch || content.displayed != job.item) return;
    if (!*received) {
        std::fprintf(stderr, "animation decode failed for item %zu: %s\n", job.item,
                     received->error().to_string().c_str());
        if (!job.intent.is_prepare()) show_toast_icon("Can't play this animation", ToastIcon::None);
        return;
    }
    act_on_animation(std::move(**received), job.item, job.intent);
    count_prepared_frames();  // a prepared animation counts against the ring's budget
}

void AppCore::poll_anim_stream() {
    if (!media.anim_stream) return;
    {
        AnimStream& s = *media.anim_stream;
        if (s.generation != media.anim_generation || s.epoch != content.epoch || content.displayed != s.item) {
            s.stop();
            media.anim_stream.reset();
            count_prepared_frames();
            return;
        }
        if (s.gate)
            if (const auto refused = s.gate->refusal()) return clip_cannot_fit(*refused);
    }
    std::vector<StreamMsg> messages;
    bool gone = false;
    for (;;) {
        auto m = media.anim_stream->rx.try_recv();
        if (!m) {
            gone = m.error() == TryRecvError::Disconnected;
            break;
        }
        messages.push_back(std::move(*m));
    }
    for (auto& msg : messages) {
        if (!media.anim_stream) return;
        AnimStream& s = *media.anim_stream;
        if (auto* header = std::get_if<StreamMsg::Header>(&msg.value)) {
            s.header = std::move(*header);
        } else if (auto* frame = std::get_if<decode::animation::AnimFrame>(&msg.value)) {
            if (s.installed) {
                if (media.playback) media.playback->anim.frames.push_back(std::move(*frame));
            } else {
                s.frames.push_back(std::move(*frame));
                if (s.intent.code == AnimIntent::Code::Play) install_stream_playback();
            }
        } else if (auto* done = std::get_if<StreamMsg::Done>(&msg.value)) {
            if (s.installed) {
                if (media.playback) {
                    Playback& p = *media.playback;
                    p.anim.loop_count = done->loop_count;
                    p.complete = true;
                    if (p.on_last_frame() && !p.finished) p.arrive_at_last();
                }
                media.anim_stream.reset();
                if (done->truncated) show_toast_icon("Animation truncated", ToastIcon::None);
            } else {
                AnimStream ended = std::move(s);
                media.anim_stream.reset();
                const AnimIntent intent = ended.intent;
                const std::size_t item = ended.item;
                if (auto anim = std::move(ended).into_animation(done->loop_count, done->truncated))
                    act_on_animation(std::move(*anim), item, intent);
            }
        } else if (auto* failed = std::get_if<StreamMsg::Failed>(&msg.value)) {
            stream_failed(failed->message);
        }
    }
    if (gone && media.anim_stream) stream_failed("motion photo stream worker vanished");
    grant_motion_room();
}

void AppCore::install_stream_playback() {
    if (!media.anim_stream) return;
    AnimStream& s = *media.anim_stream;
    if (s.installed || !s.header || s.frames.empty()) return;
    if (s.gate) s.gate->open();  // playing: the rest of the clip streams in
    Animation anim;
    anim.frames = std::move(s.frames);
    s.frames.clear();
    s.installed = true;
    anim.format = motion::kMotionLabel;
    anim.color = s.header->color;
    anim.width = s.header->width;
    anim.height = s.header->height;
    anim.loop_count = 0;
    anim.kind = decode::AnimKind::LivePhoto;
    const std::size_t item = s.item;
    media.playback = Playback::start(std::move(anim), true, 0);
    media.playback->complete = false;
    time.live_end_at.reset();
    count_prepared_frames();
    present_anim_frame();
    start_live_audio(item);
}

void AppCore::clip_cannot_fit(const MotionGate::Refusal& refused) {
    AnimStream s = std::move(*media.anim_stream);
    media.anim_stream.reset();
    s.stop();
    const std::string text = decode::ffmpeg::memory_refusal("motion photo", refused.need, refused.room);
    std::fprintf(stderr, "motion photo stream failed: %s\n", text.c_str());
    // Back to the still: the frames that came go with the playback.
    if (s.installed && media.playback && media.playback->anim.kind == decode::AnimKind::LivePhoto) end_motion_hold();
    count_prepared_frames();
    if (!s.intent.is_prepare()) show_toast_icon(text, ToastIcon::None);
}

void AppCore::stream_failed(std::string_view message) {
    if (!media.anim_stream) return;
    AnimStream& s = *media.anim_stream;
    if (s.installed) {
        // The frames that came play to the end once.
        if (media.playback) {
            Playback& p = *media.playback;
            p.anim.loop_count = 1;
            p.complete = true;
            if (p.on_last_frame() && !p.finished) p.arrive_at_last();
        }
    } else {
        std::fprintf(stderr, "motion photo stream failed: %.*s\n", static_cast<int>(message.size()), message.data());
        if (!s.intent.is_prepare()) show_toast_icon("Can't play this animation", ToastIcon::None);
    }
    media.anim_stream.reset();
}

std::optional<Instant> AppCore::maybe_prepare_animation(Instant now_) {
    const auto item = content.displayed;
    if (media.playback || media.anim_decode || media.anim_stream || media.image_stream || !item) return std::nullopt;
    if (!settled() || (media.prepared && media.prepared->item == *item) || media.prepare_tried == item)
        return std::nullopt;
    if (*item >= content.source->len() || !has_motion(*item)) return std::nullopt;
    if (time.last_present_at && now_ < *time.last_present_at + kPrepareDelay) return *time.last_present_at + kPrepareDelay;
    media.prepare_tried = item;
    start_animation_decode(*item, AnimIntent::prepare());
    return std::nullopt;
}

}  // namespace kz::engine

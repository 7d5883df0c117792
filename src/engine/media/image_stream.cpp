// Animated images (GIF, APNG, animated WebP) read frame by frame while they play. A reader thread decodes
// the file pass after pass and sends each frame as it is ready; a gate keeps it no more than the budget's
// window ahead of the frame on screen, so the first frame shows as soon as it is decoded and a long
// animation holds a bounded number of frames. A short animation is kept whole once its first pass is in
// (loops then cost nothing); past the budget's keep limit the frames behind the playhead go and each loop
// is decoded again. A step back past the frames still held restarts the reader at that frame.
//
// Writes: media.image_stream, media.playback (its frames and window), prepared, hint_item,
// anim_generation, and what install_animation and the playback writes.

#include <cstdio>
#include <limits>

#include "decode/decoder_fault.h"
#include "engine/app_core.h"

namespace kz::engine {
namespace {

using decode::animation::Animation;
using decode::animation::AnimFrame;

std::string_view format_of(decode::AnimKind kind) {
    switch (kind) {
        case decode::AnimKind::Apng:
            return "APNG";
        case decode::AnimKind::WebP:
            return "WebP";
        default:
            return "GIF";
    }
}

std::uint64_t bytes_of(const std::vector<AnimFrame>& frames) {
    std::uint64_t sum = 0;
    for (const auto& f : frames) sum += f.pixels.size();
    return sum;
}

}  // namespace

bool AppCore::start_image_stream(std::size_t item, AnimIntent intent, std::size_t start, bool installed) {
    if (media.anim_decode_fn || item >= content.source->len()) return false;
    const auto meta = pipeline.photo_meta.find(item);
    if (meta == pipeline.photo_meta.end() || !meta->second.animation ||
        !decode::animation::streams(*meta->second.animation))
        return false;
    const decode::AnimKind kind = *meta->second.animation;
    cancel_anim_decode();
    const std::uint64_t generation = ++media.anim_generation;
    auto [tx, rx] = channel<ImageMsg>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto gate = std::make_shared<MotionGate>(std::max<std::size_t>(media.anim_budget.ahead_frames, 1),
                                             media.anim_budget.ahead_bytes);
    const bool started =
        media.anim_workers.start([tx = std::move(tx), source = content.source, item, fit = display_fit_box(), cancel,
                                  gate, start](std::stop_token stop) mutable {
            std::stop_callback on_exit(stop, [cancel, gate] {
                cancel->store(true);
                gate->close();
            });
            auto bytes = source->bytes(item);
            if (!bytes) {
                (void)tx.send(ImageMsg{ImageMsg::Failed{"read error: " + bytes.error().to_string()}});
                return;
            }
            const decode::animation::FrameOut out = [&](AnimFrame frame) {
                const std::uint64_t size = frame.pixels.size();
                gate->count_frame(size);  // before the engine can see it and give its room back
                if (!tx.send(ImageMsg{std::move(frame)})) return false;  // nobody listening: the job was dropped
                return gate->wait_for_room(size, *cancel);
            };
            // Pass after pass until the engine lets the reader go; the gate holds it while playback is
            // paused or far enough behind.
            decode::contain_exceptions(
                [&] {
                    std::size_t skip = start;
                    for (;;) {
                        auto pass = decode::animation::stream_animation(*bytes, fit, *cancel, skip, out);
                        if (!pass) {
                            (void)tx.send(ImageMsg{ImageMsg::Failed{pass.error().to_string()}});
                            return;
                        }
                        const bool again = pass->frames > 1 && !cancel->load(std::memory_order_acquire);
                        if (!tx.send(ImageMsg{ImageMsg::PassEnd{*pass}}) || !again) return;
                        skip = 0;
                    }
                },
                [&](std::string text) {
                    (void)tx.send(ImageMsg{ImageMsg::Failed{"animation decoder panicked: " + text}});
                });
        });
    if (!started) return false;
    ImageStream s;
    s.rx = std::move(rx);
    s.intent = intent;
    s.cancel = std::move(cancel);
    s.gate = std::move(gate);
    s.generation = generation;
    s.item = item;
    s.epoch = content.epoch;
    s.kind = kind;
    s.start = start;
    s.first = start;
    s.installed = installed;
    media.image_stream = std::move(s);
    if (!intent.is_prepare()) media.hint_item = content.displayed;
    return true;
}

void AppCore::install_image_stream(std::size_t index, bool playing) {
    if (!media.image_stream) return;
    ImageStream& s = *media.image_stream;
    if (s.installed || s.frames.empty()) return;
    Animation anim;
    anim.frames = std::move(s.frames);
    s.frames.clear();
    s.installed = true;
    anim.format = format_of(s.kind);
    anim.kind = s.kind;
    anim.width = anim.frames.front().width;
    anim.height = anim.frames.front().height;
    Playback::Window window;
    window.first = s.first;
    window.released = s.first;
    window.read_when_shown = s.gate->frames_passed();
    if (s.pass) {
        anim.loop_count = s.pass->loop_count;
        anim.color = s.pass->color;
        window.pass_frames = s.pass->frames;
    }
    if (s.first == 0) {
        for (const auto& f : anim.frames) window.delays.push_back(f.delay);
        // Read on while everything fits the keep limit: a short animation is then read once.
        s.gate->set_limits(std::numeric_limits<std::size_t>::max(), media.anim_budget.keep_bytes);
    } else {
        window.dropped = true;  // the frames before the first held one went already
    }
    const std::size_t item = s.item;
    media.playback = Playback::start(std::move(anim), playing, 0);
    media.playback->index = std::min(index, media.playback->frame_count() - 1);
    media.playback->complete = false;
    media.playback->window = std::move(window);
    time.live_end_at.reset();
    settle_anim_window();
    present_anim_frame();
    if (playing) start_live_audio(item);
}

void AppCore::seek_anim_window(std::size_t frame) {
    if (!media.playback || !media.playback->window) return;
    const auto item = content.displayed;
    if (!item || !start_image_stream(*item, AnimIntent::play(), frame, true)) return;
    Playback::Window& w = *media.playback->window;
    w.seeking = true;
    w.steps_ahead = 0;
    w.dropped = true;  // the reader starts past frames no longer held
}

void AppCore::settle_anim_window() {
    if (!media.playback || !media.playback->window) {
        count_prepared_frames();
        return;
    }
    Playback& p = *media.playback;
    Playback::Window& w = *p.window;
    ImageStream* s = media.image_stream && media.image_stream->installed ? &*media.image_stream : nullptr;
    const std::uint64_t held = bytes_of(p.anim.frames);
    // Everything it sent is here, and one more frame would pass the keep limit.
    const bool filled = s && !w.seeking && s->gate->waiting() && s->rx.size() == 0 && !p.anim.frames.empty() &&
                        held + p.anim.frames.back().pixels.size() > media.anim_budget.keep_bytes;
    if (!w.dropped && (filled || held > media.anim_budget.keep_bytes)) {
        // The reader filled the keep limit before the pass ended: the animation does not fit. From now
        // on it runs a window ahead of the frame on screen and the frames behind it go.
        w.dropped = true;
        if (s)
            s->gate->set_limits(std::max<std::size_t>(media.anim_budget.ahead_frames, 1),
                                media.anim_budget.ahead_bytes);
    }
    if (w.dropped && !w.seeking) {
        // The frame on screen and those before it no longer count as ahead of it.
        for (const std::uint64_t pos = p.position(); w.released <= pos; ++w.released) {
            const std::uint64_t at = w.released - std::min(w.released, w.first);
            if (s && w.released >= w.first && at < p.frame_count())
                s->gate->release(1, p.anim.frames[at].pixels.size());
        }
    }
    if (p.finished) {
        // Nothing more is shown until play or a step: the reader and the frames it ran ahead with go.
        if (s) {
            s->stop();
            media.image_stream.reset();
        }
        if (!w.seeking) p.anim.frames.resize(p.index + 1);
    }
    if (w.dropped && !w.seeking && p.index > media.anim_budget.history_frames) {
        const std::size_t gone = p.index - media.anim_budget.history_frames;
        p.anim.frames.erase(p.anim.frames.begin(), p.anim.frames.begin() + static_cast<std::ptrdiff_t>(gone));
        p.index -= gone;
        w.first += gone;
    }
    count_prepared_frames();
}

void AppCore::poll_image_stream() {
    if (!media.image_stream) return;
    {
        ImageStream& s = *media.image_stream;
        // A playing reader outlives a rebuilt ring (its frames keep the size they were read at).
        if (s.generation != media.anim_generation || content.displayed != s.item ||
            (!s.installed && s.epoch != content.epoch)) {
            s.stop();
            media.image_stream.reset();
            count_prepared_frames();
            return;
        }
    }
    std::vector<ImageMsg> messages;
    bool gone = false;
    for (;;) {
        auto m = media.image_stream->rx.try_recv();
        if (!m) {
            gone = m.error() == TryRecvError::Disconnected;
            break;
        }
        messages.push_back(std::move(*m));
    }
    const auto fail = [&](const std::string& message) {
        ImageStream& s = *media.image_stream;
        if (s.installed) {
            // The frames that came play to the end once.
            if (media.playback && media.playback->window) {
                Playback& p = *media.playback;
                p.window.reset();
                p.anim.loop_count = 1;
                p.complete = true;
                if (p.on_last_frame() && !p.finished) p.arrive_at_last();
            }
        } else {
            std::fprintf(stderr, "animation decode failed for item %zu: %s\n", s.item, message.c_str());
            if (!s.intent.is_prepare()) show_toast_icon("Can't play this animation", ToastIcon::None);
        }
        s.stop();
        media.image_stream.reset();
    };
    for (auto& msg : messages) {
        if (!media.image_stream) break;
        ImageStream& s = *media.image_stream;
        if (auto* frame = std::get_if<AnimFrame>(&msg.value)) {
            if (!s.installed) {
                s.frames.push_back(std::move(*frame));
                if (s.intent.code == AnimIntent::Code::Play) {
                    install_image_stream(0, true);
                } else if (s.intent.code == AnimIntent::Code::Step && s.intent.direction > 0) {
                    if (s.frames.size() > static_cast<std::size_t>(s.intent.direction))
                        install_image_stream(static_cast<std::size_t>(s.intent.direction), false);
                } else if (s.intent.code == AnimIntent::Code::Step) {
                    // A step back lands on the last frames: only a few are kept until the pass ends.
                    if (s.frames.size() > std::max<std::size_t>(media.anim_budget.history_frames, 1)) {
                        s.gate->release(1, s.frames.front().pixels.size());
                        s.frames.erase(s.frames.begin());
                        ++s.first;
                    }
                }
                continue;
            }
            if (!media.playback || !media.playback->window) continue;  // the playback went
            Playback& p = *media.playback;
            Playback::Window& w = *p.window;
            if (w.seeking) {
                // The first frame of a restarted reader replaces the window.
                p.anim.frames.clear();
                w.first = s.start;
                w.released = s.start;
                w.seeking = false;
                p.index = 0;
                p.anim.frames.push_back(std::move(*frame));
                present_anim_frame();
                continue;
            }
            const std::uint64_t pos = w.first + p.anim.frames.size();
            if (!w.pass_frames && pos == w.delays.size()) w.delays.push_back(frame->delay);
            p.anim.frames.push_back(std::move(*frame));
        } else if (auto* end = std::get_if<ImageMsg::PassEnd>(&msg.value)) {
            const auto& pass = end->pass;
            const bool first_pass = !s.pass;
            if (first_pass) s.pass = pass;
            if (!s.installed) {
                if (s.first == 0 && s.frames.size() == pass.frames) {
                    // The whole animation is in: kept whole, as a full decode would give it.
                    Animation anim;
                    anim.frames = std::move(s.frames);
                    anim.format = format_of(s.kind);
                    anim.kind = s.kind;
                    anim.color = pass.color;
                    anim.width = anim.frames.front().width;
                    anim.height = anim.frames.front().height;
                    anim.loop_count = pass.loop_count;
                    anim.truncated = pass.truncated;
                    const std::size_t item = s.item;
                    const AnimIntent intent = s.intent;
                    s.stop();
                    media.image_stream.reset();
                    act_on_animation(std::move(anim), item, intent);
                } else if (s.intent.code == AnimIntent::Code::Step && s.intent.direction < 0 && !s.frames.empty()) {
                    // Back from frame 0: the last frames of the pass are here.
                    const std::uint64_t back =
                        static_cast<std::uint64_t>(-static_cast<std::int64_t>(s.intent.direction));
                    const std::uint64_t target = pass.frames - 1 - std::min<std::uint64_t>(back - 1, pass.frames - 1);
                    const std::size_t index =
                        target >= s.first ? static_cast<std::size_t>(target - s.first) : std::size_t{0};
                    install_image_stream(index, false);
                    if (pass.truncated) show_toast_icon("Animation truncated", ToastIcon::None);
                }
                continue;
            }
            if (!media.playback || !media.playback->window) continue;
            Playback& p = *media.playback;
            Playback::Window& w = *p.window;
            const bool known = w.pass_frames.has_value();
            w.pass_frames = pass.frames;
            p.anim.loop_count = pass.loop_count;
            p.anim.color = pass.color;
            if (first_pass && pass.truncated) show_toast_icon("Animation truncated", ToastIcon::None);
            if (!w.dropped && !w.seeking && w.first == 0 && p.frame_count() == pass.frames) {
                // Every frame is held: from now on it loops in memory, and the reader can go.
                p.window.reset();
                p.complete = true;
                p.anim.truncated = pass.truncated;
                if (p.on_last_frame() && !p.finished) p.arrive_at_last();
                s.stop();
                media.image_stream.reset();
                continue;
            }
            // The frame that ends the pass may have come before its length was known.
            if (!known && !w.seeking && !p.finished && (p.position() + 1) % pass.frames == 0) p.arrive_at_last();
        } else if (auto* failed = std::get_if<ImageMsg::Failed>(&msg.value)) {
            fail(failed->message);
        }
    }
    if (gone && media.image_stream) fail("animation reader vanished");
    if (media.playback && media.playback->window && !media.playback->window->seeking) {
        // Forward steps that waited for their frames.
        Playback& p = *media.playback;
        const std::size_t n = std::min(p.window->steps_ahead, p.frame_count() - 1 - p.index);
        if (n > 0) {
            p.index += n;
            p.window->steps_ahead -= n;
            settle_anim_window();
            present_anim_frame();
        }
    }
    settle_anim_window();
}

}  // namespace kz::engine

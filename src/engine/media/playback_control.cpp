// Animation and motion photo playback: installing a Playback and presenting its frames, advancing it
// from the frame loop (one frame per tick at most, waking at the next frame's deadline), play and
// pause, frame steps with the held-key repeat, the motion photo's sound and the play hint.
//
// Writes: media.playback, frame_shown_at, step_held_since, step_repeat_at, hint_item,
// play_hint_seq, prepared (taken), the intents of running jobs, time.live_end_at (the hold after a
// motion photo's clip), and the Live Photo audio effects.

#include <algorithm>

#include "engine/app_core.h"

namespace kz::engine {
namespace {

constexpr Duration kStepRepeat = std::chrono::milliseconds(70);
constexpr Duration kMotionEndHold = std::chrono::milliseconds(450);

}  // namespace

void AppCore::install_animation(decode::animation::Animation anim, bool playing, std::int32_t step) {
    const bool truncated = anim.truncated;
    media.playback = Playback::start(std::move(anim), playing, step);
    // A new playback outlives any hold left by the one it replaces.
    time.live_end_at.reset();
    count_prepared_frames();  // frames taken from the prepared animation play now
    present_anim_frame();
    if (truncated) show_toast_icon("Animation truncated", ToastIcon::None);
}

void AppCore::present_anim_frame() {
    if (!media.playback) return;
    const Playback& p = *media.playback;
    const auto& frame = p.frame();
    if (surface.renderer) surface.renderer->set_image(frame.pixels, frame.width, frame.height, p.anim.color, false, 1.0f);
    media.frame_shown_at = now();
    // The inspector's animation rows follow the frame on screen.
    if (panels.overlay_drawn)
        show_overlay();
    else
        draw();
}

std::optional<Instant> AppCore::tick_playback(Instant now_) {
    if (!media.playback) return std::nullopt;
    Playback& p = *media.playback;
    const Duration elapsed = media.frame_shown_at ? Duration(now_ - *media.frame_shown_at) : Duration::zero();
    const std::optional<Instant> due =
        media.frame_shown_at ? std::optional<Instant>(*media.frame_shown_at + p.delay()) : std::nullopt;
    bool awaiting_frame = false;
    switch (p.advance(elapsed)) {
        case Playback::Advance::Moved:
            present_anim_frame();
            // The next frame is due one delay after this one was due, not after this tick: a late tick
            // shortens the next frame instead of putting every later frame back. A tick later than a
            // whole frame (a stall, a busy machine) starts the count again from now.
            if (due && now_ - *due < p.delay()) media.frame_shown_at = *due;
            settle_anim_window();
            break;
        case Playback::Advance::Held:
            if (p.window) {
                // An image's reader is a little behind: its frame is shown on the tick it arrives, and the
                // clock keeps its count. One that went (a failed start) is started again at that frame.
                if (!media.image_stream && !p.window->seeking) {
                    const std::uint64_t next = p.position() + 1;
                    seek_anim_window(static_cast<std::size_t>(
                        p.window->pass_frames ? next % *p.window->pass_frames : next));
                }
                awaiting_frame = media.image_stream.has_value();
                if (awaiting_frame) break;
            }
            // The stream is behind: the frame stays another delay without being uploaded again.
            media.frame_shown_at = now_;
            break;
        case Playback::Advance::None:
            break;
    }
    if (!media.playback) return std::nullopt;
    if (awaiting_frame) return now_ + std::chrono::milliseconds(4);
    if (p.finished && p.anim.kind == decode::AnimKind::LivePhoto && !time.live_end_at) {
        time.live_end_at = now_ + kMotionEndHold;
        return std::nullopt;
    }
    if (p.playing && !p.finished) return media.frame_shown_at.value_or(now_) + p.delay();
    return std::nullopt;
}

void AppCore::end_motion_hold() {
    time.live_end_at.reset();
    media.playback.reset();
    count_prepared_frames();  // the clip's frames go, and their charge
    media.frame_shown_at.reset();
    effects.push(CoreEffect::StopLiveAudio{});
    const auto item = content.displayed;
    if (!item) return;
    if (auto slot = pipeline.ring.slot_for_rep(*item, primary_rep()))
        present_item(*item, *slot);
    else
        load_current_sync();
}

void AppCore::toggle_play_pause() {
    const auto item = content.displayed;
    if (media.playback) {
        Playback& p = *media.playback;
        if (p.finished) {
            time.live_end_at.reset();  // a motion photo restarted during its end hold keeps playing
            p.restart();
            if (p.window) {
                p.window->steps_ahead = 0;
                // The frames behind were let go: frame 0 is read again; the last frame stays until then.
                p.index = p.frame_count() - 1;
                seek_anim_window(0);
            } else {
                present_anim_frame();
            }
            if (item) start_live_audio(*item);
        } else if (p.playing) {
            p.playing = false;
            draw();
            effects.push(CoreEffect::PauseLiveAudio{});
        } else {
            p.playing = true;
            if (p.window) p.window->steps_ahead = 0;
            present_anim_frame();  // the frame's whole delay starts now
            effects.push(CoreEffect::ResumeLiveAudio{});
        }
        return;
    }
    if (!item || *item >= content.source->len()) return;
    if (video_container_of(content.source->name(*item))) {
        video_play_pause(*item);
        return;
    }
    // An archive among a folder's items is a door: its play key (and the card's Open) opens it as
    // the new playlist.
    if (item_archive_kind(*item)) {
        if (auto path = content.source->path(*item))
            open_plan(open::OpenPlan{open::OpenPlan::Archive{std::move(*path)}}, std::nullopt);
        return;
    }
    if (media.prepared && media.prepared->item == *item) {
        auto anim = std::move(media.prepared->anim);
        media.prepared.reset();
        media.hint_item = item;
        install_animation(std::move(anim), true, 0);
        start_live_audio(*item);
        return;
    }
    if (media.anim_stream) {
        media.anim_stream->intent = AnimIntent::play();
        if (media.anim_stream->gate) media.anim_stream->gate->open();
        media.hint_item = item;
        install_stream_playback();
        return;
    }
    if (media.image_stream) {
        // Read ahead of play: the frames so far play at once, the rest as they come.
        media.image_stream->intent = AnimIntent::play();
        media.hint_item = item;
        install_image_stream(0, true);
        return;
    }
    if (media.anim_decode) {
        media.anim_decode->intent = AnimIntent::play();
        media.hint_item = item;
        return;
    }
    if (has_motion(*item)) {
        start_animation_decode(*item, AnimIntent::play());
        return;
    }
    // Its folder is still being listed for a clip: play once the answer is in.
    if (!media.live_motion_paths.contains(*item)) media.play_when_listed = *item;
}

void AppCore::step_playback(std::int32_t direction) {
    if (!media.playback) return;
    time.live_end_at.reset();  // a stepped motion photo stays on screen, paused
    Playback& p = *media.playback;
    if (!p.window) {
        p.step(direction);
        present_anim_frame();
        return;
    }
    p.playing = false;
    p.finished = false;
    p.loops_done = 0;
    Playback::Window& w = *p.window;
    if (w.seeking || direction == 0) return;  // the frame asked for last is on its way
    if (direction < 0) w.steps_ahead = 0;
    const std::uint64_t pos = p.position();
    const std::uint64_t by = direction > 0 ? static_cast<std::uint64_t>(direction)
                                           : static_cast<std::uint64_t>(-static_cast<std::int64_t>(direction));
    if (direction > 0 && p.index + by < p.frame_count()) {
        p.index += static_cast<std::size_t>(by);
    } else if (direction < 0 && p.index >= by) {
        p.index -= static_cast<std::size_t>(by);
    } else if (direction > 0) {
        // Not read yet: a running reader brings it, and the step is taken then; a stopped one starts again.
        if (media.image_stream) {
            w.steps_ahead += static_cast<std::size_t>(by);
            return;
        }
        const std::uint64_t target = pos + by;
        seek_anim_window(static_cast<std::size_t>(w.pass_frames ? target % *w.pass_frames : target));
        return;
    } else {
        // Behind the frames still held: read again from that frame. Back past frame 0 needs the
        // pass's length.
        std::uint64_t target = 0;
        if (w.pass_frames)
            target = (pos % *w.pass_frames + *w.pass_frames - by % *w.pass_frames) % *w.pass_frames;
        else if (pos >= by)
            target = pos - by;
        else
            return;
        seek_anim_window(static_cast<std::size_t>(target));
        return;
    }
    settle_anim_window();
    present_anim_frame();
}

void AppCore::frame_step(std::int32_t direction) {
    if (video_frame_step(direction)) return;
    effects.push(CoreEffect::StopLiveAudio{});
    if (media.playback) {
        step_playback(direction);
        return;
    }
    const auto item = content.displayed;
    if (!item || *item >= content.source->len()) return;
    if (media.prepared && media.prepared->item == *item) {
        auto anim = std::move(media.prepared->anim);
        media.prepared.reset();
        media.hint_item = item;
        install_animation(std::move(anim), false, direction);
        return;
    }
    if (media.image_stream) {
        ImageStream& s = *media.image_stream;
        s.intent = AnimIntent::step(direction);
        media.hint_item = item;
        if (direction > 0 && s.frames.size() > static_cast<std::size_t>(direction))
            install_image_stream(static_cast<std::size_t>(direction), false);
        else if (direction < 0) {
            // A step back lands on the pass's last frames: let the reader run to them.
            while (s.frames.size() > std::max<std::size_t>(media.anim_budget.history_frames, 1)) {
                s.gate->release(1, s.frames.front().pixels.size());
                s.frames.erase(s.frames.begin());
                ++s.first;
            }
        }
        return;
    }
    if (media.anim_stream || media.anim_decode) {
        if (media.anim_stream) {
            media.anim_stream->intent = AnimIntent::step(direction);
            // The step lands once the whole clip is in: let the rest of it stream.
            if (media.anim_stream->gate) media.anim_stream->gate->open();
        } else {
            media.anim_decode->intent = AnimIntent::step(direction);
        }
        media.hint_item = item;
        return;
    }
    if (has_motion(*item)) start_animation_decode(*item, AnimIntent::step(direction));
}

void AppCore::frame_step_press(KzKey key, Action action) {
    input.held_keys[key] = action;
    media.step_held_since = media.step_repeat_at = now();
    frame_step(action == Action::FrameNext ? 1 : -1);
}

bool AppCore::tick_frame_step(Instant now_) {
    int net = 0;
    for (const auto& [key, action] : input.held_keys) {
        if (action == Action::FrameNext) ++net;
        if (action == Action::FramePrev) --net;
    }
    if (net == 0) {
        media.step_held_since.reset();
        media.step_repeat_at.reset();
        return false;
    }
    const std::int32_t direction = net > 0 ? 1 : -1;
    const bool due = (!media.step_held_since || now_ >= *media.step_held_since + time.hold_delay) &&
                     (!media.step_repeat_at || now_ >= *media.step_repeat_at + kStepRepeat);
    if (!due) return true;
    if (video_active_for_displayed()) {
        video_frame_step(direction);
    } else if (media.playback) {
        step_playback(direction);
    }
    media.step_repeat_at = now_;
    return true;
}

void AppCore::start_live_audio(std::size_t item) {
    const bool muted = input.launch && input.launch->mute ? *input.launch->mute : prefs.settings.mute_live_audio;
    if (!muted)
        if (auto path = live_motion_path(item)) {
            effects.push(CoreEffect::StartLiveAudio{0.0, std::move(*path)});
            return;
        }
    effects.push(CoreEffect::StopLiveAudio{});
}

bool AppCore::has_motion(std::size_t item) const {
    if (auto meta = pipeline.photo_meta.find(item); meta != pipeline.photo_meta.end() && meta->second.animation)
        return true;
    return live_motion_path(item).has_value();
}

bool AppCore::current_has_motion() const {
    const auto item = content.displayed;
    if (!item || *item >= content.source->len()) return false;
    return has_motion(*item) || video_container_of(content.source->name(*item)).has_value();
}

bool AppCore::motion_playing() const {
    if (media.playback && media.playback->playing && !media.playback->finished) return true;
    return media.video && content.displayed == media.video->item() && media.video->state() == VideoPlayState::Playing;
}

void AppCore::maybe_show_anim_hint(bool suppress) {
    const auto item = content.displayed;
    if (suppress || media.playback || !item || media.hint_item == item || *item >= content.source->len()) return;
    if (!has_motion(*item) && !video_container_of(content.source->name(*item))) return;
    media.hint_item = item;
    ++media.play_hint_seq;
    draw();
}

}  // namespace kz::engine

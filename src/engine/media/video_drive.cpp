// Driving a core session once per tick: the due frame goes to the renderer, the remembered start is
// sought once the session has opened, and the shell's session audio is started once, paused and
// resumed with the picture, and sought when a seek has landed and the seek commands have settled
// (60 ms after the last, or 250 ms while a seek key repeats), so that a burst of seeks costs the audio
// one seek. Also the upload of one frame, the shell's audio clock reports and the picture's placement.
//
// Writes: the active video (and drops it on a failure), media.videos' diagnostics memory, the
// renderer's image, and effects.

#include <cstdio>
#include <cstdlib>

#include "common/switches.h"
#include "engine/app_core.h"
#include "render/planar_frame_info.h"

namespace kz::engine {
namespace {

using namespace std::chrono_literals;

constexpr Duration kSeekSettle = 60ms;
constexpr Duration kHeldSeekSettle = 250ms;
constexpr Duration kDiagEvery = 2s;

double seconds_of(Duration d) { return std::chrono::duration<double>(d).count(); }

// "0.123s", or "none" when not measured.
std::string diag_time(std::optional<Duration> d) {
    if (!d) return "none";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3fs", seconds_of(*d));
    return buf;
}

}  // namespace

void AppCore::poll_video() {
    media.videos.producers.reap();
    if (!media.video) return;
    auto* s = media.video->session();
    if (!s) return;
    const Instant t = now();
    // Frames go up at the tick nearest their time: half a tick interval ahead of the clock. A tick that
    // came late for its refresh passes no frame over for it (a whole refresh late at most).
    // Frames are chosen for when they will be on screen: the renderer's way there is measured by the shell.
    auto out = s->session.poll(t, time.busy_interval / 2, std::min(time.tick_late, time.busy_interval),
                               time.present_latency);
    const VideoPlayState state = s->session.state();
    const bool clock_started = s->session.clock_started();

    // The diagnostics line, at most every 2 s per session.
    if (app_core_impl::kz_trace() && state == VideoPlayState::Playing) {
        auto& v = media.videos;
        const bool same = v.diag_session == s->session.session_id();
        if (!same || !v.diag_at || t - *v.diag_at >= kDiagEvery) {
            const std::uint64_t dropped = s->session.dropped_frames();
            const std::uint64_t since = same ? dropped - std::min(dropped, v.diag_dropped) : dropped;
            std::fprintf(stderr, "[kz-video] session diag: dropped=%llu (+%llu) rebuf=%llu pos=%.1fs\n",
                         static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(since),
                         static_cast<unsigned long long>(s->session.stalls()),
                         seconds_of(s->session.clock().position(t)));
            v.diag_at = t;
            v.diag_session = s->session.session_id();
            v.diag_dropped = dropped;
        }
    }

    // The remembered start: sought once the session knows enough; the picture waits for its landing.
    bool start_seek_accepted = false;
    const bool audio_held_before = s->audio_held;
    if (s->pending_start_seek) {
        out.frame.reset();
        if (state != VideoPlayState::Opening) {
            const Duration target = *std::exchange(s->pending_start_seek, std::nullopt);
            if (s->session.seek_to(target, SeekMode::Keep)) {
                start_seek_accepted = true;
                s->pending_audio_seek.reset();
                s->last_seek_input = t;
                s->audio_held = true;
            }
        }
    }

    if (out.landed) {
        s->pending_audio_seek = out.landed;
        s->audio_seek_requested_at = t;
    }
    // A timestamp jump moved the clock: the audio follows at once.
    if (out.rebased) {
        s->pending_audio_seek = out.rebased;
        s->audio_seek_requested_at = t;
    }

    // The commit of the audio seek, once the seek commands have settled.
    std::optional<Duration> commit;
    bool resume_after_commit = false;
    std::optional<Duration> since_landed, since_input;
    const bool settling = s->last_seek_input && t - *s->last_seek_input < kHeldSeekSettle &&
                          (view.seek_hold_last || t - *s->last_seek_input < kSeekSettle);
    if (!settling) {
        if (auto to = std::exchange(s->pending_audio_seek, std::nullopt)) {
            commit = to;
            if (s->audio_seek_requested_at) since_landed = t - *s->audio_seek_requested_at;
            if (s->last_seek_input) since_input = t - *s->last_seek_input;
            s->audio_seek_requested_at.reset();
            s->last_seek_input.reset();
            resume_after_commit = state == VideoPlayState::Playing && s->audio_held;
            s->audio_held = false;
        }
    }

    // The audio starts once, when the session knows it has a stream.
    if (!s->audio_started && !s->session.audio_gone() && s->session.has_audio() == true) {
        s->audio_started = true;
        if (auto input = s->video_input->get())
            effects.push(CoreEffect::StartVideoAudio{s->session.session_id(), video_mute_choice(), std::move(*input),
                                                     s->session.picture_origin_secs()});
    }
    if (start_seek_accepted && !audio_held_before) effects.push(CoreEffect::PauseVideoAudio{});
    if (commit) {
        if (std::getenv("KZ_AV_SYNC"))
            std::fprintf(stderr, "[kz-avsync] audio seek committed to %.2fs \u2014 %s after the picture landed, %s after "
                                 "the last seek input\n",
                         seconds_of(*commit), diag_time(since_landed).c_str(), diag_time(since_input).c_str());
        effects.push(CoreEffect::SeekVideoAudio{*commit});
        if (resume_after_commit) effects.push(CoreEffect::ResumeVideoAudio{});
    }
    if (out.changed) {
        if (state == VideoPlayState::Ended) {
            effects.push(CoreEffect::PauseVideoAudio{});
        } else if (state == VideoPlayState::Playing && !commit && !s->audio_held) {
            effects.push(CoreEffect::ResumeVideoAudio{});
        } else if (state == VideoPlayState::Buffering && clock_started && !s->audio_held) {
            effects.push(CoreEffect::PauseVideoAudio{});  // playback stalled
        }
    }

    if (out.frame) {
        present_video_frame(*out.frame);
        draw();
        return;
    }
    if (!out.changed) return;
    if (state == VideoPlayState::Failed) {
        std::string message = s->session.failure().value_or("Video playback failed");
        if (message.empty()) message = "Video playback failed";
        const std::size_t item = media.video->item();
        media.video.reset();
        effects.push(CoreEffect::StopVideoAudio{});
        note_open_failure(item, message);
        return;
    }
    // A cut file plays what it holds and then says so, as a failure to open it would.
    if (state == VideoPlayState::Ended && !s->session.cut_short().empty())
        note_open_failure(media.video->item(), s->session.cut_short());
    draw();
}

void AppCore::present_video_frame(const decode::ffmpeg::VideoFrame& frame) {
    const std::optional<std::size_t> item = media.video ? std::optional(media.video->item()) : std::nullopt;
    if (item && !pipeline.current_meta && content.displayed == item) {
        if (const auto it = pipeline.photo_meta.find(*item); it != pipeline.photo_meta.end())
            pipeline.current_meta = it->second;
    }
    if (auto* r = surface.renderer.get()) {
        using decode::PixelFormat;
        const auto format = frame.pixel_format;
        if (format == PixelFormat::Nv12 || format == PixelFormat::P010) {
            if (const auto spans = decode::planar_plane_spans(format, frame.width, frame.height)) {
                const std::span<const std::uint8_t> all(frame.pixels.data(), frame.pixels.size());
                const std::size_t luma = static_cast<std::size_t>(std::min<std::uint64_t>(spans->luma_bytes, all.size()));
                render::PlanarFrameInfo info;
                info.color = frame.color;
                info.full_range = frame.full_range;
                info.matrix = frame.yuv_matrix == 0   ? render::YuvMatrix::Bt601
                              : frame.yuv_matrix == 2 ? render::YuvMatrix::Bt2020
                                                      : render::YuvMatrix::Bt709;
                info.transfer = frame.transfer_kind == 2   ? render::VideoTransfer::Pq
                                : frame.transfer_kind == 3 ? render::VideoTransfer::Hlg
                                                           : render::video_transfer_of(frame.color.mode);
                info.peak = frame.peak;
                info.ten_bit = format == PixelFormat::P010;
                r->set_video_planar(all.first(luma), all.subspan(luma), frame.width, frame.height, info);
            }
        } else {
            r->set_image(std::span<const std::uint8_t>(frame.pixels.data(), frame.pixels.size()), frame.width,
                         frame.height, frame.color, format == PixelFormat::Rgba16F, frame.peak);
        }
    }
    if (item) mark_resolved(*item);
}

void AppCore::video_audio_clock(const AudioClockReport& report) {
    if (!media.video) return;
    if (auto* s = media.video->session()) s->session.on_audio_clock(report, now());
}

VideoPlacement AppCore::video_placement() const {
    if (!surface.known || !surface.renderer) return {};
    const auto [w, h] = *surface.known;
    auto [image_w, image_h] = surface.renderer->image_size();
    // A shell-played video keeps its own aspect: the picture under it may be a placeholder or a poster
    // of another shape.
    if (const auto* native = media.video ? media.video->native() : nullptr;
        native && native->display_width && native->display_height && content.displayed == native->item) {
        image_w = native->display_width;
        image_h = native->display_height;
    }
    const std::uint32_t inset = view.content_top_inset;
    const std::uint32_t usable = std::max<std::uint32_t>(h > inset ? h - inset : 0, 1);
    const auto p = view.transform().placement(image_w, image_h, w, usable);
    return VideoPlacement{true, p.x, p.y + static_cast<float>(inset), p.width, p.height,
                          static_cast<std::uint8_t>(view.rotation)};
}

}  // namespace kz::engine

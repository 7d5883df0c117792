// Starting and stopping the one active video, and play/pause. The item's container decides the path:
// the formats the shell's player takes go there (a file by its path); Matroska and WebM files on disk
// go to the shell's sample-buffer presenter when KZ_SAMPLE_BUFFER is "1"; everything else, and an item
// a failed shell player handed over, plays in a core session whose producer thread decodes it.
//
// Writes: media.video, the session counter, media.videos (force_session_item, producers), the flash
// deadline and the paused-by-resize flag on stop, and the effects of each path.

#include <algorithm>
#include <cstdlib>

#include "decode/ffmpeg/video_decoder.h"
#include "engine/app_core.h"

namespace kz::engine {
namespace {

// Six 3840 x 2160 RGBA frames, and at most 30 frames, queued or on their way.
constexpr std::uint64_t kSessionBudget = 199'065'600;
constexpr std::uint64_t kSessionFrames = 30;
// A frame is expected as large as the producer may make it: half-float RGBA of the fit box, or of the
// video's size, the decoders' largest while it is not known. Credits sent before the producer's own
// figure comes must not be answered with more than the queue's budget.
constexpr std::uint64_t kMaxFrameBytes = decode::ffmpeg::kMaxVideoPixels * 8;
static_assert(decode::ffmpeg::kShellPlayerBytes == 2 * kSessionBudget);
using decode::ffmpeg::kShellPlayerBytes;

// The containers the shell's file player takes.
bool shell_plays(source::VideoContainer c) {
    using source::VideoContainer;
    return c == VideoContainer::Mp4 || c == VideoContainer::Mov || c == VideoContainer::Avi ||
           c == VideoContainer::ThreeGp;
}

double seconds_of(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

bool AppCore::video_mute_choice() const {
    if (input.launch && input.launch->mute) return *input.launch->mute;
    return prefs.settings.mute_live_audio;
}

void AppCore::start_video_session(std::size_t item) {
    stop_video();
    const bool forced = std::exchange(media.videos.force_session_item, std::nullopt) == item;
    if (item >= src().len()) return;
    // Played again: a card left by an earlier failure goes until this attempt fails too.
    media.open_errors.erase(item);
    const std::string name(src().name(item));
    const auto path = src().path(item);
    const auto remembered = [&]() -> std::optional<Duration> {
        const auto it = media.videos.positions.find(item);
        return it == media.videos.positions.end() ? std::nullopt : std::optional(it->second);
    }();

    if (!forced) {
        const auto container = video_container_of(name);
        const bool matroska = container == source::VideoContainer::Mkv || container == source::VideoContainer::WebM;
        const bool sample_buffer = media.sample_buffer && path && matroska;
        if (!container || shell_plays(*container) || sample_buffer) {
            const VideoSessionId id = ++media.session_counter;
            const bool muted = video_mute_choice();
            const double start = remembered ? seconds_of(*remembered) : 0.0;
            ActiveVideoBackend::Native native;
            native.item = item;
            native.session = id;
            native.muted = muted;
            media.video = ActiveVideoBackend{std::move(native)};
            if (sample_buffer)
                effects.push(CoreEffect::PlaySampleBuffer{id, muted, start, decode::ffmpeg::VideoInput::from_path(*path)});
            else if (path)
                effects.push(CoreEffect::PlayVideo{muted, id, start, path->string()});
            else
                start_archive_video_read(item, id, muted);  // its bytes come back through the tick
            // The tracks are read while the player opens, as for a core session, so that the audio and
            // subtitle keys know them at the first press and an embedded subtitle track shows. An archive
            // entry's probe reads through the entry's one shared reader, as the player does.
            ensure_exif_cached(item);
            media.hint_item = item;  // a playing video needs no play hint
            count_video_frames();
            draw();
            return;
        }
    }

    // A core session. With a fit box the producer scales frames into the surface.
    std::optional<decode::FitBox> fit;
    std::uint64_t frame_bytes = kMaxFrameBytes;
    if (view.scale_mode == render::ScaleMode::Fit && surface.known) {
        fit = decode::FitBox{surface.known->first, surface.known->second};
        frame_bytes = std::uint64_t{fit->max_width} * fit->max_height * 8;
    } else if (const auto meta = pipeline.photo_meta.find(item);
               meta != pipeline.photo_meta.end() && meta->second.width && meta->second.height) {
        frame_bytes = std::min(kMaxFrameBytes, std::uint64_t{meta->second.width} * meta->second.height * 8);
    }
    const VideoSessionId id = ++media.session_counter;
    auto created = VideoSession::with_budget(id, frame_bytes, kSessionBudget, kSessionFrames);
    // The pictures stay within what the image budget leaves them; until the producer says what its
    // decoder holds, the most it may.
    const std::uint64_t room = video_room();
    const std::uint64_t two_frames = std::min(frame_bytes, room / 2) * 2;
    created.session.set_frame_room(room, std::min(decode::ffmpeg::kDecoderPictureBudget, room - two_frames));

    VideoProducerJob job;
    job.session = id;
    job.source = content.source;
    job.item = item;
    job.path = path;
    if (!path) job.entry = media.archive_entries.get(content.source, item, content.content_gen);
    job.name = name;
    job.fit = fit;
    job.planar = std::getenv("KZ_VIDEO_NO_PLANAR") == nullptr && surface.renderer != nullptr;
    job.p010 = surface.renderer && surface.renderer->supports_p010();
    job.frame_room = room;
    job.video_input = std::make_shared<VideoInputCell>();
    // The cell is new, so this first set always takes.
    if (path) (void)job.video_input->set(decode::ffmpeg::VideoInput::from_path(*path));
    job.ends = std::move(created.producer);
    auto cell = job.video_input;
    media.videos.producers.start(std::move(job));

    ActiveVideoBackend::Session active{std::move(created.session), item, std::move(cell)};
    const auto it = media.videos.positions.find(item);
    if (it != media.videos.positions.end()) active.pending_start_seek = it->second;
    media.video = ActiveVideoBackend{std::move(active)};

    media.hint_item = item;
    count_video_frames();
    ensure_exif_cached(item);
    maybe_warn_dovi(item);
    draw();
}

std::uint64_t AppCore::video_room() const { return ring_room_beside(media.video_bytes_counted); }

std::uint64_t AppCore::ring_room_beside(std::uint64_t own) const {
    const ResidentRing& ring = pipeline.ring;
    const std::uint64_t others = ring.external_bytes() - std::min(ring.external_bytes(), own);
    std::uint64_t shown = 0;
    if (const auto d = ring.displayed(); d && *d < ring.slot_bytes().size()) shown = ring.slot_bytes()[*d];
    const std::uint64_t taken = others + shown;
    return ring.budget() > taken ? ring.budget() - taken : 0;
}

std::uint64_t AppCore::video_frame_bytes() const {
    if (!media.video) return 0;
    if (const auto* s = media.video->session())
        return is_terminal(s->session.state()) ? 0 : s->session.pictures_bound();
    if (const auto* native = media.video->native(); native && native->pictures_bytes) return native->pictures_bytes;
    return kShellPlayerBytes;
}

void AppCore::count_video_frames() {
    const std::uint64_t bytes = video_frame_bytes();
    if (bytes == media.video_bytes_counted) return;
    media.video_bytes_counted = bytes;
    sync_stash_external();
    fit_ring_to_budget();
}

void AppCore::fit_ring_to_budget() {
    ResidentRing& ring = pipeline.ring;
    if (ring.used_bytes() + ring.external_bytes() <= ring.budget()) return;
    if (const auto d = ring.displayed(); d && *d < ring.slots().size())
        ring.make_room_for_upgrade(ring.slots()[*d].item, ring.slots()[*d].rep, ring.slot_bytes()[*d],
                                   pipeline.targets);
    else
        ring.make_room_for_upgrade(SIZE_MAX, RepKind::Fit, 0, pipeline.targets);
    release_free_slots();
    limit_renderer_spares();
}

void AppCore::stop_video() {
    auto video = std::exchange(media.video, std::nullopt);
    if (!video) return;
    if (const auto* native = video->native()) {
        effects.push(CoreEffect::StopVideo{native->session});
    } else {
        auto& s = *video->session();
        if (const auto duration = s.session.duration())
            note_video_position(s.item, s.session.playhead(now()), *duration);
        s.session.stop();
        effects.push(CoreEffect::StopVideoAudio{});
    }
    video.reset();
    count_video_frames();
    update_video_progress();
    if (time.video_flash_until) {
        time.video_flash_until.reset();
        effects.push(CoreEffect::PanelsChanged{});
    }
    if (surface.geometry_refresh_deferred) {
        surface.geometry_refresh_deferred = false;
        content.nav_target =
            content.playlist.len ? std::optional(static_cast<std::size_t>(content.playlist.cursor)) : std::nullopt;
        request_prefetch();
    }
    surface.resume_video_after_resize = false;
}

void AppCore::video_play_pause(std::size_t item) {
    if (!media.video || media.video->item() != item) return start_video_session(item);
    auto& v = *media.video;
    const VideoPlayState state = v.state();
    if (is_terminal(state)) return start_video_session(item);
    if (auto* native = v.native()) {
        // Opening, buffering or seeking, the player is on its way to playing unless a pause was asked.
        const bool playing =
            native->play_asked.value_or(state != VideoPlayState::Paused && state != VideoPlayState::Ended);
        native->play_asked = !playing;
        if (playing) effects.push(CoreEffect::PauseVideo{native->session});
        else effects.push(CoreEffect::ResumeVideo{native->session});
        return draw();
    }
    auto& s = *v.session();
    switch (state) {
        case VideoPlayState::Playing:
            s.session.pause(now());
            effects.push(CoreEffect::PauseVideoAudio{});
            break;
        case VideoPlayState::Paused:
            s.session.resume(now());
            s.audio_held = false;
            s.last_seek_input.reset();
            if (const auto to = std::exchange(s.pending_audio_seek, std::nullopt))
                effects.push(CoreEffect::SeekVideoAudio{*to});
            effects.push(CoreEffect::ResumeVideoAudio{});
            break;
        case VideoPlayState::Ended:
            if (s.session.seek_to(Duration::zero(), SeekMode::LandPlaying)) note_video_seek_intent();
            break;
        default:
            // Opening, buffering or seeking: on its way to playing unless a pause was asked; the press
            // asks the other, and the session gets there with its frames (its sound follows its state).
            if (!s.session.land_playing(!s.session.resume_after_seek())) return;
            break;
    }
    draw();
}

}  // namespace kz::engine

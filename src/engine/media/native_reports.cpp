// The shell's reports about the video its own player plays (opened, progress, state, end, a cut file,
// failure), the fallback from a failed shell player to a core session, the opening of an archive-held
// video's shared reader for that player, and the facts the shell probes for such a video. Main thread,
// except the thread that opens the reader and reads its first block, which sends one message.
//
// Writes: media.video (Native fields; dropped on failure or an unreadable entry), media.videos
// (positions, force_session_item), media.archive_entries, media.pending_video_entry, the item's details
// entry, the effects.

#include <cmath>
#include <cstdio>

#include "engine/app_core.h"

namespace kz::engine {
namespace {

double seconds_of(Duration d) { return std::chrono::duration<double>(d).count(); }

// Seconds from the shell as a duration; none when not finite or out of range.
std::optional<Duration> duration_of_seconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9) return std::nullopt;
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

ActiveVideoBackend::Native* AppCore::native_video(VideoSessionId session) {
    if (!media.video) return nullptr;
    auto* native = media.video->native();
    return native && native->session == session ? native : nullptr;
}

void AppCore::native_video_opened(VideoSessionId session, std::int64_t duration_ms, bool has_audio) {
    if (auto* native = native_video(session)) {
        native->duration = duration_ms < 0 ? std::nullopt : std::optional<Duration>(std::chrono::milliseconds(duration_ms));
        native->has_audio = has_audio;
    }
    update_video_progress();
}

void AppCore::native_video_display_size(VideoSessionId session, std::uint32_t width, std::uint32_t height) {
    auto* native = native_video(session);
    if (!native || width == 0 || height == 0) return;
    native->display_width = width;
    native->display_height = height;
    draw();
}

void AppCore::native_video_memory(VideoSessionId session, std::uint64_t bytes) {
    auto* native = native_video(session);
    if (!native || bytes == 0) return;
    native->pictures_bytes = bytes;
    count_video_frames();
}

void AppCore::native_video_progress(VideoSessionId session, double position_secs, double duration_secs) {
    auto* native = native_video(session);
    if (!native) return;
    const auto position = duration_of_seconds(position_secs);
    if (!position) return;
    native->position = *position;
    if (duration_secs > 0)
        if (const auto duration = duration_of_seconds(duration_secs)) note_video_position(native->item, *position, *duration);
    // The shell's player draws its frames without a tick of ours, and the frame loop sleeps meanwhile:
    // the subtitle follows each reported position here, or its first cue would stay on screen.
    if (video_active_for_displayed()) tick_subtitles();
}

void AppCore::native_video_state_changed(VideoSessionId session, std::uint8_t code) {
    auto* native = native_video(session);
    if (!native || is_terminal(native->state)) return;
    native->state = code >= 4 ? VideoPlayState::Opening : static_cast<VideoPlayState>(code);
    // The state asked for has come; until it does, a report is of the state the player leaves.
    if (native->play_asked && *native->play_asked == (native->state == VideoPlayState::Playing) &&
        (native->state == VideoPlayState::Playing || native->state == VideoPlayState::Paused))
        native->play_asked.reset();
    update_video_progress();
    draw();
}

void AppCore::native_video_ended(VideoSessionId session) {
    auto* native = native_video(session);
    if (!native) return;
    native->state = VideoPlayState::Ended;
    native->play_asked.reset();
    update_video_progress();
    draw();
}

void AppCore::native_video_cut_short(VideoSessionId session, std::string_view reason) {
    const auto* native = native_video(session);
    if (!native || reason.empty()) return;
    note_open_failure(native->item, reason);
}

void AppCore::native_video_failed(VideoSessionId session, std::string_view message, bool recoverable) {
    const auto* native = native_video(session);
    if (!native) return;
    const std::size_t item = native->item;
    effects.push(CoreEffect::StopVideo{session});
    media.video.reset();
    update_video_progress();
    const bool current = content.playlist.len && static_cast<std::size_t>(content.playlist.cursor) == item;
    if (recoverable && current) {
        media.videos.force_session_item = item;
        start_video_session(item);
        return;
    }
    note_open_failure(item, message.empty() ? std::string_view("Video playback failed") : message);
}

void AppCore::start_archive_video_read(std::size_t item, VideoSessionId session, bool muted) {
    media.archive_video_reading = session;
    auto entry = media.archive_entries.get(content.source, item, content.content_gen);
    warm_entry_then_send(std::move(entry), ArchiveVideoRead{session, std::string(src().name(item)), muted, {}},
                         *media.archive_video_reads.sender);
}

void AppCore::drain_archive_video_read() {
    auto& rx = *media.archive_video_reads.receiver;
    while (auto read = rx.try_recv()) {
        if (media.archive_video_reading == read->session) media.archive_video_reading.reset();
        const auto* native = native_video(read->session);
        if (!native) continue;  // stopped or replaced meanwhile
        if (!read->entry) {
            note_open_failure(native->item, "couldn't read the video from the archive");
            media.video.reset();
            update_video_progress();
            continue;
        }
        const auto it = media.videos.positions.find(native->item);
        const double start = it == media.videos.positions.end() ? 0.0 : seconds_of(it->second);
        media.pending_video_entry = std::move(read->entry);
        effects.push(CoreEffect::PlayVideoBytes{read->muted, read->session, std::move(read->name), start});
    }
}

std::shared_ptr<RangeReader> AppCore::take_pending_video_entry() { return std::exchange(media.pending_video_entry, nullptr); }

void AppCore::archive_video_meta_ready(std::size_t item, std::string_view codec, std::uint32_t fps_milli,
                                       std::uint64_t duration_ms, bool has_audio, std::uint32_t width,
                                       std::uint32_t height) {
    if (item >= src().len()) return;
    take_archive_video_picture(item, codec, width, height);
    if (const auto it = pipeline.item_details.find(item); it != pipeline.item_details.end()) {
        if (it->second.tracks) return;  // a full probe wins
        // The full probe runs: its answer comes soon and replaces these.
        if (it->second.state == panels::ItemDetails::kProbing && media.details_probe && media.details_probe->item == item)
            return;
    }
    panels::ItemDetails details;
    if (duration_ms >= 1) {
        // Whole seconds, halves away from zero, at least 1.
        const std::uint64_t secs = std::max<std::uint64_t>((duration_ms + 500) / 1000, 1);
        details.rows.push_back({"Duration", video_time_text(secs)});
    }
    if (!codec.empty()) details.rows.push_back({"Video codec", std::string(codec)});
    if (fps_milli != 0) {
        char text[32];
        const unsigned whole = fps_milli / 1000;
        // Two decimals of the thousandths, rounded half up, without the locale.
        unsigned hundredths = (fps_milli % 1000 + 5) / 10;
        unsigned units = whole;
        if (hundredths >= 100) {
            hundredths -= 100;
            ++units;
        }
        std::snprintf(text, sizeof text, "%u.%02u fps", units, hundredths);
        details.rows.push_back({"Frame rate", text});
    }
    details.rows.push_back({"Audio", has_audio ? "Yes" : "No"});
    details.size = src().size_hint(item).value_or(0);
    details.audio = has_audio ? 1 : 0;
    details.state = panels::ItemDetails::kFacts;
    pipeline.item_details.insert_or_assign(item, std::move(details));
    effects.push(CoreEffect::PanelsChanged{});
}

// The placeholder an archive-held video shows until its poster comes says nothing of the video: its
// facts are the picture's size and codec as the poster of a clip on disk gives them. They hold for
// the item from now on (the poster itself, taken in later, keeps them).
void AppCore::take_archive_video_picture(std::size_t item, std::string_view codec, std::uint32_t width,
                                         std::uint32_t height) {
    if (width == 0 || height == 0) return;
    const auto it = pipeline.photo_meta.find(item);
    if (it == pipeline.photo_meta.end()) return;  // nothing shown for it yet; its own poster has the size
    PhotoMeta& meta = it->second;
    meta.width = width;
    meta.height = height;
    if (!codec.empty()) meta.format = std::string(codec);
    if (content.displayed != item) return;
    pipeline.current_meta = meta;
    update_media_record(item);
    effects.push(CoreEffect::PanelsChanged{});
    if (panels.info_line_drawn && panels.info_line_item == item) show_info_line();
    if (!panels.panels_hidden && !panels.help && panels.inspector == InspectorTab::Details && panels.overlay_drawn)
        show_overlay();
}

}  // namespace kz::engine

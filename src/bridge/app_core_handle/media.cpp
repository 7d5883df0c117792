// The thumbnail strip, the video the shell plays and the subtitle bitmap. Almost every export reads
// one engine value; the viewport's eviction order and the audio clock's sanitising are the bridge's
// own.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bridge/app_core_handle.h"
#include "source/archive_kind.h"

namespace kz::bridge {

// Sorts its own copy of the indices and returns it with the first to evict in front. ThumbFocus
// settles the order from the viewport and the current item.
std::vector<std::size_t> thumb_drop_order(std::vector<std::size_t> cached, const engine::ThumbViewport& v,
                                          std::size_t current) {
    const ThumbFocus focus{v, current};
    std::sort(cached.begin(), cached.end(), [&](std::size_t a, std::size_t b) { return focus.evicts_before(a, b); });
    return cached;
}

// Makes a clock report fit for the engine: a state above 6 becomes 0, and the position becomes a
// duration that is never negative and never overflows.
std::pair<std::uint8_t, engine::Duration> sanitize_audio_clock(std::uint8_t state, double seconds) {
    if (state > 6) state = 0;
    // Negative, not a number, or below 2^-31 s: 0. Past what a duration holds: the largest one.
    if (!(seconds >= 0x1p-31)) return {state, engine::Duration::zero()};
    constexpr double kMaxSecs = 9.2e9;  // well inside a signed 64-bit count of nanoseconds
    // Infinity ends up here as well, so the integer conversion below receives only finite values
    // under the limit. The limit is 9.2e18 ns, just below the signed 64-bit maximum of about
    // 9.22e18.
    if (seconds >= kMaxSecs)
        return {state, std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(kMaxSecs))};
    // Whole seconds and the remainder are converted apart, so only a value below one is multiplied
    // by 1e9. 1.25 becomes 1 s plus 250,000,000 ns. A remainder that rounds up to a full
    // 1,000,000,000 ns simply carries into the next second when added.
    const double whole = std::floor(seconds);
    return {state, std::chrono::seconds(static_cast<std::int64_t>(whole)) +
                       engine::Duration(static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9)))};
}

// --- thumbnail strip ---

std::size_t AppCoreHandle::thumb_count() const { return core_->content.source->len(); }

// Signed so that -1 can stand for no displayed item, as 0 is a valid index.
std::int64_t AppCoreHandle::thumb_current() const {
    const auto item = core_->content.displayed;
    return item ? static_cast<std::int64_t>(*item) : -1;
}

// The stamp of the cached thumbnail, or 0 when the item has none in the cache. Width, height and
// pixels look up the same entry and fall back to 0 or no bytes.
std::uint64_t AppCoreHandle::thumb_gen(std::size_t i) const {
    const auto* entry = core_->pipeline.thumbs.cache().find(i);
    return entry ? entry->stamp : 0;
}
std::uint32_t AppCoreHandle::thumb_width(std::size_t i) const {
    const auto* entry = core_->pipeline.thumbs.cache().find(i);
    return entry ? entry->width : 0;
}
std::uint32_t AppCoreHandle::thumb_height(std::size_t i) const {
    const auto* entry = core_->pipeline.thumbs.cache().find(i);
    return entry ? entry->height : 0;
}
// Returns a copy, so the caller's pixels do not depend on the entry staying in the cache.
std::vector<std::uint8_t> AppCoreHandle::thumb_rgba(std::size_t i) const {
    const auto* entry = core_->pipeline.thumbs.cache().find(i);
    return entry ? entry->pixels.rgba : std::vector<std::uint8_t>{};
}
std::uint64_t AppCoreHandle::thumb_dirty() const { return core_->pipeline.thumbs.cache().dirty(); }

// Cuts at the last slash of either kind, since an item's name can carry folders: "a/b\c.jpg" gives
// "c.jpg". A name without a slash is returned whole, and an index past the end gives an empty
// string.
std::string AppCoreHandle::shown_name(std::size_t i) const {
    if (i >= core_->content.source->len()) return {};
    std::string_view name = core_->content.source->name(i);
    if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
    return std::string(name);
}

std::string AppCoreHandle::thumb_name(std::size_t i) const { return shown_name(i); }

std::uint8_t AppCoreHandle::thumb_rotation(std::size_t i) const {
    const auto& rotations = core_->pipeline.rotations;
    const auto it = rotations.find(i);
    // Items without a recorded rotation read as 0.
    return it == rotations.end() ? 0 : static_cast<std::uint8_t>(it->second);
}

// The order of the tests decides when several could hold: a video container gives 1 before a live
// motion path gives 2, and other motion gives 3. The range check comes first because the name is
// asked for by index.
std::uint8_t AppCoreHandle::thumb_badge(std::size_t i) const {
    if (i >= core_->content.source->len()) return 0;
    if (engine::video_container_of(core_->content.source->name(i))) return 1;
    if (core_->live_motion_path(i)) return 2;
    return core_->has_motion(i) ? 3 : 0;
}

// By the item's path on disk, not its name: an entry inside an archive is never an archive here.
bool AppCoreHandle::thumb_archive(std::size_t i) const { return core_->item_archive_kind(i).has_value(); }

// Either failure is enough, that of the item's own decode or that of its thumbnail.
bool AppCoreHandle::thumb_failed(std::size_t i) const {
    return core_->pipeline.decode_failed.contains(i) || core_->pipeline.thumbs.failed.contains(i);
}

// Reads the same pending request as thumb_scroll_gen. With none waiting, this gives -1 and the
// other gives 0.
std::int64_t AppCoreHandle::thumb_scroll_item() const {
    const auto& request = core_->pipeline.thumbs.scroll_request;
    return request ? static_cast<std::int64_t>(request->item) : -1;
}

std::uint64_t AppCoreHandle::thumb_scroll_gen() const {
    const auto& request = core_->pipeline.thumbs.scroll_request;
    return request ? request->seq : 0;
}

void AppCoreHandle::take_thumb_scroll() { core_->pipeline.thumbs.take_scroll(); }

void AppCoreHandle::thumbs_user_scrolled() { core_->pipeline.thumbs.user_scrolled(); }

void AppCoreHandle::thumbs_scroll_done(std::uint64_t generation) { core_->pipeline.thumbs.scroll_done(generation); }

void AppCoreHandle::thumb_click(std::size_t i) {
    stamp();
    core_->thumb_jump(i);
}

void AppCoreHandle::thumbs_set_viewport(std::size_t first_visible, std::size_t last_visible, std::size_t first_prefetch,
                                        std::size_t last_prefetch) {
    stamp();
    // The visible range goes first and the prefetch range second. All four values have the same
    // type, so the compiler would not notice a swapped pair.
    core_->set_thumb_viewport(engine::ThumbViewport{first_visible, last_visible, first_prefetch, last_prefetch});
}

// --- the video the shell plays ---

void AppCoreHandle::native_video_opened(std::uint64_t session, std::int64_t duration_ms, bool has_audio) {
    stamp();
    core_->native_video_opened(session, duration_ms, has_audio);
}
void AppCoreHandle::native_video_state_changed(std::uint64_t session, std::uint8_t state) {
    stamp();
    // The state code is passed on as received; only video_audio_clock puts its state through
    // sanitize_audio_clock.
    core_->native_video_state_changed(session, state);
}
void AppCoreHandle::native_video_progress(std::uint64_t session, double position_secs, double duration_secs) {
    stamp();
    core_->native_video_progress(session, position_secs, duration_secs);
}
void AppCoreHandle::native_video_ended(std::uint64_t session) {
    stamp();
    core_->native_video_ended(session);
}
void AppCoreHandle::native_video_cut_short(std::uint64_t session, std::string reason) {
    stamp();
    core_->native_video_cut_short(session, reason);
}
void AppCoreHandle::native_video_failed(std::uint64_t session, std::string message, bool recoverable) {
    stamp();
    core_->native_video_failed(session, message, recoverable);
}
void AppCoreHandle::native_video_display_size(std::uint64_t session, std::uint32_t width, std::uint32_t height) {
    stamp();
    core_->native_video_display_size(session, width, height);
}
void AppCoreHandle::native_video_memory(std::uint64_t session, std::uint64_t bytes) {
    stamp();
    core_->native_video_memory(session, bytes);
}
void AppCoreHandle::native_video_seek_completed(std::uint64_t, std::uint64_t, bool) {}
// Sets or clears the video picture, depending on its arguments: a zero name, width or height means
// there is no texture, and the one held by the renderer is removed. Without a renderer the call
// does nothing.
void AppCoreHandle::set_video_texture(std::uint32_t gl_name, std::uint32_t width, std::uint32_t height,
                                      render::VideoTransfer transfer, const std::array<float, 9>& matrix, float peak) {
    auto* renderer = core_->surface.renderer.get();
    if (!renderer) return;
    if (gl_name && width && height) {
        // Called on the paint, just before it draws: no further frame is asked for.
        const bool hdr = transfer == render::VideoTransfer::Pq || transfer == render::VideoTransfer::Hlg;
        // Only PQ and HLG keep their transfer and peak. Any other transfer is handed over as sRGB
        // with a peak of 1.0, whatever peak the caller gave.
        renderer->set_video_texture(render::VideoTexture{render::GpuTexture{gl_name}, width, height,
                                                         hdr ? transfer : render::VideoTransfer::Srgb, matrix,
                                                         hdr ? peak : 1.0f});
        return;
    }
    renderer->set_video_texture(std::nullopt);
    // Removing the texture asks for a draw itself, unlike setting one, which happens just before
    // the paint draws.
    core_->draw();
}

// An empty result means the video cannot be taken in place. Otherwise the value is the top inset,
// which may be 0, so callers must test for presence and not for a nonzero number.
std::optional<std::uint32_t> AppCoreHandle::video_takes_in_place() const {
    const auto* renderer = core_->surface.renderer.get();
    if (!renderer || !renderer->takes_video_in_place()) return std::nullopt;
    return core_->view.content_top_inset;
}

// The redraw callback is handed to the renderer along with the rectangle; without a renderer this
// call discards it and does not run it.
void AppCoreHandle::video_drawn_in_place(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height,
                                         render::Renderer::InPlaceRedraw redraw) {
    if (auto* renderer = core_->surface.renderer.get())
        renderer->video_drawn_in_place({left, top, width, height}, std::move(redraw));
}

void AppCoreHandle::video_seek_fraction(float fraction, bool to_key_frame) {
    stamp();
    core_->video_seek_fraction(fraction, to_key_frame);
}

void AppCoreHandle::video_audio_clock(std::uint64_t session, std::uint8_t state, double seconds) {
    stamp();
    // Cleaned before it reaches the engine, because the player's position arrives as a plain
    // double that may be negative or not a number.
    const auto [code, position] = sanitize_audio_clock(state, seconds);
    core_->video_audio_clock(engine::AudioClockReport{position, session, code});
}

void AppCoreHandle::video_poster_ready(std::uint64_t request_id, std::uint64_t item, std::uint32_t width,
                                       std::uint32_t height, std::span<const std::uint8_t> rgba) {
    stamp();
    // Matters where size_t is narrower than 64 bits: with 32 bits, item 4294967296 would otherwise
    // be cut to 0 and the poster given to the first item.
    if (item > SIZE_MAX) return;
    core_->video_poster_ready(request_id, static_cast<std::size_t>(item), width, height, rgba);
}

void AppCoreHandle::archive_video_meta_ready(std::uint64_t item, std::string codec, std::uint32_t fps_milli,
                                             std::int64_t duration_ms, bool has_audio, std::uint32_t width,
                                             std::uint32_t height) {
    stamp();
    if (item > SIZE_MAX) return;
    // A negative duration becomes 0 before the cast, since -1 would otherwise turn into the
    // largest unsigned 64-bit number.
    core_->archive_video_meta_ready(static_cast<std::size_t>(item), codec, fps_milli,
                                    duration_ms < 0 ? 0 : static_cast<std::uint64_t>(duration_ms), has_audio, width,
                                    height);
}

std::shared_ptr<RangeReader> AppCoreHandle::take_pending_video_entry() { return core_->take_pending_video_entry(); }
std::shared_ptr<RangeReader> AppCoreHandle::take_pending_poster_entry(std::uint64_t request_id) {
    return core_->take_pending_poster_entry(request_id);
}

void AppCoreHandle::flash_video_controls() {
    stamp();
    core_->flash_video_controls();
}

bool AppCoreHandle::current_has_motion() { return core_->current_has_motion(); }

bool AppCoreHandle::video_showing() const { return core_->video_showing(); }

// Needs a live session as well as the engine's playing answer. video_session_active differs in
// asking whether the video is showing, whether or not it plays.
bool AppCoreHandle::video_session_playing() const {
    const auto& video = core_->media.video;
    return video && video->session() && core_->video_playing();
}

bool AppCoreHandle::video_session_active() const {
    const auto& video = core_->media.video;
    return video && video->session() && core_->video_showing();
}

double AppCoreHandle::video_session_elapsed_secs() const { return core_->video_session_elapsed_secs(); }

double AppCoreHandle::video_session_duration_secs() const { return core_->video_session_duration_secs(); }

std::uint64_t AppCoreHandle::native_video_session_id() const {
    const auto& video = core_->media.video;
    // There may be no video at all, or one that is not played natively; both give session 0.
    const auto* native = video ? video->native() : nullptr;
    return native ? native->session : 0;
}

VideoPlacementFfi AppCoreHandle::video_placement() const {
    const auto p = core_->video_placement();
    return VideoPlacementFfi{p.valid, p.x, p.y, p.width, p.height, p.rotation};
}

bool AppCoreHandle::animation_playing() const {
    const auto& playback = core_->media.playback;
    // The playing flag alone is not enough, since an animation that has reached its end counts as
    // stopped even with the flag still set.
    return playback && playback->playing && !playback->finished;
}
bool AppCoreHandle::motion_playing() const { return core_->motion_playing(); }

// --- subtitles ---

std::uint64_t AppCoreHandle::subtitle_gen() const { return core_->media.subtitles.generation(); }
// Width, height and pixels each read the current bitmap. With none, they give 0, 0 and no bytes.
std::uint32_t AppCoreHandle::subtitle_width() const {
    const auto* b = core_->media.subtitles.bitmap();
    return b ? b->width : 0;
}
std::uint32_t AppCoreHandle::subtitle_height() const {
    const auto* b = core_->media.subtitles.bitmap();
    return b ? b->height : 0;
}
std::vector<std::uint8_t> AppCoreHandle::subtitle_rgba() const {
    const auto* b = core_->media.subtitles.bitmap();
    return b ? b->rgba : std::vector<std::uint8_t>{};
}
VideoPlacementFfi AppCoreHandle::subtitle_rect() const {
    const auto& r = core_->media.subtitles.rect();
    if (!r) return {};
    // Uses the same form as the video's placement, marked valid and with a rotation of 0. Without
    // a rectangle a default value is returned.
    return VideoPlacementFfi{true, r->x, r->y, r->w, r->h, 0};
}
bool AppCoreHandle::subtitles_on() const { return core_->media.subtitles.on(); }
bool AppCoreHandle::forced_subtitles() const { return core_->prefs.settings.forced_subtitles; }
bool AppCoreHandle::subtitle_tracks_known() const { return core_->subtitle_tracks_known(); }
bool AppCoreHandle::video_item_shown() const { return core_->displayed_video_item().has_value(); }
// The tracks count as known once the engine has a catalogue for what is showing; the pointer is
// only tested, not read.
bool AppCoreHandle::video_tracks_known() const { return core_->showing_catalog() != nullptr; }

}  // namespace kz::bridge

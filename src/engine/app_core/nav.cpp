// Item moves: next, previous, random and random back, from keys, menus and holds. A new move waits
// until the previous one is on screen, or until that one has loaded for half a second: a slow item
// (a huge HEIF grid) must not hold the cursor, so the next press goes on past it while it keeps
// loading in the pool. A press that comes while the last move is loading is made by the frame loop
// when that move lands or becomes overdue. A Next at the end of a folder still being scanned waits
// likewise for the scan's next item (or its end).
//
// Writes: the playlist cursor, nav_target, nav_target_since, slideshow_direction, held_keys,
// hold_pressed_at, nav_wait_since, nav_deferred and the pace of the moves (last_move_at, move_gaps).

#include "engine/app_core.h"

namespace kz::engine {
namespace {

constexpr Duration kNavPatience = std::chrono::milliseconds(500);

}  // namespace

bool AppCore::move_overdue() const {
    return content.nav_target && content.displayed != content.nav_target && input.nav_target_since &&
           now() - *input.nav_target_since >= kNavPatience;
}

bool AppCore::next_waits_for_scan(std::uint8_t direction) const {
    const Playlist& pl = content.playlist;
    return direction == 0 && content.scan_active && pl.len > 0 && static_cast<std::size_t>(pl.cursor) + 1 >= pl.len;
}

void AppCore::advance(std::uint8_t direction) {
    flush_pending_delete();
    if (content.displayed != content.nav_target && !move_overdue()) return;  // the last move is still loading
    if (next_waits_for_scan(direction)) {
        // The folder's next item is still to come from the scan; at its end with nothing more the
        // press wraps as usual.
        input.nav_deferred = direction;
        input.nav_wait_since = now();
        return;
    }
    stop_playback();
    content.tree.parent_walk.reset();
    input.launch_start_pending = false;  // the user's own move wins over a launch start still to come
    time.slideshow_direction = direction;
    Playlist& pl = content.playlist;
    switch (direction) {
        case 0:
            pl.next();
            break;
        case 1:
            pl.prev();
            break;
        case 2:
            pl.random_next();
            break;
        case 3:
            pl.random_prev();
            break;
        default:
            return;
    }
    content.nav_target = pl.len ? std::optional(static_cast<std::size_t>(pl.cursor)) : std::nullopt;
    input.nav_target_since = now();
    note_move_pace();
    try_present_target();
    request_prefetch();
    if (strip_visible()) {
        if (pl.len)
            pipeline.thumbs.scroll_request =
                ThumbScrollRequest{static_cast<std::size_t>(pl.cursor), ++pipeline.thumbs.scroll_seq};
        effects.push(CoreEffect::PanelsChanged{});
    }
}

void AppCore::note_move_pace() {
    PipelineState& p = pipeline;
    const Instant at = now();
    if (p.last_move_at) {
        if (p.move_gaps.size() >= kPaceGaps) p.move_gaps.erase(p.move_gaps.begin());
        p.move_gaps.push_back(at - *p.last_move_at);
    }
    p.last_move_at = at;
}

void AppCore::nav_press(KzKey key, Action action) {
    input.held_keys[key] = action;
    time.hold_pressed_at = now();
    const auto code = action_code(action);
    if (code <= 3) move_or_defer(code);
    // The renderer hears at once whether the press will make new storage, rather than at the next tick:
    // a frame sooner for what it prepares.
    share_storage_while_held();
}

void AppCore::move_or_defer(std::uint8_t direction) {
    if (!content.nav_target || content.displayed == content.nav_target || move_overdue()) {
        input.nav_deferred.reset();
        advance(direction);
        return;
    }
    input.nav_wait_since = now();
    input.nav_deferred = direction;
}

void AppCore::step_deferred_press() {
    if (!input.nav_deferred) return;
    if (content.nav_target && content.displayed != content.nav_target && !move_overdue()) return;
    if (next_waits_for_scan(*input.nav_deferred)) return;
    const std::uint8_t direction = *std::exchange(input.nav_deferred, std::nullopt);
    input.nav_wait_since.reset();
    advance(direction);
}

}  // namespace kz::engine

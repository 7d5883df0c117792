// Item moves: next, previous, random and random back, from keys, menus and holds. A new move waits
// until the previous one is on screen.
//
// Writes: the playlist cursor, nav_target, slideshow_direction, held_keys, hold_pressed_at and
// nav_wait_since.

#include "engine/app_core.h"

namespace kz::engine {

void AppCore::advance(std::uint8_t direction) {
    flush_pending_delete();
    if (content.displayed != content.nav_target) return;  // the last move is not on screen yet
    stop_playback();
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
    try_present_target();
    request_prefetch();
    if (strip_visible()) {
        if (pl.len)
            pipeline.thumbs.scroll_request =
                ThumbScrollRequest{static_cast<std::size_t>(pl.cursor), ++pipeline.thumbs.scroll_seq};
        effects.push(CoreEffect::PanelsChanged{});
    }
}

void AppCore::nav_press(KzKey key, Action action) {
    input.held_keys[key] = action;
    time.hold_pressed_at = now();
    const auto code = action_code(action);
    if (code > 3) return;
    if (!content.nav_target || content.displayed == content.nav_target)
        advance(code);
    else
        input.nav_wait_since = now();
}

}  // namespace kz::engine

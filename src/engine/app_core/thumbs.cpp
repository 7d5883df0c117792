// The thumbnail strip's side of the engine. Capture from display decodes waits for the strip's
// derive thread; until capture is enabled there is nothing to derive.

#include "engine/app_core.h"

namespace kz::engine {

void AppCore::thumbs_capture(std::size_t /*item*/, const decode::DecodedImage& /*image*/) {
    if (!pipeline.thumbs.enabled()) return;
}

void AppCore::thumb_jump(std::size_t item) {
    if (item >= content.playlist.len) return;
    flush_pending_delete();
    stop_playback();
    content.playlist = std::move(content.playlist).with_cursor(item);
    content.nav_target = item;
    try_present_target();
    request_prefetch();
}

}  // namespace kz::engine

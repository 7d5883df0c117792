// The engine's two entry points into the retry ledger: a failed decode records the item's failure with
// whether it was a target and near the strip; anything that succeeds for an item forgets its failures.
// Writes: the ledger, decode_failed, decode_errors and thumbs.failed.

#include <algorithm>

#include "engine/app_core.h"

namespace kz::engine {

bool AppCore::strip_near(std::size_t item) const {
    if (!pipeline.thumbs.enabled() || !strip_visible() || content.playlist.len == 0) return false;
    const auto cursor = static_cast<std::size_t>(content.playlist.cursor);
    if ((item > cursor ? item - cursor : cursor - item) <= 64) return true;
    if (auto& vp = pipeline.thumbs.viewport) return item >= vp->prefetch_first && item <= vp->prefetch_last;
    return item == cursor;
}

void AppCore::retry_fail(std::size_t item) {
    const bool in_prefetch =
        std::find(pipeline.targets.begin(), pipeline.targets.end(), item) != pipeline.targets.end();
    pipeline.retry.fail(item, in_prefetch, strip_near(item));
}

void AppCore::retry_recover(std::size_t item) {
    pipeline.retry.recover(item);
    pipeline.decode_failed.erase(item);
    pipeline.decode_errors.erase(item);
    pipeline.thumbs.failed.erase(item);
}

}  // namespace kz::engine

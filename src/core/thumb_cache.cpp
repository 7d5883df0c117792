/*
 * Turns the strip's ranges and the cursor into a strict eviction order over item indices.
 */
#include "core/thumb_cache.h"

namespace kz {

std::uint8_t ThumbFocus::class_of(std::size_t index) const {
    if (ranges.visible_first <= index && index <= ranges.visible_last) return 0;
    if (ranges.prefetch_first <= index && index <= ranges.prefetch_last) return 1;
    if (distance(index) <= radius) return 2;
    return 3;
}

bool ThumbFocus::evicts_before(std::size_t a, std::size_t b) const {
    const std::uint8_t ca = class_of(a), cb = class_of(b);
    if (ca != cb) return ca > cb;
    const std::size_t da = distance(a), db = distance(b);
    if (da != db) return da > db;
    // With cursor 10, same-class indices 7 and 13 tie at distance 3; 13 goes first.
    return a > b;
}

}  // namespace kz

#pragma once
// The prefetch planner: from the playlist's cursor and last move, the ordered list of items worth
// decoding, most important first. The resident ring ranks admission and eviction by position in
// this list and the decode pool serves it in the same order. Pure functions.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/playlist.h"

namespace kz::prefetch {

// A target list under construction: each item index appears once; appending one already listed
// (or outside the playlist) is skipped without ending the step that appends it.
class TargetList {
public:
    TargetList(std::size_t len, std::size_t reserve) : marked_(len, 0) { items_.reserve(reserve); }

    void push(std::size_t item) {
        if (item >= marked_.size() || marked_[item]) return;
        marked_[item] = 1;
        items_.push_back(item);
    }
    const std::vector<std::size_t>& items() const { return items_; }
    std::vector<std::size_t> take() && { return std::move(items_); }

private:
    std::vector<std::size_t> items_;
    std::vector<std::uint8_t> marked_;  // one byte per playlist item
};

// The full list: the cursor, then along the last move, then the other way, then hedge items
// reached by the other kind of move.
std::vector<std::size_t> prefetch_targets(const Playlist& playlist, std::size_t ahead, std::size_t behind);

// The list while a folder scan is still adding items: no wrap-around and no random hedge.
std::vector<std::size_t> prefetch_targets_scanning(const Playlist& playlist, std::size_t ahead, std::size_t behind);

// n linear steps of `step` (+1 or -1) from `start`; wraps when the playlist does, else skips
// positions beyond either end.
void extend_linear(TargetList& out, const Playlist& playlist, std::int64_t start, int step, std::size_t n);

// n steps along the shuffle order from position `pos`. Forward steps cross into the order the next
// reshuffle will build; backward steps wrap only when the playlist does.
void extend_random(TargetList& out, const Playlist& playlist, std::size_t pos, int step, std::size_t n);

// The items the next random move either way would show.
void hedge_random(TargetList& out, const Playlist& playlist);

// The first targets whose full-resolution slots fit `budget`, at least one and at most max_count.
std::vector<std::size_t> full_ring(std::span<const std::size_t> targets, std::uint64_t slot_bytes, std::uint64_t budget,
                                   std::size_t max_count);

}  // namespace kz::prefetch

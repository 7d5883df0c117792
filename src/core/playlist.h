#pragma once
// The engine's cursor over the current item list: linear moves with optional wrap-around, random
// moves along a shuffle order that is renewed each time it is used up, and the direction of the last
// move, which tells the prefetch planner which neighbours to decode first. A plain value used on
// the engine's thread only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/shuffle_order.h"

namespace kz {

enum class LastMove : std::uint8_t { Next = 0, Prev = 1, Random = 2 };

struct Playlist {
    // Read directly by the engine and the prefetch planner; they change only through the operations
    // below. `wrap` is true in every new playlist and none of them changes it.
    ShuffleOrder order;            // always exactly `len` entries
    std::size_t len = 0;           // item count
    std::int64_t cursor = 0;       // current item; within 0 .. len - 1 whenever len > 0
    std::size_t shuffle_pos = 0;   // position in order.order of the last random move's item
    bool wrap = true;              // linear moves wrap around the ends
    bool shuffle_started = false;  // set by the first random move
    LastMove last_move = LastMove::Next;

    Playlist() : Playlist(0, 0) {}
    Playlist(std::size_t len, std::uint64_t seed);

    // The same playlist with cursor = min(index, len - 1); unchanged when empty.
    Playlist with_cursor(std::size_t index) const&;
    Playlist with_cursor(std::size_t index) &&;

    void next();
    void prev();
    void random_next();
    void random_prev();

    // Where random_next would go, without moving; nothing when the playlist is empty.
    std::optional<std::size_t> peek_random_next() const;

    // The order the next reshuffle will build. Built on first use and kept, so that looking past the
    // end of the order every frame costs one shuffle per reshuffle, not one per frame.
    const ShuffleOrder& upcoming_order() const;

    // Grows the list when a running folder scan delivers a larger snapshot of it. The order is
    // rebuilt from the stored seed, and a started shuffle finds the cursor's item in it again.
    void extend(std::size_t new_len);

private:
    void step_linear(std::int64_t delta, LastMove move);
    void set_cursor(std::size_t index) { cursor = static_cast<std::int64_t>(std::min(index, len - 1)); }

    // Cache of upcoming_order(); engine thread only, like the rest of the playlist.
    mutable std::shared_ptr<const ShuffleOrder> upcoming_;
};

}  // namespace kz

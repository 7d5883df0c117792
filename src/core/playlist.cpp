/*
 * Moves a cursor through the item list, either by index or along a shuffle order. Linear moves
 * leave shuffle_pos alone, so a later random move carries on from where the shuffle stood, not
 * from the cursor. When the order is used up, random_next adopts the one that upcoming_order has
 * cached, which is how peek_random_next can tell the item in advance.
 */
#include "core/playlist.h"

#include <algorithm>
#include <utility>

namespace kz {

Playlist::Playlist(std::size_t len_value, std::uint64_t seed) : order(len_value, seed), len(len_value) {}

Playlist Playlist::with_cursor(std::size_t index) const& {
    Playlist copy = *this;
    // The move selects the rvalue overload; called on the plain copy, this would call itself
    // without end.
    return std::move(copy).with_cursor(index);
}

Playlist Playlist::with_cursor(std::size_t index) && {
    // set_cursor computes len - 1, which would wrap to a huge value for an empty list.
    if (len > 0) set_cursor(index);
    return std::move(*this);
}

void Playlist::step_linear(std::int64_t delta, LastMove move) {
    if (len == 0) return;
    const auto n = static_cast<std::int64_t>(len);
    const std::int64_t c = cursor + delta;
    if (wrap) {
        // The % operator keeps the sign of c: with n = 5 and c = -1 the inner result is -1, and
        // adding n gives 4.
        cursor = ((c % n) + n) % n;  // Euclidean: prev from 0 goes to len - 1
    } else {
        cursor = std::clamp<std::int64_t>(c, 0, n - 1);
    }
    last_move = move;
}

void Playlist::next() { step_linear(+1, LastMove::Next); }
void Playlist::prev() { step_linear(-1, LastMove::Prev); }

void Playlist::random_next() {
    if (len == 0) return;
    if (!shuffle_started) {
        // The first random move shows order[0] rather than stepping past it.
        shuffle_started = true;
        shuffle_pos = 0;
    } else if (shuffle_pos + 1 < len) {
        ++shuffle_pos;
    } else {
        // Copied before the reset below, since the returned reference points into the cached
        // object that reset may free.
        order = upcoming_order();
        upcoming_.reset();
        shuffle_pos = 0;
    }
    cursor = order.order[shuffle_pos];
    last_move = LastMove::Random;
}

void Playlist::random_prev() {
    if (len == 0) return;
    if (!shuffle_started) {
        shuffle_started = true;
        shuffle_pos = 0;
    } else if (shuffle_pos > 0) {
        --shuffle_pos;
    } else if (wrap) {
        shuffle_pos = len - 1;  // no backward reshuffle: the current order's last entry
    }
    cursor = order.order[shuffle_pos];
    last_move = LastMove::Random;
}

std::optional<std::size_t> Playlist::peek_random_next() const {
    if (len == 0 || order.order.empty()) return std::nullopt;
    if (!shuffle_started) return order.order[0];
    if (shuffle_pos + 1 < len) return order.order[shuffle_pos + 1];
    // On the last entry the next move reshuffles, so its item is the first of the order
    // random_next will adopt.
    return upcoming_order().order[0];
}

const ShuffleOrder& Playlist::upcoming_order() const {
    // Valid while the order it follows is the same (len, seed) pair; the order is a function of them.
    if (!upcoming_ || upcoming_->seed != ShuffleOrder::next_seed(order.seed) || upcoming_->order.size() != len)
        upcoming_ = std::make_shared<const ShuffleOrder>(order.successor());
    return *upcoming_;
}

void Playlist::extend(std::size_t new_len) {
    if (new_len <= len) return;
    len = new_len;
    // The longer order is a new permutation even with the same seed, so the old shuffle_pos no
    // longer points at the same item.
    order = ShuffleOrder(new_len, order.seed);
    // A shuffle not yet started needs no position, as the first random move sets it to 0.
    if (!shuffle_started) return;
    const auto current = static_cast<std::uint32_t>(cursor);
    auto it = std::find(order.order.begin(), order.order.end(), current);
    shuffle_pos = it == order.order.end() ? 0 : static_cast<std::size_t>(it - order.order.begin());
}

}  // namespace kz

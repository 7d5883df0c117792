/*
 * Lists the items worth decoding around the cursor, starting with the current one.
 * prefetch_targets lets the last move decide which neighbours follow: along the list with both
 * random steps as a hedge, or along the shuffle order with both linear steps as a hedge.
 * prefetch_targets_scanning walks the list alone, and full_ring cuts a target list down to what a
 * byte budget holds. The playlist's position is never changed; at most its cached upcoming order
 * gets built.
 */
#include "core/prefetch.h"

#include <algorithm>

namespace kz::prefetch {

namespace {

std::int64_t euclid_mod(std::int64_t a, std::int64_t n) { return ((a % n) + n) % n; }

std::size_t cursor_of(const Playlist& playlist) { return static_cast<std::size_t>(playlist.cursor); }

}  // namespace

void extend_linear(TargetList& out, const Playlist& playlist, std::int64_t start, int step, std::size_t n) {
    if (playlist.len == 0) return;
    const auto len = static_cast<std::int64_t>(playlist.len);
    for (std::size_t j = 1; j <= n; ++j) {
        // With wrap, len = 10, start = 0 and step = -1, j = 2 gives -2, which becomes 8. If n
        // reaches len, the walk comes round to start and pushes it too.
        std::int64_t pos = start + step * static_cast<std::int64_t>(j);
        if (playlist.wrap) {
            pos = euclid_mod(pos, len);
        } else if (pos < 0 || pos >= len) {
            continue;
        }
        out.push(static_cast<std::size_t>(pos));
    }
}

void extend_random(TargetList& out, const Playlist& playlist, std::size_t pos, int step, std::size_t n) {
    const std::size_t len = playlist.len;
    const auto& order = playlist.order.order;
    // Every index below is checked against len, so the order must have exactly that many entries.
    if (len == 0 || order.size() != len) return;

    // With len = 5, pos = 3 and n = 4, p runs from 4 to 7: order[4] first, then entries 0, 1 and 2
    // of the upcoming order.
    if (step > 0) {
        const ShuffleOrder* upcoming = nullptr;  // built only when the walk reaches it
        for (std::size_t i = 1; i <= n; ++i) {
            const std::size_t p = pos + i;
            if (p < len) {
                out.push(order[p]);
                continue;
            }
            // Only one reshuffle ahead is predictable: a window longer than two orders stops here.
            if (p - len >= len) break;
            if (!upcoming) upcoming = &playlist.upcoming_order();
            out.push(upcoming->order[p - len]);
        }
        return;
    }

    const auto slen = static_cast<std::int64_t>(len);
    for (std::size_t j = 1; j <= n; ++j) {
        std::int64_t p = static_cast<std::int64_t>(pos) - static_cast<std::int64_t>(j);
        if (playlist.wrap) {
            // Going back wraps within the current order, as random_prev does: with len = 5 and pos
            // = 1, j = 2 gives -1 and so entry 4.
            p = euclid_mod(p, slen);
        } else if (p < 0) {
            continue;
        }
        // Without wrap, a pos beyond the end could still leave p too large to index; with wrap, p
        // is already in range.
        if (p >= slen) continue;
        out.push(order[static_cast<std::size_t>(p)]);
    }
}

// Covers a switch from linear to random moves by pushing the item each random step would show. The
// branches must mirror random_prev; before the shuffle has started both steps lead to order[0].
void hedge_random(TargetList& out, const Playlist& playlist) {
    if (auto next = playlist.peek_random_next()) out.push(*next);
    const auto& order = playlist.order.order;
    if (order.empty()) return;
    // What random_prev would show, without moving.
    if (!playlist.shuffle_started) {
        out.push(order[0]);
    } else if (playlist.shuffle_pos > 0) {
        if (playlist.shuffle_pos - 1 < order.size()) out.push(order[playlist.shuffle_pos - 1]);
    } else {
        out.push(playlist.wrap ? order.back() : order[0]);
    }
}

std::vector<std::size_t> prefetch_targets(const Playlist& playlist, std::size_t ahead, std::size_t behind) {
    if (playlist.len == 0) return {};
    TargetList out(playlist.len, ahead + behind + 1);
    const std::int64_t cursor = playlist.cursor;
    out.push(cursor_of(playlist));

    // Two of the `ahead` places go to the hedge items, but a linear move always looks one ahead.
    const std::size_t a = std::max<std::size_t>(ahead > 2 ? ahead - 2 : 0, 1);
    // For ahead = 5, a is 3; for ahead from 0 to 3 it is 1.
    switch (playlist.last_move) {
        case LastMove::Next:
            extend_linear(out, playlist, cursor, +1, a);
            extend_linear(out, playlist, cursor, -1, behind);
            hedge_random(out, playlist);
            break;
        case LastMove::Prev:
            extend_linear(out, playlist, cursor, -1, a);
            extend_linear(out, playlist, cursor, +1, behind);
            hedge_random(out, playlist);
            break;
        case LastMove::Random: {
            // Unlike a, this may be 0: with ahead = 2 or less the forward shuffle walk pushes
            // nothing.
            const std::size_t h = ahead > 2 ? ahead - 2 : 0;
            // Both shuffle walks start from shuffle_pos, a position in the order, while the linear
            // ones below start from cursor, an item index.
            extend_random(out, playlist, playlist.shuffle_pos, +1, h);
            extend_random(out, playlist, playlist.shuffle_pos, -1, behind);
            extend_linear(out, playlist, cursor, +1, 1);
            extend_linear(out, playlist, cursor, -1, 1);
            break;
        }
    }
    return std::move(out).take();
}

// Ignores wrap and the shuffle order. Playlist::extend rebuilds the order whenever the list grows,
// so items predicted from it, or from the present end of the list, may not be the next ones shown.
std::vector<std::size_t> prefetch_targets_scanning(const Playlist& playlist, std::size_t ahead, std::size_t behind) {
    if (playlist.len == 0) return {};
    TargetList out(playlist.len, ahead + behind + 1);
    const std::int64_t cursor = playlist.cursor;
    const auto len = static_cast<std::int64_t>(playlist.len);
    out.push(cursor_of(playlist));

    // A random last move counts as forward here.
    const std::int64_t dir = playlist.last_move == LastMove::Prev ? -1 : +1;
    auto walk = [&](std::int64_t step, std::size_t n) {
        for (std::size_t j = 1; j <= n; ++j) {
            const std::int64_t pos = cursor + step * static_cast<std::int64_t>(j);
            if (pos < 0 || pos >= len) continue;
            out.push(static_cast<std::size_t>(pos));
        }
    };
    // No places are set aside for hedge items, so the full ahead count goes to the walk.
    walk(dir, ahead);
    walk(-dir, behind);
    return std::move(out).take();
}

std::vector<std::size_t> full_ring(std::span<const std::size_t> targets, std::uint64_t slot_bytes, std::uint64_t budget,
                                   std::size_t max_count) {
    if (targets.empty() || max_count == 0) return {};
    // A slot size of 0 counts as 1 to avoid dividing by zero. With a budget of 100, slots of 30
    // give 3; slots of 150 give 0, raised to 1 so that the first target is kept even when it
    // exceeds the budget.
    const std::uint64_t fitting = std::max<std::uint64_t>(budget / std::max<std::uint64_t>(slot_bytes, 1), 1);
    const auto count = static_cast<std::size_t>(
        std::min<std::uint64_t>({fitting, targets.size(), static_cast<std::uint64_t>(max_count)}));
    // Taking a prefix keeps the order of the targets and drops those at the end first.
    return {targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(count)};
}

}  // namespace kz::prefetch

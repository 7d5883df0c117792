#pragma once
// The thumbnail strip's store: one small image per playlist item index, bounded by bytes rather than
// by count. When a new thumbnail does not fit, entries are evicted in a fixed order against a focus
// (what the strip shows, what it is about to show, the cursor): the farthest class first (3 outside
// everything, 2 near the cursor, 1 in the strip's prefetch range, 0 on screen), then the farthest from
// the cursor, then the higher index. A thumbnail is only stored when room can be made from entries
// strictly worse than it, so nothing the strip shows is ever pushed out by something it does not.
//
// `dirty` counts every stored thumbnail, every eviction and every clear: a reader that saw the same
// value has nothing to reload. `generation` names the item list the entries belong to; work started
// under another generation must not be stored. Single-threaded; the caller owns the synchronisation.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kz {

inline constexpr std::uint64_t kThumbCacheBudget = 256'000'000;
inline constexpr std::size_t kThumbFocusRadius = 64;

// Inclusive index ranges the strip reports as on screen and as worth preparing.
struct ThumbViewport {
    std::size_t visible_first = 0;
    std::size_t visible_last = 0;
    std::size_t prefetch_first = 0;
    std::size_t prefetch_last = 0;
    friend bool operator==(const ThumbViewport&, const ThumbViewport&) = default;
};

// What eviction ranks against: the strip's ranges and the cursor.
struct ThumbFocus {
    ThumbViewport ranges;
    std::size_t current = 0;
    std::size_t radius = kThumbFocusRadius;

    // 0 visible, 1 in the prefetch range, 2 within `radius` of the cursor, 3 anywhere else.
    std::uint8_t class_of(std::size_t index) const;
    std::size_t distance(std::size_t index) const { return index > current ? index - current : current - index; }
    // True when `a` goes before `b`: higher class, then farther from the cursor, then higher index.
    bool evicts_before(std::size_t a, std::size_t b) const;
};

// What insert did; the numeric codes are the ones callers and readers rely on.
enum class ThumbInsert : std::uint8_t {
    Stored = 0,
    KeptFull = 1,  // a thumbnail made from the full image stays; a preview never replaces it
    NoRoom = 2,    // larger than the budget, or room could only come from equal or better entries
};

template <class T>
struct ThumbEntry {
    T pixels;
    std::uint64_t bytes = 0;  // what the entry is charged
    std::uint64_t stamp = 0;  // from the cache's counter; never 0 for a stored entry
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool full = false;  // made from the full image, not an embedded preview
};

template <class T>
class ThumbCache {
public:
    explicit ThumbCache(std::uint64_t budget_bytes = kThumbCacheBudget) : budget_bytes_(budget_bytes) {}

    // Stores the thumbnail of `index`, evicting worse entries as needed; `pixels` is dropped unless
    // the result is Stored.
    ThumbInsert insert(std::size_t index, bool full, std::uint32_t width, std::uint32_t height, std::uint64_t bytes,
                       T pixels, const ThumbFocus& focus) {
        auto existing = slots_.find(index);
        if (existing != slots_.end() && existing->second.entry.full && !full) return ThumbInsert::KeptFull;
        if (budget_bytes_ < bytes) return ThumbInsert::NoRoom;
        const std::uint64_t old = existing != slots_.end() ? existing->second.entry.bytes : 0;
        const std::uint64_t need = used_bytes_ + bytes - old;
        if (need > budget_bytes_) {
            const std::uint64_t excess = need - budget_bytes_;
            const Rank newcomer = rank_of({index, 0}, focus);
            auto worse = [&](const Rank& r) {
                return r.cls > newcomer.cls || (r.cls == newcomer.cls && r.distance > newcomer.distance);
            };
            // One pass finds the room there is and the first entry to go; that one usually suffices.
            std::optional<Rank> first;
            std::uint64_t available = 0;
            for (const Held& h : held_) {
                const Rank r = rank_of(h, focus);
                if (!worse(r)) continue;
                available += h.bytes;
                if (!first || *first < r) first = r;
            }
            if (!first || available < excess) return ThumbInsert::NoRoom;
            if (first->bytes >= excess) {
                remove(slots_.find(first->index));
                ++dirty_;
            } else {
                std::vector<Rank>& candidates = scratch_;  // reused: a fresh list costs page faults
                candidates.clear();
                for (const Held& h : held_)
                    if (const Rank r = rank_of(h, focus); worse(r)) candidates.push_back(r);
                evict_in_order(candidates, [&](std::uint64_t freed) { return freed >= excess; });
            }
        }
        if (existing = slots_.find(index); existing != slots_.end()) remove(existing);
        slots_.insert_or_assign(
            index, Slot{ThumbEntry<T>{std::move(pixels), bytes, ++stamp_, width, height, full}, held_.size()});
        held_.push_back(Held{index, bytes});
        used_bytes_ += bytes;
        ++dirty_;
        return ThumbInsert::Stored;
    }

    // Evicts in eviction order while the entries exceed the budget (after the focus moved).
    void rebalance(const ThumbFocus& focus) {
        if (used_bytes_ <= budget_bytes_) return;
        std::vector<Rank>& all = scratch_;
        all.clear();
        for (const Held& h : held_) all.push_back(rank_of(h, focus));
        evict_in_order(all, [&](std::uint64_t) { return used_bytes_ <= budget_bytes_; });
    }

    // Forgets every entry: the item list changed. The stamp counter goes on.
    void clear_content() {
        slots_.clear();
        held_.clear();
        used_bytes_ = 0;
        ++dirty_;
        ++generation_;
    }

    const ThumbEntry<T>* find(std::size_t index) const {
        auto it = slots_.find(index);
        return it == slots_.end() ? nullptr : &it->second.entry;
    }
    bool contains(std::size_t index) const { return slots_.contains(index); }
    std::size_t size() const { return slots_.size(); }
    std::uint64_t budget_bytes() const { return budget_bytes_; }
    std::uint64_t used_bytes() const { return used_bytes_; }
    std::uint64_t dirty() const { return dirty_; }
    std::uint64_t generation() const { return generation_; }

private:
    // What an eviction pass reads of every entry, kept side by side so that the pass walks one array
    // instead of the hash map's nodes.
    struct Held {
        std::size_t index;
        std::uint64_t bytes;
    };
    struct Slot {
        ThumbEntry<T> entry;
        std::size_t pos;  // in held_
    };
    // An entry's place in the eviction order, worked out once per pass.
    struct Rank {
        std::uint8_t cls;
        std::size_t distance;
        std::size_t index;
        std::uint64_t bytes;
        // True when this one goes after `o`: a lower class, nearer, or a lower index.
        bool operator<(const Rank& o) const {
            if (cls != o.cls) return cls < o.cls;
            if (distance != o.distance) return distance < o.distance;
            return index < o.index;
        }
    };
    static Rank rank_of(const Held& h, const ThumbFocus& focus) {
        return Rank{focus.class_of(h.index), focus.distance(h.index), h.index, h.bytes};
    }

    void remove(typename std::unordered_map<std::size_t, Slot>::iterator it) {
        const std::size_t pos = it->second.pos;
        used_bytes_ -= it->second.entry.bytes;
        slots_.erase(it);
        if (pos + 1 != held_.size()) {
            held_[pos] = held_.back();
            slots_.find(held_[pos].index)->second.pos = pos;
        }
        held_.pop_back();
    }

    // Evicts `ranks` in eviction order until `enough(bytes freed so far)` holds. A max-heap keeps the
    // common case (one or two evictions among thousands of entries) linear.
    template <class Enough>
    void evict_in_order(std::vector<Rank>& ranks, Enough enough) {
        std::make_heap(ranks.begin(), ranks.end());
        std::uint64_t freed = 0;
        while (!ranks.empty() && !enough(freed)) {
            std::pop_heap(ranks.begin(), ranks.end());
            const Rank r = ranks.back();
            ranks.pop_back();
            remove(slots_.find(r.index));
            freed += r.bytes;
            ++dirty_;
        }
    }

    std::unordered_map<std::size_t, Slot> slots_;
    std::vector<Held> held_;
    std::vector<Rank> scratch_;  // the ranks of one eviction pass
    std::uint64_t budget_bytes_;
    std::uint64_t used_bytes_ = 0;
    std::uint64_t dirty_ = 0;
    std::uint64_t generation_ = 0;
    std::uint64_t stamp_ = 0;
};

}  // namespace kz

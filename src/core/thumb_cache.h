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
        auto existing = entries_.find(index);
        if (existing != entries_.end() && existing->second.full && !full) return ThumbInsert::KeptFull;
        if (budget_bytes_ < bytes) return ThumbInsert::NoRoom;
        const std::uint64_t old = existing != entries_.end() ? existing->second.bytes : 0;
        const std::uint64_t need = used_bytes_ + bytes - old;
        if (need > budget_bytes_) {
            const std::uint64_t excess = need - budget_bytes_;
            const std::uint8_t c = focus.class_of(index);
            const std::size_t d = focus.distance(index);
            std::vector<std::size_t> candidates;
            std::uint64_t available = 0;
            for (const auto& [i, e] : entries_) {
                const std::uint8_t ci = focus.class_of(i);
                if (ci > c || (ci == c && focus.distance(i) > d)) {
                    candidates.push_back(i);
                    available += e.bytes;
                }
            }
            if (candidates.empty() || available < excess) return ThumbInsert::NoRoom;
            evict_in_order(candidates, focus, [&](std::uint64_t freed) { return freed >= excess; });
        }
        if (existing = entries_.find(index); existing != entries_.end()) {
            used_bytes_ -= existing->second.bytes;
            entries_.erase(existing);
        }
        entries_.insert_or_assign(index, ThumbEntry<T>{std::move(pixels), bytes, ++stamp_, width, height, full});
        used_bytes_ += bytes;
        ++dirty_;
        return ThumbInsert::Stored;
    }

    // Evicts in eviction order while the entries exceed the budget (after the focus moved).
    void rebalance(const ThumbFocus& focus) {
        if (used_bytes_ <= budget_bytes_) return;
        std::vector<std::size_t> all;
        all.reserve(entries_.size());
        for (const auto& e : entries_) all.push_back(e.first);
        evict_in_order(all, focus, [&](std::uint64_t) { return used_bytes_ <= budget_bytes_; });
    }

    // Forgets every entry: the item list changed. The stamp counter goes on.
    void clear_content() {
        entries_.clear();
        used_bytes_ = 0;
        ++dirty_;
        ++generation_;
    }

    const ThumbEntry<T>* find(std::size_t index) const {
        auto it = entries_.find(index);
        return it == entries_.end() ? nullptr : &it->second;
    }
    bool contains(std::size_t index) const { return entries_.contains(index); }
    std::size_t size() const { return entries_.size(); }
    std::uint64_t budget_bytes() const { return budget_bytes_; }
    std::uint64_t used_bytes() const { return used_bytes_; }
    std::uint64_t dirty() const { return dirty_; }
    std::uint64_t generation() const { return generation_; }

private:
    // Evicts `indices` in eviction order until `enough(bytes freed so far)` holds. A heap keeps the
    // common case (one or two evictions among thousands of entries) linear.
    template <class Enough>
    void evict_in_order(std::vector<std::size_t>& indices, const ThumbFocus& focus, Enough enough) {
        // The heap's top is the first to go: "a after b" puts `a` below `b`.
        auto later = [&](std::size_t a, std::size_t b) { return focus.evicts_before(b, a); };
        std::make_heap(indices.begin(), indices.end(), later);
        std::uint64_t freed = 0;
        while (!indices.empty() && !enough(freed)) {
            std::pop_heap(indices.begin(), indices.end(), later);
            auto it = entries_.find(indices.back());
            indices.pop_back();
            freed += it->second.bytes;
            used_bytes_ -= it->second.bytes;
            entries_.erase(it);
            ++dirty_;
        }
    }

    std::unordered_map<std::size_t, ThumbEntry<T>> entries_;
    std::uint64_t budget_bytes_;
    std::uint64_t used_bytes_ = 0;
    std::uint64_t dirty_ = 0;
    std::uint64_t generation_ = 0;
    std::uint64_t stamp_ = 0;
};

}  // namespace kz

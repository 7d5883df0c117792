/*
 * Keeps four things in step while images are reserved, completed, evicted and repacked: the slot
 * table, the per-slot byte charges, their running total and the (item, rep) index. A decode starts
 * with reserve_bytes, which makes a slot pending and charges its bytes; mark_resident then turns
 * it resident, or release_pending frees it. Ranking goes by position in the caller's target list,
 * where a larger position matters less. Code that fills or frees a slot must update all four
 * together: free_slot does so for one slot, while drop_fit_slots and compact_to renew the index
 * themselves.
 */
#include "core/resident_ring.h"

#include <algorithm>
#include <tuple>

namespace kz {

namespace {

constexpr std::size_t kAbsent = SIZE_MAX;

// Position of the item's first occurrence in targets; kAbsent ranks after every position.
std::size_t position_of(std::span<const std::size_t> targets, std::size_t item) {
    auto it = std::find(targets.begin(), targets.end(), item);
    return it == targets.end() ? kAbsent : static_cast<std::size_t>(it - targets.begin());
}

// Clamping keeps a huge sum large; a wrapped one would come out small and pass the budget test.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

ResidentRing::ResidentRing(std::size_t capacity, std::uint64_t budget)
    : slots_(capacity), slot_bytes_(capacity, 0), budget_(std::max<std::uint64_t>(budget, 1)) {}

// External bytes come off the budget first: budget 100 with 30 external leaves 70. With 120
// external the result is 1 rather than 0.
std::uint64_t ResidentRing::avail() const {
    return std::max<std::uint64_t>(saturating_sub(budget_, external_bytes_), 1);
}

bool ResidentRing::fits(std::uint64_t bytes) const {
    // An empty ring admits one image of any size, so a picture larger than the budget still shows.
    return used_bytes_ == 0 || saturating_add(used_bytes_, bytes) <= avail();
}

std::optional<std::size_t> ResidentRing::lowest_free_slot() const {
    for (std::size_t s = 0; s < slots_.size(); ++s) {
        if (slots_[s].is_free()) return s;
    }
    return std::nullopt;
}

// Foretells reserve_bytes by adding up what it could evict, without evicting anything, so the
// eviction rules here and there must stay the same.
bool ResidentRing::admittable(std::size_t item, RepKind rep, std::uint64_t bytes,
                              std::span<const std::size_t> targets) const {
    if (slots_.empty() || index_.contains({item, rep})) return false;
    const std::size_t p = position_of(targets, item);
    // Only as many leading targets as there are slots may enter: with 4 slots, positions 0 to 3
    // qualify and position 4 is refused even if a slot is free.
    if (p == kAbsent || p >= slots_.size()) return false;

    std::size_t free_count = 0;
    std::size_t evictable_count = 0;
    std::uint64_t evictable_bytes = 0;
    for (std::size_t s = 0; s < slots_.size(); ++s) {
        const SlotState& st = slots_[s];
        if (st.is_free()) {
            ++free_count;
            continue;
        }
        if (displayed_ == s) continue;
        const std::size_t pos = position_of(targets, st.item);
        // An equal position means the same item, so its slot may go only when it holds the other
        // representation.
        const bool evictable = pos == kAbsent || pos > p || (st.item == item && st.rep != rep);
        if (!evictable) continue;
        ++evictable_count;
        evictable_bytes = saturating_add(evictable_bytes, slot_bytes_[s]);
    }
    if (free_count == 0 && evictable_count == 0) return false;
    // Evicting everything evictable would leave no bytes in use, and fits then accepts any size;
    // this also covers a ring that is already empty.
    if (used_bytes_ <= evictable_bytes) return true;
    return saturating_add(used_bytes_ - evictable_bytes, bytes) <= avail();
}

std::optional<Reservation> ResidentRing::reserve_bytes(std::size_t item, std::uint64_t content_gen, RepKind rep,
                                                       std::uint64_t fit_gen, std::uint64_t bytes,
                                                       std::span<const std::size_t> targets) {
    // An item already pending or resident is turned away without a denial, since it was not
    // refused for room or importance.
    if (slots_.empty() || index_.contains({item, rep})) return std::nullopt;
    const std::size_t p = position_of(targets, item);
    if (p == kAbsent || p >= slots_.size()) {
        deny(item, rep);
        return std::nullopt;
    }

    // Each round either reserves, gives up or frees one occupied slot, so the loop ends. Both a
    // free slot and enough bytes are needed, so several slots may be freed for one large image.
    for (;;) {
        if (auto slot = lowest_free_slot(); slot && fits(bytes)) {
            slots_[*slot] = SlotState::pending(item, content_gen, rep, fit_gen);
            slot_bytes_[*slot] = bytes;
            used_bytes_ = saturating_add(used_bytes_, bytes);
            index_[{item, rep}] = *slot;
            return Reservation{rep, fit_gen, item, *slot, content_gen};
        }

        // The least important occupied slot: absent from targets, then furthest back, then holding
        // the other representation; a tie keeps the lower slot number.
        std::optional<std::size_t> victim;
        std::tuple<bool, std::size_t, bool> victim_rank{};
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            const SlotState& st = slots_[s];
            if (st.is_free() || displayed_ == s) continue;
            const std::size_t pos = position_of(targets, st.item);
            // Tuples compare left to right and the greatest is the victim. With targets 4, 7, 9
            // and a request for 7, a slot holding 9 ranks (false, 2, ...) and beats one holding 4
            // at (false, 0, ...); a slot whose item is not listed beats both.
            std::tuple<bool, std::size_t, bool> rank{pos == kAbsent, pos, st.rep != rep};
            if (!victim || rank > victim_rank) {
                victim = s;
                victim_rank = rank;
            }
        }
        if (!victim) break;

        const SlotState& v = slots_[*victim];
        const std::size_t vpos = std::get<1>(victim_rank);
        // The victim must matter less than the request at position p, or be the same item in the
        // other representation.
        const bool evict = vpos == kAbsent || vpos > p || (vpos == p && v.rep != rep);
        if (!evict) break;  // every remaining slot matters more than this request
        free_slot(*victim);
    }
    deny(item, rep);
    return std::nullopt;
}

bool ResidentRing::waits_for(std::size_t item, std::size_t slot, std::uint64_t content_gen, RepKind rep,
                             std::uint64_t fit_gen) const {
    if (slot >= slots_.size()) return false;
    const SlotState& st = slots_[slot];
    if (!st.is_pending() || st.item != item || st.content_gen != content_gen || st.rep != rep) return false;
    // A Fit decode made for another view size is no use; an Original one still is.
    return rep != RepKind::Fit || st.fit_gen == fit_gen;
}

// Completes a reservation. The byte charge stays as reserved, so a different final size needs
// set_slot_bytes. A false result means the slot was freed or reused meanwhile, and the decoded
// image must not be taken as the slot's content.
bool ResidentRing::mark_resident(std::size_t item, std::size_t slot, std::uint64_t content_gen, RepKind rep,
                                 std::uint64_t fit_gen) {
    if (!waits_for(item, slot, content_gen, rep, fit_gen)) return false;
    slots_[slot] = SlotState::resident(item, content_gen, rep);
    index_[{item, rep}] = slot;
    return true;
}

bool ResidentRing::release_pending(std::size_t item, std::size_t slot, std::uint64_t content_gen, RepKind rep,
                                   std::uint64_t fit_gen) {
    if (!waits_for(item, slot, content_gen, rep, fit_gen)) return false;
    free_slot(slot);
    return true;
}

std::optional<std::size_t> ResidentRing::slot_for_rep(std::size_t item, RepKind rep) const {
    auto it = index_.find({item, rep});
    if (it == index_.end() || !slots_[it->second].is_resident()) return std::nullopt;
    return it->second;
}

// Answers for pending slots too, unlike slot_for_rep, because the charge is made at reservation.
std::optional<std::uint64_t> ResidentRing::slot_bytes_of(std::size_t item, RepKind rep) const {
    auto it = index_.find({item, rep});
    if (it == index_.end()) return std::nullopt;
    return slot_bytes_[it->second];
}

// Swaps the old charge for the new one in the total without checking the budget;
// make_room_for_upgrade is the step that frees space, and it has to run before this one.
void ResidentRing::set_slot_bytes(std::size_t item, RepKind rep, std::uint64_t bytes) {
    auto it = index_.find({item, rep});
    if (it == index_.end()) return;
    std::uint64_t& charge = slot_bytes_[it->second];
    used_bytes_ = saturating_add(saturating_sub(used_bytes_, charge), bytes);
    charge = bytes;
}

void ResidentRing::make_room_for_upgrade(std::size_t item, RepKind rep, std::uint64_t bytes,
                                         std::span<const std::size_t> targets) {
    // The old charge is left out because the upgrade replaces it: 90 used, 10 old and 40 new make
    // 120, so with 100 available at least 20 bytes must go.
    const std::uint64_t old = slot_bytes_of(item, rep).value_or(0);
    while (saturating_add(saturating_sub(used_bytes_, old), bytes) > avail()) {
        std::optional<std::size_t> victim;
        std::pair<bool, std::size_t> victim_rank{};
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            const SlotState& st = slots_[s];
            // Never a slot of the item being upgraded, whatever its representation.
            if (st.is_free() || displayed_ == s || st.item == item) continue;
            const std::size_t pos = position_of(targets, st.item);
            std::pair<bool, std::size_t> rank{pos == kAbsent, pos};
            if (!victim || rank > victim_rank) {
                victim = s;
                victim_rank = rank;
            }
        }
        // With nothing left to evict the upgrade may still exceed the budget; the caller gets no
        // signal of it. Position is not weighed against the upgraded item, so even more wanted
        // images can go.
        if (!victim) return;
        free_slot(*victim);
    }
}

std::optional<SlotKey> ResidentRing::evict_slot(std::size_t slot) {
    if (slot >= slots_.size() || slots_[slot].is_free()) return std::nullopt;
    // Copied before free_slot resets the record it is read from.
    SlotKey key{slots_[slot].item, slots_[slot].rep};
    free_slot(slot);
    if (displayed_ == slot) displayed_.reset();
    return key;
}

void ResidentRing::free_slot(std::size_t slot) {
    if (slot >= slots_.size()) return;
    SlotState& st = slots_[slot];
    if (!st.is_free()) {
        // The index entry goes only if it points at this slot, so another slot's entry under the
        // same key survives. The lookup has to precede the reset of st, which supplies the key.
        auto it = index_.find({st.item, st.rep});
        if (it != index_.end() && it->second == slot) index_.erase(it);
    }
    used_bytes_ = saturating_sub(used_bytes_, slot_bytes_[slot]);
    slot_bytes_[slot] = 0;
    st = SlotState{};
}

void ResidentRing::set_displayed(std::optional<std::size_t> slot) {
    // A refused item is retried only once the situation that refused it has changed.
    if (slot != displayed_) denied_keys_.clear();
    displayed_ = slot;
}

void ResidentRing::set_external_bytes(std::uint64_t bytes) {
    if (bytes != external_bytes_) denied_keys_.clear();
    external_bytes_ = bytes;
}

void ResidentRing::rebuild_index() {
    index_.clear();
    for (std::size_t s = 0; s < slots_.size(); ++s) {
        if (!slots_[s].is_free()) index_[{slots_[s].item, slots_[s].rep}] = s;
    }
}

// Pending Fit slots are freed as well, so a decode still under way for one no longer passes
// waits_for. Pending Original slots stay reserved but are not returned.
std::vector<ItemSlot> ResidentRing::drop_fit_slots() {
    for (std::size_t s = 0; s < slots_.size(); ++s) {
        if (slots_[s].is_free() || slots_[s].rep != RepKind::Fit) continue;
        used_bytes_ = saturating_sub(used_bytes_, slot_bytes_[s]);
        slot_bytes_[s] = 0;
        slots_[s] = SlotState{};
    }
    // The loop above clears slots without touching the index, so it is renewed here before any
    // lookup.
    rebuild_index();
    displayed_.reset();

    std::vector<ItemSlot> originals;
    for (std::size_t s = 0; s < slots_.size(); ++s) {
        if (slots_[s].is_resident()) originals.push_back({slots_[s].item, s});
    }
    return originals;
}

std::vector<SlotRemap> ResidentRing::compact_to(std::size_t capacity, std::span<const std::size_t> targets) {
    denied_keys_.clear();

    struct Carried {
        std::size_t old_slot;
        SlotState state;
        std::uint64_t charge;
        std::size_t pos;
    };
    std::vector<Carried> carried;
    for (std::size_t s = 0; s < slots_.size(); ++s) {
        // Pending slots are not carried over; their reservations end here.
        if (slots_[s].is_resident())
            carried.push_back({s, slots_[s], slot_bytes_[s], position_of(targets, slots_[s].item)});
    }
    // Unlisted items carry kAbsent and sort last. Stability keeps equal positions in old slot
    // order.
    std::stable_sort(carried.begin(), carried.end(), [](const Carried& a, const Carried& b) { return a.pos < b.pos; });

    // Everything is emptied before refilling, so fits counts only images already carried over and
    // the first eligible one gets in whatever its size.
    slots_.assign(capacity, SlotState{});
    slot_bytes_.assign(capacity, 0);
    index_.clear();
    used_bytes_ = 0;
    displayed_.reset();

    std::vector<SlotRemap> remaps;
    if (targets.empty() || carried.empty()) return remaps;

    auto next = carried.begin();
    // Example with 3 slots, 100 bytes available and charges 60, 50, 30 at positions 0, 1, 2: 60
    // goes to slot 0, 50 would make 110 and is dropped, and 30 goes to slot 1. An image at
    // position 3 or beyond is dropped even if a slot remains.
    for (std::size_t slot = 0; slot < capacity; ++slot) {
        while (next != carried.end() && !(next->pos < capacity && fits(next->charge))) ++next;  // passed over for good
        if (next == carried.end()) break;
        slots_[slot] = next->state;
        slot_bytes_[slot] = next->charge;
        used_bytes_ = saturating_add(used_bytes_, next->charge);
        // Indexed under the slot's own representation (the caller has dropped Fit slots, so this is
        // Original), which keeps the index true to the slots even if it has not.
        index_[{next->state.item, next->state.rep}] = slot;
        remaps.push_back({next->old_slot, slot, next->state.item});
        ++next;
    }
    return remaps;
}

}  // namespace kz

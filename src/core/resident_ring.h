#pragma once
// The engine's book of decoded images held in the renderer's slots. The renderer owns a fixed set
// of GPU slots; the ring owns as many slot records and decides which item and representation may
// occupy each one, under a byte budget. Every admission and eviction is ranked by the item's
// position in the engine's target list (most wanted first; items not in it matter least), and the
// slot on screen is never evicted. Engine thread only; no GPU work happens here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/slot_identity.h"

namespace kz {

struct SlotState {
    enum class Kind : std::uint8_t { Free, Pending, Resident };

    Kind kind = Kind::Free;
    std::size_t item = 0;
    std::uint64_t content_gen = 0;
    RepKind rep = RepKind::Fit;
    std::uint64_t fit_gen = 0;  // Pending only; matters only for RepKind::Fit

    static SlotState pending(std::size_t item, std::uint64_t content_gen, RepKind rep, std::uint64_t fit_gen) {
        return {Kind::Pending, item, content_gen, rep, fit_gen};
    }
    static SlotState resident(std::size_t item, std::uint64_t content_gen, RepKind rep) {
        return {Kind::Resident, item, content_gen, rep, 0};
    }
    bool is_free() const { return kind == Kind::Free; }
    bool is_pending() const { return kind == Kind::Pending; }
    bool is_resident() const { return kind == Kind::Resident; }
    bool operator==(const SlotState&) const = default;
};

struct Reservation {
    RepKind rep;
    std::uint64_t fit_gen;
    std::size_t item;
    std::size_t slot;
    std::uint64_t content_gen;
};

// A slot moved by compact_to; the renderer moves its GPU slot the same way.
struct SlotRemap {
    std::size_t old_slot;
    std::size_t new_slot;
    std::size_t item;
    bool operator==(const SlotRemap&) const = default;
};

struct ItemSlot {
    std::size_t item;
    std::size_t slot;
    bool operator==(const ItemSlot&) const = default;
};

struct SlotKey {
    std::size_t item;
    RepKind rep;
    bool operator==(const SlotKey&) const = default;
};

struct SlotKeyHash {
    std::size_t operator()(const SlotKey& k) const noexcept {
        return std::hash<std::size_t>{}(k.item * 2 + static_cast<std::size_t>(k.rep));
    }
};

class ResidentRing {
public:
    static constexpr std::uint64_t kUnlimited = UINT64_MAX;

    explicit ResidentRing(std::size_t capacity) : ResidentRing(capacity, kUnlimited) {}
    static ResidentRing new_with_budget(std::size_t capacity, std::uint64_t budget) {
        return ResidentRing(capacity, budget);
    }

    // Whether reserve_bytes could succeed now; changes nothing and ignores denied keys.
    bool admittable(std::size_t item, RepKind rep, std::uint64_t bytes, std::span<const std::size_t> targets) const;

    // Reserves a slot for a decode of (item, rep), evicting less important images when needed.
    // A refusal for lack of room or importance is remembered in the denied keys.
    std::optional<Reservation> reserve_bytes(std::size_t item, std::uint64_t content_gen, RepKind rep,
                                             std::uint64_t fit_gen, std::uint64_t bytes,
                                             std::span<const std::size_t> targets);

    // Pending -> Resident, only when the slot still waits for exactly this decode (same list and,
    // for Fit, the same geometry); otherwise false and nothing changes.
    [[nodiscard]] bool mark_resident(std::size_t item, std::size_t slot, std::uint64_t content_gen, RepKind rep,
                                     std::uint64_t fit_gen);
    // Whether the slot is pending for exactly this decode.
    bool waits_for(std::size_t item, std::size_t slot, std::uint64_t content_gen, RepKind rep,
                   std::uint64_t fit_gen) const;
    // Frees a pending slot under the same match as mark_resident.
    bool release_pending(std::size_t item, std::size_t slot, std::uint64_t content_gen, RepKind rep,
                         std::uint64_t fit_gen);

    // The resident slot of (item, rep); a pending one gives nothing.
    std::optional<std::size_t> slot_for_rep(std::size_t item, RepKind rep) const;
    std::optional<std::size_t> original_slot(std::size_t item) const { return slot_for_rep(item, RepKind::Original); }
    // Whether (item, rep) occupies a slot, pending or resident.
    bool is_tracked_rep(std::size_t item, RepKind rep) const { return index_.contains({item, rep}); }
    std::optional<std::uint64_t> slot_bytes_of(std::size_t item, RepKind rep) const;
    // Re-charges the slot of (item, rep) after an in-place upgrade.
    void set_slot_bytes(std::size_t item, RepKind rep, std::uint64_t bytes);
    // Evicts other items until a re-charged slot of (item, rep) of `bytes` fits the budget.
    void make_room_for_upgrade(std::size_t item, RepKind rep, std::uint64_t bytes,
                               std::span<const std::size_t> targets);

    // Frees an occupied slot, forgetting it as displayed; returns what it held.
    std::optional<SlotKey> evict_slot(std::size_t slot);
    // Frees one slot; leaves `displayed` alone.
    void free_slot(std::size_t slot);

    void set_displayed(std::optional<std::size_t> slot);
    void set_external_bytes(std::uint64_t bytes);
    bool denied(std::size_t item, RepKind rep) const { return denied_keys_.contains({item, rep}); }
    // Forgets every refusal: the ranks they were made under have changed (new targets).
    void forget_denied() { denied_keys_.clear(); }

    // Frees every Fit slot (the fit size changed) and forgets the displayed slot; returns the
    // resident Original slots, in slot order.
    std::vector<ItemSlot> drop_fit_slots();
    // Rebuilds the ring with `capacity` slots, carrying over the most important resident images,
    // packed from slot 0 in target order.
    std::vector<SlotRemap> compact_to(std::size_t capacity, std::span<const std::size_t> targets);

    std::size_t capacity() const { return slots_.size(); }
    std::optional<std::size_t> displayed() const { return displayed_; }
    const std::vector<SlotState>& slots() const { return slots_; }
    const std::vector<std::uint64_t>& slot_bytes() const { return slot_bytes_; }
    std::uint64_t budget() const { return budget_; }
    std::uint64_t external_bytes() const { return external_bytes_; }
    std::uint64_t used_bytes() const { return used_bytes_; }

private:
    ResidentRing(std::size_t capacity, std::uint64_t budget);

    std::uint64_t avail() const;
    bool fits(std::uint64_t bytes) const;
    std::optional<std::size_t> lowest_free_slot() const;
    void deny(std::size_t item, RepKind rep) { denied_keys_.insert({item, rep}); }
    void rebuild_index();

    std::optional<std::size_t> displayed_;
    std::vector<SlotState> slots_;
    std::vector<std::uint64_t> slot_bytes_;                        // 0 for a free slot
    std::unordered_map<SlotKey, std::size_t, SlotKeyHash> index_;  // every occupied slot by (item, rep)
    std::unordered_set<SlotKey, SlotKeyHash> denied_keys_;
    std::uint64_t budget_;  // at least 1
    std::uint64_t external_bytes_ = 0;
    std::uint64_t used_bytes_ = 0;  // sum of slot_bytes_
};

}  // namespace kz

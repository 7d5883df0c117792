#pragma once
// When a failed decode may be tried again. Per item the ledger counts failures and remembers whether
// the item was, when last recorded, among the decode targets (Domain::Prefetch) and near the thumbnail
// strip (Domain::Thumbs). A failed item earns a retry only by newly entering one of those areas, and
// only after its first failure; a second failure keeps it failed until something for it succeeds
// (`recover`). Engine thread only.

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace kz::engine {

enum class Domain : std::uint8_t { Prefetch = 0, Thumbs = 1 };

class RetryLedger {
public:
    // Counts a failure (saturating at 255) and records both memberships; true for the first failure.
    bool fail(std::size_t item, bool in_prefetch, bool strip_near);
    // Records the membership; true when the item has just entered the domain and failed exactly once.
    bool edge(std::size_t item, Domain domain, bool member);
    // Forgets everything about the item.
    void recover(std::size_t item);
    // Forgets everything (the items behind the indices changed).
    void clear() {
        failures_.clear();
        membership_.clear();
    }

    std::uint8_t failures(std::size_t item) const {
        auto it = failures_.find(item);
        return it == failures_.end() ? 0 : it->second;
    }

private:
    static std::size_t key(std::size_t item, Domain d) { return item * 2 + static_cast<std::size_t>(d); }

    std::unordered_map<std::size_t, std::uint8_t> failures_;
    std::unordered_map<std::size_t, bool> membership_;  // keyed by key(item, domain)
};

}  // namespace kz::engine

/*
 * Keeps failure counts and area memberships in two maps, where `fail` records the memberships that
 * later `edge` calls compare against.
 */
#include "engine/retry_ledger.h"

namespace kz::engine {

bool RetryLedger::fail(std::size_t item, bool in_prefetch, bool strip_near) {
    std::uint8_t& count = failures_[item];
    const std::uint8_t old = count;
    count = old >= 254 ? 255 : static_cast<std::uint8_t>(old + 1);
    membership_[key(item, Domain::Prefetch)] = in_prefetch;
    membership_[key(item, Domain::Thumbs)] = strip_near;
    return old == 0;
}

bool RetryLedger::edge(std::size_t item, Domain domain, bool member) {
    auto [it, inserted] = membership_.try_emplace(key(item, domain), member);
    // With no earlier record the item counts as outside, so true is already an entry.
    const bool rising = inserted ? member : (member && !it->second);
    it->second = member;
    if (!rising || failures_.empty()) return false;
    auto f = failures_.find(item);
    // `fail` never leaves a 0 stored, so below 2 means exactly one failure.
    return f != failures_.end() && f->second < 2;
}

void RetryLedger::recover(std::size_t item) {
    failures_.erase(item);
    membership_.erase(key(item, Domain::Prefetch));
    membership_.erase(key(item, Domain::Thumbs));
}

}  // namespace kz::engine

/*
 * Keeps one shared reader per archive item, made on first request, and cancels each one it lets
 * go.
 */
#include "engine/media/archive_reads.h"

namespace kz::engine {
namespace {

void cancel_all(std::unordered_map<std::size_t, SharedEntry>& readers) {
    for (auto& [item, entry] : readers) entry->cancel();
    readers.clear();
}

}  // namespace

SharedEntry ArchiveEntries::get(const source::SharedSource& source, std::size_t item, std::uint64_t content_gen) {
    if (content_gen != content_gen_) {
        // The same index may name another entry in a new list, so no old reader can be reused.
        cancel_all(readers_);
        content_gen_ = content_gen;
    }
    auto& entry = readers_[item];
    if (!entry) entry = source::CachedEntry::deferred(source, item);
    return entry;
}

std::vector<std::size_t> ArchiveEntries::keep_only(std::uint64_t content_gen,
                                                   const std::function<bool(std::size_t)>& keep) {
    std::vector<std::size_t> dropped;
    for (auto it = readers_.begin(); it != readers_.end();) {
        // On a generation mismatch every reader is dropped without asking `keep`.
        if (content_gen == content_gen_ && keep(it->first)) {
            ++it;
            continue;
        }
        // Others may still hold the entry, so erasing it here would not by itself stop its reads.
        it->second->cancel();
        dropped.push_back(it->first);
        it = readers_.erase(it);
    }
    return dropped;
}

void ArchiveEntries::clear() { cancel_all(readers_); }

}  // namespace kz::engine

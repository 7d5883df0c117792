#pragma once
// Videos held inside archives are read in pieces, never whole: one shared reader per item
// (source::CachedEntry, a bounded block cache) serves the shell's file player, a core session's
// producer and session audio, the poster request and the details probe of that item alike. The engine
// keeps them in ArchiveEntries and cancels an item's reader when it leaves the item, which stops every
// read of it. Two queues bring back the readers of a play and of a poster request, opened and their
// first block read on a thread of their own.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/channel.h"
#include "common/spawn.h"
#include "engine/media/session_id.h"
#include "source/cached_entry.h"
#include "source/io_error.h"

namespace kz::engine {

using SharedEntry = std::shared_ptr<source::CachedEntry>;

// The readers of the archive entries the engine is reading, by item, for one item list.
class ArchiveEntries {
public:
    // The item's reader, made (deferred: nothing is read here) at the first ask. A new item list
    // cancels and forgets the readers of the old one.
    SharedEntry get(const source::SharedSource& source, std::size_t item, std::uint64_t content_gen);
    // Cancels and forgets the readers of the items `keep` turns down, and all of another item list; the
    // items dropped.
    std::vector<std::size_t> keep_only(std::uint64_t content_gen, const std::function<bool(std::size_t)>& keep);
    // Cancels and forgets them all.
    void clear();
    bool holds(std::size_t item) const { return readers_.contains(item); }
    std::size_t size() const { return readers_.size(); }

private:
    std::uint64_t content_gen_ = 0;
    std::unordered_map<std::size_t, SharedEntry> readers_;
};

struct ArchiveVideoRead {
    VideoSessionId session = 0;
    std::string name;
    bool muted = false;
    SharedEntry entry;  // none when the entry could not be read
};

struct PosterRead {
    std::uint64_t request_id = 0;
    std::size_t item = 0;
    SharedEntry entry;  // none when the entry could not be read
};

// Both ends of one queue; the engine keeps the receiver, reads take a sender.
template <class T>
struct ReadQueue {
    ReadQueue() {
        auto [tx, rx] = kz::channel<T>();
        sender.emplace(std::move(tx));
        receiver.emplace(std::move(rx));
    }
    std::optional<Sender<T>> sender;
    std::optional<Receiver<T>> receiver;
};

// Opens `entry` and reads its first block on a thread of its own, then sends `message` with the entry
// (or without it, when that failed) on `tx`. Nothing is thrown; without a thread the read fails.
template <class T>
void warm_entry_then_send(SharedEntry entry, T message, Sender<T> tx) {
    auto run = [](SharedEntry e, T m, Sender<T> out) {
        try {
            if (e && e->warm()) m.entry = std::move(e);
        } catch (...) {
            m.entry.reset();
        }
        (void)out.send(std::move(m));
    };
    if (kz::spawn_detached([run, entry, message, tx]() mutable { run(std::move(entry), std::move(message), std::move(tx)); }))
        return;
    message.entry.reset();
    (void)tx.send(std::move(message));
}

}  // namespace kz::engine

#pragma once
// The two queues on which reads of archive-held videos come back to the engine: the whole bytes of a
// video to hand to the shell's player, and the bytes for a poster request.

#include <cstddef>
#include <string>

#include "common/channel.h"
#include "engine/media/session_id.h"
#include "source/io_error.h"

namespace kz::engine {

struct ArchiveVideoRead {
    VideoSessionId session = 0;
    std::string name;
    bool muted = false;
    source::ByteBuffer bytes;
};

struct PosterRead {
    std::uint64_t request_id = 0;
    std::size_t item = 0;
    source::ByteBuffer bytes;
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

}  // namespace kz::engine

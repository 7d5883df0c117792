#include "decode/pixel_recycler.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace kz::decode {
namespace {

struct Kept {
    std::mutex mu;
    std::vector<PixelBuffer> buffers;  // guarded by mu
    std::size_t bytes = 0;                           // capacities, guarded by mu
    std::size_t room = kRecycleKeptBytes;            // guarded by mu
};

Kept& kept() {
    static Kept k;
    return k;
}

}  // namespace

PixelBuffer take_pixel_buffer(std::size_t bytes, bool zeroed) {
    PixelBuffer out;
    if (bytes >= kRecycleMinBytes) {
        Kept& k = kept();
        std::lock_guard lock(k.mu);
        // The smallest kept buffer that holds the request, and only if the request uses most of it.
        auto best = k.buffers.end();
        for (auto it = k.buffers.begin(); it != k.buffers.end(); ++it)
            if (it->capacity() >= bytes && it->capacity() / 4 * 3 <= bytes &&
                (best == k.buffers.end() || it->capacity() < best->capacity()))
                best = it;
        if (best != k.buffers.end()) {
            out = std::move(*best);
            k.buffers.erase(best);
            k.bytes -= out.capacity();
        }
    }
    // Fresh memory is left untouched until the decoder writes it; a kept buffer is at its full size
    // (give_back keeps it so), so shrinking its size writes nothing either.
    out.resize(bytes);
    if (zeroed) std::memset(out.data(), 0, bytes);
    return out;
}

void give_back_pixel_buffer(PixelBuffer&& buffer) {
    PixelBuffer local = std::move(buffer);
    if (local.capacity() < kRecycleMinBytes || local.capacity() > kRecycleKeptBytes) return;
    // The full capacity becomes the size (writing nothing), so that a later take of any size up to it
    // is a plain shrink.
    local.resize(local.capacity());
    Kept& k = kept();
    PixelBuffer dropped;
    std::lock_guard lock(k.mu);
    if (local.capacity() > k.room) return;
    if (k.buffers.size() >= kRecycleKeptBuffers || k.bytes + local.capacity() > k.room) {
        // Room goes to the newer buffer: the oldest is let go (outside the lock, by `dropped`).
        if (k.buffers.empty()) return;
        dropped = std::move(k.buffers.front());
        k.buffers.erase(k.buffers.begin());
        k.bytes -= dropped.capacity();
        if (k.bytes + local.capacity() > k.room) return;
    }
    k.bytes += local.capacity();
    k.buffers.push_back(std::move(local));
}

void set_recycle_room(std::size_t bytes) {
    std::vector<PixelBuffer> dropped;  // freed outside the lock
    Kept& k = kept();
    std::lock_guard lock(k.mu);
    k.room = std::min(bytes, kRecycleKeptBytes);
    while (k.bytes > k.room) {
        k.bytes -= k.buffers.front().capacity();
        dropped.push_back(std::move(k.buffers.front()));
        k.buffers.erase(k.buffers.begin());
    }
}

void keep_recycled_buffers(std::size_t count) {
    std::vector<PixelBuffer> dropped;  // freed outside the lock
    Kept& k = kept();
    std::lock_guard lock(k.mu);
    while (k.buffers.size() > count) {
        k.bytes -= k.buffers.front().capacity();
        dropped.push_back(std::move(k.buffers.front()));
        k.buffers.erase(k.buffers.begin());
    }
}

std::size_t recycle_room() {
    std::lock_guard lock(kept().mu);
    return kept().room;
}

std::size_t recycled_buffers() {
    std::lock_guard lock(kept().mu);
    return kept().buffers.size();
}

std::size_t recycled_bytes() {
    std::lock_guard lock(kept().mu);
    return kept().bytes;
}

void drop_recycled_buffers() {
    std::vector<PixelBuffer> dropped;
    {
        std::lock_guard lock(kept().mu);
        dropped = std::move(kept().buffers);
        kept().buffers.clear();
        kept().bytes = 0;
    }
}

}  // namespace kz::decode

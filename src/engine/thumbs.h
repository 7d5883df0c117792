#pragma once
// The thumbnail strip's data: which items have thumbnails, the strip's viewport and scroll requests,
// the items whose thumbnail decode failed and the jobs in flight on the derive thread. A field of
// AppCore, main thread only. The thumbnail work grows this into the cache and its thread; until then
// capture is never enabled, nothing is cached and offers are dropped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "decode/decoded_image.h"

namespace kz::engine {

// Inclusive index ranges the strip reports as on screen and as worth preparing.
struct ThumbViewport {
    std::size_t visible_first = 0;
    std::size_t visible_last = 0;
    std::size_t prefetch_first = 0;
    std::size_t prefetch_last = 0;
};

struct ThumbScrollRequest {
    std::size_t item = 0;
    std::uint64_t seq = 0;
};

class Thumbs {
public:
    // Capture runs once the strip was first opened.
    bool enabled() const { return enabled_; }
    void enable_capture() { enabled_ = true; }
    // Whether the cache holds a thumbnail of the item.
    bool cached(std::size_t /*item*/) const { return false; }
    // Takes what the derive thread finished; true when new thumbnails arrived.
    bool poll(std::size_t /*cursor*/) { return false; }
    // A decoded image of the item, to keep as a thumbnail.
    void offer(std::size_t /*item*/, const decode::DecodedImage& /*image*/) {}
    // The items behind the indices changed: every thumbnail and failure is forgotten.
    void invalidate_content() {
        failed.clear();
        viewport.reset();
        scroll_request.reset();
    }
    bool has_work() const { return in_flight != 0; }

    std::optional<ThumbScrollRequest> scroll_request;
    std::optional<ThumbViewport> viewport;
    std::uint64_t scroll_seq = 0;
    std::uint8_t scroll_state = 0;  // 0 idle, 1 the user scrolled, 2 a programmatic scroll runs
    std::unordered_set<std::size_t> failed;  // items whose thumbnail decode failed
    std::uint64_t in_flight = 0;

private:
    bool enabled_ = false;
};

}  // namespace kz::engine

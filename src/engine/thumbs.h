#pragma once
// The thumbnail strip's data: a byte-bounded cache of small RGBA thumbnails keyed by item index, the
// "thumb-derive" thread that makes them from images the engine decoded anyway, the strip's viewport
// and scroll bookkeeping, and the items whose thumbnail decode failed. A field of AppCore, used only
// on the main thread; the thread shares nothing with it but two channels.
//
// Capture starts once (the strip opened, or a video poster arrived) and never stops; until then every
// offer is dropped and no thread exists. Offers never block: at most 3 jobs wait and a full queue drops
// the image. The thread answers every job, a failed derivation too, so `in_flight` always returns to
// 0 and the tick's busy wake ends. Results of an older content generation are counted and dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/channel.h"
#include "core/thumb_cache.h"
#include "decode/decoded_image.h"
#include "engine/contract.h"

namespace kz::engine {

inline constexpr std::size_t kDeriveQueueCapacity = 3;
inline constexpr std::uint32_t kThumbEdge = 512;

using kz::ThumbViewport;

struct ThumbScrollRequest {
    std::size_t item = 0;
    std::uint64_t seq = 0;
    friend bool operator==(const ThumbScrollRequest&, const ThumbScrollRequest&) = default;
};

// Whose scroll the strip is in; the codes cross the bridge.
enum class ThumbScroll : std::uint8_t { Idle = 0, UserScrolled = 1, Programmatic = 2 };

struct ThumbScrollState {
    ThumbScroll kind = ThumbScroll::Idle;
    std::uint64_t seq = 0;  // Programmatic: the request it runs for
};

// What the cache keeps per thumbnail.
struct ThumbPixels {
    std::vector<std::uint8_t> rgba;  // RGBA8 rows, top to bottom
    std::string_view format;         // the source image's format label (a static string)
    std::uint32_t source_width = 0;  // the source image's oriented size before any fit
    std::uint32_t source_height = 0;
};

struct DeriveJob {
    decode::DecodedImage image;
    std::uint64_t generation = 0;
    std::size_t index = 0;
};

// The answer to one job; `thumb` is none when the derivation failed.
struct DeriveResult {
    std::optional<decode::DecodedImage> thumb;
    std::uint64_t generation = 0;
    std::size_t index = 0;
};

class Thumbs {
public:
    // Turns a decoded image into its thumbnail on the derive thread; none on failure.
    using DeriveFn = std::function<std::optional<decode::DecodedImage>(decode::DecodedImage)>;

    Thumbs();
    ~Thumbs();  // closes the job queue and joins the thread
    Thumbs(const Thumbs&) = delete;
    Thumbs& operator=(const Thumbs&) = delete;

    // Replaces the derivation (tests, benchmarks); only before capture is enabled.
    void set_derive(DeriveFn derive);

    // Starts the derive thread once; later calls do nothing.
    void enable_capture();
    // Takes a decoded image of `index` and queues it for thumbnailing when useful; never blocks.
    void offer(std::size_t index, decode::DecodedImage image);
    // Takes in what the thread finished; true when at least one thumbnail was stored.
    bool poll(std::size_t current);
    // The items behind the indices changed: thumbnails and failures are forgotten, jobs in the
    // thread come back stale.
    void invalidate_content();

    // What eviction ranks against: the viewport's ranges, or the cursor alone without one.
    ThumbFocus focus(std::size_t current) const;
    // The strip's new viewport; evicts what the budget no longer holds.
    void set_viewport(ThumbViewport viewport, std::size_t current);
    // Asks the strip to scroll to `item` (a new Programmatic scroll).
    void request_scroll(std::size_t item);
    // The strip finished the scroll `seq`: a Programmatic scroll of that seq becomes Idle.
    void scroll_done(std::uint64_t seq);
    // The user scrolled the strip, unless a requested scroll is running.
    void user_scrolled();
    // The pending scroll request, removed.
    std::optional<ThumbScrollRequest> take_scroll() { return std::exchange(scroll_request, std::nullopt); }

    bool enabled() const { return capture_; }
    bool cached(std::size_t item) const { return cache_.contains(item); }
    bool has_work() const { return in_flight != 0; }
    const ThumbCache<ThumbPixels>& cache() const { return cache_; }
    ThumbScrollState scroll_state() const { return scroll_state_; }

    std::optional<ThumbScrollRequest> scroll_request;
    std::optional<ThumbViewport> viewport;
    std::uint64_t scroll_seq = 0;
    std::optional<Instant> diag_t0;  // origin of the "[thumb-diag]" lines; set when the strip opens
    std::uint64_t diag_tiles = 0;
    std::unordered_set<std::size_t> failed;  // items whose thumbnail decode failed
    std::uint64_t in_flight = 0;             // jobs handed to the thread and not yet answered
    bool opened = false;                     // the strip was shown at least once

private:
    ThumbScrollState scroll_state_;
    std::optional<Sender<DeriveJob>> job_tx_;
    std::optional<Receiver<DeriveResult>> result_rx_;
    ThumbCache<ThumbPixels> cache_;
    DeriveFn derive_;
    std::thread thread_;
    bool capture_ = false;
};

}  // namespace kz::engine

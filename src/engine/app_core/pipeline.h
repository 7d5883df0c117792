#pragma once
// The image pipeline's state (owned by prefetch.cpp, intake.cpp and present.cpp): the resident ring
// and the decode pool, the ordered targets, the per-item sets that track previews, upgrades and
// failures, the fit stash, the retry ledger and thumbnails, the per-item caches and the stage timings.
// The tick reads it to decide on wakes; resize and geometry changes (draw.cpp) write the fit stash.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/file_stamp.h"
#include "core/decode_pool.h"
#include "core/resident_ring.h"
#include "core/slot_identity.h"
#include "core/stage_times.h"
#include "decode/exif/metadata.h"
#include "engine/contract.h"
#include "engine/decode_item.h"
#include "engine/first_decode.h"
#include "engine/describe/jobs.h"
#include "engine/panels/details.h"
#include "engine/panels/snapshots.h"
#include "engine/retry_ledger.h"
#include "engine/thumbs.h"
#include "render/view_transform.h"

namespace kz::engine {

// The fit image the renderer keeps aside for one surface size, so that going back to that size needs
// no decode. Empty while `sideways` holds kStashEmpty.
struct FitStashRecord {
    static constexpr std::uint8_t kStashEmpty = 2;
    std::uint64_t item = 0;
    std::uint64_t content_gen = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t bytes = 0;
    std::uint32_t top_inset_bits = 0;     // the content top inset then, as the bits of an f32
    std::uint8_t sideways = kStashEmpty;  // 0 or 1: an odd number of quarter turns

    bool empty() const { return sideways == kStashEmpty; }
};

// The preview watchdog: a preview that lingers on screen forces a sharpen.
struct Watchdog {
    std::optional<Instant> since;
    std::size_t item = 0;
    bool fired = false;
    std::uint8_t attempts = 0;
};

// Open and resize latencies for the "[perf]" lines.
struct PerfRecord {
    bool first_photo_pending = false;
    std::optional<Instant> open_started;
    std::optional<Instant> resize_started_at;
    std::unordered_set<std::size_t> cached_items;
    std::size_t expected_items = 0;
    bool all_cached_reported = false;
};

// A decode on the calling thread (the first image, the current item when it is not resident).
using SyncDecodeFn = std::function<decode::DecodeResult<decode::DecodedImage>(
    const source::SharedSource& source, std::size_t item, std::optional<decode::FitBox> fit, bool allow_preview,
    const std::atomic<bool>& cancel)>;

// A decoded image going into its ring slot in steps (a full-resolution image: uploaded at once it
// would hold up frames and keys for a long time). Its slot stays pending until the last step.
// About the work of a 1620 x 1080 picture's new texture, or the copy of its pixels: each on its own
// took a quarter to a half of a frame on the software rasteriser, both together could take all of it.
inline constexpr std::uint64_t kHoldUploadSliceBytes = 8ull << 20;

struct StagedUpload {
    std::size_t item = 0;
    std::size_t slot = 0;
    RepKind rep = RepKind::Original;
    std::uint64_t content_gen = 0;
    std::uint64_t fit_gen = 0;
    decode::DecodedImage image;  // the renderer reads its pixels until the upload ends
    // The decode's hold on the pool's budget, kept until the pixels go: the pool starts no decode that
    // would not fit beside them.
    BudgetGuard budget;
};

// What a show found of its item's file (disk_check.cpp).
enum class OnDisk : std::uint8_t {
    AsRead,   // as the item's pictures were read, or nothing of it read yet, or not a file on disk
    Changed,  // another file or other bytes: what was read of it is forgotten and read again
    Gone,     // deleted, moved, or its folder renamed: the item shows as failed
};

// The one look at the disk a show makes: the item, in which list, what the stat found and the verdict.
// Every later present of the same item goes by it until another item is shown.
struct DiskLook {
    std::size_t item = 0;
    std::uint64_t content_gen = 0;
    std::optional<FileState> state;  // none for an item that is no file on disk
    OnDisk verdict = OnDisk::AsRead;
};

struct PipelineState {
    SyncDecodeFn sync_decode;
    ResidentRing ring{0};
    // What decoded pictures may hold at once: the ring's textures, the decodes in flight and the
    // recycled pixel buffers share it (ring_texture_budget); a new ring gets its part.
    std::uint64_t image_budget = kRingBudget;
    std::size_t ahead = 8;  // prefetch window
    std::size_t behind = 2;
    // When the user last moved, and the gaps between the latest moves (at most kPaceGaps, the
    // latest last): the pace the window reads ahead at (paced_window).
    std::optional<Instant> last_move_at;
    std::vector<Duration> move_gaps;
    std::unique_ptr<DecodePool> pool;
    // The most a tick of a navigation hold puts into textures, new storage counted at its size; a
    // picture above it goes into its slot over several ticks.
    std::uint64_t hold_upload_slice = kHoldUploadSliceBytes;
    // The press of the navigation key held now, as share_storage_while_held last saw it, and whether
    // its pictures found no picture left behind to give them a texture: new storage from the press on.
    std::optional<Instant> storage_press;
    bool press_makes_storage = false;
    // The next step of a full-resolution image's upload (next_staged_step_bytes).
    std::uint64_t staged_step_bytes = 4ull << 20;
    // The pool's decode function as given (the pool itself runs it behind first_decode), and the
    // launch's first picture, which may be decoding before the pool is asked for anything.
    DecodeFn decode;
    std::shared_ptr<FirstDecode> first_decode;
    std::vector<Outcome> pending_outcomes;  // received, not yet taken in
    std::optional<StagedUpload> staged;     // the image being uploaded in steps
    std::vector<std::size_t> targets;       // decode targets, most wanted first
    std::vector<std::size_t> fulls_wanted_last;
    std::unordered_set<std::size_t> decode_failed;
    std::unordered_map<std::size_t, std::string> decode_errors;  // cleaned text for the decode-error card
    std::unordered_set<std::size_t> preview_resident;            // the primary slot holds a preview
    std::unordered_set<std::size_t> upgrade_done;                // a full request came back a preview again
    std::unordered_map<std::size_t, Instant> full_requested;
    std::optional<std::size_t> showing_original_for;
    std::optional<RepKind> presented_rep;
    std::array<FitStashRecord, 2> fit_stash;
    RetryLedger retry;
    Thumbs thumbs;
    std::unordered_map<std::size_t, render::Rotation> rotations;
    // The per-item caches; trimmed by the tick.
    std::unordered_map<std::size_t, PhotoMeta> photo_meta;
    std::unordered_map<std::size_t, panels::ItemDetails> item_details;
    std::unordered_map<std::size_t, image_text::ImageText> text_cache;
    std::unordered_map<std::size_t, describe::DescribeOutcome> describe_cache;
    std::optional<panels::ExifRead> exif_read;  // a whole file read for its EXIF on a worker
    std::optional<PhotoMeta> current_meta;  // the info of the image set on the renderer
    // The state of each item's file when what the engine holds of it (its pictures in the ring, its
    // failure) was read; files on disk only. Trimmed by the tick with the caches above.
    std::unordered_map<std::size_t, FileState> read_states;
    std::optional<DiskLook> disk_look;
    Watchdog watchdog;
    metrics::StageTimes stage_times;
    bool perf_on = false;  // KZ_PERF, read once per process
    PerfRecord perf;
};

}  // namespace kz::engine

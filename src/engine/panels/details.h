#pragma once
// The details tab's rows: the item's name, place and picture facts, its animation facts, the file
// size and the EXIF fields kept in the engine's details map. Filling that map never reads a whole
// file on the GUI thread: the first MiB is read there (it holds the EXIF of JPEG, PNG, WebP and HEIF
// files) and the rest, when still needed, on a worker whose answer comes back by channel.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.h"
#include "engine/panels/snapshots.h"

namespace kz::engine {

// The text whole when it has at most 72 characters, else its first 72 characters and "…".
std::string truncate_exif_value(std::string_view text);

namespace panels {

// How much of a file the GUI thread reads for its EXIF, and the largest file read whole after that.
inline constexpr std::size_t kExifPrefix = std::size_t{1} << 20;
inline constexpr std::uint64_t kExifWholeReadCap = std::uint64_t{2} << 30;
// Rows whose values are longer than this are left out; so are these labels.
inline constexpr std::size_t kLongestExifValue = 256;

// The frames of an animation or motion photo as the details tab lists them.
struct FrameFacts {
    std::vector<std::chrono::nanoseconds> delays;
    std::size_t frame = 0;  // the frame on screen
    std::uint32_t loop_count = 0;
};

// "Motion photo" (live only), "Frame", "Frame Rate", "Duration" and "Loop" (not for live); every value
// "…" without frame facts. No rows when neither live nor animated.
std::vector<DetailRow> animation_rows(const std::optional<FrameFacts>& facts, bool live, bool animated);

// A file whose whole bytes are read for their EXIF on a worker.
struct ExifReadResult {
    std::vector<decode::metadata::MetadataRow> rows;
    std::optional<std::uint64_t> size;  // the bytes read; none when the read failed
};

struct ExifRead {
    Receiver<ExifReadResult> receiver;
    std::size_t item = 0;
    std::string name;              // the item's name when the read started
    std::uint64_t generation = 0;  // the content generation then
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

    ExifRead() = default;
    ExifRead(ExifRead&&) = default;
    ExifRead& operator=(ExifRead&& other) noexcept {
        stop();
        receiver = std::move(other.receiver);
        item = other.item;
        name = std::move(other.name);
        generation = other.generation;
        cancel = std::move(other.cancel);
        return *this;
    }
    // Dropping a read tells its worker not to start reading (a read under way ends and is thrown away).
    ~ExifRead() { stop(); }

private:
    void stop() {
        if (cancel) cancel->store(true);
    }
};

// What the details rows of the displayed item are built from, in brief: while it stays the same the
// tick need not build the rows again to see whether they changed.
struct DetailsKey {
    std::optional<std::size_t> item;
    std::uint64_t generation = 0;
    bool has_entry = false;
    std::uint8_t state = 0;
    std::size_t entry_rows = 0;
    const void* entry_data = nullptr;
    std::uint64_t entry_size = 0;
    bool has_tracks = false;
    std::optional<std::uint32_t> meta_width, meta_height;
    std::size_t error_length = 0;
    std::optional<std::size_t> frame;
    bool live = false;
    std::uint32_t surface_height = 0;
    float scale = 0;
    bool shell = false;
    friend bool operator==(const DetailsKey&, const DetailsKey&) = default;
};

// Whether the bytes start a TIFF-structured file (TIFF, DNG and most camera RAW files), whose
// directories may lie anywhere in the file.
bool tiff_layout(std::span<const std::uint8_t> head);

}  // namespace panels
}  // namespace kz::engine

#pragma once
// The engine's single road from an item of an ItemSource to a DecodedImage, and the small pure
// functions the engine uses around it: the facts kept per decoded item, the window title, the cleaned
// text of a decode error, and the slot count and prefetch window of a ring.
//
// Items are told apart by the text after the last "." of their name: video containers get a poster
// or a placeholder, archive files shown as items a 1 x 1 labelled marker, everything else is decoded
// as a still image. Both decode functions run on pool workers and on the engine thread at once; they
// share nothing but the source.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/decode_pool.h"
#include "decode/decode_error.h"
#include "decode/decoded_image.h"
#include "decode/fit_box.h"
#include "source/archive_kind.h"
#include "source/item_source.h"
#include "source/video_container.h"
#include "engine/media/media_record.h"

namespace kz::engine {

// The facts the engine keeps about a decoded item.
struct PhotoMeta {
    std::optional<std::uint64_t> size;  // the item's byte size when known without reading
    std::string name;                   // relative to the open folder for a file on disk, else the item name
    std::optional<std::string> note;    // the image's fallback note
    std::string format;                 // the image's format label
    std::uint32_t width = 0;            // oriented size before any fit
    std::uint32_t height = 0;
    std::optional<decode::AnimKind> animation;

    friend bool operator==(const PhotoMeta&, const PhotoMeta&) = default;
};

// The decode function the host engine installs in its decode pool: the quick embedded-preview path
// for JPEG display work, the EXIF-thumbnail path for thumbnails, otherwise decode_item_cancellable.
[[nodiscard]] decode::DecodeResult<decode::DecodedImage> decode_item_for(const source::SharedSource& source,
                                                                         std::size_t item,
                                                                         std::optional<decode::FitBox> fit,
                                                                         bool allow_preview, Purpose purpose,
                                                                         const std::atomic<bool>& cancel);

// Videos: a poster frame, or the placeholder when none decodes (not final for archive entries); archive
// files: the marker; stills: the whole item through decode_named_bytes, with the animation kind set from
// the bytes. The cancel flag stops a poster walk.
[[nodiscard]] decode::DecodeResult<decode::DecodedImage> decode_item_cancellable(const source::SharedSource& source,
                                                                                 std::size_t item,
                                                                                 std::optional<decode::FitBox> fit,
                                                                                 bool allow_preview,
                                                                                 const std::atomic<bool>& cancel);

// 320 x 180 opaque near-black, labelled with the container ("MP4", "MKV", ...).
decode::DecodedImage video_placeholder(source::VideoContainer container);
// The record of a video item presented from the poster behind `meta`; none when the poster is the
// placeholder, whose size is not the video's. The codec stays empty when the poster named only the
// container.
std::optional<MediaRecord> media_record_from_poster(std::size_t item, source::VideoContainer container,
                                                    const PhotoMeta& meta);
// 1 x 1 fully transparent, labelled with the archive kind ("ZIP", "TAR.GZ", ...).
decode::DecodedImage archive_marker(source::ArchiveKind kind);
// The short name of an archive kind: "ZIP", "7z", "TAR", "TAR.GZ", ... "RAR".
std::string_view archive_label(source::ArchiveKind kind);

// The error's text with blanks, then double quotes, then blanks trimmed from both ends.
std::string clean_decode_reason(const decode::DecodeError& error);
PhotoMeta meta_for(const source::ItemSource& source, std::size_t item, const std::filesystem::path& root,
                   const decode::DecodedImage& image);
// "c.png (1/3)" for a/b/c.png, index 0, total 3.
std::string title_for(std::string_view name, std::size_t index, std::size_t total);
// The item's file name for titles: the last path component of `name` when that is valid text, else `name`.
std::string display_file_name(std::string_view name);

// The image budget: what decoded pictures may hold at once, on the GPU and in memory.
inline constexpr std::uint64_t kRingBudget = 1'500'000'000;
// The part of an image budget left to the ring's textures (and to the renderer's spares, the stashes
// and the prepared frames it charges) once the decodes in flight (`decode_budget`, the pool's) and the
// pixel buffers kept for reuse (`recycle_room`, decode/pixel_recycler.h) have theirs: with a software
// GL, textures are process memory like the rest, so only together do they stay within the image
// budget. At least 1.
std::uint64_t ring_texture_budget(std::uint64_t image_budget, std::uint64_t decode_budget,
                                  std::uint64_t recycle_room);
// 1,500,000,000 / max(slot_bytes, 1), clamped to 4..64.
std::size_t ring_capacity(std::uint64_t slot_bytes);
// (ahead, behind) for a ring of `capacity` slots: n = capacity - 1, ahead = max(n * 4 / 5, 1),
// behind = n - ahead (not below 0).
std::pair<std::size_t, std::size_t> window_for_capacity(std::size_t capacity);

// Read-ahead at the user's pace. Someone who looks at each picture for a second or more reaches a
// picture 48 places ahead a minute later, if ever, and one left 12 places behind rarely again: decoded
// and held meanwhile, such pictures cost memory and give nothing. Once the gaps between the user's
// latest moves show that pace (kPaceGaps gaps, none shorter than kPacedGap), the window keeps ahead
// what the user reaches in kReadAheadTime at the quickest of those gaps (kPacedAhead pictures at
// least; the two places for the random moves' pictures come on top) and kPacedBehind pictures
// behind, each never more than the ring's (ahead, behind). Quicker moves, or too few to tell, give the
// ring's whole window: a held key or quick taps need every picture the ring holds. `gaps` are the
// latest gaps, in any order.
inline constexpr std::size_t kPaceGaps = 2;
inline constexpr std::chrono::milliseconds kPacedGap{400};
inline constexpr std::chrono::milliseconds kReadAheadTime{6000};
inline constexpr std::size_t kPacedAhead = 4;
inline constexpr std::size_t kPacedBehind = 2;
std::pair<std::size_t, std::size_t> paced_window(std::pair<std::size_t, std::size_t> whole,
                                                 std::span<const std::chrono::nanoseconds> gaps);

// The lower-cased text after the last "." of an item name; the whole name without a dot.
std::string item_extension(std::string_view name);
// Whether the item name's extension is a video container.
std::optional<source::VideoContainer> video_container_of(std::string_view name);

}  // namespace kz::engine

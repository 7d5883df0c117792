#pragma once
// The facts of a video for the details tab, the track pickers and copy-details: one background probe per
// video item. The probe asks the file player's probe first (MP4, QuickTime, AVI, 3GP on disk), then FFmpeg
// on the path, reads an archive entry's bytes and probes them from memory, adds the subtitle files found
// beside the video to its track catalog and sends one ItemDetails back. Only the newest probe is awaited;
// a stale answer is recognised by the content generation and the item's name, never by cancelling.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/channel.h"
#include "common/range_reader.h"
#include "decode/ffmpeg/media_details.h"
#include "engine/panels/snapshots.h"
#include "source/item_source.h"

namespace kz::engine::media_details {

// The one probe in flight. Dropping it drops the receiver: the thread finishes and its send fails.
struct DetailsProbe {
    Receiver<panels::ItemDetails> receiver;
    std::string name;              // the item's name when the probe started
    std::uint64_t generation = 0;  // the content generation then
    std::size_t item = 0;
    bool copy_when_ready = false;  // copy-details asked while it ran
};

// Starts the probe's thread. When no thread can be had the receiver reads disconnected at once, which the
// poll takes as a probe that ended without a result.
// An archive entry is read through `entry`, its shared reader, when one is given.
DetailsProbe spawn(source::SharedSource source, std::size_t item, std::uint64_t generation, std::uint64_t probe_number,
                   std::string name, std::shared_ptr<RangeReader> entry = nullptr);

// The probe's work, on the calling thread. Failures only leave rows and tracks out. An archive entry is
// read in pieces: through `entry`, or a bounded reader of the probe's own.
panels::ItemDetails probe_job(const source::ItemSource& source, std::size_t item, std::uint64_t probe_number,
                              std::shared_ptr<RangeReader> entry = nullptr);

// "1:00" for 59.6 s, "0:01" for 0.2 s, "1:02:05" for 3,725 s.
std::string duration_text(std::chrono::nanoseconds duration);

// The words after "Profile N — " for a base-layer compatibility code.
std::string_view dovi_compatibility_text(std::uint8_t code);

// Duration, Video codec, Frame rate and Dolby Vision rows of a successful probe, with the audio code and the
// Dolby Vision mark; the catalog is moved into `tracks`.
void take_probe(decode::ffmpeg::VideoDetailsProbe probe, panels::ItemDetails& out);

// Appends subtitle files found beside the item to the catalog, with ids above every id it holds.
void add_sidecars(const source::ItemSource& source, std::size_t item, std::uint64_t probe_number,
                  decode::ffmpeg::MediaTrackCatalog& catalog);

}  // namespace kz::engine::media_details

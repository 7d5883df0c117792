// The media-details probe of a video item and the engine's poll of its answer.
//
// Writes: the details map entry of the probed item, `media.details_probe`, `media.probe_counter`.

#include "engine/media/media_details.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

#include "common/number_text.h"
#include "common/spawn.h"
#include "decode/ffmpeg/ff_plugin.h"
#include "decode/ffmpeg/motion.h"
#include "engine/app_core.h"
#include "engine/subtitle/sidecar.h"
#include "source/cached_entry.h"

namespace kz::engine {

namespace media_details {

namespace {

// Uses the error_code overload, so a missing or unreadable path comes back as nullopt instead of
// an exception, and probe_job can fall back to the source's size hint.
std::optional<std::uint64_t> file_length(const std::filesystem::path& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return n;
}

// Pads but never cuts: 5 gives "05" and 42 stays "42". The callers pass remainders below 60.
std::string two_digits(std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

// Rounds to whole seconds first and splits afterwards, so a part can't read 60: 3,599.5 s becomes
// 3,600 and prints "1:00:00". Zero and negative durations print "0:00".
std::string duration_text(std::chrono::nanoseconds duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    std::uint64_t whole = 0;
    if (seconds > 0) {
        // Durations come from the file; nanoseconds already bound them to about 292 years.
        whole = static_cast<std::uint64_t>(std::llround(seconds));
        // A clip shorter than half a second rounds to 0; the floor of 1 keeps it apart from a zero
        // duration.
        whole = std::max<std::uint64_t>(whole, 1);
    }
    const std::uint64_t s = whole % 60;
    const std::uint64_t m = whole / 60 % 60;
    const std::uint64_t h = whole / 3600;
    // Hours appear only from 3,600 s on, and only then are the minutes padded: 3,599 s is "59:59",
    // 65 s is "1:05".
    if (whole >= 3600) return std::to_string(h) + ":" + two_digits(m) + ":" + two_digits(s);
    return std::to_string(whole / 60) + ":" + two_digits(s);
}

// Code 0 is the case without a usable base layer, which take_probe also records as a flag. Codes
// without a case of their own, 3 for one, get the general wording, so an unexpected value still
// yields a row.
std::string_view dovi_compatibility_text(std::uint8_t code) {
    switch (code) {
        case 0:
            return "colors unsupported";
        case 1:
            return "HDR10-compatible base layer";
        case 2:
            return "SDR-compatible base layer";
        case 4:
            return "HLG-compatible base layer";
        default:
            return "base-layer compatible";
    }
}

// Rows are appended in display order to whatever `out` holds, while size and state are left to
// probe_job. Duration, frame rate and Dolby Vision are left out when the probe lacks them; the
// codec row is always added.
void take_probe(decode::ffmpeg::VideoDetailsProbe probe, panels::ItemDetails& out) {
    if (probe.duration) out.rows.push_back({"Duration", duration_text(*probe.duration)});
    out.rows.push_back({"Video codec", std::string(probe.codec)});
    // The finite check keeps an infinite rate out; NaN, zero and negative rates fail here too. A
    // rate of 23.976 reads "23.98 fps".
    if (std::isfinite(probe.frame_rate) && probe.frame_rate > 0)
        out.rows.push_back({"Frame rate", fixed_text(probe.frame_rate, 2) + " fps"});
    out.audio = probe.has_audio ? 1 : 0;
    if (probe.dovi) {
        out.rows.push_back({"Dolby Vision", "Profile " + std::to_string(probe.dovi->profile) + " \u2014 " +
                                                std::string(dovi_compatibility_text(probe.dovi->compatibility))});
        // maybe_warn_dovi reads this flag later from the stored details, so it has to agree with
        // the "colors unsupported" wording of code 0.
        out.dv_no_base_layer = probe.dovi->compatibility == 0;
    }
    out.tracks = std::move(probe.tracks);
}

// Continues the catalog's own numbering. Audio and subtitle tracks share one id space, so both
// lists are searched for the highest id before a sidecar gets one.
void add_sidecars(const source::ItemSource& source, std::size_t item, std::uint64_t probe_number,
                  decode::ffmpeg::MediaTrackCatalog& catalog) {
    const auto matches = sidecar::discover(source, item);
    if (matches.empty()) return;
    // Stays empty when the catalog has no tracks, which is different from a highest id of 0: no
    // tracks start the sidecars at 0, a single track with id 0 starts them at 1.
    std::optional<std::uint64_t> highest;
    for (const auto* set : {&catalog.audio, &catalog.subtitles})
        for (const auto& t : set->tracks) highest = std::max(highest.value_or(0), t.id);
    // Ids count up from one past the highest; a catalog whose ids reach the top has no room left.
    if (highest == std::numeric_limits<std::uint64_t>::max()) return;
    std::uint64_t next_id = highest ? *highest + 1 : 0;
    auto found = sidecar::sidecar_tracks(matches, probe_number, next_id);
    for (auto& [track, locator] : found) {
        // The locator is stored under the track's id before the track itself is moved into the
        // list, since `track` must not be read after that move.
        catalog.set_locator(track.id, std::move(locator));
        catalog.subtitles.tracks.push_back(std::move(track));
    }
    // Recounted from the whole list, embedded tracks included. The clamp matters because the total
    // is 16 bits wide: 65,536 tracks would otherwise wrap to 0.
    catalog.subtitles.total = static_cast<std::uint16_t>(std::min<std::size_t>(catalog.subtitles.tracks.size(), 65'535));
    // A list that knew nothing of its tracks (no subtitle stream inside) now lists the files beside it.
    if (catalog.subtitles.state >= 3) catalog.subtitles.state = 0;
}

panels::ItemDetails probe_job(const source::ItemSource& source, std::size_t item, std::uint64_t probe_number,
                              std::shared_ptr<RangeReader> entry) {
    namespace ff = decode::ffmpeg;
    panels::ItemDetails out;
    out.state = panels::ItemDetails::kProbing;
    const auto path = source.path(item);
    // The size on disk comes first, then the source's hint, for an archive entry or a file that
    // can't be measured; 0 stands for unknown.
    std::optional<std::uint64_t> size = path ? file_length(*path) : std::nullopt;
    if (!size) size = source.size_hint(item);
    out.size = size.value_or(0);

    // Without the FFmpeg plugin a video has only its size and the files beside it.
    const bool readable = ff::ff_available().has_value();
    if (path && readable) {
        auto probe = ff::motion::probe_video_details(*path, probe_number);
        // FFmpeg is asked only when the first probe gives no answer, so take_probe runs once and
        // rows aren't doubled.
        if (!probe) probe = ff::details::ff_probe_video_details(ff::VideoInput::from_path(*path), probe_number);
        if (probe) take_probe(std::move(*probe), out);
    }
    if (!out.tracks && !path && readable) {
        // The shared reader is preferred. Without one the job opens its own and wraps it in a
        // cache; if that fails too, the item keeps just its size.
        if (!entry)
            if (auto own = source.entry_reader(item)) entry = source::CachedEntry::over(std::move(*own), {});
        if (entry) {
            auto probe = ff::details::ff_probe_video_details(ff::VideoInput::from_reader(std::string(source.name(item)), entry),
                                                             probe_number);
            if (probe) take_probe(std::move(*probe), out);
        }
    }
    if (out.tracks) add_sidecars(source, item, probe_number, *out.tracks);
    // Complete means the job ran to its end, even if no probe could read the video. A job that
    // throws sends nothing, and the poll marks that item kNoResult.
    out.state = panels::ItemDetails::kComplete;
    return out;
}

DetailsProbe spawn(source::SharedSource source, std::size_t item, std::uint64_t generation, std::uint64_t probe_number,
                   std::string name, std::shared_ptr<RangeReader> entry) {
    auto [tx, rx] = channel<panels::ItemDetails>();
    DetailsProbe probe;
    probe.receiver = std::move(rx);
    probe.name = std::move(name);
    probe.generation = generation;
    probe.item = item;
    // Without a thread the sender goes with the lambda: the receiver reads disconnected.
    (void)kz::spawn_detached([tx = std::move(tx), source = std::move(source), item, probe_number,
                              entry = std::move(entry)]() mutable {
        // Nothing leaves the thread: a probe that throws ends without a result.
        try {
            // The thread works only on what the lambda captured, and engine state is changed by
            // the poll alone. Holding the shared source keeps it alive even if the engine moves on
            // to another one.
            auto details = probe_job(*source, item, probe_number, std::move(entry));
            (void)tx.send(std::move(details));
        } catch (...) {
        }
    });
    return probe;
}

}  // namespace media_details

// Order matters: the old placeholder is cleared while the old probe still names its item, then the
// new placeholder goes in, then the thread starts. Poll_details_probe later replaces the
// placeholder with the answer.
void AppCore::start_details_probe(std::size_t item) {
    const auto& source = src();
    // F1: a superseded probe's placeholder goes with it, so its item is probed again when next shown.
    if (media.details_probe && media.details_probe->item != item) forget_details_placeholder(media.details_probe->item);
    media.details_probe.reset();
    panels::ItemDetails placeholder;
    placeholder.size = 0;
    placeholder.state = panels::ItemDetails::kProbing;
    pipeline.item_details.insert_or_assign(item, std::move(placeholder));
    // Raised before the spawn, so each probe hands its own number to the track catalog it builds.
    ++media.probe_counter;
    std::shared_ptr<RangeReader> entry;
    // Only an item without a path needs a reader. It comes from the same store, with the same
    // keys, as the one for the shell's player, so both can share an entry.
    if (!source.path(item)) entry = media.archive_entries.get(content.source, item, content.content_gen);
    media.details_probe = media_details::spawn(content.source, item, content.content_gen, media.probe_counter,
                                               std::string(source.name(item)), std::move(entry));
}

void AppCore::forget_details_placeholder(std::size_t item) {
    // A placeholder of the EXIF read belongs to that read.
    if (pipeline.exif_read && pipeline.exif_read->item == item) return;
    // Only an entry still marked kProbing is erased; finished details and facts from the shell
    // stay.
    if (const auto it = pipeline.item_details.find(item);
        it != pipeline.item_details.end() && it->second.state == panels::ItemDetails::kProbing)
        pipeline.item_details.erase(it);
}

void AppCore::poll_details_probe() {
    if (!media.details_probe) return;
    auto received = media.details_probe->receiver.try_recv();
    // Empty means the thread is still working. A disconnected channel goes on below as a probe
    // without a result.
    if (!received && received.error() == TryRecvError::Empty) return;
    // The job is taken out and the slot freed before anything else, so every return below leaves
    // no finished probe behind to be polled again.
    const media_details::DetailsProbe job = std::move(*media.details_probe);
    media.details_probe.reset();
    if (job.generation != content.content_gen) return;
    const auto& source = src();
    // The bounds check has to come first, because the name may be asked only for an index the
    // source still has.
    if (job.item >= source.len() || source.name(job.item) != job.name) {
        // The index means another item now; a placeholder left there would wait for good.
        forget_details_placeholder(job.item);
        return;
    }
    if (received) {
        pipeline.item_details.insert_or_assign(job.item, std::move(*received));
    } else if (const auto it = pipeline.item_details.find(job.item); it != pipeline.item_details.end()) {
        // Rows already in the entry are kept; only the state changes, so the item no longer reads
        // as being probed.
        it->second.state = panels::ItemDetails::kNoResult;
    }
    // Fills a gap only: a codec the record already has is not overwritten.
    if (media.record && media.record->item == job.item && media.record->codec.empty())
        media.record->codec = probed_codec(job.item);
    effects.push(CoreEffect::PanelsChanged{});
    // Has to follow the map update above, since the warning reads the flag from the stored entry.
    maybe_warn_dovi(job.item);
    if (!panels.panels_hidden && !panels.help && panels.inspector == InspectorTab::Details &&
        content.displayed == job.item && panels.overlay_drawn)
        show_overlay();
    // A copy asked for during the probe is served last, once the details are stored, and is
    // dropped if another item is displayed by now. It also runs when the probe gave no result.
    if (job.copy_when_ready && content.displayed == job.item) copy_image_details();
}

// Warns only while a core session plays the item; the shell's own player gets no toast.
void AppCore::maybe_warn_dovi(std::size_t item) {
    if (!media.video || media.video->item() != item ||
        !std::holds_alternative<ActiveVideoBackend::Session>(media.video->what))
        return;
    const auto it = pipeline.item_details.find(item);
    if (it == pipeline.item_details.end() || !it->second.dv_no_base_layer) return;
    // The insert is the last test, so an item counts as warned only when the toast really follows.
    // A call made before the details arrive returns earlier and leaves the warning for a later
    // one.
    if (!media.dovi_warned.insert(item).second) return;
    show_toast_icon("Dolby Vision (Profile 5) \u2014 colors can't be shown correctly", ToastIcon::None);
}

}  // namespace kz::engine

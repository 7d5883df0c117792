// The details tab: its rows, and the per-item details map behind them.
//
// Writes: the details map (`pipeline.item_details`) and the background EXIF read (`pipeline.exif_read`).

#include "engine/panels/details.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/number_text.h"
#include "common/spawn.h"
#include "common/utf8.h"
#include "engine/app_core.h"
#include "engine/media/track_rows.h"
#include "hud/number_text.h"
#include "source/archive_kind.h"

namespace kz::engine {

// Builds the rows of the details tab from cached facts and fills the per-item cache they come
// from. ensure_exif_cached leaves an entry in pipeline.item_details, either finished at once or as
// a placeholder while a detached thread reads the whole item; poll_exif_read later takes that
// thread's result and completes the entry. exif_rows only reads the map, along with the current
// metadata and the animation state. refresh_inspector_snapshot compares a key of these inputs
// before rebuilding the details snapshot, so a new input to the rows needs a place in details_key
// too.
std::string truncate_exif_value(std::string_view raw) {
    constexpr std::size_t kMaxChars = 72;
    std::string repaired;
    if (!is_utf8(raw)) repaired = utf8_lossy(raw);
    // Valid text is not copied: repaired then stays empty and the view is of raw itself.
    const std::string_view text = repaired.empty() ? raw : std::string_view(repaired);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++chars) {
        // Tested before the 73rd character is consumed, so 72 characters come back whole and 73
        // become 72 plus the ellipsis. Here i is at the start of a character, so the cut never
        // splits a UTF-8 sequence.
        if (chars == kMaxChars) return std::string(text.substr(0, i)) + "\u2026";
        // At least one byte forward, or a reported length of 0 would loop forever.
        i += std::max<std::size_t>(decode_utf8_at(text, i).length, 1);
    }
    return std::string(text);
}

namespace panels {

// Without facts, an item known to move still gets its rows, with an ellipsis for each value, so
// the table keeps its shape until frames are decoded. Four delays of 0.25 s add up to 1 s and give
// 4.0 fps and 1.00 s.
std::vector<DetailRow> animation_rows(const std::optional<FrameFacts>& facts, bool live, bool animated) {
    std::vector<DetailRow> rows;
    if (!facts && !live && !animated) return rows;
    const std::string none = "\u2026";
    const std::size_t count = facts ? facts->delays.size() : 0;
    double total = 0;
    if (facts)
        for (auto d : facts->delays) total += std::chrono::duration<double>(d).count();
    if (live) rows.push_back({"Motion photo", facts ? std::to_string(count) + " frames" : none});
    rows.push_back(
        {"Frame", facts ? std::to_string(std::min(facts->frame, count ? count - 1 : 0) + 1) + " / " + std::to_string(count)
                        : none});
    // Delays that are all zero would divide by zero here, so the rate stays an ellipsis.
    rows.push_back({"Frame Rate", facts && total > 0 ? fixed_text(static_cast<double>(count) / total, 1) + " fps" : none});
    rows.push_back({"Duration", facts ? fixed_text(total, 2) + " s" : none});
    // A loop count of 0 means endless; a motion photo gets no such row.
    if (!live)
        rows.push_back({"Loop", !facts                ? none
                                : facts->loop_count ? std::to_string(facts->loop_count) + "\u00d7"
                                                    : std::string("Forever")});
    return rows;
}

// Tells TIFF-style files by their byte order mark and the number after it, low byte first for II
// and high byte first for MM. Such files find their directories by offset, possibly far into the
// file, so ensure_exif_cached does not settle for the fields of a cut-off beginning.
bool tiff_layout(std::span<const std::uint8_t> head) {
    if (head.size() < 4) return false;
    return (head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43 || head[2] == 0x55) && head[3] == 0) ||
           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43));
}

}  // namespace panels

namespace {

// The name's folder part, "\" read as "/"; empty when it has none.
std::string name_folder(std::string_view name) {
    // "a\b\c.jpg" gives "a/b".
    std::string n = utf8_lossy(name);
    std::replace(n.begin(), n.end(), '\\', '/');
    const auto slash = n.rfind('/');
    return slash == std::string::npos ? std::string() : n.substr(0, slash);
}

// The error_code overload keeps a missing or unreadable file from throwing; the caller then tries
// the source's size hint.
std::optional<std::uint64_t> file_length(const std::filesystem::path& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return n;
}

}  // namespace

// Gathers the inputs for panels::animation_rows. The displayed item's current metadata comes
// first, and the per-item map serves where that is absent or the item is another one.
std::vector<panels::DetailRow> AppCore::animation_rows(std::size_t item) const {
    const bool live = live_motion_path(item).has_value();
    std::optional<PhotoMeta> facts;
    if (content.displayed == item && pipeline.current_meta)
        facts = pipeline.current_meta;
    else if (auto it = pipeline.photo_meta.find(item); it != pipeline.photo_meta.end())
        facts = it->second;
    const bool animated = facts && facts->animation.has_value();
    std::optional<panels::FrameFacts> frames;
    // The playback on screen (it always belongs to the displayed item), else frames decoded ahead.
    auto facts_of = [](const decode::animation::Animation& anim, std::size_t index) {
        panels::FrameFacts f{{}, index, anim.loop_count};
        for (const auto& frame : anim.frames) f.delays.push_back(frame.delay);
        return f;
    };
    // Must be tested before the plain playback case, which would match as well but takes its
    // delays from anim.frames instead of the window.
    if (media.playback && content.displayed == item && media.playback->window)
        // Frames read as they play: the delays of the pass seen so far.
        frames = panels::FrameFacts{media.playback->window->delays, media.playback->frame_number(),
                                    media.playback->anim.loop_count};
    else if (media.playback && content.displayed == item)
        frames = facts_of(media.playback->anim, media.playback->index);
    else if (media.prepared && media.prepared->item == item)
        frames = facts_of(media.prepared->anim, 0);
    return panels::animation_rows(frames, live, animated);
}

// Starts no read itself: an item without a map entry just lacks its size and field rows until
// ensure_exif_cached has run for it.
std::vector<panels::DetailRow> AppCore::exif_rows() const {
    using panels::DetailRow;
    std::vector<DetailRow> rows;
    const auto item = content.displayed;
    const auto& source = src();
    if (!item || *item >= source.len()) return rows;
    const std::string_view name = source.name(*item);
    rows.push_back(DetailRow::heading(display_file_name(name)));

    std::string location;
    if (const auto path = source.path(*item)) {
        location = utf8_lossy(path->parent_path().native());
    } else if (const auto container = source.container()) {
        // For an entry "x/y.jpg" in /p/a.zip this gives "/p/a.zip › x"; an entry at the top level
        // shows the container alone.
        location = utf8_lossy(container->native());
        if (const auto inner = name_folder(name); !inner.empty()) location += " \u203a " + inner;
    } else {
        location = name_folder(name);
    }
    if (!location.empty()) rows.push_back(DetailRow::text(std::move(location)));

    if (const auto error = current_decode_error(); !error.empty())
        rows.push_back({"Error", "can't display this image (" + error + ")"});
    if (const auto& meta = pipeline.current_meta) {
        rows.push_back({"Dimensions", std::to_string(meta->width) + " \u00d7 " + std::to_string(meta->height)});
        std::string codec = meta->format;
        // Raises only ASCII a to z, whatever the locale, so other bytes of the name stay intact.
        std::transform(codec.begin(), codec.end(), codec.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
        rows.push_back({"Codec", std::move(codec)});
        if (meta->note) rows.push_back({"Recovered", "damaged file (" + *meta->note + ")"});
    }
    for (auto& row : animation_rows(*item)) rows.push_back(std::move(row));

    if (const auto it = pipeline.item_details.find(*item); it != pipeline.item_details.end()) {
        const auto& entry = it->second;
        if (entry.state == panels::ItemDetails::kProbing) {
            rows.push_back(DetailRow::text(video_container_of(name) ? "Reading video details\u2026"
                                                                    : "Reading details\u2026"));
            return rows;
        }
        rows.push_back({"File Size", hud::format_thousands(entry.size) + " bytes"});
        for (const auto& r : entry.rows) {
            // A value over the byte limit is dropped whole; one within it is still cut to 72
            // characters below.
            if (r.label == "Padding" || r.label == "MakerNote" || r.value.size() > panels::kLongestExifValue) continue;
            rows.push_back({r.label, truncate_exif_value(r.value)});
        }
        if (entry.tracks)
            for (auto& r : tracks::track_rows(*entry.tracks, entry.audio)) rows.push_back(std::move(r));
    }

    // The engine's own table can show only so many rows on the surface.
    if (!panels.shell_side_panels && surface.width > 0 && surface.height > 0) {
        // At scale 1 a line is 15 * 1.5 = 22.5 high, so a surface 1000 high fits (1000 - 40) /
        // 22.5 = 42 rows; with 43 rows, 41 stay and the ellipsis takes the last place.
        const double line = std::max(std::max(15.0 * surface.scale, 8.0) * 1.5, 1.0);
        const double fit = (static_cast<double>(surface.height) - 40.0) / line;
        // A surface under 40 high makes fit negative, which must not be cast to an unsigned size.
        // The minimum of 1 also keeps max_rows - 1 from wrapping.
        const std::size_t max_rows = fit >= 1.0 ? static_cast<std::size_t>(fit) : 1;
        if (rows.size() > max_rows) {
            rows.resize(max_rows - 1);
            rows.push_back(DetailRow::text("\u2026"));
        }
    }
    return rows;
}

// Can be called repeatedly: an entry in any state but kFacts ends the call, including one still
// being probed, so one item does not start a second read.
void AppCore::ensure_exif_cached(std::size_t item) {
    const auto& source = src();
    if (item >= source.len()) return;
    // An archive video's quick facts stand in until its full probe has run.
    if (const auto it = pipeline.item_details.find(item);
        it != pipeline.item_details.end() && it->second.state != panels::ItemDetails::kFacts)
        return;
    const std::string_view name = source.name(item);
    // A video's facts come from the media-details probe, which replaces the placeholder it leaves here.
    if (video_container_of(name)) return start_details_probe(item);
    const auto path = source.path(item);
    std::optional<std::uint64_t> known = path ? file_length(*path) : std::nullopt;
    if (!known) known = source.size_hint(item);

    panels::ItemDetails entry;
    // 0 stands for an unknown size, which a finished read fills in.
    entry.size = known.value_or(0);
    if (path)
        if (const auto kind = source::kind::archive_kind(*path)) {
            entry.rows.push_back({"Format", std::string(archive_label(*kind)) + " archive"});
            pipeline.item_details.emplace(item, std::move(entry));
            return;
        }

    // The first MiB on this thread, and only where reading it needs no other item first.
    bool whole_needed = !source.random_access();
    // Without random access even the prefix is left to the worker.
    if (!whole_needed) {
        auto head = source.bytes_prefix(item, panels::kExifPrefix);
        if (!head) {
            // Unreadable now: remembered as empty until the item changes, so no frame reads it again.
            pipeline.item_details.emplace(item, std::move(entry));
            return;
        }
        // A head shorter than asked for is the whole item. One of exactly the prefix length proves
        // nothing by itself, so then the known size decides.
        const bool complete = head->size() < panels::kExifPrefix || (known && *known <= head->size());
        entry.rows = decode::metadata::read_exif_fields(*head);
        if (complete && !known) entry.size = head->size();
        // A cut-off head is good enough if it gave fields and is not laid out like TIFF.
        whole_needed = !complete && (entry.rows.empty() || panels::tiff_layout(*head));
    }
    // Above the cap the fields from the head, if there are any, are final.
    if (whole_needed && known && *known > panels::kExifWholeReadCap) whole_needed = false;
    if (!whole_needed) {
        pipeline.item_details.emplace(item, std::move(entry));
        return;
    }

    // The rest on a worker. A read still running for another item is dropped, and that item's
    // placeholder with it, so it is read again when it is shown again.
    if (pipeline.exif_read) {
        if (auto old = pipeline.item_details.find(pipeline.exif_read->item);
            old != pipeline.item_details.end() && old->second.state == panels::ItemDetails::kProbing)
            pipeline.item_details.erase(old);
        pipeline.exif_read.reset();
    }
    auto [tx, rx] = channel<panels::ExifReadResult>();
    panels::ExifRead job;
    job.receiver = std::move(rx);
    job.item = item;
    job.name = std::string(name);
    job.generation = content.content_gen;
    // The thread captures its own copies and not this, so it touches no engine state; its result
    // travels only through the channel.
    const bool started = kz::spawn_detached([tx = std::move(tx), source = content.source, item, cancel = job.cancel]() mutable {
        panels::ExifReadResult out;
        try {
            if (!cancel->load()) {
                auto bytes = source->bytes(item);
                if (bytes && !cancel->load()) {
                    out.rows = decode::metadata::read_exif_fields(*bytes);
                    out.size = bytes->size();
                }
            }
        } catch (...) {
            // An exception leaving a detached thread would end the program. The empty result is
            // still sent, so the entry does not stay on "Reading details".
            out = {};
        }
        (void)tx.send(std::move(out));
    });
    if (!started) {
        // No thread to be had: what the first MiB gave is all there is.
        pipeline.item_details.emplace(item, std::move(entry));
        return;
    }
    // Marked as probing only once the thread runs; with no reader behind it, the placeholder would
    // never be completed.
    entry.state = panels::ItemDetails::kProbing;
    pipeline.item_details.insert_or_assign(item, std::move(entry));
    pipeline.exif_read = std::move(job);
}

void AppCore::poll_exif_read() {
    if (!pipeline.exif_read) return;
    auto received = pipeline.exif_read->receiver.try_recv();
    // Only Empty means still running. A closed channel goes on below and completes the entry with
    // what it has.
    if (!received && received.error() == TryRecvError::Empty) return;
    // Taken out before the checks, so that the early returns leave no finished read behind.
    const panels::ExifRead job = std::move(*pipeline.exif_read);
    pipeline.exif_read.reset();
    const auto& source = src();
    // An index alone does not identify an item after the content changes, so generation, range and
    // name must all match; the range check has to come before name().
    if (job.generation != content.content_gen || job.item >= source.len() || source.name(job.item) != job.name) return;
    const auto it = pipeline.item_details.find(job.item);
    if (it == pipeline.item_details.end()) return;
    auto& entry = it->second;
    // No size means the read failed or was cancelled, and the rows from the head are kept.
    if (received && received->size) {
        entry.rows = std::move(received->rows);
        if (entry.size == 0) entry.size = *received->size;
    }
    // Set after a failure too, which ends the placeholder text and keeps ensure_exif_cached from
    // trying again.
    entry.state = panels::ItemDetails::kComplete;
    effects.push(CoreEffect::PanelsChanged{});
    if (!panels.panels_hidden && !panels.help && panels.inspector == InspectorTab::Details &&
        content.displayed == job.item && panels.overlay_drawn)
        show_overlay();
}

}  // namespace kz::engine

namespace kz::engine {

panels::DetailsKey AppCore::details_key() const {
    panels::DetailsKey key;
    key.item = content.displayed;
    key.generation = content.content_gen;
    if (key.item)
        if (const auto it = pipeline.item_details.find(*key.item); it != pipeline.item_details.end()) {
            key.has_entry = true;
            key.state = it->second.state;
            key.entry_rows = it->second.rows.size();
            // Only compared, never followed: rows moved in by poll_exif_read bring another buffer,
            // which shows a change even when their number is the same.
            key.entry_data = it->second.rows.data();
            key.entry_size = it->second.size;
            key.has_tracks = it->second.tracks.has_value();
        }
    if (const auto& meta = pipeline.current_meta) {
        key.meta_width = meta->width;
        key.meta_height = meta->height;
    }
    key.error_length = current_decode_error().size();
    if (media.playback && key.item == content.displayed)
        key.frame = media.playback->frame_number();
    else if (media.prepared && key.item == media.prepared->item)
        key.frame = 0;
    key.live = key.item && live_motion_path(*key.item).has_value();
    // Height, scale and the shell flag belong to the key because exif_rows cuts the table by them.
    key.surface_height = surface.height;
    key.scale = surface.scale;
    key.shell = panels.shell_side_panels;
    return key;
}

// For the details tab an unchanged key skips building the rows; the other tabs are rebuilt on each
// call and compared whole.
void AppCore::refresh_inspector_snapshot() {
    if (panels.inspector == InspectorTab::Details) {
        auto key = details_key();
        if (panels.last_inspector && panels.last_inspector->tab == static_cast<std::uint8_t>(InspectorTab::Details) &&
            panels.details_key == key)
            return;
        panels.details_key = key;
    } else {
        // Forgotten here so that coming back to the details tab builds its rows anew.
        panels.details_key.reset();
    }
    auto snapshot = inspector_snapshot();
    // A changed key can still give the same rows, and then the shell is not told.
    if (snapshot != panels.last_inspector) {
        panels.last_inspector = std::move(snapshot);
        effects.push(CoreEffect::PanelsChanged{});
    }
}

}  // namespace kz::engine

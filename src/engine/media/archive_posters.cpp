// Posters of videos inside archives: the engine shows a placeholder for such an entry and asks the
// shell, which plays such videos through the entry's shared reader, for a poster frame. A thread opens
// the reader and reads its first block (at most three requests in flight), the shell takes it with
// take_pending_poster_entry and answers with video_poster_ready, which becomes an ordinary decode result
// of the item. The readers of items the engine has left are cancelled, which stops their reads; their
// poster requests and details probe are forgotten, so a late answer neither fails nor fills the item.
//
// Every request gets an answer from the shell, 0 x 0 when it made no poster; a failed read or an empty
// answer marks the item so that it is not asked again until the item list changes. Without that, a read
// that keeps failing would start a read every tick, and a request never answered would
// hold its slot for good.
//
// Writes: media.poster_requests, pending_poster_entries, archive_entries, details_probe (dropped with its
// item), poster_request_seq, poster_failed,
// poster_content_gen, pipeline.pending_outcomes and the RequestVideoPoster effects.

#include <algorithm>

#include "engine/app_core.h"

namespace kz::engine {
namespace {

constexpr std::size_t kPostersInFlight = 3;
constexpr std::uint32_t kPosterSideWithoutFit = 2048;

}  // namespace

// The tables belong to one item list; a new list starts them afresh (late answers then match nothing).
void AppCore::forget_posters_of_old_content() {
    if (media.poster_content_gen == content.content_gen) return;
    media.poster_content_gen = content.content_gen;
    media.poster_requests.clear();
    media.pending_poster_entries.clear();
    media.poster_failed.clear();
}

void AppCore::release_left_archive_entries() {
    if (media.archive_entries.size() == 0) return;
    const std::optional<std::size_t> cursor =
        content.playlist.len ? std::optional(static_cast<std::size_t>(content.playlist.cursor)) : std::nullopt;
    const std::optional<std::size_t> playing = media.video ? std::optional(media.video->item()) : std::nullopt;
    const auto dropped = media.archive_entries.keep_only(content.content_gen, [&](std::size_t item) {
        if (item == cursor || item == content.displayed || item == playing) return true;
        // A neighbour's poster still being made.
        return media.poster_requests.contains(item) &&
               std::find(pipeline.targets.begin(), pipeline.targets.end(), item) != pipeline.targets.end();
    });
    for (const std::size_t item : dropped) {
        // The details probe of a left item ends with its reads; the item is probed afresh when shown again.
        if (media.details_probe && media.details_probe->item == item &&
            media.details_probe->generation == content.content_gen) {
            forget_details_placeholder(item);
            media.details_probe.reset();
        }
        const auto it = media.poster_requests.find(item);
        if (it == media.poster_requests.end()) continue;
        media.pending_poster_entries.erase(it->second);
        media.poster_requests.erase(it);  // asked again when the item is near once more
    }
}

void AppCore::request_archive_posters() {
    forget_posters_of_old_content();
    auto& rx = *media.poster_reads.receiver;
    while (auto read = rx.try_recv()) {
        const auto it = media.poster_requests.find(read->item);
        if (it == media.poster_requests.end() || it->second != read->request_id) continue;  // stale
        if (!read->entry) {
            media.poster_requests.erase(it);
            media.poster_failed.insert(read->item);
            note_open_failure(read->item, "couldn't read the video from the archive");
            continue;
        }
        media.pending_poster_entries.insert_or_assign(read->request_id, std::move(read->entry));
        std::uint32_t side = kPosterSideWithoutFit;
        if (fit_mode()) side = std::max<std::uint32_t>({surface.known->first, surface.known->second, 1});
        effects.push(CoreEffect::RequestVideoPoster{read->request_id, read->item, std::string(src().name(read->item)), side});
    }

    if (media.poster_requests.size() >= kPostersInFlight) return;
    std::vector<std::size_t> candidates;
    if (content.playlist.len) candidates.push_back(static_cast<std::size_t>(content.playlist.cursor));
    candidates.insert(candidates.end(), pipeline.targets.begin(), pipeline.targets.end());
    const auto& source = src();
    for (const std::size_t item : candidates) {
        if (media.poster_requests.size() >= kPostersInFlight) break;
        if (item >= source.len() || media.poster_requests.contains(item) || media.poster_failed.contains(item)) continue;
        if (source.path(item)) continue;  // only entries without a file of their own
        if (!pipeline.preview_resident.contains(item)) continue;
        if (!video_container_of(source.name(item))) continue;
        const std::uint64_t id = ++media.poster_request_seq;
        media.poster_requests[item] = id;
        warm_entry_then_send(media.archive_entries.get(content.source, item, content.content_gen), PosterRead{id, item, {}},
                             *media.poster_reads.sender);
    }
}

std::shared_ptr<RangeReader> AppCore::take_pending_poster_entry(std::uint64_t request_id) {
    const auto node = media.pending_poster_entries.extract(request_id);
    return node.empty() ? nullptr : std::move(node.mapped());
}

void AppCore::video_poster_ready(std::uint64_t request_id, std::size_t item, std::uint32_t width, std::uint32_t height,
                                 std::span<const std::uint8_t> rgba) {
    forget_posters_of_old_content();
    const auto it = media.poster_requests.find(item);
    if (it == media.poster_requests.end() || it->second != request_id) return;  // late or foreign
    media.poster_requests.erase(it);
    media.pending_poster_entries.erase(request_id);  // an answer without taking the reader frees it too
    const std::uint64_t bytes = std::uint64_t{width} * height * 4;
    if (width == 0 || height == 0 || rgba.size() != bytes) {
        media.poster_failed.insert(item);  // no poster: not asked again for this item list
        if (!(media.video && media.video->item() == item)) note_open_failure(item, "the video's first picture could not be made");
        return;
    }
    decode::DecodedImage image;
    image.pixels.assign(rgba.begin(), rgba.end());
    image.width = image.source_width = width;
    image.height = image.source_height = height;
    image.format = "Video";
    image.peak = 1.0f;
    image.preview = false;
    Outcome o;
    o.image = std::move(image);
    o.item = item;
    o.fit_gen = content.epoch;
    o.content_gen = content.content_gen;
    o.purpose = Purpose::Display;
    o.rep = primary_rep();
    o.fit = display_fit_box();
    pipeline.pending_outcomes.push_back(std::move(o));
}

}  // namespace kz::engine

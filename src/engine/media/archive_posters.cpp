// Posters of videos inside archives: the engine shows a placeholder for such an entry and asks the
// shell, which plays video from memory, for a poster frame. Reader threads fetch the entry's bytes (at
// most three requests in flight), the shell takes them with take_pending_poster_bytes and answers with
// video_poster_ready, which becomes an ordinary decode result of the item.
//
// Every request gets an answer from the shell, 0 x 0 when it made no poster; a failed read or an empty
// answer marks the item so that it is not asked again until the item list changes. Without that, a read
// that keeps failing would start a whole-entry read every tick, and a request never answered would
// hold its slot for good.
//
// Writes: media.poster_requests, pending_poster_bytes, poster_request_seq, poster_failed,
// poster_content_gen, pipeline.pending_outcomes and the RequestVideoPoster effects.

#include <system_error>
#include <thread>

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
    media.pending_poster_bytes.clear();
    media.poster_failed.clear();
}

void AppCore::request_archive_posters() {
    forget_posters_of_old_content();
    auto& rx = *media.poster_reads.receiver;
    while (auto read = rx.try_recv()) {
        const auto it = media.poster_requests.find(read->item);
        if (it == media.poster_requests.end() || it->second != read->request_id) continue;  // stale
        if (read->bytes.empty()) {
            media.poster_requests.erase(it);
            media.poster_failed.insert(read->item);
            note_open_failure(read->item, "couldn't read the video from the archive");
            continue;
        }
        media.pending_poster_bytes.insert_or_assign(read->request_id, std::move(read->bytes));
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
        auto tx = *media.poster_reads.sender;
        try {
            std::thread([source = content.source, tx, item, id]() mutable {
                PosterRead read{id, item, {}};
                try {
                    if (auto bytes = source->bytes(item)) read.bytes = std::move(*bytes);
                } catch (...) {
                    read.bytes.clear();
                }
                (void)tx.send(std::move(read));
            }).detach();
        } catch (const std::system_error&) {
            (void)tx.send(PosterRead{id, item, {}});  // no thread: a failed read
        }
    }
}

std::vector<std::uint8_t> AppCore::take_pending_poster_bytes(std::uint64_t request_id) {
    const auto node = media.pending_poster_bytes.extract(request_id);
    return node.empty() ? std::vector<std::uint8_t>{} : std::move(node.mapped());
}

void AppCore::video_poster_ready(std::uint64_t request_id, std::size_t item, std::uint32_t width, std::uint32_t height,
                                 std::span<const std::uint8_t> rgba) {
    forget_posters_of_old_content();
    const auto it = media.poster_requests.find(item);
    if (it == media.poster_requests.end() || it->second != request_id) return;  // late or foreign
    media.poster_requests.erase(it);
    media.pending_poster_bytes.erase(request_id);  // an answer without taking the bytes frees them too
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

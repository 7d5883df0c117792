// Prefetch requests and the full-resolution policy: which decodes the engine wants next and in what
// order. Each pass collects finished outcomes, recomputes `targets` around the cursor, retries failed
// items that earned it, prunes the preview bookkeeping, and hands the pool one ordered list: the
// sharpen want, the cursor's full-resolution want, display wants in target order (those of the cursor
// and of the next item urgent: little else runs beside them on the pool), preview upgrades,
// strip thumbnails, then the other full-resolution wants; until the first picture of a new playlist is
// shown, only that picture's own decode. The targets are only as many as the ring holds beside the
// window's full-resolution images, and an item the ring refused waits until the targets change, so
// that a pass on every frame asks for nothing twice. No renderer call is made here.
//
// Writes: pipeline.targets, pending_outcomes, decode_failed, decode_errors, preview_resident,
// upgrade_done, full_requested, the retry ledger and thumbs.failed.

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "common/switches.h"
#include "common/utf8.h"
#include "core/prefetch.h"
#include "decode/decode_entry.h"
#include "engine/app_core.h"
#include "engine/app_core/pipeline_rules.h"

namespace kz::engine {
namespace {

constexpr std::size_t kMaxThumbWants = 24;
constexpr std::size_t kThumbCursorReach = 64;
constexpr std::uint64_t kMaxFullResPixels = 200'000'000;
constexpr std::uint32_t kThumbBox = 512;

struct PendingKey {
    std::size_t item;
    RepKind rep;
    bool operator==(const PendingKey&) const = default;
};

bool contains(const std::vector<PendingKey>& keys, std::size_t item, RepKind rep) {
    return std::find(keys.begin(), keys.end(), PendingKey{item, rep}) != keys.end();
}

}  // namespace

bool AppCore::fit_mode() const { return view.scale_mode == render::ScaleMode::Fit && surface.known.has_value(); }

RepKind AppCore::primary_rep() const { return fit_mode() ? RepKind::Fit : RepKind::Original; }

std::optional<RepKind> AppCore::secondary_rep() const {
    if (fit_mode()) return RepKind::Original;
    if (surface.known) return RepKind::Fit;
    return std::nullopt;
}

std::pair<std::size_t, std::size_t> AppCore::read_window() const {
    const std::pair<std::size_t, std::size_t> whole{pipeline.ahead, pipeline.behind};
    if (held_nav()) return whole;
    return paced_window(whole, pipeline.move_gaps);
}

bool AppCore::window_narrowed() const {
    return read_window() != std::pair<std::size_t, std::size_t>{pipeline.ahead, pipeline.behind};
}

bool AppCore::in_full_res_window(std::size_t item) const {
    const auto window = full_res_window(std::min<std::size_t>(prefs.settings.full_res_radius, 3));
    return std::find(window.begin(), window.end(), item) != window.end();
}

std::optional<decode::FitBox> AppCore::display_fit_box() const {
    if (!fit_mode()) return std::nullopt;
    return decode::FitBox{surface.known->first, surface.known->second};
}

// All held navigation inputs agree on one direction (opposing ones cancel out).
bool AppCore::held_nav() const { return held_direction().has_value(); }

bool AppCore::sharpen_allowed() const { return !held_nav() || (pipeline.watchdog.since && pipeline.watchdog.fired); }

bool AppCore::strip_visible() const {
    return panels.left_open && panels.left_tab == LeftTab::Thumbnails && !panels.panels_hidden;
}

std::optional<std::size_t> AppCore::sharpen_candidate() const {
    const auto item = content.displayed;
    if (!item) return std::nullopt;
    if (!pipeline.ring.slot_for_rep(*item, primary_rep())) return std::nullopt;
    if (!pipeline.preview_resident.contains(*item) || pipeline.upgrade_done.contains(*item)) return std::nullopt;
    return item;
}

std::uint64_t AppCore::slot_bytes_estimate() const {
    if (surface.known && view.scale_mode == render::ScaleMode::Fit)
        return std::max<std::uint64_t>(4ull * surface.known->first * surface.known->second, 1);
    std::uint64_t bytes = surface.known ? 4ull * surface.known->first * surface.known->second : 4;
    if (surface.renderer) {
        const auto [w, h] = surface.renderer->image_size();
        bytes = std::max<std::uint64_t>(bytes, 4ull * w * h);
    }
    return bytes;
}

std::size_t AppCore::target_room() const {
    const ResidentRing& ring = pipeline.ring;
    const std::size_t capacity = ring.capacity();
    if (capacity == 0) return SIZE_MAX;  // no ring yet: nothing is admitted anyway
    // The window's secondary images take slots and bytes of their own; a display target planned into
    // them would be refused or evicted, and asked for again on every pass.
    std::size_t kept = 0;
    std::uint64_t kept_bytes = 0;
    const bool fit = fit_mode();
    if (fit || surface.known) {
        const std::size_t radius = std::min<std::size_t>(prefs.settings.full_res_radius, 3);
        for (std::size_t item : full_res_window(radius)) {
            if (!full_res_eligible(item)) continue;
            ++kept;
            if (!fit) {
                kept_bytes += 4ull * surface.known->first * surface.known->second;
            } else if (auto meta = pipeline.photo_meta.find(item); meta != pipeline.photo_meta.end()) {
                kept_bytes += mip_chain_bytes(meta->second.width, meta->second.height, 4);
            }
        }
    }
    kept = std::min(kept, capacity / 2);
    // A display slot: the fit image, or a whole image with its mips outside the Fit mode.
    std::uint64_t slot_bytes = std::max<std::uint64_t>(slot_bytes_estimate(), 1);
    if (!fit) slot_bytes += slot_bytes / 3;
    const std::uint64_t budget = ring.budget() > ring.external_bytes() ? ring.budget() - ring.external_bytes() : 1;
    const std::uint64_t room_bytes = budget > kept_bytes ? budget - kept_bytes : 0;
    const std::uint64_t by_bytes = std::max<std::uint64_t>(room_bytes / slot_bytes, 1);
    return static_cast<std::size_t>(std::min<std::uint64_t>(capacity - kept, by_bytes));
}

std::vector<std::size_t> AppCore::prefetch_fulls() const {
    const std::uint64_t slot_bytes = slot_bytes_estimate();
    const std::optional<std::size_t> exclude = sharpen_allowed() ? sharpen_candidate() : std::nullopt;
    const std::size_t cap = std::min<std::size_t>(pipeline.ring.capacity(), 24);
    std::vector<std::size_t> kept;
    if (pipeline.targets.empty() || pipeline.ring.capacity() == 0) return kept;
    const RepKind primary = primary_rep();
    for (std::size_t item : prefetch::full_ring(pipeline.targets, slot_bytes, pipeline.ring.budget(), cap)) {
        if (exclude == item) continue;
        if (!pipeline.ring.slot_for_rep(item, primary)) continue;
        if (!pipeline.preview_resident.contains(item) || pipeline.upgrade_done.contains(item)) continue;
        if (is_raw_item(item)) continue;
        kept.push_back(item);
    }
    const Playlist& pl = content.playlist;
    if (held_nav() || pl.last_move == LastMove::Random || pl.len == 0) return kept;
    const auto cursor = static_cast<std::size_t>(pl.cursor);
    auto distance = [&](std::size_t item) {
        const std::size_t d = item > cursor ? item - cursor : cursor - item;
        return pl.wrap ? std::min(d, pl.len - d) : d;
    };
    std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) { return distance(a) < distance(b); });
    return kept;
}

std::vector<std::size_t> AppCore::fulls_wanted() const {
    std::vector<std::size_t> out;
    if (sharpen_allowed())
        if (auto item = sharpen_candidate()) out.push_back(*item);
    for (std::size_t item : prefetch_fulls()) out.push_back(item);
    return out;
}

std::vector<std::size_t> AppCore::full_res_window(std::size_t radius) const {
    std::vector<std::size_t> out;
    if (content.playlist.len == 0) return out;
    const auto c = static_cast<std::size_t>(content.playlist.cursor);
    const std::size_t n = content.source->len();
    auto add = [&](std::size_t item) {
        if (item < n && std::find(out.begin(), out.end(), item) == out.end()) out.push_back(item);
    };
    add(c);
    if (content.compare_pin && *content.compare_pin < n && (out.empty() || out.front() != *content.compare_pin))
        add(*content.compare_pin);
    for (std::size_t g = 1; g <= radius; ++g) {
        add(c + g);
        if (g <= c) add(c - g);
    }
    return out;
}

bool AppCore::is_raw_item(std::size_t item) const {
    const std::string_view name = content.source->name(item);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view ext = name.substr(dot + 1);
    if (!is_utf8(ext)) return false;
    return decode::raw::is_raw_extension(item_extension(name));
}

bool AppCore::full_res_eligible(std::size_t item) const {
    const std::string_view name = content.source->name(item);
    if (video_container_of(name)) return false;
    if (auto path = content.source->path(item); path && source::kind::archive_kind(*path)) return false;
    if (name.rfind('.') != std::string_view::npos && item_extension(name) == "svg") return false;
    if (is_raw_item(item)) return false;
    if (auto meta = pipeline.photo_meta.find(item); meta != pipeline.photo_meta.end())
        if (std::uint64_t{meta->second.width} * meta->second.height > kMaxFullResPixels) return false;
    return true;
}

bool AppCore::sideways(std::size_t item) const {
    auto it = pipeline.rotations.find(item);
    return it != pipeline.rotations.end() && (static_cast<int>(it->second) & 1);
}

bool AppCore::fit_stash_covers(std::size_t item) const {
    if (view.scale_mode != render::ScaleMode::Fit) return false;
    const std::uint32_t inset_bits = top_inset_bits();
    for (const FitStashRecord& r : pipeline.fit_stash) {
        if (r.empty() || r.item != item || r.content_gen != content.content_gen) continue;
        if (r.width != surface.width || r.height != surface.height) continue;
        if (r.top_inset_bits != inset_bits || r.sideways != (sideways(item) ? 1 : 0)) continue;
        return true;
    }
    return false;
}

std::pair<std::uint32_t, std::uint32_t> AppCore::derive_fit_box(std::size_t item, std::uint32_t width,
                                                                std::uint32_t height) const {
    const std::uint32_t reduced =
        std::max<std::uint32_t>(height > view.content_top_inset ? height - view.content_top_inset : 0, 1);
    if (sideways(item)) return {reduced, width};
    return {width, reduced};
}

void AppCore::collect_outcomes() {
    auto& rx = pipeline.pool->outcomes();
    while (auto outcome = rx.try_recv()) {
        if (is_stale(*outcome)) continue;
        pipeline.pending_outcomes.push_back(std::move(*outcome));
    }
}

bool AppCore::is_stale(const Outcome& o) const {
    if (o.content_gen != content.content_gen) return true;
    return o.purpose == Purpose::Display && o.rep == RepKind::Fit && o.fit_gen != content.epoch;
}

void AppCore::request_prefetch() {
    const auto wants = plan_prefetch();
    pipeline.pool->set_targets(content.epoch, content.content_gen, content.source, wants);
}

std::vector<decode_pool::Want> AppCore::plan_prefetch() {
    PipelineState& p = pipeline;
    const bool sharp_diag = app_core_impl::sharp_diag();
    const Instant now_ = now();

    // What the pool finished.
    collect_outcomes();

    // Targets, with the compare pin second (first when it is the cursor).
    const std::vector<std::size_t> previous_targets = std::move(p.targets);
    const auto [ahead, behind] = read_window();
    p.targets = content.scan_active ? prefetch::prefetch_targets_scanning(content.playlist, ahead, behind)
                                    : prefetch::prefetch_targets(content.playlist, ahead, behind);
    if (auto pin = content.compare_pin;
        pin && *pin < content.playlist.len && (p.targets.empty() || p.targets[0] != *pin)) {
        std::erase(p.targets, *pin);
        p.targets.insert(p.targets.begin() + (p.targets.empty() ? 0 : 1), *pin);
    }
    // Only what the ring can keep beside the window's full-resolution images.
    if (const std::size_t room = target_room(); p.targets.size() > room) p.targets.resize(room);
    // Refusals were ranked against the old targets; with new ones every item may be asked for again.
    if (p.targets != previous_targets) p.ring.forget_denied();
    const std::unordered_set<std::size_t> in_targets(p.targets.begin(), p.targets.end());

    // Retries of display decodes.
    for (std::size_t item : std::vector<std::size_t>(p.decode_failed.begin(), p.decode_failed.end())) {
        if (!p.retry.edge(item, Domain::Prefetch, in_targets.contains(item))) continue;
        p.decode_failed.erase(item);
        p.decode_errors.erase(item);
        if (content.displayed == item || content.nav_target == item) {
            content.presented_epoch.reset();
            p.presented_rep.reset();
        }
    }
    // Retries of thumbnails.
    for (std::size_t item : std::vector<std::size_t>(p.thumbs.failed.begin(), p.thumbs.failed.end()))
        if (p.retry.edge(item, Domain::Thumbs, strip_near(item))) p.thumbs.failed.erase(item);

    // Prune the preview bookkeeping of items no longer resident in the primary rep.
    const RepKind primary = primary_rep();
    auto resident = [&](std::size_t item) { return p.ring.slot_for_rep(item, primary).has_value(); };
    std::erase_if(p.preview_resident, [&](std::size_t i) { return !resident(i); });
    std::erase_if(p.upgrade_done, [&](std::size_t i) { return !resident(i); });
    std::erase_if(p.full_requested, [&](const auto& e) { return !resident(e.first); });

    // What is already decoded and waiting.
    std::vector<PendingKey> pending;
    std::unordered_set<std::size_t> pending_items;
    for (const Outcome& o : p.pending_outcomes) {
        pending_items.insert(o.item);
        if (o.purpose == Purpose::Display) pending.push_back({o.item, o.rep});
    }
    // So is the image going into its slot a step a tick: its slot is not resident until the last step,
    // and asking for it again would decode the picture the hold shows next twice.
    if (const auto& st = p.staged;
        st && st->content_gen == content.content_gen &&
        p.ring.waits_for(st->item, st->slot, st->content_gen, st->rep, st->fit_gen)) {
        pending_items.insert(st->item);
        pending.push_back({st->item, st->rep});
    }

    // Sharpen and upgrades.
    const bool nav_hold = held_nav();
    const std::optional<std::size_t> sharpen = sharpen_allowed() ? sharpen_candidate() : std::nullopt;
    const std::vector<std::size_t> fulls = prefetch_fulls();
    if (sharpen) {
        auto [it, inserted] = p.full_requested.try_emplace(*sharpen, now_);
        if (inserted && sharp_diag)
            std::fprintf(stderr, "[sharp-diag] sharpen requested item=%zu (full decode wanted)\n", *sharpen);
    } else if (content.displayed && sharp_diag) {
        const std::size_t d = *content.displayed;
        std::fprintf(stderr,
                     "[sharp-diag] NO sharpen for displayed item=%zu: display_slot=%d preview_resident=%d "
                     "upgrade_done=%d held_nav=%d\n",
                     d, resident(d), p.preview_resident.contains(d), p.upgrade_done.contains(d), nav_hold);
    }
    for (std::size_t item : fulls) p.full_requested.try_emplace(item, now_);

    // Display, sharpen and upgrade wants.
    const std::optional<decode::FitBox> box = display_fit_box();
    const bool fit = fit_mode();
    std::vector<decode_pool::Want> display;
    std::optional<decode_pool::Want> sharpen_want;
    for (std::size_t i = 0; i < p.targets.size(); ++i) {
        const std::size_t item = p.targets[i];
        if (p.decode_failed.contains(item)) continue;
        const bool is_pending = contains(pending, item, primary);
        if (!resident(item)) {
            // A decode the ring refused is not asked for again until the targets or the ring change.
            if (is_pending || fit_stash_covers(item) || p.ring.denied(item, primary)) continue;
            // The cursor's picture and the one the next move shows come before everything further
            // down the list, on a busy machine too. Not while a key is held: then the pool's whole
            // throughput matters more.
            const bool urgent = i < 2 && !nav_hold;
            display.push_back({item, box, fit, Purpose::Display, urgent});
        } else if (!sharpen_want && p.preview_resident.contains(item) && sharpen == item && !is_pending) {
            sharpen_want = decode_pool::Want{item, box, false, Purpose::Display};
        }
    }
    std::vector<decode_pool::Want> upgrades;
    for (std::size_t item : fulls) {
        if (p.decode_failed.contains(item) || contains(pending, item, primary) || fit_stash_covers(item)) continue;
        upgrades.push_back({item, box, false, Purpose::Display});
    }

    // The full-resolution window, in the secondary rep.
    std::optional<decode_pool::Want> cursor_full;
    std::vector<decode_pool::Want> other_fulls;
    if (!nav_hold && (fit || surface.known)) {
        const RepKind secondary = fit ? RepKind::Original : RepKind::Fit;
        const std::optional<decode::FitBox> secondary_box =
            fit ? std::nullopt : std::optional(decode::FitBox{surface.known->first, surface.known->second});
        const std::size_t radius = std::min<std::size_t>(prefs.settings.full_res_radius, 3);
        const std::size_t cursor = content.playlist.len ? static_cast<std::size_t>(content.playlist.cursor) : SIZE_MAX;
        for (std::size_t item : full_res_window(radius)) {
            if (p.decode_failed.contains(item) || contains(pending, item, secondary)) continue;
            if (p.ring.is_tracked_rep(item, secondary) || !full_res_eligible(item) || p.ring.denied(item, secondary))
                continue;
            if (fit) {
                if (auto meta = p.photo_meta.find(item); meta != p.photo_meta.end()) {
                    const std::uint64_t bytes = mip_chain_bytes(meta->second.width, meta->second.height, 4);
                    if (!p.ring.admittable(item, RepKind::Original, bytes, p.targets)) continue;
                }
            }
            const decode_pool::Want want{item, secondary_box, false, Purpose::Display};
            if (item == cursor)
                cursor_full = want;
            else
                other_fulls.push_back(want);
        }
    }

    // Strip thumbnails.
    std::vector<decode_pool::Want> thumbs;
    if (p.thumbs.enabled() && strip_visible() && content.playlist.len > 0 && !nav_hold) {
        const std::size_t count = content.playlist.len;
        const std::size_t last = count - 1;
        const std::size_t cursor = std::min<std::size_t>(static_cast<std::size_t>(content.playlist.cursor), last);
        std::vector<std::size_t> candidates;
        std::unordered_set<std::size_t> seen;
        auto take = [&](std::size_t item) {
            if (candidates.size() >= kMaxThumbWants || seen.contains(item)) return;
            seen.insert(item);
            if (!p.thumbs.cached(item)) candidates.push_back(item);
        };
        auto walk_range = [&](std::size_t first, std::size_t lastr) {
            first = std::min(first, last);
            lastr = std::min(lastr, last);
            if (first > lastr) std::swap(first, lastr);
            const std::size_t m = first + (lastr - first) / 2;
            for (std::size_t d = 0; d <= lastr - first && candidates.size() < kMaxThumbWants; ++d) {
                if (d <= m && m - d >= first) take(m - d);
                if (m + d <= lastr) take(m + d);
            }
        };
        if (p.thumbs.viewport) {
            walk_range(p.thumbs.viewport->visible_first, p.thumbs.viewport->visible_last);
            walk_range(p.thumbs.viewport->prefetch_first, p.thumbs.viewport->prefetch_last);
        } else {
            walk_range(cursor, cursor);
            walk_range(cursor, cursor);
        }
        for (std::size_t d = 0; d <= kThumbCursorReach && candidates.size() < kMaxThumbWants; ++d) {
            if (d <= cursor) take(cursor - d);
            if (cursor + d < count) take(cursor + d);
        }
        std::unordered_set<std::size_t> display_items;
        for (const auto& w : display) display_items.insert(w.item);
        for (std::size_t item : candidates) {
            if (p.decode_failed.contains(item) || p.thumbs.failed.contains(item) || pending_items.contains(item))
                continue;
            if (display_items.contains(item) && video_container_of(content.source->name(item))) continue;
            thumbs.push_back({item, decode::FitBox{kThumbBox, kThumbBox}, true, Purpose::Thumbnail});
        }
    }

    // The list, most wanted first. Until the first picture of a new playlist is on screen its own
    // decode runs alone: full-resolution, neighbour and thumbnail decodes would share the cores with it
    // and delay the one picture the user is waiting for. They are asked for once it is shown (or once
    // its decode has landed and waits for upload).
    std::vector<decode_pool::Want> wants;
    if (!content.presented_epoch && content.nav_target) {
        const auto first = std::find_if(display.begin(), display.end(),
                                        [&](const decode_pool::Want& w) { return w.item == *content.nav_target; });
        if (first != display.end()) {
            wants.push_back(*first);
            return wants;
        }
    }
    wants.reserve(display.size() + upgrades.size() + thumbs.size() + other_fulls.size() + 2);
    if (sharpen_want) wants.push_back(*sharpen_want);
    if (cursor_full) wants.push_back(*cursor_full);
    wants.insert(wants.end(), display.begin(), display.end());
    wants.insert(wants.end(), upgrades.begin(), upgrades.end());
    wants.insert(wants.end(), thumbs.begin(), thumbs.end());
    wants.insert(wants.end(), other_fulls.begin(), other_fulls.end());
    return wants;
}

}  // namespace kz::engine

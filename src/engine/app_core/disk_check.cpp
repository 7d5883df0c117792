// Pictures against their files. What the ring holds of an item was read from its file at some moment;
// the file may have been saved again by an editor, cut, deleted or moved away since, or its folder
// renamed. When an item is shown, its file is looked at once (one stat, no read): changed, whatever was
// read of it is forgotten and read again; gone, the item shows its error card. Results of decodes carry
// the state their read began under; one read from another state than the show found is dropped, so an
// old picture never lands over the new one. Archive entries are not files of their own and are not
// looked at.
//
// Writes: read_states, disk_look, and through forget_item_reads the ring, pending_outcomes, the staged
// upload, the fit stash, decode_failed, decode_errors, the preview bookkeeping and the item's caches.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/trace.h"
#include "engine/app_core.h"

namespace kz::engine {
namespace {

// The error card's text for a file that is not there any more.
constexpr const char* kGoneReason = "the file is no longer there: it was moved, renamed or deleted";

}  // namespace

OnDisk AppCore::check_on_disk(std::size_t item) {
    PipelineState& p = pipeline;
    if (p.disk_look && p.disk_look->item == item && p.disk_look->content_gen == content.content_gen)
        return p.disk_look->verdict;
    DiskLook look{item, content.content_gen, std::nullopt, OnDisk::AsRead};
    const auto path = content.source->path(item);
    if (path) {
        look.state = stamp_file(*path);
        const auto read = p.read_states.find(item);
        if (!*look.state && is_gone_error(look.state->error()))
            look.verdict = OnDisk::Gone;
        else if (read != p.read_states.end() && read->second != *look.state)
            look.verdict = OnDisk::Changed;
    }
    if (look.verdict == OnDisk::AsRead) {
        p.disk_look = std::move(look);
        return OnDisk::AsRead;
    }
    const OnDisk verdict = look.verdict;
    forget_item_reads(item);
    if (verdict == OnDisk::Gone) {
        tracef("file gone: %s: %s\n", path->c_str(), std::strerror(look.state->error()));
        record_decode_failure(item, decode::DecodeError::msg(kGoneReason));
        p.read_states[item] = *look.state;
        p.disk_look = std::move(look);
        return OnDisk::Gone;
    }
    // Forgotten once; the pictures read from now on are of the file as this look found it.
    look.verdict = OnDisk::AsRead;
    p.disk_look = std::move(look);
    return OnDisk::Changed;
}

void AppCore::forget_item_reads(std::size_t item) {
    PipelineState& p = pipeline;
    if (p.staged && p.staged->item == item) drop_staged_upload();
    std::erase_if(p.pending_outcomes, [&](const Outcome& o) { return o.item == item; });
    bool freed = false;
    for (const RepKind rep : {RepKind::Fit, RepKind::Original}) {
        // A slot still pending is a decode under way; its result is screened when it lands.
        if (auto slot = p.ring.slot_for_rep(item, rep)) {
            p.ring.evict_slot(*slot);
            freed = true;
        }
    }
    if (freed) {
        release_free_slots();
        limit_renderer_spares();
    }
    bool stash_cleared = false;
    for (std::size_t i = 0; i < p.fit_stash.size(); ++i) {
        if (p.fit_stash[i].empty() || p.fit_stash[i].item != item) continue;
        if (surface.renderer) surface.renderer->clear_stash(i);
        p.fit_stash[i] = FitStashRecord{};
        stash_cleared = true;
    }
    if (stash_cleared) sync_stash_external();
    retry_recover(item);
    p.preview_resident.erase(item);
    p.upgrade_done.erase(item);
    p.full_requested.erase(item);
    if (p.showing_original_for == item) p.showing_original_for.reset();
    p.photo_meta.erase(item);
    p.item_details.erase(item);
    p.text_cache.erase(item);
    p.describe_cache.erase(item);
    p.read_states.erase(item);
    if (content.displayed == item) {
        content.presented_epoch.reset();
        p.presented_rep.reset();
    }
}

void AppCore::note_sync_read(std::size_t item) {
    const auto& look = pipeline.disk_look;
    if (!look || look->item != item || look->content_gen != content.content_gen || !look->state) return;
    pipeline.read_states[item] = *look->state;
}

void AppCore::screen_reads(std::vector<Outcome>& outcomes) {
    PipelineState& p = pipeline;
    std::vector<bool> drop(outcomes.size(), false);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome& o = outcomes[i];
        if (o.purpose != Purpose::Display || !o.read_state) continue;
        const FileState& read = *o.read_state;
        DiskLook* look = p.disk_look && p.disk_look->item == o.item && p.disk_look->content_gen == content.content_gen &&
                                 p.disk_look->state
                             ? &*p.disk_look
                             : nullptr;
        if (look && read != *look->state) {
            // Read from another state of the file than the show found. It may be the newer one (the
            // file changed again after the show): one more look tells.
            const auto path = content.source->path(o.item);
            if (path) look->state = stamp_file(*path);
            if (read != *look->state) {
                drop[i] = true;
                continue;
            }
        }
        const auto known = p.read_states.find(o.item);
        if (known != p.read_states.end() && known->second != read) forget_item_reads(o.item);
        p.read_states[o.item] = read;
    }
    // Results of one item read from different states in one batch: only the last state's stay.
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome& o = outcomes[i];
        if (drop[i] || o.purpose != Purpose::Display || !o.read_state) continue;
        const auto known = p.read_states.find(o.item);
        if (known == p.read_states.end() || known->second != *o.read_state) drop[i] = true;
    }
    if (std::find(drop.begin(), drop.end(), true) == drop.end()) return;
    std::vector<Outcome> kept;
    kept.reserve(outcomes.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        if (!drop[i]) kept.push_back(std::move(outcomes[i]));
    outcomes = std::move(kept);
}

}  // namespace kz::engine

// Drawing, resize and geometry: the engine's connection to the renderer's surface. draw puts one
// frame on the surface (a render error quits); resize keeps the picture stable while the window
// changes size (the full image shown at once, the fit image stashed for a return to the old size,
// core-decoded video paused) and defers the expensive ring rebuild until the size stops changing;
// refresh_after_geometry_change brings view, ring and prefetch in line after the rebuild.
//
// Writes: surface (size, known size, redraw flag), the fit stash, ring_rebuild_at, the video's pause
// by resize, showing_original_for and nav_target.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>

#include "common/number_text.h"
#include "common/switches.h"
#include "common/trace.h"
#include "engine/app_core.h"

namespace kz::engine {

void AppCore::attach_renderer(std::unique_ptr<render::Renderer> renderer) {
    drop_staged_upload();
    surface.renderer = std::move(renderer);
    media.subtitle_overlay_gen.reset();  // a new renderer's subtitle layer is empty
    // A ring for the larger of the surface and the image the renderer starts with.
    const auto [iw, ih] = surface.renderer->image_size();
    const std::uint64_t pixels = std::max(std::uint64_t{surface.width} * surface.height, std::uint64_t{iw} * ih);
    const std::size_t capacity = ring_capacity(4 * pixels);
    ++content.epoch;
    pipeline.presented_rep.reset();
    pipeline.ring = ResidentRing::new_with_budget(capacity, ring_budget());
    surface.renderer->reserve_ring(capacity, surface.width, surface.height);
    std::tie(pipeline.ahead, pipeline.behind) = window_for_capacity(capacity);
    std::erase_if(pipeline.pending_outcomes, [&](const Outcome& o) { return is_stale(o); });
    request_prefetch();
}

void AppCore::detach_renderer() {
    drop_staged_upload();
    surface.renderer.reset();
}

void AppCore::draw() {
    if (surface.draw_on_request) {
        if (!effects.contains(CoreEffect::Code::RequestRender)) effects.push(CoreEffect::RequestRender{});
        return;
    }
    draw_frame();
}

void AppCore::draw_frame() {
    const auto t0 = Clock::now();
    bool presented = false;
    bool fatal = false;
    const bool had_renderer = surface.renderer != nullptr;
    if (had_renderer) {
        auto result = surface.renderer->render();
        if (!result) {
            std::fprintf(stderr, "fatal render error: %s\n", std::string(render::to_string(result.error())).c_str());
            fatal = true;
        } else {
            presented = *result;
        }
        surface.renderer->poll();
        surface.redraw_pending = !presented && !fatal;
    } else {
        surface.redraw_pending = false;
    }
    if (app_core_impl::kz_trace())
        std::fprintf(stderr, "KZ draw presented=%s viewport=%ux%u\n", presented ? "true" : "false", surface.width,
                     surface.height);
    if (fatal) effects.push(CoreEffect::Quit{});
    if (had_renderer) pipeline.stage_times.record("render", Clock::now() - t0);
}

void AppCore::resize(std::uint32_t width, std::uint32_t height, float scale) {
    if (width == 0 || height == 0) return;
    if (std::fabs(scale - surface.scale) > std::numeric_limits<float>::epsilon()) {
        surface.scale = scale;
        rescale_overlays();
    }
    surface.width = width;
    surface.height = height;
    if (app_core_impl::sharp_diag() && std::min(width, height) < 400)
        std::fprintf(
            stderr,
            "[sharp-diag] resize to SMALL viewport %ux%u (scale=%s) — fit-collapse suspect for the stuck-preview "
            "bug\n",
            width, height, fixed_text(scale, 2).c_str());
    const std::pair<std::uint32_t, std::uint32_t> size{width, height};
    if (surface.known == size) return;

    // Keep the fit image of the old size aside, so that going back to it needs no decode.
    const auto item = content.displayed;
    if (!time.ring_rebuild_at && view.scale_mode == render::ScaleMode::Fit && surface.known && item &&
        content.nav_target == item && !pipeline.preview_resident.contains(*item)) {
        if (auto slot = pipeline.ring.slot_for_rep(*item, RepKind::Fit)) stash_fit_image(*item, *slot, size);
    }

    surface.known = size;
    surface.ring_stale = true;
    if (surface.renderer) surface.renderer->resize(width, height);

    if (item && content.nav_target == item) {
        if (auto original = pipeline.ring.original_slot(*item)) {
            pipeline.showing_original_for = item;
            present_item(*item, *original);
        }
    }

    if (media.video) {
        if (auto* session = media.video->session(); session && session->session.state() == VideoPlayState::Playing) {
            session->session.pause(now());
            effects.push(CoreEffect::PauseVideoAudio{});
            surface.resume_video_after_resize = true;
        }
    }

    const bool mode_change_just_now =
        time.window_mode_changed_at && now() - *time.window_mode_changed_at < std::chrono::milliseconds(500);
    time.ring_rebuild_at =
        now() + (mode_change_just_now ? std::chrono::milliseconds(50) : std::chrono::milliseconds(180));
}

void AppCore::stash_fit_image(std::size_t item, std::size_t slot, std::pair<std::uint32_t, std::uint32_t> new_size) {
    const auto [old_w, old_h] = *surface.known;
    const std::uint64_t gen = content.content_gen;
    auto& stash = pipeline.fit_stash;
    auto holds = [&](const FitStashRecord& r, std::uint32_t w, std::uint32_t h) {
        return !r.empty() && r.item == item && r.content_gen == gen && r.width == w && r.height == h;
    };
    std::size_t record = 0;
    if (holds(stash[0], old_w, old_h))
        record = 0;
    else if (holds(stash[1], old_w, old_h))
        record = 1;
    else if (holds(stash[0], new_size.first, new_size.second) && !holds(stash[1], new_size.first, new_size.second))
        record = 1;
    if (!surface.renderer || !surface.renderer->stash_fit(record, slot)) return;
    stash[record] = FitStashRecord{item,
                                   gen,
                                   old_w,
                                   old_h,
                                   pipeline.ring.slot_bytes_of(item, RepKind::Fit).value_or(0),
                                   top_inset_bits(),
                                   static_cast<std::uint8_t>(sideways(item) ? 1 : 0)};
    sync_stash_external();
    if (app_core_impl::sharp_diag())
        std::fprintf(stderr, "[sharp-diag] fit-stash captured item=%zu %ux%u (slot %zu)\n", item, old_w, old_h, slot);
}

void AppCore::refresh_after_geometry_change() {
    // A playing video keeps its picture until it stops; but with nothing of the item on the screen yet
    // (its poster still on its way), the poster is asked for at the new size, or none would come.
    if (media.video && content.displayed == media.video->item() && !is_terminal(media.video->state()) &&
        content.presented_epoch) {
        surface.geometry_refresh_deferred = true;
        return;
    }
    if (pipeline.perf_on) pipeline.perf.resize_started_at = now();
    content.nav_target =
        content.playlist.len ? std::optional(static_cast<std::size_t>(content.playlist.cursor)) : std::nullopt;
    if (const auto target = content.nav_target) {
        auto rot = pipeline.rotations.find(*target);
        view.rotation = rot == pipeline.rotations.end() ? render::Rotation::R0 : rot->second;
        const auto pending = std::exchange(view.pending, std::nullopt);
        view.zoom = pending ? pending->zoom : 1.0f;
        view.pan_x = pending ? pending->pan_x : 0;
        view.pan_y = pending ? pending->pan_y : 0;
        if (surface.renderer) surface.renderer->set_view(view.transform());

        bool done = false;
        if (fit_stash_covers(*target) && view.scale_mode == render::ScaleMode::Fit && surface.known) {
            const std::uint8_t side = sideways(*target) ? 1 : 0;
            for (std::size_t i = 0; i < pipeline.fit_stash.size() && !done; ++i) {
                FitStashRecord& r = pipeline.fit_stash[i];
                if (r.empty() || r.item != *target || r.content_gen != content.content_gen ||
                    r.width != surface.width || r.height != surface.height || r.sideways != side ||
                    r.top_inset_bits != top_inset_bits())
                    continue;
                if (surface.renderer && surface.renderer->present_stash(i)) {
                    pipeline.showing_original_for.reset();
                    pipeline.preview_resident.erase(*target);
                    pipeline.upgrade_done.erase(*target);
                    pipeline.full_requested.erase(*target);
                    mark_resolved(*target);
                    if (app_core_impl::sharp_diag())
                        std::fprintf(stderr, "[sharp-diag] fit-stash re-present item=%zu %ux%u — zero decode\n",
                                     *target, r.width, r.height);
                    request_prefetch();
                    draw();
                    return;
                }
                tracef("[ring-desync] fit-stash mirror without a renderer texture (slot %zu) — dropped\n", i);
                r = FitStashRecord{};
                sync_stash_external();
                done = true;
            }
        }
        if (content.displayed == target)
            if (auto original = pipeline.ring.original_slot(*target)) present_item(*target, *original);
    }
    try_gpu_derive_fit();
    request_prefetch();
    draw();
}

}  // namespace kz::engine

// The thumbnail strip's side of the engine: which decoded images feed the strip, opening and toggling
// it, the strip's viewport, and a click on a cell. Images only reach the strip as by-products of
// decodes the engine made anyway (display decodes, the strip's own thumbnail decodes, video posters);
// a still image feeds it only once the strip was opened, a video poster always.
//
// Writes: pipeline.thumbs, the left-pane and panels-hidden flags, the cached folder-tree panel, and
// through thumb_jump the cursor and nav_target.

#include <cstdio>

#include "common/switches.h"
#include "decode/pixel_recycler.h"
#include "engine/app_core.h"

namespace kz::engine {

void AppCore::thumbs_capture(std::size_t item, decode::DecodedImage image) {
    Thumbs& t = pipeline.thumbs;
    if (item < content.source->len() && video_container_of(content.source->name(item)))
        t.enable_capture();
    else if (!t.opened) {
        decode::give_back_pixel_buffer(std::move(image.pixels));  // uploaded: the next decode reuses it
        return;
    }
    t.offer(item, std::move(image));
}

void AppCore::on_thumbs_opened() {
    Thumbs& t = pipeline.thumbs;
    t.opened = true;
    if (thumbs::thumb_diag() && !t.diag_t0) {
        t.diag_t0 = now();
        t.diag_tiles = 0;
        std::fprintf(stderr, "[thumb-diag] strip opened — t0\n");
    }
    t.enable_capture();
    if (content.playlist.len) t.request_scroll(static_cast<std::size_t>(content.playlist.cursor));
    request_prefetch();
    effects.push(CoreEffect::PanelsChanged{});
}

void AppCore::toggle_thumbnails() {
    if (!panels.shell_side_panels) return;  // only a host that draws side panels has a strip
    auto drop_tree = [&] {
        if (surface.renderer) surface.renderer->set_tree(std::nullopt, 0);
        content.tree_panel.reset();
        panels.last_folder_sig.reset();
        draw();
    };
    if (std::exchange(panels.panels_hidden, false)) {
        panels.left_open = true;
        panels.left_tab = LeftTab::Thumbnails;
        on_thumbs_opened();
        return;
    }
    if (panels.left_open && panels.left_tab == LeftTab::Thumbnails) {
        panels.left_open = false;
        drop_tree();
        effects.push(CoreEffect::PanelsChanged{});
        return;
    }
    panels.left_open = true;
    panels.left_tab = LeftTab::Thumbnails;
    drop_tree();
    on_thumbs_opened();
}

void AppCore::set_thumb_viewport(ThumbViewport viewport) {
    const std::size_t cursor = content.playlist.len ? static_cast<std::size_t>(content.playlist.cursor) : 0;
    pipeline.thumbs.set_viewport(viewport, cursor);
    request_prefetch();
}

void AppCore::thumb_jump(std::size_t index) {
    flush_pending_delete();
    if (index >= content.source->len()) return;
    if (content.displayed != index) {
        stop_playback();
        input.launch_start_pending = false;  // the user's own move wins over a launch start still to come
        Playlist& pl = content.playlist;
        if (index < pl.len) pl = pl.with_cursor(index);
        content.nav_target = pl.len ? std::optional(static_cast<std::size_t>(pl.cursor)) : std::nullopt;
        if (!try_present_target()) {
            if (const auto* entry = pipeline.thumbs.cache().find(index)) {
                // Until the decode lands, the thumbnail stands in for the image, as a preview. The
                // ring only admits decode targets, so the targets follow the cursor first.
                request_prefetch();
                decode::DecodedImage image;
                image.pixels.assign(entry->pixels.rgba.begin(), entry->pixels.rgba.end());
                image.format = entry->pixels.format;
                image.color = decode::ColorTransform::identity();
                image.width = entry->width;
                image.height = entry->height;
                image.source_width = entry->pixels.source_width;
                image.source_height = entry->pixels.source_height;
                image.peak = 1.0f;
                image.preview = true;
                image.pixel_format = decode::PixelFormat::Rgba8;
                Outcome o;
                o.image = std::move(image);
                o.item = index;
                o.fit_gen = content.epoch;
                o.content_gen = content.content_gen;
                o.purpose = Purpose::Display;
                o.rep = fit_mode() ? RepKind::Fit : RepKind::Original;
                pipeline.pending_outcomes.push_back(std::move(o));
                drain_results();
            }
        }
        request_prefetch();
    }
    pipeline.thumbs.request_scroll(index);
    effects.push(CoreEffect::PanelsChanged{});
}

}  // namespace kz::engine

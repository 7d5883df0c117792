// Open control: installing a new item list (a finished open, a scan's first snapshot), growing it
// while a scan runs, and the empty state. The open-control work grows this (undo history, archive
// scopes, the door diagnostics); what is here installs a list completely and safely.
//
// Writes: the content group (source, root, playlist, displayed, nav_target, pins), the per-item
// state of the pipeline, and last_folder in the settings.

#include <cstdio>

#include "common/path_parts.h"
#include "core/open_resolution.h"
#include "core/seed.h"
#include "engine/app_core.h"
#include "source/fs_source.h"

namespace kz::engine {

void AppCore::open_plan(open::OpenPlan plan, std::optional<std::filesystem::path> cursor) {
    if (auto* folders = std::get_if<open::OpenPlan::Folders>(&plan.what)) {
        effects.push(CoreEffect::BeginDirScan{std::move(*folders), std::move(cursor)});
        return;
    }
    if (auto* archive = std::get_if<open::OpenPlan::Archive>(&plan.what)) {
        effects.push(CoreEffect::BeginArchiveOpen{std::nullopt, archive->path.string()});
        return;
    }
    supersede(0);
    supersede(1);
    source::Resolved r = kz::scan::resolve_scan(plan, cursor, prefs.settings.show_archives, nullptr);
    if (!r.source || r.source->is_empty()) return;
    const std::size_t start = launch_start_index(*r.source).value_or(r.start);
    rebuild_playlist(std::move(r.source), std::move(r.root), std::move(r.scan_root), r.recursive, start);
}

void AppCore::clear_item_state() {
    PipelineState& p = pipeline;
    p.decode_failed.clear();
    p.decode_errors.clear();
    p.preview_resident.clear();
    p.upgrade_done.clear();
    p.full_requested.clear();
    p.showing_original_for.reset();
    p.rotations.clear();
    p.photo_meta.clear();
    p.item_details.clear();
    p.image_text.clear();
    p.descriptions.clear();
    p.current_meta.reset();
    p.watchdog = Watchdog{};
    effects.push(CoreEffect::PanelsChanged{});
}

void AppCore::rebuild_playlist(source::SharedSource source, std::filesystem::path root,
                               std::optional<std::filesystem::path> scan_root, bool recursive, std::size_t start) {
    if (!source || source->is_empty()) return;
    const std::size_t len = source->len();
    const std::size_t cursor = std::min(start, len - 1);
    const bool same_root = same_path(root, content.root);
    content.pending_delete_at.reset();
    stop_playback();
    content.archive_scope.reset();
    content.source = std::move(source);
    content.root = std::move(root);
    content.scan_root = std::move(scan_root);
    content.recursive = recursive;
    if (content.scan_root &&
        (!prefs.settings.last_folder || !same_path(*content.scan_root, *prefs.settings.last_folder))) {
        if (auto storable = Settings::storable_path(*content.scan_root)) {
            prefs.settings.last_folder = std::move(storable);
            save_settings();
        }
    }
    content.playlist = Playlist(len, draw_seed()).with_cursor(cursor);
    if (pipeline.perf_on) pipeline.perf.expected_items = len;
    content.compare_return.reset();
    refind_compare_pin();
    clear_item_state();
    if (!same_root) content.undo.clear();
    invalidate_content();
    media.media_marker.reset();
    content.displayed = content.nav_target = static_cast<std::size_t>(content.playlist.cursor);
    content.presented_epoch.reset();
    request_prefetch();
    effects.push(CoreEffect::RequestRender{});
}

void AppCore::extend_playlist(source::SharedSource source) {
    if (!source || source->len() <= content.source->len()) return;
    const std::size_t len = source->len();
    content.source = std::move(source);
    content.playlist.extend(len);
    request_prefetch();
    refresh_title();
}

void AppCore::enter_empty_state() {
    content.pending_delete_at.reset();
    stop_playback();
    content.source = std::make_shared<const source::FsSource>(std::vector<std::filesystem::path>{});
    content.archive_scope.reset();
    content.playlist = Playlist(0, 0);
    clear_item_state();
    invalidate_content();
    content.displayed.reset();
    content.nav_target.reset();
    content.compare_pin.reset();
    content.compare_return.reset();
    content.compare_pin_identity.reset();
    media.media_marker.reset();
    if (surface.renderer) {
        surface.renderer->clear_image();
        surface.renderer->set_overlay(std::nullopt, 0, 0);
        surface.renderer->set_info_line(std::nullopt, 0, 2);
    }
    effects.push(CoreEffect::SetTitle{"Vorla Viewer"});
    if (!content.scan_active) effects.push(CoreEffect::PanelsChanged{});
    forget_drawn_panels();
    draw();
}

}  // namespace kz::engine

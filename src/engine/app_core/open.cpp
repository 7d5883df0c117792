// Open control: carrying out an open plan (a file list at once, a folder or an archive by queuing its
// start), installing a new item list (a finished open, a scan's first snapshot), growing it while a
// scan runs, the empty state, and where the open panels start.
//
// A rebuild forgets everything kept per item index, since the indices now name other items; an
// extension keeps it, since the items only grow at the end.
//
// Writes: the content group (source, root, playlist, displayed, nav_target, pins, undo history), the
// per-item state of the pipeline and of the item jobs, and last_folder in the settings.

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/path_parts.h"
#include "common/switches.h"
#include "core/open_resolution.h"
#include "core/seed.h"
#include "engine/app_core.h"
#include "engine/app_core/not_shown.h"
#include "source/fs_source.h"
#include "source/media_names.h"

namespace kz::engine {
namespace {

// A name as the door diagnostics print it: Some("name") or None.
std::string debug_name(std::optional<std::string_view> name) {
    return name ? "Some(\"" + std::string(*name) + "\")" : std::string("None");
}

std::string debug_path(const std::optional<std::filesystem::path>& p) {
    return p ? debug_name(p->string()) : std::string("None");
}

std::optional<std::string_view> first_name(const source::ItemSource& s) {
    return s.is_empty() ? std::nullopt : std::optional(s.name(0));
}

bool is_dir(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

}  // namespace

std::filesystem::path picker_start_dir(const std::optional<std::filesystem::path>& picker_dir,
                                       const std::optional<std::filesystem::path>& container,
                                       const std::optional<std::filesystem::path>& scan_root,
                                       const std::filesystem::path& root,
                                       const std::optional<std::filesystem::path>& last_folder,
                                       const std::filesystem::path& fallback) {
    if (picker_dir && !picker_dir->empty()) return *picker_dir;
    if (container) return container->parent_path().empty() ? fallback : container->parent_path();
    if (scan_root && !scan_root->empty()) return *scan_root;
    if (!root.empty()) return root;
    if (last_folder && !last_folder->empty()) return *last_folder;
    return fallback;
}

std::filesystem::path default_picker_dir() {
    if (const char* home = std::getenv("HOME")) {
        const std::filesystem::path h(home);
        if (is_dir(h / "Pictures")) return h / "Pictures";
        if (is_dir(h)) return h;
    }
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : cwd;
}

void AppCore::open_plan(open::OpenPlan plan, std::optional<std::filesystem::path> cursor) {
    content.tree.parent_walk.reset();
    if (pipeline.perf_on) {
        PerfRecord& perf = pipeline.perf;  // the "open->first-photo" stage restarts with this open
        perf.open_started = now();
        perf.first_photo_pending = true;
        perf.cached_items.clear();
        perf.expected_items = 0;
        perf.all_cached_reported = false;
    }
    content.opened_file = std::nullopt;
    if (auto* folders = std::get_if<open::OpenPlan::Folders>(&plan.what)) {
        content.opened_file = cursor;
        effects.push(CoreEffect::BeginDirScan{std::move(*folders), std::move(cursor)});
        return;
    }
    if (auto* archive = std::get_if<open::OpenPlan::Archive>(&plan.what)) {
        effects.push(CoreEffect::BeginArchiveOpen{std::nullopt, archive->path.string()});
        return;
    }
    source::Resolved r = scan::resolve_playlist(plan, cursor, prefs.settings.show_archives);
    // Files the user named that cannot be items are left out, and the user is told which.
    std::vector<std::filesystem::path> left_out;
    if (const auto* files = std::get_if<open::OpenPlan::Files>(&plan.what))
        for (const auto& p : files->paths)
            if (!source::is_wanted_file(p, prefs.settings.show_archives)) left_out.push_back(p);
    if (!left_out.empty()) show_toast_icon(not_shown_text(left_out), ToastIcon::None);
    if (!r.source || r.source->is_empty()) {
        std::fprintf(stderr, "Vorla Viewer: no supported images in that selection\n");
        return;
    }
    // The files replace whatever a running scan or archive load would install later.
    if (content.pending_open) supersede(static_cast<std::uint8_t>(content.pending_open->kind));
    content.pending_open.reset();
    const std::size_t start = take_launch_start(*r.source).value_or(r.start);
    rebuild_playlist(std::move(r.source), std::move(r.root), std::move(r.scan_root), r.recursive, start);
}

void AppCore::open_dir_at(std::filesystem::path folder, std::optional<std::filesystem::path> cursor) {
    open_plan(open::OpenPlan{open::OpenPlan::Folders{{std::move(folder)}, true}}, std::move(cursor));
}

std::optional<std::size_t> AppCore::take_launch_start(const source::ItemSource& source) {
    if (input.launch_start_taken) return std::nullopt;
    const auto start = launch_start_index(source);
    if (start) input.launch_start_taken = true;
    return start;
}

void AppCore::show_open_hint() {
    if (!content.scan_active) effects.push(CoreEffect::PanelsChanged{});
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
    p.read_states.clear();
    p.disk_look.reset();
    p.exif_read.reset();
    forget_recognition();
    p.current_meta.reset();
    p.watchdog = Watchdog{};
    media.record.reset();
    media.videos.positions.clear();
    media.open_errors.clear();
    effects.push(CoreEffect::PanelsChanged{});
    // Jobs about an item of the old list: dropping one drops its result queue, so a late answer is lost.
    media.text_scan.reset();
    media.describe_scan.reset();
    media.details_probe.reset();
    media.dovi_warned.clear();
    media.live_motion_paths.clear();
    media.companion_folders.clear();
    // The panels drawn for an index describe the old item there; the next frame draws them afresh.
    panels.overlay_item.reset();
    panels.info_line_item.reset();
}

void AppCore::rebuild_playlist(source::SharedSource source, std::filesystem::path root,
                               std::optional<std::filesystem::path> scan_root, bool recursive, std::size_t start) {
    if (!source || source->is_empty()) return;
    const std::size_t len = source->len();
    const std::size_t cursor = std::min(start, len - 1);
    const bool same_root = same_path(root, content.root);
    input.launch_start_pending = false;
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
            save_settings(SaveNotice::Quiet);
        }
    }
    content.playlist = Playlist(len, draw_seed()).with_cursor(cursor);
    if (pipeline.perf_on) pipeline.perf.expected_items = len;
    content.compare_return.reset();
    refind_compare_pin();
    clear_item_state();
    if (!same_root) content.undo.clear();
    invalidate_content();
    media.hint_item.reset();
    content.displayed = content.nav_target = static_cast<std::size_t>(content.playlist.cursor);
    content.presented_epoch.reset();
    if (app_core_impl::door_diag())
        std::fprintf(stderr,
                     "[door-diag] rebuild_playlist src_len=%zu first=%s scan_root=%s recursive=%s start=%zu epoch=%llu "
                     "content_gen=%llu\n",
                     len, debug_name(first_name(*content.source)).c_str(), debug_path(content.scan_root).c_str(),
                     content.recursive ? "true" : "false", cursor, static_cast<unsigned long long>(content.epoch),
                     static_cast<unsigned long long>(content.content_gen));
    request_prefetch();
    effects.push(CoreEffect::RequestRender{});
}

void AppCore::extend_playlist(source::SharedSource source) {
    if (!source || source->len() <= content.source->len()) return;
    const std::size_t len = source->len();
    if (app_core_impl::door_diag())
        std::fprintf(stderr, "[door-diag] extend_playlist %zu->%zu first=%s archive_scope=%s\n", content.source->len(),
                     len, debug_name(first_name(*source)).c_str(), content.archive_scope ? "true" : "false");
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
    media.hint_item.reset();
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

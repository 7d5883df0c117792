// Event handling: the engine's single entry for input. Each CoreEvent updates the input state kept
// here (modifiers, held keys, pointer, theme) and calls the operation that owns the work; dialog
// answers queue their effects in the order the shell relies on.
//
// Writes: the input group, and through the called operations everything else.

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/overloaded.h"
#include "common/path_parts.h"
#include "common/switches.h"
#include "common/utf8.h"
#include "engine/app_core.h"
#include "engine/app_core/not_shown.h"
#include "source/fs_source.h"
#include "source/open_error.h"

namespace kz::engine {
namespace {

std::string debug_path(const std::optional<std::filesystem::path>& p) {
    return p ? "Some(\"" + p->string() + "\")" : std::string("None");
}

}  // namespace

void AppCore::handle(CoreEvent event) {
    using E = CoreEvent;
    std::visit(Overloaded{
                   [&](E::KeyDown& e) { on_key_down(e); },
                   [&](E::KeyUp& e) { on_key_up(e.key); },
                   [&](E::FocusLost&) {
                       const bool held = held_nav();
                       input.held_keys.clear();
                       input.pointer_nav.reset();
                       input.modifiers = {};
                       time.hold_pressed_at.reset();
                       for (auto& t : view.hold_timers) t.reset();
                       input.nav_wait_since.reset();
                       input.nav_deferred.reset();
                       input.dragging = false;
                       if (held) request_prefetch();  // as for the release of the key
                   },
                   [&](E::OsThemeChanged& e) {
                       input.os_dark = e.dark;
                       refresh_theme();
                   },
                   [&](E::Tick& e) {
                       input.event_time = e.now;
                       time.tick_late = std::max(e.late, Duration::zero());
                       tick();
                   },
                   [&](E::Resized& e) { resize(e.width, e.height, e.scale); },
                   [&](E::PointerMoved& e) { on_pointer_moved(e.x, e.y); },
                   [&](E::Scroll& e) { on_scroll(e); },
                   [&](E::Pinch& e) { zoom_about_cursor(1.0f + e.delta); },
                   [&](E::DoubleTap&) {
                       set_scale_mode(view.scale_mode == render::ScaleMode::Original ? render::ScaleMode::Fit
                                                                                     : render::ScaleMode::Original);
                   },
                   [&](E::MenuAction& e) { dispatch_action(e.action); },
                   [&](E::Dialog& e) { handle_dialog_resolved(std::move(e.answer)); },
                   [&](E::ScanBatch& e) { on_scan_batch(std::move(e.resolved)); },
                   [&](E::ScanEnded&) {
                       content.scan_active = false;
                       apply_pending_launch_start(true);
                       if (!content.scan_bootstrapped && content.source->is_empty())
                           effects.push(CoreEffect::PanelsChanged{});
                       request_prefetch();
                   },
                   [&](E::ArchiveOpened& e) { on_archive_opened(std::move(e.resolved)); },
               },
               event.what);
}

void AppCore::on_key_down(const CoreEvent::KeyDown& e) {
    input.modifiers = Modifiers{e.ctrl, e.shift, e.alt, e.cmd};
    const KeyResolution r = contract::resolve_key_down(prefs.keymap, e.key, e.ctrl, e.shift, e.alt, e.cmd, e.repeat);
    switch (r.kind) {
        case KeyResolution::Kind::Nothing:
            return;
        case KeyResolution::Kind::Action:
            dispatch_action(r.action);
            return;
        case KeyResolution::Kind::NavPress:
            nav_press(e.key, r.action);
            return;
        case KeyResolution::Kind::Hold: {
            // A tap of a zoom key makes one visible step; holding it on zooms smoothly from there. A tap
            // of left or right over a video seeks once at once, so taps quicker than the ticks all count.
            const bool fresh = !e.repeat && !input.held_keys.contains(e.key);
            input.held_keys[e.key] = r.action;
            if (fresh && (r.action == Action::ZoomIn || r.action == Action::ZoomOut))
                zoom_step(r.action == Action::ZoomIn ? 1.25f : 0.8f);
            if (fresh && (r.action == Action::PanLeft || r.action == Action::PanRight)) seek_on_pan_press(now());
            return;
        }
        case KeyResolution::Kind::FrameStep:
            frame_step_press(e.key, r.action);
            return;
    }
}

void AppCore::on_key_up(KzKey key) {
    const bool held = held_nav();
    input.held_keys.erase(key);
    // While a navigation key was held only the fit images were planned; the picture the user stops on
    // gets its full resolution (and its strip thumbnails) now.
    if (held && !held_nav()) request_prefetch();
}

void AppCore::on_pointer_moved(float x, float y) {
    if (input.dragging && input.pointer) pan_by_pixels(x - input.pointer->first, y - input.pointer->second);
    input.pointer = std::pair{x, y};
    update_tree_hover();
    refresh_cursor();
    if (!panels.info_shown && y >= 0.75f * static_cast<float>(surface.height) && video_active_for_displayed())
        arm_video_line_flash();
}

void AppCore::on_scroll(const CoreEvent::Scroll& s) {
    const bool ctrl = s.ctrl.value_or(input.modifiers.ctrl);
    if (s.ctrl) input.modifiers.ctrl = *s.ctrl;  // the event knows better than the last key
    const bool pan = (prefs.settings.scroll_action == ScrollAction::Pan) != ctrl;
    const bool lines = s.unit == CoreEvent::ScrollUnit::Lines;
    if (pan) {
        const float k = lines ? 80.0f : 1.0f;
        pan_by_pixels(s.dx * k, s.dy * k);
        return;
    }
    zoom_about_cursor(std::max(1.0f + s.dy * (lines ? 0.1f : 0.0025f), 0.05f));
}

void AppCore::on_scan_batch(source::Resolved r) {
    if (!content.deleted_during_scan.empty() && r.source) {
        std::vector<std::filesystem::path> kept;
        for (std::size_t i = 0; i < r.source->len(); ++i)
            if (auto p = r.source->path(i); p && !content.deleted_during_scan.contains(*p))
                kept.push_back(std::move(*p));
        r.start = kept.empty() ? 0 : std::min(r.start, kept.size() - 1);
        r.source = std::make_shared<const source::FsSource>(std::move(kept));
    }
    if (!r.source || r.source->is_empty()) return;
    const bool same_scan = r.scan_root.has_value() == content.scan_root.has_value() &&
                           (!r.scan_root || same_path(*r.scan_root, *content.scan_root));
    if (app_core_impl::door_diag()) {
        const char* decision = !content.scan_bootstrapped ? "BOOTSTRAP"
                               : content.archive_scope    ? "REJECT"
                               : same_scan                ? "EXTEND"
                                                          : "REJECT";
        std::fprintf(stderr,
                     "[door-diag] scan_batch -> %s batch_len=%zu batch_scan_root=%s | scan_bootstrapped=%s "
                     "archive_scope=%s cur_scan_root=%s cur_src_len=%zu\n",
                     decision, r.source->len(), debug_path(r.scan_root).c_str(),
                     content.scan_bootstrapped ? "true" : "false", content.archive_scope ? "true" : "false",
                     debug_path(content.scan_root).c_str(), content.source->len());
    }
    if (!content.scan_bootstrapped) {
        content.scan_bootstrapped = true;
        // The first snapshot comes as soon as the walk finds something, so the launch start may not
        // be in it yet (or may count from an end not reached): show what there is and move once.
        std::size_t start = r.start;
        bool pending = false;
        if (wants_launch_start()) {
            input.launch_start_taken = true;
            const auto settled = settled_launch_start(*r.source, false);
            start = settled.value_or(start);
            pending = !settled;
        }
        // A scan with a file to start at sends nothing before it has found it: missing from the first
        // snapshot, the file is nothing this viewer shows (a song, a document). Its folder opens as
        // asked, and the user is told why another item is on screen.
        std::optional<std::filesystem::path> not_shown;
        if (const auto opened = std::exchange(content.opened_file, std::nullopt)) {
            const auto at = r.source->path(r.start);
            if (!at || !same_path(*at, *opened)) not_shown = *opened;
        }
        rebuild_playlist(std::move(r.source), std::move(r.root), std::move(r.scan_root), r.recursive, start);
        input.launch_start_pending = pending;
        if (not_shown) show_toast_icon(not_shown_text(std::span(&*not_shown, 1)), ToastIcon::None);
        return;
    }
    if (content.archive_scope) return;  // a scan never replaces an archive's content
    if (!same_scan) return;
    extend_playlist(std::move(r.source));
    apply_pending_launch_start(false);
}

void AppCore::on_archive_opened(source::Resolved r) {
    content.password_archive.reset();
    const source::SharedSource archive = r.source;
    // The first item comes from the pool like a folder's: an entry is only known to be a picture once it
    // is read, and reading a hostile one here would freeze the window.
    rebuild_playlist(std::move(r.source), std::move(r.root), std::move(r.scan_root), r.recursive, r.start);
    if (archive && content.source == archive) content.archive_scope = ArchiveScope{"", archive};
}

void AppCore::handle_dialog_resolved(DialogAnswer answer) {
    using A = DialogAnswer;
    std::visit(Overloaded{
                   [&](A::Dismissed& a) {
                       effects.push(CoreEffect::CancelArchiveLoad{});
                       if (a.kind == DialogKind::Scanning) effects.push(CoreEffect::CancelDirScan{});
                       effects.push(CoreEffect::CloseDialog{});
                       content.pending_delete.reset();
                       content.password_archive.reset();
                   },
                   [&](A::PasswordSubmitted& a) {
                       if (!content.password_archive) {
                           effects.push(CoreEffect::CloseDialog{});
                           a.password.wipe();
                           return;
                       }
                       effects.push(CoreEffect::SetDialogChecking{});
                       effects.push(CoreEffect::BeginArchiveOpen{std::move(a.password), *content.password_archive});
                   },
                   [&](A::PasswordCancelled&) {
                       effects.push(CoreEffect::CloseDialog{});
                       // Back on the bare start screen, the user is told why nothing opened.
                       if (content.password_archive && content.source->is_empty())
                           show_toast_icon(
                               source::ArchiveOpenError::of(source::ArchiveOpenError::Kind::PasswordRequired)
                                   .user_message(),
                               ToastIcon::None);
                       content.password_archive.reset();
                   },
                   [&](A::AskSubmitted& a) {
                       effects.push(CoreEffect::CloseDialog{});
                       ask_describe(std::move(a.question));
                   },
                   [&](A::SettingsEdited& a) {
                       if (a.settings) apply_settings(std::move(*a.settings));
                       if (a.keymap) apply_keymap(std::move(*a.keymap));
                   },
                   [&](A::SettingsClosed&) { effects.push(CoreEffect::CloseDialog{}); },
                   [&](A::LoadingCancelled&) {
                       effects.push(CoreEffect::CancelArchiveLoad{});
                       effects.push(CoreEffect::CloseDialog{});
                       content.password_archive.reset();
                   },
                   [&](A::ScanningCancelled&) {
                       effects.push(CoreEffect::CancelDirScan{});
                       effects.push(CoreEffect::CloseDialog{});
                   },
                   [&](A::Confirmed& a) {
                       effects.push(CoreEffect::CloseDialog{});
                       const auto asked = std::exchange(content.pending_delete, std::nullopt);
                       if (a.yes && asked) answer_delete_confirm(*asked);
                   },
                   [&](A::Closed&) { effects.push(CoreEffect::CloseDialog{}); },
               },
               answer.what);
}

}  // namespace kz::engine

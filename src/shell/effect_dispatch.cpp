// CoreModel::apply: what the shell does for each of the core's effects, and the handlers it calls
// (title, clipboard, file dialogs, window mode, context menu, dialogs and sheets). An effect that
// does not apply (no player for its session, no window) is ignored; nothing here fails.

#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <variant>

#include "common/overloaded.h"
#include "shell/canvas_widget.h"
#include "shell/chrome/context_menu.h"
#include "shell/core_model.h"
#include "shell/ports/clipboard_port.h"
#include "shell/ports/cursor_port.h"
#include "shell/chrome/window_chrome.h"

namespace kz::shell {

using kz::Overloaded;

// Picks a handler by the type held in effect.what. std::visit needs one for each alternative, so a
// new effect does not compile until it has a handler here, even an empty one. The handlers run on
// the spot, in the order the effects are applied; those that open an alert or a sheet get the
// user's answer through a callback, which tells the core and then calls after_command.
void CoreModel::apply(const bridge::CoreEffectFfi& effect) {
    using E = bridge::CoreEffectFfi;
    // Two players can hold a video: one for files and bytes, one for the sample buffers. Effects
    // aimed at a session are offered to both.
    VideoPort& file = *ports_.file_video;
    VideoPort& presenter = *ports_.sample_buffer;
    // A player matches an effect when it plays the effect's session.
    auto matching = [](VideoPort& p, std::uint64_t session) { return p.active() && p.session() == session; };
    std::visit(
        Overloaded{
            [&](const E::RequestRender&) {
                if (canvas_) canvas_->request_frame();  // only a drawn frame presents
                // Noted even when there is no canvas to draw on.
                render_requested_ = true;
                present_latency_.asked(std::chrono::steady_clock::now());
            },
            [&](const E::SetTitle& e) { apply_window_title(e.title); },
            [&](const E::SetWake& e) { requested_wake_delay_ = e.seconds; },
            [&](const E::ClearWake&) { requested_wake_delay_.reset(); },
            [&](const E::Quit&) { ports_.quit(); },
            [&](const E::ShellFlowAction& e) {
                // Any other action name is ignored.
                if (e.action == "quit") ports_.quit();
            },
            [&](const E::ReportError& e) {
                // With a host window the completion runs after the alert is answered, long after
                // this effect. Without one the alert blocks, and the completion runs inside this
                // call.
                alerts_.present_message(host_, e.message, [this] {
                    core_->dialog_closed();
                    after_command(false);
                });
            },
            [&](const E::OpenFilePanel& e) { present_open_panel(e.start_folder, false); },
            [&](const E::OpenFolderPanel& e) { present_open_panel(e.start_folder, true); },
            [&](const E::SetCursor& e) {
                if (cursor_) cursor_->apply(e.cursor);
            },
            [&](const E::WriteClipboard&) { write_clipboard(); },
            [&](const E::RevealPath& e) { ports_.reveal(e.path); },
            [&](const E::StartLiveAudio& e) { ports_.live_audio->start(e.path, e.position_secs); },
            [&](const E::StopLiveAudio&) { ports_.live_audio->stop(); },
            [&](const E::PauseLiveAudio&) { ports_.live_audio->pause(); },
            [&](const E::ResumeLiveAudio&) { ports_.live_audio->resume(); },
            [&](const E::PlayVideo& e) {
                // The old playback ends before the canvas test, so it stops even when there is
                // nowhere to show the new one. The controls are then reset before the player
                // starts, so that nothing of the last video lingers in them.
                file.stop();
                if (!canvas_) return;
                reset_video_controls(state_, memory_);
                file.play_file(e.path, e.session, e.muted, e.start_secs);
            },
            [&](const E::PlayVideoBytes& e) {
                // The effect carries no bytes: the player gets the name and the session.
                file.stop();
                if (!canvas_) return;
                reset_video_controls(state_, memory_);
                file.play_bytes(e.name, e.session, e.muted, e.start_secs);
            },
            [&](const E::PlaySampleBuffer& e) {
                file.stop();
                // Both players are stopped here, whichever of them was playing.
                presenter.stop();
                if (!canvas_) return;
                reset_video_controls(state_, memory_);
                presenter.play_sample_buffer(e.session, e.muted, e.start_secs);
            },
            [&](const E::RequestVideoPoster& e) { generate_archive_poster(e.request_id, e.item, e.name, e.max_edge); },
            [&](const E::StopVideo& e) {
                // The session test keeps a late effect from hitting a newer video: a stop for
                // session 4 does nothing while session 5 plays. The same holds for pause, resume,
                // seek, step and mute below.
                if (matching(file, e.session)) file.stop();
                if (matching(presenter, e.session)) presenter.stop();
            },
            [&](const E::PauseVideo& e) {
                if (matching(file, e.session)) file.pause();
                if (matching(presenter, e.session)) presenter.pause();
            },
            [&](const E::ResumeVideo& e) {
                if (matching(file, e.session)) file.resume();
                if (matching(presenter, e.session)) presenter.resume();
            },
            [&](const E::SelectAudioTrack& e) { select_audio_track(e.track); },
            [&](const E::SeekVideoBy& e) {
                if (matching(file, e.session)) file.seek_by(e.seek_seq, e.offset_ms);
                if (matching(presenter, e.session)) presenter.seek_by(e.seek_seq, e.offset_ms);
            },
            [&](const E::StepVideo& e) {
                if (matching(file, e.session)) file.step(e.forward);
                if (matching(presenter, e.session)) presenter.step(e.forward);
            },
            [&](const E::SetVideoMuted& e) {
                if (matching(file, e.session)) file.set_muted(e.muted);
                if (matching(presenter, e.session)) presenter.set_muted(e.muted);
            },
            [&](const E::StartVideoAudio& e) {
                // The last session's player ends first. restart() comes after the new start, so
                // that pump_session_audio sends the new player's first clock report at once
                // instead of waiting out the interval. The other session audio effects compare no
                // session and act on whatever plays.
                ports_.session_audio->stop();
                ports_.session_audio->start(e.session, e.muted);
                session_audio_reports_.restart();
            },
            [&](const E::StopVideoAudio&) { ports_.session_audio->stop(); },
            [&](const E::PauseVideoAudio&) { ports_.session_audio->pause(); },
            [&](const E::ResumeVideoAudio&) { ports_.session_audio->resume(); },
            [&](const E::SeekVideoAudio& e) { ports_.session_audio->seek(e.seconds); },
            [&](const E::SetVideoAudioMuted& e) { ports_.session_audio->set_muted(e.muted); },
            [&](const E::SetWindowMode& e) {
                // The window changes before the hints are told of the new mode.
                set_window_mode(e.fullscreen);
                hints_.window_mode_changed(e.fullscreen);
            },
            [&](const E::HideWindow&) {
                if (host_) host_->hide();
            },
            [&](const E::MenuStateChanged&) {
                ports_.menu->sync();
                reassert_menu_bar();
                ports_.toolbar->sync(memory_.last_has_motion, memory_.last_playing);
            },
            [&](const E::PanelsChanged&) {
                refresh_help();
                // This is the core's own open panel, read back from the core; state_.panel_open
                // stands for the file dialog of present_open_panel.
                state_.open_panel_visible.set(core_->open_panel_visible());
                refresh_inspector();
                refresh_tree();
                refresh_thumbs();
                ports_.panels->refresh();
                ports_.toolbar->sync(memory_.last_has_motion, memory_.last_playing);
            },
            [&](const E::ShowContextMenu& e) { pop_context_menu(e); },
            [&](const E::ShowDialog& e) { show_dialog(e.kind); },
            [&](const E::CloseDialog&) { close_sheet(); },
            [&](const E::SetDialogChecking&) {
                // The state is set even with no sheet up. show_dialog and close_sheet take it back
                // to false.
                state_.dialog_checking.set(true);
                if (sheet_) sheet_->set_checking(true);
            },
            [&](const E::Other&) {},
        },
        effect.what);
}

void CoreModel::apply_window_title(const std::string& title) { chrome_->apply_title(title); }

// Takes the pending copy out of the core, as text if there is any and otherwise as an image, and
// writes it to the clipboard. The writer returns the words for a toast, or nothing.
void CoreModel::write_clipboard() {
    const std::string toast = core_->clipboard_text_toast();
    const std::string text_file = core_->clipboard_text_file();  // read before the take empties the cache
    const std::string text = core_->take_clipboard_text();
    std::optional<std::string> said;
    // An empty text is the sign that the copy is an image.
    if (!text.empty()) {
        said = write_clipboard_text(text, toast, text_file);
    } else {
        // Size and file name are read before the pixels are taken, in the same order as for the
        // text above.
        const std::uint32_t w = core_->clipboard_image_width();
        const std::uint32_t h = core_->clipboard_image_height();
        const std::string file = core_->clipboard_image_file();
        const std::vector<std::uint8_t> rgba = core_->take_clipboard_image();
        said = write_clipboard_image(w, h, rgba, file);
    }
    // Nothing to say means no toast, and so no wake for one.
    if (!said) return;
    core_->toast(*said);
    wake();
}

// One file dialog at a time: a request while one is open is dropped, and its start folder with it.
void CoreModel::present_open_panel(const std::string& start_dir, bool folders) {
    if (open_panel_.panel_open()) return;
    open_panel_.present(host_, start_dir, folders, [this](std::vector<std::string> paths) { open_paths(paths); });
    // Asked of the panel instead of assumed, so the state stays false if present() left nothing
    // open.
    state_.panel_open.set(open_panel_.panel_open());
    // Tied to the dialog's destruction, so the flag falls however the dialog ends, by a choice, a
    // cancel or the loss of its window.
    if (QFileDialog* dialog = open_panel_.dialog()) {
        // Heard through the model's own receiver, never the window's: the window may outlive the
        // model, and a dialog it deletes must not reach a gone model.
        QObject::connect(dialog, &QObject::destroyed, &connections_, [this] { state_.panel_open.set(false); });
    }
}

void CoreModel::set_window_mode(bool fullscreen) { chrome_->set_window_mode(fullscreen); }

void CoreModel::pop_context_menu(const bridge::CoreEffectFfi::ShowContextMenu& e) {
    // Needs a shown item, a position kept from the click that asked for the menu, and a canvas to
    // own it. The position is dereferenced below, so this test must stay ahead of it.
    if (!e.item_shown || !pending_context_menu_ || !canvas_) return;
    // Filled by position: the order here must follow the fields of ContextMenuFlags, and since the
    // values are all flags, a swap could compile unnoticed.
    const ContextMenuFlags flags{e.item_shown, e.video_or_motion, e.has_file, e.fullscreen, e.pinned, e.shown_is_pinned};
    std::unique_ptr<QMenu> menu(build_context_menu(
        context_menu_items(flags), [this](const std::string& id) { menu_action(id); }, canvas_));
    // Each show adds one and each hide takes one away, so the count returns to where it was once
    // the menu closes. Connected before exec(), which shows the menu.
    QObject::connect(menu.get(), &QMenu::aboutToShow, &connections_, [this] { menu_tracking(+1); });
    QObject::connect(menu.get(), &QMenu::aboutToHide, &connections_, [this] { menu_tracking(-1); });
    // A modal menu: the choice runs after the menu closes, within this drain.
    menu->exec(*pending_context_menu_);
}

// --- dialogs and sheets ---

void CoreModel::show_dialog(std::string_view kind) {
    // The about box passes no completion, which present_info allows; closing it tells the core
    // nothing. Name and version are escaped because the box renders its text as HTML.
    if (kind == "about") {
        const QString name = QString::fromUtf8(launch::kAppName.data(), static_cast<qsizetype>(launch::kAppName.size()));
        alerts_.present_info(host_, name,
                             QString("<b>%1</b> %2<br>An ultra-fast image and video viewer")
                                 .arg(name.toHtmlEscaped(), QString::fromStdString(launch::version_string()).toHtmlEscaped()),
                             nullptr);
        return;
    }
    if (kind == "settings") {
        ports_.settings->open();
        return;
    }
    // The core hears the answer either way, yes or no, so it is never left waiting on a dialog
    // that has gone.
    if (kind == "confirm") {
        alerts_.present_confirm(host_, core_->dialog_message(), [this](bool yes) {
            core_->dialog_confirm_answered(yes);
            after_command(true);
        });
        return;
    }
    if (kind == "message") {
        alerts_.present_message(host_, core_->dialog_message(), [this] {
            core_->dialog_closed();
            after_command(false);
        });
        return;
    }
    // From here on the kind is a sheet. These are the core's names, and "ask_image" is not the
    // "ask" that sheet_kind_from knows.
    std::optional<SheetKind> sheet;
    if (kind == "password") sheet = SheetKind::Password;
    if (kind == "ask_image") sheet = SheetKind::Ask;
    if (kind == "loading") sheet = SheetKind::Loading;
    if (kind == "scanning") sheet = SheetKind::Scanning;
    if (!sheet) return;  // a kind this shell does not know does nothing
    switch (*sheet) {
        case SheetKind::Password:
            state_.dialog_message.set(core_->dialog_message());
            // After a wrong password the core can ask for the same sheet again: the new error is
            // read here and the check ends, while the sheet stays up.
            state_.password_error.set(core_->dialog_password_error());
            state_.dialog_checking.set(false);
            break;
        case SheetKind::Ask:
            break;
        case SheetKind::Loading:
            state_.dialog_message.set(core_->dialog_message());
            // Progress and scan counts start over, so a sheet does not open with the figures of
            // the last run.
            state_.progress_fraction.set(0);
            state_.dialog_checking.set(false);
            break;
        case SheetKind::Scanning:
            state_.dialog_message.set(core_->dialog_message());
            state_.scan_found.set(0);
            state_.scan_current_dir.set("");
            break;
    }
    state_.active_sheet.set(*sheet);
    // A new kind replaces the sheet; the same kind gets its texts anew.
    if (sheet_ && sheet_->kind() != *sheet) {
        // Deleted later from the event loop, because one of the sheet's own callbacks may still be
        // running. Clearing the pointer makes the block below build the new kind.
        sheet_->deleteLater();
        sheet_ = nullptr;
    }
    // A sheet of the same kind is used again with its callbacks, which fit because they depend on
    // the kind alone.
    if (!sheet_) {
        SheetDialog::Callbacks callbacks;
        // Copied into the callbacks, which outlive this call and its local `sheet`.
        const SheetKind k = *sheet;
        // Only the password and question sheets submit, so whatever is not a password is a
        // question.
        callbacks.submit = [this, k](const std::string& text) {
            if (k == SheetKind::Password) {
                core_->password_submitted(text);
                after_command(true);
            } else {
                core_->ask_submitted(text);
                after_command(false);
            }
        };
        // Each kind has its own way to tell the core. The sheet is not closed here; that waits for
        // the CloseDialog effect.
        callbacks.cancel = [this, k] {
            switch (k) {
                case SheetKind::Password: core_->password_cancelled(); break;
                case SheetKind::Ask: core_->dialog_dismissed(); break;
                case SheetKind::Loading: core_->loading_cancelled(); break;
                case SheetKind::Scanning: core_->scanning_cancelled(); break;
            }
            after_command(true);
        };
        sheet_ = new SheetDialog(k, host_, std::move(callbacks));
        sheet_->setAttribute(Qt::WA_DeleteOnClose);
    }
    // The question case above leaves dialog_message alone, so the state may still hold the text of
    // an earlier sheet.
    if (*sheet != SheetKind::Ask) sheet_->set_message(state_.dialog_message.get());
    sheet_->set_password_error(state_.password_error.get());
    // Comes after the error: on a sheet that was checking, the field is still disabled when the
    // error is set, and this call enables it and gives it the focus.
    sheet_->set_checking(false);
    // Last, so that a new sheet opens with its texts in place.
    sheet_->present();
}

// Does no harm when no sheet is up, and can be called twice. The state goes first, then the
// window.
void CoreModel::close_sheet() {
    if (state_.active_sheet.get()) state_.active_sheet.set(std::nullopt);
    state_.dialog_checking.set(false);
    if (sheet_) {
        // Hiding does not pass through reject(), so the core does not hear a Cancel for a sheet it
        // closed itself. The sheet vanishes at once and is deleted later, as one of its callbacks
        // may have led here.
        sheet_->hide();
        sheet_->deleteLater();
        sheet_ = nullptr;
    }
}

// Closes the sheet first and tells the core afterwards, the reverse of the sheet's own Cancel,
// which tells the core and leaves the closing to it.
void CoreModel::user_dismissed_sheet() {
    close_sheet();
    core_->dialog_dismissed();
    after_command(false);
}

void CoreModel::scan_pill_cancel() {
    core_->scan_pill_cancel();
    // Hidden right away, without waiting for the core to report the end of the scan.
    state_.scan_pill_visible.set(false);
    after_command(false);
}

}  // namespace kz::shell

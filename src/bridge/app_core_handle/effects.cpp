// The effect queue: next_effect hands the engine's effects out oldest first, carrying out the scan and
// archive starts and cancels itself, caching the payloads the shell pulls afterwards (clipboard, menu
// state, dialog texts) and mapping the rest to the shell's cases. Also the menu-state snapshot the
// tick compares, and the clipboard getters.

#include <algorithm>

#include "bridge/app_core_handle.h"
#include "common/overloaded.h"

namespace kz::bridge {

namespace {

// The question, and after it why the Trash could not take the file when that is why it is asked.
std::string confirm_text(std::string_view name, std::string_view trash_refusal) {
    std::string text = "Are you sure you want to delete “" + std::string(name) +
                       "”?\nThis item will be deleted immediately. You can’t undo this action.";
    // The refusal is set into a sentence that adds its own full stop, so it has to arrive as a
    // bare clause. An empty refusal leaves the two-line question as it is.
    if (!trash_refusal.empty()) text += "\nIt can’t be moved to the Trash: " + std::string(trash_refusal) + ".";
    return text;
}

}  // namespace

// Keeps two records in step: the kind, which dialog_dismissed sends back as its answer, and the
// engine's own flag that a dialog is up. Setting one without the other would let the engine and
// the bridge disagree.
void AppCoreHandle::set_shown_dialog(std::optional<engine::DialogKind> kind) {
    shown_dialog_ = kind;
    core_->input.dialog_shown = kind.has_value();
}

// Does nothing unless a delayed save is waiting. The deadline is cleared before the write, so a
// Quit effect followed by about_to_quit writes once, unless another save was scheduled in between.
void AppCoreHandle::write_pending_save() {
    if (!core_->time.settings_save_at) return;
    core_->time.settings_save_at.reset();
    core_->save_settings(engine::AppCore::SaveNotice::Quiet);
}

void AppCoreHandle::about_to_quit() { write_pending_save(); }

// Hands out one effect per call, and nullopt means the queue has run dry. The work tied to an
// effect happens when it is popped here, not when the engine queued it, so the shell has to keep
// calling until it gets nullopt.
std::optional<CoreEffectFfi> AppCoreHandle::next_effect() {
    using E = engine::CoreEffect;
    while (auto popped = core_->effects.pop_front()) {
        E effect = std::move(*popped);
        // The effects the bridge carries out itself; whatever they queue comes out of this same loop.
        if (auto* e = std::get_if<E::BeginDirScan>(&effect.what)) {
            // The parts are moved out of the effect, which is why the loop continues: an emptied
            // effect must not go on to map_effect.
            core_->begin_dir_scan(std::move(e->source), std::move(e->cursor));
            continue;
        }
        if (auto* e = std::get_if<E::BeginArchiveOpen>(&effect.what)) {
            // The outcome is applied before the next effect is popped, so the shell is not asked
            // to carry it back.
            apply_archive_outcome(core_->begin_archive_open(std::move(e->archive), std::move(e->password)));
            continue;
        }
        if (effect.is<E::CancelDirScan>()) {
            core_->cancel_dir_scan();
            continue;
        }
        if (effect.is<E::CancelArchiveLoad>()) {
            core_->cancel_archive_load();
            continue;
        }
        // These handlers run before map_effect and do not replace it: the effect still goes to the
        // shell afterwards. Whatever a handler moves out is gone by then, so the menu state and
        // the clipboard payload have to be fetched through their getters.
        std::visit(Overloaded{
                       [&](E::SetWindowMode&) {
                           // A window-mode change writes what is waiting now: the window it saved
                           // geometry for is about to change.
                           core_->time.settings_save_at.reset();
                           // Unlike write_pending_save this writes even when no save was waiting,
                           // and without the Quiet notice. Clearing the deadline first keeps the
                           // same settings from being written again when it would have come due.
                           core_->save_settings();
                       },
                       [&](E::Quit&) {
                           // Both steps are done before the shell receives the effect, so they do
                           // not depend on what it does next, even if it ends the process at once.
                           core_->clear_archive_passwords();
                           write_pending_save();
                       },
                       [&](E::ShellFlowAction& e) {
                           // Quit can also arrive as a flow action and then needs the same two
                           // steps as the Quit effect; other actions pass through untouched.
                           if (e.action != engine::Action::Quit) return;
                           core_->clear_archive_passwords();
                           write_pending_save();
                       },
                       [&](E::ShowDialog& e) {
                           // About leaves both the recorded kind and the engine's flag as they
                           // were.
                           if (e.kind != engine::DialogKind::About) set_shown_dialog(e.kind);
                       },
                       [&](E::ConfirmDelete& e) {
                           // The text is built while the effect still holds its strings, since
                           // map_effect takes the effect over afterwards.
                           dialog_message_ = confirm_text(e.name, e.trash_refusal);
                           set_shown_dialog(engine::DialogKind::Confirm);
                       },
                       [&](E::CloseDialog&) {
                           set_shown_dialog(std::nullopt);
                           password_error_.clear();
                       },
                       [&](E::MenuStateChanged& e) { menu_state_ = std::move(e.state); },
                       [&](E::WriteClipboard& e) { clipboard_ = std::move(e.payload); },
                       [&](E::StartVideoAudio& e) {
                           // The StopVideoAudio handler uses no session from its effect, so the
                           // last one started is remembered for it. After sessions 4 and 5 have
                           // started, a stop drops the entry of 5 only.
                           audio_session_ = e.session;
                           stashes_->audio.put(e.session, e.input, e.picture_origin_secs);
                       },
                       [&](E::PlaySampleBuffer& e) {
                           // Both stashes get the same input, so it is passed on and not moved.
                           // audio_session_ stays as it was, which leaves these entries to
                           // StopVideo, whose effect names its session.
                           stashes_->audio.put(e.session, e.input);
                           stashes_->demux.put(e.session, e.input);
                       },
                       // An entry nobody took must not keep its input (an archive entry's bytes) alive.
                       [&](E::StopVideoAudio&) { stashes_->audio.drop(audio_session_); },
                       [&](E::StopVideo& e) {
                           stashes_->audio.drop(e.session);
                           stashes_->demux.drop(e.session);
                       },
                       [](auto&) {},
                   },
                   effect.what);
        // The clock is read directly and not through stamp(), so draining effects leaves the
        // engine's event time at the last command.
        return map_effect(std::move(effect), clock_());
    }
    return std::nullopt;
}

engine::MenuState AppCoreHandle::build_menu_state(const engine::AppCore& core) {
    engine::MenuState m;
    const auto& panels = core.panels;
    const auto& settings = core.prefs.settings;
    const auto item = core.content.displayed;
    m.scale = core.view.scale_mode;
    m.info_basic = panels.info_shown;
    m.info_full = panels.inspector == engine::InspectorTab::Details;
    m.panels_hidden = panels.panels_hidden;
    // Tells whether a panel is open at all; panels_hidden plays no part in it.
    m.panels_present =
        panels.help || panels.left_open || panels.info_shown || panels.inspector != engine::InspectorTab::None;
    m.recursive = core.content.recursive;
    m.fullscreen = !core.surface.windowed;
    m.slideshow = core.time.slideshow_on;
    m.show_archives = settings.show_archives;
    // A launch choice wins over the setting whenever it was given, even as false: launch false
    // with the setting true yields false.
    m.mute_live_audio =
        core.input.launch && core.input.launch->mute ? *core.input.launch->mute : settings.mute_live_audio;
    m.subtitles = settings.subtitles;
    m.item_shown = item.has_value();
    // With item 7 shown, a pin on 7 sets this flag and the next, a pin on 3 sets only the next,
    // and no pin sets neither.
    m.pinned_here = item && core.content.compare_pin == item;
    m.pin_and_item = item && core.content.compare_pin.has_value();
    m.revealable = core.can_reveal();
    m.rotation_savable = core.can_save_rotation();  // a turned JPEG on disk
    m.scan_running = core.content.dir_scan.has_value();
    if (!core.content.undo.empty()) m.undo_label = core.content.undo.back().menu_label();
    return m;
}

// The values are matched to the fields by position, and most are neighbouring bools, so a swapped
// pair would still compile. Keep this order equal to the struct's. Without an undo entry the flag
// is false and the label reads plain "Undo".
MenuStateFfi AppCoreHandle::to_ffi(const engine::MenuState& m) {
    return MenuStateFfi{m.scale,
                        m.info_basic,
                        m.info_full,
                        m.panels_hidden,
                        m.panels_present,
                        m.recursive,
                        m.fullscreen,
                        m.slideshow,
                        m.mute_live_audio,
                        m.subtitles,
                        m.item_shown,
                        m.pinned_here,
                        m.pin_and_item,
                        m.rotation_savable,
                        m.revealable,
                        m.scan_running,
                        m.undo_label.has_value(),
                        m.undo_label.value_or("Undo")};
}

// Gives the cached snapshot, not a fresh reading of the engine; next_effect replaces it when it
// drains a MenuStateChanged.
MenuStateFfi AppCoreHandle::menu_state() const { return to_ffi(menu_state_); }

// Taking the text drops the whole payload, so its toast and file have to be read first. An image
// payload is left in place and yields an empty string.
std::string AppCoreHandle::take_clipboard_text() {
    if (!clipboard_) return {};
    auto* text = std::get_if<engine::ClipboardPayload::Text>(&clipboard_->what);
    if (!text) return {};
    std::string out = std::move(text->text);
    clipboard_.reset();
    return out;
}

std::string AppCoreHandle::clipboard_text_toast() const {
    if (!clipboard_) return {};
    auto* text = std::get_if<engine::ClipboardPayload::Text>(&clipboard_->what);
    return text && text->toast ? *text->toast : std::string();
}

// Zero stands for no payload and for a text payload alike. Read the size and file before
// take_clipboard_image, which drops them.
std::uint32_t AppCoreHandle::clipboard_image_width() const {
    auto* image = clipboard_ ? std::get_if<engine::ClipboardPayload::Image>(&clipboard_->what) : nullptr;
    return image ? image->width : 0;
}

std::uint32_t AppCoreHandle::clipboard_image_height() const {
    auto* image = clipboard_ ? std::get_if<engine::ClipboardPayload::Image>(&clipboard_->what) : nullptr;
    return image ? image->height : 0;
}

std::string AppCoreHandle::clipboard_image_file() const {
    auto* image = clipboard_ ? std::get_if<engine::ClipboardPayload::Image>(&clipboard_->what) : nullptr;
    return image && image->file ? image->file->native() : std::string();
}

std::string AppCoreHandle::clipboard_text_file() const {
    auto* text = clipboard_ ? std::get_if<engine::ClipboardPayload::Text>(&clipboard_->what) : nullptr;
    return text && text->file ? text->file->native() : std::string();
}

// Works once per payload: the pixels are moved out and the payload is reset, so a second call
// returns an empty vector.
std::vector<std::uint8_t> AppCoreHandle::take_clipboard_image() {
    auto* image = clipboard_ ? std::get_if<engine::ClipboardPayload::Image>(&clipboard_->what) : nullptr;
    if (!image) return {};
    std::vector<std::uint8_t> out = std::move(image->rgba);
    clipboard_.reset();
    return out;
}

}  // namespace kz::bridge

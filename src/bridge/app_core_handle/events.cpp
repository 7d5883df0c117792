// Commands that send one CoreEvent to the engine. Each stamps the engine's clock, builds the event and
// hands it to AppCore::handle; nothing is drained here.

#include "bridge/app_core_handle.h"

namespace kz::bridge {

using engine::CoreEvent;
using engine::DialogAnswer;

// Does not stamp the clock, so each caller does that first. The engine has handled the answer by
// the time this returns, which keymap_commit relies on; effects it queued wait for next_effect.
void AppCoreHandle::send(CoreEvent::Dialog answer) { core_->handle(CoreEvent{std::move(answer)}); }

void AppCoreHandle::key_down(std::string_view name, bool ctrl, bool shift, bool alt, bool cmd, bool repeat) {
    stamp();
    // A name the engine does not know is dropped without an event, though the clock has already
    // been stamped.
    const auto key = engine::key_from_name(name);
    if (!key) return;
    core_->handle(CoreEvent{CoreEvent::KeyDown{ctrl, shift, alt, cmd, repeat, *key}});
}

void AppCoreHandle::key_up(std::string_view name) {
    stamp();
    const auto key = engine::key_from_name(name);
    if (!key) return;
    core_->handle(CoreEvent{CoreEvent::KeyUp{*key}});
}

void AppCoreHandle::focus_lost() {
    stamp();
    core_->handle(CoreEvent{CoreEvent::FocusLost{}});
}

void AppCoreHandle::os_theme_changed(bool dark) {
    stamp();
    core_->handle(CoreEvent{CoreEvent::OsThemeChanged{dark}});
}

void AppCoreHandle::resized(std::uint32_t width, std::uint32_t height, float scale) {
    stamp();
    core_->handle(CoreEvent{CoreEvent::Resized{width, height, scale}});
}

void AppCoreHandle::pointer_moved(float x, float y) {
    stamp();
    core_->handle(CoreEvent{CoreEvent::PointerMoved{x, y}});
}

// An unset ctrl is passed on unset, so the engine can tell "not reported" from "not held".
void AppCoreHandle::scroll_lines(float dx, float dy, std::optional<bool> ctrl) {
    stamp();
    core_->handle(CoreEvent{CoreEvent::Scroll{CoreEvent::ScrollUnit::Lines, dx, dy, ctrl}});
}

void AppCoreHandle::scroll_pixels(float dx, float dy, std::optional<bool> ctrl) {
    stamp();
    core_->handle(CoreEvent{CoreEvent::Scroll{CoreEvent::ScrollUnit::Pixels, dx, dy, ctrl}});
}

void AppCoreHandle::pinch(float delta) {
    stamp();
    core_->handle(CoreEvent{CoreEvent::Pinch{delta}});
}

void AppCoreHandle::double_tap() {
    stamp();
    core_->handle(CoreEvent{CoreEvent::DoubleTap{}});
}

void AppCoreHandle::menu_action(std::string_view id) {
    stamp();
    const auto action = engine::action_from_id(id);
    if (!action) return;
    core_->handle(CoreEvent{CoreEvent::MenuAction{*action}});
}

// Answers for the dialog recorded by set_shown_dialog but does not clear that record; it changes
// when next_effect drains a CloseDialog or another dialog's effect.
void AppCoreHandle::dialog_dismissed() {
    stamp();
    // With none up the kind is one the engine gives no meaning here: About is never recorded as shown.
    send({DialogAnswer{DialogAnswer::Dismissed{shown_dialog_.value_or(engine::DialogKind::About)}}});
}

void AppCoreHandle::password_submitted(std::string password) {
    stamp();
    // The secret has to be built before the wipe, and from the string itself, not by moving it: a
    // moved-from string would leave nothing certain to overwrite.
    engine::SecretString secret(password);
    // The shell's copy is ours now: clear it before it is released.
    std::fill(password.begin(), password.end(), '\0');
    send({DialogAnswer{DialogAnswer::PasswordSubmitted{std::move(secret)}}});
}

void AppCoreHandle::password_cancelled() {
    stamp();
    send({DialogAnswer{DialogAnswer::PasswordCancelled{}}});
}

void AppCoreHandle::ask_submitted(std::string question) {
    stamp();
    send({DialogAnswer{DialogAnswer::AskSubmitted{std::move(question)}}});
}

// Drops the shortcut editor's working copy, so edits not yet passed to keymap_commit are lost.
// From here shown_keymap falls back to the keymap in force.
void AppCoreHandle::settings_closed() {
    stamp();
    keymap_copy_.reset();
    keymap_dirty_ = false;
    keymap_note_.clear();
    send({DialogAnswer{DialogAnswer::SettingsClosed{}}});
}

void AppCoreHandle::loading_cancelled() {
    stamp();
    send({DialogAnswer{DialogAnswer::LoadingCancelled{}}});
}

void AppCoreHandle::scanning_cancelled() {
    stamp();
    send({DialogAnswer{DialogAnswer::ScanningCancelled{}}});
}

void AppCoreHandle::dialog_confirm_answered(bool yes) {
    stamp();
    send({DialogAnswer{DialogAnswer::Confirmed{yes}}});
}

void AppCoreHandle::dialog_closed() {
    stamp();
    send({DialogAnswer{DialogAnswer::Closed{}}});
}

// An unchanged value returns before the stamp and sends nothing. Otherwise the whole settings go
// out with this one field replaced, and nullopt says that no keymap comes with them.
void AppCoreHandle::set_forced_subtitles(bool on) {
    if (core_->prefs.settings.forced_subtitles == on) return;
    stamp();
    auto settings = std::make_unique<engine::Settings>(core_->prefs.settings);
    settings->forced_subtitles = on;
    send({DialogAnswer{DialogAnswer::SettingsEdited{std::move(settings), std::nullopt}}});
}

// Sends only when an edit is open and something in it was touched, so repeated calls are harmless.
void AppCoreHandle::keymap_commit() {
    if (!keymap_dirty_ || !keymap_copy_) return;
    stamp();
    keymap_dirty_ = false;
    // A null settings pointer marks an answer that carries only a keymap. The copy is passed by
    // value and kept, because the check below compares it with what the engine now holds.
    send({DialogAnswer{DialogAnswer::SettingsEdited{nullptr, *keymap_copy_}}});
    // Refused because keymap.toml could not take it: the editor goes back to the keymap in force.
    if (core_->prefs.keymap != *keymap_copy_ && core_->prefs.keymap_save_failure) keymap_copy_ = core_->prefs.keymap;
}

}  // namespace kz::bridge

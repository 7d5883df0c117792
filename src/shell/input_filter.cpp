#include "shell/input_filter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QWidget>
#include <QWindow>

namespace kz::shell {
namespace {

// The top-level window a widget or window belongs to.
QWindow* window_of(QObject* object) {
    if (object->isWindowType()) return static_cast<QWindow*>(object);
    if (object->isWidgetType()) {
        QWidget* top = static_cast<QWidget*>(object)->window();
        return top ? top->windowHandle() : nullptr;
    }
    return nullptr;
}

// Control and Super chords are the window's shortcuts too: they pass on unless the core binds them.
bool is_chord(CoreModifiers mods) { return mods.ctrl || mods.cmd; }

// The copy chord while the focused text holds a selection copies that text, not the picture.
bool copies_selection(const QKeyEvent* key) {
    if (!key->matches(QKeySequence::Copy)) return false;
    const auto* label = qobject_cast<const QLabel*>(QApplication::focusWidget());
    return label && label->hasSelectedText();
}

}  // namespace

InputFilter::InputFilter(KeyTarget& target, QObject* parent) : QObject(parent), target_(target) {
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) target_.focus_lost();
    });
}

bool InputFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            return key_event(watched, event);
        case QEvent::WindowDeactivate:
            if (watched->isWindowType()) target_.focus_lost();
            return false;
        case QEvent::ApplicationPaletteChange:
            if (watched == qApp) target_.palette_changed();
            return false;
        case QEvent::WindowActivate:
            if (watched->isWindowType() && watched == target_.host_window()) target_.host_activated();
            return false;
        default:
            return false;
    }
}

bool InputFilter::key_event(QObject* watched, QEvent* event) {
    auto* key = static_cast<QKeyEvent*>(event);
    const std::uint32_t code = key->nativeScanCode();
    const auto reading = read_key(key->key(), key->modifiers(), code, key->nativeVirtualKey());
    const auto held = code ? held_.find(code) : held_.end();
    // A release reads as its press did: the layout may type another character by then (Shift let go
    // first), and the core must hear the key it holds go up.
    if (event->type() == QEvent::KeyRelease && held != held_.end() && watched->isWindowType() &&
        watched == target_.host_window()) {
        if (key->isAutoRepeat()) return held->second.core_key;  // X11 repeats: a release before each press
        const Held press = std::move(held->second);
        held_.erase(held);
        target_.key_up(press.name);
        return press.core_key && !target_.keys_held_elsewhere();
    }
    if (!reading) return false;
    if (target_.keys_held_elsewhere()) return false;
    if (event->type() != QEvent::KeyRelease && copies_selection(key)) return false;
    QWindow* host = target_.host_window();
    if (!host) return false;
    // The second reading where the keymap binds it and not the first.
    CoreKey chosen = reading->first;
    if (reading->second && !target_.key_is_bound(chosen.name, chosen.modifiers) &&
        target_.key_is_bound(reading->second->name, reading->second->modifiers))
        chosen = *reading->second;
    const CoreModifiers mods = chosen.modifiers;

    if (event->type() == QEvent::ShortcutOverride) {
        // Sent to the focus widget before shortcuts are matched; accepting it keeps a shortcut from
        // taking a key the core will consume. Deciding has no side effects, so propagation is harmless.
        if (window_of(watched) != host) return false;
        if (is_chord(mods) && !target_.key_is_bound(chosen.name, mods)) return false;
        event->accept();
        return true;
    }

    if (!watched->isWindowType() || watched != host) return false;
    // A chord the keymap does not bind belongs to Qt alone (a menu item's shortcut, a text field):
    // the core never sees its press. Releases always go, so no key stays held in the core.
    const bool core_key = !is_chord(mods) || target_.key_is_bound(chosen.name, mods);
    if (event->type() == QEvent::KeyPress) {
        if (!core_key) return false;
        if (code) held_[code] = Held{std::string(chosen.name), core_key};
        target_.key_down(chosen.name, mods, key->isAutoRepeat());
    } else {
        // X11 auto-repeat sends a release before each repeated press; the key is still held.
        if (key->isAutoRepeat()) return core_key;
        target_.key_up(chosen.name);
    }
    return core_key;
}

}  // namespace kz::shell

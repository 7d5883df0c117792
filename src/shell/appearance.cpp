/*
 * Decides whether the desktop is dark and sets the application palette from an appearance code.
 * The dark question goes to the D-Bus settings portal first and falls back to the given palette.
 * Applying a code is separate from that question: apply_appearance remembers the last code and the
 * starting palette between calls.
 */
#include "shell/appearance.h"

#include <QApplication>
#include <QStyle>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include "shell/look/panel_chrome.h"

namespace kz::shell {

std::optional<bool> dark_from_portal_scheme(unsigned scheme) {
    if (scheme == 1) return true;
    if (scheme == 2) return false;
    return std::nullopt;
}

std::optional<bool> portal_prefers_dark() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                       "org.freedesktop.portal.Settings", "Read");
    call << QString("org.freedesktop.appearance") << QString("color-scheme");
    // Blocks the calling thread for at most 500 ms; a timeout gives an error message, which the
    // next check turns into no answer.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    // The value arrives as a variant, wrapped once more by older portals.
    QVariant value = reply.arguments().first();
    while (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const unsigned scheme = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    return dark_from_portal_scheme(scheme);
}

bool system_prefers_dark(const QPalette& palette) {
    // Tests whether there is an answer, not its value: a portal that says light returns false here
    // without a look at the palette.
    if (auto dark = portal_prefers_dark()) return *dark;
    return palette_is_dark(palette);
}

QPalette palette_for_appearance(std::uint8_t code, const QPalette& system) {
    // Without a style there is no standard palette to take, so the system one stands in.
    if (code == 1) return QApplication::style() ? QApplication::style()->standardPalette() : system;
    if (code != 2) return system;
    QPalette dark;
    const QColor window(45, 45, 48), base(30, 30, 32), text(232, 232, 232), disabled(128, 128, 128);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::ToolTipBase, window);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, disabled);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::BrightText, Qt::white);
    dark.setColor(QPalette::Light, QColor(70, 70, 74));
    dark.setColor(QPalette::Midlight, QColor(60, 60, 64));
    dark.setColor(QPalette::Mid, QColor(40, 40, 42));
    dark.setColor(QPalette::Dark, QColor(20, 20, 22));
    dark.setColor(QPalette::Shadow, Qt::black);
    dark.setColor(QPalette::Highlight, QColor(42, 110, 210));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Link, QColor(90, 160, 255));
    // setColor without a group sets the role for all groups, so the disabled greys must come after
    // the general colours or they would be overwritten.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, disabled);
    return dark;
}

void apply_appearance(std::uint8_t code) {
    // Initialised once, before the setPalette below first runs, so a later return to code 0
    // restores the starting palette and not one set here.
    static const QPalette system = QApplication::palette();
    static std::uint8_t last = 0;  // the desktop's own to begin with
    // Other codes fold to 0 before the comparison: a first call with 7 becomes 0, equals last and
    // changes nothing.
    const std::uint8_t effective = code == 1 || code == 2 ? code : 0;
    if (effective == last) return;
    last = effective;
    QApplication::setPalette(palette_for_appearance(effective, system));
}

}  // namespace kz::shell

#include "shell/appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include "shell/panel_chrome.h"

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
    if (auto dark = portal_prefers_dark()) return *dark;
    return palette_is_dark(palette);
}

}  // namespace kz::shell

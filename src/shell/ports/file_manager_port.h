#pragma once
// Shows a file in the desktop's file manager, selected: the org.freedesktop.FileManager1 ShowItems
// call on the session bus, sent without waiting for the answer; when there is no bus, or the call
// fails later, the file's folder is opened instead. Paths are the file's bytes; the URIs handed on
// are their exact percent-encoding.

#include <functional>
#include <optional>
#include <string_view>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QUrl>

class QObject;

namespace kz::shell {

// How a reveal reaches the outside: the bus (none when there is no session bus) and the folder opener.
struct RevealRoutes {
    std::function<std::optional<QDBusPendingCall>(const QDBusMessage&)> send;
    std::function<void(const QUrl&)> open_folder;
};

// The desktop's routes: the session bus and QDesktopServices.
RevealRoutes desktop_reveal_routes();

// True when the request went out on the bus (its answer comes later, on `context`'s thread); false
// when the folder was opened at once.
[[nodiscard]] bool reveal_path(std::string_view path_bytes, const RevealRoutes& routes, QObject* context);
[[nodiscard]] bool reveal_path(std::string_view path_bytes);

}  // namespace kz::shell

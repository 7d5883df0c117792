/*
 * Makes a path absolute, percent-encodes the file and its folder as URIs, and asks the session bus
 * to show the file. Both ways out are passed in as functions, so the same path logic serves the
 * desktop or substitutes. The folder opener is the fallback at two points: at once when nothing
 * was sent, or from a watcher when a sent call ends in an error.
 */
#include "shell/ports/file_manager_port.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>

#include "shell/ports/clipboard_port.h"

namespace kz::shell {

RevealRoutes desktop_reveal_routes() {
    return RevealRoutes{
        [](const QDBusMessage& call) -> std::optional<QDBusPendingCall> {
            QDBusConnection bus = QDBusConnection::sessionBus();
            if (!bus.isConnected()) return std::nullopt;
            // An answer not in within 2000 ms ends the call as an error, which the watcher in
            // reveal_path takes as a reason to open the folder.
            return bus.asyncCall(call, 2000);
        },
        [](const QUrl& folder) { QDesktopServices::openUrl(folder); },
    };
}

bool reveal_path(std::string_view path, const RevealRoutes& routes, QObject* context) {
    // A URI names an absolute path: a relative one is taken from the current folder, as bytes.
    std::string absolute(path);
    if (absolute.empty() || absolute[0] != '/') {
        // Given a null buffer, getcwd allocates the result, hence the free; if it fails, the path
        // is taken from the root: "a.jpg" becomes "/a.jpg".
        char* cwd = ::getcwd(nullptr, 0);
        absolute = std::string(cwd ? cwd : "") + "/" + absolute;
        std::free(cwd);
    }
    const std::string_view path_bytes = absolute;
    const std::size_t slash = path_bytes.rfind('/');
    // For "/a.jpg" the slash is at 0 and the cut would leave nothing, so the root is named;
    // "/p/a.jpg" gives "/p".
    const std::string_view folder = slash == 0 ? std::string_view("/") : path_bytes.substr(0, slash);
    const QUrl folder_url = QUrl::fromEncoded(file_uri(folder));
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QString::fromLatin1(file_uri(path_bytes))} << QString();
    std::optional<QDBusPendingCall> pending = routes.send ? routes.send(call) : std::nullopt;
    if (!pending) {
        if (routes.open_folder) routes.open_folder(folder_url);
        return false;
    }
    auto* watcher = new QDBusPendingCallWatcher(*pending, context);
    // The opener and the URL are captured by value, since `routes` may be gone when the answer
    // comes.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder_url, open = routes.open_folder] {
                         if (watcher->isError() && open) open(folder_url);
                         watcher->deleteLater();
                     });
    return true;
}

bool reveal_path(std::string_view path_bytes) {
    return reveal_path(path_bytes, desktop_reveal_routes(), QCoreApplication::instance());
}

}  // namespace kz::shell

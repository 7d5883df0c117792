/*
 * Settles how a launch goes before any window exists and carries out the endings that need none.
 * The raw arguments are filtered and go with the version text to cli::cli_preflight; finish turns
 * the verdict of a launch that stops there into stream output and, where nobody would see that, an
 * alert. display_available and current_sink collect facts about the process and hand them to
 * display_available's overload and sink_for, whose answers depend on their arguments alone.
 * LaunchEchoFilter keeps its own state: the launch paths are recorded first, then later open
 * requests pass through filter.
 */
#include "shell/launch_preflight.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace kz::shell::launch {
namespace {

bool is_one_of(std::string_view arg, std::span<const std::string_view> set) {
    return std::find(set.begin(), set.end(), arg) != set.end();
}

// A pipe or terminal may take only part of the bytes, so the loop drops what was written and goes
// on with the rest.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return;  // a closed or failing stream is ignored; the exit code still goes out
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::vector<std::string> filter_args(std::span<const std::string> args) {
    std::vector<std::string> out;
    if (args.empty()) return out;
    out.push_back(args[0]);
    bool skip_next = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (skip_next) {
            skip_next = false;
            continue;
        }
        // The value is dropped unread, even when it looks like a flag itself: {"kz",
        // "--kz-door-shot", "a.png", "b.jpg"} becomes {"kz", "b.jpg"}. As the last argument the
        // flag simply has no value to drop.
        if (is_one_of(arg, kHostDevFlagsWithValue)) {
            skip_next = true;
            continue;
        }
        if (is_one_of(arg, kHostDevFlags) || arg.starts_with("-psn_")) continue;
        out.push_back(arg);
    }
    return out;
}

std::string version_string(std::string_view short_version, std::string_view build_id) {
    std::string out = short_version.empty() ? std::string("dev") : std::string(short_version);
    if (!build_id.empty()) out += " (" + std::string(build_id) + ")";
    return out;
}

std::string version_string() { return version_string(KZ_VERSION, KZ_BUILD_ID); }

Sink sink_for(bool stdout_is_terminal, bool stderr_is_terminal, std::optional<unsigned> stdout_kind) {
    // One terminal is enough: with standard output sent to the null device and standard error on a
    // terminal, the sink is still Attached.
    if (stdout_is_terminal || stderr_is_terminal) return Sink::Attached;
    if (!stdout_kind) return Sink::Detached;
    if (*stdout_kind == S_IFIFO || *stdout_kind == S_IFREG) return Sink::Attached;
    return Sink::Detached;  // the null device, a socket: nobody reads it
}

Sink current_sink() {
    static const Sink sink = [] {
        struct stat info;
        std::optional<unsigned> kind;
        // When fstat fails, kind stays empty, and without a terminal sink_for then answers
        // Detached.
        if (::fstat(1, &info) == 0) kind = info.st_mode & S_IFMT;
        return sink_for(::isatty(1) == 1, ::isatty(2) == 1, kind);
    }();
    return sink;
}

cli::LaunchPreflight preflight(std::span<const std::string> raw_args) {
    return cli::cli_preflight(filter_args(raw_args), version_string(), ::isatty(1) == 1, ::isatty(2) == 1);
}

std::string finish_message(std::string_view text) {
    std::string out(text);
    if (!out.ends_with('\n')) out += '\n';
    return out;
}

bool display_available(std::string_view qpa_platform, std::string_view session_type, bool x_server_answers,
                       bool wayland_socket_exists) {
    // Qt tries the platforms of a ";" list in order (arguments after ":" tune one); without a list it
    // tries Wayland first in a Wayland session, then X.
    std::string_view list = qpa_platform;
    // The default list holds for an empty value only. "vnc:size=800x600;xcb" is cut to "vnc"
    // first, which needs no server, so the answer is true before "xcb" is looked at.
    if (list.empty()) list = session_type == "wayland" ? "wayland;xcb" : "xcb";
    while (!list.empty()) {
        const std::size_t end = std::min(list.find(';'), list.size());
        std::string_view name = list.substr(0, end);
        name = name.substr(0, std::min(name.find(':'), name.size()));
        // The last entry has no ";" after it, so end + 1 would pass the end of the view; the clamp
        // leaves the list empty and ends the loop.
        list.remove_prefix(std::min(end + 1, list.size()));
        if (name == "xcb") {
            if (x_server_answers) return true;
        } else if (name.starts_with("wayland")) {
            // The prefix also covers variants such as "wayland-egl". A failed entry does not end
            // the search; the next one is tried.
            if (wayland_socket_exists) return true;
        } else if (!name.empty()) {
            return true;  // offscreen, minimal, vnc, eglfs, linuxfb: no display server to reach
        }
    }
    return false;
}

bool display_available() {
    const auto env = [](const char* name) -> std::string_view {
        const char* value = std::getenv(name);
        return value ? value : "";
    };
    const auto x_server_answers = [] {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);  // reads DISPLAY; fails at once without it
        const bool ok = connection && xcb_connection_has_error(connection) == 0;
        // xcb_connect hands back a connection object even when it failed, and that too has to be
        // released with xcb_disconnect.
        if (connection) xcb_disconnect(connection);
        return ok;
    };
    const auto wayland_socket_exists = [&env] {
        std::string_view display = env("WAYLAND_DISPLAY");
        if (display.empty()) display = "wayland-0";
        std::filesystem::path socket(display);
        // An absolute WAYLAND_DISPLAY is the socket's own path; a plain name lives in the runtime
        // directory, and without that directory there is nowhere to look.
        if (socket.is_relative()) {
            if (env("XDG_RUNTIME_DIR").empty()) return false;
            socket = std::filesystem::path(env("XDG_RUNTIME_DIR")) / socket;
        }
        std::error_code ec;
        // The overload with an error code reports a missing or unreadable path as false instead of
        // throwing.
        return std::filesystem::is_socket(socket, ec);
    };
    const std::string_view platform = env("QT_QPA_PLATFORM");
    const std::string_view session = env("XDG_SESSION_TYPE");
    // Only the checks the platform list needs are made.
    const bool wants_x = platform.empty() || platform.find("xcb") != std::string_view::npos;
    // The session type counts only when no platform is named, in step with the default list of the
    // overload below.
    const bool wants_wayland = platform.find("wayland") != std::string_view::npos ||
                               (platform.empty() && session == "wayland");
    return display_available(platform, session, wants_x && x_server_answers(), wants_wayland && wayland_socket_exists());
}

int no_display() {
    write_all(2, std::string(kAppName) +
                     ": cannot open a window: no display was found (is DISPLAY or WAYLAND_DISPLAY set?)\n");
    return kNoDisplayExitCode;
}

int finish(const cli::LaunchPreflight& verdict, char* argv0) {
    // The text goes out before the alert, which blocks until it is dismissed.
    write_all(verdict.use_stderr ? 2 : 1, finish_message(verdict.text));
    // The alert needs a display; without one the text on the stream is all there is.
    if (verdict.exit_code != 0 && current_sink() == Sink::Detached && display_available()) {
        // Started from a desktop launcher: the terminal text went nowhere, so say it in an alert.
        int argc = 1;
        // QApplication keeps references to argc and argv, so both are declared before it and
        // outlive it.
        char* argv[] = {argv0, nullptr};
        QApplication app(argc, argv);
        QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kAppName.data(), kAppName.size()),
                        QString::fromUtf8(kAppName.data(), kAppName.size()), QMessageBox::Ok);
        box.setInformativeText(QString::fromStdString(verdict.text));
        box.exec();
    }
    return verdict.exit_code;
}

LaunchEchoFilter::LaunchEchoFilter(Clock clock) : clock_(std::move(clock)) {}

std::string standardized_path(std::string_view path) {
    std::error_code ec;
    std::filesystem::path p(path);
    if (!p.is_absolute()) p = std::filesystem::absolute(p, ec);
    // "/a/./b/../c.jpg" gives "/a/c.jpg". A relative path is resolved against the working
    // directory at the time of the call.
    return p.lexically_normal().string();
}

void LaunchEchoFilter::record_argv_paths(std::span<const std::string> paths) {
    // A new recording replaces the old set. The set folds duplicates, so a path given twice at
    // launch still suppresses a single request.
    echo_paths_.clear();
    for (const std::string& path : paths) echo_paths_.insert(standardized_path(path));
}

std::vector<std::string> LaunchEchoFilter::filter(std::vector<std::string> paths) {
    // With nothing recorded the call returns before the clock is read, so it does not start the
    // window.
    if (echo_paths_.empty()) return paths;
    const auto now = clock_();
    if (!first_filtered_at_) first_filtered_at_ = now;  // the window starts at the first call, not at launch
    // With a first call at 5 s, a call at 14.9 s still filters and one at 15 s does not. Clearing
    // the set sends later calls out through the early return above.
    if (now - *first_filtered_at_ >= std::chrono::seconds(10)) {
        echo_paths_.clear();
        return paths;
    }
    std::vector<std::string> kept;
    for (std::string& path : paths) {
        // The standardized form serves the comparison only; a kept path goes on as it was spelled.
        // Of two equal requests in one batch, the second is kept.
        if (echo_paths_.erase(standardized_path(path)) > 0) continue;  // each launch path suppresses once
        kept.push_back(std::move(path));
    }
    return kept;
}

}  // namespace kz::shell::launch

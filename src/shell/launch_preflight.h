#pragma once
// The shell's side of the launch preflight: before any window or core exists, the command line is
// cleaned of the shell's own development flags, handed to cli::cli_preflight, and a launch that ends
// there (help, version, usage errors, missing paths) writes its text and exits. Also remembers the
// launch paths, so that open requests repeating them right after launch are not opened twice.
//
// Everything runs on the GUI thread (or before it exists); nothing here is locked.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/preflight.h"

namespace kz::shell::launch {

// The name shown in the window title and alerts.
inline constexpr std::string_view kAppName = "Vorla Viewer";

// Shell-only development flags, dropped before the core parses the command line; the second set
// takes the next argument as its value, and that goes too.
inline constexpr std::string_view kHostDevFlags[] = {"--kz-f-smoke"};
inline constexpr std::string_view kHostDevFlagsWithValue[] = {"--kz-door-shot"};

// The arguments the core sees: element 0 always, then every element but the development flags
// (with their values) and session-manager "-psn_" arguments.
std::vector<std::string> filter_args(std::span<const std::string> args);

// "<version>" or "<version> (<build id>)" when the build id is not empty; "dev" without a version.
std::string version_string(std::string_view short_version, std::string_view build_id);
// The version of this build.
std::string version_string();

// Whether anybody can see what the process writes to its standard streams.
enum class Sink : std::uint8_t { Attached, Detached };
// Attached when either stream is a terminal, or when standard output is a pipe or a regular file;
// `stdout_kind` is the file type bits of standard output (S_IFMT), none when it cannot be examined.
Sink sink_for(bool stdout_is_terminal, bool stderr_is_terminal, std::optional<unsigned> stdout_kind);
// The sink of this process, examined once.
Sink current_sink();

// Runs the core's preflight on the filtered arguments of this process.
cli::LaunchPreflight preflight(std::span<const std::string> raw_args);

// The bytes written for a finished launch: the text with a final line feed added when missing.
std::string finish_message(std::string_view text);

// Ends a launch that does not proceed: writes the message to the chosen stream and, for a failure
// nobody could see, shows it in an alert (which needs a short-lived QApplication; `argv0` names the
// program). Returns the exit code for main to return.
int finish(const cli::LaunchPreflight& verdict, char* argv0);

// Whether Qt can open a window here, asked before QApplication exists (which aborts the process
// when it finds no display): a platform that needs no display server (offscreen, minimal, vnc …) is
// taken as it is; otherwise an X server must accept a connection, or a Wayland socket must exist
// for a platform list that tries Wayland.
bool display_available();
// The decision above from its inputs: the QT_QPA_PLATFORM value (empty when unset), the session
// type, whether an X server answers and whether a Wayland socket exists.
bool display_available(std::string_view qpa_platform, std::string_view session_type, bool x_server_answers,
                       bool wayland_socket_exists);

// A launch that would open a window finds no display: says so on standard error and returns the
// exit code for main to return.
inline constexpr int kNoDisplayExitCode = 1;
int no_display();

// Drops open requests that only repeat the launch paths: for 10 s from the first filtering call
// that finds recorded paths, each recorded path suppresses one request for it.
class LaunchEchoFilter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit LaunchEchoFilter(Clock clock = [] { return std::chrono::steady_clock::now(); });

    void record_argv_paths(std::span<const std::string> paths);
    std::vector<std::string> filter(std::vector<std::string> paths);

private:
    Clock clock_;
    std::set<std::string> echo_paths_;
    std::optional<std::chrono::steady_clock::time_point> first_filtered_at_;
};

// An absolute path with "." and ".." steps removed (lexically; links are not followed).
std::string standardized_path(std::string_view path);

}  // namespace kz::shell::launch

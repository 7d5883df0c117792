#pragma once
// The `vorla` command line: its options, the parse result and what a launch takes from it.
//
//     auto cli = parse_from(args, version);   // args[0] is the program path and is not parsed
//     if (!cli) { /* help, version or a usage error: cli.error().text */ }
//     LaunchOverrides overrides = cli->to_overrides();

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arg_parser.h"
#include "core/launch_overrides.h"

namespace kz::cli {

inline constexpr std::string_view kDisplayName = "Vorla Viewer";
inline constexpr std::string_view kCommandName = "vorla";

// Values of --scale, in the order of the scale-mode codes.
enum class ScaleArg : std::uint8_t { Fit = 0, Fill = 1, Original = 2 };
// Values of --theme.
enum class ThemeArg : std::uint8_t { Light = 0, Dark = 1, System = 2 };

// One parse of the command line. An option that did not appear leaves its field empty.
struct Cli {
    std::vector<std::filesystem::path> paths;  // positional, in the order given
    // Each flag of a pair is set only when it was the later of the two.
    bool windowed = false;
    bool fullscreen = false;
    bool recursive = false;
    bool no_recursive = false;
    bool info = false;
    bool no_info = false;
    bool details = false;
    bool folders = false;
    std::optional<SlideshowRequest> slideshow;  // the interval as typed, not yet clamped
    bool shuffle = false;
    bool reverse = false;
    std::optional<ScaleArg> scale;
    std::optional<ThemeArg> theme;
    bool mute = false;
    std::optional<std::string> start_at;  // exactly as typed
    bool new_window = false;
    std::optional<std::filesystem::path> kz_open;
    bool metrics = false;

    // The command with its name, arguments, examples and styles; parse_from() adds the display name,
    // the version and the about line.
    static CommandSpec command();

    // What the engine takes from the command line. Clamps the slideshow interval to 0.1..60 s.
    LaunchOverrides to_overrides() const;
    // The paths to open: the positional ones, then the --kz-open one.
    std::vector<std::filesystem::path> launch_paths() const;
};

// "Vorla Viewer — an ultra-fast image and video viewer", built once per process.
const std::string& branded_about();

// The text of a --slideshow value as seconds: "5", "3s", "0.5m" (the unit in any case). No range check.
[[nodiscard]] std::expected<double, std::string> parse_interval(std::string_view text);

// Parses the argument vector; element 0 is the program path and is skipped. Help and version come back
// as errors of their own kinds with their rendered text.
[[nodiscard]] std::expected<Cli, ParseError> parse_from(std::span<const std::string> args, std::string_view version);

}  // namespace kz::cli

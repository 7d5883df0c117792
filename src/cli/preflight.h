#pragma once
// The first thing a launch does, before any window or library starts: answer help, version and usage
// errors on the terminal, refuse paths that cannot be reached, or let the launch go on.

#include <cstdint>
#include <string>
#include <vector>

namespace kz::cli {

struct LaunchPreflight {
    bool proceed = true;         // go on with the launch; the other fields are then empty
    std::string text;            // what to write (the caller adds a final line feed when missing)
    bool use_stderr = false;     // write `text` to standard error rather than standard output
    std::int32_t exit_code = 0;  // exit with this when not proceeding
};

// `args` is the whole argument vector, program path first. Styles are kept in `text` only when the
// stream it goes to is a terminal.
LaunchPreflight cli_preflight(std::vector<std::string> args, std::string version, bool stdout_is_terminal,
                              bool stderr_is_terminal);

}  // namespace kz::cli

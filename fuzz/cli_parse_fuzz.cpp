// Argument vectors from bytes: the input is split at NUL bytes into arguments (a NUL cannot occur in a
// real argument, so every vector the process could receive is reachable). The first byte chooses which
// streams count as terminals. Parsing, the overrides and the preflight must never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/preflight.h"
#include "cli/styled_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool stdout_terminal = data[0] & 1;
    const bool stderr_terminal = data[0] & 2;
    const bool preflight = data[0] & 4;  // also checks paths on the file system, read-only
    std::vector<std::string> args{"vorla"};
    std::string current;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(std::move(current));

    auto cli = kz::cli::parse_from(args, "1.0");
    if (cli) {
        const kz::LaunchOverrides overrides = cli->to_overrides();
        if (overrides.slideshow && overrides.slideshow->interval) {
            const double seconds = *overrides.slideshow->interval;
            if (!(seconds >= 0.1 && seconds <= 60.0)) __builtin_trap();  // the clamp must always hold
        }
        (void)cli->launch_paths();
    } else {
        const std::string plain = kz::cli::strip_escapes(cli.error().text);
        if (plain.find('\x1b') != std::string::npos) __builtin_trap();
    }
    if (preflight) (void)kz::cli::cli_preflight(args, "1.0", stdout_terminal, stderr_terminal);
    return 0;
}

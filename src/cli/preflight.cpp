#include "cli/preflight.h"

#include <sys/stat.h>

#include "cli/cli.h"
#include "cli/styled_text.h"
#include "cli/unicode_text.h"
#include "common/utf8.h"

namespace kz::cli {
namespace {

constexpr std::int32_t kUsageExitCode = 2;

// Asks for the path's metadata, following symbolic links. A path holding a NUL byte cannot name
// anything, and must not be cut short at it and checked as a different path.
bool is_reachable(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

LaunchPreflight cli_preflight(std::vector<std::string> args, std::string version, bool stdout_is_terminal,
                              bool stderr_is_terminal) {
    auto cli = parse_from(args, version);
    if (!cli) {
        ParseError& error = cli.error();
        const bool to_stderr = !error.is_request();
        const bool terminal = to_stderr ? stderr_is_terminal : stdout_is_terminal;
        return LaunchPreflight{
            .proceed = false,
            .text = terminal ? std::move(error.text) : strip_escapes(error.text),
            .use_stderr = to_stderr,
            .exit_code = error.exit_code(),
        };
    }
    for (const std::filesystem::path& path : cli->launch_paths()) {
        if (is_reachable(path.native())) continue;
        return LaunchPreflight{
            .proceed = false,
            .text = std::string(kDisplayName) + ": no such file or folder: " + utf8_lossy(path.native()),
            .use_stderr = true,
            .exit_code = kUsageExitCode,
        };
    }
    return LaunchPreflight{};
}

}  // namespace kz::cli

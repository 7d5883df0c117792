#pragma once
// Peak memory of work run in a forked child: the growth of the child's resident high-water mark while
// the work runs, for tests that hold a figure of what a decoder keeps against what it really keeps.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace kz::testing {

// The high-water mark of this process's resident memory, in KiB (a forked child starts its own at what it
// shares with its parent).
inline long vm_hwm_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Runs `body` in a forked child and answers the growth of the child's resident high-water mark, in KiB,
// and what `body` said; none when the child did not report.
inline std::optional<std::pair<long, std::string>> child_peak(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const long before = vm_hwm_kib();
        const std::string said = body();
        const std::string report = std::to_string(vm_hwm_kib() - before) + "\n" + said;
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    if (child < 0) return std::nullopt;
    std::string report;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto cut = report.find('\n');
    if (cut == std::string::npos) return std::nullopt;
    return std::pair{std::strtol(report.c_str(), nullptr, 10), report.substr(cut + 1)};
}

}  // namespace kz::testing

#include "shell/termination.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>

#include "shell/launch_preflight.h"

namespace kz::shell {

void terminate_now() {
    QCoreApplication::quit();
    QTimer::singleShot(1000, [] {
        const std::string line = std::string(launch::kAppName) +
                                 ": quit was deferred \xE2\x80\x94 hard exit (zombie watchdog)\n";
        [[maybe_unused]] auto n = ::write(2, line.data(), line.size());
        std::_Exit(0);
    });
}

std::string termination_report_bytes(std::string_view report) {
    if (report.empty()) return {};
    return "\n" + std::string(report);
}

void write_termination_report(std::string_view report) {
    const std::string bytes = termination_report_bytes(report);
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t n = ::write(1, rest.data(), rest.size());
        if (n <= 0) return;  // a failed write is ignored; termination goes on
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace kz::shell

#include "shell/termination.h"

#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/spawn.h"
#include "shell/launch_preflight.h"

namespace kz::shell {

void terminate_now() {
    QCoreApplication::quit();
    arm_quit_watchdog();
}

void arm_quit_watchdog() {
    static std::atomic<bool> armed{false};
    if (armed.exchange(true)) return;
    // A plain thread, not a Qt timer: the timer dies with the event loop, and what takes long comes
    // after it (windows, the core and its decode workers being torn down).
    // The line is made now: the teardown the thread cuts short may be anywhere, even in the allocator.
    std::string line = std::string(launch::kAppName) + ": quit was deferred \xE2\x80\x94 hard exit (zombie watchdog)\n";
    // Without a thread to be had, the quit goes on unwatched.
    (void)spawn_detached([line = std::move(line)] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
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

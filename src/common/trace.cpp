#include "common/trace.h"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace kz {

bool trace_enabled() {
    static const bool enabled = std::getenv("KZ_TRACE") != nullptr;
    return enabled;
}

std::string trace_line(double uptime_seconds, std::string_view text) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "KZ[%.3f] ", uptime_seconds);
    std::string line(stamp);
    line.append(text);
    line += '\n';
    return line;
}

void trace(std::string_view text) {
    if (!trace_enabled()) return;
    const std::string line = trace_line(system_uptime(), text);
    [[maybe_unused]] auto n = ::write(2, line.data(), line.size());
}

double system_uptime() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string scale_text(double scale) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, scale);
    if (ec != std::errc()) return "0.0";
    std::string out(buf, end);
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
}

}  // namespace kz

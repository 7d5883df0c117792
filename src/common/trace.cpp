/*
 * Stamps diagnostic text with the time since boot and writes it to file descriptor 2. tracef
 * formats its arguments and passes the result to trace, which builds the whole line before writing
 * it. Both ask trace_enabled first, where an atomic override, once set, wins over the environment
 * answer kept from the first call.
 */
#include "common/trace.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace kz {

namespace {
// -1: as the environment says; 0 or 1: as a test set it.
std::atomic<int> trace_override{-1};
}  // namespace

bool trace_enabled() {
    static const bool enabled = std::getenv("KZ_TRACE") != nullptr;
    const int set = trace_override.load(std::memory_order_relaxed);
    return set < 0 ? enabled : set == 1;
}

void set_trace_enabled(bool on) { trace_override.store(on ? 1 : 0, std::memory_order_relaxed); }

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

void tracef(const char* format, ...) {
    if (!trace_enabled()) return;
    std::va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the pass that fills the text needs its own copy.
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // The extra byte is the string's own terminator, where vsnprintf puts its closing zero.
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    trace(text);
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
    // "2" becomes "2.0"; "1e+20", "inf" and "nan" hold an "e" or an "n" and stay as they are.
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
}

}  // namespace kz

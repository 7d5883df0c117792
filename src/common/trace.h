#pragma once
// The development trace: lines on standard error only while the environment holds KZ_TRACE
// (any value, empty included), read once per process. A line is "KZ[<uptime, 3 decimals>] <text>".

#include <string>
#include <string_view>

namespace kz {

bool trace_enabled();
// Tests: tracing on or off from now on, whatever the environment says.
void set_trace_enabled(bool on);
// The line for `text` at `uptime_seconds`, newline included.
std::string trace_line(double uptime_seconds, std::string_view text);
// Writes the line in one unbuffered write when tracing is on.
void trace(std::string_view text);
// The same for a printf format and its arguments, formatted only when tracing is on. Lines a user can
// do nothing about (a refused upload, a decode that failed where the window already says so) go here,
// not straight to standard error. A line feed ending the format is dropped: the line gets its own.
[[gnu::format(printf, 1, 2)]] void tracef(const char* format, ...);
// Seconds since boot, monotonic.
double system_uptime();

// A scale written in the shortest form that reads back to the same value, always with a fraction:
// "2.0", "1.5", "1.25".
std::string scale_text(double scale);

}  // namespace kz

#pragma once
// Ending the process: quit through Qt's event loop, with a watchdog that exits anyway when the process
// has not ended a second later; and the metrics report written on the way out.

#include <string>
#include <string_view>

namespace kz::shell {

// Asks the application to quit and arms the quit watchdog.
void terminate_now();

// Once quitting has begun: 1 s later, if the process is still there (its event loop, or the teardown
// after it, is slow), writes "<app name>: quit was deferred — hard exit (zombie watchdog)" to stderr
// and exits with status 0. Arming it again changes nothing.
void arm_quit_watchdog();

// What goes to standard output at termination: a line feed and the report; nothing for an empty
// report (metrics collection off).
std::string termination_report_bytes(std::string_view report);
void write_termination_report(std::string_view report);

}  // namespace kz::shell

// Making and ending the handle, and the clock every command stamps the engine with.

#include "bridge/app_core_handle.h"

namespace kz::bridge {

namespace {

// The panels the shell draws itself; the engine then keeps their content as data for the getters.
void set_host_flags(engine::AppCore& core) {
    core.panels.shell_help = true;
    core.panels.shell_open_panel = true;
    core.panels.shell_side_panels = true;  // inspector, thumbnail strip and folder tree
    core.panels.shell_info_line = true;    // info line and video time line
    core.panels.shell_toasts = true;       // toasts: the engine keeps text, icon and sequence
}

}  // namespace

AppCoreHandle::AppCoreHandle(std::uint32_t width, std::uint32_t height, float scale,
                             std::optional<std::size_t> decode_workers)
    : AppCoreHandle(engine::AppCore::new_host(width, height, scale, decode_workers)) {}

AppCoreHandle::AppCoreHandle(std::unique_ptr<engine::AppCore> core, ClockFn clock)
    : core_(std::move(core)), clock_(clock ? std::move(clock) : ClockFn([] { return engine::Clock::now(); })) {
    set_host_flags(*core_);
}

AppCoreHandle::~AppCoreHandle() = default;

engine::Instant AppCoreHandle::stamp() {
    const engine::Instant now = clock_();
    core_->input.event_time = now;
    return now;
}

}  // namespace kz::bridge

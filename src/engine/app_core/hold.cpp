// Hold-to-advance and the slideshow commands. The tick steps that use the pace are in tick.cpp.

#include <cmath>
#include <cstdio>

#include "engine/app_core.h"

namespace kz::engine {
namespace {

double seconds_of(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void AppCore::toggle_slideshow() {
    if (time.slideshow_on) {
        time.slideshow_on = false;
        show_toast_icon("Slideshow Stopped", 0);
        return;
    }
    time.slideshow_on = true;
    time.last_present_at = now();
    show_toast_icon("Slideshow", 0);
}

void AppCore::adjust_slideshow(std::int32_t steps) {
    double secs = seconds_of(time.slideshow_interval);
    for (std::int32_t i = 0; i < std::abs(steps); ++i) {
        const bool faster = steps < 0;
        const double step = (faster && secs <= 0.500000001) || (!faster && secs < 0.499999999) ? 0.1 : 0.5;
        secs += faster ? -step : step;
        secs = std::round(secs * 10.0) / 10.0;  // halves away from zero
        secs = std::clamp(secs, 0.1, 60.0);
    }
    time.slideshow_interval = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(secs));
    show_toast_icon(slideshow_interval_display(), 0);
}

std::string AppCore::slideshow_interval_display() const {
    // One decimal digit without the locale: tenths as an integer.
    const long tenths = std::lround(seconds_of(time.slideshow_interval) * 10.0);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "s";
}

}  // namespace kz::engine

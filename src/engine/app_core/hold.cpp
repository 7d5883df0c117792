// Hold-to-advance and the slideshow commands. The pace of a held navigation key is
// timing::advance_interval; the two tick steps that use it are the tick's (tick.cpp). Here: starting
// and stopping the slideshow, changing its interval, and the interval as the toolbar shows it.
//
// Writes: slideshow_on, slideshow_interval and last_present_at.

#include <cmath>

#include "engine/app_core.h"
#include "engine/media/slideshow.h"

namespace kz::engine {

void AppCore::toggle_slideshow() {
    if (time.slideshow_on) {
        time.slideshow_on = false;
        show_toast_icon("Slideshow Stopped", ToastIcon::None);
        return;
    }
    time.slideshow_on = true;
    time.last_present_at = now();  // the current item counts as just shown
    show_toast_icon("Slideshow", ToastIcon::None);
}

void AppCore::adjust_slideshow(std::int32_t steps) {
    Slideshow show{time.slideshow_interval};
    time.slideshow_interval = show.adjust(steps);
    show_toast_icon(slideshow_interval_display(), ToastIcon::None);
}

std::string AppCore::slideshow_interval_display() const {
    // One decimal digit and no locale: the tenths as an integer.
    const long long tenths = std::llround(std::chrono::duration<double>(time.slideshow_interval).count() * 10.0);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "s";
}

}  // namespace kz::engine

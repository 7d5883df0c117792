#include "engine/media/slideshow.h"

#include <cmath>
#include <cstdlib>

namespace kz::engine {

std::chrono::nanoseconds Slideshow::adjust(std::int32_t steps) {
    double s = std::chrono::duration<double>(interval).count();
    const bool faster = steps < 0;
    const double direction = faster ? -1.0 : 1.0;
    for (std::int64_t i = 0; i < std::abs(std::int64_t{steps}); ++i) {
        // From exactly 0.5 s a faster notch goes to 0.4 s and a slower one to 1.0 s.
        const bool fine = faster ? s <= 0.500000001 : s < 0.499999999;
        const double step = fine ? 0.1 : 0.5;
        s = std::round(10.0 * (s + step * direction)) / 10.0;  // halves away from zero
    }
    if (!(s > 0.0)) s = 0.0;  // not-a-number too
    auto d = std::chrono::nanoseconds(std::llround(std::min(s, 1e6) * 1e9));
    if (d < kMin) d = kMin;
    if (d > kMax) d = kMax;
    interval = d;
    return d;
}

}  // namespace kz::engine

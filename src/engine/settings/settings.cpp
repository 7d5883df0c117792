#include "engine/settings/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/switches.h"

namespace kz::engine {
namespace {

// Seconds as a whole number of nanoseconds, rounded to the nearest, kept within [100 ms, 60 s].
double clamp_interval_secs(double secs) {
    constexpr std::int64_t kMinNanos = 100'000'000;
    constexpr std::int64_t kMaxNanos = 60'000'000'000;
    if (!std::isfinite(secs)) secs = 4.0;
    if (secs < 0) secs = 0;
    if (secs >= 60.0) return 60.0;  // however large: no duration is formed from it
    // Long double keeps the product exact enough to round a value like 2.0000000004 the right way.
    auto nanos = static_cast<std::int64_t>(std::llroundl(static_cast<long double>(secs) * 1e9L));
    nanos = std::clamp(nanos, kMinNanos, kMaxNanos);
    return static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1e9;
}

}  // namespace

void Settings::clamp() {
    if (!std::isfinite(start_speed)) start_speed = 2.0f;
    if (!std::isfinite(ramp_secs)) ramp_secs = 5.0f;
    start_speed = std::clamp(start_speed, 1.0f, 60.0f);
    ramp_secs = std::clamp(ramp_secs, 0.0f, 30.0f);
    max_advance_rate = std::min<std::uint32_t>(max_advance_rate, 1000);
    hold_delay_ms = std::min<std::uint32_t>(hold_delay_ms, 2000);
    info_opacity = std::min<std::uint8_t>(info_opacity, 100);
    panel_opacity = std::clamp<std::uint8_t>(panel_opacity, 50, 100);
    describe_max_tokens = std::clamp<std::uint32_t>(describe_max_tokens, 16, 4096);
    subtitle_style = subtitle_style.clamped();
    slideshow_interval_secs = clamp_interval_secs(slideshow_interval_secs);
}

std::optional<std::filesystem::path> Settings::storable_path(const std::filesystem::path& path) {
    if (!is_utf8(path.native())) return std::nullopt;
    return path;
}

}  // namespace kz::engine

#pragma once
// How long the named stages of the image pipeline take over one run ("decode", "upload",
// "present", "render", "open->first-photo", ...), summarised as a percentile table that is printed
// when the application exits. Off unless the hidden metrics flag turned it on; recording then costs
// one test. Main thread only.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kz::metrics {

// Nearest-rank percentiles (no interpolation), one per percent; percents are clamped to 0..100.
// Every result is NaN when there are no samples.
std::vector<double> percentiles(std::span<const double> samples, std::span<const double> percents);

struct StageSummary {
    std::string name;
    std::size_t n = 0;
    double p50 = 0;
    double p95 = 0;
    double p99 = 0;
};

class StageTimes {
public:
    // Starts collecting from an empty table.
    void enable() {
        samples_.clear();
        enabled_ = true;
    }
    bool enabled() const { return enabled_; }

    // Appends one duration, in milliseconds, to the stage's samples.
    void record(std::string_view name, std::chrono::nanoseconds elapsed);

    // One row per stage with samples, in byte order of the names.
    std::vector<StageSummary> summary() const;

    // The printable table, or empty text when there is nothing to show.
    std::string report() const;

    const std::map<std::string, std::vector<double>, std::less<>>& samples() const { return samples_; }

private:
    std::map<std::string, std::vector<double>, std::less<>> samples_;  // milliseconds, in recording order
    bool enabled_ = false;
};

}  // namespace kz::metrics

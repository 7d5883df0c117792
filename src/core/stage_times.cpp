/*
 * Collects durations per named stage and condenses them into percentile rows and a text table.
 * record stores milliseconds while enabled, summary sorts a copy of each stage's samples through
 * percentiles, and report formats what summary returns.
 */
#include "core/stage_times.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/number_text.h"

namespace kz::metrics {

std::vector<double> percentiles(std::span<const double> samples, std::span<const double> percents) {
    // One NaN per requested percent keeps the result as long as the request, and n - 1 below needs
    // at least one sample.
    if (samples.empty()) return std::vector<double>(percents.size(), std::numeric_limits<double>::quiet_NaN());
    std::vector<double> sorted(samples.begin(), samples.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();

    std::vector<double> out;
    out.reserve(percents.size());
    for (double p : percents) {
        const double q = std::fmin(std::fmax(p, 0.0), 100.0);  // fmax/fmin also turn NaN into 0
        // Nearest rank, without interpolation: for 4 samples the 50th percentile gives k = 2, the
        // second smallest. Percent 0 gives k = 0 and takes the smallest.
        const double k = std::ceil(q / 100.0 * static_cast<double>(n));
        std::size_t index = k > 0 ? static_cast<std::size_t>(k) - 1 : 0;
        out.push_back(sorted[std::min(index, n - 1)]);
    }
    return out;
}

void StageTimes::record(std::string_view name, std::chrono::nanoseconds elapsed) {
    if (!enabled_) return;
    auto it = samples_.find(name);
    if (it == samples_.end()) it = samples_.emplace(std::string(name), std::vector<double>{}).first;
    // Whole seconds and the remainder are converted separately: 1.5 s becomes 1 and 500000000,
    // stored as 1500.0.
    const auto secs = std::chrono::floor<std::chrono::seconds>(elapsed);
    const auto nanos = (elapsed - secs).count();
    it->second.push_back((static_cast<double>(secs.count()) + static_cast<double>(nanos) / 1e9) * 1000.0);
}

std::vector<StageSummary> StageTimes::summary() const {
    static constexpr double kPercents[] = {50.0, 95.0, 99.0};
    std::vector<StageSummary> rows;
    for (const auto& [name, samples] : samples_) {
        if (samples.empty()) continue;
        auto p = percentiles(samples, kPercents);
        rows.push_back({name, samples.size(), p[0], p[1], p[2]});
    }
    return rows;
}

std::string StageTimes::report() const {
    const auto rows = summary();
    if (rows.empty()) return {};
    std::string out = "stage timings (ms)        n      p50      p95      p99\n";
    for (const auto& row : rows) {
        std::string name = row.name;
        // Longer names are not cut, so they push their row's columns right.
        if (name.size() < 22) name.append(22 - name.size(), ' ');
        std::string n = std::to_string(row.n);
        if (n.size() < 5) n.insert(0, 5 - n.size(), ' ');
        out += "  " + name + " " + n;
        for (double ms : {row.p50, row.p95, row.p99}) out += "  " + fixed_text(ms, 3, 7);
        out += '\n';
    }
    return out;
}

}  // namespace kz::metrics

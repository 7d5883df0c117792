/*
 * Starts from the processors the scheduler lets this process run on, then lowers that count to the
 * tightest cgroup quota found. Quota texts from the v2 directories and the v1 CFS files are parsed
 * strictly and turned into whole cores; one that is absent or does not parse sets no limit.
 */
#include "common/cpu_count.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/sys_file.h"

namespace kz {
namespace {

// The whole text must be digits: "100x", an empty text or a value past 64 bits gives none.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Rounds up, so half a core (50000 of 100000) gives 149999 / 100000 = 1. The zero check also keeps
// the division defined.
std::optional<std::size_t> cores_from_quota(std::uint64_t quota, std::uint64_t period) {
    if (quota == 0 || period == 0) return std::nullopt;
    return static_cast<std::size_t>(std::max<std::uint64_t>((quota + period - 1) / period, 1));
}

// The tightest quota on the path from this process's cgroup up to the root (v2), or the v1 CFS quota.
std::optional<std::size_t> cgroup_quota_cores() {
    std::optional<std::size_t> best;
    auto take = [&](std::optional<std::size_t> n) {
        if (n && (!best || *n < *best)) best = n;
    };
    if (auto cgroup = read_text_file("/proc/self/cgroup")) {
        for (const std::string& dir : cgroup_v2_dirs(*cgroup)) {
            if (auto text = read_text_file(dir + "cpu.max")) take(cores_from_cpu_max(*text));
        }
    }
    auto quota = read_text_file("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
    auto period = read_text_file("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    if (quota && period) {
        auto trim = [](std::string& s) {
            while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        };
        trim(*quota);
        trim(*period);
        auto q = parse_u64(*quota);  // "-1" (no quota) does not parse
        auto p = parse_u64(*period);
        if (q && p) take(cores_from_quota(*q, *p));
    }
    return best;
}

}  // namespace

// The trailing newline goes first, because parse_u64 would reject a period of "100000\n".
std::optional<std::size_t> cores_from_cpu_max(std::string_view cpu_max) {
    while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' ')) cpu_max.remove_suffix(1);
    const std::size_t space = cpu_max.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto quota = parse_u64(cpu_max.substr(0, space));  // "max" does not parse: no quota
    auto period = parse_u64(cpu_max.substr(space + 1));
    if (!quota || !period) return std::nullopt;
    return cores_from_quota(*quota, *period);
}

std::optional<std::size_t> available_cores() {
    std::optional<std::size_t> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails where the kernel's CPU mask is larger than cpu_set_t; the library's own count
    // then stands in.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        cores = static_cast<std::size_t>(CPU_COUNT(&set));
    } else if (const unsigned n = std::thread::hardware_concurrency(); n != 0) {
        cores = n;
    }
    if (!cores) return std::nullopt;
    // A quota can only lower the count: 8 processors with a quota of 2 give 2, with a quota of 16
    // still 8.
    if (auto quota = cgroup_quota_cores()) cores = std::min(*cores, *quota);
    return cores;
}

}  // namespace kz

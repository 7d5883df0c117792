#pragma once
// How many processors this process may really use: the affinity mask, further bounded by a cgroup CPU
// quota, as a program in a container sees it.

#include <cstddef>
#include <optional>
#include <string_view>

namespace kz {

// The processors available to this process; none when nothing can be read.
std::optional<std::size_t> available_cores();

// The whole processors a cgroup v2 "cpu.max" text allows ("150000 100000" → 2, rounding up); none for
// "max ..." (no quota) or a text that does not parse.
std::optional<std::size_t> cores_from_cpu_max(std::string_view cpu_max);

}  // namespace kz

#pragma once
// Small text files of /proc and /sys, read whole, and the cgroup v2 folders that bound this process.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz {

// The whole file as text; none when it cannot be read.
std::optional<std::string> read_text_file(const std::string& path);

// From the text of /proc/self/cgroup: the process's cgroup v2 folder under /sys/fs/cgroup and each of its
// ancestors up to the root, innermost first, each ending in "/".
std::vector<std::string> cgroup_v2_dirs(std::string_view proc_self_cgroup);

}  // namespace kz

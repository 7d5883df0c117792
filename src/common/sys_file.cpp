/*
 * Plain string and stream work: the folder list comes from the given text alone, without asking
 * whether those folders exist.
 */
#include "common/sys_file.h"

#include <fstream>
#include <sstream>

namespace kz {

std::optional<std::string> read_text_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> cgroup_v2_dirs(std::string_view proc_self_cgroup) {
    std::vector<std::string> dirs;
    std::istringstream lines{std::string(proc_self_cgroup)};
    for (std::string line; std::getline(lines, line);) {
        // The v2 entry has hierarchy 0 and no controller names; v1 entries are skipped.
        if (!line.starts_with("0::")) continue;
        std::string rel = line.substr(3);
        // "0::/a/b" gives "/sys/fs/cgroup/a/b/", "/sys/fs/cgroup/a/", then "/sys/fs/cgroup/",
        // where the loop ends.
        while (true) {
            dirs.push_back("/sys/fs/cgroup" + rel + (rel.ends_with('/') ? "" : "/"));
            if (rel.empty() || rel == "/") break;
            const std::size_t slash = rel.rfind('/');
            rel = slash == std::string::npos || slash == 0 ? std::string("/") : rel.substr(0, slash);
        }
    }
    return dirs;
}

}  // namespace kz

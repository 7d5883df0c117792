/*
 * Walks a folder tree depth first with a stack of its own instead of recursion. Each frame keeps
 * one folder's complete listing and the position of the next child; entering a subfolder pushes a
 * frame, and a used-up frame is popped. list_dir reads a folder, shows the raw entries to
 * `listed`, and sorts them only afterwards.
 */
#include "source/dir_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "source/name_order.h"

namespace kz::source {
namespace {

using Child = ListedEntry;

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

std::vector<Child> list_dir(const std::filesystem::path& dir, std::size_t depth, WalkOrder order,
                            const ListingVisitor& listed) {
    std::vector<Child> out;
    std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
    // A folder that cannot be opened gives an empty list, and `listed` is not called for it.
    if (!handle) return out;
    while (const dirent* d = ::readdir(handle.get())) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        Child c{std::string(name), d->d_type == DT_DIR, d->d_type == DT_REG};
        // Some file systems do not fill in d_type, so the type is asked for, without following a
        // link. An entry that has vanished meanwhile is skipped.
        if (d->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(handle.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            c.is_dir = S_ISDIR(st.st_mode);
            c.is_file = S_ISREG(st.st_mode);
        }
        out.push_back(std::move(c));
    }
    // Closed before the callback and the sort, so neither runs with the directory open.
    handle.reset();
    if (listed) listed(dir, depth, out);
    if (order == WalkOrder::Sorted && out.size() > 1) {
        // One key per name rather than one Unicode lower-casing per comparison.
        std::vector<std::pair<NameKey, std::size_t>> keys;
        keys.reserve(out.size());
        for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(NameKey(out[i].name), i);
        // Files sort before folders, then names by key. Equal keys fall back to their listing
        // position, which gives std::sort one definite order.
        std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
            const bool a_dir = out[a.second].is_dir;
            const bool b_dir = out[b.second].is_dir;
            if (a_dir != b_dir) return !a_dir;
            if (auto c = a.first <=> b.first; c != 0) return c < 0;
            return a.second < b.second;
        });
        std::vector<Child> sorted;
        sorted.reserve(out.size());
        // The comparator reads `out` through the indices, so entries are moved only once sorting
        // is done.
        for (auto& [key, i] : keys) sorted.push_back(std::move(out[i]));
        out = std::move(sorted);
    }
    return out;
}

struct Frame {
    std::filesystem::path dir;
    std::vector<Child> children;
    std::size_t next = 0;
    std::size_t depth = 0;
};

}  // namespace

bool is_pseudo_fs(const std::filesystem::path& folder) {
    struct statfs fs {};
    // A folder that cannot be queried counts as an ordinary one, and the walk then tries to list
    // it.
    if (::statfs(folder.c_str(), &fs) != 0) return false;
    // Where f_type is a signed 32-bit field, a magic with its top bit set would read as negative;
    // the cast lets it match.
    switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEVPTS_SUPER_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case BPF_FS_MAGIC:
        case PSTOREFS_MAGIC:
        case BINFMTFS_MAGIC:
        case EFIVARFS_MAGIC:
        case SELINUX_MAGIC:
        case SMACK_MAGIC:
        case NSFS_MAGIC:
        case 0x62656570UL:  // configfs
        case 0x65735543UL:  // fusectl
            return true;
        default:
            return false;
    }
}

void walk_dir(const std::filesystem::path& root, bool recursive, WalkOrder order,
              const std::function<bool(const WalkEntry&)>& visit, const ListingVisitor& listed) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        // A root that is not a folder gets this single visit, and `listed` is never called.
        visit(WalkEntry{root, false, S_ISREG(st.st_mode), 0});
        return;
    }
    if (!visit(WalkEntry{root, true, false, 0})) return;

    std::vector<Frame> stack;
    stack.push_back(Frame{root, list_dir(root, 0, order, listed), 0, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.children.size()) {
            stack.pop_back();
            continue;
        }
        // `next` moves on before the child is visited, so coming back to this frame continues with
        // the following sibling.
        Child& child = top.children[top.next++];
        std::filesystem::path path = top.dir / child.name;
        const std::size_t depth = top.depth + 1;
        if (!visit(WalkEntry{path, child.is_dir, child.is_file, depth})) return;
        // is_pseudo_fs makes a system call, so it runs only for folders about to be entered. The
        // root is not tested, so a walk may start inside such a file system.
        if (child.is_dir && recursive && !is_pseudo_fs(path)) {
            auto children = list_dir(path, depth, order, listed);  // `top` may dangle once the stack grows
            stack.push_back(Frame{std::move(path), std::move(children), 0, depth});
        }
    }
}

}  // namespace kz::source

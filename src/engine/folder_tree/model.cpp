/*
 * Builds the folder tree around the current folder as display rows, paired by index with the
 * targets they open. Folders on disk and entry names in an archive are first reduced to the same
 * shape: a chain of names leading to the current folder, and one sorted list of names per level.
 * assemble turns these into rows with an origin for each, and the origins let the caller attach
 * targets and counts. FolderCounts supplies item totals and can also replace the disk as the
 * source of folder names.
 */
#include "engine/folder_tree/model.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include "common/path_parts.h"
#include "common/utf8.h"
#include "source/archive_kind.h"
#include "source/name_order.h"

namespace kz::engine::folder_tree {
namespace {

// The parent of a counts key ("/a/b" → "/a", "/a" → "/", "a" → none).
std::optional<std::string_view> parent_key(std::string_view key) {
    const std::size_t slash = key.rfind('/');
    if (slash == std::string_view::npos || key == "/") return std::nullopt;
    if (slash == 0) return std::string_view("/");
    return key.substr(0, slash);
}

std::string_view last_key_name(std::string_view key) {
    const std::size_t slash = key.rfind('/');
    return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

// Sorts anything by a name taken from it, each name's key made once.
template <class T, class NameOf>
void sort_by_name(std::vector<T>& items, NameOf name_of_item) {
    if (items.size() < 2) return;
    std::vector<source::NameKey> keys;
    keys.reserve(items.size());
    for (const auto& item : items) keys.emplace_back(name_of_item(item));
    // Positions are sorted while the items stay in place, because the comparison still takes names
    // from them; moving an item earlier would empty the name being compared. Names whose keys tie
    // are ordered by their bytes, so the result does not depend on the input order.
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (auto c = keys[a] <=> keys[b]; c != 0) return c < 0;
        return name_of_item(items[a]) < name_of_item(items[b]);
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (std::size_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

// Reads a folder's entries with their own types (links not followed). `visit` gets the raw name and
// whether it is a folder (true), a regular file (false); other types are not visited.
template <class Visit>
void list_dir(const std::filesystem::path& folder, Visit visit) {
    // A path that is not a folder fails to open here. Failures end without a visit, so callers
    // cannot tell an unreadable folder from an empty one.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    // From here on a successful stream owns the descriptor and closedir closes it; only when
    // fdopendir fails must it be closed by hand.
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        // The name lives in the stream's buffer and may be overwritten by the next readdir, so
        // `visit` has to copy what it keeps.
        const std::string_view name(e->d_name);
        if (name.empty() || name.front() == '.') continue;  // hidden, and "." and ".."
        unsigned char type = e->d_type;
        // Some file systems do not report a type, so it is looked up relative to the open folder.
        // A link stays DT_UNKNOWN and is skipped, as it is when the type is reported.
        if (type == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR)
            visit(name, true);
        else if (type == DT_REG)
            visit(name, false);
    }
    ::closedir(dir);
}

// Empty text gives no segments, not one empty segment, which lets callers read the size as a
// depth. Empty pieces inside the text are kept: "a//b" gives "a", "" and "b".
std::vector<std::string> split_segments(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

// Writes the names of one level and, right after the name that lies on the chain, the next level
// one step deeper. For chain {r, a}, level 0 opens r, level 1 opens a and marks it current, and
// level 2 lists a's children with none open. Each row is pushed together with its origin, so index
// i means the same row in both lists.
void emit(Assembled& out, const std::vector<std::vector<std::string>>& listings, const std::vector<std::string>& chain,
          std::size_t level, std::uint32_t depth) {
    if (level >= listings.size()) return;
    const std::size_t u = chain.size();
    const auto& names = listings[level];
    for (std::size_t j = 0; j < names.size(); ++j) {
        const bool on_path = level < u && names[j] == chain[level];
        hud::TreeRow row;
        row.name = utf8_lossy(names[j]);
        row.depth = depth;
        row.open = on_path ? 1 : 0;
        row.current = on_path && u == level + 1;
        out.rows.push_back(std::move(row));
        out.origins.push_back({RowOrigin::Kind::Entry, static_cast<std::uint32_t>(level), static_cast<std::uint32_t>(j)});
        if (on_path) emit(out, listings, chain, level + 1, depth + 1);
    }
}

// The first listed level: five levels once the chain is longer than five names.
std::size_t first_level(std::size_t u) { return u > 5 ? u - 4 : 0; }

}  // namespace

// Both lists get their new front element here, since rows and targets are matched by index.
void FolderTreeModel::push_up(std::string name, std::filesystem::path target) {
    hud::TreeRow row;
    row.name = std::move(name);
    row.up = true;
    rows.insert(rows.begin(), std::move(row));
    targets.insert(targets.begin(), TreeTarget::disk(std::move(target)));
}

FolderCounts::FolderCounts(const std::filesystem::path& root) : root_key_(key_of(root)) {}

// Joins the path's components with single slashes. The parts "/", "a", "b" become "/a/b": the root
// part already ends in a slash, so none is added before "a".
std::string FolderCounts::key_of(const std::filesystem::path& folder) {
    std::string key;
    key.reserve(folder.native().size());
    for (std::string_view part : path_components(folder)) {
        if (part == "/") {
            key = "/";
            continue;
        }
        if (!key.empty() && key.back() != '/') key.push_back('/');
        key.append(part);
    }
    return key;
}

// Adds one to the item's folder and to each folder above it, up to the opened one. With root /r,
// the item /r/a/b/x.jpg raises /r/a/b, /r/a and /r, so a count covers everything below its folder.
// Items outside the root change nothing.
void FolderCounts::add_item(const std::filesystem::path& item_path) {
    if (root_key_.empty()) return;
    const std::string item_key = key_of(item_path);
    auto folder = parent_key(item_key);
    if (!folder) return;
    const std::string_view f = *folder;
    // The byte after the root key must be a slash, or /rx would count as inside /r. The root "/"
    // is exempt because its key already ends in one.
    const bool inside = f == root_key_ || (f.size() > root_key_.size() && f.starts_with(root_key_) &&
                                           (root_key_ == "/" || f[root_key_.size()] == '/'));
    if (!inside) return;
    std::string_view k = f;
    while (true) {
        auto [it, inserted] = counts_.try_emplace(std::string(k), 0);
        ++it->second;
        // Comparing lengths is enough, because `k` is a shortened form of a key already known to
        // start with the root key.
        if (k.size() == root_key_.size()) return;  // the opened folder itself
        const auto up = parent_key(k);
        if (!up) return;
        // Only the first item under a folder adds its name to the parent's children, so names
        // there are not repeated. They stand in the order first seen, not sorted.
        if (inserted) children_[std::string(*up)].emplace_back(last_key_name(k));
        k = *up;
    }
}

// No value means that no item was counted under the folder, which is not reported as zero.
std::optional<std::uint64_t> FolderCounts::count_of(const std::filesystem::path& folder) const {
    const auto it = counts_.find(key_of(folder));
    if (it == counts_.end()) return std::nullopt;
    return it->second;
}

// The span views the stored list, and a later add_item may move that list, so copy the names
// before adding more items.
std::span<const std::string> FolderCounts::children_of(const std::filesystem::path& folder) const {
    const auto it = children_.find(key_of(folder));
    if (it == children_.end()) return {};
    return it->second;
}

// The byte comparison breaks ties, so two names count as equal only when they are identical.
bool name_less(std::string_view a, std::string_view b) {
    if (auto c = source::scan::ci_name_cmp(a, b); c != 0) return c < 0;
    return a < b;
}

void sort_names(std::vector<std::string>& names) {
    sort_by_name(names, [](const std::string& s) -> std::string_view { return s; });
}

std::string name_of(const std::filesystem::path& path) {
    if (const auto name = path_file_name(path)) return utf8_lossy(*name);
    return utf8_lossy(path.native());
}

// Folders and archives are sorted together by raw name, and other files are dropped. The archive
// check runs only when archives are wanted.
std::vector<DiskTarget> dir_children(const std::filesystem::path& folder, bool include_archives) {
    std::vector<DiskTarget> out;
    list_dir(folder, [&](std::string_view name, bool is_dir) {
        std::filesystem::path child = folder / std::filesystem::path(std::string(name));
        if (is_dir) {
            out.push_back({DiskTarget::Kind::Folder, std::move(child)});
            return;
        }
        if (include_archives && source::kind::archive_kind(child))
            out.push_back({DiskTarget::Kind::Archive, std::move(child)});
    });
    sort_by_name(out, [](const DiskTarget& t) -> std::string_view {
        const std::string_view s = t.path.native();
        return s.substr(s.rfind('/') + 1);
    });
    return out;
}

// Names come in the order the disk gives them; rows_from_listings does the sorting.
std::vector<std::string> subdirs(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    list_dir(folder, [&](std::string_view name, bool is_dir) {
        if (is_dir) out.emplace_back(name);
    });
    return out;
}

// The name directly under `prefix` on the way to `dir`: for "a/b/c" and "a" it is "b", and with an
// empty prefix "a". A `dir` equal to the prefix has no child, and "ab" is not below "a" because
// the byte after the prefix is not a slash.
std::optional<std::string_view> child_segment(std::string_view dir, std::string_view prefix) {
    std::string_view rest = dir;
    if (!prefix.empty()) {
        if (dir.size() <= prefix.size() || !dir.starts_with(prefix) || dir[prefix.size()] != '/') return std::nullopt;
        rest = dir.substr(prefix.size() + 1);
    }
    if (rest.empty()) return std::nullopt;
    return rest.substr(0, rest.find('/'));
}

// With root /r, /r/a/x.jpg gives "a" and /r/x.jpg gives an empty string. An item outside the root
// gives its parent's full path instead.
std::string folder_identity(const std::filesystem::path& item_path, const std::filesystem::path& root) {
    if (const auto rel = path_below(item_path, root)) {
        const std::size_t slash = rel->rfind('/');
        return slash == std::string::npos ? std::string() : rel->substr(0, slash);
    }
    const auto parent = path_parent(item_path);
    return parent ? parent->native() : std::string();
}

std::string_view entry_folder(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

Assembled assemble(std::string root_label, const std::vector<std::vector<std::string>>& listings,
                   const std::vector<std::string>& chain) {
    Assembled out;
    const std::size_t u = chain.size();
    hud::TreeRow root;
    root.name = std::move(root_label);
    root.open = 1;
    root.current = u == 0;
    out.rows.push_back(std::move(root));
    out.origins.push_back({RowOrigin::Kind::Root, 0, 0});
    // The same cut as first_level, and the two must change together, because callers leave the
    // levels before it empty. With six names, levels 2 to 6 are shown and this one row replaces
    // levels 0 and 1.
    if (u >= 6) {
        hud::TreeRow gap;
        gap.name = "\u2026";
        gap.depth = 1;
        gap.placeholder = true;
        out.rows.push_back(std::move(gap));
        out.origins.push_back({RowOrigin::Kind::Gap, 0, 0});
        emit(out, listings, chain, u - 4, 2);
    } else {
        emit(out, listings, chain, 0, 1);
    }
    return out;
}

std::optional<FolderTreeModel> rows_from_listings(const std::filesystem::path& root,
                                                  const std::filesystem::path& current, const FolderCounts* counts,
                                                  const LevelLister& list, const std::atomic<bool>* cancel) {
    // Segments of the current folder below the opened one, as bytes.
    std::vector<std::string> segments;
    if (const auto rel = path_below(current, root)) segments = split_segments(*rel);
    // A current folder outside the opened one becomes the top of its own tree.
    const std::filesystem::path& top = !segments.empty() || same_path(current, root) ? root : current;

    std::filesystem::path base = top;
    std::vector<std::string> chain;
    const auto top_parent = path_parent(top);
    // Starting one folder higher shows the top folder among its siblings. With root /p/r and
    // current /p/r/a, base is /p, the chain is {r, a} and the paths are /p, /p/r and /p/r/a.
    // Without a usable parent the top is the base and adds no name to the chain.
    if (top_parent && !top_parent->empty()) {
        base = *top_parent;
        const auto name = path_file_name(top);
        chain.emplace_back(name ? std::string(*name) : top.native());
    }
    chain.insert(chain.end(), std::make_move_iterator(segments.begin()), std::make_move_iterator(segments.end()));
    const std::size_t u = chain.size();

    std::vector<std::filesystem::path> paths{base};
    for (std::size_t k = 0; k < u; ++k) paths.push_back(paths.back() / std::filesystem::path(chain[k]));

    std::vector<std::vector<std::string>> listings(u + 1);
    // Levels hidden behind the gap row are not listed at all. The last level, k == u, holds the
    // children of the current folder and has no chain name to look for.
    for (std::size_t k = first_level(u); k <= u; ++k) {
        // Checked before each level, so a listing already running is finished first. This is the
        // only way to get no result.
        if (cancel && cancel->load(std::memory_order_relaxed)) return std::nullopt;
        auto names = list(paths[k]);
        // A listing can lack the folder being followed, for instance a hidden one or one whose
        // parent cannot be read. Without adding it, emit would find no match and the tree would
        // stop above the current folder.
        if (k < u && std::find(names.begin(), names.end(), chain[k]) == names.end()) names.push_back(chain[k]);
        sort_names(names);
        listings[k] = std::move(names);
    }

    Assembled a = assemble(name_of(base), listings, chain);
    FolderTreeModel model;
    model.targets.reserve(a.rows.size());
    for (const RowOrigin& o : a.origins) {
        switch (o.kind) {
            case RowOrigin::Kind::Root:
                model.targets.push_back(TreeTarget::disk(base));
                break;
            case RowOrigin::Kind::Gap:
                // The gap stands for several folders, so it opens none; the empty target keeps the
                // indexes aligned.
                model.targets.push_back(std::nullopt);
                break;
            case RowOrigin::Kind::Entry:
                model.targets.push_back(
                    TreeTarget::disk(paths[o.level] / std::filesystem::path(listings[o.level][o.index])));
                break;
        }
    }
    model.rows = std::move(a.rows);
    if (counts)
        for (std::size_t i = 0; i < model.rows.size(); ++i)
            if (model.targets[i]) model.rows[i].count = counts->count_of(model.targets[i]->folder);
    // Must come last: it shifts rows and targets by one, after which the origins no longer match
    // them. The added row gets no count.
    if (const auto up = path_parent(base); up && !up->empty()) model.push_up(name_of(*up), *up);
    return model;
}

std::optional<FolderTreeModel> rows_from_disk(const std::filesystem::path& root, const std::filesystem::path& current,
                                              const FolderCounts* counts, const std::atomic<bool>* cancel) {
    return rows_from_listings(root, current, counts, [](const std::filesystem::path& f) { return subdirs(f); }, cancel);
}

// Reads no folder from disk: the names come from the counted items, so a folder without items
// appears only if it lies on the chain.
FolderTreeModel rows_from_paths(const std::filesystem::path& root, const std::filesystem::path& current,
                                const FolderCounts& counts) {
    auto listed = [&](const std::filesystem::path& folder) {
        const auto children = counts.children_of(folder);
        return std::vector<std::string>(children.begin(), children.end());
    };
    // No cancel flag is passed, so a result is always there to take.
    return *rows_from_listings(root, current, &counts, listed);
}

// Counts the entries directly in each folder, folders in first-seen order: a/1, a/2, b/3, a/4 give
// a with 3 and b with 1. The views from `name_at` must stay valid until the build ends; the index
// itself keeps copies.
ArchiveFolderIndex ArchiveFolderIndex::build(std::size_t count,
                                             const std::function<std::string_view(std::size_t)>& name_at) {
    ArchiveFolderIndex index;
    std::unordered_map<std::string_view, std::size_t> seen;
    index.total = count;
    // Names of one folder usually come together: the last folder seen answers most lookups.
    std::string_view last;
    std::size_t last_at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view dir = entry_folder(name_at(i));
        // `last` starts out empty, which is also the folder of a top-level entry. Without the
        // check for empty dirs, such an entry coming first would read a slot that does not exist.
        if (!index.dirs.empty() && dir == last) {
            ++index.dirs[last_at].second;
            continue;
        }
        auto it = seen.find(dir);
        if (it == seen.end()) {
            index.dirs.emplace_back(std::string(dir), 0);
            it = seen.emplace(dir, index.dirs.size() - 1).first;  // views into the caller's names
        }
        last = dir;
        last_at = it->second;
        ++index.dirs[last_at].second;
    }
    return index;
}

FolderTreeModel rows_from_names(const ArchiveFolderIndex& index, std::string_view current, std::string root_label) {
    const std::vector<std::string> segments = split_segments(current);
    const std::size_t l = segments.size();
    const std::size_t start = first_level(l);
    std::vector<std::string> prefix(l + 1);
    // prefix[k] is the folder whose children level k lists: for "a/b" these are "", "a" and "a/b".
    for (std::size_t k = 1; k <= l; ++k) prefix[k] = k == 1 ? segments[0] : prefix[k - 1] + "/" + segments[k - 1];

    std::vector<std::unordered_map<std::string_view, std::uint64_t>> tables(l + 1);
    // A folder's entries count toward the child they lie under at each level shown. With 2 entries
    // in "a/b" and 3 in "a/b/c", the child b of "a" gets 5. The table keys view the names in
    // `index`.
    for (const auto& [dir, n] : index.dirs)
        for (std::size_t k = start; k <= l; ++k)
            if (const auto child = child_segment(dir, prefix[k])) tables[k][*child] += n;

    std::vector<std::vector<std::string>> listings(l + 1);
    // Unlike rows_from_listings, a chain name with no entries under it is not added, so nothing
    // below that name is emitted.
    for (std::size_t k = start; k <= l; ++k) {
        listings[k].reserve(tables[k].size());
        for (const auto& [name, n] : tables[k]) listings[k].emplace_back(name);
        sort_names(listings[k]);
    }

    Assembled a = assemble(std::move(root_label), listings, segments);
    FolderTreeModel model;
    model.targets.reserve(a.rows.size());
    for (std::size_t i = 0; i < a.rows.size(); ++i) {
        const RowOrigin& o = a.origins[i];
        switch (o.kind) {
            case RowOrigin::Kind::Root:
                a.rows[i].count = index.total;
                model.targets.push_back(TreeTarget::archive(""));
                break;
            case RowOrigin::Kind::Gap:
                model.targets.push_back(std::nullopt);
                break;
            case RowOrigin::Kind::Entry: {
                const std::string& name = listings[o.level][o.index];
                const auto it = tables[o.level].find(name);
                if (it != tables[o.level].end()) a.rows[i].count = it->second;
                model.targets.push_back(
                    TreeTarget::archive(prefix[o.level].empty() ? name : prefix[o.level] + "/" + name));
                break;
            }
        }
    }
    model.rows = std::move(a.rows);
    return model;
}

// Builds an index for this one call; a caller that shows several folders of one archive can keep
// an index and avoid the recount.
FolderTreeModel rows_from_names(std::span<const std::string> names, std::string_view current, std::string root_label) {
    const auto index = ArchiveFolderIndex::build(names.size(), [&](std::size_t i) { return std::string_view(names[i]); });
    return rows_from_names(index, current, std::move(root_label));
}

}  // namespace kz::engine::folder_tree

/*
 * Keeps folder nodes keyed by path and flattens them into rows for display. No listing is read
 * here: a folder is expanded first, unlisted_expanded names it as still to list, and the caller
 * hands the listing back through set_children, after which its children get rows. Nodes appear on
 * first touch and are not removed, so a folded folder still has its listing when it opens again.
 */
#include "engine/folder_tree/fs_tree.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "common/path_parts.h"
#include "source/name_order.h"

namespace kz::engine::fs_tree {
namespace {

using folder_tree::FolderCounts;

std::string key_of(const std::filesystem::path& p) { return FolderCounts::key_of(p); }

// The bytes after the last slash, used for sorting instead of the lossy display name. Without a
// slash, adding 1 to npos wraps to 0 and the whole path is returned. The view points into `p` and
// must not outlive it.
std::string_view raw_name(const std::filesystem::path& p) {
    const std::string_view s = p.native();
    return s.substr(s.rfind('/') + 1);
}

}  // namespace

std::string display_name(const std::filesystem::path& path) { return folder_tree::name_of(path); }

FsTree::FsTree(std::filesystem::path root, bool show_archives)
    : root_(std::move(root)), show_archives_(show_archives) {
    node_at(root_).expanded = true;
}

// Adds a folded, unlisted node when the folder has none; readers go through node(), which adds
// nothing.
FsTree::Node& FsTree::node_at(const std::filesystem::path& folder) { return nodes_[key_of(folder)]; }

const FsTree::Node* FsTree::node(const std::filesystem::path& folder) const {
    const auto it = nodes_.find(key_of(folder));
    return it == nodes_.end() ? nullptr : &it->second;
}

void FsTree::set_current(const std::filesystem::path& folder) {
    current_ = folder;
    changed = true;
    std::vector<std::filesystem::path> way{root_};
    if (!same_path(folder, root_)) {
        const auto rel = path_below(folder, root_);
        // Outside the root there is no way to expand, so the expansions stay as they were, though
        // the folder is already stored as current.
        if (!rel) return;
        for (std::string_view part : path_components(std::string_view(*rel)))
            way.push_back(way.back() / std::filesystem::path(std::string(part)));
    }
    // With root /a, a move from /a/b/c to /a/d makes the way /a, /a/d, so /a/b and /a/b/c fold
    // unless pinned. The folding loop only edits existing nodes; new ones are added after it,
    // because an insertion could invalidate the iteration.
    std::unordered_set<std::string> on_way;
    for (const auto& p : way) on_way.insert(key_of(p));
    const std::string root_key = key_of(root_);
    for (auto& [key, n] : nodes_)
        if (key != root_key && n.expanded && !n.pinned && !on_way.contains(key)) n.expanded = false;
    for (const auto& p : way) node_at(p).expanded = true;
}

void FsTree::set_children(const std::filesystem::path& folder, std::vector<DiskTarget> children) {
    if (children.size() > 1) {
        std::vector<source::NameKey> keys;
        keys.reserve(children.size());
        for (const auto& c : children) keys.emplace_back(raw_name(c.path));
        // Sorts positions, not the targets, because the comparison still reads the paths; the
        // targets move only once the order is fixed.
        std::vector<std::size_t> order(children.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (keys[a].lower != keys[b].lower) return keys[a].lower < keys[b].lower;
            return children[a].path.native() < children[b].path.native();
        });
        std::vector<DiskTarget> sorted;
        sorted.reserve(children.size());
        for (std::size_t i : order) sorted.push_back(std::move(children[i]));
        children = std::move(sorted);
    }
    node_at(folder).children = std::move(children);
    changed = true;
}

void FsTree::push_dir_rows(const std::filesystem::path& folder, std::uint32_t depth, std::vector<FsTreeRow>& out,
                           const folder_tree::FolderCounts* counts) const {
    const Node* n = node(folder);
    FsTreeRow row;
    row.count = n && n->count ? n->count : counts ? counts->count_of(folder) : std::nullopt;
    row.path = folder;
    row.name = display_name(folder);
    row.depth = depth;
    row.expanded = n && n->expanded;
    const bool listed = n && n->children;
    row.loading = row.expanded && !listed;
    // Until the listing arrives the row claims to have children, so it can be expanded; an empty
    // listing takes that back.
    row.has_children = !listed || !n->children->empty();
    row.current = current_ && same_path(*current_, folder);
    out.push_back(std::move(row));
    if (!n || !n->expanded || !listed) return;
    for (const DiskTarget& child : *n->children) {
        if (child.kind == DiskTarget::Kind::Folder) {
            push_dir_rows(child.path, depth + 1, out, counts);
            continue;
        }
        FsTreeRow a;
        a.path = child.path;
        a.name = display_name(child.path);
        a.depth = depth + 1;
        a.is_archive = true;
        out.push_back(std::move(a));
    }
}

std::vector<FsTreeRow> FsTree::rows(const folder_tree::FolderCounts* counts) const {
    std::vector<FsTreeRow> out;
    push_dir_rows(root_, 0, out, counts);
    return out;
}

void FsTree::collect_unlisted(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out) const {
    const Node* n = node(folder);
    if (!n || !n->expanded) return;
    // The walk cannot go deeper here, since the children are not known yet. An expanded folder
    // under a folded one is not reached either, and is asked for once its parent opens.
    if (!n->children) {
        out.push_back(folder);
        return;
    }
    for (const DiskTarget& child : *n->children)
        if (child.kind == DiskTarget::Kind::Folder) collect_unlisted(child.path, out);
}

std::vector<std::filesystem::path> FsTree::unlisted_expanded() const {
    std::vector<std::filesystem::path> out;
    collect_unlisted(root_, out);
    return out;
}

bool FsTree::extend_root_up() {
    const auto parent = path_parent(root_);
    if (!parent || parent->empty() || same_path(*parent, root_)) return false;
    // The old root keeps its node and listing, but gets a row only through the new root's listing.
    // From now on set_current may fold it like other nodes.
    node_at(*parent).expanded = true;
    root_ = *parent;
    changed = true;
    return true;
}

void FsTree::toggle(const std::filesystem::path& folder) {
    Node& n = node_at(folder);
    n.expanded = !n.expanded;
    // Opening by hand protects the folder from the folding in set_current. Folding by hand clears
    // the pin, so a later way through the folder expands it again.
    n.pinned = n.expanded;
    changed = true;
}

void FsTree::set_count(const std::filesystem::path& folder, std::optional<std::uint64_t> count) {
    // `changed` stays as it is, since a count reveals no folder to list.
    node_at(folder).count = count;
}

// Searches the listings of folded folders too, so the cost grows with everything listed so far.
bool FsTree::is_archive_row(const std::filesystem::path& path) const {
    for (const auto& [key, n] : nodes_) {
        if (!n.children) continue;
        for (const DiskTarget& c : *n.children)
            if (c.kind == DiskTarget::Kind::Archive && same_path(c.path, path)) return true;
    }
    return false;
}

}  // namespace kz::engine::fs_tree

#pragma once
// The disk folder tree beside the viewer: folders under a root, which of them are expanded and
// listed, and the folder of the displayed item. The folder-tree work fills in the model; the engine
// keeps one while the folder-tree panel is open.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace kz::engine::fs_tree {

// One visible folder of the tree, flattened in display order.
struct FsTreeRow {
    std::string name;
    std::filesystem::path path;
    std::optional<std::uint64_t> count;  // items in the folder, once counted
    std::uint32_t depth = 0;
    bool current = false;
    bool has_children = false;
    bool expanded = false;
    bool loading = false;
    bool is_archive = false;
};

class FsTree {
public:
    explicit FsTree(std::filesystem::path root, bool show_archives = true)
        : root_(std::move(root)), show_archives_(show_archives) {}

    const std::filesystem::path& root() const { return root_; }
    bool show_archives() const { return show_archives_; }

private:
    std::filesystem::path root_;
    bool show_archives_ = true;
};

// The listing threads of one tree and the folders already asked for.
struct FsTreeIo {
    std::set<std::filesystem::path> requested;
    bool outstanding() const { return false; }
};

}  // namespace kz::engine::fs_tree

namespace kz::engine::folder_tree {

// The folder-tree worker: a sibling-folder search or a background walk for the HUD tree.
struct TreeIo {
    std::filesystem::path started_from;
    bool running() const { return false; }
};

}  // namespace kz::engine::folder_tree

#pragma once
// The disk folder tree beside the viewer: folders under a root, which of them are expanded and
// listed, and the folder of the displayed item. The engine keeps one while the shell's folder-tree
// panel is open, lists expanded folders on the tree workers and stores the listings as they arrive.
// Folders are told apart by their components, as bytes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/channel.h"
#include "engine/folder_tree/model.h"

namespace kz::engine::fs_tree {

using folder_tree::DiskTarget;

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

// The last component as text (invalid UTF-8 replaced), or the whole path when it has none.
std::string display_name(const std::filesystem::path& path);

class FsTree {
public:
    struct Node {
        std::optional<std::uint64_t> count;
        std::optional<std::vector<DiskTarget>> children;  // absent until listed
        bool expanded = false;
        bool pinned = false;  // expanded or collapsed by hand
    };

    // The root node is expanded, not pinned, not listed.
    explicit FsTree(std::filesystem::path root, bool show_archives = false);

    const std::filesystem::path& root() const { return root_; }
    bool show_archives() const { return show_archives_; }
    const std::optional<std::filesystem::path>& current() const { return current_; }

    // Expands the way from the root to `folder` and folds automatic expansions off it.
    void set_current(const std::filesystem::path& folder);
    // Stores a folder's listing, sorted by display name.
    void set_children(const std::filesystem::path& folder, std::vector<DiskTarget> children);
    // The row of `folder` and, when it is expanded, its children's rows depth-first.
    // Folders without a count of their own take it from `counts`.
    void push_dir_rows(const std::filesystem::path& folder, std::uint32_t depth, std::vector<FsTreeRow>& out,
                       const folder_tree::FolderCounts* counts = nullptr) const;
    std::vector<FsTreeRow> rows(const folder_tree::FolderCounts* counts = nullptr) const;
    // Makes the root's parent the root; false when it has none.
    [[nodiscard]] bool extend_root_up();
    // Flips a folder's expansion by hand.
    void toggle(const std::filesystem::path& folder);
    void set_count(const std::filesystem::path& folder, std::optional<std::uint64_t> count);
    bool is_archive_row(const std::filesystem::path& path) const;
    const Node* node(const std::filesystem::path& folder) const;

    // The expanded folders not listed yet that a row shows, in row order; walks only expanded nodes.
    std::vector<std::filesystem::path> unlisted_expanded() const;
    // Set by every change that can show a folder still to list; the engine clears it once it asked.
    bool changed = true;

private:
    Node& node_at(const std::filesystem::path& folder);
    void collect_unlisted(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out) const;

    std::filesystem::path root_;
    std::optional<std::filesystem::path> current_;
    std::unordered_map<std::string, Node> nodes_;  // by FolderCounts::key_of
    bool show_archives_ = false;
};

// A listing that arrived: a folder and its children.
struct Listing {
    std::filesystem::path folder;
    std::vector<DiskTarget> children;
};

// The listing channel of one tree and the folders whose listing is under way. Dropping it closes the
// channel: listings still queued for it are skipped, running ones end unheard.
struct FsTreeIo {
    FsTreeIo() {
        auto [tx, rx] = channel<Listing>();
        sender = std::move(tx);
        receiver = std::move(rx);
    }
    Sender<Listing> sender;
    Receiver<Listing> receiver;
    std::set<std::string> in_flight;  // by FolderCounts::key_of
    std::chrono::steady_clock::time_point last_asked{};  // engine time of the latest listing asked for
    bool outstanding() const { return !in_flight.empty(); }
};

}  // namespace kz::engine::fs_tree

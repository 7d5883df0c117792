#pragma once
// The folder tree's model: plain functions (no engine state, no threads) that turn a disk listing, the
// folders of the playlist or the entry names of an archive into the panel's rows, and for each row what
// activating it opens. Folder names are bytes: they are listed, joined and compared as the file system
// gives them and turned into text only for the row's name.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hud/tree_panel.h"

namespace kz::engine::folder_tree {

// What activating a row opens: a disk folder, or a folder inside the open archive (an entry-name
// prefix without a trailing "/"; empty for the archive's top level).
struct TreeTarget {
    enum class Kind : std::uint8_t { Folder = 0, ArchiveFolder = 1 };
    Kind kind = Kind::Folder;
    std::filesystem::path folder;  // Folder
    std::string prefix;            // ArchiveFolder

    static TreeTarget disk(std::filesystem::path path) { return {Kind::Folder, std::move(path), {}}; }
    static TreeTarget archive(std::string prefix) { return {Kind::ArchiveFolder, {}, std::move(prefix)}; }
    friend bool operator==(const TreeTarget&, const TreeTarget&) = default;
};

// One child of a disk folder: a subfolder, or an archive file the viewer can open.
struct DiskTarget {
    enum class Kind : std::uint8_t { Folder = 0, Archive = 1 };
    Kind kind = Kind::Folder;
    std::filesystem::path path;
    friend bool operator==(const DiskTarget&, const DiskTarget&) = default;
};

struct FolderTreeModel {
    std::vector<hud::TreeRow> rows;
    std::vector<std::optional<TreeTarget>> targets;  // one per row; none for rows that open nothing

    // Puts the up row (the folder above the tree) on top.
    void push_up(std::string name, std::filesystem::path target);
};

// The folder of every item counted up to the opened folder: each folder's count covers its whole
// subtree. Keys are the folders' components joined with "/", as bytes. It grows item by item as a scan
// appends, and keeps, for each counted folder, the names of its counted subfolders.
class FolderCounts {
public:
    explicit FolderCounts(const std::filesystem::path& root);

    // Counts one item at `item_path` (a file path); items outside the opened folder count nowhere.
    void add_item(const std::filesystem::path& item_path);
    std::optional<std::uint64_t> count_of(const std::filesystem::path& folder) const;
    // The counted subfolders of a folder, as raw names (unsorted).
    std::span<const std::string> children_of(const std::filesystem::path& folder) const;
    std::size_t folders() const { return counts_.size(); }

    // A folder's key: its components joined with "/" (the root alone is "/").
    static std::string key_of(const std::filesystem::path& folder);

private:
    std::string root_key_;
    std::unordered_map<std::string, std::uint64_t> counts_;
    std::unordered_map<std::string, std::vector<std::string>> children_;
};
using SharedCounts = std::shared_ptr<const FolderCounts>;

// Where a row came from while the rows are assembled.
struct RowOrigin {
    enum class Kind : std::uint8_t { Root = 0, Gap = 1, Entry = 2 };
    Kind kind = Kind::Root;
    std::uint32_t level = 0;  // Entry: the listing
    std::uint32_t index = 0;  // Entry: the position in it
};

struct Assembled {
    std::vector<hud::TreeRow> rows;
    std::vector<RowOrigin> origins;
};

// Names compare by their lower-case forms (full Unicode lowercasing, invalid UTF-8 replaced), then by
// those texts, then by their bytes. Sorts in place.
void sort_names(std::vector<std::string>& names);
bool name_less(std::string_view a, std::string_view b);

// The last component as text (invalid UTF-8 replaced); the whole path as text when it has none.
std::string name_of(const std::filesystem::path& path);

// The visible subfolders (and, with include_archives, the archive files) of a folder, in name order.
// Hidden entries, entries whose own type cannot be read, symbolic links and other files are skipped; a
// folder that cannot be listed gives nothing.
std::vector<DiskTarget> dir_children(const std::filesystem::path& folder, bool include_archives);
// The raw names of the visible subfolders (unsorted); nothing when the folder cannot be listed.
std::vector<std::string> subdirs(const std::filesystem::path& folder);

// The first name below `prefix` in the entry folder `dir`; none when dir is not strictly below it.
std::optional<std::string_view> child_segment(std::string_view dir, std::string_view prefix);
// An item's folder relative to the opened folder ("A/B"; empty directly in it), or its whole parent
// when it lies outside. Bytes, for signatures.
std::string folder_identity(const std::filesystem::path& item_path, const std::filesystem::path& root);

// The base row, a "…" row for elided levels, and depth-first the branch to the current folder.
Assembled assemble(std::string root_label, const std::vector<std::vector<std::string>>& listings,
                   const std::vector<std::string>& chain);

// Lists one level of a disk or path-list tree: the raw subfolder names of a folder.
using LevelLister = std::function<std::vector<std::string>(const std::filesystem::path& folder)>;

// The tree around `current` under the opened folder `root`, each level listed by `list`. With a
// cancel flag, a set flag seen between levels gives none.
std::optional<FolderTreeModel> rows_from_listings(const std::filesystem::path& root,
                                                  const std::filesystem::path& current, const FolderCounts* counts,
                                                  const LevelLister& list,
                                                  const std::atomic<bool>* cancel = nullptr);
// The tree listed from the disk (a background thread's work).
std::optional<FolderTreeModel> rows_from_disk(const std::filesystem::path& root, const std::filesystem::path& current,
                                              const FolderCounts* counts, const std::atomic<bool>* cancel = nullptr);
// The immediate tree from the counted folders alone; it never reads the disk.
FolderTreeModel rows_from_paths(const std::filesystem::path& root, const std::filesystem::path& current,
                                const FolderCounts& counts);

// The folders of an archive's entry names, made once per source: each distinct entry folder with the
// number of entries directly in it, in first-seen order.
struct ArchiveFolderIndex {
    std::vector<std::pair<std::string, std::uint64_t>> dirs;
    std::uint64_t total = 0;

    static ArchiveFolderIndex build(std::size_t count, const std::function<std::string_view(std::size_t)>& name_at);
};
// The entry folder of a name: the text before its last "/", empty when none.
std::string_view entry_folder(std::string_view name);

// The archive tree around the entry folder `current` ("comics/vol1"), rooted at a row named `root_label`.
FolderTreeModel rows_from_names(const ArchiveFolderIndex& index, std::string_view current, std::string root_label);
FolderTreeModel rows_from_names(std::span<const std::string> names, std::string_view current, std::string root_label);

}  // namespace kz::engine::folder_tree

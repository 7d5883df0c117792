#pragma once
// The folder tree's engine state beside the content group (owned by folder_tree/*.cpp; the view reads
// the panel's hit rectangles for the pointer's shape): the row tree on show, the tree workers, the
// counts and archive folder caches, and the folder the last parent step opened.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/contract.h"
#include "engine/folder_tree/model.h"
#include "engine/folder_tree/workers.h"
#include "hud/tree_panel.h"
#include "source/item_source.h"

namespace kz::engine::folder_tree {

// The row tree on show. The HUD drawer keeps the bitmap's hit rectangles (panel pixels) and its margin
// from the surface's top-left corner; the shell drawer keeps only rows and targets.
struct ShownTree {
    std::optional<hud::TreeHit> hover;
    std::vector<hud::TreeHitRect> hits;
    std::vector<std::optional<TreeTarget>> targets;
    std::vector<hud::TreeRow> rows;
    Instant built_at{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t margin = 0;
    std::int32_t page = 0;

    // The first line whose rectangle, moved by the margin, holds the point (edges included).
    std::optional<hud::TreeHit> hit_at(float px, float py) const;
};

// Where the HUD draws the tree and how big: the margin from the surface's top-left corner, the height
// the rows may take, the padding and the text size, all in surface pixels.
struct TreeGeometry {
    std::uint32_t margin = 0;
    std::int32_t avail = 1;
    std::uint32_t pad = 2;
    float size = 8.0f;
};
// `applied`: the surface size last applied to the renderer, if any; `height`: the surface's height.
TreeGeometry tree_geometry(std::optional<std::pair<std::uint32_t, std::uint32_t>> applied, std::uint32_t height,
                           float scale);

// The counts of the current list, kept while the list only grows.
struct CountsCache {
    std::filesystem::path root;
    std::size_t items = 0;
    std::uint64_t content_gen = 0;
    std::shared_ptr<FolderCounts> counts;
};

// The folders of the open archive's entry names, made once per source.
struct ArchiveIndexCache {
    std::weak_ptr<const source::ItemSource> source;
    ArchiveFolderIndex index;
};

struct TreeState {
    std::unique_ptr<TreePool> pool;  // started with the first job
    std::optional<CountsCache> counts;
    std::optional<ArchiveIndexCache> archive_index;
    std::optional<std::filesystem::path> parent_walk;  // the folder the last parent step opened
    TreePool& workers() {
        if (!pool) pool = std::make_unique<TreePool>();
        return *pool;
    }
};

}  // namespace kz::engine::folder_tree

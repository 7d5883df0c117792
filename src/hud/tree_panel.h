#pragma once
// The folder tree panel's rows and what a click on it hits. The folder tree code builds the rows;
// `Hud::render_tree` draws a window of them and answers the hit rectangles, which the engine keeps
// to turn clicks and hovers back into rows.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hud/canvas.h"

namespace kz::hud {

struct TreeRow {
    std::optional<std::uint64_t> count;  // shown in a pill left of the row
    std::string name;
    std::uint32_t depth = 0;   // indentation level
    std::uint8_t open = 0;     // 1: on the path to the current folder (open-folder icon)
    bool current = false;      // the current folder: semibold, highlighted, the window centres on it
    bool placeholder = false;  // stands for elided levels: dim, no icon, no hit
    bool up = false;           // the parent folder: the up icon
};

// What a line of the panel stands for: a row (by its index in the input list) or one of the two
// more-lines that page the window.
struct TreeHit {
    enum class Kind : std::uint8_t { Row = 0, MoreAbove = 1, MoreBelow = 2 };
    Kind kind = Kind::Row;
    std::uint32_t row = 0;  // Row only

    static TreeHit row_at(std::uint32_t index) { return {Kind::Row, index}; }
    static TreeHit more_above() { return {Kind::MoreAbove, 0}; }
    static TreeHit more_below() { return {Kind::MoreBelow, 0}; }
    // The same case, and for rows the same index.
    friend bool operator==(const TreeHit& a, const TreeHit& b) {
        return a.kind == b.kind && (a.kind != Kind::Row || a.row == b.row);
    }
};

struct TreeHitRect {
    TreeHit hit;
    std::array<std::uint32_t, 4> rect{};  // x, y, width, height in panel pixels
};

struct TreePanel {
    Canvas canvas;
    std::vector<TreeHitRect> hits;
};

// The rows shown when a list of n rows meets a panel of cap lines: the first shown row and how many
// are shown (all of them when they fit, else cap - 2 between the two more-lines).
struct TreeWindow {
    std::size_t start = 0;
    std::size_t shown = 0;
};
TreeWindow tree_window(std::size_t n, std::size_t current, std::int64_t cap, std::int32_t page);

}  // namespace kz::hud

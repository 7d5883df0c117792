// The folder tree panel: a window of rows around the current folder with paging more-lines, folder
// icons, count pills and hit rectangles.
#include "hud/tree_panel.h"

#include <algorithm>

#include "hud/hud.h"

namespace kz::hud {

TreeWindow tree_window(std::size_t n, std::size_t current, std::int64_t cap, std::int32_t page) {
    if (static_cast<std::int64_t>(n) <= cap) return {0, n};
    const auto win = static_cast<std::int64_t>(cap - 2);
    const auto count = static_cast<std::int64_t>(n);
    const std::int64_t s0 = std::min(std::max(static_cast<std::int64_t>(current) - win / 2, std::int64_t{0}), count - win);
    const std::int64_t s1 = s0 + win * page;
    const std::int64_t start = s1 < 0 ? 0 : std::min(s1, count - win);
    return {static_cast<std::size_t>(start), static_cast<std::size_t>(win)};
}

std::optional<TreePanel> Hud::render_tree(std::span<const TreeRow>, std::uint32_t, Rgba, std::int32_t, std::int32_t,
                                          std::optional<TreeHit>, float) const {
    return std::nullopt;
}

}  // namespace kz::hud

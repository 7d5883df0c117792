// The row tree on show: stored for the shell's panel, or drawn by the HUD into the renderer's tree
// layer with the hit rectangles kept for hovers and clicks; and opening what a row stands for.

#include <algorithm>
#include <cmath>

#include "engine/app_core.h"

namespace kz::engine {

namespace folder_tree {

std::optional<hud::TreeHit> ShownTree::hit_at(float px, float py) const {
    const auto m = static_cast<float>(margin);
    for (const auto& h : hits) {
        const auto [x, y, w, hh] = h.rect;
        const float left = m + static_cast<float>(x), top = m + static_cast<float>(y);
        // Lines that touch share an edge, and a point on it goes to the earlier one.
        if (px >= left && px <= left + static_cast<float>(w) && py >= top && py <= top + static_cast<float>(hh))
            return h.hit;
    }
    return std::nullopt;
}

TreeGeometry tree_geometry(std::optional<std::pair<std::uint32_t, std::uint32_t>> applied, std::uint32_t height,
                           float scale) {
    // The margin is 1.5% of the shorter side, but at least 10 pixels times the scale. For
    // 1920x1080 at scale 1 that is 16.2, rounded to 16, which leaves 1080 - 32 = 1048 for the
    // rows; at scale 2 the minimum of 20 wins.
    const float base = applied ? 0.015f * static_cast<float>(std::min(applied->first, applied->second)) : 12.0f;
    TreeGeometry g;
    g.margin = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(std::max(base, 10.0f * scale))), 1);
    // Computed in signed numbers so that a surface lower than its two margins gives 1 instead of
    // wrapping around.
    g.avail = std::max<std::int32_t>(static_cast<std::int32_t>(height) - 2 * static_cast<std::int32_t>(g.margin), 1);
    g.pad = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(7.0f * scale)), 2);
    g.size = std::max(15.0f * scale, 8.0f);
    return g;
}

}  // namespace folder_tree

void AppCore::push_folder_tree(std::vector<hud::TreeRow> rows, std::vector<std::optional<folder_tree::TreeTarget>> targets,
                               std::int32_t page, std::optional<hud::TreeHit> hover) {
    // Without hit rectangles, update_tree_hover and folder_tree_click leave this tree alone; its
    // rows are opened through tree_activate.
    if (panels.shell_side_panels) {
        folder_tree::ShownTree shown;
        shown.targets = std::move(targets);
        shown.rows = std::move(rows);
        shown.built_at = now();
        content.tree_panel = std::move(shown);
        effects.push(CoreEffect::PanelsChanged{});
        return;
    }
    const auto g = folder_tree::tree_geometry(surface.known, surface.height, surface.scale);
    if (!panels.hud) return;
    auto drawn = panels.hud->render_tree(rows, g.pad, panels.hud->theme().bg, g.avail, page, hover, g.size);
    if (!drawn) return;
    // Keep clear of the HUD's info line: a panel that would reach across it is drawn again shorter.
    if (const auto [lw, lh] = panels.info_line_size; panels.info_line_drawn && lw != 0) {
        // Works out where the info line starts for its alignment, to see whether the two overlap
        // sideways. With a surface 1000 wide, a centred line of 300 starts at 350; at margin 15
        // and gap 6, a tree 320 wide reaches 341 and stays whole, while one 340 wide reaches 361
        // and is shortened.
        const float w = static_cast<float>(surface.width), line_w = static_cast<float>(lw);
        const float margin = static_cast<float>(g.margin);
        float x0 = margin;
        if (prefs.settings.info_line_align == InfoLineAlign::Center) x0 = std::max((w - line_w) * 0.5f, 0.0f);
        if (prefs.settings.info_line_align == InfoLineAlign::Right) x0 = std::max(w - margin - line_w, 0.0f);
        const float gap = 6.0f * surface.scale;
        const float right = margin + static_cast<float>(drawn->canvas.width) + gap;
        const auto cut = static_cast<std::int32_t>(lh) + static_cast<std::int32_t>(std::lround(gap));
        if (x0 < right && x0 + line_w + gap > margin && cut != 0) {
            // The height lost is the line's height plus the gap. If the second drawing fails, the
            // first one is kept.
            const std::int32_t shorter = std::max(g.avail - cut, 1);
            if (auto again = panels.hud->render_tree(rows, g.pad, panels.hud->theme().bg, shorter, page, hover, g.size))
                drawn = std::move(again);
        }
    }
    if (surface.renderer)
        surface.renderer->set_tree(render::OverlayBitmap{drawn->canvas.rgba, drawn->canvas.width, drawn->canvas.height},
                                   g.margin);
    folder_tree::ShownTree shown;
    shown.hover = hover;
    shown.hits = std::move(drawn->hits);
    shown.targets = std::move(targets);
    shown.rows = std::move(rows);
    shown.built_at = now();
    shown.width = drawn->canvas.width;
    shown.height = drawn->canvas.height;
    // Must be the margin handed to the renderer above, because hit_at adds it to every rectangle;
    // another value would shift hovers and clicks away from the drawn rows.
    shown.margin = g.margin;
    shown.page = page;
    content.tree_panel = std::move(shown);
    draw();
}

void AppCore::drop_tree_panel() {
    if (surface.renderer) surface.renderer->set_tree(std::nullopt, 0);
    // Forgetting the signature makes refresh_folder_tree build the tree anew once the panel is
    // open again.
    panels.last_folder_sig.reset();
    content.tree_panel.reset();
    draw();
}

void AppCore::update_tree_hover() {
    auto& shown = content.tree_panel;
    std::optional<hud::TreeHit> hover;
    if (input.pointer && panels.left_open && shown && !shown->hits.empty()) {
        const auto hit = shown->hit_at(input.pointer->first, input.pointer->second);
        if (hit && hit->kind == hud::TreeHit::Kind::Row) {
            // A row that opens nothing gets no highlight, while the paging lines always do.
            if (hit->row < shown->targets.size() && shown->targets[hit->row]) hover = hit;
        } else {
            hover = hit;
        }
    }
    // An unchanged hover ends here, so a pointer moving within one row causes no redraw.
    if (!shown || shown->hover == hover) return;
    // push_folder_tree replaces the stored tree, so rows and targets are moved out first and
    // handed back with the same page; only the highlight changes.
    auto rows = std::move(shown->rows);
    auto targets = std::move(shown->targets);
    const std::int32_t page = shown->page;
    shown.reset();
    push_folder_tree(std::move(rows), std::move(targets), page, hover);
}

void AppCore::open_tree_target(const folder_tree::TreeTarget& target) {
    if (target.kind == folder_tree::TreeTarget::Kind::Folder) {
        open_dir_at(target.folder, std::nullopt);
        return;
    }
    // An empty prefix leads back to the whole archive.
    rescope_archive(target.prefix);
}

bool AppCore::folder_tree_click() {
    auto& shown = content.tree_panel;
    // The result tells the caller whether the tree took the click; false also covers a row that
    // opens nothing.
    if (!input.pointer || !panels.left_open || !shown || shown->hits.empty()) return false;
    const auto hit = shown->hit_at(input.pointer->first, input.pointer->second);
    if (!hit) return false;
    if (hit->kind == hud::TreeHit::Kind::Row) {
        if (hit->row >= shown->targets.size() || !shown->targets[hit->row]) return false;
        // A copy, because opening the target may replace the tree that holds it while it is still
        // being read.
        const folder_tree::TreeTarget target = *shown->targets[hit->row];
        open_tree_target(target);
        return true;
    }
    // Any hit that is neither a row nor MoreAbove pages forward.
    const std::int32_t page = shown->page + (hit->kind == hud::TreeHit::Kind::MoreAbove ? -1 : 1);
    auto rows = std::move(shown->rows);
    auto targets = std::move(shown->targets);
    shown.reset();
    push_folder_tree(std::move(rows), std::move(targets), page, std::nullopt);
    // The new page was drawn without a highlight, so the line now under the resting pointer is
    // looked up again.
    update_tree_hover();
    return true;
}

void AppCore::tree_activate(std::size_t row) {
    const auto& shown = content.tree_panel;
    // The row number comes from outside and may belong to a tree since replaced, so it is checked
    // against the current targets.
    if (!shown || row >= shown->targets.size() || !shown->targets[row]) return;
    const folder_tree::TreeTarget target = *shown->targets[row];
    open_tree_target(target);
}

}  // namespace kz::engine

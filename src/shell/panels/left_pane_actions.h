#pragma once
// What the left pane (folder tree, thumbnail strip, breadcrumb bar) asks of the core model: the row
// and item commands, each of which wakes the frame pump and leaves the effects to the next frame,
// and the per-item getters a thumbnail cell reads afresh every time it is painted. Rows and items
// are named by index and folders by native path bytes, never by a shown (lossy) name. The core model
// implements it; tests give a fake. GUI thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <QImage>

namespace kz::shell {

// One thumbnail cell's facts as the core has them now.
struct ThumbCellInfo {
    std::string name;
    std::uint8_t badge = 0;     // 0 none, 1 video, 2 live photo, else a frame stack
    std::uint8_t rotation = 0;  // quarter turns clockwise
    bool failed = false;
    bool archive = false;
};

class LeftPaneActions {
public:
    virtual ~LeftPaneActions() = default;

    virtual void menu_action(std::string_view id) = 0;
    // A side panel's resize handle is hovered or left.
    virtual void resize_cursor(bool on) = 0;

    // The folder tree's rows and the breadcrumb's crumbs.
    virtual void tree_activate(std::size_t row) = 0;
    virtual void tree_toggle(std::size_t row) = 0;
    virtual void open_tree_folder(std::string_view path) = 0;

    // The thumbnail strip.
    virtual ThumbCellInfo thumb_cell(std::size_t item) = 0;
    // The item's current thumbnail, null while the core has none.
    virtual QImage thumb_image(std::size_t item) = 0;
    // The built-in archive door artwork, null when the core has none.
    virtual QImage door_artwork() = 0;
    virtual void thumb_click(std::size_t item) = 0;
    virtual void thumbs_set_viewport(std::size_t first_visible, std::size_t last_visible, std::size_t first_prefetch,
                                     std::size_t last_prefetch) = 0;
    virtual void thumbs_user_scrolled() = 0;
    virtual void thumbs_scroll_done(std::uint64_t generation) = 0;
};

}  // namespace kz::shell

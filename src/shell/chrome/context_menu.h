#pragma once
// The canvas's context menu: the core decides whether there is one and sends six flags; the shell
// builds the items, each carrying a core action id, and sends the chosen id back as a menu action.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QMenu;
class QWidget;

namespace kz::shell {

struct ContextMenuFlags {
    bool has_image = false;
    bool has_motion = false;
    bool can_reveal = false;
    bool fullscreen = false;
    bool compare_pinned = false;
    bool compare_pinned_here = false;
};

// One item, or a separator when `action` is empty.
struct ContextMenuItem {
    std::string action;
    std::string title;
    bool operator==(const ContextMenuItem&) const = default;
};

// The items in order; empty when there is no image.
std::vector<ContextMenuItem> context_menu_items(const ContextMenuFlags& flags);

// A menu of those items whose choice calls `on_action` with the item's action id.
QMenu* build_context_menu(const std::vector<ContextMenuItem>& items, std::function<void(const std::string&)> on_action,
                          QWidget* parent);

}  // namespace kz::shell

/*
 * Turns the flags for the canvas's state into an ordered list of items, and that list into a
 * QMenu. The two steps share only ContextMenuItem, so choosing the items involves no widgets. An
 * empty list still yields a menu, one without entries, so a caller that wants none must test the
 * list first.
 */
#include "shell/chrome/context_menu.h"
#include "shell/label_text.h"

#include <QMenu>

namespace kz::shell {

std::vector<ContextMenuItem> context_menu_items(const ContextMenuFlags& f) {
    if (!f.has_image) return {};
    const ContextMenuItem separator{};
    std::vector<ContextMenuItem> items = {
        {"next", "Next"},
        {"prev", "Previous"},
        {"random", "Random"},
        {"random_prev", "Previous Random"},
        separator,
        {"rotate_ccw", "Rotate Left"},
        {"rotate_cw", "Rotate Right"},
        separator,
        {"compare_pin", f.compare_pinned_here ? "Unpin from Compare" : "Pin for Compare"},
    };
    // The two flags differ when the pin is on another image: compare_pinned is then true and
    // compare_pinned_here false, which gives "Pin for Compare" followed by "Compare with Pinned".
    if (f.compare_pinned) items.push_back({"compare_toggle", "Compare with Pinned"});
    if (f.has_motion) items.push_back({"play_pause", "Play/Pause"});
    items.insert(items.end(), {
                                  separator,
                                  {"slideshow", "Start/Stop Slideshow"},
                                  separator,
                                  {"copy", "Copy Image"},
                                  {"copy_path", "Copy File Path"},
                                  {"copy_image_details", "Copy Image Details"},
                                  {"copy_text", "Copy Text from Image"},
                                  separator,
                                  {"describe", "Describe Image"},
                                  {"ask_image", "Ask About Image\u2026"},
                                  {"copy_description", "Copy AI Description"},
                              });
    if (f.can_reveal) items.push_back({"reveal", "Show in File Manager"});
    items.push_back(separator);
    items.push_back({"fullscreen", f.fullscreen ? "Exit Quick Full Screen" : "Enter Quick Full Screen"});
    return items;
}

QMenu* build_context_menu(const std::vector<ContextMenuItem>& items, std::function<void(const std::string&)> on_action,
                          QWidget* parent) {
    auto* menu = new QMenu(parent);
    for (const ContextMenuItem& item : items) {
        if (item.action.empty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(label_text(item.title));
        // The id is captured by value, since `items` belongs to the caller and may be gone when
        // the user chooses.
        QObject::connect(action, &QAction::triggered, menu, [on_action, id = item.action] { on_action(id); });
    }
    return menu;
}

}  // namespace kz::shell

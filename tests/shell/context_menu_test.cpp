/*
 * Checks the image context menu in two stages: context_menu_items() turns a set of flags into a
 * plain list of items, and build_context_menu() turns such a list into a QMenu that passes the
 * chosen item's id to a callback. The first stage is compared as ids and titles, with no widget
 * involved. The second is checked by triggering an action. The last test follows an ampersand
 * through label_text(), a menu item and a group title.
 */
#include "shell/chrome/context_menu.h"
#include "shell/label_text.h"
#include "shell/settings/settings_widgets.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeySequence>
#include <QMenu>
#include <memory>

namespace kz::shell {
namespace {

// An item with an empty action is written as "-", so the comparison covers the grouping as well as
// the order.
std::vector<std::string> actions(const std::vector<ContextMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.action.empty() ? "-" : i.action);
    return out;
}

// An absent action gives an empty title, so a missing item fails the comparison instead of
// crashing the test.
std::string title_of(const std::vector<ContextMenuItem>& items, std::string_view action) {
    for (const auto& i : items)
        if (i.action == action) return i.title;
    return "";
}

TEST(ContextMenu, NoImageNoMenu) { EXPECT_TRUE(context_menu_items({}).empty()); }

TEST(ContextMenu, OptionalItemsFollowTheirFlags) {
    const auto plain = context_menu_items({.has_image = true});
    EXPECT_EQ(actions(plain),
              (std::vector<std::string>{"next", "prev", "random", "random_prev", "-", "rotate_ccw", "rotate_cw", "-",
                                        "compare_pin", "-", "slideshow", "-", "copy", "copy_path",
                                        "copy_image_details", "copy_text", "-", "describe", "ask_image",
                                        "copy_description", "-", "fullscreen"}));
    EXPECT_EQ(title_of(plain, "compare_pin"), "Pin for Compare");
    EXPECT_EQ(title_of(plain, "fullscreen"), "Enter Quick Full Screen");

    const auto pinned_elsewhere = context_menu_items({.has_image = true, .compare_pinned = true});
    EXPECT_EQ(title_of(pinned_elsewhere, "compare_pin"), "Pin for Compare");
    EXPECT_EQ(title_of(pinned_elsewhere, "compare_toggle"), "Compare with Pinned");

    // Sets all six flags by position. The pin and full screen items change their titles without
    // adding entries; play_pause and reveal are among the three extra ones.
    const auto full = context_menu_items({true, true, true, true, true, true});
    EXPECT_EQ(title_of(full, "compare_pin"), "Unpin from Compare");
    EXPECT_EQ(title_of(full, "play_pause"), "Play/Pause");
    EXPECT_EQ(title_of(full, "reveal"), "Show in File Manager");
    EXPECT_EQ(title_of(full, "fullscreen"), "Exit Quick Full Screen");
    EXPECT_EQ(full.size(), plain.size() + 3);
}

TEST(ContextMenu, ChoosingAnItemSendsItsActionId) {
    std::vector<std::string> sent;
    // Built without a parent, so no widget would delete the menu; the unique_ptr does.
    std::unique_ptr<QMenu> menu(
        build_context_menu(context_menu_items({.has_image = true}), [&](const std::string& id) { sent.push_back(id); },
                           nullptr));
    QAction* rotate = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == "Rotate Right") rotate = a;
    ASSERT_NE(rotate, nullptr);
    rotate->trigger();
    EXPECT_EQ(sent, std::vector<std::string>{"rotate_cw"});
}

// Texts from files and the core keep their "&" on menu items, buttons and group titles: it is shown,
// never taken as the mark of an access key.
TEST(LabelText, AnAmpersandIsShownNotAnAccessKey) {
    const QString shown = QString::fromUtf8("Undo Delete Tom & Jerry.jpg");
    EXPECT_EQ(label_text(std::string_view("Undo Delete Tom & Jerry.jpg")), "Undo Delete Tom && Jerry.jpg");
    // Each "&" is doubled, even in text that already has a pair: three become six.
    EXPECT_EQ(label_text(QStringLiteral("a && b &")), "a &&&& b &&");
    std::unique_ptr<QMenu> menu(build_context_menu({{"reveal", shown.toStdString()}}, [](const std::string&) {}, nullptr));
    ASSERT_EQ(menu->actions().size(), 1);
    const QString text = menu->actions().front()->text();
    EXPECT_TRUE(QKeySequence::mnemonic(text).isEmpty()) << text.toStdString();
    // Undoing the doubling must give back the exact file name, so nothing else in the text was
    // changed.
    EXPECT_EQ(QString(text).replace("&&", "&"), shown);
    QFormLayout* form = nullptr;
    std::unique_ptr<QGroupBox> box(form_section(QStringLiteral("Layout & Color"), &form, nullptr));
    EXPECT_TRUE(QKeySequence::mnemonic(box->title()).isEmpty()) << box->title().toStdString();
}

}  // namespace
}  // namespace kz::shell

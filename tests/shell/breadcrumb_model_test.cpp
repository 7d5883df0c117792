#include "shell/panels/breadcrumb_model.h"

#include <gtest/gtest.h>

namespace kz::shell {
namespace {

using folder_breadcrumb::crumbs;
using folder_breadcrumb::is_interactive;

TEST(BreadcrumbModel, CutsAbsolutePathsIntoCrumbsRootFirst) {
    const struct {
        const char* what;
        std::string path;
        std::vector<Crumb> expect;
    } cases[] = {
        {"the root alone", "/", {{"/", "/"}}},
        {"a top-level folder", "/Users", {{"/", "/"}, {"Users", "/Users"}}},
        {"a nested folder",
         "/Users/ann/Pictures",
         {{"/", "/"}, {"Users", "/Users"}, {"ann", "/Users/ann"}, {"Pictures", "/Users/ann/Pictures"}}},
        {"doubled, leading and trailing separators", "//a//b/", {{"/", "/"}, {"a", "/a"}, {"b", "/a/b"}}},
        {"a trailing separator", "/home/ann/", {{"/", "/"}, {"home", "/home"}, {"ann", "/home/ann"}}},
        {"a relative path", "photos/2024", {}},
        {"an empty path", "", {}},
        // Latin-1 "Gärten" (0xE4 alone is not UTF-8): the bytes come back as they went in.
        {"a component that is not UTF-8",
         "/srv/G\xE4rten/x",
         {{"/", "/"}, {"srv", "/srv"}, {"G\xE4rten", "/srv/G\xE4rten"}, {"x", "/srv/G\xE4rten/x"}}},
        {"a component holding a newline", "/a/b\nc", {{"/", "/"}, {"a", "/a"}, {"b\nc", "/a/b\nc"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(crumbs(c.path), c.expect);
    }
}

TEST(BreadcrumbModel, TheRootTopLevelFoldersAndMountPointsAreNotClickable) {
    const struct {
        std::string path;
        bool clickable;
    } cases[] = {
        {"/", false},
        {"", false},
        {"/Users", false},
        {"/Users/ann", true},
        {"/Volumes", false},
        {"/Volumes/Backup", false},
        {"/Volumes/Backup/2024", true},
        {"/volumes/Backup", true},  // the mount rules are case-sensitive
        {"//Volumes//Backup//", false},
        {"/mnt/usb", false},
        {"/mnt/usb/DCIM", true},
        {"/media/ann", false},
        {"/media/ann/CARD", false},
        {"/media/ann/CARD/DCIM", true},
        {"/run/media", false},
        {"/run/media/ann", false},
        {"/run/media/ann/CARD", false},
        {"/run/media/ann/CARD/DCIM", true},
        {"/run/user", true},  // only /run/media holds mounts
        {"/home/ann/G\xE4rten", true},
        {"Users/ann", true},  // the bar passes only crumb paths; a relative one is judged by its parts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_interactive(c.path), c.clickable);
    }
    // Every crumb of a path: the root and the top level never, deeper ones by the rules above.
    std::vector<bool> clickable;
    for (const Crumb& crumb : crumbs("/run/media/ann/CARD/DCIM")) clickable.push_back(is_interactive(crumb.path));
    EXPECT_EQ(clickable, (std::vector<bool>{false, false, false, false, false, true}));
}

}  // namespace
}  // namespace kz::shell

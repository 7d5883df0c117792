/*
 * Table-driven checks of two steps: turning a request to open something into a plan plus an
 * optional cursor path, and turning such a cursor path into an index into a list of paths. The
 * first table compares both halves of what plan returns, and the second looks up cursors in one
 * fixed list with resolve_cursor. The paths are literals and no test creates files, so the
 * expected results rest on the text of the paths.
 */
#include "core/open_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace kz::open {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(OpenPlan, TurnsEachRequestIntoItsPlan) {
    const struct {
        const char* what;
        OpenSource source;
        OpenPlan expect;
        // Set in the rows where a single file is widened to its folder, so that the requested file
        // can still be found in the wider list.
        std::optional<std::filesystem::path> cursor;
    } cases[] = {
        {"nothing", {OpenSource::Nothing{}}, {OpenPlan::Files{}}, std::nullopt},
        {"one file opens its folder", {OpenSource::Files{{"a/b.jpg"}}}, {OpenPlan::Folders{{"a"}, false}}, "a/b.jpg"},
        {"a file at the root", {OpenSource::Files{{"/b.jpg"}}}, {OpenPlan::Folders{{"/"}, false}}, "/b.jpg"},
        {"doubled separators", {OpenSource::Files{{"a//b.jpg"}}}, {OpenPlan::Folders{{"a"}, false}}, "a//b.jpg"},
        {"a bare name has no parent", {OpenSource::Files{{"b.jpg"}}}, {OpenPlan::Files{{"b.jpg"}}}, std::nullopt},
        {"the root has no parent", {OpenSource::Files{{"/"}}}, {OpenPlan::Files{{"/"}}}, std::nullopt},
        {"several files",
         {OpenSource::Files{{"a/b.jpg", "c.png"}}},
         {OpenPlan::Files{{"a/b.jpg", "c.png"}}},
         std::nullopt},
        {"no files", {OpenSource::Files{}}, {OpenPlan::Files{}}, std::nullopt},
        {"a folder is scanned recursively",
         {OpenSource::Folder{"/pics"}},
         {OpenPlan::Folders{{"/pics"}, true}},
         std::nullopt},
        {"an archive", {OpenSource::Archive{"x.cbz"}}, {OpenPlan::Archive{"x.cbz"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlannedOpen got = plan(c.source);
        EXPECT_EQ(got.cursor, c.cursor);
        // This has to stop the test on a mismatch, because the std::get calls on c.expect.what
        // below throw std::bad_variant_access when the two variants hold different alternatives.
        ASSERT_EQ(got.plan.what.index(), c.expect.what.index());
        if (auto* files = std::get_if<OpenPlan::Files>(&got.plan.what)) {
            EXPECT_EQ(files->paths, std::get<OpenPlan::Files>(c.expect.what).paths);
        } else if (auto* folders = std::get_if<OpenPlan::Folders>(&got.plan.what)) {
            EXPECT_EQ(folders->folders, std::get<OpenPlan::Folders>(c.expect.what).folders);
            EXPECT_EQ(folders->recursive, std::get<OpenPlan::Folders>(c.expect.what).recursive);
        } else {
            EXPECT_EQ(std::get<OpenPlan::Archive>(got.plan.what).path, std::get<OpenPlan::Archive>(c.expect.what).path);
        }
    }
}

TEST(OpenPlan, ResolvesTheCursorByPathComponents) {
    // "/p/b.jpg" sits at 1 and 2 to show that the first match wins. No row of the table asks for
    // "/p/a.jpg", so an expected 0 there means the fallback and not a match.
    const Paths paths{"/p/a.jpg", "/p/b.jpg", "/p/b.jpg", "./c.jpg", "d/e.jpg"};
    const struct {
        const char* what;
        std::optional<std::filesystem::path> cursor;
        // Doubled or trailing separators and inner dots are ignored, so "/p/./b.jpg" gives 1. A
        // leading dot and dot-dot do count, so "c.jpg" misses "./c.jpg" and falls back to 0.
        std::size_t expect;
    } cases[] = {
        {"no cursor", std::nullopt, 0},
        {"exact path, first of two", "/p/b.jpg", 1},
        {"doubled separator", "/p//b.jpg", 1},
        {"dot component", "/p/./b.jpg", 1},
        {"trailing separator", "/p/b.jpg/", 1},
        {"leading dot counts", "c.jpg", 0},
        {"leading dot matches itself", "./c.jpg", 3},
        {"relative path", "d/./e.jpg", 4},
        {"dot-dot counts", "/p/../p/b.jpg", 0},
        {"missing", "/p/z.jpg", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(resolve_cursor(paths, c.cursor), c.expect);
    }
    // An empty list gives 0 as well, which is not a valid index there, so the result needs a
    // length check before use.
    EXPECT_EQ(resolve_cursor({}, std::filesystem::path("/p/a.jpg")), 0u);
}

}  // namespace
}  // namespace kz::open

/*
 * Checks helpers that split and compare paths purely as text, with no file system access.
 * Splitting into components ignores repeated slashes and inner dots, and the path comparison and
 * the below-a-root test give the results that component-wise matching would.
 */
#include "common/path_parts.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

TEST(PathParts, ComponentsNamesStemsAndParents) {
    using Parts = std::vector<std::string_view>;
    EXPECT_EQ(path_components("/a//b/./c/"), (Parts{"/", "a", "b", "c"}));
    // A leading "." and any ".." are kept: removing "a/.." could change the meaning when a is a
    // symbolic link.
    EXPECT_EQ(path_components("./a/../b"), (Parts{".", "a", "..", "b"}));
    EXPECT_EQ(path_components(""), Parts{});
    EXPECT_TRUE(same_path("/p//x.jpg", "/p/./x.jpg"));
    EXPECT_FALSE(same_path("p/x.jpg", "/p/x.jpg"));

    // An empty value and no value differ. "photo." has an empty extension while README has none,
    // and x.jpg has an empty parent while "/" has none. A leading dot alone starts no extension,
    // so .jpg is all stem.
    const struct {
        const char* path;
        std::optional<std::string_view> name, stem, ext;
        std::optional<std::filesystem::path> parent;
    } cases[] = {
        {"/d/photo.tar.gz", "photo.tar.gz", "photo.tar", "gz", "/d"},
        {"x.jpg", "x.jpg", "x", "jpg", ""},
        {".jpg", ".jpg", ".jpg", std::nullopt, ""},
        {"d/photo.", "photo.", "photo", "", "d"},
        {"d/README", "README", "README", std::nullopt, "d"},
        {"/", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"d/..", std::nullopt, std::nullopt, std::nullopt, "d"},
        {"/a", "a", "a", std::nullopt, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_file_name(c.path), c.name);
        EXPECT_EQ(path_file_stem(c.path), c.stem);
        EXPECT_EQ(path_extension(c.path), c.ext);
        EXPECT_EQ(path_parent(c.path), c.parent);
    }
}

TEST(PathParts, PathBelowARoot) {
    const struct {
        const char* path;
        const char* root;
        std::optional<std::string> below;
    } cases[] = {
        {"/a/b/c.jpg", "/a", "b/c.jpg"},
        {"/a//b/./c.jpg", "/a/", "b/c.jpg"},
        {"/a/b", "/a/b", std::nullopt},  // the root itself is not below it
        {"/ab/c", "/a", std::nullopt},   // a shared prefix of bytes is not a shared folder
        {"/x/c", "/a", std::nullopt},
        {"/a/\xff.jpg", "/a", "\xff.jpg"},  // bytes kept as they are
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " under " + c.root);
        // The result is the rest rebuilt from components: "/a//b/./c.jpg" under "/a/" gives
        // "b/c.jpg".
        EXPECT_EQ(path_below(c.path, c.root), c.below);
    }
}

}  // namespace
}  // namespace kz

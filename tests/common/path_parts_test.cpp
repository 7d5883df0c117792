#include "common/path_parts.h"

#include <gtest/gtest.h>

#include "common/utf8_lossy.h"

namespace kz {
namespace {

TEST(PathParts, ComponentsNamesStemsAndParents) {
    using Parts = std::vector<std::string_view>;
    EXPECT_EQ(path_components("/a//b/./c/"), (Parts{"/", "a", "b", "c"}));
    EXPECT_EQ(path_components("./a/../b"), (Parts{".", "a", "..", "b"}));
    EXPECT_EQ(path_components(""), Parts{});
    EXPECT_TRUE(same_path("/p//x.jpg", "/p/./x.jpg"));
    EXPECT_FALSE(same_path("p/x.jpg", "/p/x.jpg"));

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

TEST(Utf8Lossy, ReplacesEachBrokenSequenceOnce) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"caf\xE9", "caf\xEF\xBF\xBD"},                       // a Latin-1 byte
        {"\xE2\x82", "\xEF\xBF\xBD"},                         // a truncated 3-byte sequence: one replacement
        {"\xE2\x82x", "\xEF\xBF\xBDx"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // an overlong form: each byte replaced
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(utf8_lossy(c.in), c.out);
    }
}

}  // namespace
}  // namespace kz

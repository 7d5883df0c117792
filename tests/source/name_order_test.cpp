/*
 * Checks the viewer's sort order at three levels: single names, whole paths, and the directory
 * walk that must yield files in that order by itself. Names compare by their lower-case form first
 * and by their text on a tie, and the files of a folder come before its subfolders. sort_paths and
 * the sorted walk are each held against a stable sort with ci_path_cmp, so the comparison is the
 * reference for both.
 */
#include "source/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "source/dir_walk.h"
#include "temp_tree.h"

namespace kz::source {
namespace {

TEST(NameOrder, NamesCompareCaseInsensitivelyThenByText) {
    // Each row is in strictly increasing order.
    const std::vector<std::vector<std::string>> rows = {
        {"A.jpg", "a.jpg", "B.jpg", "b.jpg"},
        {"a.jpg", "a1.jpg", "a_.jpg"},  // byte order of the lower-case forms: '.' < '1' < '_'
        {"f.jpg", "\xC3\x89t\xC3\xA9.jpg", "\xC3\xA9t\xC3\xA9.jpg"},  // é sorts after f; Été before été
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // ΣΑ and σα lower-case alike; the text decides
        {"Z.jpg", "\xC3\x84.jpg"},                 // Ä lower-cases to ä, which is past z in UTF-8 order
    };
    for (const auto& row : rows) {
        // Each neighbouring pair is compared both ways round, so a comparison that gave the same
        // sign in both directions would fail.
        for (std::size_t i = 0; i + 1 < row.size(); ++i) {
            SCOPED_TRACE(row[i] + " < " + row[i + 1]);
            EXPECT_TRUE(scan::ci_name_cmp(row[i], row[i + 1]) < 0);
            EXPECT_TRUE(scan::ci_name_cmp(row[i + 1], row[i]) > 0);
        }
    }
    EXPECT_TRUE(scan::ci_name_cmp("same", "same") == 0);
    EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87") << "full mapping: İ lower-cases to i and a combining dot";
    // Invalid bytes become U+FFFD, which sorts after every ASCII name.
    EXPECT_TRUE(scan::ci_name_cmp("\xFF.jpg", "z.jpg") > 0);
}

TEST(NameOrder, FilesOfAFolderComeBeforeItsSubfolders) {
    std::vector<std::filesystem::path> paths = {"/r/0/z.jpg", "/r/b.JPG",     "/r/a.png",
                                                "/r/A.png",   "/r/0/a/y.png", "/r/zz.png"};
    std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return scan::ci_path_cmp(a, b) < 0; });
    EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"/r/A.png", "/r/a.png", "/r/b.JPG", "/r/zz.png", "/r/0/z.jpg",
                                                         "/r/0/a/y.png"}));
    // A "." component does not count. Below, a folder comes before what it contains, and "/"
    // (0x2F) comes before 'r'.
    EXPECT_TRUE(scan::ci_path_cmp("/r/./a.png", "/r/a.png") == 0);
    EXPECT_TRUE(scan::ci_path_cmp("/r", "/r/a.png") < 0);
    EXPECT_TRUE(scan::ci_path_cmp("/abs/a.png", "rel/a.png") < 0) << "the root's text is \"/\"";
}

// Sorting makes each path's key once; the order is ci_path_cmp's, ties kept in place.
TEST(NameOrder, SortPathsMatchesTheComparison) {
    std::vector<std::filesystem::path> paths;
    const char* parts[] = {"a", "B", "\xc3\x84", "\xc3\xa4", "z.jpg", "Z.JPG", "x", "\xff"};
    // The fixed seed gives the same 400 paths on each run. Unsigned arithmetic wraps by
    // definition, so the generator cannot overflow.
    unsigned seed = 7;
    for (int i = 0; i < 400; ++i) {
        std::string p = "/r";
        // After the shift at most 16 bits are left, so the value stays non-negative as an int and
        // the depth is 1 to 3.
        const int depth = 1 + static_cast<int>((seed = seed * 1103515245 + 12345) >> 16) % 3;
        for (int d = 0; d < depth; ++d) p += std::string("/") + parts[((seed = seed * 1103515245 + 12345) >> 16) % 8];
        paths.emplace_back(p);
    }
    auto expected = paths;
    // The stable sort is the reference: paths that compare equal keep their input order, and
    // sort_paths has to do the same.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return scan::ci_path_cmp(a, b) < 0; });
    scan::sort_paths(paths);
    EXPECT_EQ(paths, expected);

    std::vector<std::filesystem::path> small = {"b.JPG", "A.png", "a.png", "0/z.jpg"};
    scan::sort_paths(small);
    EXPECT_EQ(small, (std::vector<std::filesystem::path>{"A.png", "a.png", "b.JPG", "0/z.jpg"}));
}

TEST(DirWalk, SortedWalkMatchesThePathOrder) {
    kz::testing::TempTree t;
    for (const char* f : {"b.JPG", "A.png", "a.png", "0/z.jpg", "0/a/y.png", ".cache/x.png", "\xFF.png"}) t.file(f);
    t.link("link.png", t.root() / "a.png");
    std::vector<std::filesystem::path> files, all;
    walk_dir(t.root(), true, WalkOrder::Sorted, [&](const WalkEntry& e) {
        all.push_back(e.path);
        // `all` takes folders too, while `files` takes only what the walk reports as a file, which
        // leaves out link.png.
        if (e.is_file) files.push_back(std::filesystem::relative(e.path, t.root()));
        return true;
    });
    EXPECT_EQ(all.front(), t.root()) << "the folder itself first";
    EXPECT_EQ(files, (std::vector<std::filesystem::path>{"A.png", "a.png", "b.JPG", "\xFF.png", ".cache/x.png",
                                                         "0/z.jpg", "0/a/y.png"}));
    auto sorted = files;
    // Sorting the walk's output again must change nothing. A scan can then send items as it meets
    // them without moving earlier ones.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return scan::ci_path_cmp(a, b) < 0; });
    EXPECT_EQ(sorted, files);
}

}  // namespace
}  // namespace kz::source

// Resolving a plan at once: file lists kept in order and filtered, folders walked and sorted together,
// archive plans opened synchronously with failures degraded to an empty result.
#include "core/open_resolution.h"

#include <gtest/gtest.h>

#include "../source/temp_tree.h"
#include "../source/zip_writer.h"

namespace kz::scan {
namespace {

// Reads the names back by index, so comparing the vector checks the order of the items as well as
// which ones were kept.
std::vector<std::string> names(const source::Resolved& r) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < r.source->len(); ++i) out.emplace_back(r.source->name(i));
    return out;
}

TEST(OpenResolution, FileListKeepsWantedFilesInOrder) {
    open::OpenPlan plan{open::OpenPlan::Files{{"/p/a.txt", "/p/b.jpg", "/q/c.png"}}};
    // "/p/a.txt" is dropped, which moves b.jpg to index 0. The root is "/p" even though c.png lies
    // in "/q", and scan_root stays unset because a file list names no folder to walk.
    auto r = resolve_playlist(plan, std::nullopt, false);
    EXPECT_EQ(names(r), (std::vector<std::string>{"b.jpg", "c.png"}));
    EXPECT_EQ(r.root, "/p");
    EXPECT_FALSE(r.scan_root);
    EXPECT_EQ(r.start, 0u);

    // A bare name has an empty parent path and an empty list has no file to take a parent from, so
    // both fall back to ".".
    auto bare = resolve_playlist(open::OpenPlan{open::OpenPlan::Files{{"x.jpg"}}}, std::nullopt, false);
    EXPECT_EQ(bare.root, ".");
    auto none = resolve_playlist(open::OpenPlan{open::OpenPlan::Files{}}, std::nullopt, false);
    EXPECT_EQ(none.root, ".");

    // The MOV next to a HEIC with the same stem gets no entry of its own.
    auto live = resolve_playlist(open::OpenPlan{open::OpenPlan::Files{{"/p/IMG_1.HEIC", "/p/IMG_1.MOV"}}},
                                 std::nullopt, false);
    EXPECT_EQ(names(live), (std::vector<std::string>{"IMG_1.HEIC"}));
}

TEST(OpenResolution, FoldersAreSortedAsOneList) {
    testing::TempTree t;
    t.file("one/b.jpg");
    t.file("one/notes.txt");
    t.file("two/A.png");
    t.file("two/c.jpg");
    const auto one = t.root() / "one";
    open::OpenPlan plan{open::OpenPlan::Folders{{one, t.root() / "two"}, true}};
    auto r = resolve_playlist(plan, t.root() / "two/c.jpg", false);
    // Four files were created and notes.txt is left out. The check must stop the test on failure,
    // since r.start is used as an index below.
    ASSERT_EQ(r.source->len(), 3u);
    EXPECT_EQ(r.root, one);
    EXPECT_EQ(r.scan_root, one);
    EXPECT_TRUE(r.recursive);
    // Looks up the path at r.start instead of fixing a number, so the check holds wherever the
    // sort puts c.jpg.
    EXPECT_EQ(*r.source->path(r.start), t.root() / "two/c.jpg");

    // With no folder in the plan there is nothing to use as root or scan_root, but the recursive
    // flag still comes through from the plan.
    auto empty = resolve_source(open::OpenPlan{open::OpenPlan::Folders{{}, true}}, false, nullptr);
    EXPECT_TRUE(empty.paths.empty());
    EXPECT_EQ(empty.root, ".");
    EXPECT_FALSE(empty.scan_root);
    EXPECT_TRUE(empty.recursive);
}

TEST(OpenResolution, ArchiveThatFailsGivesEmptyAndOneLine) {
    testing::TempTree t;
    const auto locked = t.file("locked.zip", testing::ZipWriter::build({{.name = "a.jpg", .data = "img",
                                                                         .crypt = testing::ZipItem::Crypt::Ae2,
                                                                         .password = "pw"}}));
    ::testing::internal::CaptureStderr();
    // Nothing in this call supplies the password, so the open fails. Capturing stderr around this
    // call alone lets the exact comparison prove that one line is printed and no more.
    auto r = resolve_playlist(open::OpenPlan{open::OpenPlan::Archive{locked}}, std::nullopt, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vorla Viewer: This archive is password protected.\n");
    EXPECT_TRUE(r.source->is_empty());
    EXPECT_EQ(r.root, ".");

    // The same kind of plan with an unencrypted entry yields that entry, so the empty result above
    // comes from the failed open and not from archive plans as such.
    const auto opened = resolve_playlist(open::OpenPlan{open::OpenPlan::Archive{
                                             t.file("ok.cbz", testing::ZipWriter::build({{.name = "a.jpg", .data = "i"}}))}},
                                         std::nullopt, false);
    EXPECT_EQ(opened.source->len(), 1u);
}

TEST(OpenResolution, ScanDisplayName) {
    // The name is the last path component. "/" has no such component, so it gets the same fallback
    // as an empty argument.
    EXPECT_EQ(dir_scan::scan_display_name({"/Users/x/Pictures"}), "Pictures");
    EXPECT_EQ(dir_scan::scan_display_name({}), "folder");
    EXPECT_EQ(dir_scan::scan_display_name({"/"}), "folder");
}

}  // namespace
}  // namespace kz::scan

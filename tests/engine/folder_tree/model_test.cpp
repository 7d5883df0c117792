#include "engine/folder_tree/model.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>

#include "../../source/temp_tree.h"

namespace kz::engine::folder_tree {
namespace {

namespace fs = std::filesystem;

// A row as "depth name" with markers: * current, + open, ^ up, ~ placeholder, (n) count.
std::string show(const hud::TreeRow& r) {
    std::string s = std::to_string(r.depth) + " " + r.name;
    if (r.current) s += "*";
    if (r.open) s += "+";
    if (r.up) s += "^";
    if (r.placeholder) s += "~";
    if (r.count) s += "(" + std::to_string(*r.count) + ")";
    return s;
}

std::vector<std::string> show(const FolderTreeModel& m) {
    std::vector<std::string> out;
    for (const auto& r : m.rows) out.push_back(show(r));
    return out;
}

std::string target_text(const std::optional<TreeTarget>& t) {
    if (!t) return "-";
    return t->kind == TreeTarget::Kind::Folder ? t->folder.native() : "@" + t->prefix;
}

// A disk that exists only as a map from folder to its subfolder names.
LevelLister fake_disk(std::map<std::string, std::vector<std::string>> dirs) {
    return [dirs = std::move(dirs)](const fs::path& folder) {
        const auto it = dirs.find(folder.native());
        return it == dirs.end() ? std::vector<std::string>{} : it->second;
    };
}

TEST(FolderTreeModel, ChainOfOneAndOfThree) {
    const auto disk = fake_disk({{"/home", {"P", "Q"}},
                                 {"/home/P", {"U", "T", "S"}},
                                 {"/home/P/T", {"b", "a"}},
                                 {"/home/P/T/a", {"b", "c"}},
                                 {"/home/P/T/a/b", {"z"}}});
    // U = 1: the folder above the opened one is the base, the opened folder's children follow it.
    auto m = *rows_from_listings("/home/P/T", "/home/P/T", nullptr, disk);
    EXPECT_EQ(show(m), (std::vector<std::string>{"0 home^", "0 P+", "1 S", "1 T*+", "2 a", "2 b", "1 U"}));
    std::vector<std::string> targets;
    for (const auto& t : m.targets) targets.push_back(target_text(t));
    EXPECT_EQ(targets, (std::vector<std::string>{"/home", "/home/P", "/home/P/S", "/home/P/T", "/home/P/T/a",
                                                 "/home/P/T/b", "/home/P/U"}));

    // U = 3: the branch down to the current folder, every sibling collapsed.
    m = *rows_from_listings("/home/P/T", "/home/P/T/a/b", nullptr, disk);
    EXPECT_EQ(show(m), (std::vector<std::string>{"0 home^", "0 P+", "1 S", "1 T+", "2 a+", "3 b*+", "4 z", "3 c",
                                                 "2 b", "1 U"}));

    // A current folder outside the opened folder becomes its own top.
    m = *rows_from_listings("/home/P/T", "/home/Q", nullptr, disk);
    EXPECT_EQ(show(m), (std::vector<std::string>{"0 /^", "0 home+", "1 P", "1 Q*+"}));
}

TEST(FolderTreeModel, DeepChainsElideTheirUpperLevels) {
    std::map<std::string, std::vector<std::string>> dirs;
    std::string path = "/r";
    for (char c : std::string("abcdef")) {
        dirs[path] = {std::string(1, c), "zz"};
        path += "/" + std::string(1, c);
    }
    const auto disk = fake_disk(dirs);
    std::size_t listed = 0;
    LevelLister counting = [&](const fs::path& f) {
        ++listed;
        return disk(f);
    };
    // Chain r, a, b, c, d (5 names): no gap, levels 0 to 5 listed.
    auto m = *rows_from_listings("/r", "/r/a/b/c/d", nullptr, counting);
    EXPECT_EQ(listed, 6u);
    EXPECT_EQ(show(m.rows[0]), "0 /+");  // the base: "/" has no up row
    EXPECT_EQ(show(m.rows[1]), "1 r+");

    // Chain r, a, b, c, d, e (6 names): the gap row, then level 2 at depth 2; five levels listed.
    listed = 0;
    m = *rows_from_listings("/r", "/r/a/b/c/d/e", nullptr, counting);
    EXPECT_EQ(listed, 5u);
    ASSERT_GE(m.rows.size(), 3u);
    EXPECT_EQ(show(m.rows[0]), "0 /+");
    EXPECT_EQ(show(m.rows[1]), "1 \u2026~");
    EXPECT_FALSE(m.targets[1]);
    EXPECT_EQ(show(m.rows[2]), "2 b+");
    EXPECT_EQ(target_text(m.targets[2]), "/r/a/b");
    EXPECT_EQ(show(m.rows.back()), "2 zz");

    // Thirty levels deep: still five listings.
    std::string deep = "/r";
    for (int i = 0; i < 30; ++i) deep += "/d" + std::to_string(i);
    listed = 0;
    m = *rows_from_listings("/r", deep, nullptr, counting);
    EXPECT_EQ(listed, 5u);
    EXPECT_TRUE(m.rows.back().current);
    EXPECT_EQ(m.rows.back().name, "d29");
}

TEST(FolderTreeModel, FileSystemRootAndHiddenOrUnreadableFoldersOnThePath) {
    // The opened folder is "/": no up row, the root's own text as label.
    auto m = *rows_from_listings("/", "/", nullptr, fake_disk({{"/", {"usr", "home"}}}));
    EXPECT_EQ(show(m), (std::vector<std::string>{"0 /*+", "1 home", "1 usr"}));
    EXPECT_EQ(target_text(m.targets[0]), "/");

    // A hidden (or unreadable) folder on the path is not listed but is still shown; siblings are as listed.
    m = *rows_from_listings("/r", "/r/.x", nullptr, fake_disk({{"/r", {"b"}}}));
    EXPECT_EQ(show(m), (std::vector<std::string>{"0 /+", "1 r+", "2 .x*+", "2 b"}));
    EXPECT_EQ(target_text(m.targets[2]), "/r/.x");
}

TEST(FolderTreeModel, NamesAreBytesOnlyTheirTextIsShown) {
    // Two folders whose names differ only in invalid bytes look alike but are not confused: only the
    // one on the path is open, and each target keeps its own bytes.
    const std::string bad1 = "caf\xe9", bad2 = "caf\xe8";
    const auto disk = fake_disk({{"/r", {bad2, bad1}}});
    const auto m = *rows_from_listings("/r", "/r/" + bad1, nullptr, disk);
    ASSERT_EQ(m.rows.size(), 4u);
    int open = 0;
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(m.rows[i].name, "caf\uFFFD");
        if (m.rows[i].open) {
            ++open;
            EXPECT_EQ(target_text(m.targets[i]), "/r/" + bad1);
        } else {
            EXPECT_EQ(target_text(m.targets[i]), "/r/" + bad2);
        }
    }
    EXPECT_EQ(open, 1);
}

TEST(FolderTreeModel, NameOrder) {
    std::vector<std::string> names{"b", "B", "a", "A", "\xc3\x89t\xc3\xa9", "e", "z"};
    sort_names(names);
    // Lower-case forms compare as bytes: "été" (0xC3...) after "z".
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "B", "b", "e", "z", "\xc3\x89t\xc3\xa9"}));
    // Equal texts after replacement still sort, by their bytes.
    names = {"x\xff", "x\xfe"};
    sort_names(names);
    EXPECT_EQ(names, (std::vector<std::string>{"x\xfe", "x\xff"}));
    EXPECT_EQ(name_of("/a/b"), "b");
    EXPECT_EQ(name_of("/"), "/");
    EXPECT_EQ(name_of("/a/\xff"), "\uFFFD");
}

TEST(FolderTreeModel, ChildSegmentAndFolderIdentity) {
    struct Case {
        std::string dir, prefix;
        std::optional<std::string> child;
    };
    for (const Case& c : std::vector<Case>{{"a/b/c", "a", "b"},
                                           {"a/b/c", "", "a"},
                                           {"a/b/c", "a/b/c", std::nullopt},
                                           {"ab/c", "a", std::nullopt},
                                           {"", "", std::nullopt},
                                           {"a", "", "a"}}) {
        SCOPED_TRACE(c.dir + " under " + c.prefix);
        const auto got = child_segment(c.dir, c.prefix);
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.child);
    }
    EXPECT_EQ(folder_identity("/root/A/B/img.jpg", "/root"), "A/B");
    EXPECT_EQ(folder_identity("/root/img.jpg", "/root"), "");
    EXPECT_EQ(folder_identity("/other/x.jpg", "/root"), "/other");
    EXPECT_EQ(folder_identity("/root/\xff/x.jpg", "/root"), "\xff");
}

TEST(FolderTreeModel, CountsAndThePathListTree) {
    FolderCounts counts("/home/P/T");
    for (const char* p : {"/home/P/T/1.jpg", "/home/P/T/a/1.jpg", "/home/P/T/a/b/1.jpg", "/home/P/T/a/b/2.jpg",
                          "/home/P/T/c/1.jpg", "/elsewhere/x.jpg"})
        counts.add_item(p);
    EXPECT_EQ(counts.count_of("/home/P/T"), 5u);
    EXPECT_EQ(counts.count_of("/home/P/T/a"), 3u);
    EXPECT_EQ(counts.count_of("/home/P/T//a/b/"), 2u);  // keys are components
    EXPECT_EQ(counts.count_of("/home/P"), std::nullopt);
    EXPECT_EQ(counts.count_of("/elsewhere"), std::nullopt);

    // The path-list tree knows only folders that hold items: T is the only entry at depth 1.
    auto m = rows_from_paths("/home/P/T", "/home/P/T", counts);
    EXPECT_EQ(show(m), (std::vector<std::string>{"0 home^", "0 P+", "1 T*+(5)", "2 a(3)", "2 c(1)"}));
    m = rows_from_paths("/home/P/T", "/home/P/T/a", counts);
    EXPECT_EQ(show(m), (std::vector<std::string>{"0 home^", "0 P+", "1 T+(5)", "2 a*+(3)", "3 b(2)", "2 c(1)"}));

    // Counted under "/": every folder up to the root.
    FolderCounts at_root("/");
    at_root.add_item("/x/y/1.jpg");
    EXPECT_EQ(at_root.count_of("/"), 1u);
    EXPECT_EQ(at_root.count_of("/x"), 1u);
    ASSERT_EQ(at_root.children_of("/").size(), 1u);
    EXPECT_EQ(at_root.children_of("/")[0], "x");
}

TEST(FolderTreeModel, ArchiveTrees) {
    const std::vector<std::string> names{"x/1.jpg", "x/y/2.jpg", "z.jpg"};
    auto m = rows_from_names(names, "x/y", "book.zip");
    EXPECT_EQ(show(m), (std::vector<std::string>{"0 book.zip+(3)", "1 x+(2)", "2 y*+(1)"}));
    std::vector<std::string> targets;
    for (const auto& t : m.targets) targets.push_back(target_text(t));
    EXPECT_EQ(targets, (std::vector<std::string>{"@", "@x", "@x/y"}));

    // The current entry at the top level: the root row is current.
    m = rows_from_names(names, "", "book.zip");
    EXPECT_EQ(show(m), (std::vector<std::string>{"0 book.zip*+(3)", "1 x(2)"}));

    // Up row on top, as the engine adds it.
    const std::vector<std::string> comics{"comics/vol1/p01.jpg", "comics/vol1/p02.jpg", "comics/vol2/p01.jpg"};
    m = rows_from_names(comics, "comics/vol1", "c.cbz");
    m.push_up("shelf", "/shelf");
    EXPECT_EQ(show(m),
              (std::vector<std::string>{"0 shelf^", "0 c.cbz+(3)", "1 comics+(3)", "2 vol1*+(2)", "2 vol2(1)"}));
    EXPECT_EQ(target_text(m.targets[0]), "/shelf");

    // The index is made once and gives the same tree as the names.
    const auto index =
        ArchiveFolderIndex::build(comics.size(), [&](std::size_t i) { return std::string_view(comics[i]); });
    EXPECT_EQ(index.dirs.size(), 2u);
    EXPECT_EQ(show(rows_from_names(index, "comics/vol2", "c.cbz")),
              (std::vector<std::string>{"0 c.cbz+(3)", "1 comics+(3)", "2 vol1(2)", "2 vol2*+(1)"}));
}

TEST(FolderTreeModel, DiskChildrenFromARealFolder) {
    kz::testing::TempTree t;
    t.dir("b");
    t.dir("A");
    t.dir(".hidden");
    t.dir("caf\xe9");
    t.file("x.cbz");
    t.file("notes.txt");
    t.link("loop", t.root());
    auto kids = dir_children(t.root(), false);
    std::vector<std::string> names;
    for (const auto& k : kids) {
        names.push_back(k.path.filename().native());
        EXPECT_TRUE(fs::is_directory(k.path)) << k.path;  // raw bytes joined: the target exists
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "caf\xe9"}));
    kids = dir_children(t.root(), true);
    ASSERT_EQ(kids.size(), 4u);
    EXPECT_EQ(kids[3].kind, DiskTarget::Kind::Archive);
    EXPECT_EQ(kids[3].path, t.root() / "x.cbz");

    auto subs = subdirs(t.root());
    sort_names(subs);
    EXPECT_EQ(subs, (std::vector<std::string>{"A", "b", "caf\xe9"}));
    EXPECT_TRUE(dir_children(t.root() / "missing", true).empty());
    EXPECT_TRUE(subdirs(t.root() / "notes.txt").empty());

    // Listed from disk, a non-UTF-8 folder on the path keeps its bytes in its target.
    kz::testing::TempTree u;
    u.dir("top/caf\xe9");
    u.dir("top/cafe");
    const auto m = *rows_from_disk(u.root() / "top", u.root() / "top" / "caf\xe9", nullptr);
    bool found = false;
    for (std::size_t i = 0; i < m.rows.size(); ++i)
        if (m.rows[i].current) {
            found = true;
            EXPECT_EQ(m.targets[i]->folder.native(), (u.root() / "top" / "caf\xe9").native());
        }
    EXPECT_TRUE(found);
}

// Root reads every folder, so this runs again in a child as the unprivileged user "nobody".
TEST(FolderTreeModel, UnreadableFoldersListNothingButStayOnThePath) {
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
        char self[PATH_MAX] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        const std::string cmd = std::string("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups '") + self +
                                "' --gtest_filter=FolderTreeModel.UnreadableFoldersListNothingButStayOnThePath";
        const int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc));
        EXPECT_EQ(WEXITSTATUS(rc), 0);
        return;
    }
    kz::testing::TempTree t;
    t.dir("top/locked/inner");
    t.dir("top/open");
    ASSERT_EQ(::chmod((t.root() / "top/locked").c_str(), 0), 0);
    EXPECT_TRUE(dir_children(t.root() / "top/locked", true).empty());
    EXPECT_TRUE(subdirs(t.root() / "top/locked").empty());
    auto kids = subdirs(t.root() / "top");
    sort_names(kids);
    EXPECT_EQ(kids, (std::vector<std::string>{"locked", "open"}));
    // The current folder lies below the unreadable one: the way to it is still shown.
    const auto m = *rows_from_disk(t.root() / "top", t.root() / "top/locked/inner", nullptr);
    EXPECT_EQ(show(m), (std::vector<std::string>{"0 " + name_of(t.root().parent_path()) + "^",
                                                 "0 " + name_of(t.root()) + "+", "1 top+", "2 locked+", "3 inner*+",
                                                 "2 open"}));
    EXPECT_EQ(m.targets[4]->folder, t.root() / "top/locked/inner");
    ::chmod((t.root() / "top/locked").c_str(), 0700);
}

TEST(FolderTreeModel, ACancelledWalkStopsBetweenLevels) {
    std::atomic<bool> cancel{false};
    int calls = 0;
    LevelLister lister = [&](const fs::path&) {
        if (++calls == 2) cancel = true;
        return std::vector<std::string>{"x"};
    };
    EXPECT_FALSE(rows_from_listings("/a/b", "/a/b/c/d", nullptr, lister, &cancel));
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace kz::engine::folder_tree

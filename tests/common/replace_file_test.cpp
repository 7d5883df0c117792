// Replacing a file through a temporary file of its own: whole results, hidden names, and the leftovers of
// writers that died removed by the next write while a living writer's file stays.
#include "common/replace_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kz {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own, so names() shows exactly what the writes left
// behind, stray temporary files included.
class ReplaceFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kz-replace-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Directory iteration has no defined order, so the names are sorted to compare with fixed
    // lists.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // A file that cannot be opened reads as empty text, which the concurrent test counts as torn.
    std::string slurp(const std::string& name) const {
        std::ifstream in(root_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A temporary file whose writer died before its rename, as kill -9 leaves it.
    std::string leftover_of_a_dead_writer(const std::string& target) {
        // The temporary name is not known in advance, so it is found as the entry that was absent
        // before the child ran.
        const auto before = names();
        const pid_t child = ::fork();
        if (child == 0) {
            auto file = ReplacementFile::create(root_ / target);
            if (file && file->write_all("half of it")) ::_exit(0);  // no destructor runs
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child reports through its exit status, since a check failing there would not reach
        // this process.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (const auto& n : names())
            if (std::find(before.begin(), before.end(), n) == before.end()) return n;
        ADD_FAILURE() << "the writer left nothing";
        return {};
    }
    fs::path root_;
};

TEST_F(ReplaceFileTest, TheTargetIsReplacedWholeAndNothingElseStays) {
    ASSERT_TRUE(replace_file(root_ / "settings.toml", "old = 1\n"));
    ASSERT_TRUE(replace_file(root_ / "settings.toml", "new = 2\n", 0600));
    EXPECT_EQ(slurp("settings.toml"), "new = 2\n");
    EXPECT_EQ(names(), std::vector<std::string>{"settings.toml"});
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "settings.toml").c_str(), &st), 0);
    // 0077 selects the group and other permission bits. Mode 0600 leaves none of them, whereas
    // 0644 would leave 044.
    EXPECT_EQ(st.st_mode & 0077, 0u);

    // A rename that cannot happen (a folder in the way) leaves the target and no temporary file.
    fs::create_directories(root_ / "busy" / "inside");
    // A plain file cannot be renamed over a folder, so the temporary file gets written and the
    // failure comes at the last step.
    auto failed = replace_file(root_ / "busy", "x");
    ASSERT_FALSE(failed);
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with the target's path.
    EXPECT_EQ(failed.error().rfind((root_ / "busy").string() + ": ", 0), 0u) << failed.error();
    EXPECT_EQ(names(), (std::vector<std::string>{"busy", "settings.toml"}));
    // So does a temporary file dropped before its commit.
    { auto dropped = ReplacementFile::create(root_ / "settings.toml"); }
    EXPECT_EQ(names(), (std::vector<std::string>{"busy", "settings.toml"}));
}

TEST_F(ReplaceFileTest, TemporaryNamesAreHiddenAndNoPicturesExtension) {
    // At 254 bytes this name fits the usual limit of 255, but a dot in front and 19 more bytes
    // behind would make 274, so the temporary name has to shorten it.
    const std::string long_name = std::string(250, 'p') + ".jpg";
    for (const std::string& target : std::vector<std::string>{"photo.jpg", "toolbar.ini", "mimeapps.list", long_name}) {
        SCOPED_TRACE(target);
        auto file = ReplacementFile::create(root_ / target);
        ASSERT_TRUE(file);
        const std::string name = file->path().filename().string();
        EXPECT_TRUE(name.starts_with(".")) << name;
        EXPECT_TRUE(name.ends_with(".kztmp")) << name;
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(is_temp_name(name)) << name;
    }
    // A name is ours with a leading dot, a twelve-character tag such as 0123456789ab and the
    // .kztmp ending. Capitals in the tag or only eleven characters disqualify it, while an empty
    // part before the tag is accepted.
    const struct {
        const char* name;
        bool ours;
    } cases[] = {
        {".photo.jpg.0123456789ab.kztmp", true},  {"photo.jpg.0123456789ab.kztmp", false},
        {".photo.jpg.0123456789AB.kztmp", false}, {".photo.jpg.0123456789a.kztmp", false},
        {".kztmp", false},                        {".photo.kzsave.jpg", false},
        {"..0123456789ab.kztmp", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_temp_name(c.name), c.ours) << c.name;
}

TEST_F(ReplaceFileTest, TheNextWriteRemovesLeftoversButNotALivingWritersFile) {
    // This object has to stay alive across the replace_file call below, as it plays the writer
    // that is still at work.
    auto living = ReplacementFile::create(root_ / "other.jpg");  // a second window, mid-save
    ASSERT_TRUE(living);
    const std::string dead = leftover_of_a_dead_writer("photo.jpg");
    ASSERT_FALSE(dead.empty());
    std::ofstream(root_ / ".notes.kztmp") << "the user's";  // not one of our names
    // The three are the living writer's file, the dead writer's file and the user's notes.
    EXPECT_EQ(names().size(), 3u);

    ASSERT_TRUE(replace_file(root_ / "photo.jpg", "new"));
    EXPECT_FALSE(fs::exists(root_ / dead)) << "the dead writer's copy went";
    EXPECT_TRUE(fs::exists(living->path())) << "a living writer's copy stays";
    EXPECT_TRUE(fs::exists(root_ / ".notes.kztmp"));
    // Existing on disk is not enough: the living writer must still be able to finish and commit
    // after the other write's cleanup.
    ASSERT_TRUE(living->write_all("mine"));
    ASSERT_TRUE(living->commit(root_ / "other.jpg"));
    EXPECT_EQ(slurp("other.jpg"), "mine");
    EXPECT_EQ(names(), (std::vector<std::string>{".notes.kztmp", "other.jpg", "photo.jpg"}));
}

TEST_F(ReplaceFileTest, ConcurrentWritersNeverShareATemporaryFile) {
    // Many processes replace one file at once; each rename brings one whole text.
    constexpr int kWriters = 4;
    constexpr int kRounds = 200;
    // The first content equals writer 0's text, so a read that comes before any child has written
    // still finds a valid whole.
    ASSERT_TRUE(replace_file(root_ / "shared.txt", std::string(1000, 'a')));
    std::vector<pid_t> kids;
    for (int k = 0; k < kWriters; ++k) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must leave through _exit and never return into the test, or its TearDown would
        // delete the folder under the other writers.
        if (child == 0) {
            // Length and letter both follow from k: writer 0 writes 1000 a's and writer 3 writes
            // 3991 d's. A shortened or mixed text therefore matches no writer.
            const std::string text(1000 + 997 * k, static_cast<char>('a' + k));
            int failed = 0;
            for (int i = 0; i < kRounds; ++i) failed += replace_file(root_ / "shared.txt", text) ? 0 : 1;
            ::_exit(failed == 0 ? 0 : 1);
        }
        kids.push_back(child);
    }
    int torn = 0;
    for (int i = 0; i < 2000; ++i) {
        // A rename switches the name to another file and leaves an already opened one as it was,
        // so each read should see one writer's text from start to end.
        const std::string text = slurp("shared.txt");
        const int k = text.empty() ? -1 : text.front() - 'a';
        // The first letter names the supposed writer and the rest must agree with it. Empty text
        // gives -1 and counts as torn.
        if (k < 0 || k >= kWriters || text != std::string(1000 + 997 * k, static_cast<char>('a' + k))) ++torn;
    }
    // The children must be finished before names() is checked, since running writers still have
    // temporary files in the folder.
    for (const pid_t child : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(names(), std::vector<std::string>{"shared.txt"});
}

}  // namespace
}  // namespace kz

// The Trash on real folders: the home trash under a temporary XDG_DATA_HOME, a top-folder trash on
// /dev/shm (another device here), every failing step, hostile trash folders, restore refusals, and
// the permission cases in a child running as nobody. `trash-list` is the outside oracle.

#include "engine/files/trash.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kz::engine::trash {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so comparing with
// non-empty text also proves that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the file or replaces its contents. The temporary stream is closed at the end of the
// statement, so the bytes can be read by the next one. A failed write is not reported here and
// shows up in a later comparison.
void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The standard output of a shell command, and its exit status.
std::pair<std::string, int> run(const std::string& command) {
    std::string out;
    // The pipe carries standard output alone; a caller that wants error messages in the text adds
    // 2>&1 to the command.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {"", -1};
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    // pclose waits for the shell and returns a wait status, not an exit code. A shell ended by a
    // signal gives -1, which no real exit code (0 to 255) can equal.
    const int status = ::pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

bool have(const char* tool) { return run(std::string("command -v ") + tool + " >/dev/null 2>&1").second == 0; }

// Counts direct entries, not those in subfolders. A missing folder counts as 0, so a test can ask
// for "no entries" whether or not the trash folders were ever created.
std::size_t count_entries(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir, ec), fs::directory_iterator()));
}

// stat follows links, so this is the device of the target. On failure the test is marked failed
// and the zeroed struct gives device 0.
dev_t device_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_dev;
}

fs::path make_temp_dir(const fs::path& under, const char* stem) {
    // mkdtemp writes the chosen name over the X characters, so it needs a mutable buffer, and the
    // same string is then the result. The folder gets mode 0700, which matters to the test that
    // lets another user in.
    std::string pattern = (under / (std::string(stem) + "-XXXXXX")).string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    return pattern;
}

// Gives each test its own root with a source folder "pics" and a home trash below "data". Env
// carries the settings to the code under test, while XDG_DATA_HOME carries the same place to
// trash-list, so both look at one trash.
class TrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = make_temp_dir(fs::temp_directory_path(), "kz-trash");
        // Only the path is set. The folder does not exist yet, so the first successful recycle has
        // to create it along with files/ and info/.
        env_.data_home = root_ / "data";
        env_.uid = ::getuid();
        fs::create_directories(root_ / "pics");
        // An optional keeps "was not set" apart from "was set to an empty value", so that TearDown
        // can put back exactly what was there.
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_xdg_ = old;
        ::setenv("XDG_DATA_HOME", env_.data_home.c_str(), 1);  // for trash-list
    }
    void TearDown() override {
        if (saved_xdg_)
            ::setenv("XDG_DATA_HOME", saved_xdg_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        // The error code overloads keep a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
        if (!shm_.empty()) fs::remove_all(shm_, ec);
    }
    fs::path home_trash() const { return env_.data_home / "Trash"; }

    // A private folder on /dev/shm, or none (with the reason) when that is the home trash's device.
    bool make_shm_dir() {
        std::error_code ec;
        if (!fs::is_directory("/dev/shm", ec)) return false;
        // A rename cannot cross devices, so a file here can reach a trash by rename only if that
        // trash is on the same device. On the home trash's device the top-folder cases would not
        // be exercised.
        if (device_of("/dev/shm") == device_of(root_)) return false;
        shm_ = make_temp_dir("/dev/shm", "kz-trash-top");
        return true;
    }

    fs::path root_;
    fs::path shm_;
    Env env_;
    std::optional<std::string> saved_xdg_;
};

TEST_F(TrashTest, HostileNamesRoundTripAndTrashListShowsTheTruePath) {
    // The names cover a line break, which would split the Path= line if written raw, a literal
    // percent sequence that must not be decoded once too often, and a byte that is not valid
    // UTF-8.
    const std::vector<std::string> names = {"plain.jpg", "new\nline.jpg", "100%25 %.jpg", "caf\xe9.jpg",
                                            "dup.jpg"};
    fs::create_directories(root_ / "other");
    std::vector<std::pair<fs::path, RestoreHandle>> done;
    std::vector<fs::path> paths;
    for (const auto& n : names) paths.push_back(root_ / "pics" / n);
    paths.push_back(root_ / "other" / "dup.jpg");  // same name, other folder: collides in files/
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].string());
        spit(paths[i], "bytes of " + std::to_string(i));
        auto handle = recycle(paths[i], env_);
        ASSERT_TRUE(handle) << handle.error().message;
        // symlink_status looks at the entry itself, so even a dangling link left at the old path
        // would count as still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(paths[i])));
        EXPECT_EQ(handle->trashed.parent_path(), home_trash() / "files");
        EXPECT_EQ(slurp(handle->trashed), "bytes of " + std::to_string(i));
        // The info file is named after the trashed file, not the original, because a colliding
        // name is changed on its way into files/.
        const std::string info = slurp(home_trash() / "info" / (handle->trashed.filename().string() + ".trashinfo"));
        // rfind with position 0 is a starts-with test. The comparison stops before the date, which
        // differs on every run.
        EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + percent_encode(paths[i].string()) + "\nDeletionDate=", 0), 0u)
            << info;
        done.emplace_back(paths[i], *handle);
    }
    // Entries 4 and 5 are the two dup.jpg files from different folders.
    EXPECT_NE(done[4].second.trashed, done[5].second.trashed);
    EXPECT_EQ(count_entries(home_trash() / "files"), paths.size());

    if (have("trash-list")) {
        const auto [listing, status] = run("trash-list 2>&1");
        EXPECT_EQ(status, 0) << listing;
        for (const auto& p : paths) {
            if (p.filename().string().find('\xe9') != std::string::npos) {
                // trash-list decodes Path= as UTF-8 with replacement: the folder and the readable part
                // of the name must be there.
                EXPECT_NE(listing.find((root_ / "pics" / "caf").string()), std::string::npos) << listing;
                continue;
            }
            EXPECT_NE(listing.find(p.string()), std::string::npos) << listing;
        }
    } else {
        std::fprintf(stderr, "trash-list is not installed: the outside check is skipped\n");
    }

    for (const auto& [path, handle] : done) {
        SCOPED_TRACE(path.string());
        ASSERT_TRUE(restore(handle, env_));
        EXPECT_TRUE(fs::exists(path));
    }
    // Checked after all restores, so a mix-up between the two dup.jpg files would show as swapped
    // contents.
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(slurp(paths[i]), "bytes of " + std::to_string(i));
    EXPECT_EQ(count_entries(home_trash() / "files"), 0u);
    EXPECT_EQ(count_entries(home_trash() / "info"), 0u);
    // trash-list reads every mount's trash: other tests running beside this one may have entries.
    if (have("trash-list"))
        EXPECT_EQ(run("trash-list 2>&1 | grep -F '" + root_.string() + "/'").first, "");
}

TEST_F(TrashTest, EachFailingStepLeavesTheFileInPlaceAndNoOrphan) {
    const fs::path file = root_ / "pics" / "a.jpg";
    spit(file, "original");
    for (const Step step : {Step::InfoCreate, Step::InfoWrite, Step::InfoSync, Step::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        // A fresh copy for each step keeps the injected failure out of env_ and out of the next
        // round.
        Env env = env_;
        env.fail_at = step;
        auto handle = recycle(file, env);
        ASSERT_FALSE(handle);
        EXPECT_EQ(handle.error().code, EIO);
        EXPECT_EQ(slurp(file), "original");
        // Both halves must be gone: a file without its info could not be traced back to its
        // folder, and an info file without its file would be an orphan entry.
        EXPECT_EQ(count_entries(home_trash() / "files"), 0u);
        EXPECT_EQ(count_entries(home_trash() / "info"), 0u);
    }
}

TEST_F(TrashTest, AGoneFileIsAnErrorOfItsOwnAndAFolderIsNeverDeletedPermanently) {
    auto gone = recycle(root_ / "pics" / "missing.jpg", env_);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, ENOENT);
    EXPECT_EQ(count_entries(home_trash() / "info"), 0u);

    // The folder is empty at this point, so a call that also removes empty folders would succeed.
    // The refusal therefore has to depend on what the path is, not on what it contains.
    auto folder = delete_permanently(root_ / "pics");
    ASSERT_FALSE(folder);
    EXPECT_TRUE(fs::is_directory(root_ / "pics"));
    spit(root_ / "pics" / "b.jpg", "x");
    EXPECT_TRUE(delete_permanently(root_ / "pics" / "b.jpg"));
    EXPECT_FALSE(fs::exists(root_ / "pics" / "b.jpg"));
    EXPECT_EQ(delete_permanently(root_ / "pics" / "b.jpg").error().code, ENOENT);
}

TEST_F(TrashTest, RestoreNeverOverwritesAndReportsWhatIsMissing) {
    // Both ways of moving a file without replacing another must give the same results, so the
    // whole sequence runs once with the no-replace rename and once with it switched off.
    for (const bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "link and unlink" : "no-replace rename");
        Env env = env_;
        env.no_rename_noreplace = fallback;
        const fs::path file = root_ / "pics" / "a.jpg";

        spit(file, "old");
        auto over = recycle(file, env);
        ASSERT_TRUE(over);
        spit(file, "new file of the same name");
        auto refused = restore(*over, env);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, file.string() + " already exists");
        EXPECT_EQ(slurp(file), "new file of the same name");
        EXPECT_EQ(slurp(over->trashed), "old");
        fs::remove(file);
        // The same handle is used again after the refusal, so a refused restore must leave both
        // the trashed file and its info usable.
        ASSERT_TRUE(restore(*over, env));
        EXPECT_EQ(slurp(file), "old");

        fs::create_directories(root_ / "gone");
        spit(root_ / "gone" / "b.jpg", "b");
        auto folder_gone = recycle(root_ / "gone" / "b.jpg", env);
        ASSERT_TRUE(folder_gone);
        // This removes the folder only because recycling has emptied it; fs::remove fails on a
        // folder with entries.
        fs::remove(root_ / "gone");
        EXPECT_EQ(restore(*folder_gone, env).error().code, ENOENT);
        EXPECT_EQ(slurp(folder_gone->trashed), "b");

        auto purged = recycle(file, env);
        ASSERT_TRUE(purged);
        // Only the trashed file is removed and its info stays, as when something else has emptied
        // files/. The restore must fail without leaving anything at the original path.
        fs::remove(purged->trashed);
        EXPECT_FALSE(restore(*purged, env));
        EXPECT_FALSE(fs::exists(file));
        // b.jpg and the info of the purged file are still in the trash; clearing them gives the
        // second round the same starting point.
        fs::remove_all(home_trash());
    }
}

TEST_F(TrashTest, TopFolderTrashesAreCheckedBeforeAnythingIsWrittenInThem) {
    if (!make_shm_dir()) GTEST_SKIP() << "/dev/shm is missing or on the home trash's device";
    const dev_t dev = device_of(shm_);
    Env env = env_;
    env.mountinfo = root_ / "mountinfo";  // /dev/shm/kz-trash-top-… is a mount point of its own here
    // One mount table line whose device number is the real one of /dev/shm and whose mount point
    // is the private folder, so that folder is taken as the top and the real /dev/shm trash is
    // left alone.
    spit(env.mountinfo, "1 0 " + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)) + " / " +
                            shm_.string() + " rw - tmpfs tmpfs rw\n");
    const std::string own = ".Trash-" + std::to_string(env.uid);
    const fs::path elsewhere = shm_ / "elsewhere";
    const struct Case {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture and get their paths as
        // arguments.
        void (*prepare)(const fs::path& top, const std::string& own, const fs::path& elsewhere);
        const char* used;  // the trash that takes the file, relative to the top; "" when none may
    } cases[] = {
        {"nothing there yet", [](const fs::path&, const std::string&, const fs::path&) {}, "own"},
        {"own trash is a link",
         [](const fs::path& top, const std::string& own, const fs::path& elsewhere) {
             fs::create_directories(elsewhere);
             fs::permissions(elsewhere, fs::perms::owner_all);
             fs::create_directory_symlink(elsewhere, top / own);
         },
         ""},
        {"own trash is a file",
         [](const fs::path& top, const std::string& own, const fs::path&) { spit(top / own, ""); }, ""},
        {"own trash is someone else's",
         [](const fs::path& top, const std::string& own, const fs::path&) {
             fs::create_directory(top / own);
             fs::permissions(top / own, fs::perms::owner_all);
             // Giving the folder away needs privilege. Without it the case falls back to a folder
             // open to everyone, which must be refused as well, so the expected result is the same
             // for both kinds of user.
             if (::chown((top / own).c_str(), ::getuid() + 1, ::getgid()) != 0) fs::permissions(top / own, fs::perms::all);
         },
         ""},
        {"own trash is open to all",
         [](const fs::path& top, const std::string& own, const fs::path&) {
             fs::create_directory(top / own);
             // Set in a separate step because the umask would take bits away from the mode at
             // creation.
             fs::permissions(top / own, fs::perms::all);
         },
         ""},
        {"shared .Trash without the sticky bit",
         [](const fs::path& top, const std::string&, const fs::path&) {
             fs::create_directory(top / ".Trash");
             fs::permissions(top / ".Trash", fs::perms::all);
         },
         "own"},
        {"shared .Trash is a link to a sticky folder",
         [](const fs::path& top, const std::string&, const fs::path& elsewhere) {
             fs::create_directories(elsewhere);
             // The target itself has the sticky bit, so this case is told apart from a good shared
             // trash only by looking at the link rather than through it.
             fs::permissions(elsewhere, fs::perms::all | fs::perms::sticky_bit);
             fs::create_directory_symlink(elsewhere, top / ".Trash");
         },
         "own"},
        {"shared sticky .Trash",
         [](const fs::path& top, const std::string&, const fs::path&) {
             fs::create_directory(top / ".Trash");
             fs::permissions(top / ".Trash", fs::perms::all | fs::perms::sticky_bit);
         },
         "shared"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the top folder, including the trash and links of the previous case, before the
        // next case prepares its own.
        for (const auto& e : fs::directory_iterator(shm_)) fs::remove_all(e.path());
        c.prepare(shm_, own, elsewhere);
        fs::create_directories(shm_ / "pics");
        const fs::path file = shm_ / "pics" / "a b.jpg";
        spit(file, "top");
        // The long recursive listing records names, modes, owners, sizes and times. The photo's
        // own row is filtered out, so any other change made during a refused recycle shows as a
        // difference.
        const auto listing_before = run("ls -lAR " + shm_.string() + " 2>&1 | grep -v 'a b.jpg'").first;
        auto handle = recycle(file, env);
        if (std::string(c.used).empty()) {
            ASSERT_FALSE(handle);
            // Code 0 marks a refusal by the trash's own checks, as opposed to a failed system call
            // with its errno.
            EXPECT_EQ(handle.error().code, 0) << handle.error().message;
            EXPECT_EQ(slurp(file), "top");
            EXPECT_EQ(run("ls -lAR " + shm_.string() + " 2>&1 | grep -v 'a b.jpg'").first, listing_before);
            EXPECT_EQ(count_entries(elsewhere), 0u);
            continue;
        }
        ASSERT_TRUE(handle) << handle.error().message;
        // The shared trash holds a subfolder named after the user id, while the user's own trash
        // has the id in its name: for uid 1000, .Trash/1000 against .Trash-1000.
        const fs::path trash = std::string(c.used) == "own" ? shm_ / own : shm_ / ".Trash" / std::to_string(env.uid);
        EXPECT_EQ(handle->trashed, trash / "files" / "a b.jpg");
        // In a top-folder trash the path is relative to the top, so the file is recorded as
        // pics/a%20b.jpg: the space is encoded, the slash is kept.
        EXPECT_EQ(slurp(trash / "info" / "a b.jpg.trashinfo").rfind("[Trash Info]\nPath=pics/a%20b.jpg\nDeletionDate=", 0),
                  0u);
        EXPECT_EQ(count_entries(home_trash() / "files"), 0u);
        if (std::string(c.used) == "own") {
            EXPECT_EQ(fs::status(trash).permissions(), fs::perms::owner_all);
            // The rejected shared folder must have been left empty. Both calls follow links, so
            // the linked case checks the sticky target too.
            if (fs::exists(shm_ / ".Trash")) EXPECT_EQ(count_entries(shm_ / ".Trash"), 0u);
        }
        ASSERT_TRUE(restore(*handle, env));
        EXPECT_EQ(slurp(file), "top");
    }
}

TEST_F(TrashTest, RealTopFolderTrashOnShmIsListedAndRestored) {
    if (!make_shm_dir()) GTEST_SKIP() << "/dev/shm is missing or on the home trash's device";
    const fs::path file = shm_ / "shot 1.jpg";
    spit(file, "on another device");
    auto handle = recycle(file, env_);
    ASSERT_TRUE(handle) << handle.error().message;
    // Three steps up from the trashed file: /dev/shm/.Trash-0/files/shot 1.jpg gives files, then
    // .Trash-0, then /dev/shm. Only the prefix is compared, so a shared .Trash passes as well.
    EXPECT_EQ(handle->trashed.parent_path().parent_path().parent_path().string().rfind("/dev/shm", 0), 0u)
        << handle->trashed;
    EXPECT_EQ(count_entries(home_trash() / "files"), 0u);  // never copied across devices
    if (have("trash-list")) {
        const auto listing = run("trash-list 2>&1").first;
        EXPECT_NE(listing.find(file.string()), std::string::npos) << listing;
    }
    ASSERT_TRUE(restore(*handle, env_));
    EXPECT_EQ(slurp(file), "on another device");
}

// Runs as nobody (the child the next test starts), in a folder it may read but not change.
TEST(TrashAsNobody, ReadOnlyFolderLeavesTheFileAndDeleteFails) {
    // The variable is set on the child's command line, so in an ordinary run of the suite this
    // test skips itself.
    const char* dir = std::getenv("KZ_TRASH_NOBODY_DIR");
    if (!dir) GTEST_SKIP() << "runs only in the child started by TrashTest.PermissionCasesAsAnotherUser";
    Env env;
    env.data_home = fs::path(dir) / "data";
    env.uid = ::getuid();
    const fs::path file = fs::path(dir) / "locked" / "a.jpg";
    auto handle = recycle(file, env);
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error().code, EACCES) << handle.error().message;
    EXPECT_EQ(count_entries(env.data_home / "Trash" / "info"), 0u);
    // Removing a file needs write permission on its folder, not on the file.
    EXPECT_EQ(delete_permanently(file).error().code, EACCES);
    EXPECT_EQ(slurp(file), "locked");

    // The trash itself read-only: nothing can be reserved, the file stays.
    const fs::path free_file = fs::path(dir) / "open" / "b.jpg";
    auto no_info = recycle(free_file, [&] {
        Env e = env;
        e.data_home = fs::path(dir) / "ro-data";
        return e;
    }());
    ASSERT_FALSE(no_info);
    EXPECT_EQ(slurp(free_file), "open");
}

TEST_F(TrashTest, PermissionCasesAsAnotherUser) {
    const uid_t nobody = 65534;
    // mkdtemp made the root private to its owner. Execute permission alone lets the child pass
    // through to known paths without being able to list the root.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(root_ / "locked");
    spit(root_ / "locked" / "a.jpg", "locked");
    fs::permissions(root_ / "locked", fs::perms::owner_all | fs::perms::group_exec | fs::perms::group_read |
                                          fs::perms::others_exec | fs::perms::others_read);
    fs::create_directories(root_ / "open");
    spit(root_ / "open" / "b.jpg", "open");
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "ro-data" / "Trash" / "files");
    fs::create_directories(root_ / "ro-data" / "Trash" / "info");
    std::string command;
    // Only a privileged process may give files away and start a child under another user id.
    // Otherwise the command stays without a prefix and the child runs as the current user.
    if (::getuid() == 0) {
        if (!have("setpriv")) GTEST_SKIP() << "setpriv is not installed";
        for (const auto& p : {root_ / "open", root_ / "open" / "b.jpg", root_ / "data"})
            ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
        for (const auto& p : fs::recursive_directory_iterator(root_ / "ro-data"))
            ASSERT_EQ(::chown(p.path().c_str(), 0, 0), 0);
        // 0777 without the write bits 0020 and 0002 is 0755: others can enter and read, but not
        // create anything.
        fs::permissions(root_ / "ro-data", fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
        // Without clearing the groups the child would keep root's supplementary groups, and with
        // them any access those give.
        command = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    char self[4096];
    // readlink does not terminate its result, so one byte of the buffer is held back for the zero
    // added below.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // The assignment comes first so that the shell puts it in the environment of whatever follows,
    // and setpriv hands it on to the test binary.
    command = "KZ_TRASH_NOBODY_DIR='" + root_.string() + "' " + command + "'" + self +
              "' --gtest_filter=TrashAsNobody.* 2>&1";
    const auto [out, status] = run(command);
    EXPECT_EQ(status, 0) << out;
    // The exit status alone proves little: it is also 0 when the child skips its test or the
    // filter matches none. A skipped test is not counted as passed, so this text shows that it
    // really ran.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    EXPECT_EQ(slurp(root_ / "locked" / "a.jpg"), "locked");
}

TEST(TrashTopdir, TheMountHoldingAFolderComesFromTheTable) {
    const std::string table =
        "22 1 254:0 / / rw - ext4 /dev/vda rw\n"
        "25 23 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
        "30 23 0:27 / /dev/shm rw - tmpfs tmpfs rw\n"  // mounted over the previous one
        "31 22 0:40 / /media/my\\040disk rw - vfat /dev/sdb1 rw\n";
    // Two mounts share this mount point, and the device number asked for belongs to the later one.
    EXPECT_EQ(topdir_of("/dev/shm/a", makedev(0, 27), table), "/dev/shm");
    // /dev/shm is a prefix of this text but not a parent folder of it, so matching has to stop at
    // whole path components.
    EXPECT_EQ(topdir_of("/dev/shmx", makedev(254, 0), table), "/");
    // The table writes a space as the octal escape \040, which must be decoded before comparing
    // and in the result.
    EXPECT_EQ(topdir_of("/media/my disk/DCIM", makedev(0, 40), table), "/media/my disk");
    EXPECT_EQ(topdir_of("/home/a", makedev(254, 0), table), "/");
    // With no table to search, the answer falls back to the root folder.
    EXPECT_EQ(topdir_of("/x", makedev(9, 9), ""), "/");
    // Slash and tilde stay as they are; space, percent, line break and the byte E9 each become a
    // percent sign and two uppercase hex digits.
    EXPECT_EQ(percent_encode("a b/%\n\xe9~"), "a%20b/%25%0A%E9~");
}

}  // namespace
}  // namespace kz::engine::trash

// Saving a rotation into real JPEG files: the command's refusals and its undo through events, and the
// safe write, where every failure must leave the user's file byte-identical.

#include "engine/files/save_rotation.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "../../decode/jpeg_fixture.h"
#include "../pipeline_fixture.h"
#include "../private_mount.h"
#include "decode/exif/orientation_patch.h"
#include "source/folder_scan.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

namespace fs = std::filesystem;
using decode::testing::Bytes;

// A path that can't be opened reads as an empty string, so a comparison with the expected bytes
// also fails when the file has vanished.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed before
// the function returns and the code under test sees the bytes.
void spit(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// An empty optional makes a JPEG without an EXIF block, which is a different case from a block
// that stores the value 0.
Bytes jpeg(std::optional<std::uint16_t> orientation) {
    decode::testing::JpegSpec spec;
    if (orientation) spec.exif_tiff = decode::testing::exif_with_orientation(*orientation);
    return decode::testing::make_jpeg(spec);
}
// Names are sorted because directory iteration has no defined order. Dot files are included, so a
// hidden temporary copy left by a save shows up in the comparison.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

fs::path temp_root() {
    // mkdtemp writes the generated name over the XXXXXX in place, so the pattern must be a mutable
    // string, and afterwards it is the path to return.
    std::string pattern = (fs::temp_directory_path() / "kz-rotate-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    return pattern;
}

// Runs the menu commands through the core against files in a temporary folder of each test's own.
class SaveRotationTest : public testing::PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        root_ = temp_root();
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of the teardown.
        fs::remove_all(root_, ec);
    }
    // The paths need not exist on disk; the first test lists an other.jpg that it never writes. An
    // item's position here is its key in pipeline.rotations.
    void open_paths(std::vector<fs::path> paths, std::size_t cursor = 0) {
        core->rebuild_playlist(std::make_shared<const source::FsSource>(std::move(paths)), root_, root_, false, cursor);
    }
    void action(Action a) { core->handle(CoreEvent{CoreEvent::MenuAction{a}}); }
    // Joins the text and the icon's number, as in "Saved rotation#3", so one comparison checks
    // both; no toast gives an empty string.
    std::string toast() const {
        return core->panels.toast
                   ? core->panels.toast->text + "#" + std::to_string(std::to_underlying(core->panels.toast->icon))
                   : "";
    }
    fs::path root_;
};

TEST_F(SaveRotationTest, SavesTheTurnIntoTheFileAndUndoWritesTheOldValueBack) {
    // Each clockwise press moves the EXIF value along its cycle: 6 goes to 3 and then 8, and
    // mirrored 2 goes to 7, 4 and then 5. A missing or zero value counts as 1, so one clockwise
    // turn gives 6 and one counter-clockwise turn gives 8.
    const struct {
        const char* what;
        std::optional<std::uint16_t> stored;
        Action turn;
        int presses;
        // What the file must hold after the save and after the undo. A stored 0 comes back as 0,
        // while a file that had no EXIF ends with 1, because the block added by the save is not
        // taken out again.
        std::uint8_t saved, undone;
    } cases[] = {
        {"6 turned twice", 6, Action::RotateCw, 2, 8, 6},
        {"no EXIF turned once", std::nullopt, Action::RotateCw, 1, 6, 1},
        {"stored 0 counts as 1", 0, Action::RotateCcw, 1, 8, 0},
        {"mirrored 2 turned three times", 2, Action::RotateCw, 3, 5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = root_ / "shot.JPG";  // the extension test ignores case
        const Bytes original = jpeg(c.stored);
        spit(file, original);
        // The photo is put second so that its index is 1, the key checked in the rotations map
        // below.
        open_paths({root_ / "other.jpg", file}, 1);
        for (int i = 0; i < c.presses; ++i) action(c.turn);
        EXPECT_TRUE(core->can_save_rotation());
        action(Action::SaveRotation);
        EXPECT_EQ(toast(), "Saved rotation#3");
        EXPECT_EQ(save_rotation::read_orientation(file), c.saved);
        // The turn is now in the file, so the view rotation has to go; keeping it would leave the
        // same turn pending for a second save.
        EXPECT_FALSE(core->pipeline.rotations.contains(1));
        EXPECT_FALSE(core->can_save_rotation());
        EXPECT_EQ(listing(root_), std::vector<std::string>{"shot.JPG"});  // no copy left behind
        ASSERT_FALSE(core->content.undo.empty());
        EXPECT_EQ(core->content.undo.back().menu_label(), "Undo Rotate shot.JPG");
        // The text is held in one local string so that both iterators come from the same object;
        // two slurp calls would give iterators into different strings.
        const Bytes now = [&] { auto s = slurp(file); return Bytes(s.begin(), s.end()); }();
        EXPECT_TRUE(decode::exif::verify_orientation_patch(original, now, c.saved));

        action(Action::Undo);
        EXPECT_EQ(toast(), "Rotation undone#4");
        EXPECT_EQ(save_rotation::read_orientation(file), c.undone);
        if (!c.stored) EXPECT_NE(slurp(file).find("Exif"), std::string::npos);  // the EXIF block stays
        EXPECT_TRUE(core->content.undo.empty());
        fs::remove(file);
    }
}

TEST_F(SaveRotationTest, RefusalsComeInOrderAndTouchNothing) {
    spit(root_ / "a.heic", Bytes{1, 2, 3});
    spit(root_ / "b.jpg", jpeg(1));
    spit(root_ / "c.mp4", Bytes{1});
    spit(root_ / "d.zip", Bytes{1});
    open_paths({root_ / "a.heic", root_ / "b.jpg", root_ / "c.mp4", root_ / "d.zip"}, 1);
    // The cursor is on b.jpg, which is a JPEG but has not been turned, so the refusal is about the
    // missing rotation and not the file type.
    action(Action::SaveRotation);
    EXPECT_EQ(toast(), "No rotation to save#0");
    const struct {
        std::size_t item;
        const char* toast;
    } cases[] = {{0, "Save rotation: JPEG only#0"}, {2, "Can't save rotation for video#0"}};
    for (const auto& c : cases) {
        core->content.displayed = c.item;
        // The rotation is planted directly in the map, so the refusal that follows can't be the
        // one for having nothing to save.
        core->pipeline.rotations[c.item] = render::Rotation::R90;
        action(Action::SaveRotation);
        EXPECT_EQ(toast(), c.toast);
    }
    EXPECT_EQ(slurp(root_ / "a.heic"), std::string("\1\2\3"));
    EXPECT_TRUE(core->content.undo.empty());

    open(2, 0);  // archive entries: no path on disk
    core->content.displayed = 0;
    core->pipeline.rotations[0] = render::Rotation::R90;
    action(Action::SaveRotation);
    EXPECT_EQ(toast(), "Can't save rotation here#0");

    // A failed save keeps the view rotation; an undo of a file since deleted is dropped.
    const Bytes damaged = [] {
        Bytes j = jpeg(6);
        // One changed byte in the APP1 segment, where EXIF data lives, is enough to make the save
        // refuse the file.
        j[decode::testing::find_marker(j, 0xE1) + 10] = 'X';
        return j;
    }();
    spit(root_ / "b.jpg", damaged);
    open_paths({root_ / "b.jpg"});
    action(Action::RotateCw);
    action(Action::SaveRotation);
    // The expected reason comes from calling the writer directly on the same damaged file, so the
    // toast must pass it on unchanged. The next check is needed because an empty reason would
    // match on both sides.
    EXPECT_EQ(toast(), "Save failed: " + save_rotation::set_orientation(root_ / "b.jpg", 6).error().reason + "#0");
    EXPECT_NE(toast(), "Save failed: #0");
    EXPECT_TRUE(core->pipeline.rotations.contains(0));
    EXPECT_EQ(slurp(root_ / "b.jpg"), std::string(damaged.begin(), damaged.end()));
    // The entry is pushed by hand for a file that never existed. It must leave the undo list
    // although the undo fails, or each further undo would hit the same dead entry.
    core->content.undo.push_back(UndoAction{UndoAction::Rotate{root_ / "gone.jpg", 6}});
    action(Action::Undo);
    EXPECT_EQ(toast(), "Undo failed: No such file or directory#0");
    EXPECT_TRUE(core->content.undo.empty());
}

// A photo on a read-only mount or a full disk: the toast gives the system's reason and the photo is
// untouched.
TEST_F(SaveRotationTest, ASaveThatCannotBeWrittenSaysWhy) {
    const struct {
        testing::MountKind kind;
        const char* toast;
    } cases[] = {
        {testing::MountKind::ReadOnly, "Save failed: Read-only file system#0"},
        {testing::MountKind::Full, "Save failed: No space left on device#0"},
    };
    const fs::path folder = root_ / "photos";
    const Bytes original = jpeg(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toast);
        // Each case starts from a fresh folder, so nothing carries over from the mount before it.
        fs::remove_all(folder);
        fs::create_directories(folder);
        spit(folder / "p.jpg", original);
        const auto outcome = testing::with_private_mount(
            folder,
            c.kind,
            [&] {
                open_paths({folder / "p.jpg"});
                action(Action::RotateCw);
                action(Action::SaveRotation);
                // The byte comparison is folded into the returned text, so the single comparison
                // after the call covers both the toast and the photo.
                const bool same = slurp(folder / "p.jpg") == std::string(original.begin(), original.end());
                return toast() + (same ? "" : " | the photo changed");
            },
            [&] {
                own_core_after_fork();
                spit(folder / "p.jpg", original);
            });
        // An empty outcome means the mount could not be made. The skip returns from the test, so
        // later cases don't run either.
        if (!outcome) GTEST_SKIP() << "mounting is not permitted here";
        EXPECT_EQ(*outcome, c.toast);
    }
}

TEST(SaveRotationWrite, EveryFailureLeavesTheFileByteIdentical) {
    const fs::path root = temp_root();
    const fs::path file = root / "p.jpg";
    const Bytes original = jpeg(6);
    spit(file, original);
    // The third argument makes the save fail at the named step. Whichever step it is, the original
    // bytes must remain and the folder must hold only the photo, so a temporary copy already made
    // has to be removed.
    for (auto step : {save_rotation::Step::Read, save_rotation::Step::CreateTemp, save_rotation::Step::Write,
                      save_rotation::Step::Attributes, save_rotation::Step::Sync, save_rotation::Step::Verify,
                      save_rotation::Step::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        EXPECT_FALSE(save_rotation::set_orientation(file, 3, {step}));
        EXPECT_EQ(slurp(file), std::string(original.begin(), original.end()));
        EXPECT_EQ(listing(root), std::vector<std::string>{"p.jpg"});
    }
    // APP1 overflow and a file that is no JPEG are refused the same way.
    spit(file, Bytes{0xFF, 0xD8, 0xFF, 0xD9});
    EXPECT_FALSE(save_rotation::set_orientation(file, 3));
    EXPECT_EQ(listing(root), std::vector<std::string>{"p.jpg"});
    fs::remove_all(root);
}

TEST(SaveRotationWrite, ASaveThatDiesLeavesNothingAScanListsAndTheNextSaveClearsIt) {
    const fs::path root = temp_root();
    const fs::path file = root / "photo.jpg";
    const Bytes original = jpeg(1);
    spit(file, original);
    // The save ends the way kill -9 ends it, its copy written and synced but not yet renamed.
    for (auto step : {save_rotation::Step::Attributes, save_rotation::Step::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        // The save is meant to end its whole process, so it runs in a child and the test only
        // looks at what is left on disk.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            (void)save_rotation::set_orientation(file, 6, {step, true});
            ::_exit(0);  // not reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // 137 is 128 + 9, the status a shell reports for SIGKILL. If the save returned instead,
        // the child would exit with 0 and fail here.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 137) << "the save died where it was told to";
    }
    EXPECT_EQ(slurp(file), std::string(original.begin(), original.end()));
    // Two deaths leave two entries, the photo and one copy. Three entries would mean the second
    // save had not cleared the first one's copy.
    const auto left = listing(root);
    ASSERT_EQ(left.size(), 2u) << "the second save cleared the first one's copy and left its own";
    for (const auto& name : left)
        if (name != "photo.jpg") EXPECT_TRUE(name.starts_with(".") && name.ends_with(".kztmp")) << name;
    std::vector<fs::path> listed;
    source::scan::collect_images(root, true, true, nullptr, listed);
    EXPECT_EQ(listed, std::vector<fs::path>{file}) << "the next launch shows one photo";

    // A save that runs to its end also clears the copy left by the second death, so only the photo
    // remains.
    ASSERT_TRUE(save_rotation::set_orientation(file, 6));
    EXPECT_EQ(save_rotation::read_orientation(file), 6);
    EXPECT_EQ(listing(root), std::vector<std::string>{"photo.jpg"});
    fs::remove_all(root);
}

TEST(SaveRotationWrite, KeepsNamesLinksModeOwnerAndAttributes) {
    const fs::path root = temp_root();
    const fs::path file = root / "a.jfif";
    spit(file, jpeg(1));
    spit(root / "a.kzsave.jfif", Bytes{'m', 'i', 'n', 'e'});  // the user's own file of that name
    // The link's target is relative, so it resolves within the same folder. Saving through the
    // link must replace a.jfif; renaming the copy over the link's own name would turn the link
    // into a regular file.
    fs::create_symlink("a.jfif", root / "link.jpg");
    ::chmod(file.c_str(), 0640);
    // Some file systems refuse user attributes, so the result decides whether they are checked at
    // the end.
    const bool xattrs = ::setxattr(file.c_str(), "user.tag", "blue", 4, 0) == 0;
    // Giving a file to another user takes root, so ownership is tested only then. 65534 is the
    // usual id of nobody.
    if (::getuid() == 0) ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);

    ASSERT_TRUE(save_rotation::set_orientation(root / "link.jpg", 6));
    EXPECT_TRUE(fs::is_symlink(root / "link.jpg"));
    EXPECT_EQ(save_rotation::read_orientation(file), 6);
    EXPECT_EQ(slurp(root / "a.kzsave.jfif"), "mine");
    EXPECT_EQ(listing(root), (std::vector<std::string>{"a.jfif", "a.kzsave.jfif", "link.jpg"}));
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (::getuid() == 0) EXPECT_EQ(st.st_uid, 65534u);
    if (xattrs) {
        char value[8] = {};
        // The attribute was stored as 4 bytes without a terminator; the zeroed buffer supplies it
        // for the string comparison.
        EXPECT_EQ(::getxattr(file.c_str(), "user.tag", value, sizeof value), 4);
        EXPECT_STREQ(value, "blue");
    }
    fs::remove_all(root);
}

// Runs as nobody (started by the next test): a read-only file in a folder nobody may write to is refused.
TEST(SaveRotationAsNobody, AReadOnlyFileIsRefused) {
    // The variable carries the folder from the parent test, so an ordinary run of the whole suite
    // skips this one.
    const char* dir = std::getenv("KZ_ROTATE_NOBODY_DIR");
    if (!dir) GTEST_SKIP() << "runs only in the child started by SaveRotationWrite.ReadOnlyFileAsAnotherUser";
    const fs::path file = fs::path(dir) / "ro.jpg";
    const std::string before = slurp(file);
    auto r = save_rotation::set_orientation(file, 6);
    ASSERT_FALSE(r);
    // The reason is the bare system text that a toast can show, while the message puts the path in
    // front of it.
    EXPECT_EQ(r.error().reason, "Permission denied") << r.error().message;
    EXPECT_EQ(r.error().message, file.string() + ": Permission denied");
    EXPECT_EQ(slurp(file), before);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"ro.jpg"});
}

// Starts this same test binary again with a filter for the test above. Root bypasses permission
// bits, so under root the child is first switched to uid 65534; any other user runs it directly.
TEST(SaveRotationWrite, ReadOnlyFileAsAnotherUser) {
    const fs::path root = temp_root();
    spit(root / "ro.jpg", jpeg(1));
    ::chmod((root / "ro.jpg").c_str(), 0444);
    std::string prefix;
    if (::getuid() == 0) {
        if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
        // Replacing a file by rename needs write permission on the folder only, and the child has
        // that here. The refusal must therefore come from the photo's own 0444 mode.
        ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);  // nobody may write the folder, not the file
        ASSERT_EQ(::chown((root / "ro.jpg").c_str(), 65534, 65534), 0);
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    char self[4096];
    // readlink does not terminate its result, so one byte of the buffer is kept free for the zero
    // written below.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // The assignment stands before setpriv so that it reaches the test through the environment.
    // Error output is merged in, so a failure can print everything the child said.
    const std::string command = "KZ_ROTATE_NOBODY_DIR='" + root.string() + "' " + prefix + "'" + self +
                                "' --gtest_filter=SaveRotationAsNobody.* 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    // If the pipe could not be opened, -1 does not decode as a normal exit, so the next check
    // fails.
    const int status = p ? ::pclose(p) : -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    // A run where the test was skipped or the filter matched nothing also exits with 0, so the
    // output must show that one test really passed.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    fs::remove_all(root);
}

}  // namespace
}  // namespace kz::engine

// The motion clip of a still on disk: the answer must be the clip the folder scan hides from the list,
// on a case-sensitive file system, for dotted stems, and never a folder or the clip itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "../mem_source.h"
#include "../pipeline_fixture.h"
#include "engine/media/companion.h"
#include "source/companions.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "kz-companion-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // A file, or a folder when the name ends in "/".
    fs::path add(const std::string& name) {
        if (name.ends_with('/')) {
            fs::create_directory(root_ / name.substr(0, name.size() - 1));
            return root_ / name.substr(0, name.size() - 1);
        }
        std::ofstream(root_ / name) << "x";
        return root_ / name;
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

TEST(CompanionMotion, AnswersWithTheClipTheScanFolds) {
    const struct {
        const char* what;
        std::vector<std::string> entries;
        std::string still;
        std::optional<std::string> clip;
    } cases[] = {
        {"upper-case pair", {"PIC_0001.HEIC", "PIC_0001.MOV"}, "PIC_0001.HEIC", "PIC_0001.MOV"},
        {"both spellings: .mov first", {"IMG_0001.HEIC", "IMG_0001.MOV", "IMG_0001.mov"}, "IMG_0001.HEIC",
         "IMG_0001.mov"},
        {"stem case differs", {"IMG_1.JPG", "img_1.mov"}, "IMG_1.JPG", "img_1.mov"},
        {"odd extension case", {"clip.jpg", "clip.Mov"}, "clip.jpg", "clip.Mov"},
        {"odd cases after the four", {"c.jpg", "c.mOV", "c.Qt", "c.Mov"}, "c.jpg", "c.Mov"},
        {".qt beside .QT", {"d.png", "d.QT", "d.qt"}, "d.png", "d.qt"},
        {"dotted stem", {"a.b.jpg", "a.b.mov", "a.mov"}, "a.b.jpg", "a.b.mov"},
        {"dotted stems do not share a clip", {"holiday.1.jpg", "holiday.2.jpg", "holiday.mov"}, "holiday.1.jpg",
         std::nullopt},
        {"a folder named like a clip", {"x.jpg", "x.MOV/"}, "x.jpg", std::nullopt},
        {"other stems only", {"y.jpg", "yy.mov", "y.mp4"}, "y.jpg", std::nullopt},
        {"the clip itself", {"z.jpg", "z.mov"}, "z.mov", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        std::vector<fs::path> files;
        for (const auto& e : c.entries) {
            const auto p = folder.add(e);
            if (!e.ends_with('/')) files.push_back(p);
        }
        CompanionFolders listed;
        const auto clip = companion_motion(folder.root() / c.still, listed);
        EXPECT_EQ(clip, c.clip ? std::optional(folder.root() / *c.clip) : std::nullopt);
        // The scan hides that clip from the list (and the answer is never an item of it).
        const auto kept = source::scan::dedup_companions(files, std::nullopt);
        if (clip) EXPECT_EQ(std::count(kept.begin(), kept.end(), *clip), 0);
    }
}

class LiveMotionPath : public testing::PipelineFixture {
protected:
    void open_files(const std::vector<std::string>& names) {
        std::vector<fs::path> paths;
        for (const auto& n : names) paths.push_back(folder.root() / n);
        core->rebuild_playlist(std::make_shared<const source::FsSource>(std::move(paths)), folder.root(),
                               folder.root(), false, 0);
    }
    // Ticks until the folder listings the lookups started are in.
    bool tick_until_listed() {
        const auto give_up = Clock::now() + std::chrono::seconds(20);
        while (core->media.companion_folders.listing() && Clock::now() < give_up) {
            core->handle(CoreEvent{CoreEvent::Tick{core->now()}});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !core->media.companion_folders.listing();
    }
    Folder folder;
};

TEST_F(LiveMotionPath, IsCachedPerItemWithOneListingPerFolder) {
    for (const auto* n : {"A.jpg", "B.jpg", "C.jpg", "A.mov"}) folder.add(n);
    open_files({"A.jpg", "B.jpg", "C.jpg"});
    (void)core->live_motion_path(0);
    ASSERT_TRUE(tick_until_listed());
    EXPECT_EQ(core->live_motion_path(0), folder.root() / "A.mov");
    EXPECT_TRUE(core->has_motion(0));
    EXPECT_FALSE(core->live_motion_path(1));
    EXPECT_FALSE(core->has_motion(2));
    EXPECT_EQ(core->media.companion_folders.listings(), 1u);
    core->content.displayed = 0;
    EXPECT_EQ(core->play_hint_kind(), 1);

    // A clip added later is not seen until the list is built again.
    folder.add("B.MOV");
    EXPECT_FALSE(core->live_motion_path(1));
    open_files({"A.jpg", "B.jpg", "C.jpg"});
    (void)core->live_motion_path(1);
    ASSERT_TRUE(tick_until_listed());
    EXPECT_EQ(core->live_motion_path(1), folder.root() / "B.MOV");
}

// The engine's thread never lists a folder (a large one, or one on a share, held the frame loop): the
// first ask starts the listing on a worker and answers nothing yet, and nothing is kept for the item;
// once the listing is in, a draw asks again and the answer is the clip. A list rebuilt meanwhile drops
// the late listing.
TEST_F(LiveMotionPath, TheFolderIsListedOnAWorkerAndTheAnswerWaitsForIt) {
    for (const auto* n : {"A.jpg", "B.jpg", "A.mov"}) folder.add(n);
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::thread::id> listed_on;
    core->media.companion_folders.list_fn = [&](const fs::path& where) {
        std::unique_lock lock(mu);
        listed_on.push_back(std::this_thread::get_id());
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        return list_folder_clips(where);
    };
    for (const bool rebuilt_meanwhile : {true, false}) {
        SCOPED_TRACE(rebuilt_meanwhile ? "rebuilt while listing" : "listed");
        open_files({"A.jpg", "B.jpg"});
        EXPECT_FALSE(core->live_motion_path(0)) << "no answer before the listing is in";
        EXPECT_FALSE(core->has_motion(1));
        EXPECT_FALSE(core->media.live_motion_paths.contains(0)) << "not taken as \"no clip\"";
        EXPECT_EQ(core->media.companion_folders.listings(), 1u) << "one listing for the folder";
        EXPECT_TRUE(core->work_pending());
        if (rebuilt_meanwhile) {
            open_files({"A.jpg", "B.jpg"});
            EXPECT_FALSE(core->media.companion_folders.listing());
        }
        {
            std::lock_guard lock(mu);
            release = true;
        }
        cv.notify_all();
        if (rebuilt_meanwhile) {
            // The late listing must not answer for the new list: its own ask lists again.
            EXPECT_FALSE(core->live_motion_path(0));
            ASSERT_TRUE(tick_until_listed());
            EXPECT_EQ(core->live_motion_path(0), folder.root() / "A.mov");
        } else {
            ASSERT_TRUE(tick_until_listed());
            EXPECT_EQ(core->live_motion_path(0), folder.root() / "A.mov");
            EXPECT_FALSE(core->live_motion_path(1));
        }
        std::lock_guard lock(mu);
        for (const auto& id : listed_on) EXPECT_NE(id, std::this_thread::get_id());
        release = false;
        listed_on.clear();
    }
}

TEST_F(LiveMotionPath, VideosArchivesAndEntriesHaveNone) {
    for (const auto* n : {"v.mov", "v.jpg", "pack.zip", "pack.mov"}) folder.add(n);
    open_files({"v.mov", "pack.zip"});
    EXPECT_FALSE(core->live_motion_path(0));
    EXPECT_FALSE(core->live_motion_path(1));
    EXPECT_FALSE(core->live_motion_path(7));  // past the end
    // A still inside an archive has no path on disk.
    core->rebuild_playlist(std::make_shared<const testing::MemSource>(
                               std::vector<testing::MemSource::Item>{{"v.jpg", {}}, {"v.mov", {}}}),
                           folder.root(), std::nullopt, false, 0);
    EXPECT_FALSE(core->live_motion_path(0));
    EXPECT_EQ(core->media.companion_folders.listings(), 0u);
}

}  // namespace
}  // namespace kz::engine

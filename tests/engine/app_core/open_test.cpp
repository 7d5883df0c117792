/*
 * Checks how the core swaps, grows and empties its list of pictures, and how a request to open
 * something reaches that list. The first group plants per-item state by hand, calls a rebuild, an
 * extension or the empty state, and then looks at what survived. The second group passes open
 * plans to the core: a file list rebuilds at once, while folders and archives leave only an effect
 * in the queue. Effects pile up in that queue, so tests clear it just before the call whose
 * effects they examine. The last test covers the choice of the folder in which the picker starts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../pipeline_fixture.h"
#include "../temp_config_dir.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

using testing::MemSource;
using testing::PipelineFixture;
using Code = CoreEffect::Code;
namespace fs = std::filesystem;

// Takes the names by value so each can be moved into its item; their order becomes the item order,
// which the index checks rely on.
source::SharedSource mem(std::vector<std::string> names) {
    std::vector<MemSource::Item> items;
    for (auto& n : names) items.push_back(MemSource::Item{std::move(n), {}});
    return std::make_shared<const MemSource>(std::move(items));
}

// Names depend only on the index, so numbered(6) begins with the same items as numbered(3), as a
// list extended in place should.
source::SharedSource numbered(std::size_t n) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back("img" + std::to_string(i) + ".jpg");
    return mem(std::move(names));
}

using Rebuild = PipelineFixture;

TEST_F(Rebuild, ReplacesTheListAndForgetsEverythingKeptPerItem) {
    open(5, 2);
    core->pipeline.rotations[1] = render::Rotation::R90;
    core->pipeline.photo_meta[1].width = 10;
    core->pipeline.decode_failed.insert(3);
    core->pipeline.decode_errors[3] = "bad";
    core->panels.info_line_item = 3;
    // The rebuild below passes "/pics/", which does not compare equal to "/pics" as a path. The
    // undo history therefore survives only if the trailing slash is ignored.
    core->content.root = "/pics";
    core->content.undo.push_back(UndoAction{});
    const auto gen = core->content.content_gen;
    core->effects.clear();

    // Same root: the undo history stays; a start past the end lands on the last item.
    core->rebuild_playlist(numbered(4), "/pics/", "/pics", true, 99);
    EXPECT_EQ(core->content.playlist.len, 4u);
    // The requested start 99 is clamped to the last index, 4 - 1 = 3.
    EXPECT_EQ(core->content.playlist.cursor, 3u);
    EXPECT_EQ(core->content.displayed, 3u);
    EXPECT_EQ(core->content.nav_target, 3u);
    // Item 3 already counts as displayed, but no frame of the new list has been presented, so the
    // epoch is empty.
    EXPECT_FALSE(core->content.presented_epoch);
    EXPECT_TRUE(core->pipeline.rotations.empty());
    EXPECT_TRUE(core->pipeline.photo_meta.empty());
    EXPECT_TRUE(core->pipeline.decode_failed.empty());
    EXPECT_TRUE(core->pipeline.decode_errors.empty());
    EXPECT_FALSE(core->panels.info_line_item);
    EXPECT_GT(core->content.content_gen, gen);
    EXPECT_EQ(core->content.undo.size(), 1u);
    EXPECT_EQ(core->content.scan_root, fs::path("/pics"));
    EXPECT_TRUE(core->content.recursive);
    EXPECT_EQ(core->prefs.settings.last_folder, fs::path("/pics"));
    const auto codes = core->effects.codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), Code::PanelsChanged), 1);
    EXPECT_EQ(codes.back(), Code::RequestRender);

    // Another root empties it; an empty source is ignored altogether.
    core->rebuild_playlist(numbered(2), "/other", std::nullopt, false, 0);
    EXPECT_TRUE(core->content.undo.empty());
    EXPECT_EQ(core->content.root, fs::path("/other"));
    EXPECT_FALSE(core->content.scan_root);
    // An empty source returns without touching anything: both the root and the two items of the
    // previous rebuild remain.
    core->rebuild_playlist(numbered(0), "/third", std::nullopt, false, 0);
    EXPECT_EQ(core->content.root, fs::path("/other"));
    EXPECT_EQ(core->content.playlist.len, 2u);
}

// Source, root and start are the same both times, so only the seed can change the order. With 64
// items an equal order by chance is negligible; with 2 it would be common.
TEST_F(Rebuild, EachRebuildShufflesWithAFreshSeed) {
    open(1);
    core->rebuild_playlist(numbered(64), "/a", std::nullopt, false, 0);
    const auto first = core->content.playlist.order.order;
    core->rebuild_playlist(numbered(64), "/a", std::nullopt, false, 0);
    EXPECT_NE(core->content.playlist.order.order, first);
}

TEST_F(Rebuild, ExtendingGrowsInPlaceAndKeepsPerItemState) {
    open(1);
    core->rebuild_playlist(numbered(3), "/a", "/a", true, 1);
    core->pipeline.rotations[0] = render::Rotation::R180;
    const auto gen = core->content.content_gen;
    // Only a longer source extends the list; equal and shorter ones are ignored.
    core->extend_playlist(numbered(3));  // not longer: nothing
    core->extend_playlist(numbered(2));
    EXPECT_EQ(core->content.playlist.len, 3u);
    core->extend_playlist(numbered(6));
    EXPECT_EQ(core->content.playlist.len, 6u);
    EXPECT_EQ(core->content.source->len(), 6u);
    EXPECT_EQ(core->content.playlist.cursor, 1u);
    // Existing items keep their indices when the list grows, so the generation stays and state
    // stored by index, such as the rotation of item 0, remains valid.
    EXPECT_EQ(core->content.content_gen, gen);
    EXPECT_EQ(core->pipeline.rotations.count(0), 1u);
}

// The pin is an index, which means nothing in another list. The rebuild looks the item up again by
// its stored identity, and drops the pin when the item is not found.
TEST_F(Rebuild, TheComparePinFollowsItsItemOrIsDropped) {
    open(1);
    core->rebuild_playlist(mem({"a.jpg", "b.jpg", "c.jpg"}), "/r", "/r", true, 0);
    core->content.compare_pin = 1;
    // Taken while the old list is still in place, because index 1 names b.jpg only there.
    core->content.compare_pin_identity = core->compare_identity(1);
    core->content.compare_return = 2;

    core->rebuild_playlist(mem({"0.jpg", "a.jpg", "x.jpg", "b.jpg"}), "/r", "/r", true, 0);  // a rescan
    // b.jpg moved from index 1 to index 3. The return index 2 is not carried over but cleared.
    EXPECT_EQ(core->content.compare_pin, 3u);
    EXPECT_FALSE(core->content.compare_return);

    core->rebuild_playlist(mem({"p.jpg", "q.jpg"}), "/s", "/s", true, 0);  // a folder without it
    EXPECT_FALSE(core->content.compare_pin);
    EXPECT_FALSE(core->content.compare_pin_identity);
}

TEST_F(Rebuild, TheEmptyStateClearsTheListButKeepsWhereItCameFrom) {
    open(1);
    core->rebuild_playlist(numbered(3), "/r", "/r", true, 0);
    core->content.compare_pin = 1;
    core->effects.clear();
    core->enter_empty_state();
    EXPECT_EQ(core->content.playlist.len, 0u);
    // The source becomes an empty one rather than null, so its methods can still be called.
    EXPECT_TRUE(core->content.source->is_empty());
    EXPECT_FALSE(core->content.displayed);
    EXPECT_FALSE(core->content.nav_target);
    EXPECT_FALSE(core->content.compare_pin);
    EXPECT_EQ(core->content.root, fs::path("/r"));
    EXPECT_EQ(core->content.scan_root, fs::path("/r"));
    const auto& queued = core->effects.items();
    // Searched by type, so the check does not depend on where the title stands among the queued
    // effects.
    const auto title =
        std::find_if(queued.begin(), queued.end(), [](const CoreEffect& e) { return e.is<CoreEffect::SetTitle>(); });
    ASSERT_NE(title, queued.end());
    EXPECT_EQ(title->get_if<CoreEffect::SetTitle>()->title, "Vorla Viewer");
}

// A folder with two pictures and a text file, in a temporary place.
class OpenPlans : public testing::TempConfigDir {
protected:
    // The base set-up comes first because the folder is placed beside dir(). Each file holds just
    // an "x", so the tests can count on names but not on decodable pictures.
    void SetUp() override {
        TempConfigDir::SetUp();
        folder = dir().parent_path() / "pics";
        fs::create_directories(folder);
        for (const char* name : {"a.jpg", "b.png", "notes.txt"}) std::ofstream(folder / name) << "x";
        core = AppCore::headless(800, 600, 1.0f);
    }
    fs::path folder;
    std::unique_ptr<AppCore> core;
};

TEST_F(OpenPlans, AFileListRebuildsAtOnceAndTheOthersQueueTheirStart) {
    core->open_plan(open::OpenPlan{open::OpenPlan::Files{{folder / "a.jpg", folder / "b.png", folder / "notes.txt"}}},
                    folder / "b.png");
    // notes.txt is filtered out, leaving a.jpg at 0 and b.png at 1; the start path then puts the
    // cursor on 1.
    EXPECT_EQ(core->content.playlist.len, 2u);
    EXPECT_EQ(core->content.playlist.cursor, 1u);
    EXPECT_EQ(core->content.root, folder);

    // Nothing supported: the list stays.
    core->open_plan(open::OpenPlan{open::OpenPlan::Files{{folder / "notes.txt"}}}, std::nullopt);
    EXPECT_EQ(core->content.playlist.len, 2u);

    // A folder and an archive only queue their start; the list on screen stays until they answer.
    core->effects.clear();
    core->open_plan(open::OpenPlan{open::OpenPlan::Folders{{folder}, false}}, folder / "a.jpg");
    core->open_plan(open::OpenPlan{open::OpenPlan::Archive{"/x/c.zip"}}, "/x/c.zip/inner.jpg");
    ASSERT_EQ(core->effects.codes(), (std::vector<Code>{Code::BeginDirScan, Code::BeginArchiveOpen}));
    // get_if gives a pointer to the queued effect, so scan and archive are read before the queue
    // is cleared again below.
    const auto* scan = core->effects.items()[0].get_if<CoreEffect::BeginDirScan>();
    EXPECT_EQ(scan->source.folders, std::vector<fs::path>{folder});
    EXPECT_FALSE(scan->source.recursive);
    EXPECT_EQ(scan->cursor, folder / "a.jpg");
    const auto* archive = core->effects.items()[1].get_if<CoreEffect::BeginArchiveOpen>();
    EXPECT_EQ(archive->archive, "/x/c.zip");
    EXPECT_FALSE(archive->password);
    EXPECT_EQ(core->content.playlist.len, 2u);

    core->effects.clear();
    core->open_dir_at(folder, std::nullopt);
    const auto* again = core->effects.items().at(0).get_if<CoreEffect::BeginDirScan>();
    ASSERT_TRUE(again);
    // open_dir_at asks for subfolders too, unlike the folder plan above, which passed false.
    EXPECT_TRUE(again->source.recursive);
}

// Each row fills in several candidates, and the expected folder shows which one wins. The picker
// setting comes first, then the archive's folder, the scan root, the root, the last folder and the
// fallback. An archive ends the search even when its path has no folder: "b.zip" gives the
// fallback, not "/s".
TEST_F(OpenPlans, ThePickerStartsInTheFirstFolderThatApplies) {
    const fs::path fb = "/fallback";
    const struct {
        const char* what;
        std::optional<fs::path> picker, container, scan_root;
        fs::path root;
        std::optional<fs::path> last;
        fs::path want;
    } cases[] = {
        {"picker setting", "/p", "/a/b.zip", "/s", "/r", "/l", "/p"},
        {"empty picker setting", "", std::nullopt, "/s", "/r", "/l", "/s"},
        {"archive's folder", std::nullopt, "/a/b.zip", "/s", "/r", "/l", "/a"},
        {"archive without a folder", std::nullopt, "b.zip", "/s", "/r", "/l", fb},
        {"root", std::nullopt, std::nullopt, std::nullopt, "/r", "/l", "/r"},
        {"last folder", std::nullopt, std::nullopt, std::nullopt, "", "/l", "/l"},
        {"fallback", std::nullopt, std::nullopt, "", "", "", fb},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since the loop carries on after a mismatch.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(picker_start_dir(c.picker, c.container, c.scan_root, c.root, c.last, fb), c.want);
    }

    // HOME without Pictures gives HOME; with it, Pictures.
    const fs::path home = std::getenv("HOME");
    fs::create_directories(home);
    // Has to be checked before Pictures is created; the folder made next also serves the picker
    // check at the end.
    EXPECT_EQ(default_picker_dir(), home);
    fs::create_directories(home / "Pictures");
    EXPECT_EQ(default_picker_dir(), home / "Pictures");

    // A start that is no folder falls back.
    core->rebuild_playlist(std::make_shared<const source::FsSource>(std::vector<fs::path>{folder / "a.jpg"}),
                           "/gone/away", std::nullopt, false, 0);
    // Drops the effects of the rebuild, so that index 0 below is the panel.
    core->effects.clear();
    core->open_picker(true);
    const auto* panel = core->effects.items().at(0).get_if<CoreEffect::OpenFolderPanel>();
    ASSERT_TRUE(panel);
    // The root "/gone/away" would be the choice, but it does not exist, so the default picker
    // folder is used.
    EXPECT_EQ(panel->start_folder, home / "Pictures");
}

}  // namespace
}  // namespace kz::engine

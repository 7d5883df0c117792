// The archive door: which displayed items show it, what it says, and the play hint's kind.

#include <gtest/gtest.h>

#include "../mem_source.h"
#include "engine/app_core.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

// Runs the archive door on a headless AppCore over six made-up paths, none of which is created on
// disk here. A test puts an item on screen by writing the displayed index and the presented epoch,
// then reads the door card, the archive kind and the play hint. The door depends on all three of
// the source, the displayed item and the epoch, so tests change one of them and look again.
// Pressing play is judged by the effects left in the core's queue.
class DoorCard : public ::testing::Test {
protected:
    void SetUp() override {
        core = AppCore::headless(1280, 800, 1.0f);
        open_folder({"/photos/a.jpg", "/photos/set.cbz", "/photos/t.tar.zst", "/photos/x.zip.mp4",
                     "/photos/v.tar.gz", "/photos/clip.MOV"});
    }

    // The count is taken before the move empties the vector; the playlist must cover as many items
    // as the source holds.
    void open_folder(std::vector<std::filesystem::path> paths) {
        const std::size_t n = paths.size();
        core->content.source = std::make_shared<const source::FsSource>(std::move(paths));
        core->content.playlist = Playlist(n, 0);
    }

    // The item on screen, presented in the current epoch.
    void present(std::size_t item) {
        core->content.displayed = item;
        // Matching epochs are what count as presented: raising the content epoch alone takes the
        // door away.
        core->content.presented_epoch = core->content.epoch;
    }

    std::unique_ptr<AppCore> core;
};

TEST_F(DoorCard, ArchivesOnDiskShowADoorOnceTheyArePresented) {
    const struct {
        const char* what;
        std::size_t item;
        const char* name;    // empty: no door
        const char* format;
        std::uint8_t hint;
    } cases[] = {
        {"a picture", 0, "", "", 0},
        {"a comic book archive", 1, "set.cbz", "ZIP Archive", 0},
        {"a zstd tarball", 2, "t.tar.zst", "TAR.ZST Archive", 0},
        {"a video named like an archive", 3, "", "", 2},
        {"a gzip tarball", 4, "v.tar.gz", "TAR.GZ Archive", 0},
        {"a video with an upper-case extension", 5, "", "", 2},
    };
    // The last extension decides, in either case: x.zip.mp4 and clip.MOV expect no door and hint
    // 2, while set.cbz expects a door and hint 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        present(c.item);
        const auto card = core->door_card();
        // An empty name starts with the terminating zero, so this one test gives the expected
        // answer for the flag, the kind and the card.
        EXPECT_EQ(core->door_presented(), *c.name != 0);
        EXPECT_EQ(core->item_archive_kind(c.item).has_value(), *c.name != 0);
        EXPECT_EQ(core->play_hint_kind(), c.hint);
        ASSERT_EQ(card.has_value(), *c.name != 0);
        if (!card) continue;
        EXPECT_EQ(card->name, c.name);
        EXPECT_EQ(card->format, c.format);
        EXPECT_EQ(card->shortcut, core->prefs.keymap.keymap_shortcut(Action::PlayPause));
        EXPECT_FALSE(card->shortcut.empty());
    }
    EXPECT_FALSE(core->item_archive_kind(99).has_value()) << "an index past the end";
}

TEST_F(DoorCard, IsAbsentAfterARebuildUntilTheItemIsPresentedAgain) {
    present(1);
    ASSERT_TRUE(core->door_card());
    // The displayed item stays 1, but its presented epoch is now one behind.
    ++core->content.epoch;  // a ring rebuild
    EXPECT_FALSE(core->door_presented());
    EXPECT_FALSE(core->door_card());
    core->content.presented_epoch.reset();
    EXPECT_FALSE(core->door_card()) << "displayed but never presented";
    present(1);
    EXPECT_TRUE(core->door_card());
}

TEST_F(DoorCard, EntriesInsideAnArchiveAreNeverDoors) {
    // A .cbz on disk had a door above, so here the source makes the difference, not the name.
    core->content.source = std::make_shared<const testing::MemSource>(
        std::vector<testing::MemSource::Item>{{"inner/y.cbz", {}}, {"inner/z.mkv", {}}});
    core->content.playlist = Playlist(2, 0);
    present(0);
    EXPECT_FALSE(core->item_archive_kind(0));
    EXPECT_FALSE(core->door_card());
    present(1);
    EXPECT_EQ(core->play_hint_kind(), 2) << "a video entry still gets the play hint";
}

TEST_F(DoorCard, AnUnboundPlayKeyLeavesTheShortcutEmpty) {
    const auto& chords = core->prefs.keymap.chords(Action::PlayPause);
    // Counting down means clearing a slot cannot shift those still to be cleared, and the size is
    // read only once.
    for (std::size_t slot = chords.size(); slot-- > 0;) core->prefs.keymap.clear_slot(Action::PlayPause, slot);
    present(1);
    const auto card = core->door_card();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->shortcut, "");
}

TEST_F(DoorCard, ThePlayKeyOpensTheDoorAndNothingElse) {
    // The queue is not cleared between presses, so the final single path also shows that the
    // earlier items added nothing.
    const auto archive_opens = [&] {
        std::vector<std::string> paths;
        for (const auto& e : core->effects.items())
            if (auto open = e.get_if<CoreEffect::BeginArchiveOpen>()) paths.push_back(open->archive);
        return paths;
    };
    present(0);
    core->toggle_play_pause();
    present(3);
    core->toggle_play_pause();
    EXPECT_TRUE(archive_opens().empty()) << "neither a picture nor a video named like an archive is a door";
    present(1);
    core->toggle_play_pause();
    EXPECT_EQ(archive_opens(), std::vector<std::string>{"/photos/set.cbz"});
}

TEST_F(DoorCard, NoHintWithoutADisplayedItem) {
    core->content.displayed.reset();
    EXPECT_EQ(core->play_hint_kind(), 0);
    EXPECT_FALSE(core->door_card());
}

}  // namespace
}  // namespace kz::engine

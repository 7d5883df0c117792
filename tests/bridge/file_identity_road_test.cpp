// Pictures whose files change on disk between two shows, on the main road: a folder opened through the
// handle, its next picture decoded ahead by the real pool, then the file saved again, cut, deleted or
// its whole folder renamed away before the key that shows it. The screen must show the file as it is
// then, or the error card, never the picture read before.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "main_road_harness.h"

namespace kz::bridge::testing {
namespace {

namespace fs = std::filesystem;

// A JPEG of one colour, `w` x `h`.
std::vector<std::uint8_t> solid_jpeg(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint32_t w = 1200,
                                     std::uint32_t h = 800) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    auto jpeg = decode::encode_jpeg_rgba8(px, w, h, 90);
    if (!jpeg) ADD_FAILURE() << jpeg.error();
    return jpeg ? std::vector<std::uint8_t>(jpeg->begin(), jpeg->end()) : std::vector<std::uint8_t>{};
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A folder of its own: a.jpg red, b.jpg green, c.jpg red.
fs::path fresh_folder(const std::string& name) {
    const fs::path dir = main_road_detail::scratch_root() / ("identity-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_file(dir / "a.jpg", solid_jpeg(220, 20, 20));
    write_file(dir / "b.jpg", solid_jpeg(20, 220, 20));
    write_file(dir / "c.jpg", solid_jpeg(220, 20, 20));
    return dir;
}

// The folder open with a.jpg on screen and b.jpg decoded ahead, nothing left to do.
void open_with_next_ready(MainRoad& road, const fs::path& dir) {
    road.open(dir);
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(road.idle()) << "the engine never went idle";
    ASSERT_EQ(road.core().content.displayed, 0u);
    ASSERT_TRUE(road.core().pipeline.ring.slot_for_rep(1, RepKind::Fit)) << "b.jpg was never decoded ahead";
    ASSERT_EQ(centre_colour(road), 'r');
}

// Space, and the frames until the press has landed (the picture or the error card).
void next_and_settle(MainRoad& road) {
    road.key("Space");
    ASSERT_TRUE(road.settle()) << "the next item never landed";
    road.read_without_pie();
}

TEST(FileIdentityRoad, AFileSavedAgainShowsItsNewPicture) {
    const struct {
        const char* what;
        void (*save)(const fs::path& file);
    } cases[] = {
        // An editor that writes the file where it is: same inode, other size and time.
        {"written over in place",
         [](const fs::path& file) { write_file(file, solid_jpeg(20, 20, 220, 1000, 700)); }},
        // An editor that writes a new file beside it and renames it over the old one: a new inode.
        {"written beside and renamed over",
         [](const fs::path& file) {
             const fs::path temp = file.parent_path() / ".b.jpg.new";
             write_file(temp, solid_jpeg(20, 20, 220));
             fs::rename(temp, file);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MainRoad road;
        const fs::path dir = fresh_folder("saved");
        open_with_next_ready(road, dir);
        c.save(dir / "b.jpg");
        next_and_settle(road);
        EXPECT_EQ(road.core().content.displayed, 1u);
        EXPECT_EQ(centre_colour(road), 'b') << "the picture read before the save is on screen";
        EXPECT_EQ(road.handle().current_decode_error(), "");
        // Back and forth again: the new picture is what the ring keeps now, read once.
        const std::size_t decodes = road.decodes().starts({1, Purpose::Display, RepKind::Fit});
        road.key("BackSpace");
        ASSERT_TRUE(road.settle());
        road.key("Space");
        ASSERT_TRUE(road.settle());
        EXPECT_EQ(centre_colour(road), 'b');
        EXPECT_EQ(road.decodes().starts({1, Purpose::Display, RepKind::Fit}), decodes)
            << "a file that did not change again was read again";
    }
}

TEST(FileIdentityRoad, AFileCutShortShowsTheErrorCard) {
    MainRoad road;
    const fs::path dir = fresh_folder("cut");
    open_with_next_ready(road, dir);
    ASSERT_EQ(::truncate((dir / "b.jpg").c_str(), 300), 0);
    next_and_settle(road);
    EXPECT_EQ(road.core().content.displayed, 1u);
    EXPECT_NE(road.handle().current_decode_error(), "") << "the cut file shows no error card";
    EXPECT_EQ(centre_colour(road), '?') << "the picture read before the cut is on screen";
}

TEST(FileIdentityRoad, AFileGoneShowsTheErrorCardAndTheNextStillShows) {
    const struct {
        const char* what;
        // Takes b.jpg away; the folder the rest is in now.
        fs::path (*take_away)(const fs::path& dir);
        bool rest_gone;  // c.jpg went with it
    } cases[] = {
        {"deleted",
         [](const fs::path& dir) {
             fs::remove(dir / "b.jpg");
             return dir;
         },
         false},
        {"moved to another folder",
         [](const fs::path& dir) {
             fs::rename(dir / "b.jpg", dir.parent_path() / "identity-moved-b.jpg");
             return dir;
         },
         false},
        {"its folder renamed",
         [](const fs::path& dir) {
             const fs::path renamed = dir.parent_path() / (dir.filename().string() + "-renamed");
             fs::remove_all(renamed);
             fs::rename(dir, renamed);
             return renamed;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MainRoad road;
        const fs::path dir = fresh_folder("gone");
        open_with_next_ready(road, dir);
        c.take_away(dir);
        next_and_settle(road);
        EXPECT_EQ(road.core().content.displayed, 1u);
        const std::string card = road.handle().current_decode_error();
        EXPECT_NE(card, "") << "a file that is gone shows no error card";
        EXPECT_EQ(centre_colour(road), '?') << "the picture of a file that is gone is on screen";
        // The press after it goes on: to c.jpg, or to its error card when it went too.
        next_and_settle(road);
        EXPECT_EQ(road.core().content.displayed, 2u);
        if (c.rest_gone) {
            EXPECT_NE(road.handle().current_decode_error(), "");
            EXPECT_EQ(centre_colour(road), '?');
        } else {
            EXPECT_EQ(road.handle().current_decode_error(), "");
            EXPECT_EQ(centre_colour(road), 'r');
        }
    }
}

// A file put back where it was after it was shown as gone is read again when it is next shown.
TEST(FileIdentityRoad, AFileBackInPlaceIsShownAgain) {
    MainRoad road;
    const fs::path dir = fresh_folder("back");
    open_with_next_ready(road, dir);
    const fs::path aside = dir.parent_path() / "identity-back-b.jpg";
    fs::rename(dir / "b.jpg", aside);
    next_and_settle(road);
    ASSERT_NE(road.handle().current_decode_error(), "");
    fs::rename(aside, dir / "b.jpg");
    road.key("BackSpace");
    ASSERT_TRUE(road.settle());
    next_and_settle(road);
    EXPECT_EQ(road.core().content.displayed, 1u);
    EXPECT_EQ(road.handle().current_decode_error(), "");
    EXPECT_EQ(centre_colour(road), 'g');
}

}  // namespace
}  // namespace kz::bridge::testing

// The displayed video's size, codec and container as the shell meets them: in the play hint and in the
// copied details. A folder of a turned MP4, a Matroska clip and a JPEG is opened and walked with Space.

#include <gtest/gtest.h>

#include "../decode/ffmpeg/clip_fixtures.h"
#include "main_road_harness.h"

namespace kz::bridge::testing {
namespace {

namespace fs = std::filesystem;

// The text the shell would copy for the displayed item, once the details probe has answered.
std::string copied_details(MainRoad& road) {
    road.menu("copy_image_details");
    std::string text;
    until(road, [&] { return !(text = road.handle().take_clipboard_text()).empty() || toast(road) == "No EXIF data"; });
    return text;
}

TEST(MediaRecordRoad, AVideoOnScreenCarriesItsSizeAndCodecAndAStillNone) {
    const fs::path dir = kz::testing::ClipFolder::get().root() / "record-road";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(kz::testing::clip_path(kz::testing::Clip::Rot90Mp4), dir / "a.mp4");
    fs::copy_file(kz::testing::clip_path(kz::testing::Clip::PlainMkv), dir / "b.mkv");
    fs::copy_file(jpeg_folder(1, 40, 30) / "img0000.jpg", dir / "c.jpg");

    MainRoad road;
    road.open(dir);
    ASSERT_TRUE(road.settle());
    const auto& record = road.core().media.record;
    const struct {
        const char* name;
        std::uint32_t width, height;
        source::VideoContainer container;
    } videos[] = {
        {"a.mp4", 48, 64, source::VideoContainer::Mp4},  // turned a quarter: shown upright
        {"b.mkv", 64, 48, source::VideoContainer::Mkv},
    };
    for (const auto& v : videos) {
        SCOPED_TRACE(v.name);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->item, *road.core().content.displayed);
        EXPECT_EQ(record->width, v.width);
        EXPECT_EQ(record->height, v.height);
        EXPECT_EQ(record->container, v.container);
        EXPECT_EQ(road.handle().play_hint_kind(), 2);
        const std::string text = copied_details(road);
        const std::string head = std::string(v.name) + "\nDimensions: " + std::to_string(v.width) + " \u00d7 " +
                                 std::to_string(v.height) + "\nCodec: H.264\n";
        EXPECT_EQ(text.rfind(head, 0), 0u) << text;
        road.key("Space");
        ASSERT_TRUE(road.settle());
    }
    // The still: no record, no hint, and nothing about a video in its details.
    EXPECT_FALSE(record);
    EXPECT_EQ(road.handle().play_hint_kind(), 0);
    EXPECT_EQ(copied_details(road), "");
    EXPECT_EQ(toast(road), "No EXIF data");

    // Back on a video, a rebuild of the list forgets the record until the item is presented again.
    road.key("Space");
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(record);
    auto& core = road.core();
    core.rebuild_playlist(core.content.source, core.content.root, core.content.scan_root, false,
                          *core.content.displayed);
    EXPECT_FALSE(record);
    ASSERT_TRUE(road.settle());
    EXPECT_TRUE(record);
}

}  // namespace
}  // namespace kz::bridge::testing

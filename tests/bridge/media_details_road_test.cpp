// The inspector of a video, as the shell drives it: a folder with a Matroska film and a subtitle file
// beside it is opened, the details tab shown, and the frame loop runs until the probe has answered.

#include <fstream>

#include <gtest/gtest.h>

#include "../decode/ffmpeg/clip_fixtures.h"
#include "main_road_harness.h"

namespace kz::bridge::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, std::string>> inspector(AppCoreHandle& h) {
    h.inspector_refresh();
    std::vector<std::pair<std::string, std::string>> rows;
    for (std::size_t i = 0; i < h.inspector_row_count(); ++i) rows.emplace_back(h.inspector_row_a(i), h.inspector_row_b(i));
    return rows;
}

bool has(const std::vector<std::pair<std::string, std::string>>& rows, const std::string& a, const std::string& b) {
    return std::find(rows.begin(), rows.end(), std::pair{a, b}) != rows.end();
}

TEST(MediaDetailsRoad, TheInspectorOfAFilmListsItsFactsAndTracks) {
    const fs::path clip = kz::testing::clip_path(kz::testing::Clip::TracksMkv);
    ASSERT_FALSE(clip.empty());
    const fs::path dir = kz::testing::ClipFolder::get().root() / "road";
    fs::create_directories(dir);
    fs::copy_file(clip, dir / "Film.mkv", fs::copy_options::overwrite_existing);
    std::ofstream(dir / "Film.de.srt") << "1\n00:00:00,100 --> 00:00:00,900\nHallo\n";

    MainRoad road;
    road.open(dir);
    road.handle().inspector_show_tab(0);
    ASSERT_TRUE(road.tick_until([&] { return has(inspector(road.handle()), "Video codec", "H.264"); }))
        << "the probe never answered";
    const auto rows = inspector(road.handle());
    EXPECT_TRUE(has(rows, "Duration", "0:01"));
    EXPECT_TRUE(has(rows, "Frame rate", "10.00 fps"));
    EXPECT_TRUE(has(rows, "Audio", ""));  // the section's heading
    EXPECT_TRUE(has(rows, "Track 1", "English \u00b7 AAC mono \u00b7 44.1 kHz \u00b7 Default"));
    EXPECT_TRUE(has(rows, "Track 2", "French \u00b7 AC-3 stereo \u00b7 48 kHz \u00b7 Director \u00b7 Commentary"));
    EXPECT_TRUE(has(rows, "Subtitles", ""));
    EXPECT_TRUE(has(rows, "Track 1", "Portuguese (BR) \u00b7 ASS \u00b7 Forced"));
    EXPECT_TRUE(has(rows, "Track 2", "German \u00b7 SubRip \u00b7 External"));
}

}  // namespace
}  // namespace kz::bridge::testing

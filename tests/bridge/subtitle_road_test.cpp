// Subtitles on screen, as the shell drives it: a folder with a Matroska film carrying an SRT track is
// opened and played; the frame loop runs until the engine has drawn the cue due at the playhead, and the
// subtitle is read back from the framebuffer over the video frame, where the bridge says it is.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "../decode/ffmpeg/clip_fixtures.h"
#include "main_road_harness.h"

namespace kz::bridge::testing {
namespace {

namespace fs = std::filesystem;

TEST(SubtitleRoad, AnEmbeddedCueIsDrawnOverTheVideoInPlace) {
    auto& clips = kz::testing::ClipFolder::get();
    clips.write("road.srt", "1\n00:00:00,000 --> 00:10:00,000\nHELLO WORLD\n");
    // A dark picture, so that the white text stands out.
    const fs::path film = clips.made(
        "subs_road.mkv", {"-f lavfi -i color=c=0x202020:size=320x180:rate=1:duration=600 -i road.srt -map 0 -map 1 "
                          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:s srt subs_road.mkv"});
    ASSERT_FALSE(film.empty());
    const fs::path dir = clips.root() / "subs_road";
    fs::create_directories(dir);
    fs::copy_file(film, dir / "Film.mkv", fs::copy_options::overwrite_existing);

    MainRoad road;
    road.core().media.subtitles.set_on(true);
    road.open(dir);
    ASSERT_TRUE(road.settle());
    road.key("P");
    // The rasterizer's first build loads the font configuration, which can take seconds on a busy
    // machine: the loop waits for the engine's threads between ticks, bounded by a minute. It also waits
    // for the video's own frames: until then the screen may still show a placeholder for the poster.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while ((road.handle().subtitle_gen() == 0 || !road.handle().video_session_playing()) &&
           std::chrono::steady_clock::now() < give_up) {
        road.tick(std::chrono::milliseconds(5));
        if (road.handle().work_pending()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(road.handle().subtitle_gen(), 0u) << "no subtitle drawn";
    AppCoreHandle& h = road.handle();
    const VideoPlacementFfi rect = h.subtitle_rect();
    ASSERT_TRUE(rect.valid);
    ASSERT_GT(h.subtitle_width(), 0u);
    EXPECT_EQ(h.subtitle_rgba().size(), std::size_t{h.subtitle_width()} * h.subtitle_height() * 4);
    const VideoPlacementFfi video = h.video_placement();
    EXPECT_GE(rect.y + rect.h, video.y);
    EXPECT_LE(rect.y + rect.h, video.y + video.h + 1);

    // A machine slow enough to keep the video's picture waiting shows the progress pie in the top corner;
    // it fades out in a fraction of a second once the picture is in.
    for (int i = 0; i < 100 && road.core().panels.pie_shown; ++i) road.tick();
    EXPECT_FALSE(road.core().panels.pie_shown);
    road.tick();  // a frame drawn with the layer
    const auto px = road.host().read_rgba8();
    const std::uint32_t W = 640, H = 400;
    ASSERT_EQ(px.size(), std::size_t{W} * H * 4);
    auto bright = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
        std::size_t n = 0;
        for (std::uint32_t y = y0; y < std::min(y1, H); ++y)
            for (std::uint32_t x = x0; x < std::min(x1, W); ++x) {
                const std::uint8_t* p = px.data() + (std::size_t{y} * W + x) * 4;
                n += p[0] > 200 && p[1] > 200 && p[2] > 200;
            }
        return n;
    };
    const auto x0 = static_cast<std::uint32_t>(rect.x), y0 = static_cast<std::uint32_t>(rect.y);
    const auto x1 = static_cast<std::uint32_t>(rect.x + rect.w), y1 = static_cast<std::uint32_t>(rect.y + rect.h);
    EXPECT_GT(bright(x0, y0, x1, y1), 50u) << "white text inside the subtitle's rectangle";
    EXPECT_EQ(bright(0, 0, W, static_cast<std::uint32_t>(video.y + video.h / 2)), 0u)
        << "nothing bright in the upper half of the picture";
}

}  // namespace
}  // namespace kz::bridge::testing

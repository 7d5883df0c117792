// Animated files and motion photo pairs on the main road: real files opened as the shell opens them, P
// and the frame-step keys, ticks on the test clock, the picture read back from the EGL renderer. The
// animated images are tiny fixtures (three 16 x 16 frames: red, green, blue, 100 ms each); the motion
// clips are made with ffmpeg on first use.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../decode/ffmpeg/clip_fixtures.h"
#include "main_road_harness.h"

namespace kz::bridge::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Case = CoreEffectFfi::Case;

fs::path fixture(const std::string& name) { return fs::path(KZ_TEST_DATA) / "anim" / name; }

// A folder of its own for each test's files.
fs::path folder(const std::string& name) {
    const fs::path dir = main_road_detail::scratch_root() / ("anim-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

bool has(const std::vector<Case>& effects, Case c) { return std::find(effects.begin(), effects.end(), c) != effects.end(); }

TEST(AnimRoad, GifApngAndWebPAnimatePauseAndStep) {
    for (const char* name : {"three_frames.gif", "three_frames.png", "three_frames.webp"}) {
        SCOPED_TRACE(name);
        const fs::path dir = folder("kinds");
        fs::copy_file(fixture(name), dir / name);
        MainRoad road;
        road.open(dir / name);
        ASSERT_TRUE(road.settle());
        EXPECT_EQ(centre_colour(road), 'r');  // the still: the first frame
        road.key("P");
        ASSERT_TRUE(until(road, [&] { return road.core().media.playback.has_value(); }));
        const auto& playback = *road.core().media.playback;
        // The first frame plays as soon as it is decoded; the others follow on the next ticks.
        ASSERT_TRUE(until(road, [&] { return playback.complete; }));
        ASSERT_EQ(playback.frame_count(), 3u);
        // From the frame on screen, one frame per 100 ms.
        const char order[] = {'r', 'g', 'b'};
        const std::size_t first = playback.index;
        EXPECT_EQ(centre_colour(road), order[first]);
        std::string seen;
        for (int i = 1; i <= 4; ++i) {
            road.tick(milliseconds(100));
            seen += centre_colour(road);
        }
        std::string expected;
        for (int i = 1; i <= 4; ++i) expected += order[(first + i) % 3];
        EXPECT_EQ(seen, expected);

        road.key("P");  // pause
        const char paused = centre_colour(road);
        road.tick(milliseconds(300));
        EXPECT_EQ(centre_colour(road), paused);
        road.key(".");
        road.tick();
        EXPECT_EQ(centre_colour(road), order[(playback.index) % 3]);
        EXPECT_NE(centre_colour(road), paused);
        road.key(",");
        road.tick();
        EXPECT_EQ(centre_colour(road), paused);
    }
}

TEST(AnimRoad, AGifMarkedToPlayOnceStopsOnItsLastFrame) {
    // Written without the looping extension (-loop -1): browsers and editors play it once.
    const fs::path once = kz::testing::ClipFolder::get().made(
        "once.gif", {"-f lavfi -i color=c=red:s=16x16:r=10:d=0.1 -f lavfi -i color=c=lime:s=16x16:r=10:d=0.1 "
                     "-f lavfi -i color=c=blue:s=16x16:r=10:d=0.1 -filter_complex [0][1][2]concat=n=3:v=1 "
                     "-loop -1 once.gif"});
    ASSERT_FALSE(once.empty());
    const fs::path dir = folder("once");
    fs::copy_file(once, dir / "once.gif");
    MainRoad road;
    road.open(dir / "once.gif");
    ASSERT_TRUE(road.settle());
    road.key("P");
    ASSERT_TRUE(until(road, [&] { return road.core().media.playback.has_value(); }));
    const auto& playback = *road.core().media.playback;
    ASSERT_EQ(playback.index, 0u);
    // Every frame read (with no time passing): the file's loop count is known.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!playback.complete && std::chrono::steady_clock::now() < give_up) {
        road.tick(milliseconds(0));
        std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_TRUE(playback.complete);
    const std::size_t frames = playback.frame_count();
    ASSERT_GE(frames, 2u);
    ASSERT_EQ(playback.index, 0u);
    for (std::size_t i = 0; i < frames + 2; ++i) road.tick(milliseconds(100));
    EXPECT_TRUE(playback.finished) << "one pass";
    EXPECT_EQ(playback.index, frames - 1) << "the last frame stays";
    const char last = centre_colour(road);
    road.tick(milliseconds(300));
    EXPECT_EQ(centre_colour(road), last);
    road.key("P");  // play again from the start
    EXPECT_EQ(centre_colour(road), 'r');
}

// The window resized under a paused frame: the item is presented again in the new size, the frame
// stays on screen.
TEST(AnimRoad, APausedFrameOutlivesAResize) {
    const fs::path dir = folder("resize");
    fs::copy_file(fixture("three_frames.gif"), dir / "three_frames.gif");
    MainRoad road;
    road.open(dir / "three_frames.gif");
    ASSERT_TRUE(road.settle());
    road.key(".");  // paused on frame 1
    ASSERT_TRUE(until(road, [&] { return road.core().media.playback.has_value(); }));
    EXPECT_EQ(centre_colour(road), 'g');
    road.handle().resized(600, 380, 1.0f);
    for (int i = 0; i < 10; ++i) road.tick(milliseconds(100));
    EXPECT_EQ(centre_colour(road), 'g');
}

TEST(AnimRoad, AOnePixelApngPlays) {
    const fs::path dir = folder("one-pixel");
    fs::copy_file(fixture("one_pixel.png"), dir / "one_pixel.png");
    MainRoad road;
    road.open(dir / "one_pixel.png");
    ASSERT_TRUE(road.settle());
    road.key("P");
    ASSERT_TRUE(until(road, [&] { return road.core().media.playback.has_value(); }));
    for (int i = 0; i < 5; ++i) road.tick(milliseconds(100));
    EXPECT_EQ(centre_colour(road), 'r');
    EXPECT_TRUE(road.core().media.playback->playing);
}

// 300 frames of 64 x 48 at 10 frames a second (100 ms each), looping for ever unless `once`.
fs::path long_animation(const std::string& name, bool once = false) {
    const std::string source = "-f lavfi -i testsrc2=size=64x48:rate=10:duration=30 ";
    std::string args = source + name;
    if (name.ends_with(".gif") && once) args = source + "-loop -1 " + name;
    if (name.ends_with(".png")) args = source + "-plays 0 -f apng " + name;
    if (name.ends_with(".webp")) args = source + "-c:v libwebp_anim -lossless 1 -loop 0 " + name;
    return kz::testing::ClipFolder::get().made(name, {args});
}

std::size_t pixels_hash(const decode::animation::AnimFrame& f) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(f.pixels.data()), f.pixels.size()));
}

// Ticks without moving the clock until `done` holds (the reader runs on its own thread).
bool without_time(MainRoad& road, const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < give_up) {
        road.tick(milliseconds(0));
        if (!done()) std::this_thread::sleep_for(milliseconds(1));
    }
    return done();
}

// The first frame of a long animation is on screen once a few frames are decoded, not all of them; the
// rest are read as it plays, frame after frame on time, and it is kept whole once it is all in.
TEST(AnimRoad, ALongAnimationPlaysItsFirstFrameAfterAFewAreDecoded) {
    for (const char* name : {"long300.gif", "long300.png", "long300.webp"}) {
        SCOPED_TRACE(name);
        const fs::path file = long_animation(name);
        ASSERT_FALSE(file.empty());
        const fs::path dir = folder("long");
        fs::copy_file(file, dir / name);
        MainRoad road;
        road.open(dir / name);
        ASSERT_TRUE(road.settle());
        road.key("P");
        ASSERT_TRUE(until(road, [&] { return road.core().media.playback.has_value(); }));
        const auto& playback = *road.core().media.playback;
        ASSERT_TRUE(playback.window);
        const auto& budget = road.core().media.anim_budget;
        EXPECT_GE(playback.window->read_when_shown, 1u);
        EXPECT_LE(playback.window->read_when_shown, budget.ahead_frames + 1);
        EXPECT_EQ(playback.frame_number(), 0u);
        EXPECT_TRUE(playback.playing);
        // Each frame for its own delay (the WebP encoder merges repeated frames into longer ones).
        for (std::size_t n = 1; n <= 20; ++n) {
            ASSERT_TRUE(
                without_time(road, [&] { return playback.index + 1 < playback.frame_count() || playback.complete; }));
            road.tick(std::chrono::duration_cast<milliseconds>(playback.frame().delay));
            ASSERT_EQ(playback.frame_number(), n);
        }
        ASSERT_TRUE(without_time(road, [&] { return playback.complete; }));
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::atomic<bool> cancel{false};
        const auto whole = decode::animation::decode_animation_cancellable(bytes, std::nullopt, cancel);
        ASSERT_TRUE(whole);
        EXPECT_GT(whole->frames.size(), 250u);
        EXPECT_EQ(playback.frame_count(), whole->frames.size());
        EXPECT_FALSE(road.core().media.image_stream) << "the reader went once every frame was in";
        EXPECT_EQ(playback.anim.loop_count, 0u);
    }
}

// Past the keep limit (shrunk here) only a window of frames around the one on screen is held while a
// long animation plays through a whole loop: the file is read again for the next loop, the same frames
// come back on time, and what is held stays within the budget, charged to the ring.
TEST(AnimRoad, ALongAnimationPlaysALoopWithinItsBudget) {
    const fs::path file = long_animation("long300.gif");
    ASSERT_FALSE(file.empty());
    const fs::path dir = folder("budget");
    fs::copy_file(file, dir / "long300.gif");
    MainRoad road;
    road.open(dir / "long300.gif");
    ASSERT_TRUE(road.settle());
    constexpr std::uint64_t kFrame = 64 * 48 * 4;
    auto& media = road.core().media;
    media.anim_budget = engine::AnimBudget{6, 6 * kFrame, 40 * kFrame, 3};
    const auto held = [&] {
        std::uint64_t bytes = 0;
        if (media.playback)
            for (const auto& f : media.playback->anim.frames) bytes += f.pixels.size();
        if (media.image_stream)
            for (const auto& f : media.image_stream->frames) bytes += f.pixels.size();
        return bytes;
    };
    road.key("P");
    ASSERT_TRUE(until(road, [&] { return media.playback.has_value(); }));
    const auto& playback = *media.playback;
    std::vector<std::size_t> hashes{pixels_hash(playback.frame())};
    std::uint64_t most = 0;
    for (std::size_t n = 1; n <= 330; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(without_time(road, [&] { return playback.index + 1 < playback.frame_count(); }));
        road.tick(milliseconds(100));
        ASSERT_EQ(playback.frame_number(), n % 300);
        if (n < 300)
            hashes.push_back(pixels_hash(playback.frame()));
        else
            ASSERT_EQ(pixels_hash(playback.frame()), hashes[n % 300]) << "the next loop shows the same frames";
        most = std::max(most, held());
        ASSERT_LE(held(), 40 * kFrame + 6 * kFrame + kFrame);
        EXPECT_GE(road.core().pipeline.ring.external_bytes(), held());
    }
    ASSERT_TRUE(playback.window);
    EXPECT_TRUE(playback.window->dropped);
    EXPECT_EQ(playback.window->pass_frames, 300u);
    EXPECT_LE(held(), (3 + 1 + 6) * kFrame) << "after the first keep-limit the window alone";
    EXPECT_GT(most, 30 * kFrame) << "frames are kept up to the keep limit first";
}

// An animation that does not fit keeps few frames, so steps back, a restart and the play-once end go
// through the reader: each lands on the right frame, with the pixels it had when played.
TEST(AnimRoad, ALongAnimationStepsBackAndRestartsThroughItsReader) {
    const fs::path file = long_animation("once300.gif", true);
    ASSERT_FALSE(file.empty());
    const fs::path dir = folder("steps");
    fs::copy_file(file, dir / "once300.gif");
    MainRoad road;
    road.open(dir / "once300.gif");
    ASSERT_TRUE(road.settle());
    constexpr std::uint64_t kFrame = 64 * 48 * 4;
    auto& media = road.core().media;
    media.anim_budget = engine::AnimBudget{6, 6 * kFrame, 40 * kFrame, 3};
    road.key("P");
    ASSERT_TRUE(until(road, [&] { return media.playback.has_value(); }));
    const auto& playback = *media.playback;
    std::vector<std::size_t> hashes{pixels_hash(playback.frame())};
    while (hashes.size() < 300) {
        ASSERT_TRUE(without_time(road, [&] { return playback.index + 1 < playback.frame_count(); }));
        road.tick(milliseconds(100));
        ASSERT_EQ(playback.frame_number(), hashes.size());
        hashes.push_back(pixels_hash(playback.frame()));
    }
    // The pass's end may be read just after its last frame went on screen.
    ASSERT_TRUE(without_time(road, [&] { return playback.finished; })) << "played once";
    EXPECT_FALSE(media.image_stream) << "a finished animation reads nothing";
    road.tick(milliseconds(500));
    EXPECT_EQ(playback.frame_number(), 299u);

    // A step or restart has landed once the frame it asked for is on screen.
    const auto landed = [&] {
        return !playback.window || (!playback.window->seeking && playback.window->steps_ahead == 0);
    };
    road.key("P");  // from the start again
    ASSERT_TRUE(without_time(road, landed));
    EXPECT_TRUE(playback.playing);
    EXPECT_EQ(playback.frame_number(), 0u);
    EXPECT_EQ(pixels_hash(playback.frame()), hashes[0]);
    ASSERT_TRUE(without_time(road, [&] { return playback.index + 1 < playback.frame_count(); }));
    road.tick(milliseconds(100));
    EXPECT_EQ(playback.frame_number(), 1u);
    road.key("P");
    EXPECT_FALSE(playback.playing);

    const struct {
        const char* key;
        std::size_t frame;  // on screen once the step has landed
    } steps[] = {
        {",", 0},    // held
        {",", 299},  // back past the start: read again at the last frame
        {",", 298},  // behind the frames held
        {".", 299},  // as the reader brings it
        {".", 0},    // over the end of the pass
        {".", 1},
    };
    for (const auto& m : steps) {
        SCOPED_TRACE(std::string(m.key) + " to " + std::to_string(m.frame));
        road.key(m.key);
        ASSERT_TRUE(without_time(road, landed));
        ASSERT_TRUE(playback.window);
        EXPECT_FALSE(playback.playing);
        EXPECT_EQ(playback.frame_number(), m.frame);
        EXPECT_EQ(pixels_hash(playback.frame()), hashes[m.frame]);
    }
}

// A motion photo pair: a JPEG still and its clip beside it, as one item.
class MotionRoad : public ::testing::Test {
protected:
    void pair(const fs::path& dir, const std::string& stem, const fs::path& clip) {
        std::ofstream(dir / (stem + ".jpg"), std::ios::binary) << read_all(fixture_jpeg());
        if (!clip.empty()) fs::copy_file(clip, dir / (stem + ".MOV"));
    }
    static std::string read_all(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static fs::path fixture_jpeg() { return jpeg_folder(1, 320, 240) / "img0000.jpg"; }
    // A 1 s HEVC clip of 320 x 180 at 10 fps, turned 90° clockwise.
    static fs::path clip() {
        return kz::testing::ClipFolder::get().made(
            "motion_hevc_rot90.mov",
            {"-f lavfi -i testsrc2=size=320x180:rate=10:duration=1 -c:v libx265 -x265-params log-level=error "
             "-pix_fmt yuv420p -tag:v hvc1 motion_plain.mov",
             "-i motion_plain.mov -c copy -metadata:s:v:0 rotate=-90 motion_hevc_rot90.mov"});
    }
    // 650 frames of 32 x 32 at 100 fps: past the motion reader's 600-frame cap.
    static fs::path long_clip() {
        return kz::testing::ClipFolder::get().made(
            "motion_long.mov",
            {"-f lavfi -i testsrc2=size=32x32:rate=100:duration=6.5 -c:v libx264 -preset ultrafast motion_long.mov"});
    }
};

TEST_F(MotionRoad, APairIsOneItemThatPlaysItsClipAndReturnsToTheStill) {
    const fs::path dir = folder("pair");
    const fs::path mov = clip();
    ASSERT_FALSE(mov.empty());
    pair(dir, "PIC_0001", mov);
    MainRoad road;
    road.open(dir / "PIC_0001.jpg");
    ASSERT_TRUE(road.settle());
    EXPECT_EQ(road.core().content.source->len(), 1u);  // the clip is folded into the still
    // The folder is listed for the clip on a worker; the hint follows.
    ASSERT_TRUE(until(road, [&] { return road.handle().play_hint_kind() == 1; }));
    EXPECT_EQ(road.handle().thumb_badge(0), 2);
    road.take_effects();
    road.key("P");
    ASSERT_TRUE(until(road, [&] { return road.core().media.playback.has_value(); }));
    EXPECT_TRUE(has(road.take_effects(), Case::StartLiveAudio));
    const auto& playback = *road.core().media.playback;
    EXPECT_EQ(playback.anim.kind, decode::AnimKind::LivePhoto);
    // Turned upright: taller than wide.
    EXPECT_GT(playback.frame().height, playback.frame().width);
    EXPECT_TRUE(road.handle().motion_playing());
    // The clip plays once, holds its last frame, and the still comes back.
    ASSERT_TRUE(until(road, [&] { return !road.core().media.playback.has_value(); }));
    EXPECT_TRUE(has(road.take_effects(), Case::StopLiveAudio));
    EXPECT_TRUE(road.settled());
}

// A camera still (an EXIF thumbnail inside) shows its embedded preview first; its full resolution
// lands while the clip is paused on a frame, decoded in the fit size or sharpened on the GPU from the
// Original. The frame stays, and the sharp still is what comes back once the clip has played to its end.
TEST_F(MotionRoad, AFullResolutionStillLandingUnderAPausedFrameLeavesTheFrame) {
    const fs::path mov = clip();
    ASSERT_FALSE(mov.empty());
    for (const bool from_original : {false, true}) {
        SCOPED_TRACE(from_original ? "sharpened from the Original" : "decoded in the fit size");
        const fs::path dir = folder("upgrade");
        fs::copy_file(fs::path(KZ_TEST_DATA) / "decode" / "exif_thumb_160x120_orient6.jpg", dir / "PIC_0004.jpg");
        fs::copy_file(mov, dir / "PIC_0004.MOV");
        auto hold = std::make_shared<MainRoad::Options::HoldFulls>();
        MainRoad road(MainRoad::Options{.hold_fulls = hold});
        road.open(dir / "PIC_0004.jpg");
        ASSERT_TRUE(road.settle());
        ASSERT_TRUE(road.core().pipeline.preview_resident.contains(0)) << "the embedded preview is on screen";
        ASSERT_TRUE(until(road, [&] { return road.handle().current_has_motion(); }));
        road.key("P");
        ASSERT_TRUE(until(road, [&] { return road.core().media.playback.has_value(); }));
        road.tick(milliseconds(100));
        road.key("P");
        ASSERT_FALSE(road.core().media.playback->playing);
        // The middle of the screen (a corner holds the progress pie while the full decode is slow).
        const auto middle = [&] {
            const auto px = road.host().read_rgba8();
            std::vector<std::uint8_t> out;
            for (std::size_t y = 100; y < 300 && (y + 1) * 640 * 4 <= px.size(); ++y)
                out.insert(out.end(), px.begin() + (y * 640 + 220) * 4, px.begin() + (y * 640 + 420) * 4);
            return out;
        };
        const auto paused = middle();

        (from_original ? hold->original : hold->fit).store(false);
        ASSERT_TRUE(until(road, [&] { return !road.core().pipeline.preview_resident.contains(0); }));
        for (int i = 0; i < 5; ++i) road.tick(milliseconds(100));
        EXPECT_TRUE(middle() == paused) << "the still took the paused frame's place";

        hold->fit.store(false);
        hold->original.store(false);
        road.key("P");
        ASSERT_TRUE(until(road, [&] { return !road.core().media.playback.has_value(); }));
        EXPECT_EQ(road.image_size(), (std::pair<std::uint32_t, std::uint32_t>{300, 400}));  // 480 x 640 fitted
    }
}

TEST_F(MotionRoad, ABadOrMissingClipCannotPlay) {
    const struct {
        const char* what;
        std::function<void(const fs::path& dir)> spoil;  // after the lookup, before P
    } cases[] = {
        {"garbage", [](const fs::path& dir) { std::ofstream(dir / "PIC_0002.MOV", std::ios::trunc) << "not a movie"; }},
        {"deleted", [](const fs::path& dir) { fs::remove(dir / "PIC_0002.MOV"); }},
        {"now a folder",
         [](const fs::path& dir) {
             fs::remove(dir / "PIC_0002.MOV");
             fs::create_directory(dir / "PIC_0002.MOV");
         }},
    };
    const fs::path mov = clip();
    ASSERT_FALSE(mov.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = folder("bad");
        pair(dir, "PIC_0002", mov);
        MainRoad road;
        road.open(dir / "PIC_0002.jpg");
        ASSERT_TRUE(road.settle());
        // As the shell's pump asks: the clip is looked up (its folder listed on a worker).
        ASSERT_TRUE(until(road, [&] { return road.handle().current_has_motion(); }));
        c.spoil(dir);
        road.key("P");
        ASSERT_TRUE(until(road, [&] { return !toast(road).empty(); }));
        EXPECT_EQ(toast(road), "Can't play this animation");
        EXPECT_FALSE(road.core().media.playback);
    }
}

// Landing on the photo decodes only the first frames of its clip: the reader waits with them for as
// long as the photo stays on screen, and they are charged to the ring's budget. P plays them at once
// and streams the rest, here up to the reader's frame cap, still charged.
TEST_F(MotionRoad, APhotoHoldsOnlyTheFirstFramesOfItsClipUntilPlayed) {
    const fs::path dir = folder("long");
    const fs::path mov = long_clip();
    ASSERT_FALSE(mov.empty());
    pair(dir, "PIC_0003", mov);
    MainRoad road;
    road.open(dir / "PIC_0003.jpg");
    ASSERT_TRUE(road.settle());
    const auto& media = road.core().media;
    // Frames held ahead of play, wherever they wait.
    const auto held = [&] {
        std::size_t n = media.prepared ? media.prepared->anim.frames.size() : 0;
        if (media.anim_stream) n += media.anim_stream->frames.size();
        return n;
    };
    ASSERT_TRUE(until(road, [&] {
        return held() >= engine::kPreparedMotionFrames || (media.anim_stream && media.anim_stream->gate->waiting());
    }));
    for (int i = 0; i < 20; ++i) {
        road.tick(milliseconds(100));
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(held(), engine::kPreparedMotionFrames);
    ASSERT_TRUE(media.anim_stream);
    EXPECT_TRUE(media.anim_stream->gate->waiting());
    EXPECT_FALSE(road.handle().work_pending()) << "a held clip needs no ticks";
    EXPECT_EQ(road.core().pipeline.ring.external_bytes(), engine::kPreparedMotionFrames * 32 * 32 * 4);

    road.key("P");
    ASSERT_TRUE(media.playback);
    EXPECT_TRUE(media.playback->playing);
    // Playing now: the frames stay charged, as the clip's.
    EXPECT_EQ(road.core().pipeline.ring.external_bytes(), road.core().motion_clip_bytes());
    EXPECT_GE(road.core().motion_clip_bytes(), engine::kPreparedMotionFrames * 32 * 32 * 4);
    ASSERT_TRUE(until(road, [&] { return toast(road) == "Animation truncated"; }));
    ASSERT_TRUE(media.playback);
    EXPECT_EQ(media.playback->frame_count(), decode::ffmpeg::motion::kMaxMotionFrames);
}

}  // namespace
}  // namespace kz::bridge::testing

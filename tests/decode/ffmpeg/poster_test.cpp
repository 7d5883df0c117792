// Video posters through FFmpeg: the frame measures, the sizes, the deep search over a scripted walker,
// and real clips with black openings, HDR, hostile and cancelled inputs.
#include "decode/ffmpeg/poster.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "clip_fixtures.h"
#include "poster_clips.h"

namespace kz::decode::ffmpeg {
namespace {

using namespace std::chrono_literals;
using kz::testing::Clip;
using kz::testing::clip_path;
using kz::testing::ClipFolder;
using kz::testing::black_intro;
using kz::testing::mean_abs_diff;
using kz::testing::reference_frame;

std::vector<std::uint8_t> solid(std::size_t pixels, std::uint8_t v) {
    std::vector<std::uint8_t> px(pixels * 4, v);
    // The fill also wrote v into the alpha bytes, so each fourth byte is set back to opaque.
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return px;
}

// Black and white one-pixel columns.
std::vector<std::uint8_t> stripes(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 255);
    // Starts from white and blackens the colour bytes of the even columns. Alpha is left at 255,
    // so only the brightness changes between columns.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; x += 2)
            for (int c = 0; c < 3; ++c) px[(std::size_t{y} * w + x) * 4 + c] = 0;
    return px;
}

// Builds RGBA pixels of four 16-bit floats, 8 bytes each, with v in the three colours and 1.0 in
// alpha.
std::vector<std::uint8_t> half_floats(std::size_t pixels, float v) {
    std::vector<std::uint8_t> px(pixels * 8);
    const auto bits = std::bit_cast<std::uint16_t>(static_cast<_Float16>(v));
    const auto one = std::bit_cast<std::uint16_t>(static_cast<_Float16>(1.0f));
    // The buffer is made of bytes, so each half float is copied in by memcpy and not written
    // through a cast pointer.
    for (std::size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 4; ++c) std::memcpy(&px[i * 8 + c * 2], c == 3 ? &one : &bits, 2);
    return px;
}

TEST(PosterMeasures, ScoresAndDetail) {
    const auto grey = solid(64 * 64, 128);
    EXPECT_NEAR(video::poster_frame_score(grey, 64), 0.015f, 0.0005f);  // mean ~0.5, no deviation, no detail
    // Black and an empty buffer both score exactly 0, so an empty frame can't beat a dark one.
    EXPECT_EQ(video::poster_frame_score(solid(64 * 64, 0), 64), 0.0f);
    EXPECT_EQ(video::poster_frame_score({}, 64), 0.0f);
    // A dark frame scores its mean / 100, far below any bright one.
    EXPECT_NEAR(video::poster_frame_score(solid(64, 20), 8), 20.0 / 255 * 0.01, 1e-6);

    // Samples 32 wide fall on opposite colours in turn, so the detail is 1. At 64 wide they lie
    // two columns apart and meet only even columns, which are black, so the same pattern gives 0.
    // A picture 3 wide is too narrow to measure, and a buffer shorter than the given row gives 0
    // as well.
    const struct {
        const char* what;
        std::vector<std::uint8_t> px;
        std::uint32_t width;
        float detail;
    } cases[] = {
        {"3 wide", stripes(3, 8), 3, 0.0f},
        {"fewer pixels than one row", stripes(32, 1), 64, 0.0f},
        {"stripes 32 wide: every pair differs", stripes(32, 8), 32, 1.0f},
        {"stripes 64 wide: step 2 lands on one colour", stripes(64, 8), 64, 0.0f},
        {"flat", solid(32 * 8, 200), 32, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FLOAT_EQ(video::luma_detail_rgba8(c.px, c.width), c.detail);
    }
}

TEST(PosterMeasures, HdrBrightness) {
    EXPECT_FALSE(video::poster_frame_bright_enough_scrgb({}));
    EXPECT_FALSE(video::poster_frame_bright_enough_scrgb(half_floats(64, 0.005f)));
    EXPECT_TRUE(video::poster_frame_bright_enough_scrgb(half_floats(64, 0.02f)));
    EXPECT_EQ(video::poster_frame_score_scrgb(half_floats(64, 0.02f)), 1.0f);
    EXPECT_NEAR(video::poster_frame_score_scrgb(half_floats(64, 0.005f)), 0.00005f, 1e-7);
}

// With a box, sides are rounded down to even: 400 / 1920 x 1080 = 225 becomes 224. Without one the
// display size stays as it is, even when odd: 720 x 16 / 11 = 1047.3 gives 1047.
TEST(PosterSizes, FitEvenAndScan) {
    const struct {
        const char* what;
        std::uint32_t w, h;
        double aspect;
        std::uint32_t rotation;
        std::optional<FitBox> fit;
        // The display size, the poster's size and the size for scanning. The last is taken from
        // the second and limited to 256 in width only: 400 x 224 gives 256 x 143.4, so 142, while
        // the upright 224 x 400 is narrow enough to stay.
        poster::PosterSizes expect;
    } cases[] = {
        {"1080p in 400 square", 1920, 1080, 1.0, 0, FitBox{400, 400}, {{1920, 1080}, {400, 224}, {256, 142}}},
        {"no box keeps the display size", 1920, 1080, 1.0, 0, std::nullopt, {{1920, 1080}, {1920, 1080}, {256, 144}}},
        {"turned a quarter", 1920, 1080, 1.0, 90, FitBox{400, 400}, {{1080, 1920}, {224, 400}, {224, 400}}},
        {"anamorphic 720x576 at 16:11", 720, 576, 16.0 / 11.0, 0, std::nullopt, {{1047, 576}, {1047, 576}, {256, 140}}},
        {"never enlarged", 64, 48, 1.0, 0, FitBox{400, 400}, {{64, 48}, {64, 48}, {64, 48}}},
        {"tiny box: sides of 2", 1920, 1080, 1.0, 0, FitBox{1, 1}, {{1920, 1080}, {2, 2}, {2, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(poster::poster_sizes(c.w, c.h, c.aspect, c.rotation, c.fit), c.expect);
    }
}

// The fixed steps are 8, 20, 45, 90, 150 and 240 s, and one beyond the cap moves back to it. At 20
// s the cap is 10, so every step after 8 lands on 10, which is kept once. At 400 s only 240 moves,
// to 200.
TEST(PosterSearch, DeepPositions) {
    const struct {
        const char* what;
        std::optional<std::chrono::nanoseconds> duration;
        std::vector<double> expect;
    } cases[] = {
        {"unknown duration", std::nullopt, {}},
        {"9 s: no deep search", 9s, {}},
        {"20 s: capped at 10, tried once", 20s, {8, 10}},
        {"400 s: capped at 200", 400s, {8, 20, 45, 90, 150, 200}},
        {"an hour: capped at 300", 3600s, {8, 20, 45, 90, 150, 240}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(poster::deep_positions(c.duration), c.expect);
    }
    // The cap is half the duration but at most 300 s: 400 s gives 200, while an hour would give
    // 1800 and is held at 300.
    EXPECT_EQ(video::poster_deep_cap(400s), 200s);
    EXPECT_EQ(video::poster_deep_cap(3600s), 300s);
}

// A walker that answers from a script and records what it was asked.
class ScriptedWalk : public poster::PosterBackend {
public:
    // Answers are used up from the front. Once a script is empty, scans say KeepLooking and seeks
    // succeed, so a walker without a script acts like a video that is dark all through.
    std::deque<std::expected<poster::ScanOutcome, std::string>> scans;
    std::deque<poster::SeekOutcome> seeks;
    std::vector<std::uint32_t> budgets;
    std::vector<double> positions;
    bool cancel_after_first_scan = false;

    // Notes the budget but ignores the deadline, so only the search's own look at the clock can
    // stop it on time.
    std::expected<poster::ScanOutcome, std::string> scan(std::uint32_t budget, poster::Clock::time_point) override {
        budgets.push_back(budget);
        if (scans.empty()) return poster::ScanOutcome::KeepLooking;
        auto r = scans.front();
        scans.pop_front();
        return r;
    }
    poster::SeekOutcome seek(double seconds) override {
        positions.push_back(seconds);
        if (seeks.empty()) return poster::SeekOutcome::Seeked;
        auto r = seeks.front();
        seeks.pop_front();
        return r;
    }
    // Turns true once a scan has been asked for, so the search starts normally and has to notice
    // the cancellation afterwards.
    bool cancelled() const override { return cancel_after_first_scan && !budgets.empty(); }
};

TEST(PosterSearch, WalksTheDeepPositions) {
    using poster::ScanOutcome;
    using poster::SeekOutcome;
    // An hour ahead, so the clock plays no part except in the case that passes a deadline of its
    // own.
    const auto far = poster::Clock::now() + 1h;
    {
        SCOPED_TRACE("dark 20 s video: 30 frames, then 12 at 8 s and 10 s");
        ScriptedWalk w;
        ASSERT_TRUE(poster::search(w, 20s, far));
        EXPECT_EQ(w.budgets, (std::vector<std::uint32_t>{30, 12, 12}));
        EXPECT_EQ(w.positions, (std::vector<double>{8, 10}));
    }
    {
        SCOPED_TRACE("a good frame at 20 s stops the search");
        ScriptedWalk w;
        // The answers belong to the opening, to 8 s and to 20 s. The third is good, so 45 s and
        // later are never asked for.
        w.scans = {ScanOutcome::KeepLooking, ScanOutcome::KeepLooking, ScanOutcome::Good};
        ASSERT_TRUE(poster::search(w, 400s, far));
        EXPECT_EQ(w.positions, (std::vector<double>{8, 20}));
    }
    {
        SCOPED_TRACE("a refused seek goes on to the next position");
        ScriptedWalk w;
        w.seeks = {SeekOutcome::Failed};
        ASSERT_TRUE(poster::search(w, 20s, far));
        EXPECT_EQ(w.positions, (std::vector<double>{8, 10}));
        // No scan follows the refused seek to 8 s, so there is one budget of 12, for 10 s.
        EXPECT_EQ(w.budgets, (std::vector<std::uint32_t>{30, 12}));
    }
    {
        SCOPED_TRACE("the first scan finds a good frame: no seek");
        ScriptedWalk w;
        w.scans = {ScanOutcome::Good};
        ASSERT_TRUE(poster::search(w, 400s, far));
        EXPECT_TRUE(w.positions.empty());
    }
    {
        SCOPED_TRACE("out of time: the best so far stands");
        ScriptedWalk w;
        w.scans = {ScanOutcome::OutOfTime};
        // Running out of time counts as success, unlike an error or a cancellation: the search
        // ends and no seek is made.
        ASSERT_TRUE(poster::search(w, 400s, far));
        EXPECT_TRUE(w.positions.empty());
    }
    {
        SCOPED_TRACE("the deadline passes between positions");
        ScriptedWalk w;
        // The deadline is already past, yet the search doesn't fail. The opening scan answers
        // KeepLooking, and no position is tried after it.
        ASSERT_TRUE(poster::search(w, 400s, poster::Clock::now() - 1s));
        EXPECT_TRUE(w.positions.empty());
    }
    {
        SCOPED_TRACE("cancelled during the walk");
        ScriptedWalk w;
        w.cancel_after_first_scan = true;
        auto r = poster::search(w, 400s, far);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "poster walk cancelled");
    }
    {
        SCOPED_TRACE("a cancelled seek");
        ScriptedWalk w;
        // Unlike Failed, which only skips a position, Cancelled ends the search, with the same
        // error as the raised flag above.
        w.seeks = {SeekOutcome::Cancelled};
        auto r = poster::search(w, 400s, far);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "poster walk cancelled");
    }
    {
        SCOPED_TRACE("a scan error ends the walk");
        ScriptedWalk w;
        w.scans = {std::unexpected(std::string("FFmpeg read: boom"))};
        auto r = poster::search(w, 400s, far);
        ASSERT_FALSE(r);
        // The walker's text comes out unchanged, so the cause of the failure isn't lost.
        EXPECT_EQ(r.error(), "FFmpeg read: boom");
    }
}

TEST(FfPoster, SkipsABlackIntro) {
    const auto clip = black_intro("mkv");
    ASSERT_FALSE(clip.empty());
    std::atomic<bool> cancel{false};
    // The same clip is read once from memory and once from disk, and both ways have to pass the
    // same checks.
    for (const bool memory : {false, true}) {
        SCOPED_TRACE(memory ? "in memory" : "from disk");
        const VideoInput input = memory ? VideoInput::from_bytes("clip.mkv", ClipFolder::read_file(clip))
                                        : VideoInput::from_path(clip);
        // With hardware off, the result doesn't depend on the video decoder of the machine that
        // runs the test.
        auto img = poster::ff_decode_video_poster(input, std::nullopt, cancel, {.hardware = false});
        ASSERT_TRUE(img) << img.error().message;
        EXPECT_EQ(img->width, 160u);
        EXPECT_EQ(img->height, 120u);
        EXPECT_EQ(img->source_width, 160u);
        EXPECT_EQ(img->format, "H.264");
        EXPECT_EQ(img->pixel_format, PixelFormat::Rgba8);
        EXPECT_FALSE(img->preview);
        // Unspecified colour at this size reads as BT.601 primaries with the sRGB curve.
        EXPECT_EQ(img->color, ColorTransform::from_cicp(6, 13, 0, true));
        const double to_fifth = mean_abs_diff(img->pixels, reference_frame(clip, 4));
        EXPECT_LT(to_fifth, 4.0);
        EXPECT_LT(to_fifth, mean_abs_diff(img->pixels, reference_frame(clip, 5)));
    }
}

TEST(FfPoster, FitsIntoTheBoxTurned) {
    std::atomic<bool> cancel{false};
    // 64 x 48 turned a quarter shows 48 x 64; in a 24-pixel box that is 18 x 24.
    auto img = poster::ff_decode_video_poster(VideoInput::from_path(clip_path(Clip::Rot90Mp4)), FitBox{24, 24}, cancel,
                                              {.hardware = false});
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->width, 18u);
    EXPECT_EQ(img->height, 24u);
    // The source size is the one shown after the turn, 48 x 64, not the stored 64 x 48.
    EXPECT_EQ(img->source_width, 48u);
    EXPECT_EQ(img->source_height, 64u);
    EXPECT_EQ(img->pixels.size(), 18u * 24 * 4);
}

// An HDR poster keeps its range in four half floats a pixel, 8 bytes in place of 4. Its colour
// transform is the identity, so nothing is left to convert when it is drawn.
TEST(FfPoster, HdrPosterIsHalfFloatWithIdentity) {
    std::atomic<bool> cancel{false};
    auto img = poster::ff_decode_video_poster(VideoInput::from_path(clip_path(Clip::PqHevc)), std::nullopt, cancel,
                                              {.hardware = false});
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->pixel_format, PixelFormat::Rgba16F);
    EXPECT_EQ(img->color, ColorTransform::identity());
    EXPECT_EQ(img->format, "HEVC");
    EXPECT_EQ(img->pixels.size(), 64u * 64 * 8);
    EXPECT_GE(img->peak, 1.0f);
}

TEST(FfPoster, HostileAndCancelledInputs) {
    auto& folder = ClipFolder::get();
    // An all-black clip has no good frame; its best dark frame is still a poster (12 s, so the deep search runs).
    const auto black = folder.made("black.mp4", {"-f lavfi -i color=black:s=32x32:r=2:d=12 -c:v libx264 black.mp4"});
    const auto audio = folder.made("audio.m4a", {"-f lavfi -i sine=duration=0.5 -c:a aac audio.m4a"});
    // The faststart flag moves the index to the front of the file, so the first 600 bytes break
    // off inside it and the video can't be opened. With the index at the end, the cut would have
    // removed it whole.
    const auto truncated = folder.made(
        "truncated.mp4", {"-f lavfi -i testsrc2=s=64x48:r=10:d=1 -c:v libx264 -movflags +faststart whole.mp4",
                          "sh:head -c 600 whole.mp4 > truncated.mp4"});
    ASSERT_FALSE(black.empty() || audio.empty() || truncated.empty());
    std::atomic<bool> cancel{false};
    {
        SCOPED_TRACE("all black");
        auto img = poster::ff_decode_video_poster(VideoInput::from_path(black), std::nullopt, cancel, {.hardware = false});
        ASSERT_TRUE(img) << img.error().message;
        EXPECT_EQ(img->width, 32u);
    }
    // The input that is no video is 100 bytes of the value 7. It has no path, so its message names
    // it by the x.mkv passed in with the bytes.
    const struct {
        const char* what;
        VideoInput input;
        std::string error_start;
    } cases[] = {
        {"audio only", VideoInput::from_path(audio), "no video stream"},
        {"truncated moov", VideoInput::from_path(truncated), "couldn't open the video"},
        {"not a video", VideoInput::from_bytes("x.mkv", std::make_shared<const std::vector<std::uint8_t>>(100, 7)),
         "couldn't open the video (x.mkv)"},
        {"missing file", VideoInput::from_path(folder.root() / "none.mp4"), "couldn't open the video"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto img = poster::ff_decode_video_poster(c.input, std::nullopt, cancel, {.hardware = false});
        ASSERT_FALSE(img);
        EXPECT_TRUE(img.error().message.starts_with(c.error_start)) << img.error().message;
    }
    {
        SCOPED_TRACE("cancelled before the call");
        // A flag of its own, as the one above must stay down for the other cases. The clip is a
        // good one, so only the flag can end the call.
        std::atomic<bool> raised{true};
        auto img = poster::ff_decode_video_poster(VideoInput::from_path(clip_path(Clip::PlainMkv)), std::nullopt,
                                                  raised);
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error().message, "poster walk cancelled");
        // Lets a caller tell a cancelled poster from a failed one without comparing the message.
        EXPECT_TRUE(img.error().is_cancelled());
    }
}

}  // namespace
}  // namespace kz::decode::ffmpeg

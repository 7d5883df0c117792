// Browsing large pictures on the main road keeps every holder of decoded pixels within the engine's one
// image budget: the ring's textures with the renderer's spares and whatever the ring charges beside
// them, the decodes in flight and their outcomes (the image being uploaded in steps among them), and
// the pixel buffers kept for reuse.
#include "../decode/ffmpeg/clip_fixtures.h"
#include "decode/pixel_recycler.h"
#include "main_road_harness.h"
#include "render/gl_renderer.h"

namespace kz::bridge::testing {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// The process-wide recycler's room for one test, put back after it.
class RecycleRoom {
public:
    explicit RecycleRoom(std::size_t bytes) : before_(decode::recycle_room()) {
        decode::drop_recycled_buffers();
        decode::set_recycle_room(bytes);
    }
    ~RecycleRoom() {
        decode::set_recycle_room(before_);
        decode::drop_recycled_buffers();
    }

private:
    std::size_t before_;
};

struct Books {
    std::uint64_t ring = 0;      // the ring's slots and what it charges beside them
    std::uint64_t spares = 0;    // textures the renderer keeps for reuse
    std::uint64_t decodes = 0;   // running decodes and outcomes not yet let go
    std::uint64_t recycled = 0;  // pixel buffers kept for the next decode
    std::uint64_t staged = 0;    // the pixels of the image uploaded in steps, when there is one
    std::uint64_t total() const { return ring + spares + decodes + recycled; }
    std::string text() const {
        return "ring " + std::to_string(ring) + ", spares " + std::to_string(spares) + ", decodes " +
               std::to_string(decodes) + ", recycled " + std::to_string(recycled) + ", staged " +
               std::to_string(staged);
    }
};

Books books(MainRoad& road) {
    auto& core = road.core();
    const auto& renderer = static_cast<const render::GlRenderer&>(*core.surface.renderer);
    Books b;
    b.ring = core.pipeline.ring.used_bytes() + core.pipeline.ring.external_bytes();
    b.spares = renderer.spare_bytes();
    b.decodes = core.pipeline.pool->held_bytes();
    b.recycled = decode::recycled_bytes();
    if (core.pipeline.staged) b.staged = core.pipeline.staged->image.pixels.size();
    return b;
}

// Opens a folder of 30 pictures of 2400 x 1800 (a full-resolution image of 17 MB, uploaded in steps,
// and 23 MB with its mips) with room for two decodes in flight and one recycled buffer, and presses
// Space 16 times, each time until the picture is shown and the read-ahead around it has ended. `look`
// sees the books after every tick; the first of its complaints is returned.
std::string browse(std::uint64_t image_budget, const std::function<std::string(const Books&)>& look) {
    const RecycleRoom room(20 * kMiB);
    MainRoad::Options options;
    options.decode_budget = 40 * kMiB;
    options.attach = false;
    MainRoad road(options);
    road.core().pipeline.image_budget = image_budget;
    road.attach();
    road.open(jpeg_folder(30, 2400, 1800));
    int tick = 0;
    std::string first;
    const auto watch = [&] {
        const Books b = books(road);
        if (std::string said = look(b); !said.empty() && first.empty())
            first = "tick " + std::to_string(tick) + ": " + said + " (" + b.text() + ")";
        ++tick;
    };
    const bool shown = road.tick_until([&] {
        watch();
        return road.settled();
    });
    for (int i = 0; i < 16 && shown; ++i) {
        road.key("Space");
        EXPECT_TRUE(road.tick_until([&] {
            watch();
            return road.settled();
        })) << "press " << i;
        EXPECT_TRUE(road.tick_until([&] {
            watch();
            return !road.wake_requested();
        })) << "press " << i;
    }
    EXPECT_TRUE(shown) << "no first picture";
    return first;
}

TEST(ImageBudgetRoad, TheImageUploadedInStepsStaysOnThePoolsBooks) {
    // While its pixels wait to be uploaded, the pool starts no decode that would not fit beside them.
    bool staged_seen = false;
    const std::string said = browse(engine::kRingBudget, [&](const Books& b) -> std::string {
        if (b.staged == 0) return "";
        staged_seen = true;
        return b.decodes < b.staged ? "the staged pixels are not on the pool's books" : "";
    });
    EXPECT_EQ(said, "");
    EXPECT_TRUE(staged_seen) << "no full-resolution image was uploaded in steps";
}

TEST(ImageBudgetRoad, BrowsingLargePicturesStaysWithinTheImageBudget) {
    // Room for three full-resolution images in the ring beside the decodes and the recycled buffer.
    const std::uint64_t budget = 140 * kMiB;
    const std::string said =
        browse(budget, [&](const Books& b) -> std::string { return b.total() > budget ? "over the budget" : ""; });
    EXPECT_EQ(said, "") << "image budget " << budget;
}

// A playing video's pictures: its decoder's (as the producer gave them), the frames queued or asked for,
// and the one on screen.
std::uint64_t video_pictures(MainRoad& road) {
    const auto& v = road.core().media.video;
    const auto* s = v ? v->session() : nullptr;
    if (!s) return 0;
    const auto& session = s->session;
    return session.decoder_room() + session.queued_bytes() + session.in_flight() * session.frame_bytes() +
           session.frame_bytes();
}

// A folder of pictures of 2400 x 1800 and, after them, a 1920 x 1080 clip.
std::filesystem::path pictures_and_clip(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path clip = kz::testing::ClipFolder::get().made(
        "budget1080.mkv", {"-f lavfi -i testsrc2=s=1920x1080:r=25:d=3 -c:v libx264 -preset ultrafast -g 25 "
                           "-pix_fmt yuv420p budget1080.mkv"});
    if (clip.empty()) return {};
    const fs::path dir = main_road_detail::scratch_root() / ("budget-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(jpeg_folder(8, 2400, 1800))) fs::copy_file(e.path(), dir / e.path().filename());
    fs::copy_file(clip, dir / "zz-clip.mkv");
    return dir;
}

TEST(ImageBudgetRoad, APlayingVideosPicturesShareTheImageBudget) {
    // The ring has 80 MiB, which the pictures browsed first fill; the video's decoder, queue and frame
    // on screen then take their room from it rather than coming on top.
    const std::uint64_t budget = 140 * kMiB;
    const auto dir = pictures_and_clip("shared");
    ASSERT_FALSE(dir.empty());
    const RecycleRoom room(20 * kMiB);
    MainRoad::Options options;
    options.decode_budget = 40 * kMiB;
    options.attach = false;
    MainRoad road(options);
    road.core().pipeline.image_budget = budget;
    road.attach();
    road.open(dir / "img0000.jpg");
    ASSERT_TRUE(road.settle());
    for (int i = 0; i < 8; ++i) {
        road.key("Space");
        ASSERT_TRUE(road.settle()) << "press " << i;
        ASSERT_TRUE(road.tick_until([&] { return !road.wake_requested(); })) << "press " << i;
    }
    ASSERT_EQ(road.handle().current_file_name(), "zz-clip.mkv");
    const auto& ring = road.core().pipeline.ring;
    road.key("P");
    ASSERT_TRUE(road.core().media.video.has_value());
    std::string first;
    std::uint64_t most = 0;
    const bool ended = until(road, [&] {
        const std::uint64_t video = video_pictures(road);
        most = std::max(most, video);
        const std::uint64_t others = ring.external_bytes() - std::min(ring.external_bytes(), road.core().media.video_bytes_counted);
        const std::uint64_t held = ring.used_bytes() + others + video;
        if (held > ring.budget() && first.empty())
            first = "ring " + std::to_string(ring.used_bytes()) + " + video " + std::to_string(video) + " > " +
                    std::to_string(ring.budget());
        const auto& v = road.core().media.video;
        return !v || v->state() == engine::VideoPlayState::Ended || engine::is_terminal(v->state());
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(road.core().current_decode_error(), "");
    EXPECT_EQ(first, "");
    EXPECT_GT(most, 10 * kMiB) << "the video held a queue of frames";
}

TEST(ImageBudgetRoad, AVideoWhosePicturesCannotFitSaysSoInsteadOfPlaying) {
    // 4 MiB for the ring: the poster on screen leaves less than a 1080p picture and two frames need.
    const auto dir = pictures_and_clip("tight");
    ASSERT_FALSE(dir.empty());
    const RecycleRoom room(20 * kMiB);
    MainRoad::Options options;
    options.decode_budget = 40 * kMiB;
    options.attach = false;
    MainRoad road(options);
    road.core().pipeline.image_budget = 64 * kMiB;
    road.attach();
    road.open(dir / "zz-clip.mkv");
    ASSERT_TRUE(road.settle());
    road.key("P");
    ASSERT_TRUE(until(road, [&] { return !road.core().media.video; }));
    const std::string said = road.core().current_decode_error();
    EXPECT_TRUE(said.starts_with("video needs more memory than the viewer allows (")) << said;
    EXPECT_TRUE(said.ends_with(" MB allowed)")) << said;
}

// A folder of pictures of 2400 x 1800 and, after them, a motion photo: a 320 x 240 still and beside it a
// 3 s 1080p clip, whose 75 frames the 640 x 400 window fits to 640 x 360 (69 MB).
constexpr std::size_t kClipFrames = 75;
constexpr std::uint64_t kClipBytes = kClipFrames * 640 * 360 * 4;
std::filesystem::path pictures_and_motion_photo(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path clip = kz::testing::ClipFolder::get().made(
        "budget_motion3s.mov", {"-f lavfi -i testsrc2=s=1920x1080:r=25:d=3 -c:v libx264 -preset ultrafast "
                              "-pix_fmt yuv420p budget_motion3s.mov"});
    if (clip.empty()) return {};
    const fs::path dir = main_road_detail::scratch_root() / ("budget-motion-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(jpeg_folder(8, 2400, 1800))) fs::copy_file(e.path(), dir / e.path().filename());
    fs::copy_file(jpeg_folder(1, 320, 240) / "img0000.jpg", dir / "zz-motion.jpg");
    fs::copy_file(clip, dir / "zz-motion.MOV");
    return dir;
}

struct MotionPlay {
    std::string over;         // the first tick the ring and the clip's frames held more than the budget
    std::uint64_t most = 0;   // the most the clip's frames held
    std::size_t frames = 0;   // the most frames the playback had
    std::vector<std::uint8_t> still;  // the screen before play, and after
    std::vector<std::uint8_t> after;
    std::string toast;  // the last toast
};

// Browses the pictures into the ring, lands on the motion photo and plays it until the still is back,
// watching at every tick the ring's slots, what it charges beside them for other things, and the clip's
// frames wherever they are: played, received, or sent by the reader and not yet taken in.
MotionPlay play_motion_photo(const std::filesystem::path& dir, std::uint64_t image_budget) {
    const RecycleRoom room(20 * kMiB);
    MainRoad::Options options;
    options.decode_budget = 40 * kMiB;
    options.attach = false;
    MainRoad road(options);
    road.core().pipeline.image_budget = image_budget;
    road.attach();
    road.open(dir / "img0000.jpg");
    MotionPlay out;
    if (!road.settle()) return out;
    for (int i = 0; i < 8; ++i) {
        road.key("Space");
        EXPECT_TRUE(road.settle()) << "press " << i;
        EXPECT_TRUE(road.tick_until([&] { return !road.wake_requested(); })) << "press " << i;
    }
    EXPECT_EQ(road.handle().current_file_name(), "zz-motion.jpg");
    EXPECT_TRUE(until(road, [&] { return road.handle().current_has_motion(); }));
    const auto& core = road.core();
    const auto& ring = core.pipeline.ring;
    EXPECT_GT(ring.used_bytes() + kClipBytes, ring.budget()) << "the clip does not fit beside the pictures";
    out.still = road.host().read_rgba8();
    road.key("P");
    const auto watch = [&] {
        const auto& media = core.media;
        // What is charged for the clip beside its frames is counted as the frames themselves.
        std::uint64_t clip = core.motion_clip_bytes();
        if (media.anim_stream) {
            clip -= media.anim_stream->ahead;
            if (media.anim_stream->header)
                clip += media.anim_stream->rx.size() * std::uint64_t{media.anim_stream->header->width} *
                        media.anim_stream->header->height * 4;
        }
        const std::uint64_t others = ring.external_bytes() - std::min(ring.external_bytes(), media.motion_bytes_counted);
        const std::uint64_t held = ring.used_bytes() + others + clip;
        if (held > ring.budget() && out.over.empty())
            out.over = "ring " + std::to_string(ring.used_bytes()) + " + others " + std::to_string(others) +
                       " + clip " + std::to_string(clip) + " > " + std::to_string(ring.budget());
        out.most = std::max(out.most, clip);
        if (media.playback) out.frames = std::max(out.frames, media.playback->frame_count());
    };
    watch();
    const bool back = until(road, [&] {
        watch();
        return !core.media.playback && !core.media.anim_stream;
    });
    EXPECT_TRUE(back) << "the still came back";
    EXPECT_EQ(core.media.motion_bytes_counted, 0u) << "the clip's charge was let go";
    out.after = road.host().read_rgba8();
    out.toast = toast(road);
    return out;
}

TEST(ImageBudgetRoad, APlayingMotionPhotosFramesShareTheImageBudget) {
    // The ring has 80 MiB, and the pictures browsed leave less than the clip's 69 MB: its frames take
    // their room from the pictures.
    const auto dir = pictures_and_motion_photo("shared");
    ASSERT_FALSE(dir.empty());
    const MotionPlay play = play_motion_photo(dir, 140 * kMiB);
    EXPECT_EQ(play.over, "");
    EXPECT_GE(play.most, kClipBytes) << "the clip was held whole";
    EXPECT_EQ(play.frames, kClipFrames);
    EXPECT_EQ(play.toast, "");
}

TEST(ImageBudgetRoad, AMotionPhotoWhoseClipCannotFitSaysSoAndShowsTheStill) {
    // 60 MiB for the ring: the first frames play, then the clip stops short of its 69 MB.
    const auto dir = pictures_and_motion_photo("tight");
    ASSERT_FALSE(dir.empty());
    const MotionPlay play = play_motion_photo(dir, 120 * kMiB);
    EXPECT_EQ(play.over, "");
    EXPECT_GT(play.frames, 1u) << "frames played before the clip ran out of room";
    EXPECT_LT(play.frames, kClipFrames);
    EXPECT_TRUE(play.after == play.still) << "the still is back on screen";
    EXPECT_TRUE(play.toast.starts_with("motion photo needs more memory than the viewer allows (")) << play.toast;
    EXPECT_TRUE(play.toast.ends_with(" MB allowed)")) << play.toast;
}

}  // namespace
}  // namespace kz::bridge::testing

// The file player's rules that need no player library: the archive entry loader's URL and reads, the
// fallback decision, the start seek, the seek clamps, the state codes, the audio identities and what mpv
// may hold of a video.
#include "shell/players/native_video_player.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <thread>

#include "decode/ffmpeg/video_decoder.h"

#include "shell/catch_exception.h"
#include "shell/players/archive_video_loader.h"

namespace kz::shell {
namespace {

// Bytes in memory behind the reader interface, as the engine's shared entry reader serves them; reads
// fail once `broken` is set, as they do after the engine left the item.
class MemReader final : public RangeReader {
public:
    explicit MemReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
        if (broken) return std::unexpected(std::string("the read was stopped"));
        if (offset >= bytes_.size()) return 0;
        const std::size_t n = std::min<std::size_t>(buf.size(), bytes_.size() - offset);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, buf.begin());
        return n;
    }
    std::uint64_t size() override { return bytes_.size(); }
    std::atomic<bool> broken{false};

private:
    std::vector<std::uint8_t> bytes_;
};

std::shared_ptr<MemReader> reader_of(std::vector<std::uint8_t> v) { return std::make_shared<MemReader>(std::move(v)); }

TEST(ArchiveVideoLoader, NamesTheEntryUnderItsOwnSchemeAndType) {
    const struct {
        const char* name;
        const char* url;
        std::optional<std::string> type;
    } cases[] = {
        {"movie.mp4", "kzarchive://entry/movie.mp4", "video/mp4"},
        {"", "kzarchive://entry/clip", std::nullopt},
        {"Clips/Holiday 2024.MOV", "kzarchive://entry/Clips/Holiday%202024.MOV", "video/quicktime"},
        {"a://b.avi", "kzarchive://entry/a%3A//b.avi", "video/x-msvideo"},
        {"-x\nnew.3gp", "kzarchive://entry/-x%0Anew.3gp", "video/3gpp"},
        {"notes", "kzarchive://entry/notes", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ArchiveVideoLoader loader(reader_of({1, 2, 3}), c.name);
        EXPECT_EQ(loader.url(), c.url);
        EXPECT_EQ(loader.content_type(), c.type);
        EXPECT_EQ(loader.size(), 3u);
    }
    EXPECT_EQ(ArchiveVideoLoader(nullptr, "clip.mp4").size(), 0u) << "no reader: an empty entry";
}

TEST(ArchiveVideoLoader, ReadsAtAnyOffsetFromTheSharedReaderAndReportsItsFailure) {
    const auto reader = reader_of({10, 11, 12, 13, 14});
    const ArchiveVideoLoader loader(reader, "clip.mp4");
    const struct {
        std::int64_t offset;
        std::size_t length;
        std::vector<std::uint8_t> want;
    } cases[] = {
        {0, 2, {10, 11}},
        {3, 100, {13, 14}},
        {5, 1, {}},  // at the end
        {4, 0, {}},
    };
    for (const auto& c : cases) {
        auto cursor = loader.open();
        ASSERT_TRUE(cursor.seek(c.offset));
        std::vector<std::uint8_t> got(c.length + 1);
        const std::int64_t n = cursor.read(got.data(), c.length);
        ASSERT_GE(n, 0);
        got.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(got, c.want) << c.offset << "+" << c.length;
        EXPECT_EQ(cursor.position(), static_cast<std::uint64_t>(c.offset) + got.size());
    }
    auto cursor = loader.open();
    reader->broken = true;
    std::uint8_t buf[4];
    EXPECT_EQ(cursor.read(buf, 4), -1) << "the player sees a failed read, not the end";
    EXPECT_EQ(cursor.position(), 0u);
}

TEST(ArchiveVideoLoader, EachOpenHasItsOwnCursor) {
    const ArchiveVideoLoader loader(reader_of({1, 2, 3, 4, 5, 6}), "clip.mp4");
    auto a = loader.open();
    auto b = loader.open();
    std::uint8_t buf[4];
    EXPECT_EQ(a.read(buf, 4), 4);
    EXPECT_EQ(b.read(buf, 2), 2);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(a.read(buf, 4), 2);
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(a.read(buf, 4), 0) << "at the end";
    EXPECT_FALSE(a.seek(7));
    EXPECT_FALSE(a.seek(-1));
    EXPECT_EQ(a.position(), 6u) << "a refused seek keeps the position";
    EXPECT_TRUE(a.seek(6));
    EXPECT_TRUE(a.seek(1));
    EXPECT_EQ(a.read(buf, 1), 1);
    EXPECT_EQ(buf[0], 2);
    // Readers on other threads, as the player's are, each see the whole.
    std::vector<std::thread> readers;
    std::atomic<int> whole{0};
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            auto c = loader.open();
            std::uint8_t all[8];
            std::size_t n = 0;
            while (true) {
                const std::int64_t got = c.read(all + n, 1);
                if (got <= 0) break;
                n += static_cast<std::size_t>(got);
            }
            if (n == 6 && all[5] == 6) ++whole;
        });
    for (auto& t : readers) t.join();
    EXPECT_EQ(whole.load(), 4);
}

TEST(NativeVideoRules, OnlyAMissingOrUnreadableFileRefusesTheFallback) {
    using D = PlayerError::Domain;
    const struct {
        std::optional<PlayerError> error;
        bool eligible;
    } cases[] = {
        {std::nullopt, true},
        {PlayerError{D::Posix, EPERM, ""}, false},
        {PlayerError{D::Posix, ENOENT, ""}, false},
        {PlayerError{D::Posix, EACCES, ""}, false},
        {PlayerError{D::Posix, EIO, ""}, true},
        {PlayerError{D::Player, -13, "unrecognized file format"}, true},
        {PlayerError{D::Player, ENOENT, "format"}, true},  // a player code, not errno
        {PlayerError{D::Library, 0, "no kz_mpv.so"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error ? c.error->message + " " + std::to_string(c.error->code) : "none");
        EXPECT_EQ(is_fallback_eligible(c.error), c.eligible);
    }
}

TEST(NativeVideoRules, StartSeeksClampsStatesAndIdentities) {
    EXPECT_FALSE(start_seeks_first(0.0));
    EXPECT_FALSE(start_seeks_first(0.5));
    EXPECT_TRUE(start_seeks_first(0.6));

    EXPECT_DOUBLE_EQ(relative_seek_target(3.0, -10'000, 60.0), 0.0);
    EXPECT_DOUBLE_EQ(relative_seek_target(5.0, 10'000, 12.0), 12.0);
    EXPECT_DOUBLE_EQ(relative_seek_target(5.0, 2'000, 12.0), 7.0);
    EXPECT_DOUBLE_EQ(relative_seek_target(5.0, 2'000, 0.0), 0.0);

    EXPECT_EQ(player_state_code(true, true, true), 3);
    EXPECT_EQ(player_state_code(false, true, false), 1);
    EXPECT_EQ(player_state_code(false, false, true), 1);
    EXPECT_EQ(player_state_code(false, false, false), 2);

    using V = std::vector<std::uint8_t>;
    EXPECT_EQ(identity_stream(V{'1'}), 1);
    EXPECT_EQ(identity_stream(V{'1', '2'}), 12);
    EXPECT_EQ(identity_stream(V{}), std::nullopt);
    EXPECT_EQ(identity_stream(V{'1', 'x'}), std::nullopt);
    EXPECT_EQ(identity_stream(V(19, '9')), std::nullopt) << "too long for a stream index";
}

// mpv draws the picture at the size it is shown at, never above its own: the renderer then draws it
// texel for pixel, and a zoom past 100 % enlarges mpv's full-size picture.
TEST(NativeVideoRules, MpvDrawsAtTheShownSizeUpToItsOwn) {
    struct Case {
        const char* what;
        std::int64_t w, h;
        float shown_w, shown_h;
        std::uint8_t turns;
        std::pair<std::int64_t, std::int64_t> size;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"fitted into a smaller window", 1920, 1080, 1280.0f, 720.0f, 0, {1280, 720}},
        {"rounded to whole pixels", 1920, 1080, 853.4f, 479.6f, 0, {853, 480}},
        {"shown at its own size", 1920, 1080, 1920.0f, 1080.0f, 0, {1920, 1080}},
        {"zoomed past its own size", 1920, 1080, 3840.0f, 2160.0f, 0, {1920, 1080}},
        {"a quarter turn: shown tall", 1920, 1080, 405.0f, 720.0f, 1, {720, 405}},
        {"three quarter turns", 1920, 1080, 405.0f, 720.0f, 3, {720, 405}},
        {"a half turn", 1920, 1080, 640.0f, 360.0f, 2, {640, 360}},
        {"shrunk to a pixel", 1920, 1080, 0.7f, 0.5f, 0, {1, 1}},
        {"not placed", 1920, 1080, 0.0f, 0.0f, 0, {1920, 1080}},
        {"no number", 1920, 1080, nan, 720.0f, 0, {1920, 1080}},
        {"no picture", 0, 0, 640.0f, 360.0f, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mpv_target_size(c.w, c.h, c.shown_w, c.shown_h, c.turns), c.size);
    }
}

// mpv keeps the aspect by its own sums: the box it draws in is centred, cut to whole pixels; and the
// texture sizes chosen for it are ones it fills to the edges, never leaving a line of background.
TEST(NativeVideoPlayer, MpvDrawsTheFittedBoxAndFillsTheTexturesChosenForIt) {
    struct Box {
        const char* what;
        std::int64_t dw, dh, box_w, box_h;
        MpvBox box;
    };
    const Box boxes[] = {
        {"16:9 in 16:10: bands above and below", 1920, 1080, 1280, 800, {0, 40, 1280, 720}},
        {"16:9 in 4:3 with a top inset taken off", 640, 360, 520, 345, {0, 26, 520, 292}},
        {"tall in wide: bands at the sides", 1080, 1920, 1280, 800, {415, 0, 450, 800}},
        {"smaller than the target: scaled up to fit", 320, 180, 1280, 720, {0, 0, 1280, 720}},
        {"no picture", 0, 0, 1280, 720, {}},
        {"no target", 1920, 1080, 0, 720, {}},
    };
    for (const Box& c : boxes) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mpv_picture_box(c.dw, c.dh, c.box_w, c.box_h), c.box);
    }
    const std::pair<std::int64_t, std::int64_t> pictures[] = {{1920, 1080}, {1280, 720}, {1080, 1920}, {853, 480},
                                                              {720, 576}, {1000, 1}, {3, 16384}};
    for (const auto& [dw, dh] : pictures) {
        for (std::int64_t w = 1; w <= 2000; w += 37) {
            const auto [tw, th] = mpv_target_size(dw, dh, static_cast<float>(w),
                                                  static_cast<float>(w) * static_cast<float>(dh) / static_cast<float>(dw), 0);
            const auto [fw, fh] = mpv_filled_size(dw, dh, tw, th);
            SCOPED_TRACE(std::to_string(dw) + "x" + std::to_string(dh) + " shown " + std::to_string(tw) + "x" +
                         std::to_string(th));
            EXPECT_EQ(mpv_picture_box(dw, dh, fw, fh), (MpvBox{0, 0, fw, fh})) << "filled to the edges";
            EXPECT_LE(tw - fw, 1);
            EXPECT_LE(th - fh, 1);
        }
    }
}

// mpv's vertical alignment moves the picture down the rows its target leaves free, by its own sums (as
// mpv 0.35 logs its boxes for a 16:9 picture in a 1280 x 781 window); the alignment asked for a place
// lands there for every count of free rows.
TEST(NativeVideoPlayer, MpvAlignmentPutsThePictureWhereAsked) {
    const struct {
        double align;
        std::int64_t top;
    } logged[] = {{0, 30}, {0.5, 45}, {-0.3, 21}, {0.99, 60}, {-1, 0}, {1, 61}};
    for (const auto& c : logged) {
        SCOPED_TRACE(c.align);
        EXPECT_EQ(mpv_picture_box(1920, 1080, 1280, 781, c.align), (MpvBox{0, c.top, 1280, 720}));
    }
    for (std::int64_t free_rows = 0; free_rows <= 2200; free_rows += free_rows < 64 ? 1 : 61) {
        for (std::int64_t top = 0; top <= free_rows; ++top) {
            const auto align = mpv_align_for(free_rows, top);
            ASSERT_TRUE(align) << free_rows << " free rows, " << top << " above";
            EXPECT_EQ(mpv_picture_box(1920, 1080, 1920, 1080 + free_rows, *align).top, top)
                << free_rows << " free rows, " << top << " above";
        }
    }
    EXPECT_EQ(mpv_align_for(0, 0), 0.0) << "no rows free: any alignment, the centre kept";
    EXPECT_EQ(mpv_align_for(0, 1), std::nullopt);
    EXPECT_EQ(mpv_align_for(10, 11), std::nullopt) << "below the free rows";
    EXPECT_EQ(mpv_align_for(10, -1), std::nullopt);
}

// One alignment for a picture whose height is known only to a row (the core rounds a fitted height where
// mpv cuts it): it lands both heights on the same top wherever their shares meet, and says none where
// they cannot.
TEST(NativeVideoPlayer, OneMpvAlignmentPutsPicturesOfTwoHeightsWhereAsked) {
    for (std::int64_t free_rows = 1; free_rows <= 2200; free_rows += free_rows < 64 ? 1 : 61) {
        for (std::int64_t top = 0; top < free_rows; ++top) {
            const std::pair<std::int64_t, std::int64_t> both[] = {{free_rows, top}, {free_rows + 1, top}};
            const auto align = mpv_align_for_all(both);
            ASSERT_TRUE(align) << free_rows << " free rows, " << top << " above";
            for (const auto& [rows, above] : both)
                EXPECT_EQ(mpv_picture_box(1920, 1080, 1920, 1080 + rows, *align).top, above)
                    << rows << " free rows, " << above << " above";
        }
    }
    const struct {
        const char* what;
        std::vector<std::pair<std::int64_t, std::int64_t>> wanted;
        std::optional<double> align;
    } cases[] = {
        {"one picture, as mpv_align_for", {{88, 61}}, mpv_align_for(88, 61)},
        {"at the bottom of both", {{10, 10}, {11, 11}}, 1.0},
        {"the top and the bottom of the same rows", {{10, 0}, {10, 10}}, std::nullopt},
        {"the shorter picture wanted higher", {{89, 60}, {88, 61}}, std::nullopt},
        {"no rows free, not at the top", {{0, 1}, {10, 5}}, std::nullopt},
        {"nothing asked: centred", {}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mpv_align_for_all(c.wanted), c.align);
    }
}

TEST(CatchException, AThrowBecomesAnErrorValue) {
    struct Nameless : std::exception {
        const char* what() const noexcept override { return ""; }
    };
    EXPECT_EQ(kz_catch_exception([] {}), std::nullopt);
    EXPECT_EQ(kz_catch_exception([] { throw std::runtime_error("engine not running"); }), "engine not running");
    const auto nameless = kz_catch_exception([] { throw Nameless{}; });
    ASSERT_TRUE(nameless);
    EXPECT_NE(nameless->find("Nameless"), std::string::npos) << "the type's name stands in for the reason";
    EXPECT_THROW(kz_catch_exception([] { throw 7; }), int) << "only std::exception is caught";
}

// mpv's decoder threads and packet cache follow the video's size: 1080p keeps mpv's own nine threads
// (eight cores) and its 150 MiB cache; larger pictures give up threads until all fits the player's
// charge, and one that does not fit with one thread and the least cache is refused in the words of the
// core's session. A claimed size past the decoder's largest, or an absurd pixel aspect, cannot make the
// plan overflow into a fit.
TEST(MpvMemory, ThreadsAndCacheFollowTheVideosSize) {
    const std::uint64_t room = decode::ffmpeg::kShellPlayerBytes;
    constexpr std::uint64_t kMiB = 1 << 20;
    const double nan = std::nan("");
    const struct {
        const char* what;
        std::uint64_t width, height;
        double aspect;
        bool deep;
        std::uint32_t threads;  // 0: refused
    } cases[] = {
        {"1080p", 1920, 1080, 1, false, 9},
        {"1080p, no pixel aspect", 1920, 1080, nan, false, 9},
        {"4K", 3840, 2160, 1, false, 8},
        {"4K, 10-bit HDR", 3840, 2160, 1, true, 3},
        {"6K", 5760, 3240, 1, false, 2},
        {"8K UHD", 7680, 4320, 1, false, 0},
        {"8192 x 8192", 8192, 8192, 1, false, 0},
        {"320 x 240 stretched a million times", 320, 240, 1e300, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MpvMemoryPlan plan = plan_mpv_memory(c.width, c.height, c.aspect, c.deep, 9, room);
        if (c.threads == 0) {
            EXPECT_TRUE(plan.refusal.starts_with("video needs more memory than the viewer allows (")) << plan.refusal;
            EXPECT_TRUE(plan.refusal.ends_with(" MB for its pictures, 398 MB allowed)")) << plan.refusal;
            EXPECT_GT(plan.need, room);
            continue;
        }
        EXPECT_EQ(plan.refusal, "");
        EXPECT_EQ(plan.threads, c.threads);
        EXPECT_GE(plan.cache_bytes, 16 * kMiB);
        EXPECT_LE(plan.cache_bytes, 150 * kMiB);
        EXPECT_LE(plan.need, room);
    }
    EXPECT_EQ(plan_mpv_memory(7680, 4320, 1, false, 9, room).refusal,
              "video needs more memory than the viewer allows (449 MB for its pictures, 398 MB allowed)");
    // Past the decoders' picture cap the size is the reason, as the poster says, whatever the memory.
    const std::pair<std::uint64_t, std::uint64_t> giants[] = {{16384, 8192}, {1 << 20, 1 << 20}, {8193, 8192}};
    for (const auto& [w, h] : giants)
        EXPECT_EQ(plan_mpv_memory(w, h, 1, false, 9, std::uint64_t{1} << 40).refusal,
                  "video is too large (" + std::to_string(w) + " \u00d7 " + std::to_string(h) + ")");

    // The options mpv gets: a 1080p clip mpv's own, a 6K clip two threads and what room is left for packets.
    using Options = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(mpv_memory_options(plan_mpv_memory(1920, 1080, 1, false, 9, room)),
              (Options{{"vd-lavc-threads", "9"},
                       {"demuxer-max-bytes", "157286400"},
                       {"demuxer-max-back-bytes", "0"},
                       {"cache", "no"}}));
    EXPECT_EQ(mpv_memory_options(plan_mpv_memory(5760, 3240, 1, false, 9, room)),
              (Options{{"vd-lavc-threads", "2"},
                       {"demuxer-max-bytes", "71539200"},
                       {"demuxer-max-back-bytes", "0"},
                       {"cache", "no"}}));

    // Without pictures (sound alone), only the cache counts; never fewer than one thread.
    const MpvMemoryPlan sound = plan_mpv_memory(0, 0, 1, false, 9, room);
    EXPECT_EQ(sound.refusal, "");
    EXPECT_EQ(sound.cache_bytes, 150 * kMiB);
    EXPECT_EQ(plan_mpv_memory(1920, 1080, 1, false, 0, room).threads, 1u);
}

// The sound's delay follows the median of the pictures' lateness: nothing before a few measures, a stall
// or a held picture never counts, a change under a step leaves it, and a lasting change moves it.
TEST(PresentDelay, FollowsTheMedianLatenessInSteps) {
    PresentDelay delay;
    for (std::size_t i = 0; i + 1 < PresentDelay::kFirstMeasures; ++i) {
        delay.measured(120'000);
        EXPECT_FALSE(delay.change()) << "after " << i + 1 << " measures";
    }
    delay.measured(2'000'000);  // the window hidden for two seconds
    delay.measured(-400'000);   // a picture held back
    EXPECT_FALSE(delay.change()) << "stalls are not measures";
    delay.measured(90'000);
    EXPECT_EQ(delay.change(), 120'000) << "the median, not the last measure";
    EXPECT_EQ(delay.delay_us(), 120'000);
    EXPECT_FALSE(delay.change()) << "told once";

    // One late swap among steady ones moves nothing; a few within a step do not either.
    delay.measured(240'000);
    for (int i = 0; i < 4; ++i) delay.measured(125'000);
    EXPECT_FALSE(delay.change());

    // The machine got quiet: once most measures say so, the delay follows, even below zero (a picture
    // drawn ahead of its time and shown early).
    for (int i = 0; i < 10; ++i) delay.measured(-20'000);
    EXPECT_EQ(delay.change(), -20'000);
}

// A way to the screen that changes by far at once (a widget laid over the picture, then taken off) moves
// the delay at once, once the last few measures say so, and the old way's measures count no more; a few
// late swaps, a change within the bound, or too few measures move nothing. Only a change of the way
// shortly before lets it jump: the same swing on a busy machine with the way unchanged is followed by
// the median alone.
TEST(PresentDelay, JumpsToANewWayOnlyWhenTheLastFewMeasuresSayIt) {
    PresentDelay delay;
    for (std::size_t i = 0; i + 1 < PresentDelay::kFirstMeasures; ++i) delay.measured(200'000);
    EXPECT_FALSE(delay.jump()) << "too few measures";
    for (int i = 0; i < 10; ++i) delay.measured(20'000);
    EXPECT_EQ(delay.change(), 20'000);

    constexpr std::size_t kLong = PresentDelay::kJumpWindow;
    struct Case {
        const char* what;
        bool way_changed;  // the route changed, a seek or a new play, before the measures
        std::size_t settled;  // measures at the delay before the row's own
        std::vector<std::int64_t> measures;
        std::optional<std::int64_t> jumped;
    };
    for (const Case& c : {
             Case{"one late swap", true, 0, {20'000, 20'000, 200'000}, std::nullopt},
             Case{"two late swaps among three", false, 0, {200'000, 20'000, 180'000}, 180'000},
             Case{"the new way, settled: told once", false, 0, {180'000, 180'000, 180'000}, std::nullopt},
             Case{"a change within the bound", false, 0, {130'000, 130'000, 130'000}, std::nullopt},
             Case{"load swings, the way long unchanged", false, kLong, {40'000, 30'000, 35'000}, std::nullopt},
             Case{"the widget taken off", true, 0, {10'000, 12'000, 11'000}, 11'000},
             Case{"a stall is no measure", true, 0, {2'000'000, 2'000'000, 2'000'000}, std::nullopt},
         }) {
        if (c.way_changed) delay.way_changed();
        for (std::size_t i = 0; i < c.settled; ++i) delay.measured(delay.delay_us());
        for (const std::int64_t m : c.measures) delay.measured(m);
        EXPECT_EQ(delay.jump(), c.jumped) << c.what;
    }
    EXPECT_EQ(delay.delay_us(), 11'000);
    // The way before the jump counts no more: the measures since then have their median at the delay.
    for (int i = 0; i < 2; ++i) delay.measured(14'000);
    EXPECT_FALSE(delay.change());
    EXPECT_FALSE(delay.jump());
}

// Before its first measure the delay takes what the canvas's own way to the screen suggests (within the
// bounds of a measure); once frames are measured, they alone count.
TEST(PresentDelay, TakesASeedOnlyBeforeItsFirstMeasure) {
    PresentDelay delay;
    EXPECT_EQ(delay.seed(80'000), 80'000);
    EXPECT_FALSE(delay.seed(85'000)) << "within a step";
    EXPECT_EQ(delay.seed(5'000'000), PresentDelay::kMostUs) << "a stall's figure is bounded";
    delay.measured(30'000);
    EXPECT_FALSE(delay.seed(0));
    EXPECT_EQ(delay.delay_us(), PresentDelay::kMostUs);
}

// mpv's sound delay follows the delay wanted a few milliseconds a frame, either way: a change of it moves
// mpv's picture at once by as much. A step under a millisecond waits for more of the play, unless it
// ends the way; a stall counts as no more than its bound.
TEST(SoundDelayFollow, MovesAFewMillisecondsAFrameTowardTheDelayWanted) {
    constexpr std::int64_t kFrame30 = 33'333;
    struct Case {
        const char* what;
        std::int64_t given, target, elapsed, expected;
    };
    for (const Case c : {
             Case{"up, a frame of 30 fps", 0, 150'000, kFrame30, 3'999},
             Case{"down, a frame of 30 fps", 150'000, 0, kFrame30, 146'001},
             Case{"to a negative delay", 0, -20'000, kFrame30, -3'999},
             Case{"the last step reaches it", 148'000, 150'000, kFrame30, 150'000},
             Case{"a step too small waits", 0, 150'000, 5'000, 0},
             Case{"a small way ends at once", 0, 500, 5'000, 500},
             Case{"a stall counts as its bound", 0, 200'000, 2'000'000,
                  SoundDelayFollow::kMostUs * SoundDelayFollow::kPerSecondUs / 1'000'000},
             Case{"time going back moves nothing", 0, 150'000, -1'000, 0},
             Case{"there already", 7'000, 7'000, 0, 7'000},
         }) {
        EXPECT_EQ(followed_sound_delay(c.given, c.target, c.elapsed), c.expected) << c.what;
    }

    // Frame after frame at 60 fps, from none to the most a measure gives: small steps all the way, and
    // there in about two seconds.
    std::int64_t given = 0;
    int frames = 0;
    while (given != PresentDelay::kMostUs && frames < 1000) {
        const std::int64_t next = followed_sound_delay(given, PresentDelay::kMostUs, 16'667);
        EXPECT_LE(next - given, 2'001);
        given = next, ++frames;
    }
    EXPECT_EQ(given, PresentDelay::kMostUs);
    EXPECT_LE(frames, 130);
}

// A play begun with no sound delay gets it back whole (within its bound) once mpv's sound has started, and
// only within the play's start, while its first frame stands however long: never while it is held
// (paused, or its restart not heard: mpv would then start its sound late and hold the picture still),
// never once given, and never as a jump once the picture moves, where it follows instead.
TEST(SoundDelayStart, GivesTheDelayBackOnlyWithinThePlaysStart) {
    constexpr std::int64_t kStarted = SoundDelayStart::kSoundStartsUs;
    struct Case {
        const char* what;
        SoundDelayStart start;
        std::optional<std::int64_t> now;
        bool over;
    };
    for (const Case& c : {
             Case{"the first frame stands, the sound started", {80'000, 0, true, false, kStarted}, 80'000, false},
             Case{"clamped", {200'000, 0, true, false, kStarted}, SoundDelayStart::kMostUs, false},
             Case{"clamped below none", {-200'000, 0, true, false, kStarted}, -SoundDelayStart::kMostUs, false},
             Case{"the first frame stands long", {80'000, 0, true, false, 100 * kStarted}, 80'000, false},
             Case{"the sound may not have started", {80'000, 0, true, false, kStarted - 1}, std::nullopt, false},
             Case{"paused or a restart due", {80'000, 0, true, true, kStarted}, std::nullopt, false},
             Case{"held with the picture moved", {80'000, 0, false, true, kStarted}, std::nullopt, true},
             Case{"after the start: it follows", {80'000, 0, false, false, kStarted}, std::nullopt, true},
             Case{"a frame came early: it follows", {80'000, 0, false, false, 5'000}, std::nullopt, true},
             Case{"already given", {80'000, 80'000, true, false, kStarted}, std::nullopt, true},
             Case{"none wanted", {0, 0, true, false, kStarted}, std::nullopt, false},
         }) {
        EXPECT_EQ(c.start.delay_now(), c.now) << c.what;
        EXPECT_EQ(c.start.over(), c.over) << c.what;
    }
}

}  // namespace
}  // namespace kz::shell

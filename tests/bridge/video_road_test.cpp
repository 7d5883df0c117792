// Videos on the main road: real clips opened as the shell opens them, P and the seek calls the video bar
// makes, ticks on the test clock, the picture read back from the EGL renderer. Matroska files play in the
// engine's own session (its producer thread decodes them). The clips are made with ffmpeg on first use:
// one second of red, one of green and one of blue, so the colour on screen tells the playhead.

#include <gtest/gtest.h>

#include <malloc.h>

#include <fstream>

#include "../decode/ffmpeg/clip_fixtures.h"
#include "../source/zip_writer.h"
#include "decode/ffmpeg/archive_poster.h"
#include "main_road_harness.h"
#include "source/cached_entry.h"

namespace kz::bridge::testing {
namespace {

namespace fs = std::filesystem;
using kz::testing::ClipFolder;
using engine::VideoPlayState;

// Three seconds at 10 fps, 160 x 90: red, then green, then blue.
fs::path rgb_clip() {
    return ClipFolder::get().made(
        "rgb.mkv", {"-f lavfi -i color=c=red:s=160x90:r=10:d=1 -f lavfi -i color=c=lime:s=160x90:r=10:d=1 "
                    "-f lavfi -i color=c=blue:s=160x90:r=10:d=1 -filter_complex [0][1][2]concat=n=3:v=1 "
                    "-c:v libx264 -g 5 -pix_fmt yuv420p rgb.mkv"});
}

fs::path folder(const std::string& name) {
    const fs::path dir = main_road_detail::scratch_root() / ("video-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<VideoPlayState> state(MainRoad& road) {
    const auto& v = road.core().media.video;
    return v ? std::optional(v->state()) : std::nullopt;
}

// Ticks while the video plays, noting each new colour of its frames on screen; until the session is no longer
// playing or buffering.
std::string colours_while_playing(MainRoad& road) {
    std::string seen;
    until(road, [&] {
        const bool running = state(road) == VideoPlayState::Playing || state(road) == VideoPlayState::Ended;
        const char c = running ? centre_colour(road) : '?';
        if (c != '?' && (seen.empty() || seen.back() != c)) seen.push_back(c);
        const auto s = state(road);
        return !s || (*s != VideoPlayState::Playing && *s != VideoPlayState::Buffering &&
                      *s != VideoPlayState::Opening);
    });
    return seen;
}

// rgb_clip() copied as rgb.mkv into a folder of its own, `name`, opened on `road` until its poster stands.
::testing::AssertionResult open_rgb_clip(MainRoad& road, const std::string& name) {
    const fs::path clip = rgb_clip();
    if (clip.empty()) return ::testing::AssertionFailure() << "the clip could not be made";
    const fs::path dir = folder(name);
    fs::copy_file(clip, dir / "rgb.mkv");
    road.open(dir / "rgb.mkv");
    if (!road.settle()) return ::testing::AssertionFailure() << "the poster did not settle";
    return ::testing::AssertionSuccess();
}

TEST(VideoRoad, AnMkvPlaysItsFramesInOrderToTheEnd) {
    MainRoad road;
    ASSERT_TRUE(open_rgb_clip(road, "plays"));
    EXPECT_NE(centre_colour(road), '?');  // the poster
    EXPECT_FALSE(road.handle().video_showing());

    road.key("P");
    ASSERT_TRUE(road.core().media.video.has_value());
    EXPECT_TRUE(road.handle().video_session_active());
    EXPECT_EQ(colours_while_playing(road), "rgb");
    EXPECT_EQ(state(road), VideoPlayState::Ended);
    EXPECT_NEAR(road.handle().video_session_duration_secs(), 3.0, 0.15);
    EXPECT_EQ(centre_colour(road), 'b');  // the last frame stays

    // P after the end plays it again from the start.
    road.key("P");
    ASSERT_TRUE(until(road, [&] { return centre_colour(road) == 'r'; }));
}

// P pressed again while the session still opens is kept: the video stands paused on its first frame
// (red), however long the ticks go on, and a third P plays it from there.
TEST(VideoRoad, ASecondPressWhileItOpensPausesOnTheFirstFrame) {
    MainRoad road;
    ASSERT_TRUE(open_rgb_clip(road, "opening"));
    road.key("P");
    ASSERT_EQ(state(road), VideoPlayState::Opening);
    road.key("P");
    ASSERT_TRUE(until(road, [&] {
        return state(road) != VideoPlayState::Opening && state(road) != VideoPlayState::Buffering;
    }));
    ASSERT_EQ(state(road), VideoPlayState::Paused) << "it lands paused";
    for (int i = 0; i < 150; ++i) road.tick();  // 2.4 s of the clip's 3
    EXPECT_EQ(state(road), VideoPlayState::Paused);
    EXPECT_EQ(centre_colour(road), 'r');
    EXPECT_TRUE(road.handle().video_showing());
    road.key("P");
    EXPECT_EQ(colours_while_playing(road), "rgb");
    EXPECT_EQ(state(road), VideoPlayState::Ended);
}

TEST(VideoRoad, ATransportStreamRecordingNamedTsIsAVideo) {
    // The bytes a recorder writes; the same named .m2ts always played.
    const fs::path clip = ClipFolder::get().made(
        "rgb.ts", {"-f lavfi -i color=c=red:s=160x90:r=10:d=1 -f lavfi -i color=c=lime:s=160x90:r=10:d=1 "
                   "-f lavfi -i color=c=blue:s=160x90:r=10:d=1 -filter_complex [0][1][2]concat=n=3:v=1 "
                   "-c:v libx264 -g 5 -pix_fmt yuv420p -f mpegts rgb.ts"});
    ASSERT_FALSE(clip.empty());
    const fs::path dir = folder("ts");
    fs::copy_file(clip, dir / "recording.ts");
    fs::copy_file(clip, dir / "other.m2ts");
    MainRoad road;
    road.open(dir / "recording.ts");
    ASSERT_TRUE(road.settle());
    EXPECT_EQ(road.handle().current_file_name(), "recording.ts") << "the file opened is the one shown";
    EXPECT_EQ(road.core().content.source->len(), 2u);
    road.key("P");
    ASSERT_TRUE(road.core().media.video.has_value());
    EXPECT_EQ(colours_while_playing(road), "rgb");
}

TEST(VideoRoad, AnOpenedFileThatIsNoVideoSaysSoOverTheItemShownInstead) {
    const fs::path clip = rgb_clip();
    ASSERT_FALSE(clip.empty());
    const fs::path dir = folder("song");
    fs::copy_file(clip, dir / "rgb.mkv");
    std::ofstream(dir / "song.mp3", std::ios::binary) << "ID3";
    {
        MainRoad road;
        road.open(dir / "song.mp3");
        ASSERT_TRUE(road.settle());
        EXPECT_EQ(road.handle().current_file_name(), "rgb.mkv");
        EXPECT_EQ(toast(road), "\u201csong.mp3\u201d isn't a picture or a video");
    }
    MainRoad road;
    road.open(dir / "rgb.mkv");
    ASSERT_TRUE(road.settle());
    EXPECT_EQ(road.handle().current_file_name(), "rgb.mkv");
    EXPECT_FALSE(toast(road).contains("isn't")) << toast(road);
}

TEST(VideoRoad, AOneFrameClipShowsItsFrameEndsAndPlaysAgain) {
    const fs::path clip = ClipFolder::get().made(
        "one.mkv", {"-f lavfi -i color=c=lime:s=160x90:r=10:d=0.1 -frames:v 1 -c:v libx264 -pix_fmt yuv420p one.mkv"});
    ASSERT_FALSE(clip.empty());
    const fs::path dir = folder("one");
    fs::copy_file(clip, dir / "one.mkv");
    MainRoad road;
    road.open(dir / "one.mkv");
    ASSERT_TRUE(road.settle());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        road.key("P");
        ASSERT_TRUE(road.core().media.video.has_value());
        ASSERT_TRUE(until(road, [&] { return state(road) == VideoPlayState::Ended; }));
        EXPECT_EQ(centre_colour(road), 'g');
        EXPECT_FALSE(toast(road).contains("stopped")) << toast(road);
        EXPECT_LE(road.handle().video_session_duration_secs(), 0.2);
        road.settle();
        EXPECT_EQ(state(road), VideoPlayState::Ended) << "the end holds";
    }
}

// A 60 fps clip on the shell's 60 Hz link, whose fires now and then come late (the window busy with its
// last frame) and say so. The clock starts on a fire 10 ms late, so each frame goes up at the refresh
// after its time, and a fire 12 ms late finds the next frame due by the clock: told how late it came, the
// engine still shows the frame for that refresh and the next fire, sooner on the link's grid, the next one.
TEST(VideoRoad, LateFiresOfTheFrameLinkPassNoFrameOver) {
    const fs::path clip = ClipFolder::get().made(
        "sixty.mkv", {"-f lavfi -i testsrc2=size=160x90:rate=60:duration=3 -c:v libx264 -preset ultrafast "
                      "-pix_fmt yuv420p sixty.mkv"});
    ASSERT_FALSE(clip.empty());
    const fs::path dir = folder("sixty");
    fs::copy_file(clip, dir / "sixty.mkv");
    constexpr std::chrono::nanoseconds kRefresh{16'666'667};
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "told how late" : "not told");
        MainRoad road;
        road.open(dir / "sixty.mkv");
        ASSERT_TRUE(road.settle());
        road.key("P");
        ASSERT_TRUE(until(road, [&] { return state(road) == VideoPlayState::Playing; }));
        const auto& session = road.core().media.video->session()->session;
        const engine::Instant grid = road.now() - std::chrono::milliseconds(10);
        for (int k = 1; k <= 120; ++k) {
            // The test clock stands still while the producer fills the queue.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (session.queued_frames() < 2 && !session.ended() && std::chrono::steady_clock::now() < give_up) {
                road.tick_at(road.now(), {});
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const std::chrono::nanoseconds late =
                k % 3 == 0 ? std::chrono::milliseconds(12) : std::chrono::milliseconds(0);
            road.tick_at(grid + k * kRefresh + late, told ? late : std::chrono::nanoseconds{});
            ASSERT_EQ(state(road), VideoPlayState::Playing);
        }
        if (told) {
            EXPECT_EQ(session.dropped_frames(), 0u);
        } else {
            EXPECT_GE(session.dropped_frames(), 10u) << "the case shows nothing";
        }
    }
}

TEST(VideoRoad, SeeksLandOnTheirTargetBothWays) {
    MainRoad road;
    ASSERT_TRUE(open_rgb_clip(road, "seeks"));
    road.key("P");
    ASSERT_TRUE(until(road, [&] { return state(road) == VideoPlayState::Playing; }));
    road.key("P");  // pause: a seek lands paused on its frame
    ASSERT_TRUE(until(road, [&] { return state(road) == VideoPlayState::Paused; }));

    const struct {
        float fraction;
        char colour;
    } seeks[] = {{0.85f, 'b'}, {0.5f, 'g'}, {0.05f, 'r'}, {0.9f, 'b'}};
    for (const auto& s : seeks) {
        SCOPED_TRACE(s.fraction);
        road.handle().video_seek_fraction(s.fraction);
        ASSERT_TRUE(until(road, [&] {
            return state(road) == VideoPlayState::Paused && centre_colour(road) == s.colour;
        }));
        EXPECT_NEAR(road.handle().video_session_elapsed_secs(), s.fraction * 3.0, 0.25);
    }
}

TEST(VideoRoad, MovingOnStopsTheVideoAndAnArchivedClipPlaysToo) {
    const fs::path clip = rgb_clip();
    ASSERT_FALSE(clip.empty());
    const fs::path dir = folder("archive");
    const std::string bytes = slurp(clip);
    std::ofstream(dir / "clips.zip", std::ios::binary)
        << kz::testing::ZipWriter::build({{.name = "a.mkv", .data = bytes, .method = 0},
                                          {.name = "b.mkv", .data = bytes, .method = 8}});
    MainRoad road;
    road.open(dir / "clips.zip");
    ASSERT_TRUE(road.settle());
    road.key("P");
    ASSERT_TRUE(until(road, [&] { return road.handle().video_showing() && state(road) == VideoPlayState::Playing; }));
    EXPECT_EQ(road.core().media.video->item(), 0u);

    road.key("Space");  // the next entry: the first video stops
    ASSERT_TRUE(road.settle());
    EXPECT_FALSE(road.core().media.video.has_value());
    road.key("P");
    ASSERT_TRUE(until(road, [&] { return state(road) == VideoPlayState::Ended; }));
    EXPECT_EQ(road.core().media.video->item(), 1u);
    EXPECT_EQ(centre_colour(road), 'b');
}

TEST(VideoRoad, BrokenClipsEndOrSayWhyOnTheCanvasWithoutTakingTheWindowDown) {
    const fs::path clip = rgb_clip();
    ASSERT_FALSE(clip.empty());
    const std::string bytes = slurp(clip);
    // A WAV whose tag list claims 1.9 GB, named like a video.
    std::string hostile("RIFF\x30\0\0\0", 8);
    hostile += std::string("WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0", 28);
    hostile += std::string("LIST\x80\x81\x40\x71INFOINAM\0\x6e\x4a\x6b", 20);
    ASSERT_EQ(hostile.size(), 56u);
    const struct {
        const char* name;
        std::string data;
        const char* reason;  // what the card says once playing failed; null: it may play what is there
    } cases[] = {
        {"cut.mkv", bytes.substr(0, bytes.size() / 2), nullptr},  // the second half lost
        {"header.mkv", bytes.substr(0, 200), "header.mkv"},       // the header and nothing more
        {"noise.mkv", std::string(4096, '\x5a'), "noise.mkv"},    // not Matroska at all
        {"empty.mkv", std::string(), "empty.mkv"},
        {"tiny.mkv", hostile, "chunk 'LIST/INFO' claims 1900052864 bytes, the file has 56"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = folder("broken");
        std::ofstream(dir / c.name, std::ios::binary) << c.data;
        std::ofstream(dir / "z.mkv", std::ios::binary) << bytes;  // a good clip after it
        MainRoad road;
        road.open(dir / c.name);
        road.settle();
        road.key("P");
        ASSERT_TRUE(until(road, [&] {
            const auto s = state(road);
            return !s || *s == VideoPlayState::Ended || *s == VideoPlayState::Failed;
        }));
        road.settle();
        const std::string card = road.handle().current_decode_error();
        if (c.reason) {
            EXPECT_NE(card.find(c.reason), std::string::npos) << "the card: " << card;
        } else if (!card.empty()) {
            EXPECT_NE(card.find(c.name), std::string::npos) << "a failure names the file: " << card;
        }
        // The window goes on: the next clip plays, and its canvas has no card.
        road.key("Space");
        ASSERT_TRUE(road.settle());
        EXPECT_EQ(road.handle().current_decode_error(), "");
        road.key("P");
        ASSERT_TRUE(until(road, [&] { return state(road) == VideoPlayState::Ended; }));
        EXPECT_EQ(centre_colour(road), 'b');
        // Back to the broken one: its card is still there.
        if (c.reason) {
            road.key("Backspace");
            ASSERT_TRUE(road.settle());
            EXPECT_NE(road.handle().current_decode_error().find(c.reason), std::string::npos);
        }
    }
}

TEST(VideoRoad, AnArchiveEntryWithAFalseSizeSaysWhyOnTheCanvas) {
    const fs::path clip = rgb_clip();
    ASSERT_FALSE(clip.empty());
    const std::string bytes = slurp(clip);
    const fs::path dir = folder("false-size");
    std::ofstream(dir / "clips.zip", std::ios::binary) << kz::testing::ZipWriter::build(
        {{.name = "a.mkv", .data = bytes, .method = 0, .claimed_size = static_cast<std::uint32_t>(bytes.size() * 2)},
         {.name = "b.mkv", .data = bytes, .method = 0}});
    MainRoad road;
    road.open(dir / "clips.zip");
    road.settle();
    road.key("P");
    ASSERT_TRUE(until(road, [&] {
        const auto s = state(road);
        return !s || *s == VideoPlayState::Ended || *s == VideoPlayState::Failed;
    }));
    road.settle();
    const std::string card = road.handle().current_decode_error();
    EXPECT_NE(card.find("couldn't read the video from the archive"), std::string::npos) << "the card: " << card;
    road.key("Space");
    ASSERT_TRUE(road.settle());
    EXPECT_EQ(road.handle().current_decode_error(), "");
}

// 48 raw 1280 x 720 pictures (66 MB) that deflate to almost nothing: 16 red, 16 green, 16 blue at 10 fps.
fs::path big_raw_clip(const std::string& name) {
    return ClipFolder::get().made(
        name, {"-f lavfi -i color=c=red:s=1280x720:r=10:d=1.6 -f lavfi -i color=c=lime:s=1280x720:r=10:d=1.6 "
               "-f lavfi -i color=c=blue:s=1280x720:r=10:d=1.6 -filter_complex [0][1][2]concat=n=3:v=1 "
               "-c:v rawvideo -pix_fmt yuv420p " + name});
}

// Bytes the process's heap holds now (small blocks and mapped ones).
std::uint64_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST(VideoRoad, ALargeArchivedClipPlaysAndGetsPostersWithoutEverBeingHeldWhole) {
    const fs::path mkv = big_raw_clip("big.mkv");
    const fs::path avi = big_raw_clip("big.avi");
    ASSERT_FALSE(mkv.empty());
    ASSERT_FALSE(avi.empty());
    const fs::path dir = folder("large");
    std::uint64_t entry_size = 0;
    {
        const std::string a = slurp(mkv), b = slurp(avi);
        entry_size = std::min(a.size(), b.size());
        std::ofstream(dir / "clips.zip", std::ios::binary)
            << kz::testing::ZipWriter::build({{.name = "a.mkv", .data = a, .method = 8},
                                              {.name = "b.avi", .data = b, .method = 8}});
    }
    ASSERT_GT(entry_size, 60'000'000u);
    ASSERT_LT(fs::file_size(dir / "clips.zip"), entry_size / 50) << "the entries deflate to almost nothing";

    MainRoad road;
    road.tick();
    const std::uint64_t heap_before = heap_in_use();
    std::uint64_t heap_peak = heap_before;
    source::CachedEntry::reset_peak_held_by_all();
    const std::uint64_t held_before = source::CachedEntry::held_by_all();
    const auto sampled = [&](auto done) {
        return until(road, [&] {
            heap_peak = std::max(heap_peak, heap_in_use());
            return done();
        });
    };

    // The Matroska entry's poster (the pool's), then its play in the engine's own session to the end.
    road.open(dir / "clips.zip");
    ASSERT_TRUE(sampled([&] { return centre_colour(road) != '?'; })) << "a frame of the clip, not the placeholder";
    road.key("P");
    ASSERT_TRUE(road.core().media.video.has_value());
    std::string seen;
    ASSERT_TRUE(sampled([&] {
        const bool running = state(road) == VideoPlayState::Playing || state(road) == VideoPlayState::Ended;
        const char c = running ? centre_colour(road) : '?';
        if (c != '?' && (seen.empty() || seen.back() != c)) seen.push_back(c);
        return state(road) == VideoPlayState::Ended || state(road) == VideoPlayState::Failed;
    }));
    EXPECT_EQ(state(road), VideoPlayState::Ended);
    EXPECT_EQ(seen, "rgb");

    // The AVI entry goes to the file player: its poster request and its play hand the shell the item's one
    // shared reader, which the test reads through FFmpeg as the shell's poster job does.
    road.key("Space");
    const auto& posters = road.core().media.poster_requests;
    ASSERT_TRUE(sampled([&] {
        return posters.contains(1) && road.core().media.pending_poster_entries.contains(posters.at(1));
    }));
    const std::uint64_t request = posters.at(1);
    const auto poster_entry = road.handle().take_pending_poster_entry(request);
    ASSERT_TRUE(poster_entry);
    const auto poster = decode::ffmpeg::archive_poster::make_poster(
        decode::ffmpeg::VideoInput::from_reader("b.avi", poster_entry), 640);
    ASSERT_TRUE(poster);
    road.handle().video_poster_ready(request, 1, poster->width, poster->height, poster->rgba);
    ASSERT_TRUE(sampled([&] { return centre_colour(road) == 'r'; })) << "the poster made through the reader";
    road.key("P");
    std::shared_ptr<RangeReader> playing;
    ASSERT_TRUE(sampled([&] { return (playing = road.handle().take_pending_video_entry()) != nullptr; }));
    EXPECT_EQ(playing, poster_entry) << "the player and the poster share one reader";
    std::vector<std::uint8_t> buf(1 << 20);
    for (std::uint64_t at = 0; at < entry_size; at += buf.size()) ASSERT_TRUE(playing->read_at(at, buf));
    heap_peak = std::max(heap_peak, heap_in_use());

    // Held: never more than the readers' blocks; the heap never grew by one copy of an entry.
    EXPECT_LE(source::CachedEntry::peak_held_by_all() - held_before, 40u << 20);
    EXPECT_LT(heap_peak - heap_before, entry_size) << "peak heap growth " << (heap_peak - heap_before);

    // Leaving the item stops the reads of its entry.
    road.key("Backspace");
    ASSERT_TRUE(road.settle());
    const auto after = playing->read_at(0, buf);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "the read was stopped");
}

}  // namespace
}  // namespace kz::bridge::testing

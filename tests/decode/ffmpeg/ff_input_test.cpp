#include "decode/ffmpeg/ff_input.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <climits>

#include "clip_fixtures.h"

namespace kz::decode::ffmpeg {
namespace {

using kz::testing::Clip;
using kz::testing::clip_path;
using kz::testing::ClipFolder;

SharedBytes bytes_of(std::string s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

TEST(MemReader, ReadsUntilTheEndAndRefusesEmptyRequests) {
    MemReader r{bytes_of("abcdef"), 0};
    std::uint8_t buf[8] = {};
    EXPECT_EQ(mem_read(&r, buf, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
    EXPECT_EQ(mem_read(&r, buf, 8), 2) << "a short tail gives only the remaining bytes";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "ef");
    EXPECT_EQ(r.pos, 6u);
    EXPECT_EQ(mem_read(&r, buf, 8), AVERROR_EOF);
    r.pos = 0;
    EXPECT_EQ(mem_read(&r, buf, 0), -22);
    EXPECT_EQ(mem_read(&r, buf, -5), -22);
    EXPECT_EQ(mem_read(&r, nullptr, 4), -22);
    EXPECT_EQ(r.pos, 0u);
}

TEST(MemReader, SeeksWithinTheBytesOnly) {
    const struct {
        const char* what;
        std::uint64_t start;
        std::int64_t offset;
        int whence;
        std::int64_t result;
        std::uint64_t pos_after;
    } cases[] = {
        {"end + 0 is the length", 2, 0, SEEK_END, 10, 10},
        {"end - 10 is the start", 2, -10, SEEK_END, 0, 0},
        {"set -1 is refused", 4, -1, SEEK_SET, -22, 4},
        {"set past the end is refused", 4, 11, SEEK_SET, -22, 4},
        {"set to the length is allowed", 4, 10, SEEK_SET, 10, 10},
        {"current + 3", 4, 3, SEEK_CUR, 7, 7},
        {"current - 5 is refused", 4, -5, SEEK_CUR, -22, 4},
        {"overflowing current is refused", 4, INT64_MAX, SEEK_CUR, -22, 4},
        {"size", 4, 0, AVSEEK_SIZE, 10, 4},
        {"size with force", 4, 0, AVSEEK_SIZE | AVSEEK_FORCE, 10, 4},
        {"set with force", 4, 1, SEEK_SET | AVSEEK_FORCE, 1, 1},
        {"unknown whence", 4, 0, 7, -22, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemReader r{bytes_of("0123456789"), c.start};
        EXPECT_EQ(mem_seek(&r, c.offset, c.whence), c.result);
        EXPECT_EQ(r.pos, c.pos_after);
    }
}

std::chrono::steady_clock::time_point g_fake_now;
std::chrono::steady_clock::time_point fake_now() { return g_fake_now; }

TEST(InterruptCallback, FollowsTheDeadlineToTheMillisecondAndTheFlags) {
    using namespace std::chrono;
    InterruptState s;
    s.origin = steady_clock::time_point{} + hours(5);
    s.now = &fake_now;
    g_fake_now = s.origin + hours(10000);
    EXPECT_EQ(interrupt_cb(&s), 0) << "no deadline never interrupts";

    s.deadline_ms = 2'500;
    g_fake_now = s.origin + milliseconds(2'500) + microseconds(999);
    EXPECT_EQ(interrupt_cb(&s), 0) << "the deadline millisecond itself still runs";
    g_fake_now = s.origin + milliseconds(2'501);
    EXPECT_EQ(interrupt_cb(&s), 1);
    EXPECT_EQ(elapsed_ms(s.origin, s.origin + seconds(3) + nanoseconds(999'999)), 3'000);

    s.deadline_ms = -1;
    std::atomic<bool> external{false};
    auto shared = std::make_shared<std::atomic<bool>>(false);
    s.external_cancel = &external;
    s.shared_cancel = shared;
    EXPECT_EQ(interrupt_cb(&s), 0);
    shared->store(true);
    EXPECT_EQ(interrupt_cb(&s), 1);
    shared->store(false);
    external.store(true);
    EXPECT_EQ(interrupt_cb(&s), 1);
}

TEST(FfInput, OpensTheSameClipFromAPathAndFromMemory) {
    const auto path = clip_path(Clip::TracksMkv);
    ASSERT_FALSE(path.empty());
    auto from_path = FfInput::open(VideoInput::from_path(path));
    ASSERT_TRUE(from_path) << from_path.error();

    const auto bytes = ClipFolder::read_file(path);
    const auto refs_before = bytes.use_count();
    {
        auto from_memory = FfInput::open(VideoInput::from_bytes("tracks.mkv", bytes));
        ASSERT_TRUE(from_memory) << from_memory.error();
        EXPECT_EQ(bytes.use_count(), refs_before + 1) << "the input holds the shared bytes, not a copy";
        ASSERT_EQ(from_memory->ctx()->nb_streams, from_path->ctx()->nb_streams);
        EXPECT_EQ(from_memory->ctx()->nb_streams, 4u);

        // Packets read and a seek back to the start work through the memory reader.
        AVPacket* packet = av_packet_alloc();
        int packets = 0;
        while (av_read_frame(from_memory->ctx(), packet) >= 0) {
            ++packets;
            av_packet_unref(packet);
        }
        EXPECT_GT(packets, 10);
        EXPECT_GE(avformat_seek_file(from_memory->ctx(), -1, INT64_MIN, 0, 0, 0), 0);
        EXPECT_GE(av_read_frame(from_memory->ctx(), packet), 0);
        av_packet_free(&packet);

        FfInput moved = std::move(*from_memory);
        EXPECT_NE(moved.ctx(), nullptr);
    }
    EXPECT_EQ(bytes.use_count(), refs_before) << "dropping the input releases its reference";
}

TEST(FfInput, OpenErrorsNameTheInput) {
    auto missing = FfInput::open(VideoInput::from_path("/no/such/folder/clip.mp4"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "couldn't open the video (/no/such/folder/clip.mp4): No such file or directory");

    auto garbage = FfInput::open(VideoInput::from_bytes("junk.bin", bytes_of(std::string(4096, '\x01'))));
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error(), "couldn't open the video (junk.bin): Invalid data found when processing input");

    auto empty = FfInput::open(VideoInput::from_bytes("empty.mp4", bytes_of("")));
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().starts_with("couldn't open the video (empty.mp4): ")) << empty.error();
}

TEST(FfInput, NulCharactersInNamesAndPaths) {
    auto named =
        FfInput::open(VideoInput::from_bytes(std::string("pl\0ain.mkv", 10), ClipFolder::get().bytes(Clip::PlainMkv)));
    ASSERT_TRUE(named) << named.error();
    EXPECT_STREQ(named->ctx()->url, "plain.mkv");

    const std::string real = clip_path(Clip::PlainMkv).string();
    auto cut = FfInput::open(VideoInput::from_path(real + std::string("\0.txt", 5)));
    ASSERT_FALSE(cut) << "a NUL would otherwise open the clip before it";
    EXPECT_TRUE(cut.error().starts_with("couldn't open the video (")) << cut.error();
}

TEST(FfInput, PathsAreFilesWhateverTheirNameLooksLike) {
    const auto clip = clip_path(Clip::PlainMkv);
    const auto odd = ClipFolder::get().root() / "http:clip:1.mkv";
    std::filesystem::copy_file(clip, odd, std::filesystem::copy_options::overwrite_existing);
    auto opened = FfInput::open(VideoInput::from_path(odd));
    EXPECT_TRUE(opened) << opened.error();
}

TEST(FfInput, RefusesPlaylistsAndManifests) {
    const auto clip = clip_path(Clip::PlainMkv);  // what the lists point at, beside them
    ASSERT_FALSE(clip.empty());
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"list.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nplain.mkv\n#EXT-X-ENDLIST\n"},
        {"remote.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nhttp://127.0.0.1:9/x.ts\n#EXT-X-ENDLIST\n"},
        {"list.ffconcat", "ffconcat version 1.0\nfile plain.mkv\nfile /etc/passwd\n"},
        {"movie.mpd",
         "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
         "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" type=\"static\" mediaPresentationDuration=\"PT1S\">"
         "<Period><AdaptationSet mimeType=\"video/x-matroska\"><Representation id=\"1\" bandwidth=\"1\">"
         "<BaseURL>plain.mkv</BaseURL></Representation></AdaptationSet></Period></MPD>\n"},
        {"session.sdp",
         "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=video 9 RTP/AVP 96\n"
         "a=rtpmap:96 H264/90000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = ClipFolder::get().write(c.name, c.content);
        auto from_path = FfInput::open(VideoInput::from_path(path));
        ASSERT_FALSE(from_path);
        EXPECT_EQ(from_path.error(), "couldn't open the video (" + path.string() + "): Invalid argument");
        auto from_memory = FfInput::open(VideoInput::from_bytes(c.name, bytes_of(c.content)));
        ASSERT_FALSE(from_memory);
        EXPECT_TRUE(from_memory.error().starts_with(std::string("couldn't open the video (") + c.name + "): "))
            << from_memory.error();
    }
}

TEST(FfInput, CancelFlagsAndDeadlines) {
    auto input = FfInput::open(VideoInput::from_path(clip_path(Clip::PlainMkv)));
    ASSERT_TRUE(input) << input.error();
    EXPECT_FALSE(input->cancelled());
    EXPECT_EQ(input->deadline_ms(), -1) << "no deadline is left armed after opening";
    auto flag = std::make_shared<std::atomic<bool>>(false);
    input->set_cancel(flag);
    EXPECT_FALSE(input->cancelled());
    flag->store(true);
    EXPECT_TRUE(input->cancelled());
    input->set_cancel(std::make_shared<std::atomic<bool>>(false));
    EXPECT_FALSE(input->cancelled());
    EXPECT_EQ(flag.use_count(), 1) << "the replaced flag is released";

    input->set_op_deadline(std::chrono::seconds(10));
    EXPECT_GE(input->deadline_ms(), 10'000);
    EXPECT_EQ(interrupt_cb(input->ctx()->interrupt_callback.opaque), 0);
    input->set_op_deadline(std::chrono::seconds(-10));
    EXPECT_EQ(interrupt_cb(input->ctx()->interrupt_callback.opaque), 1) << "a deadline in the past interrupts";
    input->set_op_deadline(std::nullopt);
    EXPECT_EQ(input->deadline_ms(), -1);
}

// Reads packets until the first error; the count and that error.
std::pair<int, int> read_all(FfInput& input) {
    AVPacket* packet = av_packet_alloc();
    int count = 0, result = 0;
    while ((result = av_read_frame(input.ctx(), packet)) >= 0) {
        ++count;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return {count, result};
}

TEST(FfInput, ARaisedCancelFlagStopsReadsAtTheNextCheck) {
    const auto path = clip_path(Clip::LosslessMkv);
    auto whole = FfInput::open(VideoInput::from_path(path));
    ASSERT_TRUE(whole) << whole.error();
    const auto [all, end] = read_all(*whole);
    EXPECT_EQ(end, AVERROR_EOF);

    auto input = FfInput::open(VideoInput::from_path(path));
    ASSERT_TRUE(input) << input.error();
    auto flag = std::make_shared<std::atomic<bool>>(true);
    input->set_cancel(flag);
    const auto [some, stopped] = read_all(*input);
    EXPECT_EQ(stopped, AVERROR_EXIT);
    EXPECT_LT(some, all) << "only what was already buffered is read";
    EXPECT_TRUE(input->cancelled());
}

TEST(VideoInput, DisplayNames) {
    EXPECT_EQ(VideoInput::from_bytes("entry.mp4", nullptr).display_name(), "entry.mp4");
    EXPECT_EQ(VideoInput::from_path("/v/a\xff.mp4").display_name(), "/v/a\xEF\xBF\xBD.mp4");
}

}  // namespace
}  // namespace kz::decode::ffmpeg

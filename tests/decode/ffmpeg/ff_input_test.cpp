/*
 * Checks how FfInput opens video from a path or from bytes in memory, and how it refuses, limits
 * and interrupts that work. The first tests drive the memory reader and interrupt callback
 * directly, with no media involved; the later ones open real clips, hand-built files or text
 * manifests and compare streams, packets and exact error texts. Clips and written files land in
 * the one ClipFolder shared by the program, so file names must not collide between tests. The
 * builders at the top make PNG and MP4 bytes by hand, which lets a very small file claim a huge
 * picture or thousands of tracks.
 */
#include "decode/ffmpeg/ff_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>

#include "clip_fixtures.h"
#include "decode/ffmpeg/ff_limits.h"
#include "decode/ffmpeg/media_details.h"

namespace kz::decode::ffmpeg {
namespace {

using kz::testing::Clip;
using kz::testing::clip_path;
using kz::testing::ClipFolder;

// Takes the characters by iterator rather than as a C string, so embedded NULs and an empty string
// come through with their exact length.
SharedBytes bytes_of(std::string s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

// Most significant byte first, as PNG and MP4 store their lengths: 24 becomes 00 00 00 18.
void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Bitwise CRC-32 in the reflected form PNG chunks use. It starts from all ones and is inverted at
// the end.
std::uint32_t crc32_of(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG of `width` x `height` at 8-bit grey, or, with `claim_only`, a 16-bit RGBA header whose image data is
// a single stored deflate block of a few bytes: a tiny file that claims a huge picture.
std::string tiny_png(std::uint32_t width, std::uint32_t height, bool claim_only = false) {
    // The length field counts the data alone, while the checksum covers the type and the data.
    // Mixing up the two ranges would give a malformed chunk.
    const auto chunk = [](std::string& out, std::string_view type, const std::string& data) {
        put_be32(out, static_cast<std::uint32_t>(data.size()));
        const std::string body = std::string(type) + data;
        out += body;
        put_be32(out, crc32_of(body));
    };
    std::string ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    // Bit depth, colour type, then three zero fields. The explicit length 5 is needed because the
    // literals contain NULs, at which a plain C string would end.
    ihdr += claim_only ? std::string("\x10\x06\0\0\0", 5) : std::string("\x08\0\0\0\0", 5);
    std::string raw;  // filter byte 0, then mid grey
    // With claim_only a single row holding one 8-byte pixel is written whatever the header says,
    // so raw is 9 bytes; otherwise each row is 1 + width bytes, such as 16 x 17 = 272 for a 16 x
    // 16 picture.
    for (std::uint32_t row = 0; row < (claim_only ? 1 : height); ++row) raw += '\0' + std::string(claim_only ? 8 : width, '\x80');
    // Adler-32 of the uncompressed bytes, which closes a zlib stream: a starts at 1, b sums the
    // successive values of a, and b ends up in the high half.
    std::uint32_t a = 1, b = 0;
    for (const char c : raw) {
        a = (a + static_cast<std::uint8_t>(c)) % 65521;
        b = (b + a) % 65521;
    }
    std::string zlib("\x78\x01\x01", 3);  // one final stored block
    // A stored block gives its length in 16 bits, low byte first, followed by the complement: 9
    // bytes become 09 00 F6 FF. Raw must therefore stay below 65536 bytes, which limits real
    // pictures to height x (width + 1) under that size.
    const auto n = static_cast<std::uint16_t>(raw.size());
    zlib += {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8), static_cast<char>(~n & 0xFF),
             static_cast<char>((~n >> 8) & 0xFF)};
    zlib += raw;
    put_be32(zlib, (b << 16) | a);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", zlib);
    chunk(png, "IEND", "");
    return png;
}

// An MP4 whose movie box holds `tracks` empty track boxes (each one a stream to FFmpeg).
std::string mp4_with_tracks(int tracks) {
    // Box sizes include their own 8-byte header. The ftyp box is 8 + 4 (brand) + 4 (version) + 8
    // (compatible brands) = 24 bytes, and 1200 tracks give a moov of 8 + 9600 = 9608. A wrong size
    // would make the parser misplace the boxes that follow.
    std::string out;
    put_be32(out, 24);
    out += "ftypisom";
    put_be32(out, 512);
    out += "isomiso2";
    put_be32(out, static_cast<std::uint32_t>(8 + 8 * tracks));
    out += "moov";
    for (int i = 0; i < tracks; ++i) {
        put_be32(out, 8);
        out += "trak";
    }
    return out;
}

// On Linux ru_maxrss is in KiB and is a high-water mark that does not fall when memory is freed.
// The difference between two calls is thus growth beyond the earlier peak, not current use.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Short reads are allowed, and the end is reported as AVERROR_EOF rather than as 0. The position
// is put back to 0 before the bad requests so that their refusal cannot be mistaken for the end of
// the data; -22 is EINVAL negated, and a refused read leaves the position alone.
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

// Each row starts a fresh reader over ten bytes, so valid positions run from 0 to 10, the end
// included. A refused seek must leave the position as it was, and a size query answers 10 without
// moving. The INT64_MAX row adds to a position of 4, which would overflow a signed sum, and the
// forced rows show that the extra flag bit must be masked off before whence is compared.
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

// The clock the interrupt test puts in InterruptState::now. Setting this global moves time by
// hours or microseconds without sleeping.
std::chrono::steady_clock::time_point g_fake_now;
std::chrono::steady_clock::time_point fake_now() { return g_fake_now; }

// Covers the three causes of an interrupt one at a time: the deadline, the external flag and the
// shared flag. Each part first clears the cause tested before it, so a result of 1 can come from
// one source only.
TEST(InterruptCallback, FollowsTheDeadlineToTheMillisecondAndTheFlags) {
    using namespace std::chrono;
    InterruptState s;
    // An origin away from the clock's zero shows that deadlines count from the origin and not from
    // the clock's epoch.
    s.origin = steady_clock::time_point{} + hours(5);
    s.now = &fake_now;
    g_fake_now = s.origin + hours(10000);
    EXPECT_EQ(interrupt_cb(&s), 0) << "no deadline never interrupts";

    s.deadline_ms = 2'500;
    // 2500.999 ms truncates to 2500, which is not past the deadline of 2500; the first
    // interrupting value is 2501.
    g_fake_now = s.origin + milliseconds(2'500) + microseconds(999);
    EXPECT_EQ(interrupt_cb(&s), 0) << "the deadline millisecond itself still runs";
    g_fake_now = s.origin + milliseconds(2'501);
    EXPECT_EQ(interrupt_cb(&s), 1);
    EXPECT_EQ(elapsed_ms(s.origin, s.origin + seconds(3) + nanoseconds(999'999)), 3'000);

    // -1 means no deadline. The fake clock still stands at 2501 ms, so without this reset the
    // deadline would hide what the flags do.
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
    // Counted before the inner scope so that both the hold and the release can be measured against
    // it. The temporary VideoInput is gone by the time of the check, leaving the opened input as
    // the only extra owner.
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
        // Reading to the end first makes the seek below a real move backwards, from the end of the
        // data.
        while (av_read_frame(from_memory->ctx(), packet) >= 0) {
            ++packets;
            av_packet_unref(packet);
        }
        EXPECT_GT(packets, 10);
        // Stream -1 with a range of INT64_MIN to 0 asks for a position at or before time zero.
        EXPECT_GE(avformat_seek_file(from_memory->ctx(), -1, INT64_MIN, 0, 0, 0), 0);
        EXPECT_GE(av_read_frame(from_memory->ctx(), packet), 0);
        av_packet_free(&packet);

        // The move leaves two objects to be destroyed at the end of the scope. The count checked
        // after it would be wrong if the reference were released twice or not at all.
        FfInput moved = std::move(*from_memory);
        EXPECT_NE(moved.ctx(), nullptr);
    }
    EXPECT_EQ(bytes.use_count(), refs_before) << "dropping the input releases its reference";
}

// The text in brackets is the path or the given name, followed by FFmpeg's reason. For empty input
// only the prefix is fixed, and the reason after it is left open.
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

// The two kinds of name are treated differently. A NUL in a display name is dropped, so the ten
// characters become "plain.mkv", while a NUL in a path is refused, since cutting it there would
// open another file than the one named.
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
    // The start of the name looks like a protocol prefix and it holds further colons, yet it must
    // be opened as a plain file.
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
    // Each text is tried from disk and from memory. The path form must fail with exactly "Invalid
    // argument"; the memory form is only held to the prefix that names the input.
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
    // A lowered flag replaces the raised one, and cancelled() must follow the new flag alone, with
    // no memory of the old one.
    input->set_cancel(std::make_shared<std::atomic<bool>>(false));
    EXPECT_FALSE(input->cancelled());
    EXPECT_EQ(flag.use_count(), 1) << "the replaced flag is released";

    input->set_op_deadline(std::chrono::seconds(10));
    // The deadline is stored in milliseconds since the input's origin, so the time already spent
    // opening comes on top of the 10,000.
    EXPECT_GE(input->deadline_ms(), 10'000);
    // The opaque pointer is the input's own InterruptState, so this asks the same question FFmpeg
    // asks while it reads.
    EXPECT_EQ(interrupt_cb(input->ctx()->interrupt_callback.opaque), 0);
    // Ten seconds back normally lies before the origin itself. It must still interrupt and not be
    // taken for the -1 that means no deadline.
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
        // The packet is reused on each turn, so its data must be released before the next read
        // fills it.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return {count, result};
}

// The full count from an undisturbed input is the yardstick. The flag is raised only after
// opening, because the open itself must succeed. Packets already buffered may still come out, so
// the clip has to be larger than the buffers for the read to reach a check and end in AVERROR_EXIT
// instead of the end of the file.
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

TEST(FfInput, DecodersStayWithinThePixelCap) {
    // 16000 x 16000 at 16-bit RGBA is 2 GB of frame for a file of a hundred bytes. Probing decodes a frame;
    // without the cap the decoder allocates and fills it all.
    const std::string png = tiny_png(16000, 16000, true);
    ASSERT_LT(png.size(), 120u);
    const auto path = ClipFolder::get().write("holiday.mp4", png);
    // Taken before either input is opened, so the growth measured covers opening, the decoder and
    // the details probe for both.
    const long before = peak_rss_kib();
    for (const auto& input : {VideoInput::from_path(path), VideoInput::from_bytes("holiday.mp4", bytes_of(png))}) {
        SCOPED_TRACE(input.display_name());
        // Opening may succeed or fail here; what counts is the memory. When it does succeed, a
        // decoder opened for the stream must carry the cap as well.
        auto opened = FfInput::open(input);
        if (opened) {
            ASSERT_EQ(opened->ctx()->nb_streams, 1u);
            auto decoder = open_decoder(*opened->ctx()->streams[0]);
            ASSERT_TRUE(decoder) << decoder.error();
            EXPECT_EQ((*decoder)->max_pixels, kMaxDecodePixels);
        }
        (void)details::ff_probe_video_details(input, 1);
    }
    // The limit is 256 MiB, against 16000 x 16000 x 8 = 2,048,000,000 bytes for the claimed frame,
    // so one full allocation that is filled would clearly exceed it.
    EXPECT_LT(peak_rss_kib() - before, 256 * 1024) << "no decoder allocated the claimed picture";
    // These hold the cap between two bounds: below the 256,000,000 pixels claimed here, or this
    // test would prove nothing, and at least 8192 x 8192 = 67,108,864.
    static_assert(kMaxDecodePixels < std::int64_t{16000} * 16000);
    static_assert(kMaxDecodePixels >= std::int64_t{8192} * 8192, "8K video stays playable");
}

// Refusal must come before the file is opened for reading, and with the same message for a pipe
// and a folder. The check has to follow links, as the last case shows.
TEST(FfInput, RefusesWhatIsNotARegularFile) {
    const auto fifo = ClipFolder::get().root() / "pipe.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = ClipFolder::get().root() / "folder.mkv";
    std::filesystem::create_directory(folder);
    for (const auto& path : {fifo, folder}) {
        SCOPED_TRACE(path.string());
        auto opened = FfInput::open(VideoInput::from_path(path));  // a pipe with no writer would block here
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "couldn't open the video (" + path.string() + "): not a regular file");
    }
    // A link to a regular file is fine.
    const auto link = ClipFolder::get().root() / "link.mkv";
    std::filesystem::create_symlink(clip_path(Clip::PlainMkv), link);
    EXPECT_TRUE(FfInput::open(VideoInput::from_path(link)));
}

TEST(FfInput, ANameIsNeverAPatternOfSiblings) {
    // Beside each file named like a pattern lie numbered 16 x 16 siblings; the file itself is 8 x 8.
    const auto folder = ClipFolder::get().root() / "pattern";
    std::filesystem::create_directory(folder);
    for (const int i : {0, 1, 2, 3, 4}) std::ofstream(folder / ("frame" + std::to_string(i) + ".png")) << tiny_png(16, 16);
    std::ofstream(folder / "frame001.png") << tiny_png(16, 16);
    // Read as patterns, the first two would match the numbered siblings and the third would match
    // everything beginning with "frame". Width 8 shows that the right file was opened, and a
    // single packet shows that no sequence was read.
    for (const char* name : {"frame%d.png", "frame%03d.png", "frame*.png"}) {
        SCOPED_TRACE(name);
        std::ofstream(folder / name) << tiny_png(8, 8);
        auto opened = FfInput::open(VideoInput::from_path(folder / name));
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_EQ(opened->ctx()->nb_streams, 1u);
        EXPECT_EQ(opened->ctx()->streams[0]->codecpar->width, 8) << "the file itself, not a sibling";
        AVPacket* packet = av_packet_alloc();
        int frames = 0;
        while (av_read_frame(opened->ctx(), packet) >= 0) {
            ++frames;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        EXPECT_EQ(frames, 1);
    }
}

TEST(FfInput, TrackCountLimit) {
    const struct {
        int tracks;
        bool opens;
    } cases[] = {{1200, true}, {kMaxTracks, true}, {kMaxTracks + 1, false}, {20000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tracks);
        const std::string name = "tracks" + std::to_string(c.tracks) + ".mp4";
        const std::string bytes = mp4_with_tracks(c.tracks);
        const auto path = ClipFolder::get().write(name, bytes);
        for (const auto& input : {VideoInput::from_path(path), VideoInput::from_bytes(name, bytes_of(bytes))}) {
            auto opened = FfInput::open(input);
            if (c.opens) {
                ASSERT_TRUE(opened) << opened.error();
                EXPECT_EQ(opened->ctx()->nb_streams, static_cast<unsigned>(c.tracks));
            } else {
                ASSERT_FALSE(opened);
                EXPECT_EQ(opened.error(), "couldn't open the video (" + input.display_name() + "): too many tracks in this video");
            }
        }
    }
    // The flag of one failed open does not colour the next error.
    auto garbage = FfInput::open(VideoInput::from_bytes("junk.bin", bytes_of(std::string(4096, '\x01'))));
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error(), "couldn't open the video (junk.bin): Invalid data found when processing input");
}

// A name is available even without bytes behind it. The byte FF is not valid UTF-8, so it is shown
// as U+FFFD, encoded EF BF BD, which keeps messages printable.
TEST(VideoInput, DisplayNames) {
    EXPECT_EQ(VideoInput::from_bytes("entry.mp4", nullptr).display_name(), "entry.mp4");
    EXPECT_EQ(VideoInput::from_path("/v/a\xff.mp4").display_name(), "/v/a\xEF\xBF\xBD.mp4");
}

}  // namespace
}  // namespace kz::decode::ffmpeg

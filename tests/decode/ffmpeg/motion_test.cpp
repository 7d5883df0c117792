// The motion reader, its collector, the file player's probes and its poster, on clips made by ffmpeg.
#include "decode/ffmpeg/motion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "clip_fixtures.h"
#include "decode/ffmpeg/av_poster.h"
#include "poster_clips.h"

namespace kz::decode::ffmpeg::motion {
namespace {

using namespace std::chrono_literals;
using kz::testing::Clip;
using kz::testing::clip_path;
using kz::testing::ClipFolder;

// Keeps the chunks in the order they came, so a test can look at the first for the header and at
// the last for the end of the stream.
struct Stream {
    std::vector<MotionChunk> chunks;
    std::size_t frames() const {
        std::size_t n = 0;
        // holds_alternative gives a bool, which adds 1 for a frame and 0 for a header or a
        // terminal chunk.
        for (const auto& c : chunks) n += std::holds_alternative<MotionChunk::Frame>(c.value);
        return n;
    }
};

// Runs the reader to its end with a cancel flag that stays down. The sink writes into the local s
// by reference, so this relies on the reader making its last call before it returns. A max_edge of
// 0 sets no limit: the mirrored clip below keeps its 64 x 48.
Stream stream_of(const std::filesystem::path& path, std::uint32_t max_edge) {
    Stream s;
    const std::atomic<bool> never{false};
    decode_live_motion_streaming(path, max_edge, never, [&s](MotionChunk c) { s.chunks.push_back(std::move(c)); });
    return s;
}

// A MOV whose track header carries the matrix (a, b, c, d) = (-1, 0, 0, 1): a mirror, not a rotation.
std::filesystem::path mirrored_mov() {
    // ffmpeg makes a plain clip first, then one matrix entry is patched in a copy of its bytes. An
    // empty path tells the caller that the clip couldn't be made or has no track header.
    auto& folder = ClipFolder::get();
    const auto plain = folder.made("mirror_src.mov", {"-f lavfi -i testsrc2=s=64x48:r=10:d=0.3 -c:v libx264 "
                                                      "-pix_fmt yuv420p mirror_src.mov"});
    if (plain.empty()) return {};
    // A copy, because the bytes are changed below while the source clip stays as ffmpeg wrote it.
    auto bytes = *ClipFolder::read_file(plain);
    const std::string text(bytes.begin(), bytes.end());
    // The clip has one track, so the first match is taken as the header of the video track.
    const auto at = text.find("tkhd");
    if (at == std::string::npos) return {};
    // From the type: itself and version and flags (8), creation and modification times, track id, 4 reserved,
    // duration (20), 8 reserved, layer, group, volume and 2 reserved bytes: 44 bytes to the first matrix entry,
    // a 16.16 number.
    const std::size_t a = at + 44;
    // In 16.16 form -1 is -65536, which is FF FF 00 00 with the high byte first, as MOV stores its
    // numbers.
    const std::uint8_t minus_one[4] = {0xFF, 0xFF, 0x00, 0x00};
    // Overwrites four bytes in place, so no box changes its size and the offsets in the file stay
    // right. The entries b, c and d keep their 0, 0 and 1.
    std::memcpy(bytes.data() + a, minus_one, 4);
    return folder.write("mirrored.mov", std::string(bytes.begin(), bytes.end()));
}

// Two commands run in order: the first encodes, the second copies the stream and only adds the
// rotation. The stored frames are thus still 1920 x 1080, and the reader has to turn them itself.
// Turned they are 1080 x 1920, and 1440 / 1920 = 0.75 brings them to 810 x 1440.
TEST(MotionStream, QuarterTurnFitsTheLongSide) {
    // A 1920 x 1080 movie shown turned a quarter, limited to 1440: 810 x 1440.
    const auto clip = ClipFolder::get().made(
        "portrait.mov", {"-f lavfi -i testsrc2=s=1920x1080:r=10:d=0.2 -c:v libx264 -preset ultrafast portrait_src.mov",
                         "-i portrait_src.mov -c copy -metadata:s:v:0 rotate=90 portrait.mov"});
    ASSERT_FALSE(clip.empty());
    const Stream s = stream_of(clip, 1440);
    // A header, at least one frame and a terminal chunk. This has to hold before chunks[0] and
    // back() are looked at, and it stops the test if the stream was cut short.
    ASSERT_GE(s.chunks.size(), 3u);
    const auto* header = std::get_if<MotionChunk::Header>(&s.chunks[0].value);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->format, "Motion photo");
    EXPECT_EQ(header->width, 810u);
    EXPECT_EQ(header->height, 1440u);
    EXPECT_EQ(header->color, ColorTransform::identity());  // untagged video
    // 0.2 s at 10 frames a second.
    EXPECT_EQ(s.frames(), 2u);
    for (const auto& c : s.chunks)
        if (const auto* f = std::get_if<MotionChunk::Frame>(&c.value)) {
            EXPECT_EQ(f->width, 810u);
            EXPECT_EQ(f->height, 1440u);
            // Four bytes a pixel with no padding at the row ends: 810 x 1440 x 4 = 4,665,600.
            EXPECT_EQ(f->pixels.size(), 810u * 1440 * 4);
            EXPECT_EQ(f->delay, 100ms);
        }
    const auto* done = std::get_if<MotionChunk::Done>(&s.chunks.back().value);
    ASSERT_NE(done, nullptr);
    // The movie plays once, and a clip this short stays under the frame limit, so it isn't marked
    // as truncated.
    EXPECT_EQ(done->loop_count, 1u);
    EXPECT_FALSE(done->truncated);

    auto facts = probe_video_stream(clip);
    ASSERT_TRUE(facts) << facts.error();
    // Holds for a turn either way: 90 and 270 both leave 90, while 0 and 180 leave 0. The test
    // doesn't fix the direction in which the rotation is counted.
    EXPECT_EQ(facts->rotation % 180, 90u);
    EXPECT_EQ(facts->codec, "H.264");
}

// A mirror can't be expressed as a rotation, so the reader must play the frames as stored and say
// so on stderr, not fail.
TEST(MotionStream, MirroredMatrixPlaysUnturnedWithAWarning) {
    const auto clip = mirrored_mov();
    ASSERT_FALSE(clip.empty());
    ::testing::internal::CaptureStderr();
    const Stream s = stream_of(clip, 0);
    // Ends the capture as well as reading it. It comes before the first assertion, because an
    // ASSERT that returned earlier would leave stderr captured for the tests that follow.
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The warning prints the matrix as a, b, c, d, so this also shows that the patch landed on the
    // entry a and on no other.
    EXPECT_NE(err.find("motion photo transform [-1 0 0 1] isn't a rotation"), std::string::npos) << err;
    ASSERT_FALSE(s.chunks.empty());
    const auto* header = std::get_if<MotionChunk::Header>(&s.chunks[0].value);
    ASSERT_NE(header, nullptr);
    // Width and height aren't swapped: the frames keep their stored 64 x 48.
    EXPECT_EQ(header->width, 64u);
    EXPECT_EQ(header->height, 48u);
    auto facts = probe_video_stream(clip);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->rotation, 0u);
}

// A delay is the duration times the time base, held between 1 ms and 2 s. So 3 units of 1/30 s
// give 100 ms, 1 unit of 1/10,000 s is 0.1 ms and rises to 1 ms, and 5 units of 1 s fall to 2 s.
TEST(MotionStream, FrameDelays) {
    const struct {
        const char* what;
        std::int64_t duration;
        TimeBase tb;
        std::chrono::nanoseconds expect;
    } cases[] = {
        {"0.1 ms shows for 1 ms", 1, {1, 10'000}, 1ms},
        {"5 s shows for 2 s", 5, {1, 1}, 2s},
        {"a tenth of a second", 3, {1, 30}, 100ms},
        {"no duration: the frame rate's", 0, {1, 30}, 40ms},
        {"unusable time base", 10, {0, 1}, 40ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The last argument is the fallback. At 40 ms it differs from the results of the first
        // three cases, so a case that wrongly fell back would show. The last case has a duration
        // of 10 and still falls back, as a time base of 0/1 can't measure it.
        EXPECT_EQ(frame_delay(c.duration, c.tb, 40ms), c.expect);
    }
}

// 7 s at 100 frames a second are 700 frames, 100 more than the reader gives out. Reaching the
// limit is no error: the animation comes back with its first 600 frames and is marked as
// truncated.
TEST(MotionStream, SixHundredFramesAtMost) {
    const auto clip = ClipFolder::get().made(
        "long.mov", {"-f lavfi -i testsrc2=s=16x16:r=100:d=7 -c:v libx264 -preset ultrafast long.mov"});
    ASSERT_FALSE(clip.empty());
    auto anim = decode_live_motion(clip, 0);
    ASSERT_TRUE(anim) << anim.error().message;
    EXPECT_EQ(anim->frames.size(), 600u);
    EXPECT_TRUE(anim->truncated);
    EXPECT_EQ(anim->loop_count, 1u);
    EXPECT_EQ(anim->kind, AnimKind::LivePhoto);
    EXPECT_EQ(anim->format, "Motion photo");
    // One frame at 100 frames a second. The limit cuts the end off and doesn't stretch the frames
    // that stay.
    EXPECT_EQ(anim->frames[0].delay, 10ms);
}

// Each input fails before a header goes out, so the stream is one Failed chunk and nothing else.
// The collected form has to report the same text.
TEST(MotionStream, FailuresAreOneFailedChunk) {
    auto& folder = ClipFolder::get();
    const auto audio = folder.made("motion_audio.m4a", {"-f lavfi -i sine=duration=0.3 -c:a aac motion_audio.m4a"});
    ASSERT_FALSE(audio.empty());
    // The path with the NUL gives its length of 7, because a string built from the literal alone
    // would end at the NUL and be just "a". Messages are compared by their start, which leaves
    // room for details after it.
    const struct {
        const char* what;
        std::filesystem::path path;
        std::string message_start;
    } cases[] = {
        {"audio only", audio, "motion photo has no video track"},
        {"interior NUL", std::filesystem::path(std::string("a\0b.mov", 7)), "motion photo path has interior NUL"},
        {"missing file", folder.root() / "none.mov", "motion photo: couldn't open the video"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Stream s = stream_of(c.path, 0);
        ASSERT_EQ(s.chunks.size(), 1u);
        const auto* failed = std::get_if<MotionChunk::Failed>(&s.chunks[0].value);
        ASSERT_NE(failed, nullptr);
        EXPECT_TRUE(failed->message.starts_with(c.message_start)) << failed->message;
        auto anim = decode_live_motion(c.path, 0);
        ASSERT_FALSE(anim);
        EXPECT_EQ(anim.error().message, failed->message);  // passed on unchanged
    }
    // The probe words the same fault in its own way, without the "motion photo" of the reader.
    auto facts = probe_video_stream(audio);
    ASSERT_FALSE(facts);
    EXPECT_EQ(facts.error(), "the container has no video track");
}

// A cancelled stream just stops: neither Done nor Failed follows. The collector must then return
// an error and not the header and frame it already holds.
TEST(MotionStream, CancelledStreamHasNoTerminalChunk) {
    std::atomic<bool> cancel{false};
    MotionCollector collector;
    std::size_t chunks = 0;
    decode_live_motion_streaming(clip_path(Clip::PlainMkv), 0, cancel, [&](MotionChunk c) {
        ++chunks;
        // Looks at the chunk before it is moved into the collector on the next line. Raising the
        // flag from inside the sink lets the reader see it before it gives out a second frame.
        if (std::holds_alternative<MotionChunk::Frame>(c.value)) cancel = true;
        collector(std::move(c));
    });
    EXPECT_EQ(chunks, 2u);  // the header and one frame
    auto anim = std::move(collector).finish();
    ASSERT_FALSE(anim);
    EXPECT_EQ(anim.error().message, "motion photo stream ended without a terminal chunk");

    // The flag is still up from the first run, so this run starts out cancelled.
    std::size_t none = 0;
    decode_live_motion_streaming(clip_path(Clip::PlainMkv), 0, cancel, [&](MotionChunk) { ++none; });
    EXPECT_EQ(none, 0u);  // raised before the start: nothing at all
}

MotionChunk header(std::uint32_t w, std::uint32_t h) { return {MotionChunk::Header{kMotionLabel, w, h, {}}}; }
MotionChunk frame(std::uint32_t w, std::uint32_t h) {
    // The width is widened first, so the product is formed in size_t and not in 32 bits. Pixels
    // are RGBA with 8 bits a channel.
    return {MotionChunk::Frame{PixelBuffer(std::size_t{w} * h * 4), 10ms, w, h}};
}
MotionChunk done() { return {MotionChunk::Done{1, false}}; }

// The collector expects one Header, then one or more Frames of the header's size, then one
// terminal chunk. Each case breaks a single rule of that order.
TEST(MotionCollector, ProtocolViolations) {
    const struct {
        const char* what;
        // Functions that build the chunks, not the chunks themselves: a braced list copies its
        // elements, and this way the table works even if a chunk can't be copied.
        std::vector<std::function<MotionChunk()>> chunks;
        std::string error;
    } cases[] = {
        {"frame before header", {[] { return frame(2, 2); }}, "Frame before Header"},
        {"duplicate header", {[] { return header(2, 2); }, [] { return header(2, 2); }}, "duplicate Header"},
        {"frame of another size",
         {[] { return header(2, 2); }, [] { return frame(2, 3); }},
         "Frame dimensions differ from the Header"},
        {"done without frames", {[] { return header(2, 2); }, done}, "Done without any Frame"},
        {"chunk after done",
         {[] { return header(2, 2); }, [] { return frame(2, 2); }, done, [] { return frame(2, 2); }},
         "chunk after a terminal Done/Failed"},
        {"chunk after failed",
         {[] { return MotionChunk{MotionChunk::Failed{"x"}}; }, [] { return header(2, 2); }},
         "chunk after a terminal Done/Failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MotionCollector collector;
        for (const auto& make : c.chunks) collector(make());
        // The collector takes a wrong chunk without throwing and keeps the violation, so the loop
        // above runs through and finish reports it.
        ASSERT_TRUE(collector.violation());
        EXPECT_EQ(*collector.violation(), c.error);
        auto anim = std::move(collector).finish();
        ASSERT_FALSE(anim);
        // A violation outranks a failure sent by the stream: in the last case finish names the
        // broken contract and not the "x" of the Failed chunk.
        EXPECT_EQ(anim.error().message, "motion photo stream contract violated: " + c.error);
    }
    // The right order passes, and the truncated flag of Done reaches the animation.
    MotionCollector ok;
    ok(header(2, 2));
    ok(frame(2, 2));
    ok(frame(2, 2));
    ok({MotionChunk::Done{1, true}});
    auto anim = std::move(ok).finish();
    ASSERT_TRUE(anim);
    EXPECT_EQ(anim->frames.size(), 2u);
    EXPECT_TRUE(anim->truncated);
}

// The inputs are mapped in order, so stream 0 is the video, 1 and 2 are the audio and 3 is the
// subtitle. Track ids leave out the video and run on from audio to subtitles: audio 0 and 1,
// subtitle 2.
TEST(PlatformProbe, TracksAndIds) {
    auto& folder = ClipFolder::get();
    // Has to be written before the clip is made, since the command reads p.srt by its bare name.
    folder.write("p.srt", "1\n00:00:00,100 --> 00:00:00,400\nHello\n");
    const auto clip = folder.made(
        "tracks.mov", {"-f lavfi -i testsrc2=s=64x64:r=10:d=0.3 -f lavfi -i sine=duration=0.3 -f lavfi -i "
                       "sine=frequency=660:duration=0.3 -i p.srt -map 0 -map 1 -map 2 -map 3 -c:v libx265 -x265-params "
                       "log-level=error -tag:v hvc1 -c:a aac -c:s mov_text -metadata:s:a:1 language=fra "
                       "-disposition:a:0 default tracks.mov"});
    const auto bare = folder.made("bare.mp4", {"-f lavfi -i testsrc2=s=64x48:r=10:d=0.3 -f lavfi -i "
                                               "sine=duration=0.3 -c:v libx264 -c:a aac bare.mp4"});
    ASSERT_FALSE(clip.empty() || bare.empty());

    // The 9 is passed again to locator below, together with a track id.
    auto probe = probe_video_details(clip, 9);
    ASSERT_TRUE(probe) << probe.error().message;
    EXPECT_EQ(probe->codec, "HEVC");
    EXPECT_TRUE(probe->has_audio);
    EXPECT_EQ(probe->color, ColorTransform::identity());
    EXPECT_FALSE(probe->dovi);
    EXPECT_TRUE(probe->tracks.platform_tracks);
    const auto& audio = probe->tracks.audio;
    ASSERT_EQ(audio.tracks.size(), 2u);
    EXPECT_EQ(audio.tracks[0].id, 0u);
    EXPECT_EQ(audio.tracks[1].id, 1u);
    EXPECT_EQ(audio.tracks[0].codec_name, "aac");
    EXPECT_TRUE(audio.tracks[0].flags.is_default);
    EXPECT_EQ(audio.tracks[1].language, "fra");
    EXPECT_EQ(audio.total, 2);
    EXPECT_EQ(audio.state, 0);
    const auto& subs = probe->tracks.subtitles;
    ASSERT_EQ(subs.tracks.size(), 1u);
    EXPECT_EQ(subs.tracks[0].id, 2u);
    EXPECT_EQ(subs.tracks[0].kind, 1);
    EXPECT_EQ(subs.tracks[0].codec_name, "mov_text");
    EXPECT_EQ(subs.tracks[0].capability, 1);
    // Audio is matched by the file player through its stream index; subtitles are drawn by the engine.
    const TrackLocator* a1 = probe->tracks.locator(9, 1);
    ASSERT_NE(a1, nullptr);
    // Track id 1 is the second audio track, which is stream 2 of the file: the locator carries the
    // stream index, not the id.
    EXPECT_EQ(*a1, (TrackLocator{TrackLocator::AvOption{AvGroup::Audible, {'2'}}}));
    const TrackLocator* s0 = probe->tracks.locator(9, 2);
    ASSERT_NE(s0, nullptr);
    // Track id 2 lies in stream 3, again one higher than the id because the video takes stream 0.
    EXPECT_EQ(*s0, (TrackLocator{TrackLocator::FfStream{3}}));

    auto plain = probe_video_details(bare, 1);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->codec, "H.264");
    EXPECT_EQ(plain->tracks.audio.tracks.size(), 1u);
    // This clip has a video and an audio stream only, so the subtitle list has no total and
    // another state than the 0 of a list with tracks.
    EXPECT_FALSE(plain->tracks.subtitles.total);
    EXPECT_EQ(plain->tracks.subtitles.state, 3);
}

// Audio and subtitle subtypes turn into FFmpeg's codec names. One without another name comes back
// as it is, like samr and stpp, and "ass " loses the space that fills it to four characters.
TEST(PlatformProbe, CodecNames) {
    const struct {
        std::string_view subtype;
        AvGroup group;
        std::string expect;
    } cases[] = {
        {"mp4a", AvGroup::Audible, "aac"},   {"ac-3", AvGroup::Audible, "ac3"},
        {"ec-3", AvGroup::Audible, "eac3"},  {"sowt", AvGroup::Audible, "pcm_s16le"},
        {".mp3", AvGroup::Audible, "mp3"},   {"Opus", AvGroup::Audible, "opus"},
        {"fLaC", AvGroup::Audible, "flac"},  {"dtsh", AvGroup::Audible, "dts"},
        {"mlpa", AvGroup::Audible, "truehd"}, {"ima4", AvGroup::Audible, "adpcm_ima_qt"},
        {"ulaw", AvGroup::Audible, "pcm_mulaw"}, {"samr", AvGroup::Audible, "samr"},
        {"tx3g", AvGroup::Legible, "mov_text"}, {"wvtt", AvGroup::Legible, "webvtt"},
        {"c608", AvGroup::Legible, "eia_608"}, {"c708", AvGroup::Legible, "cea_708"},
        {"ass ", AvGroup::Legible, "ass"},    {"stpp", AvGroup::Legible, "stpp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.subtype));
        EXPECT_EQ(codec_name_from_subtype(c.subtype, c.group), c.expect);
    }
    EXPECT_EQ(video_codec_from_subtype("hev1"), "HEVC");
    EXPECT_EQ(video_codec_from_subtype("apcn"), "ProRes");
    EXPECT_EQ(video_codec_from_subtype("mjpg"), "Motion JPEG");
    // Unlike the audio names, an unknown video subtype isn't passed through: it becomes the
    // general label "Video".
    EXPECT_EQ(video_codec_from_subtype("xvid"), "Video");
}

// The stream probe, the detailed probe and the poster must all refuse the container, so that none
// of them takes a file the player can't play.
TEST(PlatformProbe, CoreSessionContainersAreRefused) {
    const auto mkv = clip_path(Clip::PlainMkv);
    auto facts = probe_video_stream(mkv);
    ASSERT_FALSE(facts);
    EXPECT_EQ(facts.error(), "the file player does not play MKV files");
    EXPECT_FALSE(probe_video_details(mkv, 1));
    std::atomic<bool> cancel{false};
    auto poster = av_poster::decode_video_poster(mkv, std::nullopt, cancel);
    ASSERT_FALSE(poster);
    EXPECT_EQ(poster.error().message, "the file player does not play MKV files");

    // The case of the extension doesn't matter. A name without one, or with a byte that isn't
    // ASCII, gets the general label.
    const struct {
        const char* name;
        std::string_view label;
    } labels[] = {{"a.MOV", "MOV"}, {"a.qt", "MOV"},   {"a.m4v", "MP4"},  {"a.asf", "WMV"},   {"a.m2v", "MPEG"},
                  {"a.3g2", "3GP"}, {"a.mts", "AVCHD"}, {"a.webm", "WebM"}, {"noext", "Video"}, {"a.\xff", "Video"}};
    for (const auto& l : labels) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(label_from_extension(l.name), l.label);
    }
}

TEST(PlatformPoster, TakesTheFirstBrightFrame) {
    const auto clip = kz::testing::black_intro("mp4");
    ASSERT_FALSE(clip.empty());
    std::atomic<bool> cancel{false};
    auto img = av_poster::decode_video_poster(clip, std::nullopt, cancel);
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->format, "H.264");
    EXPECT_EQ(img->width, 160u);
    EXPECT_EQ(img->height, 120u);
    EXPECT_EQ(img->pixel_format, PixelFormat::Rgba8);
    // The intro has four black frames, 0.4 s at 10 a second, so frame 4 counted from 0 is the
    // first test picture. A buffer of the wrong size yields 1e9 and fails the next check.
    const double to_fifth = kz::testing::mean_abs_diff(img->pixels, kz::testing::reference_frame(clip, 4));
    EXPECT_LT(to_fifth, 4.0);
    // Neighbouring test pictures look much alike, so a small difference alone wouldn't prove which
    // frame was taken. The poster must also be closer to frame 4 than to frame 5.
    EXPECT_LT(to_fifth, kz::testing::mean_abs_diff(img->pixels, kz::testing::reference_frame(clip, 5)));

    // Turned and fitted: the long side is the box's.
    auto turned = av_poster::decode_video_poster(clip_path(Clip::Rot90Mp4), FitBox{32, 32}, cancel);
    ASSERT_TRUE(turned) << turned.error().message;
    // The clip shows 48 x 64 once turned, and the 32-pixel box halves that to 24 x 32. The source
    // size is the turned size before fitting.
    EXPECT_EQ(turned->width, 24u);
    EXPECT_EQ(turned->height, 32u);
    EXPECT_EQ(turned->source_width, 48u);
    EXPECT_EQ(turned->source_height, 64u);

    // The clip is the one that gave a poster above, so the error can come only from the raised
    // flag.
    std::atomic<bool> raised{true};
    auto cancelled = av_poster::decode_video_poster(clip, std::nullopt, raised);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message, "cancelled");
}

// 5 s of black hold no frame that counts as bright. The call must still succeed with a picture,
// not report that it found none.
TEST(PlatformPoster, DarkClipGivesTheLastDarkFrame) {
    const auto clip =
        ClipFolder::get().made("dark.mp4", {"-f lavfi -i color=black:s=32x32:r=10:d=5 -c:v libx264 dark.mp4"});
    ASSERT_FALSE(clip.empty());
    std::atomic<bool> cancel{false};
    auto img = av_poster::decode_video_poster(clip, std::nullopt, cancel);
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->width, 32u);
}

}  // namespace
}  // namespace kz::decode::ffmpeg::motion

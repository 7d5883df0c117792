// The producer thread on real clips: formats, sizes, the hardware fallback, joined transport streams and
// hostile files.
#include "decode/ffmpeg/video_producer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "child_peak.h"
#include "clip_fixtures.h"
#include "decode/ffmpeg/media_details.h"
#include "decode/ffmpeg/poster.h"
#include "decode/ffmpeg/video_decoder.h"

namespace kz::decode::ffmpeg {
namespace {

using namespace std::chrono_literals;
using kz::testing::child_peak;
using kz::testing::Clip;
using kz::testing::ClipFolder;
using kz::testing::vm_hwm_kib;
using Msg = VideoProducerMsg;
using Event = VideoProducerEvent;

// A producer thread over one clip. Commands go in with send(); the destructor stops and joins it.
class Session {
public:
    explicit Session(const std::filesystem::path& clip, VideoProducerOptions options = {},
                     std::vector<Msg> queued = {}) {
        auto [etx, erx] = kz::channel<Event>();
        auto [ctx, crx] = kz::channel<Msg>();
        tx_ = std::move(ctx);
        rx_ = std::move(erx);
        for (auto& m : queued) (void)tx_.send(std::move(m));
        thread_ = std::thread([clip, options, etx = std::move(etx), crx = std::move(crx)]() mutable {
            run_ff_video_producer(VideoInput::from_path(clip), 7, 0, std::move(etx), std::move(crx),
                                  std::make_shared<std::atomic<bool>>(false), options);
        });
    }
    ~Session() { stop(); }
    // Stops the producer and waits for it; its events stay queued.
    void stop() {
        if (!thread_.joinable()) return;
        (void)tx_.send({Msg::Stop{}});
        thread_.join();
    }
    void request(int n) {
        for (int i = 0; i < n; ++i) (void)tx_.send({Msg::RequestFrame{}});
    }
    void seek(std::uint64_t epoch, std::chrono::nanoseconds at) { (void)tx_.send({Msg::Seek{epoch, at}}); }
    std::optional<Event> next() {
        if (!thread_.joinable()) {
            auto e = rx_.try_recv();
            if (!e) return std::nullopt;
            return std::move(*e);
        }
        auto e = rx_.recv_for(20s);
        if (!e) return std::nullopt;
        return std::move(*e);
    }
    // Everything until `frames` frames, an Ended or a Failed arrived.
    struct Run {
        std::optional<Event::Facts> facts;
        std::vector<VideoFrame> frames;
        std::optional<std::uint64_t> ended;
        std::string cut_short;  // what the Ended said
        std::optional<std::string> failed;
    };
    Run collect(std::size_t frames, Run run = {}) {
        while (run.frames.size() < frames) {
            auto e = next();
            if (!e) {
                ADD_FAILURE() << "no event";
                break;
            }
            if (auto* f = std::get_if<Event::Facts>(&e->value)) {
                EXPECT_FALSE(run.facts) << "a second Facts";
                EXPECT_TRUE(run.frames.empty()) << "Facts after a frame";
                run.facts = *f;
            } else if (auto* v = std::get_if<VideoFrame>(&e->value)) {
                EXPECT_TRUE(run.facts) << "a frame before Facts";
                run.frames.push_back(std::move(*v));
            } else if (auto* end = std::get_if<Event::Ended>(&e->value)) {
                run.ended = end->epoch;
                run.cut_short = end->cut_short;
                break;
            } else {
                run.failed = std::get<Event::Failed>(e->value).message;
                break;
            }
        }
        return run;
    }
    bool nothing_queued() const { return rx_.size() == 0; }

private:
    Sender<Msg> tx_;
    Receiver<Event> rx_;
    std::thread thread_;
};

// Frames in a row: well formed, of the announced size and byte count, times rising from 0.
void expect_sound(const Session::Run& run, std::size_t frames) {
    ASSERT_TRUE(run.facts);
    ASSERT_FALSE(run.failed) << *run.failed;
    EXPECT_EQ(run.frames.size(), frames);
    for (std::size_t i = 0; i < run.frames.size(); ++i) {
        const VideoFrame& f = run.frames[i];
        EXPECT_TRUE(f.is_well_formed()) << i;
        EXPECT_EQ(f.width, run.facts->width);
        EXPECT_EQ(f.height, run.facts->height);
        EXPECT_EQ(f.pixels.size(), run.facts->frame_bytes);
        EXPECT_EQ(f.session_id, 7u);
        EXPECT_TRUE(f.cicp);
        if (i == 0) EXPECT_EQ(f.time, 0ns);
        if (i > 0) EXPECT_GT(f.time, run.frames[i - 1].time) << i;
    }
}

std::filesystem::path small(const std::string& name, const std::string& args, const std::string& source = "") {
    const std::string input =
        source.empty() ? "-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.5 " : source;
    return ClipFolder::get().made(name, {input + args + " " + name});
}

TEST(VideoProducerClips, EveryFormatDecodesToTheEnd) {
    const struct {
        std::filesystem::path clip;
        std::size_t frames;
        std::uint32_t width, height;
        bool has_audio;
        double step;  // seconds between frames
    } cases[] = {
        {kz::testing::clip_path(Clip::PlainMkv), 5, 64, 48, false, 0.1},
        {kz::testing::clip_path(Clip::TracksMkv), 10, 64, 48, true, 0.1},
        {small("vp9.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8"), 5, 64, 48, false, 0.1},
        {small("mpeg2.mpg", "-c:v mpeg2video"), 5, 64, 48, false, 0.1},
        {small("clip.m2ts", "-c:v libx264"), 5, 64, 48, false, 0.1},
        {small("wmv2.wmv", "-c:v wmv2"), 5, 64, 48, false, 0.1},
        {kz::testing::clip_path(Clip::PqHevc), 2, 64, 64, false, 0.1},
        {small("short.mkv", "-c:v libx264", "-f lavfi -i testsrc2=size=64x48:rate=60:duration=0.05 "), 3, 64, 48,
         false, 1 / 60.0},
        {small("one.mkv", "-frames:v 1 -c:v libx264"), 1, 64, 48, false, 0},
        {kz::testing::clip_path(Clip::Rot90Mp4), 5, 48, 64, false, 0.1},  // turned a quarter: sides swap
    };
    for (const auto& c : cases) {
        for (const bool planar : {false, true}) {
            SCOPED_TRACE(c.clip.filename().string() + (planar ? " planar" : ""));
            Session s(c.clip, {.planar = planar});
            s.request(static_cast<int>(c.frames) + 1);
            const auto run = s.collect(c.frames + 1);
            expect_sound(run, c.frames);
            EXPECT_EQ(run.ended, 0u);
            EXPECT_EQ(run.cut_short, "") << "a whole file is not cut";
            ASSERT_TRUE(run.facts);
            EXPECT_EQ(run.facts->width, c.width);
            EXPECT_EQ(run.facts->height, c.height);
            EXPECT_EQ(run.facts->has_audio, c.has_audio);
            if (run.frames.size() > 1)
                EXPECT_NEAR(std::chrono::duration<double>(run.frames[1].time).count(), c.step, 0.002);
        }
    }
}

// A file cut in half plays the frames it holds and ends saying where it stops of the length its
// container gives; frames that stop well short of it come with no claim when nothing gives a length.
TEST(VideoProducerClips, ACutFileEndsSayingItIsCut) {
    // Big enough for a half to hold frames: a key frame every half second.
    const std::string four_seconds = "-f lavfi -i testsrc2=size=160x120:rate=10:duration=4 ";
    const struct {
        std::filesystem::path whole;
        std::string cut;
    } cases[] = {
        {small("four.mkv", "-c:v libx264 -g 5", four_seconds), "four_half.mkv"},
        {small("four.mp4", "-c:v libx264 -g 5 -movflags +faststart", four_seconds), "four_half.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut);
        ASSERT_FALSE(c.whole.empty());
        const auto cut = c.whole.parent_path() / c.cut;
        std::filesystem::copy_file(c.whole, cut, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(cut, std::filesystem::file_size(c.whole) / 2);
        Session s(cut);
        s.request(41);
        const auto run = s.collect(41);
        ASSERT_FALSE(run.failed) << *run.failed;
        ASSERT_EQ(run.ended, 0u);
        EXPECT_GT(run.frames.size(), 5u) << "what the file holds plays";
        EXPECT_LT(run.frames.size(), 38u);
        EXPECT_TRUE(run.cut_short.starts_with("the file is cut or damaged: the video stops at 0:0")) << run.cut_short;
        EXPECT_TRUE(run.cut_short.ends_with(" of 0:04")) << run.cut_short;
    }
}

// Another player's end position, checked against the data the file holds: a halved clip is cut from
// wherever that player stopped; a whole one is not, even where its last picture stands for seconds
// after that player's end (a slide show at one picture every two seconds) or the point lies past its
// data; a file that does not open, and a raised cancel, claim nothing.
TEST(VideoProducerClips, ACutIsConfirmedFromTheDataPresent) {
    const std::string four_seconds = "-f lavfi -i testsrc2=size=160x120:rate=10:duration=4 ";
    const auto whole = small("four_probe.mp4", "-c:v libx264 -g 5 -movflags +faststart", four_seconds);
    const auto slides = small("slides.mp4", "-c:v libx264 -pix_fmt yuv420p",
                              "-f lavfi -i testsrc2=size=160x120:rate=0.5:duration=4 ");
    ASSERT_FALSE(whole.empty());
    ASSERT_FALSE(slides.empty());
    const auto cut = whole.parent_path() / "four_probe_half.mp4";
    std::filesystem::copy_file(whole, cut, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(cut, std::filesystem::file_size(whole) / 2);
    const std::atomic<bool> calm{false};
    const std::atomic<bool> raised{true};
    const struct {
        const char* what;
        std::filesystem::path file;
        double from;
        const std::atomic<bool>* cancel;
        bool claimed;
    } cases[] = {
        {"cut, from where it stops", cut, 1.9, &calm, true},
        {"cut, from its start", cut, 0, &calm, true},
        {"cut, from past its data", cut, 3.5, &calm, true},
        {"whole, from its last pictures", whole, 3.9, &calm, false},
        {"whole, from its start", whole, 0, &calm, false},
        {"slides, from the last picture's start", slides, 2.0, &calm, false},
        {"no such file", whole.parent_path() / "absent.mp4", 1, &calm, false},
        {"cancelled", cut, 1.9, &raised, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reason = ff_cut_short_from(VideoInput::from_path(c.file), c.from, c.cancel);
        if (!c.claimed) {
            EXPECT_EQ(reason, "");
            continue;
        }
        EXPECT_TRUE(reason.starts_with("the file is cut or damaged: the video stops at 0:0")) << reason;
        EXPECT_TRUE(reason.ends_with(" of 0:04")) << reason;
    }
}

TEST(VideoProducer, ACutIsClaimedOnlyWhenMuchIsMissing) {
    const struct {
        double reached;
        std::optional<double> stated;
        std::string reason;
    } cases[] = {
        {4.9, 10.02, "the file is cut or damaged: the video stops at 0:04 of 0:10"},
        {9.6, 10.0, ""},                // under a second short: the last frame's own length
        {3500, 3600, ""},               // under a twentieth short
        {0, 3725, "the file is cut or damaged: the video stops at 0:00 of 62:05"},
        {-2, 10, "the file is cut or damaged: the video stops at 0:00 of 0:10"},
        {4, std::nullopt, ""},          // no length to fall short of
        {4, std::nan(""), ""},
        {std::nan(""), 10, ""},
        {4, 1e300, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reached);
        EXPECT_EQ(cut_short_reason(c.reached, c.stated), c.reason);
    }
}

TEST(VideoProducerClips, PlanarFramesAndTheirByteCount) {
    {
        // No credit: only Facts, whatever the producer decoded ahead.
        Session s(kz::testing::clip_path(Clip::PlainMkv), {.planar = true});
        s.stop();
        auto e = s.next();
        ASSERT_TRUE(e);
        EXPECT_TRUE(std::holds_alternative<Event::Facts>(e->value));
        EXPECT_TRUE(s.nothing_queued());
    }
    Session s(kz::testing::clip_path(Clip::PlainMkv), {.planar = true}, {Msg{Msg::RequestFrame{}}});
    auto run = s.collect(1);
    ASSERT_TRUE(run.facts);
    EXPECT_EQ(run.facts->frame_bytes, 64u * 48 + 64 * 24);
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(run.frames[0].pixel_format, PixelFormat::Nv12);
    EXPECT_EQ(run.frames[0].pixels.size(), 64u * 48 + 64 * 24);
    EXPECT_EQ(run.frames[0].yuv_matrix, 0);  // standard definition without colour fields: BT.601
    EXPECT_FALSE(run.frames[0].full_range);
}

TEST(VideoProducerClips, SeeksLandOnTheTargetFrame) {
    const auto clip = small("gop.mkv", "-c:v libx264 -g 10",
                            "-f lavfi -i testsrc2=size=64x48:rate=10:duration=3 ");
    Session s(clip);
    s.request(2);
    auto run = s.collect(2);
    ASSERT_EQ(run.frames.size(), 2u);
    const struct {
        std::chrono::milliseconds at;
        std::chrono::milliseconds time;
    } seeks[] = {{1500ms, 1500ms}, {500ms, 500ms}, {2900ms, 2900ms}, {2450ms, 2500ms}};
    std::uint64_t epoch = 1;
    for (const auto& sk : seeks) {
        SCOPED_TRACE(sk.at.count());
        s.seek(epoch, sk.at);
        s.request(1);
        auto e = s.next();
        ASSERT_TRUE(e);
        auto* f = std::get_if<VideoFrame>(&e->value);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->epoch, epoch);
        EXPECT_NEAR(std::chrono::duration<double>(f->time).count(), std::chrono::duration<double>(sk.time).count(),
                    0.001);
        ++epoch;
    }
    s.seek(epoch, 10s);
    s.request(1);
    auto end = s.next();
    ASSERT_TRUE(end);
    ASSERT_TRUE(std::holds_alternative<Event::Ended>(end->value));
    EXPECT_EQ(std::get<Event::Ended>(end->value).epoch, epoch);
}

// A recording cut into MPEG-PS without re-encoding stamps few of its pictures (one PES packet carries many
// frames, and only the first frame starting in it gets a time), and a seek can land on a stamped packet
// that is no key frame, so the first pictures decoded carry no time; near the end no stamp may follow at
// all. Every picture after a seek must have the time it has in play: here the white flash at every whole
// second of the source, after playing to the end (the last picture decoded lies past every target) and
// then back and forth.
TEST(VideoProducerClips, PicturesOfACutMpegPsKeepTheirTimesAfterASeek) {
    const auto clip = ClipFolder::get().made(
        "flash25_cut.mpg",
        {"-f lavfi -i \"color=c=black:s=160x90:r=25:d=20,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
         "enable='eq(mod(n,25),0)'\" -c:v libx264 -preset ultrafast -g 50 -bf 0 -pix_fmt yuv420p flash25.ts",
         "-ss 1.3 -i flash25.ts -c copy -f vob flash25_cut.mpg"});
    ASSERT_FALSE(clip.empty());
    const auto white = [](const VideoFrame& f) {
        const std::size_t n = std::min<std::size_t>(f.pixels.size(), 64);
        unsigned sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += f.pixels[i];
        return n > 0 && sum / n > 150;
    };
    const auto secs = [](std::chrono::nanoseconds t) { return std::chrono::duration<double>(t).count(); };

    // In play from the start to the end: the flashes' times.
    Session s(clip);
    s.request(1000);
    const auto run = s.collect(1000);
    ASSERT_TRUE(run.ended);
    std::vector<double> flashes;
    for (const VideoFrame& f : run.frames)
        if (white(f)) flashes.push_back(secs(f.time));
    ASSERT_GE(flashes.size(), 15u);

    std::uint64_t epoch = 1;
    for (const double target : {3.88, 1.88, 7.5, 11.1, 0.3, 15.9}) {
        SCOPED_TRACE(target);
        s.seek(epoch, std::chrono::nanoseconds(static_cast<std::int64_t>(target * 1e9)));
        s.request(50);
        Session::Run seeking;
        seeking.facts = run.facts;
        const auto after = s.collect(50, std::move(seeking));
        ASSERT_EQ(after.frames.size(), 50u) << after.failed.value_or("ended early");
        EXPECT_EQ(after.frames.front().epoch, epoch);
        EXPECT_NEAR(secs(after.frames.front().time), target, 0.041) << "lands on the target";
        const auto flash = std::find_if(after.frames.begin(), after.frames.end(), white);
        ASSERT_NE(flash, after.frames.end());
        const double at = secs(flash->time);
        const auto nearest = std::min_element(flashes.begin(), flashes.end(), [&](double a, double b) {
            return std::fabs(a - at) < std::fabs(b - at);
        });
        EXPECT_NEAR(at, *nearest, 0.001) << "the flash after the seek is where it was in play";
        ++epoch;
    }
}

// Two transport streams joined end to end, the second one's clock an hour later, or an hour earlier: the
// pictures keep coming one frame step apart instead of freezing or racing.
TEST(VideoProducerClips, JoinedTransportStreamsKeepTimeRunning) {
    const auto early = small("va.ts", "-c:v libx264");
    const auto late = small("vb.ts", "-c:v libx264 -output_ts_offset 3600");
    auto& clips = ClipFolder::get();
    for (const auto& [name, x, y] : {std::tuple{"vab.ts", early, late}, std::tuple{"vba.ts", late, early}}) {
        SCOPED_TRACE(name);
        const auto joined = clips.made(name, {"sh:cat '" + x.string() + "' '" + y.string() + "' > " + name});
        Session s(joined);
        s.request(11);
        const auto run = s.collect(11);
        expect_sound(run, 10);
        for (std::size_t i = 1; i < run.frames.size(); ++i)
            EXPECT_NEAR(std::chrono::duration<double>(run.frames[i].time - run.frames[i - 1].time).count(), 0.1, 0.01)
                << i;
    }
}

// Recordings copied without re-encoding, as a cut at 1.3 s keeps them from the key frame before it:
// the sound starts before the first picture, and in a program stream most pictures carry no timestamp,
// so FFmpeg's estimate of the picture stream's length falls seconds short. The length the producer and
// the details give reaches the last picture's end, and a seek to nine tenths of it lands there.
TEST(VideoProducerClips, RecordingsLastUntilTheirLastPicture) {
    // `seconds` at 25 fps, a key frame every 2 s and no B-frames, with MPEG audio, copied from `from`.
    const auto made = [](const std::string& name, int seconds, const std::string& from, const std::string& as) {
        const std::string d = std::to_string(seconds), source = "recording" + d + ".ts";
        return ClipFolder::get().made(
            name, {"-f lavfi -i color=c=gray:s=160x90:r=25:d=" + d + " -f lavfi -i sine=frequency=1000:d=" + d +
                       " -ac 2 -c:v libx264 -preset ultrafast -g 50 -bf 0 -pix_fmt yuv420p -c:a mp2 " + source,
                   from + " -i " + source + " -c copy " + as + " " + name});
    };
    const struct {
        std::filesystem::path clip;
        std::size_t frames;  // from the key frame at 2 s when cut at 1.3 s
    } cases[] = {
        // Only the first picture carries a timestamp: FFmpeg says 0.04 s.
        {made("cut.mpg", 5, "-ss 1.3", "-f vob"), 75},
        // A timestamp every 4.6 s or so, the last 1.7 s before the end: FFmpeg says 9.08 s.
        {made("long_cut.mpg", 12, "-ss 1.3", "-f vob"), 250},
        {made("cut.m2ts", 5, "-ss 1.3", ""), 75},
        {made("whole.mpg", 5, "", "-f vob"), 125},
    };
    constexpr double kFrame = 0.04;
    const auto secs = [](std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip.filename().string());
        ASSERT_FALSE(c.clip.empty());
        Session s(c.clip);
        s.request(static_cast<int>(c.frames) + 1);
        const auto run = s.collect(c.frames + 1);
        expect_sound(run, c.frames);
        ASSERT_TRUE(run.facts && run.facts->duration);
        ASSERT_FALSE(run.frames.empty());
        const double last_end = secs(run.frames.back().time) + kFrame;
        const double duration = secs(*run.facts->duration);
        EXPECT_NEAR(duration, last_end, kFrame) << "the pictures end at " << last_end;

        const auto details = details::ff_probe_video_details(VideoInput::from_path(c.clip), 1);
        ASSERT_TRUE(details) << details.error().message;
        ASSERT_TRUE(details->duration);
        EXPECT_NEAR(secs(*details->duration), duration, 0.001) << "the details say what plays";

        const double target = 0.9 * duration;
        s.seek(1, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(target)));
        s.request(1);
        const auto landed = s.next();
        ASSERT_TRUE(landed);
        const auto* f = std::get_if<VideoFrame>(&landed->value);
        ASSERT_TRUE(f) << "a picture at nine tenths";
        EXPECT_GE(secs(f->time), target - 0.001);
        EXPECT_LT(secs(f->time), target + kFrame);
    }
}

// A device factory whose device never decodes anything: the decoder stays in software underneath, but the
// producer takes the frames for device frames and hands each to the factory's transfer.
struct FakeDevices {
    int enabled = 0;
    int transfers = 0;
    bool fail_open = false;
    hw::DeviceFactory factory() {
        return {[this](AVCodecContext& decoder, int) {
                    ++enabled;
                    // A decoder context that cannot open: an audio type on a video codec.
                    if (fail_open) decoder.codec_type = AVMEDIA_TYPE_AUDIO;
                    return hw::DeviceRef(av_buffer_alloc(1));
                },
                [this](const AVFrame&) -> std::expected<FramePtr, std::string> {
                    ++transfers;
                    return std::unexpected(std::string("hw frame transfer failed: Input/output error"));
                }};
    }
};

TEST(VideoProducerClips, HardwareFailuresFallBackToSoftware) {
    const auto clip = kz::testing::clip_path(Clip::PlainMkv);
    Session plain(clip);
    plain.request(6);
    const auto reference = plain.collect(6);
    expect_sound(reference, 5);

    for (const bool fail_open : {true, false}) {
        SCOPED_TRACE(fail_open ? "fails at open" : "fails at the first transfer");
        FakeDevices fake{.fail_open = fail_open};
        const auto devices = fake.factory();
        {
            Session s(clip, {.devices = &devices});
            s.request(6);
            const auto run = s.collect(6);
            expect_sound(run, 5);
            for (std::size_t i = 0; i < std::min(run.frames.size(), reference.frames.size()); ++i) {
                EXPECT_EQ(run.frames[i].time, reference.frames[i].time);
                EXPECT_TRUE(run.frames[i].pixels == std::vector<std::uint8_t>(reference.frames[i].pixels.begin(),
                                                                              reference.frames[i].pixels.end()));
            }
        }
        EXPECT_EQ(fake.enabled, 1);
        EXPECT_EQ(fake.transfers, fail_open ? 0 : 1);
    }
}

TEST(VideoProducerClips, NoHardwareWhenTheSwitchIsSetEvenEmpty) {
    FakeDevices fake;
    const auto devices = fake.factory();
    CodecContextPtr ctx(avcodec_alloc_context3(nullptr));
    ::setenv("KZ_NO_HWACCEL", "", 1);
    EXPECT_FALSE(hw::try_enable(*ctx, AV_CODEC_ID_H264, devices));
    EXPECT_EQ(fake.enabled, 0);
    ::unsetenv("KZ_NO_HWACCEL");
    EXPECT_FALSE(hw::try_enable(*ctx, AV_CODEC_ID_MPEG2VIDEO, devices));  // no hardware for this codec
    EXPECT_EQ(fake.enabled, 0);
    EXPECT_TRUE(hw::try_enable(*ctx, AV_CODEC_ID_HEVC, devices));
    EXPECT_EQ(fake.enabled, 1);
    const AVPixelFormat offered[] = {AV_PIX_FMT_VDPAU, AV_PIX_FMT_VAAPI, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    EXPECT_EQ(hw::get_hw_format(nullptr, offered), AV_PIX_FMT_VAAPI);
    EXPECT_EQ(hw::get_hw_format(nullptr, offered + 2), AV_PIX_FMT_YUV420P);
    const AVPixelFormat other[] = {AV_PIX_FMT_VDPAU, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    EXPECT_EQ(hw::get_hw_format(nullptr, other), AV_PIX_FMT_YUV420P);
}

// A clip whose pictures claim 16,000 x 16,000 fails cleanly without the process growing to hold one: run
// in a child process so its peak memory is its own.
TEST(VideoProducerClips, HugePicturesAreRefusedBeforeAllocation) {
    // A 16 x 16 MJPEG whose frame headers (SOF0) and stream format (the AVI "strf" bitmap header) claim
    // 16,000 x 16,000.
    const auto clip = ClipFolder::get().made(
        "huge.avi", {"-f lavfi -i color=size=16x16:rate=10:duration=0.2 -c:v mjpeg -pix_fmt yuvj420p huge.avi",
                     "sh:perl -0777 -pi -e 's/\\xff\\xc0\\x00\\x11\\x08\\x00\\x10\\x00\\x10/\\xff\\xc0\\x00\\x11\\x08\\x3e"
                     "\\x80\\x3e\\x80/g; s/strf(.{4})\\x28\\x00\\x00\\x00\\x10\\x00\\x00\\x00\\x10\\x00\\x00\\x00/"
                     "strf$1\\x28\\x00\\x00\\x00\\x80\\x3e\\x00\\x00\\x80\\x3e\\x00\\x00/s' huge.avi"});
    ASSERT_FALSE(clip.empty());
    const pid_t child = ::fork();
    if (child == 0) {
        auto [etx, erx] = kz::channel<Event>();
        auto [ctx, crx] = kz::channel<Msg>();
        for (int i = 0; i < 3; ++i) (void)ctx.send({Msg::RequestFrame{}});
        std::thread t([&, etx = std::move(etx), crx = std::move(crx)]() mutable {
            run_ff_video_producer(VideoInput::from_path(clip), 1, 0, std::move(etx), std::move(crx), nullptr, {});
        });
        int code = 3;  // no failure seen
        for (int i = 0; i < 5; ++i) {
            auto e = erx.recv_for(20s);
            if (!e) break;
            if (auto* f = std::get_if<Event::Failed>(&e->value)) {
                // Probing the container already refuses to decode the huge picture, which leaves its
                // size unknown; the producer's own cap names the size when probing let it through.
                code = f->message == "video is too large (16000 × 16000)" || f->message == "video has no frames" ? 0 : 4;
                if (code) std::fprintf(stderr, "%s\n", f->message.c_str());
                break;
            }
            if (!std::holds_alternative<Event::Facts>(e->value)) {
                code = 5;
                break;
            }
        }
        (void)ctx.send({Msg::Stop{}});
        t.join();
        ::_exit(code);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(usage.ru_maxrss, 300 * 1024);  // kilobytes
}

// A real H.264 picture just past the decoders' cap (8192 x 8208, 100 MB a picture) fails with its size,
// and opening it decodes none of its pictures on the way: probing the container used to decode two
// (and the poster finder, the details probe and the producer each probe it at once).
TEST(VideoProducerClips, AVideoPastTheDecodersCapFailsWithItsSizeUndecoded) {
    const auto clip = ClipFolder::get().made(
        "over8k.mkv", {"-f lavfi -i color=c=gray:s=8192x8208:r=10:d=0.1 -c:v libx264 -preset ultrafast "
                       "-pix_fmt yuv420p over8k.mkv"});
    ASSERT_FALSE(clip.empty());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const long before = vm_hwm_kib();
        auto [etx, erx] = kz::channel<Event>();
        auto [ctx, crx] = kz::channel<Msg>();
        (void)ctx.send({Msg::RequestFrame{}});
        (void)ctx.send({Msg::Stop{}});
        run_ff_video_producer(VideoInput::from_path(clip), 1, 0, std::move(etx), std::move(crx), nullptr, {});
        std::string failed = "(no failure)";
        while (auto e = erx.try_recv())
            if (auto* f = std::get_if<Event::Failed>(&e->value)) failed = f->message;
        const std::string report = std::to_string(vm_hwm_kib() - before) + "\n" + failed;
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::close(fds[1]);
    std::string report;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto cut = report.find('\n');
    ASSERT_NE(cut, std::string::npos) << report;
    EXPECT_EQ(report.substr(cut + 1), "video is too large (8192 × 8208)");
    EXPECT_LT(std::strtol(report.c_str(), nullptr, 10), 48 * 1024) << "KiB grown: no picture of 100 MB decoded";
}

// The poster finder, the details probe and the producer open a large video (8192 x 8192, 100 MB a
// picture) at once, as they do when it is shown and played: their openings take turns, so together they
// take little more than the largest of them alone (they used to decode the start of the file side by
// side, each with pictures of its own).
TEST(VideoProducerClips, TheOpeningsOfALargeVideoTakeTurns) {
    const auto clip = ClipFolder::get().made(
        "eight8k.mkv", {"-f lavfi -i color=c=gray:s=8192x8192:r=10:d=0.3 -c:v libx264 -preset ultrafast "
                        "-pix_fmt yuv420p eight8k.mkv"});
    ASSERT_FALSE(clip.empty());
    const VideoInput input = VideoInput::from_path(clip);
    const FitBox fit{1920, 1080};
    const std::function<std::string()> poster = [&] {
        const std::atomic<bool> never{false};
        auto p = poster::ff_decode_video_poster(input, fit, never);
        return p ? std::string() : "poster: " + p.error().message;
    };
    const std::function<std::string()> details = [&] {
        auto d = details::ff_probe_video_details(input, 1);
        return d ? std::string() : "details: " + d.error().message;
    };
    const std::function<std::string()> producer = [&] {
        auto [etx, erx] = kz::channel<Event>();
        auto [ctx, crx] = kz::channel<Msg>();
        (void)ctx.send({Msg::RequestFrame{}});
        std::thread t([&, etx = std::move(etx), crx = std::move(crx)]() mutable {
            run_ff_video_producer(input, 1, 0, std::move(etx), std::move(crx), nullptr, {.fit = fit});
        });
        // One frame, then the session stops.
        bool framed = false;
        std::string failed;
        for (int i = 0; i < 4 && !framed && failed.empty(); ++i) {
            auto e = erx.recv_for(60s);
            if (!e) break;
            if (std::holds_alternative<VideoFrame>(e->value)) framed = true;
            if (auto* f = std::get_if<Event::Failed>(&e->value)) failed = f->message;
        }
        (void)ctx.send({Msg::Stop{}});
        t.join();
        return framed ? std::string() : "producer: no frame " + failed;
    };
    long largest = 0;
    for (const auto* opener : {&poster, &details, &producer}) {
        const auto alone = child_peak(*opener);
        ASSERT_TRUE(alone);
        EXPECT_EQ(alone->second, "");
        largest = std::max(largest, alone->first);
    }
    const auto together = child_peak([&] {
        std::string said[3];
        std::thread a([&] { said[0] = poster(); });
        std::thread b([&] { said[1] = details(); });
        std::thread c([&] { said[2] = producer(); });
        a.join();
        b.join();
        c.join();
        return said[0] + said[1] + said[2];
    });
    ASSERT_TRUE(together);
    EXPECT_EQ(together->second, "");
    std::printf("largest opener alone: %ld KiB; the three together: %ld KiB\n", largest, together->first);
    EXPECT_GT(largest, 100 * 1024) << "an opener alone decodes at least one 100 MB picture";
    EXPECT_LT(together->first, largest + largest / 4)
        << "KiB grown together; the largest opener alone grew " << largest << " KiB";
}

// What the producer says its decoder holds (the session charges it to the image budget beside its
// frames) is what the decoder really holds: a large clip of each codec (H.264 at 5760 x 3240, the others
// at 3840 x 2160 to keep their encoding short), decoded on four threads one frame at a time, grows the
// process by no more than the decoder's figure, two small frames and FFmpeg's own state (contexts,
// packets, the scaler). Each frame thread keeps about two pictures and the decoder a few beside them;
// the figure used to be one picture a thread.
TEST(VideoProducerClips, ALargeVideosDecoderHoldsNoMoreThanItSays) {
    constexpr long kFfmpegStateKib = 40 * 1024;
    const struct {
        const char* name;
        const char* size;
        const char* encode;
    } clips[] = {
        {"six_h264.mkv", "5760x3240", "-c:v libx264 -preset veryfast"},  // B-frames and references
        {"uhd_hevc.mkv", "3840x2160", "-c:v libx265 -preset ultrafast -x265-params log-level=error"},
        {"uhd_vp9.webm", "3840x2160", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1"},
        {"uhd_av1.mkv", "3840x2160", "-c:v libsvtav1 -preset 12 -svtav1-params lp=2"},
    };
    for (const auto& c : clips) {
        SCOPED_TRACE(c.name);
        // SVT-AV1 prints its settings whatever ffmpeg's log level; SVT_LOG=1 keeps only its errors.
        const auto clip = ClipFolder::get().made(
            c.name, {std::string("sh:SVT_LOG=1 ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=") +
                     c.size + ":r=30:d=0.5 -pix_fmt yuv420p " + c.encode + " " + c.name});
        ASSERT_FALSE(clip.empty());
        const auto peak = child_peak([&] {
            auto [etx, erx] = kz::channel<Event>();
            auto [ctx, crx] = kz::channel<Msg>();
            const VideoProducerOptions options{.fit = FitBox{960, 540}, .threads = 4, .frame_room = 4'000'000'000};
            std::thread t([&, etx = std::move(etx), crx = std::move(crx)]() mutable {
                run_ff_video_producer(VideoInput::from_path(clip), 1, 0, std::move(etx), std::move(crx), nullptr,
                                      options);
            });
            // One frame on its way at a time, each dropped when the next comes: the session's least.
            std::optional<Event::Facts> facts;
            std::string said;
            int frames = 0;
            for ((void)ctx.send({Msg::RequestFrame{}}); said.empty();) {
                auto e = erx.recv_for(60s);
                if (!e) {
                    said = "no event";
                    break;
                }
                if (auto* f = std::get_if<Event::Facts>(&e->value)) facts = *f;
                if (auto* f = std::get_if<Event::Failed>(&e->value)) said = "failed: " + f->message;
                if (std::holds_alternative<Event::Ended>(e->value)) break;
                if (std::holds_alternative<VideoFrame>(e->value)) {
                    ++frames;
                    (void)ctx.send({Msg::RequestFrame{}});
                }
            }
            (void)ctx.send({Msg::Stop{}});
            t.join();
            if (!said.empty()) return said;
            if (!facts || frames < 12) return "frames: " + std::to_string(frames);
            return std::to_string(facts->decoder_bytes) + " " + std::to_string(facts->frame_bytes);
        });
        ASSERT_TRUE(peak);
        std::uint64_t decoder = 0, frame = 0;
        ASSERT_EQ(std::sscanf(peak->second.c_str(), "%lu %lu", &decoder, &frame), 2) << peak->second;
        const long charged = static_cast<long>((decoder + 2 * frame) / 1024);
        std::printf("%s: grew %ld KiB, charged %ld KiB (decoder %lu KiB)\n", c.name, peak->first, charged,
                    decoder / 1024);
        EXPECT_LE(peak->first, charged + kFfmpegStateKib);
        // Not a charge far above what is held: the figure is the decoder's, not a guess from above.
        EXPECT_GT(peak->first, charged / 2);
    }
}

// Each frame thread holds pictures of its own: large pictures get fewer threads, so that what the decoder
// holds with them (decoder_hold_bytes) stays within the decoders' room, and never fewer than one.
TEST(VideoDecoder, FrameThreadsFitTheirPicturesInTheRoom) {
    struct Case {
        std::uint32_t wanted;
        std::uint64_t picture;
        std::uint32_t threads;
        DecoderHold hold = {};
    };
    const std::uint64_t nv12_4k = 3840ull * 2160 * 3 / 2, nv12_8k = 8192ull * 4320 * 3 / 2;
    const std::uint64_t nv12_6k = 5760ull * 3240 * 3 / 2;
    for (const Case c : {Case{16, nv12_4k, 16}, Case{8, nv12_8k, 2}, Case{16, 8192ull * 8192 * 3 / 2, 1},
                         Case{16, nv12_6k, 6}, Case{16, nv12_6k, 5, decoder_hold(AV_CODEC_ID_HEVC)},
                         Case{16, nv12_6k, 4, decoder_hold(AV_CODEC_ID_AV1)},
                         Case{16, kDecoderPictureBudget, 1}, Case{16, kDecoderPictureBudget + 1, 1},
                         Case{4, 1, 4}, Case{16, 0, 16}, Case{0, nv12_4k, 1}}) {
        SCOPED_TRACE(std::to_string(c.wanted) + " threads, pictures of " + std::to_string(c.picture));
        const std::uint32_t threads = threads_for_pictures(c.wanted, c.picture, kDecoderPictureBudget, c.hold);
        EXPECT_EQ(threads, c.threads);
        // The threads given fit, unless one alone does not; one more would not fit.
        if (threads > 1) {
            EXPECT_LE(decoder_hold_bytes(c.hold, threads, c.picture), kDecoderPictureBudget);
        }
        if (threads < std::max(c.wanted, 1u)) {
            EXPECT_GT(decoder_hold_bytes(c.hold, threads + 1, c.picture), kDecoderPictureBudget);
        }
    }
    // Quarters of a picture: 9 a thread and 24 beside; the count saturates.
    EXPECT_EQ(decoder_hold_bytes({}, 4, 400), 6000u);
    EXPECT_EQ(decoder_hold_bytes({}, 0, 400), 3300u);
    EXPECT_EQ(decoder_hold_bytes({}, 16, std::numeric_limits<std::uint64_t>::max()),
              std::numeric_limits<std::uint64_t>::max());

    // Through the open: an 8192 x 4352 H.264 (53 MB a picture) gets two threads of 16, and says what
    // they hold.
    const auto clip = ClipFolder::get().made(
        "eightk.mkv", {"-f lavfi -i color=c=gray:s=8192x4352:r=10:d=0.1 -c:v libx264 -preset ultrafast "
                       "-pix_fmt yuv420p eightk.mkv"});
    ASSERT_FALSE(clip.empty());
    auto input = FfInput::open(VideoInput::from_path(clip));
    ASSERT_TRUE(input) << input.error();
    const AVCodecParameters& par = *input->ctx()->streams[0]->codecpar;
    ASSERT_EQ(par.width, 8192);
    ASSERT_EQ(par.height, 4352);
    auto decoder = open_video_decoder(*input, 0, {.hardware = false, .threads = 16});
    ASSERT_TRUE(decoder) << decoder.error();
    EXPECT_EQ(decoder->decoder->thread_count, 2);
    EXPECT_EQ(decoder->picture_bytes, decoder_hold_bytes({}, 2, 8192ull * 4352 * 3 / 2));
}

// A picture taller than the renderer's largest texture is fitted into it, keeping its shape.
TEST(VideoProducerClips, FramesNeverExceedTheRenderersSide) {
    const auto clip =
        ClipFolder::get().made("tall.avi", {"-f lavfi -i color=size=32x20000:rate=10:duration=0.1 -c:v mjpeg "
                                            "-pix_fmt yuvj420p tall.avi"});
    Session s(clip);
    s.request(1);
    const auto run = s.collect(1);
    expect_sound(run, 1);
    ASSERT_TRUE(run.facts);
    EXPECT_EQ(run.facts->height, kMaxFrameSide);
    EXPECT_EQ(run.facts->width, 26u);  // 32 x 16384 / 20000, even
}

// Damaged and odd files: each gives either frames or one clean Failed, never a crash or a malformed frame.
// A file cut to its first 4 KB has no frame to seek to: the seek says the file is cut or damaged, not
// what the demuxer's error code reads as.
TEST(VideoProducerClips, ASeekInACutFileSaysTheFileIsDamaged) {
    const auto plain = kz::testing::clip_path(Clip::LosslessMkv).string();
    const auto cut = ClipFolder::get().made("head4k.mkv", {"sh:head -c 4096 < '" + plain + "' > head4k.mkv"});
    Session s(cut);
    s.request(2);
    const auto run = s.collect(2);
    ASSERT_TRUE(run.facts);
    s.seek(1, 500ms);
    s.request(1);
    Session::Run after;
    after.facts = run.facts;
    after = s.collect(1, std::move(after));
    ASSERT_TRUE(after.failed);
    EXPECT_EQ(*after.failed, "video seek failed: the file is cut or damaged");
}

TEST(VideoProducerClips, HostileFilesFailCleanly) {
    auto& clips = ClipFolder::get();
    const auto plain = kz::testing::clip_path(Clip::LosslessMkv).string();
    const auto copy = [&](const std::string& name, const std::string& how) {
        return clips.made(name, {"sh:" + how + " < '" + plain + "' > " + name});
    };
    const auto audio_only = clips.made("tone.wav", {"-f lavfi -i sine=d=0.2 -c:a pcm_s16le tone.wav"});
    const struct {
        std::filesystem::path clip;
        const char* failure;  // the start of the Failed text, "" when frames must come, null for either
        bool rising = true;   // frame times must rise
    } cases[] = {
        {copy("head1k.mkv", "head -c 1000"), nullptr},
        {copy("head40k.mkv", "head -c 40000"), ""},
        {copy("head200k.mkv", "head -c 200000"), ""},
        {clips.made("dd.mkv", {"sh:cp '" + plain + "' dd.mkv && dd if=/dev/urandom of=dd.mkv bs=1 seek=30000 "
                                                   "count=20000 conv=notrunc status=none"}),
         nullptr},
        {clips.made("photo.mkv", {"-f lavfi -i testsrc2=size=32x32 -frames:v 1 photo.jpg", "sh:cp photo.jpg photo.mkv"}),
         nullptr},
        {clips.write("empty.mkv", ""), "couldn't open the video"},
        {audio_only, "no video stream"},
        // Whole-second ticks for 10 frames a second: the file's own timestamps collide and go back.
        {small("ts1.mp4", "-c:v libx264 -video_track_timescale 1"), nullptr, false},
        // Frame headers claiming 16,000 x 16,000 in a stream that says 16 x 16: the decoder refuses them.
        {clips.made("bigsof.avi", {"-f lavfi -i color=size=16x16:rate=10:duration=0.2 -c:v mjpeg -pix_fmt yuvj420p "
                                   "bigsof.avi",
                                   "sh:perl -0777 -pi -e 's/\\xff\\xc0\\x00\\x11\\x08\\x00\\x10\\x00\\x10/"
                                   "\\xff\\xc0\\x00\\x11\\x08\\x3e\\x80\\x3e\\x80/g' bigsof.avi"}),
         nullptr},
        {small("ts90001.mp4", "-c:v libx264 -video_track_timescale 90001"), ""},
        {small("raw.h264", "-c:v libx264 -f h264"), ""},  // no timestamps in the stream
        {small("raw.m2v", "-c:v mpeg2video -f mpeg2video"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip.filename().string());
        Session s(c.clip);
        s.request(12);
        const auto run = s.collect(12);
        if (c.failure && *c.failure) {
            ASSERT_TRUE(run.failed);
            EXPECT_EQ(run.failed->rfind(c.failure, 0), 0u) << *run.failed;
            EXPECT_FALSE(run.facts);
            continue;
        }
        if (c.failure) {
            EXPECT_FALSE(run.failed) << *run.failed;
            EXPECT_FALSE(run.frames.empty());
        }
        for (std::size_t i = 0; i < run.frames.size(); ++i) {
            EXPECT_TRUE(run.frames[i].is_well_formed());
            if (i > 0 && c.rising) EXPECT_GT(run.frames[i].time, run.frames[i - 1].time) << i;
        }
    }
}

}  // namespace
}  // namespace kz::decode::ffmpeg

// The sample-buffer path headless on real clips made by ffmpeg: the core's demuxer and audio decoder
// through the bridge's stashes, the presenter's reader, feeder and GUI queues drained by hand, a test
// clock, NullOutput for the sound and a recorder standing in for the renderer.
#include "playback/sample_buffer_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "../decode/ffmpeg/clip_fixtures.h"
#include "decode/ffmpeg/sample_decoder.h"
#include "playback/demux_handle.h"

namespace kz::playback {
namespace {

using namespace std::chrono_literals;
using audio::SeekSource;
using decode::ffmpeg::VideoInput;
using kz::testing::ClipFolder;

class ManualQueue final : public TaskQueue {
public:
    void post(Task task) override { tasks.push_back(std::move(task)); }
    bool run_one() {
        if (tasks.empty()) return false;
        Task t = std::move(tasks.front());
        tasks.pop_front();
        t();
        return true;
    }
    std::deque<Task> tasks;
};

// 14 s of 64 x 48 H.264 at 25 fps, a key frame every 5 s, with 48 kHz stereo AAC.
std::filesystem::path sync_clip() {
    return ClipFolder::get().made(
        "sync.mkv", {"-f lavfi -i testsrc2=size=64x48:rate=25:duration=14 -f lavfi -i "
                     "sine=frequency=440:duration=14:sample_rate=48000 -ac 2 -c:v libx264 -g 125 -bf 2 "
                     "-pix_fmt yuv420p -c:a aac sync.mkv"});
}

std::filesystem::path vp9_clip() {
    return ClipFolder::get().made("vp9.webm", {"-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.5 -c:v "
                                               "libvpx-vp9 -deadline realtime vp9.webm"});
}

struct Recorder {
    std::vector<std::string> events;
    std::vector<double> anchors_at_show;  // clock time when each frame showed
    std::vector<std::pair<double, double>> progress;
    std::vector<std::pair<std::uint64_t, bool>> seeks;
    std::vector<std::uint8_t> states;
    std::optional<std::string> failure;
    std::int64_t duration_ms = 0;
    bool has_audio = false;
    int ended = 0;
    std::uint64_t frames = 0;
    decode::PixelBuffer last_pixels;
    std::optional<std::uint64_t> memory;  // what the pictures hold, as the presenter says
};

class SampleBufferTest : public ::testing::Test {
protected:
    std::shared_ptr<SampleBufferPresenter> make(const std::filesystem::path& clip, double start = 0,
                                                bool with_audio = true) {
        stashes.demux.put(1, VideoInput::from_path(clip));
        if (with_audio) stashes.audio.put(1, VideoInput::from_path(clip));
        SampleBufferDeps deps;
        deps.reader_queue = reader_queue;
        deps.feeder_queue = feeder_queue;
        deps.main = &main;
        auto out = std::make_unique<audio::NullOutput>([this] { return now; });
        output = out.get();
        deps.output = std::move(out);
        deps.open_demux = [this] { return open_stashed_demux(stashes.demux, 1); };
        deps.open_audio = [this] { return open_stashed_session_audio(stashes.audio, 1); };
        deps.reader_options = {.hardware = false, .p010 = true, .threads = 2, .room = room};
        deps.now = [this] { return now; };
        deps.display_lead_secs = display_lead;
        auto& r = rec;
        deps.hooks.opened = [&r](std::int64_t ms, bool audio) {
            r.duration_ms = ms;
            r.has_audio = audio;
        };
        deps.hooks.state_changed = [&r](std::uint8_t s) { r.states.push_back(s); };
        deps.hooks.seek_completed = [&r](std::uint64_t g, bool ok) { r.seeks.emplace_back(g, ok); };
        deps.hooks.progress = [&r](double e, double t, bool) { r.progress.emplace_back(e, t); };
        deps.hooks.ended = [&r] { ++r.ended; };
        deps.hooks.failed = [&r](std::string m, bool recoverable) {
            EXPECT_TRUE(recoverable);
            r.failure = m;
        };
        deps.hooks.show_frame = [&r](const decode::ffmpeg::VideoFrame& f) {
            EXPECT_TRUE(f.is_well_formed()) << f.width << "x" << f.height << " fmt " << int(f.pixel_format) << " bytes " << f.pixels.size();
            ++r.frames;
            r.last_pixels = f.pixels;
        };
        deps.hooks.memory = [&r](std::uint64_t bytes) { r.memory = bytes; };
        deps.hooks.audio_row_stream = [](std::size_t row) { return row == 0 ? std::int64_t{1} : -1; };
        return SampleBufferPresenter::create(1, false, start, std::move(deps));
    }

    // Runs every queue until all are idle, then lets the presenter tick (which asks for more) a few
    // times, draining after each.
    void settle(SampleBufferPresenter* p) {
        auto drain = [&] {
            for (int guard = 0; guard < 100000; ++guard)
                if (!reader_queue->run_one() && !feeder_queue->run_one() && !main.run_one()) return;
            ADD_FAILURE() << "queues never settled";
        };
        drain();
        for (int round = 0; round < 3 && p; ++round) {
            p->tick();
            drain();
        }
    }

    // Moves the clock on in display frames, ticking and settling each.
    void play(SampleBufferPresenter* p, std::chrono::milliseconds span) {
        for (auto t = 0ms; t < span; t += 16ms) {
            now += 16ms;
            if (output->running()) output->consume(768);
            settle(p);
        }
    }

    MediaStashes stashes;
    std::shared_ptr<ManualQueue> reader_queue = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> feeder_queue = std::make_shared<ManualQueue>();
    ManualQueue main;
    audio::NullOutput* output = nullptr;
    audio::SteadyTime now = audio::SteadyTime(1000s);
    double display_lead = 0;
    std::uint64_t room = 0;  // the reader's room for the pictures; 0: a shell player's
    Recorder rec;
};

TEST_F(SampleBufferTest, OpensRevealsAtTheFirstFrameAndPlaysFramesInOrderWithSound) {
    auto p = make(sync_clip());
    // Nothing is reported before the first frame shows, however long the observer runs.
    EXPECT_TRUE(rec.progress.empty());
    settle(p.get());
    EXPECT_NEAR(rec.duration_ms, 14000, 50);  // the sound's priming may add a little
    EXPECT_TRUE(rec.has_audio);
    ASSERT_TRUE(p->revealed());
    EXPECT_EQ(rec.states, (std::vector<std::uint8_t>{2}));
    EXPECT_EQ(p->clock().rate(), 1.0f);
    EXPECT_EQ(p->reader().frames_withheld(), 0u);
    EXPECT_TRUE(output->running());
    // The clock starts at the first frame's decode time; the frame shows when its own time is heard.
    EXPECT_EQ(rec.frames, 0u);
    play(p.get(), 80ms);
    const auto first_shown = p->last_shown_secs();
    ASSERT_TRUE(first_shown);
    EXPECT_NEAR(*first_shown, 0.0, 1e-9);

    double last = *first_shown;
    std::uint64_t shown = rec.frames;
    for (int i = 0; i < 60; ++i) {
        play(p.get(), 16ms);
        if (p->last_shown_secs() && *p->last_shown_secs() != last) {
            EXPECT_GT(*p->last_shown_secs(), last);  // frames in order
            EXPECT_LE(*p->last_shown_secs(), p->clock().time() + 1e-9);
            last = *p->last_shown_secs();
        }
    }
    EXPECT_GT(rec.frames, shown + 20);  // about 25 frames a second
    EXPECT_FALSE(rec.progress.empty());
    EXPECT_NEAR(rec.progress.back().second, 14.0, 0.05);
    EXPECT_EQ(p->active_audio_stream(), 1);
    EXPECT_FALSE(p->feeder().stamps().empty());
    EXPECT_EQ(p->feeder().stamps().front(), -1008);  // the track starts 0.021 s before the pictures
}

TEST_F(SampleBufferTest, ASeekWithholdsEarlierFramesAndAnchorsAtTheTargetOnce) {
    auto p = make(sync_clip());
    settle(p.get());
    p->perform_seek(12.0, SeekSource::Scrub, 7);
    EXPECT_EQ(p->clock().rate(), 0.0f);  // frozen until the anchor
    settle(p.get());
    EXPECT_EQ(rec.seeks, (std::vector<std::pair<std::uint64_t, bool>>{{7, true}}));
    // Of the 50 frames from the key frame at 10 s up to 11.96 s, those others refer to are decoded and
    // withheld; the decoder leaves the rest out.
    EXPECT_GE(p->reader().frames_withheld(), 17u);
    EXPECT_LT(p->reader().frames_withheld(), 50u);
    EXPECT_EQ(p->clock().rate(), 1.0f);
    EXPECT_NEAR(p->clock().time(), 12.0, 1e-9);  // anchored at the target itself
    ASSERT_TRUE(p->last_shown_secs());
    EXPECT_GE(*p->last_shown_secs(), 11.999);
    EXPECT_EQ(p->feeder().stamps().front(), 12 * 48000);  // the sound restarts at the target too
}

// Arrow taps and frame steps quicker than the seeks they start add up: each goes from the target of the
// seek still pending, not from the clock frozen where the first one began.
TEST_F(SampleBufferTest, TapsAndStepsBeforeASeekLandsAddUp) {
    auto p = make(sync_clip());
    settle(p.get());
    ASSERT_TRUE(p->revealed());
    const double from = std::max(p->clock().time(), 0.0);  // the clock starts at a decode time before 0
    for (std::uint64_t g = 1; g <= 5; ++g) p->seek_by(g, 2000);
    ASSERT_TRUE(p->seek_context().target);
    EXPECT_NEAR(*p->seek_context().target, from + 10.0, 1e-9);
    settle(p.get());
    EXPECT_EQ(rec.seeks.size(), 5u);
    EXPECT_NEAR(p->clock().time(), from + 10.0, 1e-6);

    // Landed, a tap goes from the clock again; two steps before it lands go two frames on from it.
    p->seek_by(6, -4000);
    p->step(true);
    p->step(true);
    EXPECT_NEAR(*p->seek_context().target, from + 6.0 + 2 / 25.0, 1e-6);
    settle(p.get());
    EXPECT_NEAR(p->clock().time(), from + 6.0 + 2 / 25.0, 1e-6);
}

// A device that stops taking sound without anyone saying it is lost: the pictures go on by the steady
// clock after a short while, instead of freezing on the last frame.
TEST_F(SampleBufferTest, AnOutputThatStopsPullingLeavesTheClockToTheSteadyClock) {
    auto p = make(sync_clip());
    settle(p.get());
    play(p.get(), 500ms);  // the output pulls
    const double before = p->clock().time();
    const std::uint64_t shown = rec.frames;
    for (auto t = 0ms; t < 2000ms; t += 16ms) {
        now += 16ms;  // and no longer
        settle(p.get());
    }
    EXPECT_GT(p->clock().time(), before + 1.2);
    EXPECT_GT(rec.frames, shown + 25);
}

// The port's timer rests while nothing can change: a paused video, once its pause is reported, until a
// seek or a resume.
TEST_F(SampleBufferTest, APausedVideoIsIdleUntilACommandGivesItWork) {
    auto p = make(sync_clip());
    settle(p.get());
    play(p.get(), 200ms);
    EXPECT_FALSE(p->idle()) << "playing";
    p->pause();
    EXPECT_FALSE(p->idle()) << "the pause is not reported yet";
    play(p.get(), 100ms);
    EXPECT_TRUE(p->idle());
    EXPECT_FALSE(rec.progress.empty());

    p->perform_seek(6.0, SeekSource::Scrub, std::nullopt);
    EXPECT_FALSE(p->idle()) << "a seek is pending";
    play(p.get(), 100ms);
    EXPECT_NEAR(p->clock().time(), 6.0, 1e-6);
    EXPECT_TRUE(p->idle()) << "landed, shown and reported";
    p->resume();
    EXPECT_FALSE(p->idle());
    p->stop();
    EXPECT_TRUE(p->idle());
}

// A tick between a seek's first frames and its anchor shows none of them: the clock still stands where
// the last seek left it, later than all of them, so the last one queued would show instead of the
// target's (and the next after the anchor).
TEST_F(SampleBufferTest, NoFrameOfASeekShowsBeforeItsAnchor) {
    auto p = make(sync_clip());
    settle(p.get());
    p->pause();
    p->perform_seek(12.0, SeekSource::Scrub, std::nullopt);
    settle(p.get());
    ASSERT_TRUE(p->last_shown_secs());
    ASSERT_NEAR(*p->last_shown_secs(), 12.0, 0.05);
    const std::uint64_t shown = rec.frames;
    p->perform_seek(3.0, SeekSource::Scrub, std::nullopt);
    while (reader_queue->run_one() || feeder_queue->run_one()) {
    }
    p->tick();
    EXPECT_EQ(rec.frames, shown) << "nothing before the anchor";
    settle(p.get());
    EXPECT_NEAR(*p->last_shown_secs(), 3.0, 0.05);
}

// A key-frame seek (a dragged scrubber) holds nothing back: it anchors at the key frame before its
// place (every 5 s here), whose picture shows at once; the exact seek at the release lands on its target.
TEST_F(SampleBufferTest, AKeyFrameSeekAnchorsAtTheKeyFrameBefore) {
    auto p = make(sync_clip());
    settle(p.get());
    p->pause();
    const std::uint64_t shown = rec.frames;
    p->perform_seek(12.3, SeekSource::Scrub, std::nullopt, true);
    settle(p.get());
    EXPECT_EQ(p->reader().frames_withheld(), 0u);
    EXPECT_NEAR(p->clock().time(), 10.0, 0.1);
    EXPECT_GT(rec.frames, shown);
    p->perform_seek(12.3, SeekSource::Scrub, std::nullopt);
    settle(p.get());
    EXPECT_NEAR(p->clock().time(), 12.3, 1e-6);
}

// Every frame of a clip as a plain decode from the start gives it: its pixels by time on the pictures'
// clock, and which of them a decoder told to leave frames out leaves out (no other frame refers to them).
struct PlainDecode {
    std::map<double, decode::PixelBuffer> pixels;
    std::set<double> left_out;
};

PlainDecode plain_decode(const std::filesystem::path& clip) {
    namespace ff = decode::ffmpeg;
    PlainDecode out;
    for (const bool droppable : {false, true}) {
        auto d = ff::VideoDemuxer::open(VideoInput::from_path(clip), std::make_shared<std::atomic<bool>>(false));
        if (!d) {
            ADD_FAILURE() << d.error();
            return out;
        }
        ff::SampleDecoderConfig c{.codec = d->codec(),
                                  .extradata = d->extradata(),
                                  .width = d->facts().width,
                                  .height = d->facts().height,
                                  .time_base = d->facts().time_base,
                                  .p010 = true,
                                  .hardware = false,
                                  .threads = 2};
        auto dec = ff::SampleDecoder::open(c);
        if (!dec) {
            ADD_FAILURE() << dec.error();
            return out;
        }
        const std::int64_t origin = d->facts().start_time.value_or(0);
        const auto secs = [&](std::int64_t pts) {
            return static_cast<double>((static_cast<long double>(pts) - origin) * c.time_base.num / c.time_base.den);
        };
        std::set<double> seen;
        for (;;) {
            auto p = d->read_packet();
            if (!p) {
                ADD_FAILURE() << p.error();
                return out;
            }
            auto got = *p ? dec->decode((*p)->data, (*p)->pts, (*p)->dts, (*p)->duration, droppable) : dec->drain();
            if (!got) {
                ADD_FAILURE() << got.error();
                return out;
            }
            for (auto& sample : *got) {
                if (!sample.pts) continue;
                seen.insert(secs(*sample.pts));
                if (droppable) continue;
                auto frame = dec->convert(*sample.frame);
                if (!frame) {
                    ADD_FAILURE() << frame.error();
                    return out;
                }
                out.pixels[secs(*sample.pts)] = std::move(frame->pixels);
            }
            if (!*p) break;
        }
        if (droppable)
            for (const auto& [t, _] : out.pixels)
                if (!seen.contains(t)) out.left_out.insert(t);
    }
    return out;
}

// A seek lands on the frame at or just after its target, with the pixels a plain decode gives that frame,
// also when the target is a frame the catching up would leave out, or lies just after one.
TEST_F(SampleBufferTest, SeeksLandExactlyOnTheTargetFrameWhatEverIsLeftOut) {
    const auto clip = sync_clip();
    const PlainDecode plain = plain_decode(clip);
    ASSERT_GT(plain.pixels.size(), 300u);
    // A frame left out in the second half of the clip, away from its key frames.
    const auto it = std::find_if(plain.left_out.begin(), plain.left_out.end(), [](double t) {
        return t > 7.5 && std::fmod(t, 5.0) > 0.5;
    });
    ASSERT_NE(it, plain.left_out.end()) << "the clip has no frame a decoder may leave out";
    const double b = *it;
    const double next = std::next(plain.pixels.find(b))->first;
    const double before = std::prev(plain.pixels.find(b))->first;
    const struct {
        const char* what;
        double target;
        double lands;
    } cases[] = {
        {"on a frame left out while catching up", b, b},
        {"within the epsilon after it", b + 0.0005, b},
        {"just after it: the next frame", b + 0.002, next},
        {"on the frame before it", before, before},
        {"on the frame after it", next, next},
        {"on a key frame", 10.0, plain.pixels.lower_bound(10.0 - 0.001)->first},
    };
    auto p = make(clip, 0, false);
    settle(p.get());
    p->pause();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        p->perform_seek(c.target, SeekSource::Scrub, std::nullopt);
        settle(p.get());
        ASSERT_TRUE(p->last_shown_secs());
        EXPECT_NEAR(*p->last_shown_secs(), c.lands, 1e-9);
        EXPECT_TRUE(rec.last_pixels == plain.pixels.at(c.lands)) << "the landing frame differs from a plain decode";
    }
}

TEST_F(SampleBufferTest, QuickSeeksAnchorOnlyTheLastAndAPastTheEndSeekStillLandsThenEnds) {
    auto p = make(sync_clip());
    settle(p.get());
    p->seek_by(1, 2000);
    p->seek_by(2, 2000);
    p->seek_by(3, 2000);
    EXPECT_EQ(p->seek_context().epoch, 3u);
    settle(p.get());
    // Every generation is answered; those overtaken by a newer seek as not ok.
    EXPECT_EQ(rec.seeks, (std::vector<std::pair<std::uint64_t, bool>>{{1, false}, {2, false}, {3, true}}));
    EXPECT_EQ(p->clock().rate(), 1.0f);
    EXPECT_EQ(rec.ended, 0);

    p->seek_by(4, 100'000);  // clamps to the duration
    EXPECT_EQ(p->seek_context().target, p->duration_secs());
    settle(p.get());
    EXPECT_EQ(rec.ended, 1);  // anchored at the target, then the end parks the clock
    EXPECT_EQ(p->clock().rate(), 0.0f);
    EXPECT_NEAR(p->clock().time(), p->duration_secs(), 1e-9);

    p->resume();  // after the end: from the start, playing
    EXPECT_EQ(p->seek_context().target, 0.0);
    settle(p.get());
    EXPECT_EQ(rec.states.back(), 2);
    EXPECT_EQ(p->clock().rate(), 1.0f);
    EXPECT_NEAR(p->clock().time(), 0.0, 1e-9);
}

// The reader reaches the end of the stream just as a seek back begins: that end belongs to the epoch
// before, and the seek lands and plays on instead of ending.
TEST_F(SampleBufferTest, AnEndReachedBeforeASeekDoesNotEndTheSeek) {
    auto p = make(sync_clip(), 0, false);
    settle(p.get());
    p->perform_seek(p->duration_secs() - 0.1, SeekSource::Scrub, std::nullopt);
    while (reader_queue->run_one()) {
    }
    // The end is on its way to the GUI thread when the user seeks back; the GUI thread runs first.
    p->perform_seek(5.0, SeekSource::Arrow, 9);
    while (main.run_one()) {
    }
    p->tick();
    settle(p.get());
    EXPECT_EQ(rec.ended, 0);
    EXPECT_FALSE(p->ended());
    EXPECT_EQ(rec.seeks, (std::vector<std::pair<std::uint64_t, bool>>{{9, true}}));
    EXPECT_EQ(p->clock().rate(), 1.0f);
    ASSERT_TRUE(p->last_shown_secs());
    EXPECT_NEAR(*p->last_shown_secs(), 5.0, 1e-9);
    play(p.get(), 200ms);
    EXPECT_GT(*p->last_shown_secs(), 5.1);
}

TEST_F(SampleBufferTest, PauseDuringASeekAndStepBackAtTheStartStayStill) {
    auto p = make(sync_clip());
    settle(p.get());
    p->perform_seek(6.0, SeekSource::Scrub, std::nullopt);
    p->pause();
    settle(p.get());
    EXPECT_EQ(p->clock().rate(), 0.0f);
    EXPECT_EQ(rec.states.back(), 3);
    EXPECT_NEAR(p->clock().time(), 6.0, 1e-9);
    EXPECT_FALSE(output->running());

    p->perform_seek(0.0, SeekSource::Scrub, std::nullopt);
    settle(p.get());
    const auto frames = rec.frames;
    p->step(false);  // clamps to 0: the first frame again, paused
    EXPECT_EQ(p->seek_context().target, 0.0);
    EXPECT_EQ(p->seek_context().source, SeekSource::Step);
    settle(p.get());
    EXPECT_EQ(rec.frames, frames + 1);
    EXPECT_NEAR(*p->last_shown_secs(), 0.0, 1e-9);
    EXPECT_EQ(p->clock().rate(), 0.0f);
}

TEST_F(SampleBufferTest, StartPositions) {
    const struct {
        double start;
        std::optional<double> anchor;  // none: from the beginning, anchored at the first frame's dts
    } cases[] = {{0.4, std::nullopt}, {0.6, 0.6}, {14.5, std::nullopt}, {99.0, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        auto p = make(sync_clip(), c.start);
        settle(p.get());
        ASSERT_TRUE(p->revealed());
        if (c.anchor) EXPECT_NEAR(p->clock().time(), *c.anchor, 1e-9);
        else EXPECT_NEAR(p->clock().time(), -0.08, 1e-9);  // two B-frames of reordering before 0
        // From the start the sound's first block is its track's start: 1,024 frames of encoder priming
        // before the pictures' time 0 (the muxer starts the pictures at 0.021 s).
        EXPECT_EQ(p->feeder().stamps().front(), c.anchor ? std::llround(*c.anchor * 48000) : -1008);
        p->stop();
        p.reset();
        settle(nullptr);
    }
}

TEST_F(SampleBufferTest, WhatThePathCannotPlayFailsRecoverably) {
    auto p = make(vp9_clip());
    settle(p.get());
    EXPECT_EQ(rec.failure, kSampleBufferOpenFailed);
    EXPECT_FALSE(p->revealed());
    p.reset();
    settle(nullptr);

    // Junk under a real header: the decoder's failure is reported once.
    rec = {};
    const auto clip = sync_clip();
    auto bytes = ClipFolder::read_file(clip);
    std::vector<std::uint8_t> broken(*bytes);
    for (std::size_t i = 4096; i < broken.size(); i += 7) broken[i] ^= 0x5A;
    const auto path = ClipFolder::get().root() / "broken.mkv";
    ClipFolder::get().write("broken.mkv", std::string(broken.begin(), broken.end()));
    p = make(path, 0, false);
    settle(p.get());
    for (int i = 0; i < 20 && !rec.failure; ++i) play(p.get(), 500ms);
    // Either the damage is found (one recoverable failure) or the pictures that survive keep playing.
    if (rec.failure) EXPECT_TRUE(*rec.failure == "Video decode failed" || *rec.failure == kSampleBufferOpenFailed);
}

// A file cut short (a partial download) whose data ends before its first picture: the play cannot end,
// having shown nothing, so it fails recoverably with the reason instead (the core's own session then
// says why), and no end is reported; whole or cut after its first pictures, it ends as usual.
TEST_F(SampleBufferTest, AnEndBeforeTheFirstPictureIsAFailure) {
    const auto bytes = ClipFolder::read_file(sync_clip());
    ASSERT_TRUE(bytes);
    const struct {
        const char* what;
        std::size_t keep;  // bytes of the clip kept
        bool fails;
    } cases[] = {
        {"cut inside its first picture", 1500, true},
        {"cut after its first second", bytes->size() / 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rec = {};
        const std::string name = "cut_" + std::to_string(c.keep) + ".mkv";
        ClipFolder::get().write(name, std::string(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(c.keep)));
        auto p = make(ClipFolder::get().root() / name, 0, false);
        settle(p.get());
        for (int i = 0; i < 40 && !rec.failure && !rec.ended; ++i) play(p.get(), 500ms);
        if (c.fails) {
            EXPECT_EQ(rec.failure, std::optional<std::string>(kNoFramesPlayed));
            EXPECT_EQ(rec.ended, 0);
            EXPECT_EQ(rec.frames, 0u);
        } else {
            EXPECT_FALSE(rec.failure) << *rec.failure;
            EXPECT_EQ(rec.ended, 1);
            EXPECT_GT(rec.frames, 0u);
        }
        p.reset();
        settle(nullptr);
    }
}

// The pictures are fitted to the room before the decoder opens: the presenter says what they hold (the
// core charges that), and the queue holds no more frames than the room leaves beside the decoder and
// the frame on screen. A room too small for the decoder on one thread and two frames refuses the video
// in the core session's words, recoverably (the core's own session fits its frames to the window),
// before any picture is decoded.
TEST_F(SampleBufferTest, ThePicturesFitTheRoomOrTheVideoIsRefused) {
    namespace ff = decode::ffmpeg;
    const std::uint64_t picture = 64 * 48 * 3 / 2;  // 8-bit 4:2:0, and so its NV12 frames
    const std::uint32_t half_second = sample_queue_frames(25);  // the frames of half a second of the clip
    const auto plan = [&](std::uint64_t in) {
        return ff::plan_sample_memory(ff::VideoCodecKind::H264, picture, picture, 2, half_second, in);
    };
    const std::uint64_t least = plan(0).need;  // the decoder on one thread and two frames, refused in no room
    const struct {
        const char* what;
        std::uint64_t room;
        std::uint32_t queued;  // 0: refused
    } cases[] = {
        {"a shell player's room", 0, half_second},
        {"room for one queued frame", plan(ff::kShellPlayerBytes).need - (half_second - 1) * picture, 1},
        {"the least", least, 1},
        {"below the least", least - 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rec = {};
        room = c.room;
        auto p = make(sync_clip(), 0, false);
        settle(p.get());
        const std::uint64_t in = c.room ? c.room : ff::kShellPlayerBytes;
        if (!c.queued) {
            EXPECT_EQ(rec.failure, ff::memory_refusal(least, in));
            EXPECT_EQ(plan(in).refusal, ff::memory_refusal(least, in));
            EXPECT_FALSE(rec.memory);
            EXPECT_FALSE(p->revealed());
            EXPECT_EQ(p->reader().frames_fed(), 0u);
        } else {
            EXPECT_FALSE(rec.failure) << *rec.failure;
            ASSERT_TRUE(rec.memory);
            EXPECT_EQ(*rec.memory, plan(in).need);
            EXPECT_LE(*rec.memory, in);
            EXPECT_EQ(plan(in).queued, c.queued);
            std::size_t most = 0;
            for (int i = 0; i < 40; ++i) {
                play(p.get(), 16ms);
                most = std::max(most, p->frames().size());
            }
            EXPECT_EQ(most, c.queued);
            EXPECT_GE(rec.frames, 14u);  // playing all the while, 25 frames a second
        }
        p.reset();
        settle(nullptr);
    }
}

// What a tick takes from the queue: the latest frame of the epoch due, dropping those it passes and every
// frame of another epoch. An epoch's first frame shows whatever its time while no later frame is due (a
// paused seek's landing frame, a first frame ahead of its sound); a tick that comes late after a seek, with
// later frames due, takes the one due then rather than the landing frame, which would be seen late.
TEST(SampleFrameQueue, TakesTheLatestDueAndTheFirstWhatEverItsTimeOnlyWhileNoLaterIsDue) {
    using Queued = std::vector<std::pair<std::uint64_t, double>>;  // epoch, time
    const struct {
        const char* what;
        Queued queued;
        double now;
        bool first;
        std::optional<double> taken;
        std::vector<double> left;  // the times of the epoch's frames left, in order
    } cases[] = {
        {"nothing due: none", {{2, 1.00}, {2, 1.04}}, 0.99, false, std::nullopt, {1.00, 1.04}},
        {"the latest due, the earlier dropped", {{2, 1.00}, {2, 1.04}, {2, 1.08}, {2, 1.12}}, 1.09, false, 1.08,
         {1.12}},
        {"first, nothing due: the earliest", {{2, 1.00}, {2, 1.04}}, 0.50, true, 1.00, {1.04}},
        {"first, only it due: it", {{2, 1.00}, {2, 1.04}}, 1.01, true, 1.00, {1.04}},
        {"first, two later due: the latest due, the earlier dropped", {{2, 1.00}, {2, 1.04}, {2, 1.08}, {2, 1.12}},
         1.09, true, 1.08, {1.12}},
        {"first, all due: the last", {{2, 1.00}, {2, 1.04}}, 3.00, true, 1.04, {}},
        {"other epochs dropped, due or not", {{1, 5.00}, {1, 0.10}, {2, 1.00}, {2, 1.04}}, 0.50, true, 1.00, {1.04}},
        {"other epochs dropped, later ones due", {{1, 0.10}, {2, 1.00}, {2, 1.04}, {2, 1.08}}, 1.05, true, 1.04,
         {1.08}},
        {"only other epochs: none", {{1, 0.10}, {3, 0.20}}, 6.00, true, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SampleFrameQueue q(8);
        for (const auto& [epoch, time] : c.queued) q.push({{}, time, epoch});
        const auto taken = q.take_due(2, c.now, c.first);
        EXPECT_EQ(taken ? std::optional(taken->pts_secs) : std::nullopt, c.taken);
        std::vector<double> left;
        while (const auto f = q.take_due(2, -1e9, true)) left.push_back(f->pts_secs);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(q.size(), 0u) << "no frame of another epoch is left behind";
    }
}

TEST(StampBlock, WholeFramesStampedBackToBack) {
    std::int64_t pts = 600'000;
    std::vector<float> stereo(4096 * 2, 0.5f);
    auto a = stamp_block(stereo, 2, pts);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->frames, 4096);
    EXPECT_EQ(a->stamp, 600'000);
    auto b = stamp_block(stereo, 2, pts);
    EXPECT_EQ(b->stamp, 604'096);
    std::vector<float> one(1, 0.5f);
    EXPECT_FALSE(stamp_block(one, 2, pts));  // less than a frame: nothing, the clock stays
    EXPECT_EQ(pts, 608'192);
    std::vector<float> three(3, 0.5f);
    EXPECT_EQ(stamp_block(three, 2, pts)->frames, 1);
    EXPECT_EQ(stamp_block(three, 0, pts)->frames, 3);  // no channel count counts as mono
}

TEST_F(SampleBufferTest, FeederSeekBeforeOpenWinsAndTheEndThenASeekResumes) {
    stashes.audio.put(2, VideoInput::from_path(sync_clip()));
    auto out = std::make_unique<audio::NullOutput>([this] { return now; });
    audio::NullOutput* o = out.get();
    AudioSampleFeeder f(feeder_queue, main, std::move(out));
    bool seek_applied = true, opened = false;
    f.seek(3.0, 1, [&](bool applied) { seek_applied = applied; });
    f.open([this] { return open_stashed_session_audio(stashes.audio, 2); }, 12.5,
           [&](bool ok) { opened = ok; });
    settle(nullptr);
    EXPECT_FALSE(seek_applied);  // only remembered
    ASSERT_TRUE(opened);
    EXPECT_EQ(f.pts_frames(), 3 * 48000);  // the pending seek, not the start
    EXPECT_EQ(o->format(), (audio::Format{48000, 2}));

    f.seek(12.5, 2, [&](bool applied) { seek_applied = applied; });
    f.start_feeding();
    settle(nullptr);
    EXPECT_TRUE(seek_applied);
    ASSERT_FALSE(f.stamps().empty());
    EXPECT_EQ(f.stamps().front(), 600'000);
    for (std::size_t i = 1; i < f.stamps().size(); ++i) EXPECT_EQ(f.stamps()[i] - f.stamps()[i - 1], 4096);

    f.start_at(12.5);
    f.set_running(true);
    for (int i = 0; i < 200 && !f.done(); ++i) {
        o->consume(24000);
        f.pump();
        settle(nullptr);
    }
    EXPECT_TRUE(f.done());
    f.seek(1.0, 3, [](bool) {});
    settle(nullptr);
    EXPECT_FALSE(f.done());
    EXPECT_EQ(f.stamps().front(), 48000);
}

TEST_F(SampleBufferTest, FeederTrackSwitchToAnotherRateRebuildsTheFormat) {
    const auto clip = kz::testing::clip_path(kz::testing::Clip::TracksMkv);  // AAC mono, then AC-3 stereo 48 kHz
    stashes.audio.put(3, VideoInput::from_path(clip));
    auto out = std::make_unique<audio::NullOutput>([this] { return now; });
    audio::NullOutput* o = out.get();
    AudioSampleFeeder f(feeder_queue, main, std::move(out));
    f.open([this] { return open_stashed_session_audio(stashes.audio, 3); }, 0, [](bool) {});
    f.start_feeding();
    settle(nullptr);
    const audio::Format before = o->format();
    bool ok = false;
    f.switch_track(2, 0.5, [&](bool r) { ok = r; });
    settle(nullptr);
    ASSERT_TRUE(ok);
    EXPECT_EQ(o->format(), (audio::Format{48000, 2}));
    EXPECT_NE(o->format(), before);
    f.pump();
    settle(nullptr);
    ASSERT_FALSE(f.stamps().empty());
    EXPECT_EQ(f.stamps().front(), 24000);  // 0.5 s at the new rate
    std::optional<std::int64_t> track;
    f.current_track([&](std::optional<std::int64_t> t) { track = t; });
    settle(nullptr);
    EXPECT_EQ(track, 2);
}


// The clock on its own: the sound's position while it plays, the steady clock otherwise, never a jump.
TEST(PlaybackClock, FollowsTheSoundAndSwitchesSourceWithoutAJump) {
    audio::SteadyTime now(100s);
    ClockReading reading;  // what the audio side says, set by the test
    PlaybackClock clock([&] { return now; }, [&] { return reading; });

    clock.set_rate(1, 5.0);  // steady: runs on the wall clock
    now += 100ms;
    EXPECT_NEAR(clock.time(), 5.1, 1e-9);
    EXPECT_FALSE(clock.on_sound());

    // The sound takes over behind the clock: it holds until the sound catches up, then follows it,
    // whatever the wall clock does.
    reading = {ClockReading::Source::Output, 5.06};
    now += 50ms;
    EXPECT_NEAR(clock.time(), 5.1, 1e-9);
    EXPECT_TRUE(clock.on_sound());
    reading.seconds = 5.3;
    EXPECT_NEAR(clock.time(), 5.3, 1e-9);
    reading.seconds = 5.29;  // never back
    EXPECT_NEAR(clock.time(), 5.3, 1e-9);

    // Waiting for the sound (a track switch): still, even as the wall clock runs.
    reading = {ClockReading::Source::Hold, 0};
    now += 200ms;
    EXPECT_NEAR(clock.time(), 5.3, 1e-9);

    // The device is lost: the steady clock goes on from where the sound left it.
    reading = {ClockReading::Source::Steady, 0};
    EXPECT_NEAR(clock.time(), 5.3, 1e-9);
    now += 40ms;
    EXPECT_NEAR(clock.time(), 5.34, 1e-9);

    // Paused: still whatever the sources say; resumed: from the same time.
    clock.set_rate(0);
    reading = {ClockReading::Source::Output, 9.0};
    now += 1s;
    EXPECT_NEAR(clock.time(), 5.34, 1e-9);
    clock.set_rate(1);
    reading.seconds = 5.3;
    EXPECT_NEAR(clock.time(), 5.34, 1e-9);
    reading.seconds = 5.36;
    EXPECT_NEAR(clock.time(), 5.36, 1e-9);
}

// A decoder of mono sound at 1 kHz whose samples are their own frame number plus one (0 is silence),
// ending at `end`; a seek lands at `lands_at` when set, else where asked.
struct RampDecoder {
    std::int64_t pos = 0;
    std::int64_t end = 100'000;
    std::optional<double> lands_at;
    double track_start = 0;  // the stream time of frame 0
    AudioDecoderOps ops() {
        AudioDecoderOps o;
        o.rate = [](AudioHandle) { return 1000u; };
        o.channels = [](AudioHandle) { return 1u; };
        o.stream_index = [](AudioHandle) { return std::int64_t{1}; };
        o.read = [this](AudioHandle, std::uint32_t frames) {
            std::vector<float> v;
            for (std::uint32_t i = 0; i < frames && pos < end; ++i) v.push_back(static_cast<float>(++pos));
            return v;
        };
        o.state = [this](AudioHandle) { return pos >= end ? kAudioEnded : std::uint8_t{0}; };
        o.seek = [this](AudioHandle, double secs) {
            const double at = lands_at.value_or(secs);
            pos = std::llround(at * 1000);
            return at;
        };
        o.set_track = [](AudioHandle, std::uint64_t) { return true; };
        o.free = [](AudioHandle) {};
        o.start_secs = [this](AudioHandle) { return track_start; };
        return o;
    }
};

class SoundPlacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto out = std::make_unique<audio::NullOutput>([this] { return now; }, 10, 0.02);
        output = out.get();
        output->record(true);
        feeder = std::make_unique<AudioSampleFeeder>(queue, main, std::move(out), decoder.ops());
    }
    void settle() {
        while (queue->run_one() || main.run_one()) {
        }
    }
    // Opens at 0, seeks to `seek` (the decoder lands where it lands) and starts the ring at `start`.
    void start(double seek, double start, double origin = 0) {
        feeder->open([] { return AudioHandle{7}; }, 0, [](bool ok) { EXPECT_TRUE(ok); }, origin);
        feeder->start_feeding();
        settle();
        feeder->seek(seek, 1, [](bool) {});
        settle();
        feeder->start_at(start);
        feeder->set_running(true);
        settle();
        ASSERT_TRUE(output->running());
    }
    // The output plays `frames`, `ms` of wall time passing; the feeder tops the ring up.
    void play(std::size_t frames, std::chrono::milliseconds ms) {
        now += ms;
        output->consume(frames);
        feeder->pump();
        settle();
    }

    RampDecoder decoder;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    ManualQueue main;
    audio::NullOutput* output = nullptr;
    std::unique_ptr<AudioSampleFeeder> feeder;
    audio::SteadyTime now = audio::SteadyTime(1000s);
};

TEST_F(SoundPlacementTest, SoundPlaysAtTheClocksTimeEarlySamplesDroppedAndGapsSilent) {
    const struct {
        double lands;   // where the decoder's seek to 2 s lands
        double start;   // the anchor the ring starts at
        std::size_t silent;  // frames of silence first
        float first;    // then the first sample heard
    } cases[] = {
        {2.0, 2.0, 0, 2001},     // exact
        {1.9, 2.0, 0, 2001},     // landed early: the 100 frames before the clock are dropped
        {2.0, 1.95, 50, 2001},   // the anchor comes first: 50 ms of silence, then the sound on time
        {2.1, 2.0, 100, 2101},   // the sound starts late: silence until its stamp
        {2.0, 2.2, 0, 2201},     // an anchor past the target drops up to it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        SetUp();
        decoder.lands_at = c.lands;
        start(2.0, c.start);
        play(300, 300ms);
        const auto& heard = output->heard();
        ASSERT_EQ(heard.size(), 300u);
        for (std::size_t i = 0; i < c.silent; ++i) ASSERT_EQ(heard[i], 0.0f) << i;
        EXPECT_EQ(heard[c.silent], c.first);
        for (std::size_t i = c.silent + 1; i < heard.size(); ++i) ASSERT_EQ(heard[i], heard[i - 1] + 1) << i;
    }
}

TEST_F(SoundPlacementTest, ATrackThatStartsBeforeThePicturesPlaysOnTheirTimeline) {
    // The pictures' time 0 is stream time 1.05 s; the sound's track starts at 1.02 s.
    decoder.track_start = 1.02;
    start(2.0, 2.0, 1.05);
    EXPECT_EQ(feeder->stamps().front(), 2000);  // the decoder went to 2.03 s of its track
    play(10, 10ms);
    EXPECT_EQ(output->heard().front(), 2031.0f);  // its frame 2030, heard at the clock's 2.0 s

    // Starts that far apart are broken timestamps: the track plays from the pictures' 0.
    const struct {
        double track, origin, shift;
    } shifts[] = {{1.02, 1.05, -0.03}, {3.0, 0.0, 3.0}, {30'000.0, 0.0, 0.0}, {0.0, 11.0, 0.0},
                  {std::nan(""), 0.0, 0.0}, {1e308, -1e308, 0.0}};
    for (const auto& c : shifts) EXPECT_NEAR(track_shift(c.track, c.origin), c.shift, 1e-12) << c.track;
}

TEST_F(SoundPlacementTest, TheReadingIsThePlayedFramesLessTheLatencyMutedOrNot) {
    start(3.0, 3.0);
    // Started, nothing played yet: the first sample is still a latency away.
    ClockReading r = feeder->reading(now);
    EXPECT_EQ(r.source, ClockReading::Source::Output);
    EXPECT_NEAR(r.seconds, 3.0 - 0.02, 1e-9);
    play(200, 190ms);  // the device plays a little fast
    EXPECT_NEAR(feeder->reading(now).seconds, 3.2 - 0.02, 1e-9);
    now += 5ms;  // between callbacks: on by the wall clock, at most one buffer
    EXPECT_NEAR(feeder->reading(now).seconds, 3.2 - 0.02 + 0.005, 1e-9);
    now += 50ms;
    EXPECT_NEAR(feeder->reading(now).seconds, 3.2 - 0.02 + 0.010, 1e-9);

    // Muted: silence, but the frames still count.
    feeder->set_muted(true);
    play(100, 100ms);
    EXPECT_EQ(output->heard().back(), 0.0f);
    EXPECT_NEAR(feeder->reading(now).seconds, 3.3 - 0.02, 1e-9);

    // Paused: hold; resumed: on from the frame where the ring stopped.
    feeder->set_running(false);
    EXPECT_EQ(feeder->reading(now).source, ClockReading::Source::Hold);
    feeder->set_running(true);
    play(100, 100ms);
    EXPECT_NEAR(feeder->reading(now).seconds, 3.4 - 0.02, 1e-9);

    // A seek: held until the anchor places the ring, then from there.
    feeder->seek(1.0, 2, [](bool) {});
    settle();
    EXPECT_EQ(feeder->reading(now).source, ClockReading::Source::Hold);
    feeder->start_at(1.0);
    settle();
    EXPECT_NEAR(feeder->reading(now).seconds, 1.0 - 0.02, 1e-9);
    play(100, 100ms);
    EXPECT_NEAR(feeder->reading(now).seconds, 1.1 - 0.02, 1e-9);

    // The device goes: the steady clock.
    output->lose();
    EXPECT_EQ(feeder->reading(now).source, ClockReading::Source::Steady);
}

TEST_F(SoundPlacementTest, NoSoundOrNoDeviceLeavesTheClockSteady) {
    EXPECT_EQ(feeder->reading(now).source, ClockReading::Source::Steady);  // never opened
    output->set_no_device(true);
    bool opened = true;
    feeder->open([] { return AudioHandle{7}; }, 0, [&](bool ok) { opened = ok; });
    settle();
    EXPECT_FALSE(opened);
    feeder->set_muted(true);
    EXPECT_EQ(feeder->reading(now).source, ClockReading::Source::Steady);
}

TEST_F(SoundPlacementTest, ATrackSwitchGoesOnFromThePlayhead) {
    start(0.0, 0.0);
    play(500, 500ms);
    bool ok = false;
    feeder->switch_track(2, 0.5, [&](bool r) { ok = r; });
    EXPECT_EQ(feeder->reading(now).source, ClockReading::Source::Hold);
    settle();
    ASSERT_TRUE(ok);
    EXPECT_NEAR(feeder->reading(now).seconds, 0.5 - 0.02, 1e-9);
    const std::size_t before = output->heard().size();
    play(10, 10ms);
    EXPECT_EQ(output->heard()[before], 501.0f);  // the frame at 0.5 s, placed at 0.5 s
}

// The presenter on a real clip with a device that plays 4 % fast (as SDL's dummy driver does): the
// pictures follow the sound, not the wall clock.
TEST_F(SampleBufferTest, PicturesFollowASoundDeviceThatPlaysFast) {
    auto p = make(sync_clip());
    output->set_latency(0.03);
    settle(p.get());
    ASSERT_TRUE(p->revealed());
    ASSERT_TRUE(output->running());
    const auto heard = [&] { return p->feeder().reading(now).seconds; };
    double worst = 0;
    for (int i = 0; i < 250; ++i) {  // 4 s of wall time, about 4.16 s of sound
        now += 16ms;
        output->consume(799);
        settle(p.get());
        EXPECT_TRUE(p->clock().on_sound());
        if (i > 10) {
            // The clock is the sound; the picture is the latest frame due, within a frame of it.
            EXPECT_NEAR(p->clock().time(), heard(), 1e-9);
            ASSERT_TRUE(p->last_shown_secs());
            worst = std::max(worst, p->clock().time() - *p->last_shown_secs());
        }
    }
    EXPECT_GE(worst, 0.0);
    EXPECT_LE(worst, 0.04 + 0.017);  // a frame at 25 fps and a display frame
    // From the anchor at -0.08 s: the sound played less the latency (the wall clock would say 3.92).
    EXPECT_NEAR(p->clock().time(), -0.08 + 250 * 799 / 48000.0 - 0.03, 1e-6);

    // Muted, the clock still follows the device.
    p->set_muted(true);
    const double before = p->clock().time();
    now += 16ms;
    output->consume(799);
    settle(p.get());
    EXPECT_TRUE(p->clock().on_sound());
    EXPECT_NEAR(p->clock().time(), before + 799.0 / 48000, 1e-6);
}

// Ticked with half its tick as the display lead, each frame goes up at the tick nearest its time: never
// more than half a tick from its sound on either side, where waiting for the time to pass would put
// every picture up to a whole tick behind it.
TEST_F(SampleBufferTest, EachFrameShowsAtTheTickNearestItsTime) {
    constexpr std::size_t kTickFrames = 400;  // 8.33 ms of sound per tick: the ticks drift across the frames
    constexpr double kTick = kTickFrames / 48000.0;
    display_lead = kTick / 2;
    auto p = make(sync_clip());
    settle(p.get());
    ASSERT_TRUE(p->revealed());
    std::optional<double> last;
    double late = 0, early = 0;
    int shown = 0;
    for (int i = 0; i < 150; ++i) {
        now += 8ms;
        output->consume(kTickFrames);
        settle(p.get());
        const auto frame = p->last_shown_secs();
        if (i > 10 && frame && frame != last) {
            ++shown;
            late = std::max(late, p->clock().time() - *frame);
            early = std::max(early, *frame - p->clock().time());
        }
        last = frame;
    }
    EXPECT_GE(shown, 25) << "a frame every 40 ms over 1.15 s of sound";
    EXPECT_LE(late, kTick / 2 + 1e-6);
    EXPECT_LE(early, kTick / 2 + 1e-6);
}

// On a busy machine the GUI thread that ticks the presenter can be kept from it for a few hundred
// milliseconds (the window composed on a software rasteriser) while the sound plays on. The tick that
// comes then shows the frame due then, which the reader decoded meanwhile: not one a few frames past the
// last shown, with the picture left behind its sound by the rest and further at each late tick.
TEST_F(SampleBufferTest, ATickAfterALongWaitShowsTheFrameDueThen) {
    auto p = make(sync_clip());
    settle(p.get());
    ASSERT_TRUE(p->revealed());
    play(p.get(), 300ms);
    const auto drain = [&] {
        while (reader_queue->run_one() || feeder_queue->run_one() || main.run_one()) {
        }
    };
    // `wait` passes with the sound playing on and no tick; the tick then shows the frame due.
    const auto tick_late = [&](std::chrono::milliseconds wait) {
        now += wait;
        output->consume(static_cast<std::size_t>(48 * wait.count()));
        drain();
        p->tick();
        ASSERT_TRUE(p->last_shown_secs());
        EXPECT_GE(*p->last_shown_secs(), p->clock().time() - 0.040 - 1e-6) << "within a frame (25 fps) of the clock";
        EXPECT_LE(*p->last_shown_secs(), p->clock().time() + 1e-6);
        play(p.get(), 100ms);
    };
    for (const auto wait : {200ms, 450ms, 300ms}) {
        SCOPED_TRACE(std::to_string(wait.count()) + " ms without a tick");
        tick_late(wait);
        if (HasFatalFailure()) return;
    }

    // Right after a seek as well: the tick after the anchor's comes late, with frames past the landing one
    // due by then, and the one due then shows rather than the landing frame.
    for (const auto wait : {150ms, 300ms}) {
        SCOPED_TRACE(std::to_string(wait.count()) + " ms without a tick after a seek");
        p->perform_seek(6.0, SeekSource::Scrub, std::nullopt);
        drain();
        ASSERT_NEAR(p->clock().time(), 6.0, 0.040) << "the seek anchored";
        tick_late(wait);
        if (HasFatalFailure()) return;
    }
}

// A canvas that takes 100 ms to show a picture: while the clock runs, each frame handed over is the one
// due when it will be seen, and the ones that would be seen late are passed over. A seek while paused
// still shows the frame at its target, not one ahead of it.
TEST_F(SampleBufferTest, FramesAreChosenForWhenTheyReachTheScreen) {
    constexpr double kPresent = 0.1;
    auto p = make(sync_clip());
    p->set_present_latency(kPresent);
    settle(p.get());
    ASSERT_TRUE(p->revealed());
    play(p.get(), 300ms);
    double ahead = 1;  // the least a frame shown stood ahead of the clock
    for (int i = 0; i < 60; ++i) {
        const auto before = p->last_shown_secs();
        now += 16ms;
        output->consume(768);
        settle(p.get());
        if (p->last_shown_secs() != before) ahead = std::min(ahead, *p->last_shown_secs() - p->clock().time());
    }
    EXPECT_GE(ahead, kPresent - 0.040 - 1e-6) << "every frame shown is the one due 100 ms on, within a frame";
    EXPECT_LE(ahead, kPresent + 1e-6);

    p->pause();
    play(p.get(), 100ms);
    p->perform_seek(6.0, SeekSource::Scrub, std::nullopt);
    play(p.get(), 100ms);
    ASSERT_TRUE(p->last_shown_secs());
    EXPECT_NEAR(*p->last_shown_secs(), 6.0, 1e-6) << "paused, the target's own frame";
}

// Playing, the first frame of an epoch is not seen before its sound is heard: it waits for the output's
// latency to pass, for a while at most when the sound never comes, and not at all without sound.
TEST_F(SampleBufferTest, TheFirstFrameWaitsUntilItsSoundIsHeard) {
    const struct {
        const char* what;
        bool audio;
        bool device;
        bool plays;  // the device consumes what it is given
        int earliest_ms, latest_ms;  // wall time after the anchor when the first frame shows
    } cases[] = {
        // The frame's time is 0, the clock starts at its decode time, -0.08 s: 130 ms of sound to hear.
        {"sound 50 ms away: when its time is heard", true, true, true, 130, 146},
        {"a device that never plays: after the hold", true, true, false, 500, 516},
        {"no sound track: at once", false, true, true, 0, 0},
        {"no sound device: at once", true, false, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rec = {};
        auto p = make(sync_clip(), 0, c.audio);
        output->set_latency(0.05);
        output->set_no_device(!c.device);
        // `step` plays 16 ms.
        const auto step = [&] {
            now += 16ms;
            if (c.plays && output->running()) output->consume(768);
            settle(p.get());
        };
        settle(p.get());
        ASSERT_TRUE(p->revealed());
        int waited = 0;
        for (; rec.frames == 0 && waited < 1000; waited += 16) step();
        EXPECT_GE(waited, c.earliest_ms);
        EXPECT_LE(waited, c.latest_ms);
        ASSERT_TRUE(p->last_shown_secs());
        EXPECT_NEAR(*p->last_shown_secs(), 0.0, 1e-9);  // the first frame, whenever it shows
        if (c.audio && c.device && c.plays) {
            EXPECT_GE(p->feeder().reading(now).seconds, -1e-4);  // its sound is being heard

            // A seek while playing: the landing frame waits for the sound to restart, then shows at once.
            p->perform_seek(6.0, SeekSource::Scrub, std::nullopt);
            const auto shown = rec.frames;
            settle(p.get());
            EXPECT_EQ(rec.frames, shown);
            for (waited = 0; rec.frames == shown && waited < 1000; waited += 16) step();
            EXPECT_GE(waited, 50);
            EXPECT_LE(waited, 66);
            EXPECT_NEAR(*p->last_shown_secs(), 6.0, 0.04);
        }
        p->stop();
        p.reset();
        settle(nullptr);
    }
}

TEST_F(SampleBufferTest, PauseResumeAndSeekRebaseWithoutJumps) {
    auto p = make(sync_clip());
    output->set_latency(0.03);
    settle(p.get());
    play(p.get(), 1000ms);
    p->pause();
    const double paused = p->clock().time();
    now += 5s;  // paused: nothing moves
    settle(p.get());
    EXPECT_EQ(p->clock().time(), paused);

    p->resume();
    EXPECT_EQ(p->clock().time(), paused);  // no jump either way on resuming
    double last = paused;
    for (int i = 0; i < 30; ++i) {
        play(p.get(), 16ms);
        EXPECT_GE(p->clock().time(), last);
        EXPECT_LE(p->clock().time() - last, 0.016 + 1e-9);  // never faster than the sound
        last = p->clock().time();
    }
    EXPECT_NEAR(p->clock().time(), p->feeder().reading(now).seconds, 1e-9);

    p->perform_seek(9.0, SeekSource::Scrub, std::nullopt);
    settle(p.get());
    EXPECT_NEAR(p->clock().time(), 9.0, 1e-9);  // anchored, held a latency for the sound
    play(p.get(), 16ms);
    EXPECT_NEAR(p->clock().time(), 9.0, 1e-9);
    play(p.get(), 32ms);
    EXPECT_NEAR(p->clock().time(), 9.0 + 0.048 - 0.03, 1e-9);
    EXPECT_GT(p->feeder().ring_frame(), 9 * 48000);  // the ring placed from the anchor on
}

}  // namespace
}  // namespace kz::playback

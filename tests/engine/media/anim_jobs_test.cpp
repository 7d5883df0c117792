// Decode and stream jobs as the shell drives them: a motion photo pair on disk (PIC.jpg + PIC.mov) whose
// clip is streamed by a stand-in reader the test feeds chunk by chunk, and an animated GIF item whose
// decode the test can hold back. Results that arrive stale are dropped; what users asked for and could
// not get is told once.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../pipeline_fixture.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

namespace fs = std::filesystem;
namespace motion = decode::ffmpeg::motion;
using decode::AnimKind;
using decode::animation::Animation;
using std::chrono::milliseconds;
using Code = CoreEffect::Code;

motion::MotionChunk header() { return {motion::MotionChunk::Header{motion::kMotionLabel, 2, 2, {}}}; }
motion::MotionChunk frame(std::uint8_t mark) {
    return {motion::MotionChunk::Frame{decode::PixelBuffer(16, mark), milliseconds(100), 2, 2}};
}
motion::MotionChunk done(std::uint32_t loops, bool truncated = false) {
    return {motion::MotionChunk::Done{loops, truncated}};
}
motion::MotionChunk failed(std::string text) { return {motion::MotionChunk::Failed{std::move(text)}}; }

class AnimJobs : public testing::PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        std::string pattern = (fs::temp_directory_path() / "kz-anim-jobs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const auto* n : {"PIC.jpg", "PIC.mov", "other.jpg"}) std::ofstream(root_ / n) << "x";
        core->rebuild_playlist(
            std::make_shared<const source::FsSource>(std::vector<fs::path>{root_ / "PIC.jpg", root_ / "other.jpg"}),
            root_, root_, false, 0);
        ASSERT_TRUE(pump_until([&] { return core->settled() && !core->work_pending(); }));
        // The pair's clip is known once its folder has been listed on a worker.
        const auto listed_by = Clock::now() + std::chrono::seconds(20);
        while (!core->live_motion_path(0) && Clock::now() < listed_by) {
            std::this_thread::sleep_for(milliseconds(1));
            core->poll_companion_listings();
        }
        ASSERT_TRUE(core->live_motion_path(0));
        // The stand-in reader passes on what the test feeds until the feed ends or the job is cancelled.
        core->media.motion_stream_fn = [this](const fs::path& path, std::uint32_t side, const std::atomic<bool>& cancel,
                                              const motion::MotionSink& sink) {
            streamed_path = path;
            max_side = side;
            started = true;
            while (!(cancelled = cancel.load())) {
                auto chunk = feed_rx.recv_for(milliseconds(5));
                if (!chunk) {
                    if (chunk.error() == RecvTimeoutError::Disconnected) return;
                    continue;
                }
                sink(std::move(*chunk));
            }
        };
        t = core->now();
    }
    void TearDown() override {
        feed_tx = {};
        // The engine's stream worker may still be in the stand-in reader, which reads this fixture's
        // members: the engine and its workers go before they do.
        release();
        core.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void tick() { core->handle(CoreEvent{CoreEvent::Tick{t}}); }
    void tick_at(milliseconds after) {
        t += after;
        tick();
    }
    void act(Action a) {
        core->input.event_time = t;
        core->dispatch_action(a);
    }
    void send(motion::MotionChunk c) { ASSERT_TRUE(feed_tx.send(std::move(c))); }
    // Ticks without moving time until `done` holds (the worker runs on its own thread).
    bool tick_until(const std::function<bool()>& done) {
        const auto give_up = Clock::now() + std::chrono::seconds(20);
        while (!done() && Clock::now() < give_up) {
            tick();
            if (!done()) std::this_thread::sleep_for(milliseconds(1));
        }
        return done();
    }
    std::size_t count(Code c) const {
        const auto codes = core->effects.codes();
        return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), c));
    }
    const CoreEffect::StartLiveAudio* start_audio() const {
        for (const auto& e : core->effects.items())
            if (auto s = e.get_if<CoreEffect::StartLiveAudio>()) return s;
        return nullptr;
    }
    std::string toast() const { return core->panels.toast ? core->panels.toast->text : ""; }

    fs::path root_;
    Sender<motion::MotionChunk> feed_tx;
    Receiver<motion::MotionChunk> feed_rx;
    std::optional<fs::path> streamed_path;
    std::uint32_t max_side = 0;
    std::atomic<bool> started{false};
    std::atomic<bool> cancelled{false};  // the reader left because its job was cancelled
    Instant t;

public:
    AnimJobs() { std::tie(feed_tx, feed_rx) = channel<motion::MotionChunk>(); }
};

TEST_F(AnimJobs, AStreamPlaysFromItsFirstFrameAndEndsWithTheStill) {
    core->effects.clear();
    act(Action::PlayPause);
    ASSERT_TRUE(core->media.anim_stream);
    EXPECT_EQ(core->media.hint_item, 0u);
    send(header());
    send(frame(10));
    ASSERT_TRUE(tick_until([&] { return core->media.playback.has_value(); }));
    EXPECT_EQ(streamed_path, root_ / "PIC.mov");
    EXPECT_EQ(max_side, 1440u);  // the 1920 x 1080 surface is larger
    EXPECT_EQ(renderer->shown->first_byte, 10);
    ASSERT_TRUE(start_audio());
    EXPECT_EQ(start_audio()->path, root_ / "PIC.mov");
    EXPECT_EQ(start_audio()->start_secs, 0.0);
    EXPECT_FALSE(core->media.playback->complete);

    send(frame(11));
    send(frame(12));
    ASSERT_TRUE(tick_until([&] { return core->media.playback->frame_count() == 3; }));
    send(done(1));
    ASSERT_TRUE(tick_until([&] { return !core->media.anim_stream; }));
    EXPECT_TRUE(core->media.playback->complete);
    tick_at(milliseconds(100));
    EXPECT_EQ(renderer->shown->first_byte, 11);
    tick_at(milliseconds(100));
    EXPECT_EQ(renderer->shown->first_byte, 12);
    EXPECT_TRUE(core->media.playback->finished);
    core->effects.clear();
    tick_at(milliseconds(450));
    EXPECT_FALSE(core->media.playback);
    EXPECT_EQ(count(Code::StopLiveAudio), 1u);
    EXPECT_EQ(renderer->shown->first_byte, 0);  // the still
}

// P pressed while the photo's folder is still being listed for its clip (on a worker): the clip plays
// once the listing is in; moving on first forgets the press.
TEST_F(AnimJobs, PlayPressedBeforeTheFolderIsListedPlaysOnceItIsIn) {
    for (const bool moved_on : {false, true}) {
        SCOPED_TRACE(moved_on ? "moved on first" : "stayed");
        core->media.live_motion_paths.clear();
        core->media.companion_folders.clear();
        std::atomic<bool> release{false};
        core->media.companion_folders.list_fn = [&](const fs::path& where) {
            while (!release.load()) std::this_thread::sleep_for(milliseconds(1));
            return list_folder_clips(where);
        };
        act(Action::PlayPause);
        EXPECT_FALSE(core->media.anim_stream) << "not known yet";
        EXPECT_EQ(core->media.play_when_listed, 0u);
        if (moved_on) core->stop_playback();
        release = true;
        ASSERT_TRUE(tick_until([&] { return !core->media.companion_folders.listing(); }));
        EXPECT_EQ(core->media.anim_stream.has_value(), !moved_on);
        if (!moved_on) EXPECT_EQ(core->media.anim_stream->intent.code, AnimIntent::Code::Play);
        core->stop_playback();
        core->media.companion_folders.list_fn = nullptr;
    }
}

TEST_F(AnimJobs, AFailureAfterPlaybackStartedPlaysTheFramesOnceQuietly) {
    act(Action::PlayPause);
    send(header());
    send(frame(10));
    send(frame(11));
    ASSERT_TRUE(tick_until([&] { return core->media.playback && core->media.playback->frame_count() == 2; }));
    ::testing::internal::CaptureStderr();
    send(failed("bad packet"));
    ASSERT_TRUE(tick_until([&] { return !core->media.anim_stream; }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    tick_at(milliseconds(100));
    EXPECT_TRUE(core->media.playback->finished);
    EXPECT_EQ(toast(), "");
}

TEST_F(AnimJobs, MutedMotionNeverStartsItsSound) {
    core->prefs.settings.mute_live_audio = true;
    core->effects.clear();
    act(Action::PlayPause);
    send(header());
    send(frame(10));
    ASSERT_TRUE(tick_until([&] { return core->media.playback.has_value(); }));
    EXPECT_FALSE(start_audio());
    EXPECT_GE(count(Code::StopLiveAudio), 1u);
}

TEST_F(AnimJobs, APrepareFailureIsOnlyWrittenToStderr) {
    tick_at(milliseconds(100));
    EXPECT_FALSE(core->media.anim_stream);  // not before 250 ms after the present
    tick_at(milliseconds(150));
    ASSERT_TRUE(core->media.anim_stream);
    EXPECT_TRUE(core->media.anim_stream->intent.is_prepare());
    ::testing::internal::CaptureStderr();
    send(failed("no video track"));
    ASSERT_TRUE(tick_until([&] { return !core->media.anim_stream; }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "motion photo stream failed: no video track\n");
    EXPECT_EQ(toast(), "");
    EXPECT_FALSE(core->media.playback);
}

TEST_F(AnimJobs, APreparedStreamPlaysAtOnceOnPlay) {
    tick_at(milliseconds(250));
    ASSERT_TRUE(core->media.anim_stream);
    send(header());
    send(frame(10));
    send(frame(11));
    send(done(0));
    ASSERT_TRUE(tick_until([&] { return core->media.prepared.has_value(); }));
    EXPECT_FALSE(core->media.playback);
    act(Action::PlayPause);
    ASSERT_TRUE(core->media.playback);
    EXPECT_TRUE(core->media.playback->playing);
    EXPECT_EQ(core->media.playback->anim.kind, AnimKind::LivePhoto);
    EXPECT_EQ(renderer->shown->first_byte, 10);
}

TEST_F(AnimJobs, DoneWithoutFramesInstallsNothingAndSaysNothing) {
    act(Action::PlayPause);
    send(header());
    send(done(1));
    ASSERT_TRUE(tick_until([&] { return !core->media.anim_stream; }));
    EXPECT_FALSE(core->media.playback);
    EXPECT_FALSE(core->media.prepared);
    EXPECT_EQ(toast(), "");
}

TEST_F(AnimJobs, AVanishedWorkerBeforeAnyFrameIsToldOnce) {
    act(Action::PlayPause);
    send(header());
    ::testing::internal::CaptureStderr();
    feed_tx = {};  // the reader ends without Done or Failed
    ASSERT_TRUE(tick_until([&] { return !core->media.anim_stream; }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "motion photo stream failed: motion photo stream worker vanished\n");
    EXPECT_EQ(toast(), "Can't play this animation");
}

TEST_F(AnimJobs, NavigationCancelsTheStreamAndDropsItsFrames) {
    act(Action::PlayPause);
    send(header());
    ASSERT_TRUE(tick_until([&] { return started && core->media.anim_stream->header.has_value(); }));
    core->input.event_time = t;
    core->handle(CoreEvent{CoreEvent::KeyDown{false, false, false, false, false, KzKey::Space}});
    EXPECT_FALSE(core->media.anim_stream);
    EXPECT_TRUE(tick_until([&] { return cancelled.load(); }));
    (void)feed_tx.send(frame(10));
    tick_at(milliseconds(10));
    EXPECT_FALSE(core->media.playback);
}

// The full decode of an animated image, held back by the test until released.
class AnimDecodeJobs : public AnimJobs {
protected:
    void SetUp() override {
        AnimJobs::SetUp();
        core->media.anim_decode_fn = [this](const auto&, const auto&, std::size_t, const auto&,
                                            const std::atomic<bool>&) -> decode::DecodeResult<Animation> {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return open; });
            if (fail_with) return decode::fail(*fail_with);
            Animation a;
            a.frames.push_back({decode::PixelBuffer(16, 50), milliseconds(100), 2, 2});
            a.frames.push_back({decode::PixelBuffer(16, 51), milliseconds(100), 2, 2});
            return a;
        };
        core->input.event_time = t;
        core->handle(CoreEvent{CoreEvent::KeyDown{false, false, false, false, false, KzKey::Space}});
        core->handle(CoreEvent{CoreEvent::KeyUp{KzKey::Space}});
        ASSERT_TRUE(pump_until([&] { return core->settled() && core->content.displayed == 1u && !core->work_pending(); }));
        core->pipeline.photo_meta[1].animation = AnimKind::Gif;
    }
    void TearDown() override {
        release_decode();
        AnimJobs::TearDown();
    }
    void release_decode() {
        {
            std::lock_guard lock(mu);
            open = true;
        }
        cv.notify_all();
    }
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::optional<std::string> fail_with;
};

TEST_F(AnimDecodeJobs, PlayDuringThePrepareDecodePlaysWhenItLands) {
    tick_at(milliseconds(250));
    ASSERT_TRUE(core->media.anim_decode);
    EXPECT_TRUE(core->media.anim_decode->intent.is_prepare());
    act(Action::PlayPause);
    EXPECT_EQ(core->media.anim_decode->intent.code, AnimIntent::Code::Play);
    release_decode();
    ASSERT_TRUE(tick_until([&] { return core->media.playback.has_value(); }));
    EXPECT_TRUE(core->media.playback->playing);
    EXPECT_EQ(renderer->shown->first_byte, 50);
}

TEST_F(AnimDecodeJobs, AResultFromBeforeARingRebuildIsDropped) {
    act(Action::PlayPause);
    ASSERT_TRUE(core->media.anim_decode);
    core->input.event_time = t;
    core->resize(1280, 720, 1.0f);
    tick_at(milliseconds(200));  // the deferred rebuild: a new decode epoch
    release_decode();
    ASSERT_TRUE(tick_until([&] { return !core->media.anim_decode; }));
    EXPECT_FALSE(core->media.playback);
    EXPECT_FALSE(core->media.prepared);
}

TEST_F(AnimDecodeJobs, AFailedPlayIsToldAndAFailedPrepareIsNot) {
    fail_with = "bad frame";
    release_decode();
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "play" : "prepare");
        core->panels.toast.reset();
        ::testing::internal::CaptureStderr();
        if (asked)
            act(Action::PlayPause);
        else
            tick_at(milliseconds(250));
        ASSERT_TRUE(core->media.anim_decode);
        ASSERT_TRUE(tick_until([&] { return !core->media.anim_decode; }));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "animation decode failed for item 1: corrupt image: bad frame\n");
        EXPECT_EQ(toast(), asked ? "Can't play this animation" : "");
    }
}

// The reader of a clip streamed ahead sends its first frames and then waits at the gate: until play
// opens it (the rest follows), or the stream is dropped (closed, or its cancel flag raised at exit),
// when it stops.
TEST(MotionGate, HoldsTheReaderAfterItsFirstFramesUntilOpenedOrStopped) {
    const struct {
        const char* what;
        std::size_t frame_limit;
        std::uint64_t byte_limit;
        std::uint64_t frame_bytes;
        std::size_t through;  // frames sent before the reader waits
    } cases[] = {
        {"the frame limit", 3, 1000, 10, 3},
        {"a fourth frame would pass the byte limit", 10, 35, 10, 3},
        {"a first frame larger than the byte limit still comes", 10, 5, 10, 1},
    };
    enum class Then { Open, Close, Cancel };
    for (const auto& c : cases) {
        for (const Then then : {Then::Open, Then::Close, Then::Cancel}) {
            SCOPED_TRACE(std::string(c.what) + (then == Then::Open ? ", opened" : then == Then::Close ? ", closed" : ", cancelled"));
            MotionGate gate(c.frame_limit, c.byte_limit);
            std::atomic<bool> cancel{false};
            std::atomic<bool> stopped{false};
            constexpr std::size_t kClipFrames = 40;
            std::thread reader([&] {
                for (std::size_t i = 0; i < kClipFrames; ++i) {
                    if (!gate.after_frame(c.frame_bytes, cancel)) {
                        stopped = true;
                        return;
                    }
                }
            });
            const auto give_up = Clock::now() + std::chrono::seconds(10);
            while (!gate.waiting() && Clock::now() < give_up) std::this_thread::sleep_for(milliseconds(1));
            std::this_thread::sleep_for(milliseconds(20));  // a reader that did not wait would be far past now
            EXPECT_TRUE(gate.waiting());
            EXPECT_EQ(gate.frames_sent(), c.through);
            switch (then) {
                case Then::Open: gate.open(); break;
                case Then::Close: gate.close(); break;
                case Then::Cancel: cancel = true; break;
            }
            reader.join();
            EXPECT_EQ(stopped.load(), then != Then::Open);
            EXPECT_EQ(gate.frames_sent(), then == Then::Open ? kClipFrames : c.through);
        }
    }
}

// A clip kept whole is sent as far as the engine grants, and never past its room: the frame that would
// pass the room is refused (the first refusal kept with what it needed), one that would pass only the
// grant waits for a larger grant; neither set holds nothing back.
TEST(MotionGate, SendsAClipAsFarAsGrantedAndRefusesItPastItsRoom) {
    const struct {
        const char* what;
        std::optional<std::uint64_t> room, grant;
        std::size_t through;  // of 10 frames of 10 bytes, before the reader stops or waits
        std::optional<std::uint64_t> need;
    } cases[] = {
        {"neither set", std::nullopt, std::nullopt, 10, std::nullopt},
        {"the room ends on a frame", 30, std::nullopt, 3, 40},
        {"the room ends inside a frame", 35, std::nullopt, 3, 40},
        {"a first frame larger than the room", 5, std::nullopt, 0, 10},
        {"room for the whole clip", 100, 100, 10, std::nullopt},
        {"granted less than the room: waits", 100, 25, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MotionGate gate(kPreparedMotionFrames, kPreparedMotionBytes);
        gate.open();
        if (c.room) gate.set_room(*c.room);
        if (c.grant) gate.set_grant(*c.grant);
        std::atomic<bool> cancel{false};
        std::atomic<std::size_t> through{0};
        std::atomic<bool> stopped{false};
        std::thread reader([&] {
            for (int i = 0; i < 10; ++i) {
                if (!gate.admit(10, cancel)) {
                    stopped = true;
                    return;
                }
                (void)gate.after_frame(10, cancel);  // a cancel shows at the next admit
                ++through;
            }
        });
        // Wait for the reader to reach where it should stop or wait (a loaded machine may start it late),
        // then give it time to go past that point if nothing held it back.
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (through.load() < c.through && !stopped.load() && Clock::now() < give_up)
            std::this_thread::sleep_for(milliseconds(1));
        while (c.need && !stopped.load() && Clock::now() < give_up) std::this_thread::sleep_for(milliseconds(1));
        std::this_thread::sleep_for(milliseconds(30));
        EXPECT_EQ(through.load(), c.through);
        const auto refused = gate.refusal();
        EXPECT_EQ(refused.has_value(), c.need.has_value());
        if (refused && c.need) {
            EXPECT_EQ(refused->need, *c.need);
            EXPECT_EQ(refused->room, *c.room);
        }
        gate.set_grant(UINT64_MAX);  // a waiting reader goes on to the room
        reader.join();
        EXPECT_EQ(stopped.load(), c.need.has_value());
        if (!c.need) EXPECT_EQ(through.load(), 10u);
    }
}

}  // namespace
}  // namespace kz::engine

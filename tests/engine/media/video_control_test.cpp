// The engine's video control with a scripted producer and the recording renderer: the path each item
// takes, play/pause, seeks and steps, the per-tick driving of a core session with its audio effects,
// progress texts and the position memory. Time is the tick's instant, chosen by the test.

#include <gtest/gtest.h>

#include <deque>

#include "../pipeline_fixture.h"
#include "scripted_producer.h"
#include "decode/ffmpeg/video_decoder.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedProducer;
using Code = CoreEffect::Code;

// The test stands in for the producer. Starting a video only queues a job in `jobs`; play() wraps
// the newest job's ends in a ScriptedProducer, and what that sends is taken up by the core at the
// next tick. All times are offsets from `t`.
class VideoControl : public testing::PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        // Jobs are collected instead of run, so no decoder starts and a test can count the starts
        // and inspect what each was given.
        core->media.videos.producers.start_fn = [this](VideoProducerJob job) { jobs.push_back(std::move(job)); };
        t = core->now();
    }

    // Items on disk under /videos (the files need not exist: the producer is scripted).
    void open_files(std::vector<std::string> names, std::uint32_t w = 1920, std::uint32_t h = 1080) {
        std::vector<std::filesystem::path> paths;
        for (const auto& n : names) paths.push_back("/videos/" + n);
        install(std::make_shared<const source::FsSource>(std::move(paths)), names.size(), w, h);
    }
    // Entries of an archive: names, no paths.
    void open_entries(std::vector<std::string> names) {
        // Three bytes per entry are enough, since the entries are never decoded here: the tests
        // look only at which path is chosen.
        std::vector<testing::MemSource::Item> items;
        for (const auto& n : names) items.push_back({n, {1, 2, 3}});
        install(std::make_shared<const testing::MemSource>(std::move(items)), names.size(), 1920, 1080);
    }
    // Puts a new playlist on screen with item 0 displayed, without going through the open command.
    // It can be called repeatedly in one test; the loops below stop the running video before they
    // install the next list.
    void install(source::SharedSource source, std::size_t n, std::uint32_t w, std::uint32_t h) {
        core->content.source = std::move(source);
        core->content.playlist = Playlist(n, 0).with_cursor(0);
        core->invalidate_content();
        core->resize(w, h, 1.0f);
        core->rebuild_ring(false);
        // The ring has just been rebuilt by hand, so the time set for another rebuild is dropped
        // and does not fall into the test's own ticks.
        core->time.ring_rebuild_at.reset();
        core->content.displayed = core->content.nav_target = 0;
    }

    // Sets the instant that directly called actions go by. tick() carries its instant in the event
    // instead, so a test that mixes both must set each.
    void at(Duration d) { core->input.event_time = t + d; }
    void tick(Duration d) { core->handle(CoreEvent{CoreEvent::Tick{t + d}}); }

    // Starts the displayed item as the play key does and takes its scripted producer.
    ScriptedProducer& play(Duration when = 0ms) {
        at(when);
        core->dispatch_action(Action::PlayPause);
        EXPECT_FALSE(jobs.empty());
        // The ends are moved out of the job, so a job can be taken only once; the next play()
        // relies on a newer job being at the back.
        producers.emplace_back(std::move(jobs.back().ends));
        producers.back().session = jobs.back().session;
        return producers.back();
    }
    // Facts, then two frames 40 ms apart from `from`: playing after the tick at `when`.
    ScriptedProducer& play_session(Duration from = 0ms, Duration duration = 60s, bool audio = false,
                                   Duration when = 0ms) {
        // Two ticks at the same instant are needed: the first takes the facts and hands out the
        // credits, the second takes the frames sent on them. The frame at `from` is then on screen
        // and the other is due 40 ms later.
        auto& p = play(when);
        p.facts(duration, audio);
        tick(when);
        p.frame(from, 1);
        p.frame(from + 40ms, 2);
        tick(when);
        return p;
    }

    // Valid only while a core session is up: there must be a video, and for one played by the
    // shell session() is null.
    ActiveVideoBackend::Session& session() { return *core->media.video->session(); }

    // Lists the sound commands in the order queued and leaves the queue as it is. Tests clear the
    // effects themselves where the stretch they look at begins.
    std::vector<Code> audio_effects() {
        std::vector<Code> out;
        for (const auto& e : core->effects.items()) {
            const Code c = e.code();
            if (c == Code::StartVideoAudio || c == Code::PauseVideoAudio || c == Code::ResumeVideoAudio ||
                c == Code::SeekVideoAudio || c == Code::StopVideoAudio)
                out.push_back(c);
        }
        return out;
    }
    std::vector<Duration> audio_seeks() {
        std::vector<Duration> out;
        for (const auto& e : core->effects.items())
            if (auto s = e.get_if<CoreEffect::SeekVideoAudio>()) out.push_back(s->position);
        return out;
    }
    // Returns copies of the matching effects, so the result stays usable after the effect queue is
    // cleared.
    template <class T>
    std::vector<T> effects_of() {
        std::vector<T> out;
        for (const auto& e : core->effects.items())
            if (auto x = e.template get_if<T>()) out.push_back(*x);
        return out;
    }

    Instant t;
    std::vector<VideoProducerJob> jobs;
    // A deque, because play() returns a reference to its last element: adding another producer at
    // the end leaves earlier references valid, which a vector would not.
    std::deque<ScriptedProducer> producers;
};

TEST_F(VideoControl, TheContainerChoosesThePath) {
    // Session is decoded by the core through a producer job, File is handed to the shell by path,
    // and SampleBuffer is handed to it by its own effect. Nothing means that a shell player is set
    // up but no command goes out yet.
    enum Path { Session, File, SampleBuffer, Nothing };
    const struct {
        const char* name;
        bool on_disk;
        bool sample_buffer;
        Path path;
    } cases[] = {
        {"clip.MKV", true, false, Session},  // the extension in any case
        {"clip.webm", true, false, Session},
        {"clip.m2ts", true, false, Session},
        {"clip.wmv", true, true, Session},
        {"clip.mkv", true, true, SampleBuffer},
        {"clip.mkv", false, true, Session},  // inside a ZIP
        {"clip.mp4", true, true, File},
        {"clip.MOV", true, false, File},
        {"clip", true, false, File},         // no extension
        {"clip.xyz", true, false, File},     // one that names no container
        {"clip.mp4", false, false, Nothing},  // the shell's player gets an entry's bytes from its read
    };
    // Of the cases with the sample buffer on, only the .mkv on disk takes it: .wmv stays with the
    // core, .mp4 stays a file for the shell, and the .mkv in an archive falls back to a core
    // session.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.on_disk ? " on disk" : " in an archive"));
        jobs.clear();
        c.on_disk ? open_files({c.name}) : open_entries({c.name});
        core->media.sample_buffer = c.sample_buffer;
        core->effects.clear();
        at(0ms);
        core->video_play_pause(0);
        ASSERT_TRUE(core->media.video);
        const auto id = core->media.video->session_id();
        const auto played = effects_of<CoreEffect::PlayVideo>();
        const auto buffered = effects_of<CoreEffect::PlaySampleBuffer>();
        switch (c.path) {
            case Session:
                EXPECT_TRUE(core->media.video->session());
                ASSERT_EQ(jobs.size(), 1u);
                // The job, or the effect in the other branches, must carry the id of the video
                // just made, as later reports are matched by it.
                EXPECT_EQ(jobs[0].session, id);
                EXPECT_EQ(jobs[0].path.has_value(), c.on_disk);
                EXPECT_EQ(jobs[0].video_input->get().has_value(), c.on_disk) << "an entry's input comes from its read";
                EXPECT_TRUE(played.empty() && buffered.empty());
                break;
            case File:
                ASSERT_EQ(played.size(), 1u);
                EXPECT_EQ(played[0].path, std::string("/videos/") + c.name);
                EXPECT_EQ(played[0].session, id);
                EXPECT_TRUE(jobs.empty());
                break;
            case SampleBuffer:
                ASSERT_EQ(buffered.size(), 1u);
                EXPECT_EQ(buffered[0].session, id);
                EXPECT_TRUE(jobs.empty());
                break;
            case Nothing:
                // The video exists although nothing was sent for it, so the item already counts as
                // the one being played.
                EXPECT_TRUE(core->media.video->native());
                EXPECT_TRUE(played.empty() && buffered.empty() && jobs.empty());
                break;
        }
        // Ends the case's video, so that the next play command starts a new one and is not taken
        // as a pause of this one.
        core->stop_video();
    }
}

// A shell player is charged the most it may hold until it says what its pictures hold (the sample-buffer
// path does once its decoder is planned); then that, until it stops. Reports for another session, or of
// nothing, change nothing.
TEST_F(VideoControl, AShellPlayerIsChargedWhatItSaysItsPicturesHold) {
    open_files({"clip.mkv"});
    core->media.sample_buffer = true;
    at(0ms);
    core->video_play_pause(0);
    ASSERT_TRUE(core->media.video && core->media.video->native());
    const auto id = core->media.video->session_id();
    EXPECT_EQ(core->media.video_bytes_counted, decode::ffmpeg::kShellPlayerBytes);
    // Two reports that must be ignored: one carries an id that is not this session's, the other
    // has the right id but zero bytes. The full charge stands after both.
    core->native_video_memory(id + 1, 1000);
    core->native_video_memory(id, 0);
    EXPECT_EQ(core->media.video_bytes_counted, decode::ffmpeg::kShellPlayerBytes);
    core->native_video_memory(id, 123'456'789);
    EXPECT_EQ(core->media.video_bytes_counted, 123'456'789u);
    // The charge also has to reach the ring, whose budget is shared with pictures. Only a lower
    // bound is checked there; the exact figure is the one above.
    EXPECT_GE(core->pipeline.ring.external_bytes(), 123'456'789u);
    core->stop_video();
    EXPECT_EQ(core->media.video_bytes_counted, 0u);
}

// Half-float RGBA takes 8 bytes a pixel. In Fit mode that is 2560 x 1440 x 8 = 29,491,200; in the
// other modes the surface has no say, and 536,870,912 bytes are room for 67,108,864 pixels.
TEST_F(VideoControl, TheExpectedFrameSizeFollowsTheScaleMode) {
    const struct {
        render::ScaleMode mode;
        std::uint32_t w, h;
        std::uint64_t frame_bytes;
        std::optional<decode::FitBox> fit;
    } cases[] = {
        // The most the producer may send before its facts say: half-float RGBA of the decoders' largest
        // picture (the video's size is not known here), or of the fit box.
        {render::ScaleMode::Fill, 2560, 1440, 536'870'912, std::nullopt},
        {render::ScaleMode::Original, 2560, 1440, 536'870'912, std::nullopt},
        {render::ScaleMode::Fit, 2560, 1440, 29'491'200, decode::FitBox{2560, 1440}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        jobs.clear();
        open_files({"a.mkv"}, c.w, c.h);
        // The mode has to be set before the start, because the fit box is put into the job when
        // the job is made.
        core->view.scale_mode = c.mode;
        core->video_play_pause(0);
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(session().session.frame_bytes(), c.frame_bytes);
        EXPECT_EQ(jobs[0].fit.has_value(), c.fit.has_value());
        if (c.fit) EXPECT_EQ(jobs[0].fit->max_width, c.fit->max_width);
        if (c.fit) EXPECT_EQ(jobs[0].fit->max_height, c.fit->max_height);
        EXPECT_TRUE(jobs[0].planar) << "planar frames with a renderer";
        EXPECT_TRUE(jobs[0].p010);
        core->stop_video();
    }
}

TEST_F(VideoControl, PlayPauseWaitsWhileOpeningAndStartsAnewAfterAFailure) {
    open_files({"a.mkv"});
    auto& p = play();
    const auto first = core->media.video->session_id();
    core->effects.clear();
    // Checks only that the press neither starts a second session nor touches the sound. That it is
    // remembered for when the session has opened is covered by the test of what was asked last.
    core->dispatch_action(Action::PlayPause);
    EXPECT_EQ(core->media.video->session_id(), first) << "opening: nothing";
    EXPECT_TRUE(audio_effects().empty());

    // The failure waits in the channel until the tick takes it. That tick removes the video and
    // stops the sound, although no facts had arrived to say that there was any.
    p.failed("unsupported codec");
    tick(10ms);
    EXPECT_FALSE(core->media.video);
    EXPECT_EQ(audio_effects(), std::vector<Code>{Code::StopVideoAudio});
    EXPECT_EQ(core->current_decode_error(), "unsupported codec") << "the card says why, as a picture's does";
    core->effects.clear();
    tick(20ms);
    EXPECT_TRUE(audio_effects().empty()) << "reported once";

    play(30ms);
    // Ids rise from one start to the next, so a late report for the failed session cannot match
    // the new one.
    EXPECT_GT(core->media.video->session_id(), first);
}

TEST_F(VideoControl, PlayPauseOfACoreSessionFreezesTheClockAndHoldsTheAudio) {
    open_files({"a.mkv"});
    play_session(0ms, 60s, true, 0ms);
    tick(1s);  // the audio's grace second is over
    ASSERT_EQ(session().session.state(), VideoPlayState::Playing);
    core->effects.clear();
    at(1500ms);
    core->dispatch_action(Action::PlayPause);
    EXPECT_EQ(session().session.state(), VideoPlayState::Paused);
    EXPECT_EQ(audio_effects(), std::vector<Code>{Code::PauseVideoAudio});
    // The clock is read at two instants 7.5 s apart and must give the same position. After the
    // resume at 9 s, the reading at 10 s is one second on: the time spent paused is not counted.
    const Duration paused_at = session().session.clock().position(t + 1500ms);
    EXPECT_EQ(session().session.clock().position(t + 9s), paused_at);
    core->effects.clear();
    at(9s);
    core->dispatch_action(Action::PlayPause);
    EXPECT_EQ(session().session.state(), VideoPlayState::Playing);
    EXPECT_EQ(audio_effects(), std::vector<Code>{Code::ResumeVideoAudio});
    EXPECT_EQ(session().session.clock().position(t + 10s), paused_at + 1s);
}

// P goes from what was asked last while a core session opens, seeks or fills again after a stall: the
// press is kept, the session stands paused on its first frame or plays on from it as last asked, and its
// sound plays only while the picture does.
TEST_F(VideoControl, PlayPauseOfASessionGoesFromWhatWasAskedUntilItGetsThere) {
    using S = VideoPlayState;
    // A step: P, frames for the credits out (two ticks 100 ms apart), a seek 2 s on, or ticks without
    // frames until the queue has run dry; then the state the session is in.
    enum class Do { Press, Frames, Seek, RunDry };
    // `then` is the state straight after the step. A press during Opening, Seeking or Buffering
    // leaves that state as it is, and its effect shows only at the next Frames step.
    struct Step {
        Do what;
        S then;
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"pressed while it opens", {{Do::Press, S::Opening}, {Do::Frames, S::Paused}, {Do::Press, S::Playing}}},
        {"pressed twice while it opens",
         {{Do::Press, S::Opening}, {Do::Press, S::Opening}, {Do::Frames, S::Playing}, {Do::Press, S::Paused}}},
        {"pressed while it seeks",
         {{Do::Frames, S::Playing}, {Do::Seek, S::Seeking}, {Do::Press, S::Seeking}, {Do::Frames, S::Paused},
          {Do::Press, S::Playing}}},
        {"pressed while it seeks paused",
         {{Do::Frames, S::Playing}, {Do::Press, S::Paused}, {Do::Seek, S::Seeking}, {Do::Press, S::Seeking},
          {Do::Frames, S::Playing}}},
        {"pressed while it stalls",
         {{Do::Frames, S::Playing}, {Do::RunDry, S::Buffering}, {Do::Press, S::Buffering}, {Do::Frames, S::Paused},
          {Do::Press, S::Playing}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open_files({"a.mkv"});
        core->effects.clear();
        Duration now = 0ms;
        auto& p = play(now);
        p.facts(60s, true);
        core->video_audio_clock({0ms, p.session, 2});  // the shell's sound is ready, made paused
        // Follows the shell's sound across the steps by applying each pause, resume and stop in
        // turn. It begins as false because the sound was reported ready but paused.
        bool sound = false;
        Duration next = 0ms;  // the time of the next frame the producer sends
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = c.steps[i];
            // Time moves on before the step, and Frames adds another 100 ms between its two ticks,
            // so the instants given to the session never repeat or run backwards.
            now += 100ms;
            switch (step.what) {
                case Do::Press:
                    at(now);
                    core->dispatch_action(Action::PlayPause);
                    break;
                case Do::Frames:
                    tick(now);  // the credits go out
                    // The producer can send only on credits, which is why a tick comes first.
                    // fill() returns the time after its last frame, so the next batch goes on
                    // without a gap.
                    next = p.fill(next, 40ms);
                    now += 100ms;
                    tick(now);
                    break;
                case Do::Seek:
                    at(now);
                    core->video_seek(false);
                    ASSERT_TRUE(session().session.pending_target());
                    // After a seek the producer must go on from the target; frames that continued
                    // the old count would lie before it.
                    next = *session().session.pending_target();
                    break;
                case Do::RunDry:
                    // Without frames the queue empties after a few ticks of 400 ms. The limit of
                    // ten makes a session that never stalls fail the state check below instead of
                    // looping for ever.
                    for (int k = 0; k < 10 && session().session.state() != S::Buffering; ++k) tick(now += 400ms);
                    break;
            }
            // Several commands may come out of one step, so they are applied in order and the last
            // one counts.
            for (const Code code : audio_effects()) {
                if (code == Code::ResumeVideoAudio) sound = true;
                if (code == Code::PauseVideoAudio || code == Code::StopVideoAudio) sound = false;
            }
            core->effects.clear();
            // The shell's sound says it is heard while it plays.
            core->video_audio_clock({session().session.playhead(t + now), p.session, std::uint8_t(sound ? 1 : 2)});
            EXPECT_EQ(session().session.state(), step.then);
            // The sound is compared only in the two settled states. While the session opens, seeks
            // or buffers, just the state is checked.
            if (step.then == S::Playing || step.then == S::Paused)
                EXPECT_EQ(sound, step.then == S::Playing) << "the sound follows the picture";
        }
        core->stop_video();
    }
}

TEST_F(VideoControl, ShiftRightOnAShellVideoSeeksTenSecondsWithARisingGeneration) {
    open_files({"a.mp4"});
    core->video_play_pause(0);
    // No shell answers in this test, so the state that it would report is set by hand; the seek
    // keys need a video that has opened.
    core->media.video->native()->state = VideoPlayState::Playing;
    core->effects.clear();
    core->handle(CoreEvent{CoreEvent::KeyDown{false, true, false, false, false, KzKey::Right}});
    // The key stays down through both ticks, 200 ms apart, and repeats: two commands of 10 s,
    // numbered 1 and 2, so the later one can be told from the earlier.
    tick(0ms);
    tick(200ms);
    const auto seeks = effects_of<CoreEffect::SeekVideoBy>();
    ASSERT_EQ(seeks.size(), 2u);
    EXPECT_EQ(seeks[0].offset_ms, 10'000);
    EXPECT_EQ(seeks[0].seek_gen, 1u);
    EXPECT_EQ(seeks[1].seek_gen, 2u);
    core->handle(CoreEvent{CoreEvent::KeyUp{KzKey::Right}});
    // The key-up event names only the arrow key, so shift is released by hand. The seek after it
    // then takes the plain step, 2 s, and its argument `true` makes it go back.
    core->input.modifiers.shift = false;
    core->video_seek(true);
    EXPECT_EQ(effects_of<CoreEffect::SeekVideoBy>().back().offset_ms, -2'000);
}

TEST_F(VideoControl, AForwardStepWhilePlayingPausesShowsTheNextFrameAndSeeksTheAudio) {
    // No subtitles at all, so that their rasterizer's build keeps no loop running.
    core->media.subtitles.selection().always_forced = false;
    open_files({"a.mkv"});
    auto& p = play_session(10s);
    p.frame(10s + 80ms, 3);
    // At 5 ms the frame at 10 s is still on screen, with those at 10.04 s and 10.08 s queued
    // behind it. The step must therefore show byte 2 at 10.04 s, not the newest frame, and the
    // sound is sought to that same time.
    tick(5ms);
    core->effects.clear();
    at(10ms);
    core->dispatch_action(Action::FrameNext);
    EXPECT_EQ(session().session.state(), VideoPlayState::Paused);
    EXPECT_EQ(renderer->shown->first_byte, 2) << "the frame after the one on screen";
    EXPECT_EQ(audio_effects(), (std::vector<Code>{Code::PauseVideoAudio, Code::SeekVideoAudio}));
    EXPECT_EQ(audio_seeks(), std::vector<Duration>{10s + 40ms});
    // Back: a seek 45 ms before, landing paused on the producer's first frame.
    core->effects.clear();
    core->dispatch_action(Action::FramePrev);
    // 10.04 s less 45 ms is 9.995 s, the time of the frame sent below. The step back reaches past
    // one 40 ms frame, as the queue holds only frames that lie ahead.
    EXPECT_EQ(session().session.pending_target(), 10s + 40ms - 45ms);
    EXPECT_EQ(core->video_position(), 10s + 40ms - 45ms) << "the playhead is the pending target";
    // The producer takes the seek command before it sends, so its frame counts as an answer to the
    // seek and not as a leftover from before it.
    p.read();
    p.frame(9s + 995ms, 7);
    tick(100ms);
    EXPECT_EQ(session().session.state(), VideoPlayState::Paused);
    EXPECT_EQ(renderer->shown->first_byte, 7);
    EXPECT_EQ(audio_seeks(), std::vector<Duration>{9s + 995ms});
    core->media.details_probe.reset();  // the item's details probe keeps its own ticks
    EXPECT_FALSE(core->work_pending()) << "paused with nothing pending: the loop may rest";
}

// A video started before its play hint came up (arrived by a held key, whose release lets the hint
// show) gets no hint over its playing picture, on either path.
TEST_F(VideoControl, AVideoStartedBeforeItsHintGetsNone) {
    for (const char* name : {"a.mkv", "a.mp4"}) {
        SCOPED_TRACE(name);
        open_files({name});
        // The counter is read after the item is opened and before it is played, so any hint raised
        // by the two ticks below would show as a difference.
        const auto hints = core->media.play_hint_seq;
        at(0ms);
        core->dispatch_action(Action::PlayPause);
        ASSERT_TRUE(core->media.video.has_value());
        tick(16ms);
        tick(32ms);
        EXPECT_EQ(core->media.play_hint_seq, hints);
        core->stop_video();
    }
}

TEST_F(VideoControl, AForcedSessionHoldsForOneStart) {
    open_files({"a.mp4"});
    // An .mp4 on disk would go to the shell's player. The force names item 0 and is used up by the
    // start, so the second play command takes the usual path again.
    core->media.videos.force_session_item = 0;
    core->video_play_pause(0);
    EXPECT_TRUE(core->media.video->session());
    core->stop_video();
    core->video_play_pause(0);
    EXPECT_TRUE(core->media.video->native());
}

TEST_F(VideoControl, ARememberedStartShowsNothingBeforeItsFrames) {
    open_files({"a.mkv"});
    // Set after opening and before the play key, since the start looks up the remembered place of
    // the item.
    core->media.videos.positions[0] = 95s;
    auto& p = play();
    p.facts(600s, true);
    // This frame is sent before the producer has read the seek, so it belongs to the start of the
    // video and must be skipped even though it is the first to arrive.
    p.frame(0ms, 1);
    tick(0ms);
    EXPECT_FALSE(renderer->shown) << "the frame at 0 is not shown";
    EXPECT_EQ(p.read().seeks, std::vector<Duration>{95s});
    // The sound is opened and paused at once, so it cannot be heard from the beginning while the
    // picture is still on its way to 95 s.
    EXPECT_EQ(audio_effects(), (std::vector<Code>{Code::StartVideoAudio, Code::PauseVideoAudio}));
    core->effects.clear();
    p.frame(95s + 10ms, 5);
    p.frame(95s + 50ms, 6);
    core->video_audio_clock({0ms, p.session, 2});  // the audio is open and paused
    tick(30ms);
    EXPECT_EQ(renderer->shown->first_byte, 5);
    EXPECT_TRUE(audio_seeks().empty()) << "the seek commands have not settled yet";
    tick(60ms);
    // The sound goes to the frame that was really shown, 95.01 s, not to the 95 s remembered; and
    // it is sought before it resumes, so nothing is heard from the old place.
    EXPECT_EQ(audio_seeks(), std::vector<Duration>{95s + 10ms});
    EXPECT_EQ(audio_effects(), (std::vector<Code>{Code::SeekVideoAudio, Code::ResumeVideoAudio}));
}

TEST_F(VideoControl, AHeldSeekKeyKeepsTheAudioPausedAndSeeksItOnceAfterwards) {
    open_files({"a.mkv"});
    auto& p = play_session(0ms, 600s, true);
    core->video_audio_clock({0ms, p.session, 1});
    tick(10ms);
    ASSERT_EQ(session().session.state(), VideoPlayState::Playing);
    core->effects.clear();
    core->handle(CoreEvent{CoreEvent::KeyDown{false, false, false, false, false, KzKey::Right}});
    Duration now = 10ms;
    // Six ticks 50 ms apart with the key down. The producer answers each round from the pending
    // target, so the picture can land and seek again while the key is held.
    for (int i = 0; i < 6; ++i, now += 50ms) {
        p.read();
        p.fill(session().session.pending_target().value_or(0s), 40ms);
        tick(now);
    }
    core->handle(CoreEvent{CoreEvent::KeyUp{KzKey::Right}});
    EXPECT_TRUE(audio_seeks().empty()) << "held: the audio waits";
    // Four more ticks without the key cover 150 ms, enough for the seeks to settle and the sound
    // to be sought.
    for (int i = 0; i < 4; ++i, now += 50ms) tick(now);
    EXPECT_EQ(audio_seeks().size(), 1u);
    const auto codes = audio_effects();
    EXPECT_EQ(codes.front(), Code::PauseVideoAudio);
    // The sound was paused when the hold began and must not be paused again at each repeat; one
    // resume closes the sequence.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), Code::PauseVideoAudio), 1);
    EXPECT_EQ(codes.back(), Code::ResumeVideoAudio);
    EXPECT_GE(p.seeks.size(), 2u) << "the picture seeks at once";
}

TEST_F(VideoControl, AHundredSeekTapsInOneSecondLandOnTheirSumWithOneAudioSeek) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        open_files({paused ? "b.mkv" : "a.mkv"});
        auto& p = play_session(0ms, 600s, true);
        core->video_audio_clock({0ms, p.session, 1});
        tick(10ms);
        ASSERT_EQ(session().session.state(), VideoPlayState::Playing);
        if (paused) {
            at(10ms);
            core->dispatch_action(Action::PlayPause);
        }
        core->effects.clear();
        // Taps 10 ms apart, three right for every two left; the producer answers each seek as it comes,
        // so that many of them land while the burst goes on.
        Duration now = 10ms;
        Duration next = 0ms;
        std::optional<Duration> first;
        for (int i = 0; i < 100; ++i, now += 10ms) {
            // In every five taps three go right and two left, so a burst of 100 has 60 forward and
            // 40 back, a net 20 steps of 2 s.
            const KzKey key = i % 5 < 3 ? KzKey::Right : KzKey::Left;
            core->handle(CoreEvent{CoreEvent::KeyDown{false, false, false, false, false, key}});
            tick(now);
            // The first target already contains one step, so of the net 40 s the remaining 38 s
            // are what the last seek is compared with.
            if (!first) first = session().session.pending_target();
            core->handle(CoreEvent{CoreEvent::KeyUp{key}});
            if (const auto target = session().session.pending_target()) {
                p.read();
                next = p.fill(*target, 40ms);
            }
            // A second tick between taps lets the answer just sent land before the next tap
            // arrives, which is the case where a landing could wrongly release the sound.
            tick(now + 5ms);
        }
        ASSERT_TRUE(first);
        EXPECT_TRUE(audio_seeks().empty()) << "the taps never settled: the audio waits";
        ASSERT_FALSE(p.seeks.empty());
        // 60 steps of 2 s forward and 40 back; while playing, each landing plays on until the next tap.
        const Duration target = p.seeks.back();
        // Paused, the sum is exact. Playing, the picture moves on between landings, but the whole
        // burst lasts one second, so the drift stays within the extra second allowed.
        if (paused)
            EXPECT_EQ(target, *first + 38s);
        else
            EXPECT_TRUE(target >= *first + 38s && target <= *first + 39s) << target.count();

        bool heard = false;
        // Ten rounds of 50 ms with fresh frames each time, so the queue cannot run dry and a hold
        // of the picture can only come from waiting for the sound.
        for (int i = 0; i < 10; ++i, now += 50ms) {
            next = p.fill(next, 40ms);
            tick(now);
            // Once sought, the sound is heard from the landing; the picture waits for it.
            if (!paused && !heard && !audio_seeks().empty()) {
                EXPECT_EQ(core->video_position(), target) << "the picture holds its landing until the sound";
                core->video_audio_clock({target, p.session, 1});
                heard = true;
            }
        }
        EXPECT_EQ(audio_seeks(), std::vector<Duration>{target}) << "one audio seek, to the landing";
        const auto codes = audio_effects();
        // In the paused pass the pause came before the effects were cleared, so none is counted.
        // In the other pass one pause covers all hundred taps.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), Code::PauseVideoAudio), paused ? 0 : 1);
        EXPECT_EQ(codes.back(), paused ? Code::SeekVideoAudio : Code::ResumeVideoAudio);
        // No stall: the picture rests on the landing, or plays on from it.
        if (paused) {
            EXPECT_EQ(session().session.state(), VideoPlayState::Paused);
            EXPECT_EQ(core->video_position(), target);
        } else {
            EXPECT_EQ(session().session.state(), VideoPlayState::Playing);
            // The rounds last 500 ms in all and part of that goes on settling and waiting for the
            // sound, so the picture is well past its landing but less than a second on.
            EXPECT_GT(core->video_position(), target + 200ms);
            EXPECT_LT(core->video_position(), target + 1s);
        }
        core->stop_video();
    }
}

TEST_F(VideoControl, TheAudioFollowsStartStallResumeAndEnd) {
    {
        SCOPED_TRACE("no audio stream: no StartVideoAudio");
        open_files({"a.mkv"});
        play_session(0ms, 60s, false);
        tick(1s);
        const auto codes = audio_effects();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), Code::StartVideoAudio), 0);
        core->stop_video();
    }
    open_files({"b.mkv"});
    core->effects.clear();
    // Two frames only, at 0 and 40 ms, so the ticks up to 500 ms are bound to run out of picture
    // and bring on the stall.
    auto& p = play_session(0ms, 60s, true);
    core->video_audio_clock({0ms, p.session, 1});
    tick(20ms);
    tick(100ms);
    tick(110ms);  // the queue has run dry
    tick(500ms);
    ASSERT_EQ(session().session.state(), VideoPlayState::Buffering);
    p.fill(520ms, 40ms);
    tick(600ms);
    ASSERT_EQ(session().session.state(), VideoPlayState::Playing);
    // Once the producer has said that it is done, an empty queue means the end and not another
    // stall: the ticks at 30 s and 31 s reach Ended.
    p.end();
    tick(30s);
    tick(31s);
    ASSERT_EQ(session().session.state(), VideoPlayState::Ended);
    tick(32s);
    // Start and the first resume belong to the opening, the middle pair to the stall and the
    // refill, and the last pause to the end. The tick at 32 s adds nothing, so the end is reported
    // once.
    EXPECT_EQ(audio_effects(), (std::vector<Code>{Code::StartVideoAudio, Code::ResumeVideoAudio, Code::PauseVideoAudio,
                                                  Code::ResumeVideoAudio, Code::PauseVideoAudio}));
}

TEST_F(VideoControl, AVanishedProducerEndsInItsCardNotAStall) {
    open_files({"a.mkv"});
    auto& p = play_session();
    // The producer goes away without saying that it ended or failed. One tick must notice this and
    // close the video with a message of its own, or the session would buffer for frames that
    // cannot come.
    p.vanish();
    tick(10ms);
    EXPECT_FALSE(core->media.video);
    EXPECT_EQ(core->current_decode_error(), "video decoder stopped unexpectedly");
    EXPECT_FALSE(core->work_pending() && core->media.video);
}

TEST_F(VideoControl, FramesReachTheRendererInTheirOwnLayout) {
    open_files({"a.mkv"});
    auto& p = play();
    p.facts(10s);
    tick(0ms);
    // At 4x2, NV12 has 8 bytes of luma and 4 of chroma. P010 stores two bytes a sample, so the
    // same picture takes 16 and 8; the upload must keep these sizes, with no conversion to RGBA.
    p.send(testing::video_frame(p.session, 0, 0ms, 4, 2, decode::PixelFormat::Nv12, 9));
    p.send(testing::video_frame(p.session, 0, 40ms, 4, 2, decode::PixelFormat::P010, 9));
    renderer->calls.clear();
    tick(0ms);
    tick(40ms);
    std::vector<std::string> uploads;
    for (const auto& c : renderer->calls)
        if (c.starts_with("set_video_planar")) uploads.push_back(c);
    EXPECT_EQ(uploads, (std::vector<std::string>{"set_video_planar(4x2 y=8 uv=4)", "set_video_planar(4x2 y=16 uv=8 p010)"}));
    // The 4x2 picture is twice as wide as high, so fitted into 1920x1080 it fills the width and
    // takes 960 of the height.
    const auto placed = core->video_placement();
    EXPECT_TRUE(placed.valid);
    EXPECT_FLOAT_EQ(placed.width, 1920);
    EXPECT_FLOAT_EQ(placed.height, 960);
    EXPECT_EQ(core->content.presented_epoch, core->content.epoch) << "the item is resolved";
}

TEST_F(VideoControl, PlacementNeedsASurface) {
    core->surface.known.reset();
    EXPECT_FALSE(core->video_placement().valid);
}

// Hours appear only when there are any: 3725 s reads 1:02:05 and 75.4 s reads 1:15. A position
// above zero but under a second shows as 0:01, so that 0:00 stands for the very start.
TEST_F(VideoControl, ProgressTextsAndTheirFraction) {
    const struct {
        Duration position;
        std::optional<Duration> duration;
        const char* text;
        float fraction;
    } cases[] = {
        {75'400ms, 3725s, "1:15/1:02:05", 75.4f / 3725},
        {12s, std::nullopt, "0:12/", 0},
        {300ms, 90s, "0:01/1:30", 0.3f / 90},
        {0ms, 90s, "0:00/1:30", 0},
        {86'399s, 86'400s, "23:59:59/24:00:00", 86'399.0f / 86'400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        open_files({"a.mkv"});
        // A place remembered from the case before, such as 75.4 s, could otherwise make item 0
        // begin with a seek, and the frames sent here would not be the ones shown.
        core->media.videos.positions.clear();
        auto& p = play(0ms);
        p.facts(c.duration);
        tick(0ms);
        p.frame(c.position);
        p.frame(c.position + 40ms);
        tick(0ms);
        ASSERT_EQ(session().session.state(), VideoPlayState::Playing);
        const auto row = core->video_progress_row();
        ASSERT_TRUE(row);
        // An unknown duration is joined as an empty text, which is why its case expects "0:12/"
        // with a fraction of 0.
        EXPECT_EQ(row->position + "/" + row->duration.value_or(""), c.text);
        EXPECT_NEAR(row->fraction, c.fraction, 1e-4);
        EXPECT_EQ(core->media.videos.progress_text, c.text);
        // Scrubbing an unknown duration does nothing.
        core->video_seek_fraction(0.5f);
        // A fraction can be turned into a time only when the duration is known, so a target is
        // pending in just those cases.
        EXPECT_EQ(session().session.pending_target().has_value(), c.duration.has_value());
        core->stop_video();
        EXPECT_FALSE(core->media.videos.progress_text);
    }
}

// The place kept lies 2 s before the one left, so 12 s is stored as 10 s. For a 20 s video only
// stops between 5 s and 15 s are kept: 16 s and 4 s fall outside.
TEST_F(VideoControl, StoppingRemembersWhereTheVideoWasLeft) {
    const struct {
        Duration duration, stop_at;
        std::optional<Duration> remembered;
    } cases[] = {
        {20s, 12s, 10s},
        {20s, 16s, std::nullopt},  // the last 5 s
        {20s, 4s, std::nullopt},   // the first 5 s
        {9s, 6s, std::nullopt},    // 10 s or less: never
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stop_at.count());
        open_files({"a.mkv"});
        core->media.videos.positions[0] = 3s;  // an older memory, replaced or forgotten
        auto& p = play();
        p.facts(c.duration);
        tick(0ms);
        // The older memory of 3 s can make the session open with a seek. Reading it first lets the
        // frames below count as the answer, and the picture lands on `stop_at`.
        p.read();
        p.frame(c.stop_at);
        p.frame(c.stop_at + 40ms);
        tick(0ms);
        ASSERT_EQ(session().session.state(), VideoPlayState::Playing);
        core->stop_video();
        const auto it = core->media.videos.positions.find(0);
        // A missing entry is compared as nullopt, so the cases that keep nothing also prove that
        // the older 3 s was erased and not merely left alone.
        EXPECT_EQ(it == core->media.videos.positions.end() ? std::nullopt : std::optional(it->second), c.remembered);
    }
}

TEST_F(VideoControl, SeekFeedbackFlashesTheLineOrShowsAToast) {
    open_files({"a.mkv"});
    auto& p = play_session(0ms, 90s);
    (void)p;
    core->effects.clear();
    // The toast uses the same rounding as the progress row: 200 ms shows as 0:01 and exactly zero
    // as 0:00.
    core->video_position_feedback(200ms);
    EXPECT_EQ(core->panels.toast->text, "0:01 / 1:30");
    core->video_position_feedback(0ms);
    EXPECT_EQ(core->panels.toast->text, "0:00 / 1:30");

    // The shell draws the info line and the item has facts: the line flashes for 1.8 s instead.
    core->panels.shell_info_line = true;
    // The flash needs both the shell's info line and facts for the item on screen; in the first
    // half neither was set, and the toast was used.
    core->pipeline.current_meta = PhotoMeta{};
    core->panels.toast.reset();
    core->effects.clear();
    at(1s);
    EXPECT_TRUE(core->arm_video_line_flash());
    at(1500ms);
    core->video_position_feedback(5s);
    EXPECT_FALSE(core->panels.toast);
    // The first arming at 1 s would end at 2.8 s. The feedback at 1.5 s moves that to 3.3 s
    // without queueing a second redraw of the panels.
    EXPECT_EQ(core->time.video_flash_until, t + 1500ms + 1800ms) << "the second arming extends it";
    EXPECT_EQ(core->effects.codes(), std::vector<Code>{Code::PanelsChanged}) << "queued once";
}

}  // namespace
}  // namespace kz::engine

// The session audio player on NullOutput with the test's clock and a decoder the test scripts; both of the
// player's queues are drained by hand, so every answer arrives exactly when the test says.
#include "playback/session_audio_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <numeric>

namespace kz::playback {
namespace {

class ManualQueue final : public TaskQueue {
public:
    void post(Task task) override { tasks.push_back(std::move(task)); }
    // Runs tasks, and what they post, until none is left.
    void run_one() {
        Task t = std::move(tasks.front());
        tasks.pop_front();
        t();
    }
    void run_all() {
        while (!tasks.empty()) {
            Task t = std::move(tasks.front());
            tasks.pop_front();
            t();
        }
    }
    std::deque<Task> tasks;
};

// A decoder whose tracks, reads and seeks the test sets.
struct FakeDecoder {
    struct Track {
        std::uint32_t rate = 48'000;
        std::uint32_t channels = 2;
    };
    std::map<std::int64_t, Track> tracks{{1, {}}};
    std::int64_t stream = 1;
    bool open_ok = true;
    // Answers for reads in order; past them, full reads of 0.5, or nothing with `after` when it is set.
    std::deque<std::pair<std::vector<float>, std::uint8_t>> answers;
    std::optional<std::uint8_t> after;
    std::vector<std::uint32_t> asked;
    std::vector<double> seeks;
    bool refuse_tracks = false;
    bool freed = false;

    AudioDecoderOps ops() {
        AudioDecoderOps o;
        o.rate = [this](AudioHandle) { return tracks[stream].rate; };
        o.channels = [this](AudioHandle) { return tracks[stream].channels; };
        o.stream_index = [this](AudioHandle) { return stream; };
        o.read = [this](AudioHandle, std::uint32_t frames) {
            asked.push_back(frames);
            if (answers.empty() && after) return std::vector<float>{};
            if (answers.empty()) return std::vector<float>(std::size_t{frames} * tracks[stream].channels, 0.5f);
            auto a = std::move(answers.front().first);
            return a;
        };
        o.state = [this](AudioHandle) {
            if (answers.empty()) return after.value_or(0);
            const std::uint8_t s = answers.front().second;
            answers.pop_front();
            return s;
        };
        o.seek = [this](AudioHandle, double s) {
            seeks.push_back(s);
            return s < 0 ? 0.0 : s;
        };
        o.set_track = [this](AudioHandle, std::uint64_t s) {
            if (refuse_tracks || !tracks.contains(static_cast<std::int64_t>(s))) return false;
            stream = static_cast<std::int64_t>(s);
            return true;
        };
        o.free = [this](AudioHandle) { freed = true; };
        return o;
    }
};

class SessionAudioPlayerTest : public ::testing::Test {
protected:
    std::shared_ptr<SessionAudioPlayer> make(bool muted = false) {
        auto out = std::make_unique<audio::NullOutput>([this] { return now; }, 512, 0.0);
        output = out.get();
        output->refuse([this](audio::Format f) { return refused(f); });
        SessionAudioDeps deps;
        deps.output = std::move(out);
        deps.decoder_queue = decoder_queue;
        deps.main = &main;
        deps.ops = fake.ops();
        deps.open = [this]() -> AudioHandle { return fake.open_ok ? 1 : 0; };
        deps.now = [this] { return now; };
        deps.trace = [this](std::string_view t) { traced.emplace_back(t); };
        deps.warn = [this](std::string_view t) { warned.emplace_back(t); };
        return SessionAudioPlayer::create(42, muted, std::move(deps));
    }
    // Decoder work, then its answers, until both are quiet.
    void settle() {
        while (!decoder_queue->tasks.empty() || !main.tasks.empty()) {
            decoder_queue->run_all();
            main.run_all();
        }
    }

    FakeDecoder fake;
    std::shared_ptr<ManualQueue> decoder_queue = std::make_shared<ManualQueue>();
    ManualQueue main;
    audio::NullOutput* output = nullptr;
    std::function<bool(audio::Format)> refused = [](audio::Format) { return false; };
    audio::SteadyTime now = audio::SteadyTime(std::chrono::seconds(1000));
    std::vector<std::string> traced;
    std::vector<std::string> warned;
};

TEST_F(SessionAudioPlayerTest, ReportsNothingBeforeOpenThenPausedAndASeekBeforeOpenLandsAtOpen) {
    auto p = make();
    EXPECT_EQ(p->sample(), (AudioSample{0, 0}));
    p->seek(12.5);
    EXPECT_EQ(p->pending_seek(), 12.5);
    settle();
    EXPECT_TRUE(p->opened());
    EXPECT_EQ(p->pending_seek(), std::nullopt);
    EXPECT_EQ(fake.seeks, std::vector<double>{12.5});
    EXPECT_EQ(p->epoch_seconds(), 12.5);
    EXPECT_EQ(p->sample(), (AudioSample{2, 12.5}));  // never resumed: paused at the seek's landing
    EXPECT_EQ(p->active_stream(), 1);
    EXPECT_EQ(p->reading() + p->in_flight(), 3);  // three quarter-second buffers ahead
}

TEST_F(SessionAudioPlayerTest, ReadsAQuarterSecondAtATimeAndNeverMoreThanThreeAhead) {
    fake.tracks[1] = {44'100, 2};
    auto p = make();
    settle();
    EXPECT_EQ(fake.asked, (std::vector<std::uint32_t>{11'025, 11'025, 11'025}));
    p->resume();
    output->consume(11'025);  // one buffer played: one more read
    p->top_up();
    settle();
    EXPECT_EQ(fake.asked.size(), 4u);
    p->top_up();
    settle();
    EXPECT_EQ(fake.asked.size(), 4u);
}

TEST_F(SessionAudioPlayerTest, PositionIsEpochPlusWhatWasHeardLessLatency) {
    auto p = make();
    p->seek(10);
    settle();
    p->resume();
    output->consume(30);
    EXPECT_DOUBLE_EQ(p->sample().seconds, 10.000625);
    EXPECT_EQ(p->sample().state, 1);
    output->set_latency(0.01);  // more than was heard: exactly the epoch, nothing heard yet
    EXPECT_EQ(p->sample(), (AudioSample{3, 10.0}));
    output->set_latency(0);
    // Between callbacks the position runs on with the steady clock, at most one buffer.
    output->consume(512 - 30);
    now += std::chrono::milliseconds(5);
    EXPECT_NEAR(p->sample().seconds, 10 + 512.0 / 48'000 + 0.005, 1e-9);
    now += std::chrono::milliseconds(500);
    EXPECT_NEAR(p->sample().seconds, 10 + 1024.0 / 48'000, 1e-9);
    p->pause();
    EXPECT_EQ(p->sample(), (AudioSample{2, 10 + 512.0 / 48'000}));  // paused: frozen
}

TEST_F(SessionAudioPlayerTest, AfterASeekWhilePlayingTheSoundIsFillingUntilItIsHeard) {
    auto p = make();
    output->set_latency(0.02);
    settle();
    p->resume();
    output->consume(4'800);
    ASSERT_EQ(p->sample().state, 1);
    p->seek(30);
    EXPECT_EQ(p->sample(), (AudioSample{3, 30.0})) << "before the decoder lands";
    settle();
    EXPECT_EQ(p->sample(), (AudioSample{3, 30.0})) << "landed, nothing played";
    output->consume(960);  // exactly the output's latency: handed over, not heard
    EXPECT_EQ(p->sample(), (AudioSample{3, 30.0}));
    output->consume(48);
    EXPECT_EQ(p->sample(), (AudioSample{1, 30.001}));
    // Paused before it was heard: paused, and a resume with sound already heard plays at once.
    p->seek(40);
    settle();
    p->pause();
    EXPECT_EQ(p->sample(), (AudioSample{2, 40.0}));
    p->resume();
    EXPECT_EQ(p->sample().state, 3);
    output->consume(1'008);
    p->pause();
    p->resume();
    EXPECT_EQ(p->sample(), (AudioSample{1, 40.001}));
}

TEST_F(SessionAudioPlayerTest, MalformedReadsDropAnOddSampleOrFailThePlayer) {
    fake.answers = {{std::vector<float>(7, 0.5f), 0}};
    fake.after = 1;
    auto p = make();
    settle();
    p->resume();
    output->record(true);
    output->consume(10);
    // 7 stereo samples: 3 frames, the odd one dropped.
    EXPECT_EQ(std::count(output->heard().begin(), output->heard().end(), 0.5f), 6);

    FakeDecoder one;
    fake = one;
    fake.answers = {{std::vector<float>(1, 0.5f), 0}};
    auto q = make();
    settle();
    EXPECT_TRUE(q->failed());
    EXPECT_EQ(q->sample().state, 5);
}

TEST_F(SessionAudioPlayerTest, RefusesForgedRatesAndUnusableChannelCountsAtOpen) {
    const struct {
        const char* what;
        std::uint32_t rate, channels;
    } cases[] = {
        {"2,147,483,647 Hz", 2'147'483'647u, 2}, {"999 Hz", 999, 2}, {"0 Hz", 0, 2}, {"16 channels", 48'000, 16},
        {"no channels", 48'000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.tracks[1] = {c.rate, c.channels};
        fake.asked.clear();
        auto p = make();
        settle();
        EXPECT_EQ(p->sample(), (AudioSample{5, 0}));
        EXPECT_TRUE(fake.asked.empty());  // no read was asked, let alone a 4 GB one
    }
}

TEST_F(SessionAudioPlayerTest, WithoutADeviceOrADecoderTheSessionFailsWithOneLine) {
    refused = [](audio::Format) { return true; };
    auto p = make();
    settle();
    EXPECT_EQ(p->sample().state, 5);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0], "session audio 42: no sound: format refused");
    EXPECT_EQ(traced, std::vector<std::string>{"session audio 42: graph failed"});

    refused = [](audio::Format) { return false; };
    fake.open_ok = false;
    auto q = make();
    settle();
    EXPECT_EQ(q->sample().state, 5);
}

TEST_F(SessionAudioPlayerTest, SwitchToTheActiveStreamConfirmsAtOnceAndASecondSwitchMeanwhileIsRefused) {
    fake.tracks[2] = {48'000, 1};
    auto p = make();
    settle();
    std::vector<bool> answers;
    p->switch_track(1, [&](bool ok) { answers.push_back(ok); });
    EXPECT_EQ(answers, std::vector<bool>{true});
    p->switch_track(2, [&](bool ok) { answers.push_back(ok); });
    EXPECT_EQ(p->sample().state, 3);
    p->switch_track(2, [&](bool ok) { answers.push_back(ok); });
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    settle();
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(p->active_stream(), 2);
    EXPECT_EQ(p->format(), (audio::Format{48'000, 1}));
    EXPECT_EQ(output->format(), (audio::Format{48'000, 1}));  // reopened for the mono track
    EXPECT_EQ(traced.back(), "session audio 42: switched to stream 2 @ 48000 Hz");
}

TEST_F(SessionAudioPlayerTest, ASwitchTheOutputCannotTakeRollsBackAndAnswersFalse) {
    fake.tracks[2] = {48'000, 6};  // six channels: no output format fits
    auto p = make();
    p->seek(7);
    settle();
    std::optional<bool> answer;
    p->switch_track(2, [&](bool ok) { answer = ok; });
    settle();
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(p->failed());
    EXPECT_EQ(p->active_stream(), 1);
    EXPECT_EQ(fake.stream, 1);  // the decoder is back on the old track
    EXPECT_EQ(p->sample(), (AudioSample{2, 7}));  // and at the playhead
    EXPECT_EQ(traced.back(), "session audio 42: switch format rebuild failed — rolling back");

    // A refused track keeps the old one and answers false; nothing is rolled back.
    fake.refuse_tracks = true;
    fake.tracks[3] = {};
    p->switch_track(3, [&](bool ok) { answer = ok; });
    settle();
    EXPECT_EQ(answer, false);
    EXPECT_EQ(p->active_stream(), 1);
    EXPECT_EQ(traced.back(), "session audio 42: track switch refused — keeping the old track");
}

TEST_F(SessionAudioPlayerTest, ASwitchWhoseOutputCannotReopenAndHasNoWayBackFails) {
    fake.tracks[2] = {44'100, 2};
    auto p = make();
    settle();
    refused = [](audio::Format f) { return f.rate == 44'100; };
    std::optional<bool> answer;
    p->switch_track(2, [&](bool ok) { answer = ok; });
    settle();
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(p->failed());  // rolled back to 48 kHz
    EXPECT_EQ(output->format(), (audio::Format{48'000, 2}));
    EXPECT_TRUE(output->is_open());

    refused = [](audio::Format) { return true; };  // the device takes nothing any more
    p->switch_track(2, [&](bool ok) { answer = ok; });
    settle();
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(p->failed());
}

TEST_F(SessionAudioPlayerTest, ASeekDuringASwitchWinsOverTheFrozenPlayhead) {
    fake.tracks[2] = {48'000, 2};
    auto p = make();
    p->seek(3);
    settle();
    std::optional<bool> answer;
    p->switch_track(2, [&](bool ok) { answer = ok; });
    p->seek(20);  // comes while the decoder switches
    settle();
    EXPECT_EQ(answer, true);
    EXPECT_EQ(fake.seeks, (std::vector<double>{3, 20}));  // the playhead (3) was not applied over it
    EXPECT_EQ(p->sample(), (AudioSample{2, 20}));

    // And a switch during a seek starts from where the seek goes.
    p->seek(30);
    p->switch_track(1, [&](bool ok) { answer = ok; });
    settle();
    EXPECT_EQ(p->sample(), (AudioSample{2, 30}));
}

TEST_F(SessionAudioPlayerTest, StaleReadsOfAnOlderScheduleAreDroppedUncounted) {
    auto p = make();
    settle();
    p->resume();
    output->consume(12'000 * 3);
    p->top_up();  // three more reads asked, not answered yet
    EXPECT_EQ(p->reading(), 3);
    p->seek(50);
    settle();
    EXPECT_EQ(p->reading() + p->in_flight(), 3);
    output->consume(100);
    EXPECT_NEAR(p->sample().seconds, 50 + 100.0 / 48'000, 1e-9);
}

TEST_F(SessionAudioPlayerTest, DrainsAtTheEndRebuffersOnStallsAndTheClockRunsPastTheEnd) {
    fake.answers = {{std::vector<float>(4'000, 0.5f), 0}};
    fake.after = 1;
    auto p = make();
    settle();
    p->resume();
    output->consume(1'000);
    EXPECT_EQ(p->sample().state, 1);  // drained, but a buffer is still playing
    output->consume(1'000);
    EXPECT_EQ(p->sample(), (AudioSample{4, 2'000.0 / 48'000}));
    output->consume(48'000);  // silence past the end still counts
    EXPECT_NEAR(p->sample().seconds, 50'000.0 / 48'000, 1e-9);

    fake.answers = {{{}, 3}};
    fake.after.reset();
    p->seek(0);
    decoder_queue->run_all();
    main.run_all();          // the seek lands and three reads are asked
    decoder_queue->run_one();  // the first comes back empty, the decoder retrying
    main.run_all();
    EXPECT_EQ(p->sample().state, 3);  // rebuffering
    settle();
    output->consume(480);
    EXPECT_EQ(p->sample().state, 1);
}

TEST_F(SessionAudioPlayerTest, MuteIsSilenceWhileTheClockRunsAndCanComeBeforeOpen) {
    auto p = make(true);
    settle();
    p->resume();
    output->record(true);
    output->consume(512);
    EXPECT_EQ(std::accumulate(output->heard().begin(), output->heard().end(), 0.0f), 0.0f);
    EXPECT_EQ(output->consumed().frames, 512u);
    p->set_muted(false);
    output->consume(512);
    EXPECT_GT(std::accumulate(output->heard().begin(), output->heard().end(), 0.0f), 0.0f);
}

TEST_F(SessionAudioPlayerTest, ALostDeviceIsReopenedAndPlaysOnFromWhereTheListenerWas) {
    auto p = make();
    p->seek(4);
    settle();
    p->resume();
    output->consume(4'800);
    output->lose();
    p->top_up();
    EXPECT_EQ(traced.back(), "session audio 42: repriming after device/format change");
    settle();
    EXPECT_EQ(output->opens(), 2);
    EXPECT_TRUE(output->running());
    EXPECT_EQ(p->sample(), (AudioSample{3, 4.1}));  // not heard again yet

    output->lose();
    refused = [](audio::Format) { return true; };
    p->reprime("wake");
    EXPECT_EQ(traced.back(), "session audio 42: engine restart failed after wake");
    EXPECT_EQ(p->sample().state, 5);
    EXPECT_NEAR(p->sample().seconds, 4.1, 1e-12);
}

TEST_F(SessionAudioPlayerTest, AfterStopLateAnswersChangeNothing) {
    fake.tracks[2] = {48'000, 2};
    auto p = make();
    settle();
    p->seek(9);
    std::optional<bool> answer;
    decoder_queue->run_all();  // the seek's answer waits on the main queue
    p->stop();
    main.run_all();
    EXPECT_EQ(p->sample(), (AudioSample{5, 9}));
    p->resume();
    p->seek(1);
    p->switch_track(2, [&](bool ok) { answer = ok; });
    settle();
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(output->running());
    EXPECT_EQ(p->sample(), (AudioSample{5, 9}));

    // The handle is freed on the decoder's queue once the player goes.
    p.reset();
    settle();
    EXPECT_TRUE(fake.freed);
}

}  // namespace
}  // namespace kz::playback

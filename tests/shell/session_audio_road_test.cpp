// A video the engine renders with its sound through the shell's session audio player, on the main road:
// the handle, the real producer, the EGL renderer read back, and the player over the bridge's stashed
// decoder on an output that plays at the test's clock and keeps what it played. The shell's frame is
// played step by step: 16 ms of sound leave the output, the decoder's answers come in, the engine ticks,
// its effects reach the player and the player's clock goes to the engine as the shell sends it. Between
// frames the test waits for the producer to answer its credits, so the picture never starves however
// busy the machine is, and the clock moves only when the test moves it.
//
// The clips flash a white frame and beep at the same container time; the offset is the time the flash
// reaches the screen less the time its beep is heard.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <thread>

#include "../bridge/main_road_harness.h"
#include "../decode/ffmpeg/clip_fixtures.h"
#include "audio/output.h"
#include "playback/audio_clock_cadence.h"
#include "playback/session_audio.h"
#include "playback/session_audio_player.h"

namespace kz::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bridge::CoreEffectFfi;
using bridge::testing::MainRoad;
using engine::VideoPlayState;
using kz::testing::ClipFolder;
using playback::AudioClockCadence;
using playback::AudioSample;
using playback::SessionAudioDeps;
using playback::SessionAudioPlayer;
using playback::Task;
using playback::TaskQueue;

constexpr auto kStep = 16ms;  // the shell's frame
constexpr double kLatency = 0.02;  // what the output says it holds before the listener hears it
constexpr double kTolerance = 0.02;  // half a picture at 25 fps

double seconds(engine::Duration d) { return std::chrono::duration<double>(d).count(); }

// A queue the test runs by hand. With a delay on the test's clock, a task runs only once that much time
// has passed since it was posted: a decoder thread on a busy machine.
class HandQueue final : public TaskQueue {
public:
    void post(Task task) override { tasks.push_back({clock ? clock() : engine::Instant{}, std::move(task)}); }
    // Runs the tasks that are due, in order; whether any ran.
    bool run_due() {
        bool ran = false;
        while (!tasks.empty() && (!clock || clock() - tasks.front().first >= delay)) {
            Task t = std::move(tasks.front().second);
            tasks.pop_front();
            t();
            ran = true;
        }
        return ran;
    }
    std::function<engine::Instant()> clock;
    engine::Duration delay{0};
    std::deque<std::pair<engine::Instant, Task>> tasks;
};

// Six seconds, 160 x 90 at 25 fps with a key frame every 2 s; white at every whole second, else black; a
// 20 ms 1 kHz beep at every whole second.
const char* kPictures = "-f lavfi -i \"color=c=black:s=160x90:r=25:d=6,drawbox=x=0:y=0:w=iw:h=ih:color=white:"
                        "t=fill:enable='eq(mod(n,25),0)'\" -f lavfi -i \"aevalsrc=exprs='if(lt(mod(t,1),0.02),"
                        "0.8*sin(2*PI*1000*t),0)':s=48000:d=6\" -ac 2 -c:v libx264 -g 50 -bf 0 -pix_fmt yuv420p";

// The engine on the main road with the shell's session audio played as the shell plays it.
class SoundRoad {
public:
    // The decoder's work done `decoder_delay` after it was asked for; `device_plays` false: the output
    // is started but never takes a sample.
    explicit SoundRoad(engine::Duration decoder_delay = {}, bool device_plays = true) : device_plays_(device_plays) {
        road_.on_effect = [this](const CoreEffectFfi& e) { play(e); };
        decoder_->clock = [this] { return road_.now(); };
        decoder_->delay = decoder_delay;
    }
    ~SoundRoad() {
        if (player_) player_->stop();
    }
    MainRoad& road() { return road_; }

    // One frame of the shell: the output plays 16 ms, the decoder answers, the engine ticks, the clock is
    // reported. Before it, the producer answers its credits (the test clock stands still meanwhile).
    void step() {
        wait_for_pictures();
        const engine::Instant from = road_.now();
        road_.pass(kStep);
        if (player_ && device_plays_) {
            const std::size_t first = output_->heard().size() / 2;
            const std::size_t got = output_->consume(frames_per_step());
            if (got > 0) pulls_.push_back({first, from});
        }
        settle_audio();
        road_.tick(0ms);
        settle_audio();
        look();
        if (!player_) return;
        const auto now = road_.now();
        if (!opened_at_ && player_->opened()) opened_at_ = now;
        if (reports_.due(now)) player_->top_up();
        const AudioSample s = player_->sample();
        if (reports_.report(now, s.state)) road_.handle().video_audio_clock(player_->session(), s.state, s.seconds);
    }

    // The instants (test clock) at which a white picture replaced a dark one.
    const std::vector<engine::Instant>& flashes() const { return flashes_; }
    // The player's clock at each flash, when its sound played then.
    const std::vector<std::optional<double>>& flash_clocks() const { return flash_clocks_; }
    // The instants at which each beep's first loud sample was heard (its pull plus the output's latency).
    std::vector<engine::Instant> beeps() const {
        std::vector<engine::Instant> out;
        if (!output_) return out;
        const std::vector<float>& heard = output_->heard();
        std::size_t quiet = rate_;
        for (std::size_t frame = 0; frame * 2 + 1 < heard.size(); ++frame) {
            const bool loud = std::fabs(heard[frame * 2]) > 0.2f;
            if (loud && quiet >= rate_ / 10) out.push_back(heard_at(frame));
            quiet = loud ? 0 : quiet + 1;
        }
        return out;
    }
    // The player's clock, when it says its sound plays.
    std::optional<double> heard_now() {
        if (!player_) return std::nullopt;
        const AudioSample s = player_->sample();
        return s.state == 1 ? std::optional(s.seconds) : std::nullopt;
    }
    std::optional<VideoPlayState> state() {
        const auto& v = road_.core().media.video;
        return v ? std::optional(v->state()) : std::nullopt;
    }
    bool ready() const { return player_ && player_->opened(); }
    // The step at whose end the player had opened.
    std::optional<engine::Instant> opened_at() const { return opened_at_; }

private:
    struct Pull {
        std::size_t first_frame;
        engine::Instant from;
    };

    void play(const CoreEffectFfi& e) {
        if (const auto* s = e.get_if<CoreEffectFfi::StartVideoAudio>()) {
            auto out = std::make_unique<audio::NullOutput>([this] { return road_.now(); }, 256, kLatency);
            out->record(true);
            output_ = out.get();
            SessionAudioDeps deps;
            deps.output = std::move(out);
            deps.decoder_queue = decoder_;
            deps.main = &main_;
            deps.open = [stashes = road_.handle().media_stashes(), session = s->session] {
                return playback::open_stashed_session_audio(stashes->audio, session);
            };
            deps.now = [this] { return road_.now(); };
            player_ = SessionAudioPlayer::create(s->session, s->muted, std::move(deps));
            reports_.restart();
        } else if (!player_) {
            return;
        } else if (e.is<CoreEffectFfi::PauseVideoAudio>()) {
            player_->pause();
        } else if (e.is<CoreEffectFfi::ResumeVideoAudio>()) {
            player_->resume();
        } else if (const auto* k = e.get_if<CoreEffectFfi::SeekVideoAudio>()) {
            player_->seek(k->seconds);
        }
    }
    // The decoder's work and its answers, at once.
    void settle_audio() {
        for (bool ran = true; ran;) {
            ran = decoder_->run_due();
            ran = main_.run_due() || ran;
        }
        if (player_ && player_->opened()) rate_ = player_->format().rate;
    }
    std::size_t frames_per_step() const {
        return static_cast<std::size_t>(std::llround(std::chrono::duration<double>(kStep).count() * rate_));
    }
    engine::Instant heard_at(std::size_t frame) const {
        auto it = std::upper_bound(pulls_.begin(), pulls_.end(), frame,
                                   [](std::size_t f, const Pull& p) { return f < p.first_frame; });
        if (it == pulls_.begin()) return {};
        --it;
        const double seconds = static_cast<double>(frame - it->first_frame) / rate_ + kLatency;
        return it->from + std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(seconds));
    }
    void wait_for_pictures() {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < give_up) {
            const auto& v = road_.core().media.video;
            const auto* s = v ? v->session() : nullptr;
            if (!s || s->session.in_flight() == 0 || s->session.ended() || is_terminal(s->session.state())) return;
            std::this_thread::sleep_for(1ms);
            road_.tick(0ms);
            settle_audio();
            look();
        }
        ADD_FAILURE() << "the producer did not answer its credits";
    }
    void look() {
        const auto px = road_.host().read_rgba8();
        const std::size_t at = (std::size_t{200} * 640 + 320) * 4;
        const bool white = px.size() >= at + 4 && px[at] > 200 && px[at + 1] > 200 && px[at + 2] > 200;
        if (white && !was_white_) {
            flashes_.push_back(road_.now());
            flash_clocks_.push_back(heard_now());
        }
        was_white_ = white;
    }

    MainRoad road_;
    std::shared_ptr<HandQueue> decoder_ = std::make_shared<HandQueue>();
    HandQueue main_;
    std::shared_ptr<SessionAudioPlayer> player_;
    audio::NullOutput* output_ = nullptr;
    AudioClockCadence reports_;
    std::uint32_t rate_ = 48'000;
    std::vector<Pull> pulls_;
    std::vector<engine::Instant> flashes_;
    std::vector<std::optional<double>> flash_clocks_;
    bool was_white_ = true;
    bool device_plays_ = true;
    std::optional<engine::Instant> opened_at_;
};

// The flash seen at or after `from` and the beep heard nearest to it: the flash's time less the beep's.
std::optional<double> offset_after(SoundRoad& rig, engine::Instant from) {
    std::optional<engine::Instant> flash;
    for (const auto f : rig.flashes())
        if (f >= from) {
            flash = f;
            break;
        }
    if (!flash) return std::nullopt;
    std::optional<double> best;
    for (const auto b : rig.beeps())
        if (!best || std::fabs(seconds(*flash - b)) < std::fabs(*best)) best = seconds(*flash - b);
    return best;
}

TEST(SessionAudioRoad, AFlashComesWithItsBeepInPlayAndRightAfterASeek) {
    const struct {
        const char* name;
        std::vector<std::string> commands;
    } cases[] = {
        // AAC: the encoder's priming before the first sample, frames of 1024 samples.
        {"flash_aac.mkv", {std::string(kPictures) + " -c:a aac flash_aac.mkv"}},
        // MPEG audio starting before the first picture: a recording cut without re-encoding.
        {"flash_cut.m2ts",
         {std::string(kPictures) + " -c:a mp2 flash_whole.ts", "-ss 1.3 -i flash_whole.ts -c copy flash_cut.m2ts"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path clip = ClipFolder::get().made(c.name, c.commands);
        ASSERT_FALSE(clip.empty());
        SoundRoad rig;
        rig.road().open(clip);
        ASSERT_TRUE(rig.road().settle());
        rig.road().key("P");
        int steps = 0;
        for (; steps < 200 && !rig.ready(); ++steps) rig.step();
        ASSERT_TRUE(rig.ready()) << "the session audio opened";

        // In play: the first flash (after the sound has had a few reports to settle the clock).
        const engine::Instant playing = rig.road().now();
        for (steps = 0; steps < 200 && rig.flashes().empty(); ++steps) rig.step();
        ASSERT_FALSE(rig.flashes().empty());
        const engine::Instant flash = rig.flashes().back();
        for (steps = 0; steps < 10; ++steps) rig.step();  // its beep may come a little after it
        const auto steady = offset_after(rig, playing);
        ASSERT_TRUE(steady);
        EXPECT_LE(std::fabs(*steady), kTolerance) << "in play: " << *steady * 1000 << " ms";

        // A seek while playing to 0.12 s before the flash two seconds on: it lands on a dark frame, and
        // the flash is the third picture after it, before the sound's next quarter-second report.
        const double flash_at = rig.road().handle().video_session_elapsed_secs() -
                                seconds(rig.road().now() - flash);
        const double duration = rig.road().handle().video_session_duration_secs();
        ASSERT_GT(duration, flash_at + 2.5);
        ASSERT_EQ(rig.state(), VideoPlayState::Playing);
        rig.road().handle().video_seek_fraction(static_cast<float>((flash_at + 2.0 - 0.12) / duration));
        const engine::Instant sought = rig.road().now();
        const std::size_t flashes_before = rig.flashes().size();
        for (steps = 0; steps < 120 && rig.flashes().size() == flashes_before; ++steps) rig.step();
        ASSERT_GT(rig.flashes().size(), flashes_before) << "a flash after the seek";
        for (steps = 0; steps < 10; ++steps) rig.step();
        const auto after_seek = offset_after(rig, sought);
        ASSERT_TRUE(after_seek);
        EXPECT_LE(std::fabs(*after_seek), kTolerance) << "after the seek: " << *after_seek * 1000 << " ms";
        EXPECT_EQ(rig.state(), VideoPlayState::Playing);
    }
}

// A busy machine: the decoder's answers (its opening, each read, each seek) come this late.
constexpr engine::Duration kBusyDecoder = 300ms;

// The same flashing pictures with their sound starting half a second after them, beeping at the same
// whole seconds.
const char* kLateSound = "-f lavfi -i \"color=c=black:s=160x90:r=25:d=6,drawbox=x=0:y=0:w=iw:h=ih:color=white:"
                         "t=fill:enable='eq(mod(n,25),0)'\" -itsoffset 0.5 -f lavfi -i \"aevalsrc=exprs='if(lt("
                         "mod(t+0.5,1),0.02),0.8*sin(2*PI*1000*t),0)':s=48000:d=5.5\" -ac 2 -c:v libx264 -g 50 -bf 0 "
                         "-pix_fmt yuv420p -c:a aac flash_late.mkv";

TEST(SessionAudioRoad, TheFirstFlashAfterPlayComesWithItsBeepOnABusyMachine) {
    enum class Expect {
        WithItsBeep,  // heard with its beep
        OnItsClock,   // muted: shown when the player's clock says its second is heard
        Alone,        // no sound to follow: a second after the clock starts
        AfterGrace,   // sound that never comes: the picture waits at most a second, then runs alone
    };
    const struct {
        const char* what;
        const char* name;
        std::vector<std::string> commands;
        bool muted;
        bool device_plays;
        Expect expect;
    } cases[] = {
        {"AAC in Matroska", "flash_aac.mkv", {std::string(kPictures) + " -c:a aac flash_aac.mkv"}, false, true,
         Expect::WithItsBeep},
        {"cut MPEG-TS, its sound starting before the first picture",
         "flash_cut.m2ts",
         {std::string(kPictures) + " -c:a mp2 flash_whole.ts", "-ss 1.3 -i flash_whole.ts -c copy flash_cut.m2ts"},
         false,
         true,
         Expect::WithItsBeep},
        {"sound starting half a second after the pictures", "flash_late.mkv", {kLateSound}, false, true,
         Expect::WithItsBeep},
        {"a muted start", "flash_aac.mkv", {std::string(kPictures) + " -c:a aac flash_aac.mkv"}, true, true,
         Expect::OnItsClock},
        {"no sound track", "flash_silent.mkv", {std::string(kPictures) + " -an flash_silent.mkv"}, false, true,
         Expect::Alone},
        {"a device that never plays", "flash_aac.mkv", {std::string(kPictures) + " -c:a aac flash_aac.mkv"}, false,
         false, Expect::AfterGrace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path clip = ClipFolder::get().made(c.name, c.commands);
        ASSERT_FALSE(clip.empty());
        SoundRoad rig(kBusyDecoder, c.device_plays);
        rig.road().open(clip);
        ASSERT_TRUE(rig.road().settle());
        rig.road().core().prefs.settings.mute_live_audio = c.muted;
        rig.road().key("P");
        const engine::Instant played = rig.road().now();
        int steps = 0;
        for (; steps < 250 && rig.flashes().empty(); ++steps) rig.step();
        ASSERT_FALSE(rig.flashes().empty()) << "the flash at 1 s";
        for (steps = 0; steps < 10; ++steps) rig.step();  // its beep may come a little after it
        EXPECT_EQ(rig.state(), VideoPlayState::Playing);
        const double after_play = seconds(rig.flashes().front() - played);
        switch (c.expect) {
            case Expect::WithItsBeep: {
                const auto offset = offset_after(rig, played);
                ASSERT_TRUE(offset);
                EXPECT_LE(std::fabs(*offset), kTolerance) << *offset * 1000 << " ms";
                break;
            }
            case Expect::OnItsClock:
                ASSERT_TRUE(rig.flash_clocks().front()) << "the muted sound plays";
                EXPECT_NEAR(*rig.flash_clocks().front(), 1.0, kTolerance);
                EXPECT_TRUE(rig.beeps().empty()) << "nothing heard";
                break;
            case Expect::Alone:
                EXPECT_NEAR(after_play, 1.0, 2 * seconds(kStep));
                break;
            case Expect::AfterGrace:
                // From the player's opening (paused) the picture waits a second at most; then the flash
                // comes a second later, give or take the steps of the report, the tick and the frame.
                ASSERT_TRUE(rig.opened_at());
                EXPECT_GE(after_play, 1.0);
                EXPECT_LE(seconds(rig.flashes().front() - *rig.opened_at()), 2.0 + 3 * seconds(kStep))
                    << "a second's wait at most";
                EXPECT_FALSE(rig.flash_clocks().front()) << "no sound heard";
                break;
        }
    }
}

TEST(SessionAudioRoad, AResumeWaitsForItsSoundOnABusyMachine) {
    const struct {
        const char* what;
        bool seek_while_paused;  // to 0.12 s before a flash, resumed as soon as the picture has landed
    } cases[] = {
        {"paused mid-second, resumed", false},
        {"sought while paused, resumed at once", true},
    };
    const fs::path clip = ClipFolder::get().made("flash_aac.mkv", {std::string(kPictures) + " -c:a aac flash_aac.mkv"});
    ASSERT_FALSE(clip.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SoundRoad rig(kBusyDecoder);
        rig.road().open(clip);
        ASSERT_TRUE(rig.road().settle());
        rig.road().key("P");
        int steps = 0;
        for (; steps < 250 && rig.flashes().empty(); ++steps) rig.step();
        ASSERT_FALSE(rig.flashes().empty());
        for (steps = 0; steps < 20; ++steps) rig.step();
        rig.road().key("P");
        ASSERT_EQ(rig.state(), VideoPlayState::Paused);
        for (steps = 0; steps < 30; ++steps) rig.step();
        if (c.seek_while_paused) {
            const double duration = rig.road().handle().video_session_duration_secs();
            rig.road().handle().video_seek_fraction(static_cast<float>((3.0 - 0.12) / duration));
            for (steps = 0; steps < 60 && rig.state() != VideoPlayState::Paused; ++steps) rig.step();
            ASSERT_EQ(rig.state(), VideoPlayState::Paused) << "landed paused";
        }
        const engine::Instant resumed = rig.road().now();
        const std::size_t flashes_before = rig.flashes().size();
        rig.road().key("P");
        for (steps = 0; steps < 150 && rig.flashes().size() == flashes_before; ++steps) rig.step();
        ASSERT_GT(rig.flashes().size(), flashes_before) << "a flash after the resume";
        for (steps = 0; steps < 10; ++steps) rig.step();
        const auto offset = offset_after(rig, resumed);
        ASSERT_TRUE(offset);
        EXPECT_LE(std::fabs(*offset), kTolerance) << *offset * 1000 << " ms";
        EXPECT_EQ(rig.state(), VideoPlayState::Playing);
    }
}

}  // namespace
}  // namespace kz::shell

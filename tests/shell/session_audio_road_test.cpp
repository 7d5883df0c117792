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
#include "bridge/session_audio.h"
#include "shell/players/audio_clock_cadence.h"
#include "shell/players/session_audio_player.h"

namespace kz::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bridge::CoreEffectFfi;
using bridge::testing::MainRoad;
using engine::VideoPlayState;
using kz::testing::ClipFolder;

constexpr auto kStep = 16ms;  // the shell's frame
constexpr double kLatency = 0.02;  // what the output says it holds before the listener hears it
constexpr double kTolerance = 0.02;  // half a picture at 25 fps

double seconds(engine::Duration d) { return std::chrono::duration<double>(d).count(); }

class HandQueue final : public TaskQueue {
public:
    void post(Task task) override { tasks.push_back(std::move(task)); }
    std::deque<Task> tasks;
};

// Six seconds, 160 x 90 at 25 fps with a key frame every 2 s; white at every whole second, else black; a
// 20 ms 1 kHz beep at every whole second.
const char* kPictures = "-f lavfi -i \"color=c=black:s=160x90:r=25:d=6,drawbox=x=0:y=0:w=iw:h=ih:color=white:"
                        "t=fill:enable='eq(mod(n,25),0)'\" -f lavfi -i \"aevalsrc=exprs='if(lt(mod(t,1),0.02),"
                        "0.8*sin(2*PI*1000*t),0)':s=48000:d=6\" -ac 2 -c:v libx264 -g 50 -bf 0 -pix_fmt yuv420p";

// The engine on the main road with the shell's session audio played as the shell plays it.
class SoundRoad {
public:
    SoundRoad() {
        road_.on_effect = [this](const CoreEffectFfi& e) { play(e); };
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
        if (player_) {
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
        if (reports_.due(now)) player_->top_up();
        const AudioSample s = player_->sample();
        if (reports_.report(now, s.state)) road_.handle().video_audio_clock(player_->session(), s.state, s.seconds);
    }

    // The instants (test clock) at which a white picture replaced a dark one.
    const std::vector<engine::Instant>& flashes() const { return flashes_; }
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
    std::optional<VideoPlayState> state() {
        const auto& v = road_.core().media.video;
        return v ? std::optional(v->state()) : std::nullopt;
    }
    bool ready() const { return player_ && player_->opened(); }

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
                return bridge::open_stashed_session_audio(stashes->audio, session);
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
        while (!decoder_->tasks.empty() || !main_.tasks.empty()) {
            for (auto* q : {static_cast<HandQueue*>(decoder_.get()), &main_}) {
                while (!q->tasks.empty()) {
                    Task t = std::move(q->tasks.front());
                    q->tasks.pop_front();
                    t();
                }
            }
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
        if (white && !was_white_) flashes_.push_back(road_.now());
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
    bool was_white_ = true;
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

}  // namespace
}  // namespace kz::shell

// The model's part in session audio with a fake port: the clock report the pump sends, and where an
// audio track choice goes.
#include <gtest/gtest.h>

#include <QWidget>

#include "engine/app_core.h"
#include "shell/core_model.h"

namespace kz::shell {
namespace {

using E = bridge::CoreEffectFfi;

struct FakeSessionAudio final : SessionAudioPort {
    bool on = false;
    std::uint64_t id = 0;
    int samples = 0;
    int top_ups = 0;
    std::vector<std::int64_t> switches;
    bool active() const override { return on; }
    void start(std::uint64_t session, bool) override {
        on = true;
        id = session;
    }
    void stop() override { on = false; }
    std::uint64_t session() const override { return id; }
    void top_up() override { ++top_ups; }
    std::pair<std::uint8_t, double> sample() override {
        ++samples;
        return {1, 2.5};
    }
    void switch_track(std::int64_t stream, std::function<void(bool)>) override { switches.push_back(stream); }
};

struct FakeFile final : VideoPort {
    bool on = false;
    bool active() const override { return on; }
};

class CoreModelAudioTest : public ::testing::Test {
protected:
    CoreModelAudioTest() {
        ShellPorts ports;
        auto audio = std::make_unique<FakeSessionAudio>();
        auto file = std::make_unique<FakeFile>();
        audio_ = audio.get();
        file_ = file.get();
        ports.session_audio = std::move(audio);
        ports.file_video = std::move(file);
        ports.quit = [] {};
        auto handle = std::make_unique<bridge::AppCoreHandle>(engine::AppCore::headless(640, 480, 1.0f));
        const std::vector<std::string> args = {"vorla"};
        model_ = std::make_unique<CoreModel>(std::move(handle), args, "test", std::move(ports));
        host_.resize(320, 240);
        model_->set_host(&host_, nullptr);
    }

    FakeSessionAudio* audio_ = nullptr;
    FakeFile* file_ = nullptr;
    QWidget host_;
    std::unique_ptr<CoreModel> model_;
};

TEST_F(CoreModelAudioTest, ThePumpReportsANewPlayersClockAtOnceAndOnlyWhileOnePlays) {
    model_->pump();
    EXPECT_EQ(audio_->samples, 0);  // no player
    model_->apply({E::StartVideoAudio{7, false}});
    model_->pump();
    EXPECT_EQ(audio_->top_ups, 1);
    EXPECT_EQ(audio_->samples, 1);
    // A new player reports at once, however recent the last report was.
    model_->apply({E::StartVideoAudio{8, false}});
    model_->pump();
    EXPECT_EQ(audio_->samples, 2);
    model_->apply({E::StopVideoAudio{}});
    model_->pump();
    EXPECT_EQ(audio_->samples, 2);
}

TEST_F(CoreModelAudioTest, ATrackChoiceReachesTheSessionPlayerOnlyWithAStreamAndNoShellPlayer) {
    model_->apply({E::SelectAudioTrack{0}});  // no player at all
    model_->apply({E::StartVideoAudio{7, false}});
    model_->apply({E::SelectAudioTrack{0}});  // a row without a demuxer stream: answered false at once
    EXPECT_TRUE(audio_->switches.empty());
    file_->on = true;
    model_->apply({E::SelectAudioTrack{0}});  // the file player switches its own tracks
    EXPECT_TRUE(audio_->switches.empty());
}

}  // namespace
}  // namespace kz::shell

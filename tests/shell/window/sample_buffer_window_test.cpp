// The sample-buffer path end to end under X with software GL (KZ_SAMPLE_BUFFER=1): the real model,
// engine and renderer, the core's demuxer and audio decoder, our own decoder and SDL's dummy sound
// device. Clips are made by ffmpeg; frames are read back from the canvas.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>

#include "bridge/app_core_handle.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/players/sample_buffer_port.h"

#include "../../decode/ffmpeg/clip_fixtures.h"
#include "../patience.h"
#include "window_road.h"

namespace kz::shell {
namespace {

using kz::testing::ClipFolder;

// Six seconds of moving test pictures with a tone, 320 x 180, in Matroska.
std::filesystem::path moving_mkv() {
    return ClipFolder::get().made("moving_sb.mkv", {"-f lavfi -i testsrc2=s=320x180:r=25:d=6 -f lavfi -i sine=d=6 "
                                                    "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest moving_sb.mkv"});
}

std::filesystem::path moving_vp9() {
    return ClipFolder::get().made("moving_vp9.webm", {"-f lavfi -i testsrc2=s=320x180:r=25:d=4 -c:v libvpx-vp9 "
                                                      "-deadline realtime -cpu-used 8 moving_vp9.webm"});
}

class SampleBufferWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
        qputenv("KZ_SAMPLE_BUFFER", "1");
        qputenv("SDL_AUDIODRIVER", "dummy");
    }
    void TearDown() override {
        window_.reset();
        model_.reset();
        qunsetenv("KZ_SAMPLE_BUFFER");
    }

    void start(const std::string& path) {
        auto handle = std::make_unique<bridge::AppCoreHandle>(640, 480, 1.0f);
        ShellPorts ports;
        ports.quit = [] {};
        auto port = std::make_unique<SampleBufferPort>(handle->media_stashes());
        port_ = port.get();
        ports.sample_buffer = std::move(port);
        const std::vector<std::string> args = {"vorla", path};
        model_ = std::make_unique<CoreModel>(std::move(handle), args, "test", std::move(ports));
        port_->bind(*model_);
        window_ = std::make_unique<MainWindow>(*model_, model_->state(), model_->overlay_actions());
        show_and_open(*model_, *window_, 480, 360);
    }
    void press(const char* key) { model_->key_down(key, {}, false), model_->key_up(key); }

    QImage frame() { return window_->canvas().grabFramebuffer(); }

    QTemporaryDir dir_;
    SampleBufferPort* port_ = nullptr;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(SampleBufferWindow, AnH264MkvPlaysThroughThePathWithSoundAndSeeksLand) {
    const auto clip = moving_mkv();
    ASSERT_FALSE(clip.empty());
    start(clip.string());
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return port_->presenter() && port_->presenter()->revealed(); }, kPatienceMs))
        << "the first frame shows";
    EXPECT_EQ(port_->session(), model_->core().native_video_session_id());
    EXPECT_FALSE(model_->core().video_session_active());
    const QImage first = frame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames_differ(first, frame()) > 0.05; }, kPatienceMs)) << "frames move";
    EXPECT_TRUE(QTest::qWaitFor([&] { return port_->presenter()->feeder().output().running(); }, kPatienceMs))
        << "the sound runs";
    // Shift+Right: ten seconds on, clamped to the end of the six-second clip; the clock lands there.
    model_->key_down("Right", CoreModifiers{.shift = true}, false);
    model_->key_up("Right");
    ASSERT_TRUE(QTest::qWaitFor([&] { return port_->presenter() && port_->presenter()->ended(); }, kPatienceMs));
    EXPECT_GE(port_->presenter()->clock().time(), 5.9);  // parked at the last frame
    // Back to two seconds by the scrubber's path.
    port_->seek_to(2.0, 0.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return port_->presenter()->last_shown_secs() &&
                                             *port_->presenter()->last_shown_secs() >= 1.999; },
                                kPatienceMs));
}

TEST_F(SampleBufferWindow, AVp9WebmFallsBackToTheCoreSession) {
    const auto clip = moving_vp9();
    ASSERT_FALSE(clip.empty());
    start(clip.string());
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().video_session_active(); }, kPatienceMs))
        << "the core plays it itself";
    EXPECT_FALSE(port_->active());
    const QImage first = frame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames_differ(first, frame()) > 0.05; }, kPatienceMs));
}

}  // namespace
}  // namespace kz::shell

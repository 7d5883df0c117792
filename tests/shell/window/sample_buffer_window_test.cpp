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
#include <utility>

#include "bridge/app_core_handle.h"
#include "engine/app_core.h"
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

// An HDR clip plays tone-mapped as its poster is, so nothing jumps at P: colour bars (75 % bars near the
// stream's 1000 cd/m² peak) in PQ and HLG HEVC, the top bars compared left to right.
TEST_F(SampleBufferWindow, AnHdrClipPlaysToneMappedAsItsPosterIs) {
    auto bars = [](const std::string& name, const std::string& transfer) {
        return ClipFolder::get().made(
            name, {"-f lavfi -i smptebars=s=320x180:r=25:d=3 -c:v libx265 -pix_fmt yuv420p10le "
                   "-x265-params log-level=error:colorprim=bt2020:transfer=" +
                   transfer + ":colormatrix=bt2020nc:max-cll=1000,400 -color_primaries bt2020 -color_trc " +
                   transfer + " -colorspace bt2020nc " + name});
    };
    auto green_bar = [](const QImage& f) {  // the green bar in the middle, not the empty canvas
        const QRgb c = f.pixel(f.width() / 2, f.height() / 2 - 40);
        return qGreen(c) > qRed(c) + 60 && qGreen(c) > qBlue(c) + 60;
    };
    for (const auto& [name, transfer] : {std::pair{"pq_bars_sb.mkv", "smpte2084"}, {"hlg_bars_sb.mkv", "arib-std-b67"}}) {
        SCOPED_TRACE(name);
        const auto clip = bars(name, transfer);
        ASSERT_FALSE(clip.empty());
        start(clip.string());
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed.has_value(); }, kPatienceMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return green_bar(frame()); }, kPatienceMs)) << "the poster shows";
        const QImage poster = frame();
        press("P");
        ASSERT_TRUE(QTest::qWaitFor([&] { return port_->presenter() && port_->presenter()->frames_shown() > 0; },
                                    kPatienceMs));
        EXPECT_FALSE(model_->core().video_session_active()) << "played on the sample-buffer path";
        const QImage first = frame();
        QTest::qWait(500);  // half a second of play between the two looks
        const QImage later = frame();
        for (const QImage* playing : {&first, &later}) {
            ASSERT_EQ(poster.size(), playing->size());
            int worst = 0;
            for (int i = 0; i < 7; ++i) {
                const int x = poster.width() * (2 * i + 1) / 14, y = poster.height() / 2 - 40;
                const QRgb a = poster.pixel(x, y), b = playing->pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
            EXPECT_LE(worst, 6) << "largest channel difference between the poster and the "
                                << (playing == &first ? "first" : "later") << " playing picture";
        }
        window_.reset();
        model_.reset();
    }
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

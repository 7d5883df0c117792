#pragma once
// A window test on each of the three video players: the file player (libmpv), the sample-buffer
// presenter and the core's own session, with the real model and ports as the viewer builds them.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <clocale>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/app_core_handle.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/players/audio_ports.h"
#include "shell/players/native_video_player.h"
#include "shell/players/sample_buffer_port.h"

#include "window_road.h"

namespace kz::shell {

class PlayerWindow : public ::testing::TestWithParam<PlayerPath> {
protected:
    void SetUp() override {
        std::setlocale(LC_NUMERIC, "C");  // libmpv refuses any other
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
        qputenv("SDL_AUDIODRIVER", "dummy");
        if (GetParam() == PlayerPath::SampleBuffer) qputenv("KZ_SAMPLE_BUFFER", "1");
    }
    void TearDown() override {
        close();
        qunsetenv("KZ_SAMPLE_BUFFER");
    }
    void close() {
        window_.reset();
        model_.reset();
    }

    // Opens `args` (the command line, "vorla" first) in a window of `width` x `height`; `adjust` may
    // change the overlays' actions before the window takes them.
    void start(const std::vector<std::string>& args, int width, int height,
               const std::function<void(OverlayActions&)>& adjust = {}) {
        auto handle = std::make_unique<bridge::AppCoreHandle>(640, 480, 1.0f);
        ShellPorts ports;
        ports.quit = [] {};
        // Without its library the file player fails over to the core's session, as when libmpv is missing.
        NativeVideoPlayer::Loader load;
        if (GetParam() == PlayerPath::CoreSession)
            load = [] { return std::expected<const MpvTable*, std::string>(std::unexpected("no kz_mpv.so")); };
        auto file = std::make_unique<NativeVideoPlayer>(
            NativeVideoPlayer::Options{file_audio_output_, std::move(load), file_options_});
        file_ = file.get();
        ports.file_video = std::move(file);
        auto presenter = std::make_unique<SampleBufferPort>(handle->media_stashes());
        presenter_ = presenter.get();
        ports.sample_buffer = std::move(presenter);
        auto audio = std::make_unique<SessionAudioAdapter>(handle->media_stashes());
        audio_ = audio.get();
        ports.session_audio = std::move(audio);
        model_ = std::make_unique<CoreModel>(std::move(handle), args, "test", std::move(ports));
        file_->bind(*model_);
        presenter_->bind(*model_);
        OverlayActions actions = model_->overlay_actions();
        if (adjust) adjust(actions);
        window_ = std::make_unique<MainWindow>(*model_, model_->state(), std::move(actions));
        show_and_open(*model_, *window_, width, height);
    }
    void press(const char* key) { model_->key_down(key, {}, false), model_->key_up(key); }

    // The clip plays on the player the test is about.
    bool plays_on_its_path() const {
        switch (GetParam()) {
            case PlayerPath::FilePlayer: return file_->revealed();
            case PlayerPath::SampleBuffer: return presenter_->presenter() && presenter_->presenter()->revealed();
            case PlayerPath::CoreSession: return model_->core().video_session_active();
        }
        return false;
    }

    QTemporaryDir dir_;
    // The file player's sound output and mpv options of its own, set before start.
    std::string file_audio_output_ = "null";
    std::vector<std::pair<std::string, std::string>> file_options_;
    NativeVideoPlayer* file_ = nullptr;
    SampleBufferPort* presenter_ = nullptr;
    SessionAudioAdapter* audio_ = nullptr;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace kz::shell

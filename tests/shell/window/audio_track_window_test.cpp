// The audio-track key (A) through each shell player under X with software GL: the file player (libmpv,
// sound on its null output), the sample-buffer presenter and the core's own session with the shell's
// session audio (SDL's dummy device). The clip has an English and a French track; the first press must
// switch to French, the toast must name it and the Audio menu's checkmark must follow what plays.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <filesystem>
#include <memory>

#include "bridge/app_core_handle.h"
#include "engine/app_core.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/overlays/pills.h"
#include "shell/overlays/root_view.h"
#include "shell/overlays/toast_view.h"
#include "shell/players/audio_ports.h"
#include "shell/players/native_video_player.h"
#include "shell/players/sample_buffer_port.h"

#include "../../decode/ffmpeg/clip_fixtures.h"
#include "../patience.h"
#include "player_window.h"
#include "window_road.h"

namespace kz::shell {
namespace {

using kz::testing::ClipFolder;

// Twenty seconds of moving pictures with two tones: English (440 Hz) first, French (880 Hz) second.
std::filesystem::path two_language_clip(const std::string& name) {
    return ClipFolder::get().made(
        name, {"-f lavfi -i testsrc2=s=160x90:r=25:d=20 -f lavfi -i sine=f=440:d=20 -f lavfi -i sine=f=880:d=20 "
               "-map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
               "-metadata:s:a:0 language=eng -metadata:s:a:1 language=fre -shortest " +
               name});
}

using Path = PlayerPath;

class AudioTrackWindow : public PlayerWindow {
protected:
    void start(const std::string& path) { PlayerWindow::start({"vorla", path}, 480, 360); }

    // The demuxer stream the path's player plays now.
    std::optional<std::int64_t> playing_stream() const {
        switch (GetParam()) {
            case Path::FilePlayer: return file_->active_audio_stream();
            case Path::SampleBuffer: return presenter_->active_audio_stream();
            case Path::CoreSession: return audio_->active_stream();
        }
        return std::nullopt;
    }
    bool plays_on_its_path() const {
        switch (GetParam()) {
            case Path::FilePlayer: return file_->revealed();
            case Path::SampleBuffer: return presenter_->presenter() && presenter_->presenter()->revealed();
            case Path::CoreSession: return model_->core().video_session_active() && audio_->active();
        }
        return false;
    }
    std::string toast() { return model_->core().toast_visible() ? model_->core().toast_message() : std::string(); }
    // The Audio menu of the window's menu bar as it opens: each track's checkmark, in order.
    std::vector<bool> audio_menu_checks() {
        std::vector<bool> checks;
        for (QMenu* menu : window_->menuBar()->findChildren<QMenu*>()) {
            if (menu->title() != "Audio") continue;
            Q_EMIT menu->aboutToShow();  // the menu fills itself as it opens
            for (const QAction* a : menu->actions())
                if (a->isCheckable()) checks.push_back(a->isChecked());
        }
        return checks;
    }
};

TEST_P(AudioTrackWindow, TheFirstPressSwitchesToTheOtherTrackAndTheMenuChecksWhatPlays) {
    const auto clip = two_language_clip(GetParam() == Path::SampleBuffer ? "two_languages.mkv" : "two_languages.mp4");
    ASSERT_FALSE(clip.empty());
    start(clip.string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed.has_value(); }, kPatienceMs));
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return plays_on_its_path(); }, kPatienceMs)) << "it plays on its path";
    ASSERT_TRUE(QTest::qWaitFor([&] { return playing_stream() == 1; }, kPatienceMs)) << "English plays first";
    // The tracks are read while it plays, without the menu ever being opened.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().current_catalog() != nullptr; }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().media.active_audio_track.has_value(); }, kPatienceMs))
        << "the core learns which track plays";

    press("A");
    ASSERT_TRUE(QTest::qWaitFor([&] { return playing_stream() == 2; }, kPatienceMs)) << "one press switches";
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast().starts_with("French"); }, kPatienceMs)) << toast();
    std::vector<AudioTrackRow> rows = model_->audio_track_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].active);
    EXPECT_TRUE(rows[1].active) << "the menu checks French";
    EXPECT_EQ(audio_menu_checks(), (std::vector<bool>{false, true})) << "the Audio menu checks French";

    press("A");
    ASSERT_TRUE(QTest::qWaitFor([&] { return playing_stream() == 1; }, kPatienceMs)) << "and back";
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast().starts_with("English"); }, kPatienceMs)) << toast();
    rows = model_->audio_track_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].active);
    EXPECT_FALSE(rows[1].active);
    EXPECT_EQ(audio_menu_checks(), (std::vector<bool>{true, false})) << "the Audio menu checks English";
}

// A pressed as the play starts, before the player has listed its tracks and said which one plays: the
// first track is taken to play, so the press switches to the second once the player can, on each path,
// and the toast names it rather than saying the switch failed.
class EarlyAudioTrackWindow : public AudioTrackWindow {};

TEST_P(EarlyAudioTrackWindow, APressedAsThePlayStartsSwitchesToTheSecondTrack) {
    // The MP4 for the file player; Matroska for the sample-buffer path and the core's own session.
    const auto clip =
        two_language_clip(GetParam() == Path::FilePlayer ? "two_languages_early.mp4" : "two_languages_early.mkv");
    ASSERT_FALSE(clip.empty());
    start(clip.string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed.has_value(); }, kPatienceMs));
    // The tracks read from the file (the Audio menu opened on the poster asks for them), as the core's
    // press needs them; then P and A at once, before any player can have said what plays.
    (void)audio_menu_checks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().current_catalog() != nullptr; }, kPatienceMs));
    press("P");
    ASSERT_FALSE(model_->core().core().media.audio_report_for.has_value()) << "the player has already reported";
    std::vector<std::string> toasts;
    press("A");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (const std::string t = toast(); !t.empty() && (toasts.empty() || toasts.back() != t)) toasts.push_back(t);
            return playing_stream() == 2 && toast().starts_with("French");
        },
        kPatienceMs))
        << "toasts: " << ::testing::PrintToString(toasts) << ", stream " << playing_stream().value_or(-1);
    for (const std::string& t : toasts) EXPECT_EQ(t.find("Couldn't"), std::string::npos) << t;
    ASSERT_TRUE(QTest::qWaitFor([&] { return plays_on_its_path(); }, kPatienceMs)) << "it plays on its path";
    EXPECT_EQ(audio_menu_checks(), (std::vector<bool>{false, true})) << "the Audio menu checks French";
}

// A pressed 50 ms after P, as a user quick on the keys does, with nothing read of the file yet (no menu
// opened on the poster): the core learns the tracks only while the play opens, and the press is made
// once it has them, switching to the second of three tracks; no toast stands over the play hint.
class QuickAudioTrackWindow : public AudioTrackWindow {};

TEST_P(QuickAudioTrackWindow, APressed50MsAfterPSwitchesOnceTheTracksAreRead) {
    // Three tones, 440, 660 and 880 Hz; the MP4 for the file player and for the core's session it falls
    // back to, Matroska for the sample-buffer path.
    const std::string name = GetParam() == Path::SampleBuffer ? "three_languages.mkv" : "three_languages.mp4";
    const auto clip = ClipFolder::get().made(
        name, {"-f lavfi -i testsrc2=s=160x90:r=25:d=20 -f lavfi -i sine=f=440:d=20 -f lavfi -i sine=f=660:d=20 "
               "-f lavfi -i sine=f=880:d=20 -map 0 -map 1 -map 2 -map 3 -c:v libx264 -preset ultrafast "
               "-pix_fmt yuv420p -c:a aac -metadata:s:a:0 language=eng -metadata:s:a:1 language=fre "
               "-metadata:s:a:2 language=ger -shortest " +
               name});
    ASSERT_FALSE(clip.empty());
    start(clip.string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed.has_value(); }, kPatienceMs));
    ASSERT_EQ(model_->core().core().current_catalog(), nullptr) << "the tracks are read as the play opens";
    const QWidget& hint = window_->root().play_hint();
    const QWidget& toast_view = window_->root().toast();
    press("P");
    QTest::qWait(50);
    press("A");
    std::vector<std::string> toasts;
    bool stacked = false;  // a toast up at once with the play hint
    const auto watch = [&] {
        if (const std::string t = toast(); !t.empty() && (toasts.empty() || toasts.back() != t)) toasts.push_back(t);
        stacked = stacked || (hint.isVisible() && toast_view.isVisible());
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch(), playing_stream() == 2; }, kPatienceMs))
        << "toasts: " << ::testing::PrintToString(toasts) << ", stream " << playing_stream().value_or(-1);
    // Waited out whole, on purpose: the switch's own toasts come and go.
    (void)QTest::qWaitFor([&] { return watch(), false; }, 500);
    for (const std::string& t : toasts) EXPECT_EQ(t.find("Couldn't"), std::string::npos) << t;
    EXPECT_FALSE(stacked) << "a toast stood over the play hint";
    ASSERT_TRUE(QTest::qWaitFor([&] { return plays_on_its_path(); }, kPatienceMs)) << "it plays on its path";
    EXPECT_EQ(playing_stream(), 2) << "the second track stays";
    EXPECT_EQ(audio_menu_checks(), (std::vector<bool>{false, true, false})) << "the Audio menu checks French";
}

INSTANTIATE_TEST_SUITE_P(EachPlayer, AudioTrackWindow, kEachPlayerPath, player_path_name);
INSTANTIATE_TEST_SUITE_P(EachPlayer, EarlyAudioTrackWindow, kEachPlayerPath, player_path_name);
INSTANTIATE_TEST_SUITE_P(EachPlayer, QuickAudioTrackWindow, kEachPlayerPath, player_path_name);

}  // namespace
}  // namespace kz::shell

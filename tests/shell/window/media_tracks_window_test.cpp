// Videos as the user meets them through the window, on the file player (libmpv, its sound on the null
// output): clips inside a ZIP get their tracks, their subtitles and their details as the same clips on
// disk do, the audio key's toast shows while a clip plays, and Ctrl+C copies the frame on screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "bridge/app_core_handle.h"
#include "engine/app_core.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/look/panel_chrome.h"
#include "shell/main_window.h"
#include "shell/overlays/root_view.h"
#include "shell/overlays/toast_view.h"
#include "shell/players/native_video_player.h"

#include "../../decode/ffmpeg/clip_fixtures.h"
#include "../patience.h"
#include "player_window.h"
#include "window_road.h"

namespace kz::shell {
namespace {

using kz::testing::ClipFolder;

// Eight seconds of black with two tones, English (440 Hz) first and French (880 Hz) second, and one
// English mov_text cue of sixteen letters from 0.3 s to 7.5 s; stored in a ZIP.
std::filesystem::path zip_of_two_languages() {
    const auto cues = ClipFolder::get().root() / "long_cue.srt";
    std::ofstream(cues) << "1\n00:00:00,300 --> 00:00:07,500\nMMMMMMMMMMMMMMMM\n";
    const std::string inputs =
        "-f lavfi -i color=black:s=320x180:r=25:d=8 -f lavfi -i sine=f=440:d=8 -f lavfi -i sine=f=880:d=8 -i " +
        cues.string() + " -map 0 -map 1 -map 2 -map 3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac " +
        "-metadata:s:a:0 language=eng -metadata:s:a:1 language=fre -metadata:s:s:0 language=eng -shortest ";
    return ClipFolder::get().made("languages.zip", {inputs + "-c:s mov_text talk.mp4",
                                                    "sh:7zz a -tzip -mx0 -bd -bso0 languages.zip talk.mp4"});
}

class MediaTracksWindow : public PlayerWindow {
protected:
    void start(const std::string& path) { PlayerWindow::start({"vorla", path}, 480, 360); }
    engine::AppCore& core() { return model_->core().core(); }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(window_->windowHandle(), k, modifiers);
        QApplication::processEvents();
    }
    void play() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return core().content.displayed.has_value(); }, kPatienceMs));
        key(Qt::Key_P);
        ASSERT_TRUE(QTest::qWaitFor([&] { return file_->revealed(); }, kPatienceMs)) << "it plays on the file player";
    }
    // The toast's text while the X server shows it: its panel up, mostly faded in, and drawn where it is
    // (its middle row is not the black clip's).
    std::string toast_on_screen() {
        ToastView* toast = &window_->root().toast();
        if (!toast->isVisible() || fade_opacity(toast) < 0.5) return {};
        const QRect r(toast->mapTo(window_.get(), QPoint(0, 0)), toast->size());
        const QImage shot = window_->screen()->grabWindow(window_->winId(), r.x(), r.y(), r.width(), r.height()).toImage();
        int lit = 0;
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb c = shot.pixel(x, shot.height() / 2);
            lit += qRed(c) + qGreen(c) + qBlue(c) > 200;
        }
        if (lit < shot.width() / 4) return {};
        return model_->state().toast_message.get();
    }
    // The Audio menu's items as the menu shows them on opening.
    std::vector<std::pair<std::string, bool>> audio_menu() {
        std::vector<std::pair<std::string, bool>> items;
        for (QMenu* menu : window_->findChildren<QMenu*>()) {
            if (menu->title() != "Audio") continue;
            Q_EMIT menu->aboutToShow();
            for (const QAction* a : menu->actions())
                if (!a->isSeparator()) items.emplace_back(a->text().toStdString(), a->isChecked());
        }
        return items;
    }
    // The bright pixels of the lower half of the video: a cue drawn over the black clip.
    int cue_pixels() {
        const QImage f = window_->canvas().grabFramebuffer();
        const auto place = core().video_placement();
        if (!place.valid) return 0;
        int bright = 0;
        for (int y = std::max(0, int(place.y + place.height / 2)); y < std::min(f.height(), int(place.y + place.height)); ++y)
            for (int x = std::max(0, int(place.x)); x < std::min(f.width(), int(place.x + place.width)); ++x) {
                const QRgb c = f.pixel(x, y);
                bright += qRed(c) > 160 && qGreen(c) > 160 && qBlue(c) > 160;
            }
        return bright;
    }
    // The Details rows the inspector shows, by label.
    std::map<std::string, std::string> details() {
        std::map<std::string, std::string> rows;
        for (const InspectorRow& r : model_->state().inspector_rows.get()) rows[r.a] = r.b;
        return rows;
    }
};

TEST_P(MediaTracksWindow, AnMp4InAZipListsAndSwitchesItsTracksAndShowsItsSubtitle) {
    const auto zip = zip_of_two_languages();
    ASSERT_FALSE(zip.empty());
    start(zip.string());
    ASSERT_EQ(model_->core().current_file_name(), "talk.mp4");
    key(Qt::Key_C);  // subtitles on
    play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return file_->active_audio_stream() == 1; }, kPatienceMs)) << "English first";
    // (Once the toast of C has gone: it would light the same rows.)
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->core().toast_visible() && cue_pixels() > 50; }, kPatienceMs))
        << "the embedded cue is on screen";
    ASSERT_TRUE(QTest::qWaitFor([&] { return audio_menu().size() == 2; }, kPatienceMs))
        << "the Audio menu lists both tracks, not \"" << (audio_menu().empty() ? "" : audio_menu()[0].first) << "\"";
    EXPECT_TRUE(audio_menu()[0].second) << "English is checked";

    key(Qt::Key_A);
    ASSERT_TRUE(QTest::qWaitFor([&] { return file_->active_audio_stream() == 2; }, kPatienceMs)) << "A switches";
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().toast_message().starts_with("French"); }, kPatienceMs))
        << model_->core().toast_message();
    const auto menu = audio_menu();
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_FALSE(menu[0].second);
    EXPECT_TRUE(menu[1].second) << "French is checked";
}

// The toast of A shows on screen while an MP4 plays, for its whole life, even when the window is held
// up as it comes in (a loaded machine's frames can hold it for a second and more): its life runs from
// when it is first drawn, not from when it was asked for.
TEST_P(MediaTracksWindow, TheAudioKeysToastShowsWhileAClipPlaysThoughTheWindowIsHeldUp) {
    const auto zip = zip_of_two_languages();
    ASSERT_FALSE(zip.empty());
    start((zip.parent_path() / "talk.mp4").string());
    play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return file_->active_audio_stream() == 1; }, kPatienceMs)) << "English first";
    ASSERT_TRUE(QTest::qWaitFor([&] { return audio_menu().size() == 2; }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->core().toast_visible(); }, kPatienceMs));
    // The window's thread stalls for 1.5 s as the toast comes in, before it is drawn.
    bool held = false;
    Observed<bool>& shown = model_->state().toast_visible;
    const int watch = shown.watch([&] {
        if (!shown.get() || std::exchange(held, true)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    });
    key(Qt::Key_A);
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> first, last;
    const auto on_screen = [&] {
        const bool french = toast_on_screen().starts_with("French");
        if (french) (first ? last : first) = Clock::now();
        return !french && first;  // seen, and gone
    };
    const bool gone = QTest::qWaitFor(on_screen, kPatienceMs);
    shown.unwatch(watch);
    ASSERT_TRUE(held) << "the toast came";
    ASSERT_TRUE(first) << "the toast was never on screen; the core says \"" << model_->core().toast_message() << "\"";
    EXPECT_TRUE(gone);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(last.value_or(*first) - *first).count();
    EXPECT_GE(ms, 800) << "on screen for " << ms << " ms of its 1.33 s";
    EXPECT_EQ(file_->active_audio_stream(), 2) << "and French plays";
}

// A turned clip plays upright at its turned size, on the canvas's own letterbox as its poster sat:
// the canvas beside the picture is the same before and while it plays.
TEST_P(MediaTracksWindow, ATurnedClipPlaysOnTheLetterboxItsPosterSatOn) {
    const auto clip = ClipFolder::get().made(
        "turned.mp4", {"-f lavfi -i color=red:s=320x180:r=25:d=8 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                       "unturned.mp4",
                       "-i unturned.mp4 -c copy -metadata:s:v:0 rotate=90 turned.mp4"});
    ASSERT_FALSE(clip.empty());
    start(clip.string());
    // The middle of the canvas's left tenth, beside the upright picture, and the picture's middle.
    const auto beside_and_middle = [&] {
        const QImage f = window_->canvas().grabFramebuffer();
        return std::pair{f.pixel(f.width() / 20, f.height() / 2), f.pixel(f.width() / 2, f.height() / 2)};
    };
    const auto red = [](QRgb c) { return qRed(c) > 150 && qGreen(c) < 100 && qBlue(c) < 100; };
    ASSERT_TRUE(QTest::qWaitFor([&] { return red(beside_and_middle().second); }, kPatienceMs)) << "the poster";
    const QRgb letterbox = beside_and_middle().first;
    EXPECT_FALSE(red(letterbox)) << "the poster stands upright, narrower than the canvas";
    play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return file_->position_secs() > 1.0; }, kPatienceMs));
    const auto [beside, middle] = beside_and_middle();
    EXPECT_TRUE(red(middle)) << "the clip plays";
    EXPECT_EQ(beside, letterbox) << std::hex << "the canvas beside it: " << beside << ", beside the poster: " << letterbox;
    const auto place = core().video_placement();
    EXPECT_GT(place.height, place.width) << "placed upright";
}

// Clips stored in a ZIP show the size and codec of the same clips on disk in the Details tab, before
// and while they play.
TEST_P(MediaTracksWindow, ClipsInAZipShowTheDetailsOfTheirDiskCopies) {
    struct Case {
        const char* name;
        const char* make;
        const char* dimensions;
    };
    const Case cases[] = {
        {"small_hevc", "-f lavfi -i testsrc2=s=640x360:r=25:d=1 -c:v libx265 -preset ultrafast -tag:v hvc1 "
                       "-x265-params log-level=error -pix_fmt yuv420p small_hevc.mp4",
         "640 \u00d7 360"},
        {"wide_h264", "-f lavfi -i testsrc2=s=1280x720:r=25:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                      "wide_h264.mp4",
         "1280 \u00d7 720"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mp4 = std::string(c.name) + ".mp4";
        const auto disk = ClipFolder::get().made(mp4, {c.make});
        const auto zip = ClipFolder::get().made(std::string(c.name) + ".zip",
                                                {"sh:7zz a -tzip -mx0 -bd -bso0 " + std::string(c.name) + ".zip " + mp4});
        ASSERT_FALSE(disk.empty());
        ASSERT_FALSE(zip.empty());
        const auto shown = [&](const char* what) {
            if (core().panels.inspector != engine::InspectorTab::Details) key(Qt::Key_I, Qt::ShiftModifier);
            std::map<std::string, std::string> rows;
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    rows = details();
                    return rows["Dimensions"] == c.dimensions && rows.contains("Codec") && rows.contains("Video codec");
                },
                kPatienceMs))
                << what << ": " << rows["Dimensions"] << ", " << rows["Codec"];
            return rows;
        };
        start(disk.string());
        auto on_disk = shown("the disk copy's details");
        close();

        start(zip.string());
        auto zipped = shown("the entry's details");
        EXPECT_EQ(zipped["Codec"], on_disk["Codec"]);
        EXPECT_EQ(zipped["Video codec"], on_disk["Video codec"]);
        play();
        zipped = shown("the entry's details while it plays");
        EXPECT_EQ(zipped["Codec"], on_disk["Codec"]) << "while it plays";
        close();
    }
}

// Before it plays, the Audio menu lists the poster's tracks (not "No Video"), to be switched once it plays.
TEST_P(MediaTracksWindow, ThePostersAudioMenuListsItsTracks) {
    const auto zip = zip_of_two_languages();
    ASSERT_FALSE(zip.empty());
    start((zip.parent_path() / "talk.mp4").string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return core().content.displayed.has_value(); }, kPatienceMs));
    std::vector<std::pair<std::string, bool>> items;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            items = audio_menu();
            return items.size() == 3;
        },
        kPatienceMs))
        << (items.empty() ? std::string("nothing") : items[0].first);
    EXPECT_TRUE(items[0].first.starts_with("English")) << items[0].first;
    EXPECT_TRUE(items[1].first.starts_with("French")) << items[1].first;
    EXPECT_EQ(items[2].first, "Play the Video to Switch Tracks");
}

// Ctrl+C while a clip plays copies the frame on screen, not its poster: the clip is red for 0.6 s, then
// blue.
TEST_P(MediaTracksWindow, CtrlCWhilePlayingCopiesTheFrameOnScreen) {
    const auto clip = ClipFolder::get().made(
        "red_then_blue.mp4", {"-f lavfi -i color=red:s=320x180:r=25:d=0.6 -f lavfi -i color=blue:s=320x180:r=25:d=8 "
                              "-filter_complex [0][1]concat=n=2:v=1:a=0 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                              "red_then_blue.mp4"});
    ASSERT_FALSE(clip.empty());
    start(clip.string());
    const auto centre_of_video = [&] {
        const QImage f = window_->canvas().grabFramebuffer();
        const auto place = core().video_placement();
        return f.pixel(int(place.x + place.width / 2), int(place.y + place.height / 2));
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return qRed(centre_of_video()) > 150; }, kPatienceMs)) << "the red poster";
    play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return file_->position_secs() > 1.5; }, kPatienceMs));
    const QRgb shown = centre_of_video();
    ASSERT_GT(qBlue(shown), 150) << "blue on screen";
    QApplication::clipboard()->clear();
    key(Qt::Key_C, Qt::ControlModifier);
    QImage copied;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            copied = QApplication::clipboard()->image();
            return !copied.isNull();
        },
        kPatienceMs))
        << "a picture is copied";
    EXPECT_EQ(copied.size(), QSize(320, 180)) << "the frame at its own size";
    const QRgb centre = copied.pixel(copied.width() / 2, copied.height() / 2);
    EXPECT_GT(qBlue(centre), 150) << "the frame on screen";
    EXPECT_LT(qRed(centre), 60) << "not the red poster";
    EXPECT_NEAR(qBlue(centre), qBlue(shown), 12) << "the colours the screen shows";
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasUrls()) << "the video's file is no copy of the frame";
}

INSTANTIATE_TEST_SUITE_P(FilePlayer, MediaTracksWindow, ::testing::Values(PlayerPath::FilePlayer), player_path_name);

}  // namespace
}  // namespace kz::shell

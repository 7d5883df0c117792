// A Matroska clip cut short within its first picture, as a partial download leaves it, on the two paths
// that play Matroska (the sample-buffer path and the core's own session): its poster decodes no frames
// and the error card says so with the Play hint beside it. P, as the hint invites, tries the play, which
// has no picture to show: the card must come back with the reason and stay, not leave an empty canvas,
// also after moving away and back.
#include <gtest/gtest.h>

#include <QImage>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/app_core_handle.h"
#include "engine/app_core.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/overlays/cards.h"
#include "shell/overlays/root_view.h"

#include "../../decode/ffmpeg/clip_fixtures.h"
#include "../patience.h"
#include "player_window.h"
#include "window_road.h"

namespace kz::shell {
namespace {

using kz::testing::ClipFolder;

class CutClipWindow : public PlayerWindow {
protected:
    // The item the viewer is at (a picture that failed is at, not displayed).
    std::size_t at() { return static_cast<std::size_t>(model_->core().core().content.playlist.cursor); }
    // No player of the shell's has the clip (the core's session, having found nothing to show, stands
    // at its end).
    bool nothing_plays() { return !file_->active() && !presenter_->active(); }
    // The share of the card's pixels, as the X server shows them, that are not the canvas's background
    // (read at the canvas's top-left corner): most of them while the card is on the screen.
    double card_on_screen() {
        QWidget& card = window_->root().decode_error();
        if (!card.isVisible()) return 0;
        const QImage shot = window_->screen()->grabWindow(window_->winId()).toImage();
        const QPoint corner = window_->canvas().mapTo(window_.get(), QPoint(2, 2));
        const QRgb background = shot.pixel(corner);
        const QRect r(card.mapTo(window_.get(), QPoint(0, 0)), card.size());
        int differ = 0, n = 0;
        for (int y = r.top() + r.height() / 4; y < r.bottom() - r.height() / 4; y += 4)
            for (int x = r.left() + r.width() / 4; x < r.right() - r.width() / 4; x += 4, ++n) {
                const QRgb p = shot.pixel(x, y);
                differ += std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                              std::abs(qBlue(p) - qBlue(background)) >
                          30;
            }
        return n ? double(differ) / n : 0;
    }
};

TEST_P(CutClipWindow, APlayThatEndsBeforeItsFirstPictureBringsTheCardBack) {
    // A clip whose first picture alone takes some 16 KB, cut to 4 KB; and a 720p one, whose first picture
    // takes some 50 KB, cut to 20 KB.
    auto& clips = ClipFolder::get();
    const struct {
        const char* name;
        const char* size;
        std::uintmax_t keep;
    } cases[] = {{"a_cut_4k.mkv", "640x360", 4096}, {"b_cut_20k.mkv", "1280x720", 20480}};
    const std::filesystem::path folder = std::filesystem::path(dir_.path().toStdString()) / "cut";
    std::filesystem::create_directories(folder);
    for (const auto& c : cases) {
        const std::string whole = std::string("whole_") + c.size + ".mkv";
        const auto made = clips.made(whole, {std::string("-f lavfi -i testsrc2=s=") + c.size +
                                             ":r=25:d=4 -f lavfi -i sine=d=4 -c:v libx264 -preset ultrafast "
                                             "-pix_fmt yuv420p -c:a aac -shortest " +
                                             whole});
        ASSERT_FALSE(made.empty());
        std::filesystem::copy_file(made, folder / c.name);
        std::filesystem::resize_file(folder / c.name, c.keep);
    }
    QImage still(64, 48, QImage::Format_RGB32);
    still.fill(qRgb(40, 160, 40));
    ASSERT_TRUE(still.save(QString::fromStdString((folder / "z_still.png").string())));

    for (std::size_t item = 0; item < std::size(cases); ++item) {
        SCOPED_TRACE(cases[item].name);
        if (item == 0) start({"vorla", (folder / cases[0].name).string()}, 480, 360);
        else press("Space");
        ASSERT_TRUE(QTest::qWaitFor([&] { return at() == item; }, kPatienceMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return card_text(*window_).find("no frames") != std::string::npos; },
                                    kPatienceMs))
            << "the poster's card: " << card_text(*window_);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "played" : "played again after moving away and back");
            if (round == 1) {
                // On to the still, and back.
                for (std::size_t i = item; i < 2; ++i) {
                    press("Space");
                    ASSERT_TRUE(QTest::qWaitFor([&] { return at() == i + 1; }, kPatienceMs));
                }
                for (std::size_t i = 2; i > item; --i) {
                    press("Backspace");
                    ASSERT_TRUE(QTest::qWaitFor([&] { return at() == i - 1; }, kPatienceMs));
                }
            }
            press("P");
            // The play is tried and given up, and the card is on the screen with the reason.
            ASSERT_TRUE(QTest::qWaitFor([&] { return nothing_plays() && !card_text(*window_).empty(); }, kPatienceMs))
                << "card: \"" << card_text(*window_) << "\"";
            QTest::qWait(1000);  // a card that fades out again is gone by now
            EXPECT_FALSE(card_text(*window_).empty()) << "the card stays";
            EXPECT_TRUE(nothing_plays());
            EXPECT_TRUE(QTest::qWaitFor([&] { return card_on_screen() > 0.5; }, kPatienceMs))
                << "the card on the screen: " << card_on_screen();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Matroska, CutClipWindow, ::testing::Values(PlayerPath::SampleBuffer, PlayerPath::CoreSession),
                         player_path_name);

}  // namespace
}  // namespace kz::shell

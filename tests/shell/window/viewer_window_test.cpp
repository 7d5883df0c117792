// The viewer end to end under X with software GL: the real core model, handle, engine and renderer
// in this process, on folders and archives of generated pictures, read back from the canvas.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "bridge/app_core_handle.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/overlays/cards.h"
#include "shell/overlays/toast_view.h"
#include "shell/overlays/pills.h"
#include "shell/panels/help_panel.h"
#include "shell/panels/inspector_panel.h"
#include "shell/panels/left_pane_view.h"
#include "shell/players/audio_ports.h"
#include "shell/players/video_bar.h"

#include "../patience.h"

namespace kz::shell {
namespace {


// Pictures of one colour each, so a pixel says which one is shown.
void write_picture(const QString& path, QColor colour) {
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path));
}

bool near(QRgb got, QColor want) {
    return std::abs(qRed(got) - want.red()) <= 6 && std::abs(qGreen(got) - want.green()) <= 6 &&
           std::abs(qBlue(got) - want.blue()) <= 6;
}

// How a child viewer ended, for a failure's message: still running, its exit code or the signal that
// ended it, and what it wrote on standard error (`err`: what the test had read of it before).
std::string how_it_ended(QProcess& vorla, QByteArray err = {}) {
    err += vorla.readAllStandardError();
    std::string ended = "exited with code " + std::to_string(vorla.exitCode());
    if (vorla.state() != QProcess::NotRunning)
        ended = "still running";
    else if (vorla.exitStatus() == QProcess::CrashExit)
        ended = "ended by signal " + std::to_string(vorla.exitCode());  // QProcess keeps the signal there
    return "the viewer " + ended + "; its standard error:\n" + err.toStdString();
}

const QColor kRed(200, 30, 30);
const QColor kBlue(30, 60, 200);
const QColor kGreen(30, 170, 60);

// The real session audio player, watched: whether it was ever playing.
class WatchedSessionAudio final : public SessionAudioPort {
public:
    WatchedSessionAudio(std::unique_ptr<SessionAudioPort> real, bool& played) : real_(std::move(real)), played_(played) {}
    bool active() const override { return real_->active(); }
    void start(std::uint64_t session, bool muted) override { real_->start(session, muted); }
    void stop() override { real_->stop(); }
    void pause() override { real_->pause(); }
    void resume() override { real_->resume(); }
    void seek(double seconds) override { real_->seek(seconds); }
    void set_muted(bool muted) override { real_->set_muted(muted); }
    std::uint64_t session() const override { return real_->session(); }
    void top_up() override { real_->top_up(); }
    std::pair<std::uint8_t, double> sample() override {
        const auto s = real_->sample();
        if (s.first == 1 && s.second > 0.0) played_ = true;  // playing, and its clock has moved
        return s;
    }
    std::optional<std::int64_t> active_stream() const override { return real_->active_stream(); }
    void switch_track(std::int64_t ff_stream, std::function<void(bool)> then) override {
        real_->switch_track(ff_stream, std::move(then));
    }

private:
    std::unique_ptr<SessionAudioPort> real_;
    bool& played_;
};

class ViewerWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The engine's settings live in a configuration folder of this test alone.
        config_ = dir_.path() + "/config";
        qputenv("XDG_CONFIG_HOME", config_.toUtf8());
        QDir(dir_.path()).mkdir("pictures");
        pictures_ = dir_.path() + "/pictures";
        write_picture(pictures_ + "/a.png", kRed);
        write_picture(pictures_ + "/b.png", kBlue);
        write_picture(dir_.path() + "/dropped.png", kGreen);
    }

    void start(const QString& path, bool with_sound = false) {
        ShellPorts ports;
        ports.quit = [this] { ++quits_; };
        auto handle = std::make_unique<bridge::AppCoreHandle>(640, 480, 1.0f);
        if (with_sound)
            ports.session_audio = std::make_unique<WatchedSessionAudio>(
                std::make_unique<SessionAudioAdapter>(handle->media_stashes()), sound_played_);
        std::vector<std::string> args = {"vorla"};
        if (!path.isEmpty()) args.push_back(path.toStdString());  // none: the start screen
        model_ = std::make_unique<CoreModel>(std::move(handle), args, "test", std::move(ports));
        window_ = std::make_unique<MainWindow>(*model_, model_->state(), model_->overlay_actions());
        model_->set_host(window_.get(), &window_->canvas());
        window_->resize(480, 360);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kPatienceMs));
        window_->activateWindow();
        model_->open_launch_paths_once();
    }

    // As the viewer launches: the first picture prepared before the window shows, and the paths
    // opened before the window's first turn of the event loop, so that no frame runs without them.
    void launch(const QString& path) {
        ShellPorts ports;
        ports.quit = [this] { ++quits_; };
        std::vector<std::string> args = {"vorla"};
        if (!path.isEmpty()) args.push_back(path.toStdString());
        model_ = std::make_unique<CoreModel>(std::make_unique<bridge::AppCoreHandle>(640, 480, 1.0f), args, "test",
                                             std::move(ports));
        window_ = std::make_unique<MainWindow>(*model_, model_->state(), model_->overlay_actions());
        model_->set_host(window_.get(), &window_->canvas());
        window_->resize(480, 360);
        const auto [width, height] = window_->canvas_size_before_show();
        model_->prepare_first_picture(width, height);
        window_->show();
        model_->window_appeared(false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kPatienceMs));
    }

    // What the X server shows in the middle of the canvas: only frames drawn in the canvas's paint
    // call get there (grabFramebuffer would paint a fresh one and hide a missed update).
    QRgb centre() {
        CanvasWidget& canvas = window_->canvas();
        const QPoint middle = canvas.mapTo(window_.get(), QPoint(canvas.width() / 2, canvas.height() / 2));
        const QImage shot = window_->screen()->grabWindow(window_->winId(), middle.x(), middle.y(), 1, 1).toImage();
        return shot.isNull() ? 0 : shot.pixel(0, 0);
    }
    // Which of pure red, green and blue the centre shows ('?' for none): frames of generated clips.
    char colour() {
        const QRgb c = centre();
        const int r = qRed(c), g = qGreen(c), b = qBlue(c);
        if (r > 150 && g < 100 && b < 100) return 'r';
        if (g > 150 && r < 100 && b < 100) return 'g';
        if (b > 150 && r < 100 && g < 100) return 'b';
        return '?';
    }
    bool shows(QColor colour) {
        return QTest::qWaitFor([&] { return near(centre(), colour); }, kPatienceMs);
    }

    void TearDown() override {
        window_.reset();  // the canvas detaches the renderer before the model and its engine go
        model_.reset();
    }

    QTemporaryDir dir_;
    QString config_;
    QString pictures_;
    int quits_ = 0;
    bool sound_played_ = false;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(ViewerWindow, BrowsesAFolderWithTheKeyboardAndOpensADrop) {
    start(pictures_);
    ASSERT_TRUE(shows(kRed)) << "the first picture of the folder";
    EXPECT_EQ(model_->state().window_title_text.get().find("a.png") != std::string::npos, true)
        << model_->state().window_title_text.get();

    // The default keymap: Space is next, Backspace previous (the arrows pan).
    QTest::keyClick(window_->windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(shows(kBlue)) << "Space shows the next picture";
    QTest::keyClick(window_->windowHandle(), Qt::Key_Backspace);
    ASSERT_TRUE(shows(kRed));

    // A drop opens the dropped file.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(dir_.path() + "/dropped.png")});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window_->canvas(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window_->canvas(), &drop);
    ASSERT_TRUE(shows(kGreen)) << "the dropped picture";

    // A resize reaches the renderer and the picture stays.
    window_->resize(360, 500);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window_->canvas().grabFramebuffer().height() == window_->canvas().height(); }, kPatienceMs));
    EXPECT_TRUE(shows(kGreen));

    // Esc is the default quit key.
    QTest::keyClick(window_->windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(quits_, 1);
}

// The layers a picture does not show are built when they first show: a launch on a picture has
// none of them (each would only delay the picture). A launch without paths builds the start screen
// then; it is in its place above the canvas, and a click through the window reaches its button.
TEST_F(ViewerWindow, LayersAreBuiltAtFirstUseAndTheStartScreenAnswersClicks) {
    launch(pictures_);
    ASSERT_TRUE(shows(kRed));
    // The views have no meta-objects of their own: findChild<T*> would take any widget for one.
    const auto built = [&]<class T>(T*) {
        const auto children = window_->root().findChildren<QWidget*>();
        return std::ranges::any_of(children, [](QWidget* w) { return dynamic_cast<T*>(w) != nullptr; });
    };
    const struct {
        const char* what;
        bool built;
    } late[] = {{"start screen", built(static_cast<EmptyStateView*>(nullptr))},
                {"archive door", built(static_cast<DoorCardView*>(nullptr))},
                {"decode error", built(static_cast<DecodeErrorView*>(nullptr))},
                {"scan pill", built(static_cast<ScanPillView*>(nullptr))},
                {"play hint", built(static_cast<PlayHintView*>(nullptr))},
                {"toast", built(static_cast<ToastView*>(nullptr))},
                {"full-screen hint", built(static_cast<FullscreenHintView*>(nullptr))},
                {"video bar", built(static_cast<VideoPlaybackRow*>(nullptr))},
                {"inspector", built(static_cast<InspectorPanelView*>(nullptr))},
                {"help", built(static_cast<HelpPanelView*>(nullptr))},
                {"left pane", built(static_cast<LeftPaneView*>(nullptr))}};
    for (const auto& layer : late) EXPECT_FALSE(layer.built) << layer.what;

    TearDown();
    launch({});
    EmptyStateView* screen = &window_->root().empty_state();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isVisible(); }, kPatienceMs)) << "the start screen";
    const QRect card = screen->geometry();
    EXPECT_NEAR(card.center().x(), window_->root().width() / 2, 1);
    EXPECT_NEAR(card.center().y(), window_->root().height() / 2, 1);
    CardButton& folder = screen->open_folder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.isEnabled(); }, kPatienceMs));
    const QPoint at = folder.mapTo(window_.get(), folder.rect().center());
    const QWidget* hit = window_->childAt(at);
    EXPECT_TRUE(hit == &folder || folder.isAncestorOf(hit)) << "above the canvas";
    QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->open_panel().panel_open(); }, kPatienceMs))
        << "Open Folder brings up the open panel";
    model_->open_panel().dialog()->reject();
}

TEST_F(ViewerWindow, OpensAZipArchive) {
    QProcess bsdtar;
    bsdtar.setWorkingDirectory(pictures_);
    bsdtar.start("bsdtar", {"-a", "-cf", dir_.path() + "/pictures.zip", "a.png", "b.png"});
    ASSERT_TRUE(bsdtar.waitForFinished(kPatienceMs));
    ASSERT_EQ(bsdtar.exitCode(), 0) << bsdtar.readAllStandardError().toStdString();
    start(dir_.path() + "/pictures.zip");
    ASSERT_TRUE(shows(kRed)) << "the archive's first picture";
    QTest::keyClick(window_->windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(shows(kBlue));
}

// A folder with nothing to show leaves the start screen up, and says so: an empty folder, and one
// whose pictures all lie in subfolders while subfolders are off.
TEST_F(ViewerWindow, AFolderWithNothingToShowSaysSoOverTheStartScreen) {
    const struct {
        const char* name;
        bool recursive;
    } cases[] = {{"empty", true}, {"nested", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir_.path() + "/" + c.name;
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QString(c.name) + "/inner"));
        if (!c.recursive) write_picture(folder + "/inner/c.png", kGreen);
        QDir(config_).mkpath("VorlaViewer");
        QFile settings(config_ + "/VorlaViewer/settings.toml");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(c.recursive ? "recursive = true\n" : "recursive = false\n");
        settings.close();
        start(folder);
        const std::string said = std::string("No images in \u201C") + c.name + "\u201D";
        ToastView& toast = window_->root().toast();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !toast.isHidden() && model_->state().toast_message.get() == said; }, kPatienceMs))
            << "the toast says " << model_->state().toast_message.get();
        EXPECT_TRUE(model_->state().open_panel_visible.get()) << "the start screen stays";
        TearDown();
    }
}

// The rotate key's toast over the real canvas: the X server shows it at once, and shows the canvas
// again once the core lets it go (1.33 s later).
TEST_F(ViewerWindow, RotatingShowsItsToastThenLetsItGo) {
    start(pictures_);
    ASSERT_TRUE(shows(kRed));
    ToastView& toast = window_->root().toast();
    ASSERT_TRUE(toast.isHidden());
    // The band where the toast will sit, a few points above the bottom; the picture is far above.
    const int h = window_->root().height();
    const QRect band(window_->root().width() / 2 - 20, h - 24 - 40, 40, 36);
    const auto grab_band = [&] {
        const QPoint at = window_->root().mapTo(window_.get(), band.topLeft());
        return window_->screen()->grabWindow(window_->winId(), at.x(), at.y(), band.width(), band.height()).toImage();
    };
    const auto differing = [](const QImage& a, const QImage& b) {
        int n = 0;
        for (int y = 0; y < std::min(a.height(), b.height()); ++y)
            for (int x = 0; x < std::min(a.width(), b.width()); ++x)
                if (!near(a.pixel(x, y), QColor(b.pixel(x, y)))) ++n;
        return n;
    };
    const QImage before = grab_band();
    QTest::keyClick(window_->windowHandle(), Qt::Key_R);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !toast.isHidden() && differing(before, grab_band()) > 40; }, kPatienceMs))
        << "the toast is on screen";
    EXPECT_EQ(model_->state().toast_icon.get(), 10) << "the clockwise symbol";
    EXPECT_TRUE(toast.shows_symbol());
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast.isHidden() && differing(before, grab_band()) == 0; }, kPatienceMs))
        << "and gone again";
}

// A right click on a picture opens its menu where the pointer is, and the item chosen there acts on
// the picture: the menu's negative cases (no picture, no click) are the model's unit tests.
TEST_F(ViewerWindow, ARightClickOnAPictureOpensItsMenu) {
    start(pictures_);
    ASSERT_TRUE(shows(kRed));
    CanvasWidget& canvas = window_->canvas();
    const QPoint at = canvas.mapTo(window_.get(), QPoint(canvas.width() / 3, canvas.height() / 3));
    // The menu runs modally inside the click: the timer looks at it from there, then picks an item.
    QStringList items;
    QPoint menu_at;
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        chooser.stop();
        menu_at = menu->pos();
        QAction* rotate = nullptr;
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator()) items << a->text();
            if (a->text() == "Rotate Right") rotate = a;
        }
        if (!rotate) {
            menu->close();
            return;
        }
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(rotate).center());
    });
    chooser.start(10);
    QTest::mouseClick(window_->windowHandle(), Qt::RightButton, {}, at);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !items.isEmpty() && !QApplication::activePopupWidget(); }, kPatienceMs))
        << "no menu came";
    EXPECT_TRUE(items.contains("Next") && items.contains("Copy Image") && items.contains("Show in File Manager"))
        << items.join(", ").toStdString();
    EXPECT_EQ(menu_at, window_->mapToGlobal(at)) << "the menu opens at the pointer";
    EXPECT_TRUE(QTest::qWaitFor([&] { return model_->state().toast_icon.get() == 10; }, kPatienceMs))
        << "Rotate Right turned the picture: its toast shows the clockwise symbol";
}

// The inspector and the help come with their keys over the canvas; the inspector's tab buttons and
// the help's close button reach the core, which answers on the next frames.
TEST_F(ViewerWindow, InspectorAndHelpComeWithTheirKeysAndAnswerClicks) {
    start(pictures_);
    ASSERT_TRUE(shows(kRed));
    RootView& root = window_->root();
    QWidget* inspector = root.inspector_host();
    const ObservedState& state = model_->state();
    QTest::keyClick(window_->windowHandle(), Qt::Key_I, Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inspector->isHidden() && !state.inspector_rows.get().empty(); },
                                kPatienceMs))
        << "Shift+I opens the details";
    EXPECT_EQ(state.inspector_tab.get(), 0);
    const int shadow = PanelFrame::kShadowMargin;
    EXPECT_EQ(inspector->geometry().right() + 1 - shadow, root.width() - 24) << "pinned one edge from the right";
    EXPECT_EQ(inspector->geometry().top() + shadow, 24);
    auto* panel = static_cast<InspectorPanelView*>(inspector->findChild<QWidget*>("inspector_panel"));
    ASSERT_NE(panel, nullptr);
    const QString first = QString::fromStdString(state.inspector_rows.get().front().a);
    EXPECT_EQ(panel->shown_text(0, 0).text, first);
    // A value's text is selected by a drag over it, and Ctrl+C copies it, not the picture.
    std::size_t row = 0;
    while (row < state.inspector_rows.get().size() &&
           (state.inspector_rows.get()[row].kind != 1 || state.inspector_rows.get()[row].b.size() < 2))
        ++row;
    ASSERT_LT(row, state.inspector_rows.get().size()) << "a label-and-value row";
    const auto value = panel->shown_text(row, 1);
    const QFontMetrics metrics(value.font);
    const auto at = [&](int x) {
        return panel->content()->mapTo(window_.get(), QPoint(x, value.rect.top() + metrics.height() / 2));
    };
    const int end = value.rect.left() + metrics.horizontalAdvance(value.text.left(2)) + 1;
    QTest::mousePress(window_->windowHandle(), Qt::LeftButton, {}, at(value.rect.left() + 1));
    QTest::mouseMove(window_->windowHandle(), at((value.rect.left() + end) / 2));
    QTest::mouseMove(window_->windowHandle(), at(end));
    QTest::mouseRelease(window_->windowHandle(), Qt::LeftButton, {}, at(end));
    ASSERT_NE(panel->selection_label(), nullptr);
    EXPECT_EQ(panel->selection_label()->selectedText(), value.text.left(2));
    QApplication::clipboard()->clear();
    QTest::keyClick(window_->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::clipboard()->text(), value.text.left(2));
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasImage()) << "the picture is not copied";

    panel->tabs()[1]->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.inspector_tab.get() == 1; }, kPatienceMs)) << "the Text tab";

    QTest::keyClick(window_->windowHandle(), Qt::Key_Slash);
    QWidget* help = root.help_host();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !help->isHidden() && inspector->isHidden(); }, kPatienceMs))
        << "the help replaces the inspector";
    ASSERT_FALSE(state.help_sections.get().empty());
    EXPECT_NEAR(help->geometry().center().x(), root.width() / 2, 1);
    auto* help_panel = help->findChild<QWidget*>("help_panel");
    ASSERT_NE(help_panel, nullptr);
    EXPECT_EQ(static_cast<HelpPanelView*>(help_panel)->sections().size(), state.help_sections.get().size());
    auto* close = help_panel->findChild<QAbstractButton*>();
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return help->isHidden(); }, kPatienceMs)) << "its close sends help";
}

// An archive among a folder's pictures is a door; its key opens it.
TEST_F(ViewerWindow, AnArchiveInAFolderShowsItsDoorAndPlayOpensIt) {
    QProcess bsdtar;
    bsdtar.setWorkingDirectory(pictures_);
    bsdtar.start("bsdtar", {"--format", "zip", "-cf", pictures_ + "/set.cbz", "b.png"});
    ASSERT_TRUE(bsdtar.waitForFinished(kPatienceMs));
    ASSERT_EQ(bsdtar.exitCode(), 0) << bsdtar.readAllStandardError().toStdString();
    QFile::remove(pictures_ + "/b.png");  // the folder: a.png, set.cbz
    start(pictures_);
    ASSERT_TRUE(shows(kRed));
    QTest::keyClick(window_->windowHandle(), Qt::Key_Space);
    DoorCardView& door = window_->root().door_card();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !door.isHidden(); }, kPatienceMs)) << "the door of set.cbz";
    EXPECT_EQ(door.content().name, "set.cbz");
    EXPECT_EQ(door.content().format, "ZIP Archive");
    EXPECT_EQ(door.content().shortcut, model_->core().action_shortcut("play_pause"));
    QTest::keyClick(window_->windowHandle(), Qt::Key_P);
    ASSERT_TRUE(shows(kBlue)) << "the archive's picture";
    EXPECT_TRUE(QTest::qWaitFor([&] { return door.isHidden(); }, kPatienceMs));
}

// A Matroska clip with sound, played in the engine's session: its frames reach the screen in order and
// its sound plays on the session audio player (SDL's dummy output: no sound card here).
TEST_F(ViewerWindow, AnMkvWithSoundPlaysItsFramesAndItsSound) {
    qputenv("SDL_AUDIODRIVER", "dummy");
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(pictures_);
    ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=160x90:r=10:d=2", "-f", "lavfi", "-i",
                            "color=c=lime:s=160x90:r=10:d=2", "-f", "lavfi", "-i", "color=c=blue:s=160x90:r=10:d=2",
                            "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-filter_complex",
                            "[0][1][2]concat=n=3:v=1[v]", "-map", "[v]", "-map", "3:a", "-c:v", "libx264", "-g", "5",
                            "-pix_fmt", "yuv420p", "-c:a", "aac", "clip.mkv"});
    ASSERT_TRUE(ffmpeg.waitForFinished(kPatienceMs));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    start(pictures_ + "/clip.mkv", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return colour() != '?'; }, kPatienceMs)) << "the poster";
    QTest::keyClick(window_->windowHandle(), Qt::Key_P);
    // On a loaded machine late frames are dropped, so a colour may be skipped, never shown out of order.
    std::string seen;
    const auto ended = [&] {
        const auto& v = model_->core().core().media.video;
        return v && v->state() == engine::VideoPlayState::Ended;
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            if (model_->core().video_session_playing()) {
                const char c = colour();
                if (c != '?' && (seen.empty() || seen.back() != c)) seen.push_back(c);
            }
            return seen.ends_with("b") || ended();
        },
        3 * kPatienceMs))
        << "the clip plays to its end";
    // The poster may still be on the screen for the first paint after playing starts.
    std::string frames = seen;
    const auto rank = [](char c) { return c == 'r' ? 0 : c == 'g' ? 1 : 2; };
    if (frames.size() > 1 && rank(frames[0]) > rank(frames[1])) frames.erase(0, 1);
    EXPECT_TRUE(std::ranges::is_sorted(frames, {}, rank)) << seen;
    EXPECT_GE(frames.size(), 2u) << seen;
    EXPECT_TRUE(sound_played_) << "the session audio player never played the clip's sound";
}

// A film with two audio tracks and a subtitle track: the details list its duration, codec, frame rate
// and tracks; while it plays, A switches the sound to the other track and Shift+C turns subtitles to
// the next track, each answering with a toast that names the track.
TEST_F(ViewerWindow, AFilmsDetailsListItsTracksAndTheCycleKeysToastTheChoice) {
    qputenv("SDL_AUDIODRIVER", "dummy");
    QFile srt(pictures_ + "/s.srt");
    ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
    srt.write("1\n00:00:00,000 --> 00:00:09,000\nHello\n");
    srt.close();
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(pictures_);
    ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=160x90:r=10:d=9", "-f", "lavfi", "-i",
                            "sine=d=9", "-i", "s.srt", "-map", "0:v", "-map", "1:a", "-map", "1:a", "-map", "2:s",
                            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:s", "srt",
                            "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fre",
                            "-metadata:s:s:0", "language=ger", "-disposition:a:0", "default", "film.mkv"});
    ASSERT_TRUE(ffmpeg.waitForFinished(kPatienceMs));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    QFile::remove(pictures_ + "/s.srt");
    start(pictures_ + "/film.mkv", true);
    const ObservedState& state = model_->state();
    QTest::keyClick(window_->windowHandle(), Qt::Key_I, Qt::ShiftModifier);
    const auto value = [&](const std::string& label) {
        for (const auto& row : state.inspector_rows.get())
            if (row.a == label) return row.b;
        return std::string();
    };
    const auto lists = [&](const std::string& text) {
        for (const auto& row : state.inspector_rows.get())
            if (row.b.find(text) != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !value("Duration").empty() && lists("French"); }, kPatienceMs))
        << "the details of the film";
    EXPECT_EQ(value("Duration"), "0:09");
    EXPECT_EQ(value("Video codec"), "H.264");
    EXPECT_EQ(value("Frame rate"), "10.00 fps");
    EXPECT_TRUE(lists("English")) << "the first audio track";
    EXPECT_TRUE(lists("German")) << "the subtitle track";

    QTest::keyClick(window_->windowHandle(), Qt::Key_P);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().video_session_playing() && sound_played_; }, kPatienceMs))
        << "playing with sound";
    const auto toast_after = [&](Qt::Key key, Qt::KeyboardModifiers modifiers, const std::string& text) {
        const std::uint64_t seq = state.toast_seq.get();
        QTest::keyClick(window_->windowHandle(), key, modifiers);
        return QTest::qWaitFor(
            [&] { return state.toast_seq.get() != seq && state.toast_message.get().find(text) != std::string::npos; },
            kPatienceMs);
    };
    EXPECT_TRUE(toast_after(Qt::Key_A, Qt::NoModifier, "French")) << state.toast_message.get();
    EXPECT_TRUE(toast_after(Qt::Key_C, Qt::ShiftModifier, "German")) << state.toast_message.get();
}

// An animated GIF plays on P, stops on P, and the step key moves it one frame; a still with a clip of
// the same name is one item whose clip plays on P and gives the still back at its end.
TEST_F(ViewerWindow, AGifAnimatesAndAMotionPhotoPlaysItsClip) {
    ASSERT_TRUE(QFile::copy(QString(KZ_SOURCE_DIR) + "/tests/data/anim/three_frames.gif", pictures_ + "/anim.gif"));
    start(pictures_ + "/anim.gif");
    ASSERT_TRUE(QTest::qWaitFor([&] { return colour() == 'r'; }, kPatienceMs)) << "the first frame";
    QTest::keyClick(window_->windowHandle(), Qt::Key_P);
    std::string seen = "r";
    (void)QTest::qWaitFor(
        [&] {
            const char c = colour();
            if (c != '?' && seen.back() != c) seen.push_back(c);
            return seen.size() >= 4;
        },
        kPatienceMs);
    EXPECT_TRUE(seen.starts_with("rgbr")) << seen;
    QTest::keyClick(window_->windowHandle(), Qt::Key_P);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->core().core().media.playback->playing; }, kPatienceMs));
    QTest::qWait(50);  // the last frame drawn before the pause reaches the screen
    const char paused = colour();
    QTest::qWait(400);  // a picture that moved on would show by now
    EXPECT_EQ(colour(), paused) << "paused";
    QTest::keyClick(window_->windowHandle(), Qt::Key_Period);
    const char next = paused == 'r' ? 'g' : paused == 'g' ? 'b' : 'r';
    EXPECT_TRUE(QTest::qWaitFor([&] { return colour() == next; }, kPatienceMs)) << "one step from " << paused;

    window_.reset();
    model_.reset();
    QDir(pictures_).mkdir("motion");
    write_picture(pictures_ + "/motion/IMG_0001.jpg", kRed);
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(pictures_ + "/motion");
    ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=96x64:r=10:d=1", "-c:v", "libx264",
                            "-pix_fmt", "yuv420p", "IMG_0001.MOV"});
    ASSERT_TRUE(ffmpeg.waitForFinished(kPatienceMs));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    start(pictures_ + "/motion/IMG_0001.jpg");
    ASSERT_TRUE(shows(kRed)) << "the still";
    EXPECT_EQ(model_->core().core().content.source->len(), 1u) << "one item";
    QTest::keyClick(window_->windowHandle(), Qt::Key_P);
    ASSERT_TRUE(QTest::qWaitFor([&] { return colour() == 'b'; }, kPatienceMs)) << "the clip";
    EXPECT_TRUE(shows(kRed)) << "the still again at the end";
}

// The mouse as users zoom with it: Control with the wheel zooms about the pointer, a plain wheel
// after a Ctrl chord pans, and a double click switches between fit and 1:1.
TEST_F(ViewerWindow, ControlWheelZoomsAndADoubleClickTogglesActualSize) {
    // A blue band down the middle of a red picture: how wide it is on screen tells the zoom.
    QImage band(96, 64, QImage::Format_RGB32);
    band.fill(kRed);
    for (int y = 0; y < 64; ++y)
        for (int x = 36; x < 60; ++x) band.setPixel(x, y, kBlue.rgb());
    ASSERT_TRUE(band.save(dir_.path() + "/band.png"));
    start(dir_.path() + "/band.png");
    ASSERT_TRUE(shows(kBlue));
    CanvasWidget& canvas = window_->canvas();
    const QPoint middle = canvas.mapTo(window_.get(), QPoint(canvas.width() / 2, canvas.height() / 2));
    const auto beside = [&] {  // 80 points right of the middle: outside the band at fit
        const QImage shot = window_->screen()->grabWindow(window_->winId(), middle.x() + 80, middle.y(), 1, 1).toImage();
        return shot.isNull() ? QRgb(0) : shot.pixel(0, 0);
    };
    const auto xdo = [&](const QStringList& args) {
        QProcess xdotool;
        xdotool.start("xdotool", args);
        const bool done = QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, kPatienceMs);
        if (!done) {
            xdotool.kill();
            xdotool.waitForFinished(-1);
        }
        return done && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
    };
    const auto becomes = [&](QColor colour) { return QTest::qWaitFor([&] { return near(beside(), colour); }, kPatienceMs); };
    const QString win = QString::number(window_->winId());
    ASSERT_TRUE(becomes(kRed)) << "fit: the band is 120 points wide";
    ASSERT_TRUE(xdo({"mousemove", "--window", win, QString::number(middle.x()), QString::number(middle.y())}));

    // Five notches up with Control: 1.1^5 about the middle widens the band past 80 points each side.
    ASSERT_TRUE(xdo({"keydown", "ctrl", "click", "--repeat", "5", "--delay", "30", "4", "keyup", "ctrl"}));
    ASSERT_TRUE(becomes(kBlue)) << "Control with the wheel zooms";

    // After a Control chord the plain wheel pans (down, along the band); zooming out would show red.
    ASSERT_TRUE(xdo({"windowfocus", "--sync", win, "key", "ctrl+c"}));
    ASSERT_TRUE(xdo({"click", "--repeat", "3", "--delay", "30", "5"}));
    QTest::qWait(300);  // the notches land: the band stays, where a zoom out would show red
    EXPECT_TRUE(near(beside(), kBlue)) << "a plain wheel after Ctrl+C pans";

    // A double click shows the picture at 1:1, 96 x 64 in the middle: 80 points right is the backdrop.
    ASSERT_TRUE(xdo({"click", "--repeat", "2", "--delay", "60", "1"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !near(beside(), kRed) && !near(beside(), kBlue); }, kPatienceMs))
        << "double click: actual size";
    EXPECT_TRUE(shows(kBlue));
    ASSERT_TRUE(xdo({"click", "--repeat", "2", "--delay", "60", "1"}));
    EXPECT_TRUE(becomes(kRed)) << "a second double click: fit again";
}

// The executable quits at once on its quit key.
TEST(VorlaProcess, QuitsOnEscape) {
    QTemporaryDir dir;
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(dir.path() + "/a.png"));
    QProcess vorla;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    env.insert("KZ_TRACE", "");
    vorla.setProcessEnvironment(env);
    vorla.start(KZ_VORLA, {dir.path() + "/a.png"});
    ASSERT_TRUE(vorla.waitForStarted(kPatienceMs));
    QByteArray err;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            err += vorla.readAllStandardError();
            return err.contains("attach px=");
        },
        kPatienceMs))
        << err.toStdString();
    QByteArray said;  // xdotool's standard error on its last try
    // One try may wait for a focus that never comes: it gets a part of the time, then goes.
    auto xdo = [&](const QStringList& args) -> std::pair<bool, QByteArray> {
        QProcess xdotool;
        xdotool.start("xdotool", args);
        if (!xdotool.waitForFinished(5000)) {
            xdotool.kill();
            xdotool.waitForFinished(-1);
        }
        said = xdotool.readAllStandardError();
        return {xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0,
                xdotool.readAllStandardOutput()};
    };
    // The window may take a moment to accept focus without a window manager: try until it does.
    // The key goes to the focus, the window named by its id: after a search, xdotool would send the
    // release to the window it found, which is gone once the viewer has quit on the press; it then
    // dies of the X error with Escape still held in the server, and every viewer shown after it quits.
    bool typed = false;
    (void)QTest::qWaitFor(
        [&] {
            const auto [found, ids] = xdo({"search", "--onlyvisible", "--pid", QString::number(vorla.processId())});
            const QString id = QString::fromLatin1(ids.split('\n').value(0).trimmed());
            typed = found && !id.isEmpty() && xdo({"windowfocus", "--sync", id, "key", "Escape"}).first;
            return typed || vorla.state() != QProcess::Running;
        },
        kPatienceMs);
    EXPECT_TRUE(typed) << "xdotool found and typed into the window; xdotool said: " << said.toStdString() << "\n"
                       << how_it_ended(vorla, err);
    ASSERT_TRUE(vorla.state() == QProcess::NotRunning || vorla.waitForFinished(kPatienceMs))
        << how_it_ended(vorla, err);
    const std::string ended = how_it_ended(vorla, err);
    EXPECT_EQ(vorla.exitStatus(), QProcess::NormalExit) << ended;
    EXPECT_EQ(vorla.exitCode(), 0) << ended;
}

// The full-screen smoke run: with no window manager here, full screen takes the frameless fallback and
// covers the whole screen, then the window comes back to its size, and the run quits by itself.
TEST(VorlaProcess, TheFullScreenSmokeCoversTheScreenThenComesBackAndQuits) {
    QTemporaryDir dir;
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(dir.path() + "/a.png"));
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    QProcess vorla;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    env.insert("KZ_TRACE", "");  // what it did, should it end early
    vorla.setProcessEnvironment(env);
    vorla.start(KZ_VORLA, {"--kz-f-smoke", dir.path() + "/a.png"});
    ASSERT_TRUE(vorla.waitForStarted(kPatienceMs));
    // The size of the viewer's window as the X server has it (xdotool finds it, xwininfo measures it);
    // invalid while no window of it is mapped. The largest of its windows: its native children (the
    // canvas's surface) lie within it.
    auto run = [](const QString& program, const QStringList& args) -> QByteArray {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(-1);
            return {};
        }
        return p.readAllStandardOutput();
    };
    auto window_size = [&]() -> QSize {
        QSize size;
        const QByteArray ids = run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(vorla.processId())});
        for (const QByteArray& id : ids.split('\n')) {
            if (id.trimmed().isEmpty()) continue;
            QSize one;
            for (const QByteArray& line : run("xwininfo", {"-id", QString::fromLatin1(id.trimmed())}).split('\n')) {
                const QByteArray t = line.trimmed();
                if (t.startsWith("Width:")) one.setWidth(t.mid(6).trimmed().toInt());
                if (t.startsWith("Height:")) one.setHeight(t.mid(7).trimmed().toInt());
            }
            if (one.isValid() && (!size.isValid() || one.width() * one.height() > size.width() * size.height()))
                size = one;
        }
        return size;
    };
    QSize first, largest, after;
    for (QDeadlineTimer until(kPatienceMs); vorla.state() == QProcess::Running && !until.hasExpired();) {
        const QSize now = window_size();
        if (now.isValid() && !now.isEmpty()) {
            if (!first.isValid()) first = now;
            if (now.width() * now.height() > largest.width() * largest.height()) largest = now;
            if (largest == screen && now != screen) after = now;
        }
        vorla.waitForFinished(100);
    }
    if (vorla.state() != QProcess::NotRunning)
        ASSERT_TRUE(vorla.waitForFinished(kPatienceMs)) << "the smoke run did not quit by itself; " << how_it_ended(vorla);
    const std::string ended = how_it_ended(vorla);
    EXPECT_EQ(vorla.exitStatus(), QProcess::NormalExit) << ended;
    EXPECT_EQ(vorla.exitCode(), 0) << ended;
    EXPECT_EQ(largest, screen) << "full screen covers the whole screen; " << ended;
    EXPECT_EQ(after, first) << "leaving full screen gives the window its size back; " << ended;
}

}  // namespace
// F typed on the keyboard while a video plays, with no window manager (the viewer covers the screen
// itself): the window fills the screen and stays so, and F again gives it its size back. (Covering the
// screen once remade the window, whose keyboard focus went with it: the key's release was lost, the
// press repeated, and the repeat left full screen at once.)
TEST(VorlaProcess, FTypedWhileAVideoPlaysFillsTheScreenAndStays) {
    QTemporaryDir dir;
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(dir.path());
    ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=20", "-c:v", "libx264",
                            "-preset", "ultrafast", "-pix_fmt", "yuv420p", "clip.mp4"});
    ASSERT_TRUE(ffmpeg.waitForFinished(kPatienceMs));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    auto run = [](const QStringList& args) -> std::pair<bool, QByteArray> {
        QProcess p;
        p.start("xdotool", args);
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(-1);
            return {false, {}};
        }
        return {p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAllStandardOutput()};
    };
    QProcess vorla;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    env.insert("KZ_TRACE", "");
    vorla.setProcessEnvironment(env);
    vorla.start(KZ_VORLA, {dir.path() + "/clip.mp4"});
    ASSERT_TRUE(vorla.waitForStarted(kPatienceMs));
    QByteArray err;
    const auto said = [&](const char* what) {
        return QTest::qWaitFor(
            [&] {
                err += vorla.readAllStandardError();
                return err.contains(what) || vorla.state() != QProcess::Running;
            },
            kPatienceMs) &&
               err.contains(what);
    };
    ASSERT_TRUE(said("attach px=")) << how_it_ended(vorla, err);
    // The viewer's top-level window (the first the search finds) and its size as the X server has it.
    QString id;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            id = QString::fromLatin1(
                run({"search", "--onlyvisible", "--pid", QString::number(vorla.processId())}).second.split('\n').value(0).trimmed());
            return !id.isEmpty();
        },
        kPatienceMs));
    const auto size_of = [&] {
        QSize size;
        for (const QByteArray& line : run({"getwindowgeometry", id}).second.split('\n')) {
            const QByteArray t = line.trimmed();
            if (!t.startsWith("Geometry:")) continue;
            const QList<QByteArray> wh = t.mid(9).trimmed().split('x');
            if (wh.size() == 2) size = QSize(wh[0].toInt(), wh[1].toInt());
        }
        return size;
    };
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const QSize windowed = size_of();
    ASSERT_TRUE(windowed.isValid() && windowed != screen) << windowed.width() << "x" << windowed.height();
    // Keys go to the focus, the window named by its id; focus may take a moment without a window manager.
    const auto type = [&](const char* key) {
        bool typed = false;
        for (QDeadlineTimer until(kPatienceMs); !typed && !until.hasExpired() && vorla.state() == QProcess::Running;) {
            typed = run({"key", "--window", id, key}).first;
            if (!typed) QTest::qWait(100);  // before the next try
        }
        return typed;
    };
    ASSERT_TRUE(type("p"));
    ASSERT_TRUE(said(": playing")) << "the clip plays; " << how_it_ended(vorla, err);
    // The press is lost only now and then (as the old window's going and the key's release cross): a
    // few rounds, each press changing the mode once.
    // The changes counted once `expected` were written or a while has passed: the window's size can change
    // before this process has read what the viewer wrote before changing it.
    const auto modes = [&](qsizetype expected) {
        (void)QTest::qWaitFor(
            [&] {
                err += vorla.readAllStandardError();
                return err.count("setWindowMode") >= expected;
            },
            2000);
        return err.count("setWindowMode");
    };
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(type("f"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return size_of() == screen; }, kPatienceMs))
            << "full screen covers the screen; " << how_it_ended(vorla, err);
        QTest::qWait(1200);  // past the keyboard's repeat delay: a press left held would have repeated
        EXPECT_EQ(size_of(), screen) << "and stays; " << how_it_ended(vorla, err);
        EXPECT_EQ(modes(2 * round - 1), 2 * round - 1) << "one change for the press";
        ASSERT_TRUE(type("f"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return size_of() == windowed; }, kPatienceMs))
            << "F again gives the window its size back; " << how_it_ended(vorla, err);
        ASSERT_EQ(modes(2 * round), 2 * round);
    }
    vorla.kill();
    vorla.waitForFinished(kPatienceMs);
}

// The window comes back where it was left: moved and resized, then quit with Ctrl+Q (through the
// menu's shortcut), the next run opens at the same place and size. No window manager here, so the
// frame is the window itself.
TEST(VorlaProcess, AMovedAndResizedWindowReopensThereAfterControlQ) {
    QTemporaryDir dir;
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(dir.path() + "/a.png"));
    auto run = [](const QString& program, const QStringList& args) -> std::pair<bool, QByteArray> {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(-1);
            return {false, {}};
        }
        return {p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAllStandardOutput()};
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    env.insert("KZ_TRACE", "");  // what it did, should it end early
    // The window of a running vorla and its frame as the X server has it; none once it has ended.
    auto window_of = [&](QProcess& vorla) {
        QString id;
        // A window that never came shows as an empty id.
        (void)QTest::qWaitFor(
            [&] {
                const auto [ok, out] = run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(vorla.processId())});
                id = QString::fromLatin1(out.split('\n').value(0).trimmed());
                return !id.isEmpty() || vorla.state() != QProcess::Running;
            },
            kPatienceMs);
        return id;
    };
    auto frame_of = [&](const QString& id) {
        QRect r;
        for (const QByteArray& line : run("xwininfo", {"-id", id}).second.split('\n')) {
            const QByteArray t = line.trimmed();
            auto number = [&](const char* key) { return t.mid(static_cast<qsizetype>(std::strlen(key))).trimmed().toInt(); };
            if (t.startsWith("Absolute upper-left X:")) r.moveLeft(number("Absolute upper-left X:"));
            if (t.startsWith("Absolute upper-left Y:")) r.moveTop(number("Absolute upper-left Y:"));
            if (t.startsWith("Width:")) r.setWidth(number("Width:"));
            if (t.startsWith("Height:")) r.setHeight(number("Height:"));
        }
        return r;
    };
    const QRect wanted(120, 90, 700, 560);

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(KZ_VORLA, {dir.path() + "/a.png"});
    ASSERT_TRUE(first.waitForStarted(kPatienceMs));
    const QString id = window_of(first);
    ASSERT_FALSE(id.isEmpty()) << how_it_ended(first);
    QTest::qWait(300);  // the canvas attaches and start-up settles (no saved frame: at once)
    ASSERT_TRUE(run("xdotool", {"windowsize", id, QString::number(wanted.width()), QString::number(wanted.height())}).first)
        << how_it_ended(first);
    ASSERT_TRUE(run("xdotool", {"windowmove", id, QString::number(wanted.x()), QString::number(wanted.y())}).first)
        << how_it_ended(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame_of(id) == wanted; }, kPatienceMs))
        << "the X server moved it; " << how_it_ended(first);
    // Ctrl+Q is the menu's Quit; focus may take a moment to arrive without a window manager.
    bool typed = false;
    (void)QTest::qWaitFor(
        [&] {
            typed = run("xdotool", {"windowfocus", "--sync", id, "key", "ctrl+q"}).first;
            return typed || first.state() != QProcess::Running;
        },
        kPatienceMs);
    ASSERT_TRUE(first.state() == QProcess::NotRunning || first.waitForFinished(kPatienceMs))
        << "Ctrl+Q quits; " << how_it_ended(first);
    EXPECT_EQ(first.exitCode(), 0) << how_it_ended(first);

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(KZ_VORLA, {dir.path() + "/a.png"});
    ASSERT_TRUE(second.waitForStarted(kPatienceMs));
    const QString again = window_of(second);
    ASSERT_FALSE(again.isEmpty()) << how_it_ended(second);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame_of(again) == wanted; }, kPatienceMs))
        << "reopened at " << frame_of(again).x() << "," << frame_of(again).y() << " " << frame_of(again).width() << "x"
        << frame_of(again).height();
    second.kill();
    second.waitForFinished(kPatienceMs);
}

}  // namespace kz::shell

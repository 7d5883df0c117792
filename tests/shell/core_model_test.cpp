// The core model on a headless engine: the effect dispatch with fake ports, the dialogs it shows and
// the keyboard gate. No window and no GL: the canvas never attaches here.
#include "shell/core_model.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "engine/app_core.h"
#include "patience.h"

namespace kz::shell {
namespace {

using E = bridge::CoreEffectFfi;

// A player that plays nothing: it records the calls that reach it, while a test sets playing and
// id to pretend that a session is running.
struct FakeVideo final : VideoPort {
    bool playing = false;
    std::uint64_t id = 0;
    std::vector<std::string> calls;
    bool active() const override { return playing; }
    std::uint64_t session() const override { return id; }
    void play_file(const std::string& path, std::uint64_t s, bool, double) override {
        calls.push_back("play " + path);
        playing = true;
        id = s;
    }
    void stop() override {
        calls.push_back("stop");
        playing = false;
    }
    void pause() override { calls.push_back("pause"); }
    void resume() override { calls.push_back("resume"); }
    void seek_by(std::uint64_t gen, std::int64_t ms) override {
        // Logs the generation first and then the milliseconds, so a seek back by five seconds in
        // generation 3 reads "seek 3 -5000".
        calls.push_back("seek " + std::to_string(gen) + " " + std::to_string(ms));
    }
};

struct FakeLive final : LiveAudioPort {
    std::vector<std::string> calls;
    void start(const std::string& path, double secs) override {
        // The cast cuts the fraction off the start time: 1.5 is logged as 1.
        calls.push_back("start " + path + " " + std::to_string(static_cast<int>(secs)));
    }
    void stop() override { calls.push_back("stop"); }
};

// What the small ports below have been asked to do. They share one instance through a pointer, so
// a test can read it after the ports have been handed to the model; it must outlive them.
struct Counters {
    int menu_syncs = 0;
    int toolbar_syncs = 0;
    int panel_refreshes = 0;
    int settings_opened = 0;
    int quits = 0;
    std::vector<std::string> revealed;
};

struct FakeMenu final : MenuPort {
    Counters* c;
    explicit FakeMenu(Counters* c) : c(c) {}
    void sync() override { ++c->menu_syncs; }
};
struct FakeToolbar final : ToolbarPort {
    Counters* c;
    explicit FakeToolbar(Counters* c) : c(c) {}
    // Counts the calls and ignores both flags.
    void sync(bool, bool) override { ++c->toolbar_syncs; }
};
struct FakePanels final : PanelsPort {
    Counters* c;
    explicit FakePanels(Counters* c) : c(c) {}
    void refresh() override { ++c->panel_refreshes; }
};
struct FakeSettings final : SettingsWindowPort {
    Counters* c;
    explicit FakeSettings(Counters* c) : c(c) {}
    void open() override { ++c->settings_opened; }
};

// A model on a headless engine with a fake behind each port, plus a plain widget as its window.
// Tests feed effects to apply() and then read the fakes, the counters or the model's state.
class CoreModelTest : public testing::Test {
protected:
    CoreModelTest() {
        ShellPorts ports;
        auto file = std::make_unique<FakeVideo>();
        auto presenter = std::make_unique<FakeVideo>();
        auto live = std::make_unique<FakeLive>();
        // The raw pointers are taken before the ports are moved into the model. They are good just
        // as long as the model lives, so a test that resets model_ must not use them afterwards.
        file_ = file.get();
        presenter_ = presenter.get();
        live_ = live.get();
        ports.file_video = std::move(file);
        ports.sample_buffer = std::move(presenter);
        ports.live_audio = std::move(live);
        ports.menu = std::make_unique<FakeMenu>(&c_);
        ports.toolbar = std::make_unique<FakeToolbar>(&c_);
        ports.panels = std::make_unique<FakePanels>(&c_);
        ports.settings = std::make_unique<FakeSettings>(&c_);
        ports.reveal = [this](std::string_view p) {
            c_.revealed.emplace_back(p);
            return true;
        };
        // Counted instead of ending the test program.
        ports.quit = [this] { ++c_.quits; };
        auto handle = std::make_unique<bridge::AppCoreHandle>(engine::AppCore::headless(640, 480, 1.0f));
        const std::vector<std::string> args = {"vorla"};
        model_ = std::make_unique<CoreModel>(std::move(handle), args, "test", std::move(ports));
        host_.resize(320, 240);
        model_->set_host(&host_, nullptr);
    }

    // Members are destroyed from the bottom up, so the model goes first, while the window and the
    // counters it refers to still exist.
    Counters c_;
    FakeVideo* file_ = nullptr;
    FakeVideo* presenter_ = nullptr;
    FakeLive* live_ = nullptr;
    QWidget host_;
    std::unique_ptr<CoreModel> model_;
};

// An effect names its session, and a player acts on it just when its own id matches: with session
// 5 playing, the pause and the stop for session 7 leave no trace.
TEST_F(CoreModelTest, VideoEffectsReachOnlyThePlayerOfTheirSession) {
    file_->playing = true;
    file_->id = 5;
    model_->apply({E::PauseVideo{7}});
    model_->apply({E::PauseVideo{5}});
    // The three numbers are the session, the seek's generation and the offset in milliseconds; the
    // player gets the last two.
    model_->apply({E::SeekVideoBy{5, 3, -5000}});
    model_->apply({E::ResumeVideo{5}});
    model_->apply({E::StopVideo{7}});
    EXPECT_EQ(file_->calls, (std::vector<std::string>{"pause", "seek 3 -5000", "resume"}));
    EXPECT_TRUE(presenter_->calls.empty()) << "no presenter exists";
    model_->apply({E::StopVideo{5}});
    EXPECT_FALSE(file_->playing);
}

TEST_F(CoreModelTest, AVideoStartWithoutACanvasOnlyStopsThePreviousPlayer) {
    file_->playing = true;
    model_->apply({E::PlayVideo{"/v/a.mp4", 9, false, 0}});
    // The list has no "play" entry: the old player is stopped first, and without a canvas the new
    // one is not started.
    EXPECT_EQ(file_->calls, std::vector<std::string>{"stop"});
}

// Three effects give two quits: the flow action counts when its name is "quit", and toggle_toolbar
// does not.
TEST_F(CoreModelTest, QuitComesFromQuitAndFromTheQuitFlowActionOnly) {
    model_->apply({E::Quit{}});
    model_->apply({E::ShellFlowAction{"quit"}});
    model_->apply({E::ShellFlowAction{"toggle_toolbar"}});
    EXPECT_EQ(c_.quits, 2);
}

// The model keeps the requested delay as an optional: nullopt at the start and after a clear, the
// number of seconds in between.
TEST_F(CoreModelTest, WakeDelayFollowsTheLastSetOrClear) {
    EXPECT_EQ(model_->requested_wake_delay(), std::nullopt);
    model_->apply({E::SetWake{0.5}});
    EXPECT_EQ(model_->requested_wake_delay(), 0.5);
    model_->apply({E::ClearWake{}});
    EXPECT_EQ(model_->requested_wake_delay(), std::nullopt);
}

TEST_F(CoreModelTest, TitleGoesToTheWindowAndAnEmptyOneIsTheAppName) {
    EXPECT_EQ(model_->state().window_title_text.get(), "Vorla Viewer");
    model_->apply({E::SetTitle{"a.jpg"}});
    // A title goes to the real window as well as into the state; an empty one is replaced by the
    // application's name.
    EXPECT_EQ(host_.windowTitle(), "a.jpg");
    model_->apply({E::SetTitle{""}});
    EXPECT_EQ(model_->state().window_title_text.get(), "Vorla Viewer");
}

// Each effect ends at its own port. The toolbar is synced twice over this sequence, the menu and
// the panels once each. The "settings" dialog goes to the settings port.
TEST_F(CoreModelTest, ChromePortsHearTheirEffects) {
    model_->apply({E::MenuStateChanged{}});
    model_->apply({E::PanelsChanged{}});
    model_->apply({E::RevealPath{"/p/a.jpg"}});
    model_->apply({E::StartLiveAudio{"/p/a.mov", 1.5}});
    model_->apply({E::StopLiveAudio{}});
    model_->apply({E::ShowDialog{"settings"}});
    EXPECT_EQ(c_.menu_syncs, 1);
    EXPECT_EQ(c_.toolbar_syncs, 2);
    EXPECT_EQ(c_.panel_refreshes, 1);
    EXPECT_EQ(c_.revealed, std::vector<std::string>{"/p/a.jpg"});
    EXPECT_EQ(live_->calls, (std::vector<std::string>{"start /p/a.mov 1", "stop"}));
    EXPECT_EQ(c_.settings_opened, 1);
}

TEST_F(CoreModelTest, SheetsOpenCheckAndCloseAndHoldTheKeyboard) {
    EXPECT_FALSE(model_->keys_held_elsewhere());
    model_->apply({E::ShowDialog{"password"}});
    // Asserted, not just expected, because the next line goes through the pointer.
    ASSERT_NE(model_->sheet(), nullptr);
    EXPECT_EQ(model_->sheet()->kind(), SheetKind::Password);
    EXPECT_EQ(model_->state().active_sheet.get(), SheetKind::Password);
    EXPECT_TRUE(model_->keys_held_elsewhere());
    model_->apply({E::SetDialogChecking{}});
    EXPECT_TRUE(model_->state().dialog_checking.get());
    // Opening another kind also clears the checking flag, so the new sheet does not start out in
    // the state of the old one.
    model_->apply({E::ShowDialog{"loading"}});
    EXPECT_EQ(model_->sheet()->kind(), SheetKind::Loading) << "a new kind replaces the sheet";
    EXPECT_FALSE(model_->state().dialog_checking.get());
    model_->apply({E::CloseDialog{}});
    EXPECT_EQ(model_->state().active_sheet.get(), std::nullopt);
    EXPECT_EQ(model_->sheet(), nullptr);
    EXPECT_FALSE(model_->keys_held_elsewhere());
    // An unknown name opens nothing and leaves no sheet recorded as active.
    model_->apply({E::ShowDialog{"no_such_dialog"}});
    EXPECT_EQ(model_->state().active_sheet.get(), std::nullopt);
}

TEST_F(CoreModelTest, AlertsHoldTheKeyboardUntilAnswered) {
    model_->apply({E::ReportError{"the archive is damaged"}});
    ASSERT_TRUE(model_->alert_up());
    EXPECT_TRUE(model_->keys_held_elsewhere());
    // Clicking the button answers the alert as a user would; the keyboard is held until then.
    model_->alerts().current()->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(model_->alert_up());
}

TEST_F(CoreModelTest, AnEmptyClipboardWriteChangesNothing) {
    // Known text is put there first, so that a write of nothing can be told apart from a clipboard
    // that was empty already.
    QGuiApplication::clipboard()->setText("before");
    model_->apply({E::WriteClipboard{}});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

TEST_F(CoreModelTest, TheContextMenuNeedsAnImageAndARightClick) {
    // A menu popped here would run modally; the timer closes it so that a wrong model fails instead
    // of hanging, and remembers that it came.
    bool popped = false;
    // Repeats every 10 ms and fires inside a popup's own loop as well, where the test itself could
    // not go on.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popped = true;
            popup->close();
        }
    });
    closer.start(10);
    const struct {
        const char* what;
        bool item_shown;
    } cases[] = {{"an image shown, no right click remembered", true}, {"nothing shown", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first flag says whether an image is shown. Neither row opens a menu: the first lacks
        // the right click, the second the image as well.
        model_->apply({E::ShowContextMenu{c.item_shown, false, true, false, false, false}});
        EXPECT_FALSE(popped);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_FALSE(model_->keys_held_elsewhere());
    }
}

// Ctrl+Q and Ctrl+O are not in the core's keymap: they pass the key filter and reach the window's
// actions, which send the menu's quit and open_file. Holding them fires them once.
TEST_F(CoreModelTest, ControlQQuitsAndControlOOpensAFile) {
    host_.show();
    // Shortcuts go to the active window, so the keys are not sent before the host has become it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host_, kPatienceMs));
    // Sent to the native window handle instead of the widget, so that the key takes the window's
    // route to its shortcuts.
    QTest::keyClick(host_.windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(c_.quits, 1);
    QTest::keyClick(host_.windowHandle(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(model_->open_panel().panel_open()) << "the open-file panel";
    EXPECT_EQ(model_->open_panel().dialog()->fileMode(), QFileDialog::ExistingFiles);
    // The panel does not block the test, so it is dismissed here before the actions are inspected.
    model_->open_panel().dialog()->reject();
    for (const char* id : {"quit", "open_file"}) {
        // The actions are found by their object names, which are the same ids that the menu sends.
        const QAction* action = host_.findChild<QAction*>(id);
        ASSERT_NE(action, nullptr) << id;
        EXPECT_FALSE(action->autoRepeat()) << id;
    }
}

// A canvas whose context cannot be made current: the renderer cannot be made.
struct DeadGlHost final : render::GlHost {
    bool make_current() override { return false; }
    std::uint64_t context_id() const override { return 1; }
    std::uint32_t framebuffer() const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> size_px() const override { return {640, 480}; }
    float scale() const override { return 1.0f; }
    void set_swap_interval(int) override {}
};

TEST_F(CoreModelTest, WithoutARendererAnAlertSaysWhyAndTheAppQuits) {
    DeadGlHost gl;
    model_->attach(gl, 640, 480, 1.0f);
    // The alert is waited for with the event loop running, as it need not be up when attach()
    // returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->alert_up(); }, kPatienceMs));
    EXPECT_EQ(model_->alerts().current()->text().toStdString(), kNeedsOpenGl);
    EXPECT_EQ(model_->frame_pump(), nullptr) << "nothing to pump";
    // The order is the point: no quit while the alert is up, exactly one once it has been
    // answered.
    EXPECT_EQ(c_.quits, 0) << "the alert is read first";
    model_->alerts().current()->button(QMessageBox::Ok)->click();
    EXPECT_EQ(c_.quits, 1);
}

// The window can outlive the model, as the fixture's host does: what the model left on it (a
// cancelled file panel not yet deleted, a sheet, an alert) goes with the model or answers no one.
TEST_F(CoreModelTest, WhatTheModelLeavesOnTheWindowNeverReachesItOnceGone) {
    DeadGlHost gl;
    model_->attach(gl, 640, 480, 1.0f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->alert_up(); }, kPatienceMs));
    // A QPointer turns null when its object is deleted, so the checks below can ask what became of
    // each dialog without touching freed memory.
    const QPointer<QMessageBox> alert = model_->alerts().current();
    model_->apply({E::OpenFilePanel{KZ_TEST_DATA}});
    const QPointer<QFileDialog> panel = model_->open_panel().dialog();
    ASSERT_NE(panel, nullptr);
    panel->reject();  // deleted on a later turn of the event loop
    model_->apply({E::ShowDialog{"password"}});
    const QPointer<SheetDialog> sheet = model_->sheet();
    ASSERT_NE(sheet, nullptr);

    // Ends the model while the window lives on. The cancelled panel and the sheet must be gone by
    // the time this returns.
    model_.reset();
    EXPECT_TRUE(panel.isNull());
    EXPECT_TRUE(sheet.isNull());
    ASSERT_FALSE(alert.isNull()) << "the alert stays with its window";
    // The alert still works as a dialog, but its answer no longer leads to a quit. The counter
    // belongs to the fixture, so it can still be read.
    alert->button(QMessageBox::Ok)->click();
    EXPECT_EQ(c_.quits, 0) << "its answer reached no one";
}

// Effects the core queues while a frame is drawn are performed once the paint call is over.
TEST_F(CoreModelTest, EffectsQueuedWhileDrawingAreDrainedAfterThePaint) {
    model_->render();
    // Pushed straight into the engine's queue, with no apply() or pump() from the test: just the
    // event loop that qWaitFor() runs gets it performed.
    model_->core().core().effects.push(engine::CoreEffect::SetTitle{"drawn.jpg"});
    EXPECT_NE(host_.windowTitle(), "drawn.jpg") << "nothing is performed inside the paint call";
    ASSERT_TRUE(QTest::qWaitFor([&] { return host_.windowTitle() == "drawn.jpg"; }, kPatienceMs));
}

}  // namespace
}  // namespace kz::shell

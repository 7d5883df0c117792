// The settings window on a headless core that saves its settings into a private configuration
// folder: the draft exchange (nothing written by opening and closing, one apply per quiet period,
// the last edit kept on close and on quit), the General and Appearance panes, and the draft's
// conversions. The quiet period is a fake timer the tests let elapse.
#include "shell/settings/settings_window.h"

#include <gtest/gtest.h>
#include <link.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "../engine/describe/mock_chat_server.h"
#include "engine/app_core.h"
#include "engine/settings/settings.h"
#include "patience.h"
#include "shell/appearance.h"
#include "shell/core_model.h"
#include "shell/look/panel_chrome.h"
#include "shell/overlays/text_style.h"
#include "shell/settings/ai_pane.h"
#include "shell/settings/panes.h"
#include "shell/settings/settings_widgets.h"
#include "shell/settings/shortcuts_pane.h"
#include "shell/settings/subtitles_pane.h"

namespace kz::shell {
namespace {

namespace fs = std::filesystem;
using E = bridge::CoreEffectFfi;

// Time passes only when a test calls elapse(). A restart replaces the waiting callback instead of
// queueing another, so a burst of edits leaves one apply with the last callback, and `starts`
// tells how many edits asked for it.
struct FakeTimer final : ApplyTimer {
    std::function<void()> fire;
    bool on = false;
    int starts = 0;
    void start(std::function<void()> f) override {
        fire = std::move(f);
        on = true;
        ++starts;
    }
    // The callback stays stored after a cancel, but elapse() checks `on` first, so a cancelled
    // apply cannot run later.
    void cancel() override { on = false; }
    bool pending() const override { return on; }
    void elapse() {
        if (!on) return;
        // Cleared before the call, so whatever the callback reaches already sees pending() as
        // false.
        on = false;
        fire();
    }
};

// A successful registration takes every type but the refused ones: with n = 28 and refuse = 3,
// ours becomes 25. Keep refuse at or below n, because the subtraction is unsigned and would wrap.
struct FakeViewer final : DefaultViewer {
    std::size_t n = 28;
    std::size_t ours = 0;
    bool entry = true;
    std::size_t refuse = 0;  // types another configuration keeps
    std::optional<std::string> failure;  // a registration that writes nothing
    int registrations = 0;
    std::size_t type_count() const override { return n; }
    std::size_t count_ours() override { return ours; }
    bool entry_installed() override { return entry; }
    std::expected<void, std::string> set_as_default() override {
        // Counted before the failure is looked at, so a failed attempt counts too. One failure and
        // one success make 2.
        ++registrations;
        // Leaves before `entry` and `ours` change, so after a failure the counts are still those
        // of before the click.
        if (failure) return std::unexpected(*failure);
        entry = true;
        ours = n - refuse;
        return {};
    }
};

// The shortcut tests use the count as a sign of a commit: a binding or a clear raises it by one,
// while arming and cancelling leave it alone.
struct CountingMenu final : MenuPort {
    int badge_refreshes = 0;
    void refresh_shortcut_badges() override { ++badge_refreshes; }
};

// A private configuration folder for one test, the old one given back after it.
class ScopedConfigHome {
public:
    // Both members exist before the body runs, so the old value is read before the new one is set.
    // A variable that was unset comes back as an empty one, which the XDG base directory rules
    // treat alike.
    ScopedConfigHome() : old_(qgetenv("XDG_CONFIG_HOME")) { qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8()); }
    ~ScopedConfigHome() { qputenv("XDG_CONFIG_HOME", old_); }
    // Must be the path Settings::save() writes to, since start() reads the saved file back from
    // here.
    fs::path settings_file() const { return fs::path(dir_.path().toStdString()) / "VorlaViewer" / "settings.toml"; }

private:
    // The destructor's body runs before the members go, so the variable points back to the old
    // folder before this one is removed.
    QTemporaryDir dir_;
    QByteArray old_;
};

// Read in binary so that two results can be compared byte for byte. A file that cannot be opened
// gives an empty string and no error.
std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class SettingsWindowTest : public testing::Test {
protected:
    // `toml_edit` changes the saved file's text before the core reads it (a hand edit).
    void start(const std::function<void(engine::Settings&)>& stored = {},
               const std::function<void(std::string&)>& toml_edit = {}) {
        // Each call begins from the default settings, so a test that calls start() once per case
        // carries nothing over from the case before.
        engine::Settings s;
        if (stored) stored(s);
        // A failed ASSERT in this helper returns from start() only. The test body goes on, so
        // later failures in it may just follow from this one.
        ASSERT_TRUE(s.save());
        if (toml_edit) {
            std::string text = file_bytes(config_.settings_file());
            toml_edit(text);
            std::ofstream(config_.settings_file(), std::ios::binary | std::ios::trunc) << text;
        }
        // An mtime in the past, so any rewrite shows.
        fs::last_write_time(config_.settings_file(), fs::file_time_type::clock::now() - std::chrono::hours(1));
        // Recorded last, after the hand edit and the shifted time, so the pair describes the file
        // exactly as the core finds it.
        before_bytes_ = file_bytes(config_.settings_file());
        before_time_ = fs::last_write_time(config_.settings_file());

        auto core = engine::AppCore::headless(640, 480, 1.0f);
        core->prefs.settings = engine::Settings::load();
        core->prefs.settings_on_disk = core->prefs.settings;  // as the host engine starts
        // The tests judge an edit by reading the file back, so the core has to write what it
        // applies.
        core->prefs.persist = true;
        auto handle = std::make_unique<bridge::AppCoreHandle>(std::move(core));
        handle->set_refresh_rate(60);
        ShellPorts ports;
        auto menu = std::make_unique<CountingMenu>();
        // The raw pointers are taken before ownership moves on: first into the ports, then into
        // the model. They hold as long as that model does, and a second start() points them at the
        // new objects.
        menu_ = menu.get();
        ports.menu = std::move(menu);
        // The fakes are made when the host calls this function, so timer_, sub_timer_ and viewer_
        // are to be used after open() and not straight after start().
        auto host = std::make_unique<SettingsWindowHost>([this] {
            SettingsServices s;
            auto timer = std::make_unique<FakeTimer>();
            timer_ = timer.get();
            s.apply_timer = std::move(timer);
            auto sub_timer = std::make_unique<FakeTimer>();
            sub_timer_ = sub_timer.get();
            s.subtitle_timer = std::move(sub_timer);
            auto viewer = std::make_unique<FakeViewer>();
            viewer_ = viewer.get();
            s.default_viewer = std::move(viewer);
            // The answer is read at the moment of the click, so a test can change it between two
            // clicks. An empty optional is a cancelled dialog.
            s.choose_folder = [this](QWidget*) { return folder_answer_; };
            s.choose_colour = [this](QWidget*, QColor, const QString&) { return colour_answer_; };
            s.screen_height = [this] { return screen_height_; };
            // Counts the request and then passes it to the real probe, so the AI tests talk to a
            // loopback server over HTTP. Counting first means that a probe still waiting for its
            // server is included.
            s.probe_endpoint = [this](const std::string& endpoint, std::stop_token stop) {
                ++probes_;
                return bridge::AppCoreHandle::probe_describe_endpoint(endpoint, std::move(stop));
            };
            return s;
        });
        host_ = host.get();
        ports.settings = std::move(host);
        const std::vector<std::string> args = {"vorla"};
        // On a second start() in one test the new model is built before the assignment destroys
        // the old one, whose window goes with it. References to the old window or its panes must
        // not be used after this.
        model_ = std::make_unique<CoreModel>(std::move(handle), args, "test", std::move(ports));
        // Comes last because the host needs a finished model to refer to, while the model's
        // constructor needs the host among its ports.
        host_->bind(*model_);
    }

    // Ctrl+, as the core answers it: a settings dialog effect that opens the window.
    SettingsWindow& open() {
        model_->menu_action("settings");
        // If the menu action alone has not brought the window up, the dialog effect is applied by
        // hand. A window already in view is left as it is, so open() can also be called while it
        // is open.
        if (!host_->window() || !host_->window()->isVisible()) model_->apply({E::ShowDialog{"settings"}});
        EXPECT_TRUE(host_->window() && host_->window()->isVisible());
        // Several tests keep this reference over a close and a second open(), so they count on the
        // host showing the same window object again.
        return *host_->window();
    }

    // Reads the file anew on each call. It therefore shows what was written, which can differ from
    // what the core or the draft holds.
    engine::Settings saved() const { return engine::Settings::load(); }
    // The time is compared as well as the bytes, because a needless rewrite with the same content
    // would leave the bytes equal.
    bool file_untouched() const {
        return file_bytes(config_.settings_file()) == before_bytes_ &&
               fs::last_write_time(config_.settings_file()) == before_time_;
    }

    // Declared before model_, and so destroyed after it: whatever the core writes while it goes
    // down still lands in the private folder. The answers and counters that the services'
    // functions read through `this` outlive the model in the same way.
    ScopedConfigHome config_;
    std::string before_bytes_;
    fs::file_time_type before_time_;
    FakeTimer* timer_ = nullptr;
    FakeTimer* sub_timer_ = nullptr;
    FakeViewer* viewer_ = nullptr;
    std::optional<std::string> folder_answer_;
    std::optional<QColor> colour_answer_;
    std::optional<int> screen_height_;
    SettingsWindowHost* host_ = nullptr;
    CountingMenu* menu_ = nullptr;
    // Atomic because a probe is counted where it runs, which need not be the GUI thread that reads
    // the number.
    std::atomic<int> probes_{0};
    std::unique_ptr<CoreModel> model_;
};

TEST_F(SettingsWindowTest, OpeningAndClosingWithoutAnEditWritesNothing) {
    // A token count the form cannot show, a cap the screen cannot show, and a hand-edited value
    // outside its range: none of them is rewritten by looking.
    start(
        [](engine::Settings& s) {
            // The form offers three lengths, and 700 falls in the middle one (385 to 768). Writing
            // the form's own number for that choice would lose the 700.
            s.describe_max_tokens = 700;
            s.max_advance_rate = 90;
        },
        [](std::string& text) {
            // The replaced text is 18 characters long and holds the default of 92. If the default
            // or the way it is written changes, the assertion stops the test here instead of
            // leaving the file unedited.
            const auto at = text.find("panel_opacity = 92");
            ASSERT_NE(at, std::string::npos);
            text.replace(at, 18, "panel_opacity = 20");
        });
    SettingsWindow& w = open();
    EXPECT_EQ(w.tabs()->count(), 5);
    EXPECT_EQ(w.draft().describe_length, 1);
    EXPECT_EQ(w.draft().max_fps, 60) << "a 90 cap on a 60 Hz screen shows as no cap";
    EXPECT_EQ(w.draft().panel_opacity, 50) << "the core clamped the hand edit";
    EXPECT_EQ(w.appearance()->panel_opacity()->value_label()->text(), "50%");
    // Does nothing unless opening the window scheduled an apply. If it did, the apply runs here
    // and the file check at the end finds the rewrite.
    timer_->elapse();
    w.close();
    open();
    timer_->elapse();
    host_->window()->close();
    EXPECT_TRUE(file_untouched());
    EXPECT_EQ(saved().describe_max_tokens, 700u);
    // The core's own value is checked besides the file, because the 60 shown in the form could
    // replace the 90 in memory without a save.
    EXPECT_EQ(model_->core().core().prefs.settings.max_advance_rate, 90u);
}

TEST_F(SettingsWindowTest, ManyEditsWithinTheQuietPeriodApplyOnceWithTheLastValue) {
    start();
    SettingsWindow& w = open();
    QSlider* slider = w.general()->hold_delay()->slider();
    // The slider counts in hundredths, so step i stands for i * 10 ms and the last one, 100000,
    // for 1000 ms. Each value differs from the one before it, which gives exactly 100 changes and
    // 100 timer starts.
    for (int i = 1; i <= 100; ++i) slider->setValue(i * 1000);
    EXPECT_EQ(timer_->starts, 100);
    EXPECT_TRUE(file_untouched()) << "nothing before the quiet period ends";
    timer_->elapse();
    EXPECT_EQ(saved().hold_delay_ms, 1000u);
    EXPECT_EQ(w.general()->hold_delay()->value_label()->text(), "1000 ms");
    // Taken after the one apply. The second elapse() finds nothing pending and the close has
    // nothing unsent, so a later time on the file would mean the same value was written twice.
    const auto written = fs::last_write_time(config_.settings_file());
    timer_->elapse();
    w.close();
    EXPECT_EQ(fs::last_write_time(config_.settings_file()), written) << "the close repeats nothing";
}

TEST_F(SettingsWindowTest, CloseAndQuitSendAPendingEditAtOnce) {
    start();
    SettingsWindow& w = open();
    w.appearance()->glass_toolbar()->click();
    ASSERT_TRUE(timer_->pending());
    QTest::keyClick(&w, Qt::Key_Escape);  // closes like the close button
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(timer_->pending()) << "no delayed apply follows the close";
    // The quiet period never elapsed here, so the value can only have reached the file through the
    // close. The model's published state is checked too, since the main window reads that and not
    // the file.
    EXPECT_FALSE(saved().glass_toolbar);
    EXPECT_FALSE(model_->state().glass_toolbar.get());

    open();
    w.appearance()->panel_opacity()->slider()->setValue(7000);
    ASSERT_TRUE(timer_->pending());
    // What the application's aboutToQuit runs first.
    ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    // The slider's 7000 is 70.00 percent: stored as the whole number 70, published to the main
    // window as the fraction 0.70.
    EXPECT_EQ(saved().panel_opacity, 70);
    EXPECT_DOUBLE_EQ(model_->state().panel_opacity.get(), 0.70);
}

TEST_F(SettingsWindowTest, ANumberTypedButNotEnteredIsKeptOnCloseAndQuit) {
    start();
    SettingsWindow& w = open();
    // Return is not pressed and nothing else finishes the field, so at the close the number exists
    // only as text in the line edit. The selection before the second typing makes 12.5 replace the
    // 7 instead of following it.
    QTest::keyClicks(w.general()->interval(), "7");
    w.general()->interval()->selectAll();
    QTest::keyClicks(w.general()->interval(), "12.5");
    w.close();
    EXPECT_DOUBLE_EQ(saved().slideshow_interval_secs, 12.5);
    open();
    w.general()->interval()->selectAll();
    QTest::keyClicks(w.general()->interval(), "3");
    // The same with the window still open, so that quitting has to collect the half-typed field
    // without a close before it.
    ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    EXPECT_DOUBLE_EQ(saved().slideshow_interval_secs, 3);
}

// What counts is the value last sent, not the one loaded. The switch goes from true to false and
// is applied, then back to true. A comparison with the loaded form would find no change at the
// close and leave false in the file.
TEST_F(SettingsWindowTest, EditingBackAndForthSendsTheLatestDraft) {
    start();
    SettingsWindow& w = open();
    ASSERT_TRUE(saved().recursive);
    w.general()->recursive()->click();
    timer_->elapse();
    EXPECT_FALSE(saved().recursive);
    w.general()->recursive()->click();
    w.close();
    EXPECT_TRUE(saved().recursive) << "the draft equals the loaded one again, but the core heard otherwise";
}

// A settings text with one key's value left out (an array runs over lines up to its "]").
std::string without_key(const std::string& text, const std::string& key) {
    // Every kept line gets a newline, even a last line that had none. Both sides of a comparison
    // must therefore go through this function.
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line)) {
        // The " = " belongs to the match, so leaving out letterbox does not also drop
        // letterbox_light.
        if (!line.starts_with(key + " = ")) {
            out += line + '\n';
            continue;
        }
        // A value on one line is gone with the line itself. Only a line that ends in "[" opens an
        // array over several lines, and the loop then swallows everything up to and including the
        // closing "]".
        if (line.ends_with("["))
            while (std::getline(in, line) && line != "]") continue;
    }
    return out;
}

// The cast is unchecked, so the widget passed in has to be a QAbstractButton. The segmented
// controls hand out their buttons as plain QWidget pointers.
void click(QWidget* button) { static_cast<QAbstractButton*>(button)->click(); }

// Each control rewrites its own key of settings.toml and leaves every other byte as it was, also
// the values the form cannot show exactly: a 90 cap on a 60 Hz screen and 700 tokens.
TEST_F(SettingsWindowTest, AOneFieldEditRewritesOnlyItsOwnKey) {
    // Each edit must end at a value other than the stored one, or the check that the file changed
    // fails. When a default changes, the matching row may need another value.
    const struct {
        const char* key;
        std::function<void(SettingsWindow&)> edit;
    } cases[] = {
        {"start_speed", [](SettingsWindow& w) { w.general()->start_speed()->slider()->setValue(1000); }},
        {"ramp_secs", [](SettingsWindow& w) { w.general()->ramp()->slider()->setValue(250); }},
        {"max_advance_rate", [](SettingsWindow& w) { w.general()->max_speed()->slider()->setValue(3000); }},
        {"hold_delay_ms", [](SettingsWindow& w) { w.general()->hold_delay()->slider()->setValue(50000); }},
        {"scroll_action", [](SettingsWindow& w) { click(w.general()->scroll_wheel()->button(1)); }},
        {"slideshow_interval_secs",
         [](SettingsWindow& w) {
             w.general()->interval()->selectAll();
             QTest::keyClicks(w.general()->interval(), "7");
             // Return finishes the field, so the edit is already in the draft when the timer
             // elapses. Without it the number would wait for the close.
             QTest::keyClick(w.general()->interval(), Qt::Key_Return);
         }},
        {"startup_mode", [](SettingsWindow& w) { click(w.general()->window_mode()->button(1)); }},
        {"recursive", [](SettingsWindow& w) { w.general()->recursive()->click(); }},
        {"picker_dir",
         [](SettingsWindow& w) {
             // The folder button is disabled until the pinned choice is on, and a disabled button
             // ignores click(). Both clicks concern the one key picker_dir.
             w.general()->open_in_pinned()->click();
             w.general()->choose_folder()->click();
         }},
        {"appearance_mode", [](SettingsWindow& w) { click(w.appearance()->theme()->button(2)); }},
        {"scale_mode", [](SettingsWindow& w) { click(w.appearance()->default_scale()->button(1)); }},
        {"letterbox", [](SettingsWindow& w) { w.appearance()->background_dark()->click(); }},
        {"letterbox_light", [](SettingsWindow& w) { w.appearance()->background_light()->click(); }},
        {"panel_opacity", [](SettingsWindow& w) { w.appearance()->panel_opacity()->slider()->setValue(7000); }},
        {"glass_toolbar", [](SettingsWindow& w) { w.appearance()->glass_toolbar()->click(); }},
        {"show_image_info", [](SettingsWindow& w) { w.appearance()->show_image_info()->click(); }},
        {"info_line_align", [](SettingsWindow& w) { click(w.appearance()->position()->button(0)); }},
        {"info_show_folder", [](SettingsWindow& w) { w.appearance()->info_field(0)->click(); }},
        {"info_show_codec", [](SettingsWindow& w) { w.appearance()->info_field(3)->click(); }},
        {"describe_backend", [](SettingsWindow& w) { click(w.ai()->backend()->button(2)); }},
        {"describe_endpoint", [](SettingsWindow& w) { QTest::keyClicks(w.ai()->endpoint(), "9"); }},
        {"describe_model", [](SettingsWindow& w) { QTest::keyClicks(w.ai()->model()->lineEdit(), "llava"); }},
        {"describe_prompt", [](SettingsWindow& w) { w.ai()->prompt()->setPlainText("Say what it shows."); }},
        {"describe_max_tokens", [](SettingsWindow& w) { click(w.ai()->length()->button(2)); }},
        {"describe_auto", [](SettingsWindow& w) { w.ai()->auto_describe()->click(); }},
        {"speak_descriptions", [](SettingsWindow& w) { w.ai()->speak()->click(); }},
    };
    folder_answer_ = "/srv/photos";
    colour_answer_ = QColor(30, 170, 60);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A new file, core and window for each case, so the bytes recorded by start() differ from
        // the result by this case's edit alone. The three values set here are ones a careless
        // rewrite of the whole form could lose.
        start([](engine::Settings& s) {
            s.max_advance_rate = 90;
            s.describe_max_tokens = 700;
            s.mute_live_audio = true;
        });
        SettingsWindow& w = open();
        c.edit(w);
        timer_->elapse();
        w.close();
        const std::string after = file_bytes(config_.settings_file());
        EXPECT_NE(after, before_bytes_) << "the edit reached the file";
        // The edited key is left out on both sides, so everything else must match byte for byte,
        // including the order of the keys.
        EXPECT_EQ(without_key(after, c.key), without_key(before_bytes_, c.key));
    }
}

// Mute pressed in the main window while the settings window is open: the window shows it, and its
// next edit keeps it.
TEST_F(SettingsWindowTest, ASettingChangedElsewhereWhileOpenIsShownAndKept) {
    start();
    SettingsWindow& w = open();
    ASSERT_FALSE(w.draft().mute_live_audio);
    // Goes to the core directly and is saved at once, past the window's draft and its timer.
    model_->menu_action("mute_live_audio");
    ASSERT_TRUE(saved().mute_live_audio);
    w.general()->recursive()->click();
    EXPECT_TRUE(w.draft().mute_live_audio) << "the window follows the core";
    // Two more sends follow the mute, one by the timer and one by the close. A draft still holding
    // the value from when the window opened would switch the mute off again in either of them.
    timer_->elapse();
    click(w.general()->scroll_wheel()->button(1));
    w.close();
    EXPECT_TRUE(saved().mute_live_audio);
    EXPECT_FALSE(saved().recursive);
    EXPECT_EQ(saved().scroll_action, engine::ScrollAction::Zoom);
}

// A settings.toml that cannot be replaced (a folder in its place): the edit is not shown as done. The
// control goes back to the value that holds and a line under the tabs says why, until a save works.
TEST_F(SettingsWindowTest, AnEditThatCannotBeSavedShowsTheValueThatHoldsAndWhy) {
    start();
    fs::remove(config_.settings_file());
    // The inner folder makes the outer one non-empty, so it can be neither overwritten by a file
    // nor taken away with a plain remove. Saving fails until the test clears it.
    fs::create_directories(config_.settings_file() / "inside");
    SettingsWindow& w = open();
    EXPECT_FALSE(w.save_failure_line()->isVisible());
    click(w.appearance()->theme()->button(2));
    timer_->elapse();
    // The click had moved the draft to 2. After the failed save the draft, the checked button and
    // the core must all be back at the system theme, or the window would show something that does
    // not hold.
    EXPECT_EQ(w.draft().appearance_mode, 0) << "the theme that holds";
    EXPECT_TRUE(static_cast<QAbstractButton*>(w.appearance()->theme()->button(0))->isChecked());
    EXPECT_EQ(model_->core().core().prefs.settings.appearance_mode, engine::AppearanceMode::System);
    EXPECT_TRUE(w.save_failure_line()->isVisible());
    EXPECT_EQ(w.save_failure_line()->text(), "Settings not saved: Is a directory");

    fs::remove_all(config_.settings_file());
    // The same click as before must count as a new edit. It can, because the failed save put the
    // draft back to 0 and 2 is a change again.
    click(w.appearance()->theme()->button(2));
    timer_->elapse();
    EXPECT_EQ(w.draft().appearance_mode, 2);
    EXPECT_FALSE(w.save_failure_line()->isVisible());
    EXPECT_EQ(saved().appearance_mode, engine::AppearanceMode::Dark);
    w.close();
}

TEST_F(SettingsWindowTest, ASecondAppearanceKeepsTheEditsAndPaneHeightFollowsTheScreen) {
    start();
    // Set before the window opens, so the height is known when the pane is sized. The 480 it gives
    // lies between the two results at the end of the test: 400 for a 450 screen, and 693 for a
    // tall or an unknown one.
    screen_height_ = 600;
    SettingsWindow& w = open();
    EXPECT_EQ(w.pane_height(), 480);
    // The button is checked through its property first, so the click that follows may find it
    // already checked. The draft must hold 1 all the same.
    w.general()->window_mode()->button(1)->setProperty("checked", true);
    static_cast<QAbstractButton*>(w.general()->window_mode()->button(1))->click();
    open();  // shown again while open
    EXPECT_EQ(w.draft().startup_mode, 1);
    EXPECT_EQ(settings_pane_height(std::nullopt), 693);
    EXPECT_EQ(settings_pane_height(450), 400);
    EXPECT_EQ(settings_pane_height(1000), 693);
}

TEST_F(SettingsWindowTest, GeneralPaneTexts) {
    start();
    SettingsWindow& w = open();
    GeneralPane& g = *w.general();
    QSlider* max = g.max_speed()->slider();
    EXPECT_EQ(g.max_speed()->value_label()->text(), "display refresh");
    // 5900 hundredths is 59, one below the 60 Hz given to the core, and shows as a number. The
    // slider's maximum means no cap and shows as words.
    max->setValue(5900);
    EXPECT_EQ(g.max_speed()->value_label()->text(), "59 images/s");
    max->setValue(max->maximum());
    EXPECT_EQ(g.max_speed()->value_label()->text(), "display refresh");
    const struct {
        const char* typed;
        double stored;
        const char* shown;
    } cases[] = {{"0", 0.1, "0.1"}, {"90", 60, "60"}, {"2.25", 2.3, "2.3"}, {"abc", 2.3, "2.3"}, {"-5", 0.1, "0.1"}};
    for (const auto& c : cases) {
        g.interval()->setText(c.typed);
        // setText() does not finish an edit, so the signal that Return or a lost focus would bring
        // is sent by hand.
        Q_EMIT g.interval()->editingFinished();
        EXPECT_DOUBLE_EQ(w.draft().slideshow_interval, c.stored) << c.typed;
        EXPECT_EQ(g.interval()->text(), c.shown) << c.typed;
    }
    timer_->elapse();
    // All five edits fell into one quiet period, so the file gets the last of them, the -5 clamped
    // to 0.1.
    EXPECT_DOUBLE_EQ(saved().slideshow_interval_secs, 0.1);
}

TEST_F(SettingsWindowTest, PinnedFolderKeepsItsBytes) {
    start();
    SettingsWindow& w = open();
    GeneralPane& g = *w.general();
    EXPECT_EQ(g.pinned_folder()->text(), "No image open");
    EXPECT_FALSE(g.choose_folder()->isEnabled());
    g.open_in_pinned()->click();
    EXPECT_EQ(g.pinned_folder()->text(), "No folder chosen");
    EXPECT_TRUE(g.choose_folder()->isEnabled());
    // folder_answer_ is still empty, which is a cancelled dialog. The pinned choice stays on with
    // no folder behind it, and the draft's path stays empty.
    g.choose_folder()->click();  // cancelled
    EXPECT_TRUE(w.draft().picker_dir.empty());
    // The two byte pairs are é in UTF-8. The label shows the decoded text, but the draft and the
    // file must hold the same bytes, since a path on Linux is bytes and need not be valid text.
    folder_answer_ = "/home/u/Bilder/\xc3\xa9t\xc3\xa9";
    g.choose_folder()->click();
    EXPECT_EQ(g.pinned_folder()->text(), QString::fromUtf8("/home/u/Bilder/été"));
    w.close();
    ASSERT_TRUE(saved().picker_dir);
    EXPECT_EQ(saved().picker_dir->native(), *folder_answer_);
    open();
    EXPECT_EQ(host_->window()->draft().picker_dir, *folder_answer_);
}

TEST_F(SettingsWindowTest, DefaultViewerRow) {
    start();
    SettingsWindow& w = open();
    GeneralPane& g = *w.general();
    // The fake's count changes without the pane knowing, so the pane is told to count again before
    // its text is read.
    viewer_->ours = 12;
    g.refresh_default_viewer();
    EXPECT_EQ(g.viewer_subline()->text(), "Vorla Viewer opens 12 of 28 image types.");
    EXPECT_TRUE(g.set_default()->isEnabled());
    viewer_->failure = "/home/a&b/.config/mimeapps.list is larger than 1 MB, so it is left as it is";
    g.set_default()->click();
    EXPECT_EQ(g.viewer_subline()->text(),
              "Couldn't set Vorla Viewer as the default: /home/a&b/.config/mimeapps.list is larger than 1 MB, so it "
              "is left as it is")
        << "a failure says why";
    // Plain text keeps the label from taking characters in a path or an error message for markup.
    EXPECT_EQ(g.viewer_subline()->textFormat(), Qt::PlainText);
    viewer_->failure.reset();
    viewer_->refuse = 3;
    // This attempt succeeds but leaves three types with another program. The line is built from a
    // new count, 28 - 3 = 25, and not from the fact that the call succeeded.
    g.set_default()->click();
    EXPECT_EQ(viewer_->registrations, 2);
    EXPECT_EQ(g.viewer_subline()->text(), "Vorla Viewer opens 25 of 28 image types.") << "the recount shows the truth";
    viewer_->refuse = 0;
    // Works only because the button stayed enabled at 25 of 28: click() on a disabled button does
    // nothing.
    g.set_default()->click();
    EXPECT_EQ(g.viewer_subline()->text(), "Vorla Viewer opens JPEG, PNG, HEIC, RAW, and more.");
    EXPECT_FALSE(g.set_default()->isEnabled());
    EXPECT_TRUE(file_untouched()) << "the registration is not a settings edit";

    const struct {
        bool entry;
        std::size_t ours, n;
        const char* text;
    } cases[] = {
        {false, 0, 28, "Set as Default installs a desktop entry for this copy of Vorla Viewer."},
        {true, 0, 28, "Open JPEG, PNG, HEIC, RAW, and more in Vorla Viewer."},
        {true, 0, 0, "Open JPEG, PNG, HEIC, RAW, and more in Vorla Viewer."},
        {true, 28, 28, "Vorla Viewer opens JPEG, PNG, HEIC, RAW, and more."},
    };
    // The row with 0 of 0 is the edge case. All types are ours in number, yet nothing is opened,
    // so it must read like 0 of 28 and not like 28 of 28.
    for (const auto& c : cases) EXPECT_EQ(default_viewer_subline(c.entry, c.ours, c.n), c.text);
}

TEST_F(SettingsWindowTest, AppearancePane) {
    start([](engine::Settings& s) {
        s.info_show_folder = false;
        s.info_show_filename = false;
        s.info_show_resolution = false;
        // With the other three off, the codec is the one field left in the info line, which sets
        // up the refused click below.
        s.info_show_codec = true;
    });
    SettingsWindow& w = open();
    AppearancePane& a = *w.appearance();
    EXPECT_EQ(a.panel_opacity()->value_label()->text(), "92%");
    // 50 percent in hundredths, the same lower limit to which the core clamps a hand-edited file.
    EXPECT_EQ(a.panel_opacity()->slider()->minimum(), 5000);
    a.info_field(3)->click();  // the last field on
    EXPECT_TRUE(a.info_field(3)->isChecked());
    EXPECT_TRUE(w.draft().info_show_codec);
    EXPECT_FALSE(timer_->pending()) << "a refused change sends nothing";
    // The order matters: with the folder field on first, the codec is no longer the last one and
    // may go off.
    a.info_field(0)->click();
    a.info_field(3)->click();
    EXPECT_FALSE(w.draft().info_show_codec);
    EXPECT_TRUE(w.draft().info_show_folder);

    // Out-of-range channels are clamped, not wrapped: 1.2 becomes 255, -0.1 becomes 0, and 0.5 *
    // 255 = 127.5 rounds up to 128.
    colour_answer_ = QColor::fromRgbF(1.2f, -0.1f, 0.5f).toExtendedRgb();  // outside sRGB
    a.background_dark()->click();
    // Emptied so that the next colour dialog counts as cancelled. The light background must then
    // keep its default.
    colour_answer_.reset();
    a.background_light()->click();  // cancelled
    a.theme()->button(2)->setProperty("checked", true);
    static_cast<QAbstractButton*>(a.theme()->button(2))->click();
    w.close();
    const engine::Settings s = saved();
    EXPECT_EQ(s.letterbox, (engine::Rgb{255, 0, 128}));
    EXPECT_EQ(s.letterbox_light, engine::Settings{}.letterbox_light);
    EXPECT_EQ(s.appearance_mode, engine::AppearanceMode::Dark);
    EXPECT_TRUE(s.info_show_folder);
    EXPECT_FALSE(s.info_show_codec);
}

// How far a text stands out of its background as painted: the largest luma difference between the
// most common colour of its rectangle in a grab of the window and any other pixel there.
int text_contrast(const QImage& shot, const QRect& rect) {
    // Integer weights that add up to 1000, so the result runs from 0 for black to 255 for white.
    const auto luma = [](QRgb c) { return (299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c)) / 1000; };
    // The most frequent colour is taken for the background. This holds as long as the glyphs cover
    // less of the rectangle than what lies behind them, so the rectangle should fit the text and
    // leave out frames.
    std::map<QRgb, int> seen;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) ++seen[shot.pixel(x, y)];
    // An empty rectangle gives 0, which fails the caller's limit instead of passing unseen. The
    // rectangle must lie within the image, which is why the caller intersects it first.
    if (seen.empty()) return 0;
    const QRgb background = std::max_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
                                return a.second < b.second;
                            })->first;
    int most = 0;
    // The largest difference counts, not the average, so thin text with soft edges passes once
    // some pixel of it reaches the full ink colour.
    for (const auto& [c, n] : seen) most = std::max(most, std::abs(luma(c) - luma(background)));
    return most;
}

TEST_F(SettingsWindowTest, EveryTextAndTabSymbolStaysReadableAcrossAThemeSwitch) {
    start();
    SettingsWindow& w = open();
    // The appearance applies to the whole application. As a destructor this also runs when an
    // ASSERT leaves the test early.
    struct Restore {
        ~Restore() { apply_appearance(0); }  // the desktop's palette for the tests after
    } restore;
    // Visiting each tab before the first switch means that every pane lives through a theme
    // change, rather than being built afterwards in the right colours.
    for (int i = 0; i < w.tabs()->count(); ++i) w.tabs()->setCurrentIndex(i);  // every pane built
    w.tabs()->setCurrentIndex(0);
    const struct {
        const char* what;
        int theme;  // the Appearance tab's Theme button
    } themes[] = {{"dark", 2}, {"light", 1}};
    for (const auto& t : themes) {
        SCOPED_TRACE(t.what);
        static_cast<QAbstractButton*>(w.appearance()->theme()->button(t.theme))->click();
        // The theme takes effect with the apply, not with the click. The events are then processed
        // so that the palette change reaches the widgets before their colours are read.
        timer_->elapse();
        QCoreApplication::processEvents();
        const QColor text = w.palette().color(QPalette::WindowText);
        // Proves that the switch took place. Without it the contrast checks below could pass twice
        // in the same theme.
        ASSERT_EQ(palette_is_dark(w.palette()), t.theme == 2);
        for (int i = 0; i < w.tabs()->count(); ++i) {
            SCOPED_TRACE(w.tabs()->tabText(i).toStdString());
            const QIcon icon = w.tabs()->tabIcon(i);
            const QImage symbol = icon.isNull() ? QImage() : icon.pixmap(16, 16).toImage();
            int inked = 0, off = 0;
            for (int y = 0; y < symbol.height(); ++y)
                for (int x = 0; x < symbol.width(); ++x) {
                    const QColor c = symbol.pixelColor(x, y);
                    // The soft edges of the symbol are left out, since their colour is blended and
                    // says little about the ink.
                    if (c.alpha() < 200) continue;
                    ++inked;
                    // Lightness runs from 0 to 255, so 40 allows a shade of difference but not a
                    // dark symbol on a dark theme. A symbol without any solid pixel is caught by
                    // the count of inked ones.
                    if (std::abs(c.lightness() - text.lightness()) > 40) ++off;
                }
            EXPECT_FALSE(icon.isNull()) << "every tab shows its symbol";
            EXPECT_GT(inked, 0) << "the symbol draws";
            EXPECT_EQ(off, 0) << "the symbol drawn in the text colour";

            w.tabs()->setCurrentIndex(i);
            QCoreApplication::processEvents();
            const QImage shot = w.grab().toImage();
            std::vector<QWidget*> texts;
            for (QWidget* c : w.tabs()->currentWidget()->findChildren<QWidget*>()) {
                // Three kinds of widget carry text here: labels, elided texts, and the shortcut
                // slots, which are the push buttons with a slash in their object name. Empty texts
                // are left out because there would be no contrast to measure.
                const bool label = qobject_cast<QLabel*>(c) && !static_cast<QLabel*>(c)->text().isEmpty();
                const bool elided = dynamic_cast<ElidedText*>(c) && !static_cast<ElidedText*>(c)->text().isEmpty();
                const bool slot = qobject_cast<QPushButton*>(c) && c->objectName().contains('/');
                if ((label || elided || slot) && c->isVisible()) texts.push_back(c);
            }
            for (QWidget* c : texts) {
                QRect room = c->rect();
                if (auto* b = qobject_cast<QPushButton*>(c)) {
                    QStyleOptionButton option;
                    option.initFrom(b);
                    // For a button only the contents are measured. Its frame stands out from the
                    // background too, and would let unreadable text pass.
                    room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
                }
                room &= c->visibleRegion().boundingRect();  // not scrolled out of the pane
                // The grab shows the whole window, so the rectangle is moved from the widget's
                // coordinates to the window's.
                const QRect seen(c->mapTo(&w, room.topLeft()), room.size());
                if (room.isEmpty()) continue;
                const QString name = qobject_cast<QLabel*>(c)         ? static_cast<QLabel*>(c)->text()
                                     : qobject_cast<QPushButton*>(c) ? static_cast<QPushButton*>(c)->text()
                                                                     : static_cast<ElidedText*>(c)->text();
                EXPECT_GE(text_contrast(shot, seen.intersected(shot.rect())), 80) << '"' << name.toStdString() << '"';
            }
        }
        w.tabs()->setCurrentIndex(0);
    }
}

TEST(SettingsDraft, FormRoundTripAndRules) {
    bridge::SettingsFormFfi f;
    f.start_speed = 12.3f;
    f.ramp_secs = 2.5f;
    f.max_fps = 59;
    f.refresh_hz = 60;
    f.hold_delay_ms = 250;
    f.scroll_action = bridge::ScrollAction::Zoom;
    f.letterbox_r = 10;
    f.letterbox_g = 11;
    f.letterbox_b = 12;
    f.letterbox_light_r = 240;
    f.letterbox_light_g = 241;
    f.letterbox_light_b = 245;
    f.panel_opacity = 92;
    f.info_opacity = 60;
    f.slideshow_interval_secs = 4.5;
    f.picker_fixed = true;
    // The byte 0xff is not valid UTF-8. The path must come back unchanged, so it cannot pass
    // through a text conversion that replaces bad bytes.
    f.picker_dir = "/p/\xff";
    f.describe_max_tokens = 512;
    f.describe_prompt = "x";
    EXPECT_EQ(SettingsDraft::from_form(f).to_form(), f);

    const struct {
        std::uint32_t tokens;
        // The numbers sit on both sides of each limit: up to 384 is the first length, up to 768
        // the second, anything above the third.
        int index;
    } lengths[] = {{0, 0}, {384, 0}, {385, 1}, {700, 1}, {768, 1}, {769, 2}, {5000, 2}};
    for (const auto& l : lengths) EXPECT_EQ(length_index_of_tokens(l.tokens), l.index) << l.tokens;
    // An index outside the three choices is taken to the nearest end, -3 to the first and 9 to the
    // last.
    EXPECT_EQ(tokens_of_length_index(-3), 256u);
    EXPECT_EQ(tokens_of_length_index(9), 1024u);

    SettingsDraft d = SettingsDraft::from_form(f);
    d.max_fps = 59.5;  // halves away from zero
    d.hold_delay_ms = -4;
    // The draft only makes a value fit the form's type, so 300 becomes 255, the largest byte, and
    // not 100. The narrower range of the setting is the core's to keep.
    d.panel_opacity = 300;
    // An invalid colour still has to send something: the dark background falls back to black and
    // the light one to white.
    d.letterbox = QColor();  // cannot be converted
    d.letterbox_light = QColor();
    const bridge::SettingsFormFfi out = d.to_form();
    EXPECT_EQ(out.max_fps, 60u);
    EXPECT_EQ(out.hold_delay_ms, 0u);
    EXPECT_EQ(out.panel_opacity, 255);
    EXPECT_EQ(std::tuple(out.letterbox_r, out.letterbox_g, out.letterbox_b), std::tuple(0, 0, 0));
    EXPECT_EQ(std::tuple(out.letterbox_light_r, out.letterbox_light_g, out.letterbox_light_b),
              std::tuple(255, 255, 255));

    EXPECT_EQ(format_value("%.0f%%", 92), "92%");
    EXPECT_EQ(format_value("%.1f s", 2.25),
              "2.2 s");  // the nearest double below 2.25 is exact; to_chars rounds to even
    EXPECT_EQ(max_speed_text(60, 60), "display refresh");
    EXPECT_EQ(max_speed_text(59, 60), "59 images/s");
}

// --- the Shortcuts pane ---

class ShortcutsPaneTest : public SettingsWindowTest {
protected:
    ShortcutsPane& pane() {
        SettingsWindow& w = open();
        w.tabs()->setCurrentIndex(4);
        return *w.shortcuts();
    }
    // The button's text, where an unbound slot shows a word such as Set or Add. core_slot() below
    // asks the core for the same slot and gives an empty string when nothing is bound.
    QString slot(ShortcutsPane& p, const char* id, int i) { return p.slot_button(id, i)->text(); }
    // Clicks a slot, then presses a key into the settings window.
    void bind(ShortcutsPane& p, const char* id, int i, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        // The click arms the slot and the key then goes to the window, not to the button: while a
        // slot is armed, the pane catches keys wherever they arrive. Clicking a slot that is
        // already armed would cancel it, so call this with that slot unarmed.
        p.slot_button(id, i)->click();
        ASSERT_TRUE(p.armed());
        QTest::keyClick(host_->window(), key, mods);
    }
    std::string core_slot(const char* id, int i) { return model_->core().keymap_slot_display(id, i); }
};

TEST_F(ShortcutsPaneTest, ACapturedKeyIsBoundCommittedAndMovedFromItsOldCommand) {
    start();
    ShortcutsPane& p = pane();
    EXPECT_EQ(slot(p, "scale_fit", 0), "8");
    EXPECT_EQ(slot(p, "scale_original", 0), "Set");
    EXPECT_EQ(slot(p, "scale_original", 1), "Add");
    EXPECT_FALSE(p.banner()->isVisible());

    // Slot 1 of a command with no binding: the core packs it into slot 0.
    bind(p, "scale_original", 1, Qt::Key_8);
    EXPECT_FALSE(p.armed());
    EXPECT_FALSE(p.capturing());
    EXPECT_EQ(slot(p, "scale_original", 0), "8");
    EXPECT_EQ(slot(p, "scale_original", 1), "Add");
    // A chord belongs to one command at a time, so binding 8 here has to take it from the command
    // that had it. The note names that command.
    EXPECT_EQ(slot(p, "scale_fit", 0), "Set");
    EXPECT_EQ(p.note(), "Moved 8 from “Fit to screen”");
    EXPECT_TRUE(p.banner()->isVisibleTo(&p));
    EXPECT_EQ(p.banner()->text(), QString::fromUtf8("Moved 8 from “Fit to screen”"));
    EXPECT_EQ(menu_->badge_refreshes, 1);
    // Committed: the core applies it and the saved keymap has it.
    EXPECT_EQ(model_->core().core().prefs.keymap.slot(*engine::action_from_id("scale_original"), 0)->display_editor(),
              "8");
    const fs::path keymap = config_.settings_file().parent_path() / "keymap.toml";
    EXPECT_NE(file_bytes(keymap).find("scale_original"), std::string::npos);

    // A chord bound nowhere: bound, no note, no banner.
    bind(p, "zoom_in", 1, Qt::Key_Z, Qt::ShiftModifier | Qt::ControlModifier);
    // The modifiers were passed with Shift first, yet the text has Ctrl first. The order is fixed
    // by the display and not by the key event.
    EXPECT_EQ(slot(p, "zoom_in", 1), "Ctrl+Shift+Z");
    EXPECT_EQ(p.note(), "");
    EXPECT_FALSE(p.banner()->isVisibleTo(&p));
    EXPECT_EQ(menu_->badge_refreshes, 2);
    EXPECT_TRUE(model_->core().key_is_bound("Z", true, true, false, false));
}

TEST_F(ShortcutsPaneTest, ArmingMovesCancelsAndClearsExactlyTheArmedSlot) {
    start();
    ShortcutsPane& p = pane();
    // The Ctrl+C of the menu is shown on a line of its own, apart from the slots, because it is
    // not a binding this pane edits.
    EXPECT_EQ(p.menu_line("copy")->text(), "Ctrl+C in the menu");
    EXPECT_EQ(p.menu_line("next"), nullptr) << "no menu chord, no second line";

    p.slot_button("pan_left", 0)->click();
    EXPECT_EQ(slot(p, "pan_left", 0), "Press a key…");
    EXPECT_EQ(p.banner()->text(), "Press a key to bind it. Esc cancels.");
    EXPECT_TRUE(p.clear_button("pan_left")->isVisibleTo(&p));
    EXPECT_FALSE(p.clear_button("pan_right")->isVisibleTo(&p));
    // Another slot: the armed slot moves, the one filter stays.
    p.slot_button("pan_right", 1)->click();
    EXPECT_EQ(p.armed(), (ShortcutsPane::Armed{"pan_right", 1}));
    EXPECT_EQ(slot(p, "pan_left", 0), "Left");
    EXPECT_TRUE(p.capturing());
    // The armed slot again: cancelled, nothing changed or committed.
    p.slot_button("pan_right", 1)->click();
    EXPECT_FALSE(p.armed());
    EXPECT_FALSE(p.capturing());
    EXPECT_FALSE(p.banner()->isVisibleTo(&p));
    EXPECT_EQ(slot(p, "pan_right", 1), "Shift+Right");
    // Arming, moving to another slot and cancelling commit nothing, so the menu has had no reason
    // to refresh so far.
    EXPECT_EQ(menu_->badge_refreshes, 0);

    // Clear on slot 0 of two: the second moves up.
    p.slot_button("pan_left", 0)->click();
    // The slots held Left and Shift+Left. Clearing the first leaves no gap: Shift+Left takes slot
    // 0, and slot 1 offers Add. The core must agree, or the next edit would hit the wrong slot.
    p.clear_button("pan_left")->click();
    EXPECT_FALSE(p.armed());
    EXPECT_EQ(slot(p, "pan_left", 0), "Shift+Left");
    EXPECT_EQ(slot(p, "pan_left", 1), "Add");
    EXPECT_EQ(core_slot("pan_left", 0), "Shift+Left");
    EXPECT_EQ(menu_->badge_refreshes, 1);
}

TEST_F(ShortcutsPaneTest, EverySlotIsWideEnoughForTheLongestChordItShows) {
    start();
    ShortcutsPane& p = pane();
    SettingsWindow& w = *host_->window();
    // A long keypad chord, as an X keyboard sends it.
    bind(p, "zoom_in", 1, Qt::Key_Enter, Qt::KeypadModifier | Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    // The test rests on a really long text in the slot. If the key were named without its keypad
    // prefix, the width check would prove much less.
    ASSERT_NE(core_slot("zoom_in", 1).find("Numpad"), std::string::npos) << core_slot("zoom_in", 1);
    p.slot_button("rotate_cw", 0)->click();  // armed: its text changes, its width must not
    QCoreApplication::processEvents();
    // Taken from the slot with the long chord after the layout has settled, then used as the
    // measure for all the others.
    const int width = p.slot_button("zoom_in", 1)->width();
    for (QPushButton* b : w.shortcuts()->findChildren<QPushButton*>()) {
        if (!b->objectName().contains('/')) continue;  // not a slot
        SCOPED_TRACE(b->objectName().toStdString() + " \"" + b->text().toStdString() + "\"");
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        // The room inside the frame and padding as the current style draws them, so the check
        // holds for whichever style the desktop uses.
        const QRect text_room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
        EXPECT_GE(text_room.width(), b->fontMetrics().size(Qt::TextShowMnemonic, b->text()).width())
            << "the text shown whole";
        EXPECT_EQ(b->width(), width) << "the slots line up";
    }
}

TEST_F(ShortcutsPaneTest, ResetWhileArmedRestoresEveryDefaultAndEmptiesTheNote) {
    start();
    ShortcutsPane& p = pane();
    // Moves the 8 away from its default command and leaves a note, so that the reset has a
    // binding, an armed slot and a text to undo.
    bind(p, "scale_original", 0, Qt::Key_8);
    ASSERT_FALSE(p.note().empty());
    p.slot_button("rotate_cw", 0)->click();
    p.reset_button()->click();
    EXPECT_FALSE(p.armed());
    EXPECT_FALSE(p.capturing());
    EXPECT_EQ(p.note(), "");
    EXPECT_FALSE(p.banner()->isVisibleTo(&p));
    EXPECT_EQ(slot(p, "scale_fit", 0), "8");
    EXPECT_EQ(slot(p, "scale_original", 0), "Set");
    EXPECT_EQ(slot(p, "rotate_cw", 0), "R");
}

TEST_F(ShortcutsPaneTest, WhileArmedKeysAreSwallowedAndOnlyABindableKeyBinds) {
    start();
    ShortcutsPane& p = pane();
    SettingsWindow& w = *host_->window();
    // Leaves a note and one badge refresh behind. The loop then shows that keys which bind nothing
    // change neither.
    bind(p, "scale_original", 0, Qt::Key_8);
    const std::string note = p.note();

    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool stays_armed;
    };
    const Case cases[] = {
        {"a key without a name", Qt::Key_F20, {}, true},
        {"a modifier alone", Qt::Key_Shift, Qt::ShiftModifier, true},
        {"Escape", Qt::Key_Escape, {}, false},
        {"Escape with modifiers", Qt::Key_Escape, Qt::ControlModifier | Qt::ShiftModifier, false},
    };
    // A key that cannot be bound leaves the slot waiting for another one, while Escape ends the
    // wait whatever modifiers are held.
    for (const Case& c : cases) {
        p.slot_button("rotate_cw", 1)->click();
        QTest::keyClick(&w, c.key, c.mods);
        EXPECT_EQ(p.armed().has_value(), c.stays_armed) << c.what;
        EXPECT_EQ(p.capturing(), c.stays_armed) << c.what;
        // Escape would close the window if it got through, so a window still in view shows that
        // the key was swallowed.
        EXPECT_TRUE(w.isVisible()) << c.what << ": the key never reached the window";
        EXPECT_EQ(core_slot("rotate_cw", 1), "") << c.what;
        EXPECT_EQ(p.note(), note) << c.what << ": the note outlives arming";
        // A slot still armed is cancelled here, because the click at the top of the next case
        // would otherwise cancel it instead of arming it.
        if (p.armed()) p.slot_button("rotate_cw", 1)->click();
    }
    EXPECT_EQ(p.banner()->text(), QString::fromStdString(note)) << "the earlier note shows again";
    EXPECT_EQ(menu_->badge_refreshes, 1);
}

TEST_F(ShortcutsPaneTest, LeavingThePaneWhileArmedGivesTheKeysBack) {
    start();
    ShortcutsPane& p = pane();
    SettingsWindow& w = *host_->window();
    p.slot_button("rotate_cw", 1)->click();
    // Keys are caught for the whole window, so a pane that stayed armed out of view would go on
    // eating them on the other tabs.
    w.tabs()->setCurrentIndex(0);
    EXPECT_FALSE(p.armed());
    EXPECT_FALSE(p.capturing());
    // Escape now reaches the window and closes it.
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());

    open();
    w.tabs()->setCurrentIndex(4);
    p.slot_button("rotate_cw", 1)->click();
    ASSERT_TRUE(p.capturing());
    // Closes by call and not by Escape, which the armed slot would take for itself. The key
    // capture has to end here too, or it would outlive the view of the window.
    w.close();
    EXPECT_FALSE(p.capturing()) << "closed while armed";
    EXPECT_EQ(core_slot("rotate_cw", 1), "");
}

TEST_F(ShortcutsPaneTest, AKeymapThatFailsToSaveShowsWhatTheCoreHolds) {
    start();
    // A folder where the file should be: every save fails.
    fs::create_directories(config_.settings_file().parent_path() / "keymap.toml");
    ShortcutsPane& p = pane();
    // Read from the core and not written down as a default, so the test stays right if the command
    // gets a default binding.
    const std::string before = core_slot("scale_original", 0);
    bind(p, "scale_original", 0, Qt::Key_K);
    EXPECT_FALSE(p.armed());
    // Not saved, so not taken: the slot shows the binding that holds, and the banner says why.
    EXPECT_EQ(core_slot("scale_original", 0), before);
    EXPECT_EQ(slot(p, "scale_original", 0), before.empty() ? QString("Set") : QString::fromStdString(before));
    // The core's active keymap must not have K either. Otherwise the key would work until the next
    // start and then be gone.
    EXPECT_FALSE(model_->core().core().prefs.keymap.action_for(*engine::KeyChord::parse("K")) ==
                 engine::Action::ScaleOriginal);
    EXPECT_EQ(p.note(), "Shortcuts not saved: Is a directory");
    EXPECT_TRUE(p.banner()->isVisible());
    EXPECT_TRUE(fs::is_directory(config_.settings_file().parent_path() / "keymap.toml"));
}

// --- the Subtitles pane ---

class SubtitlesPaneTest : public SettingsWindowTest {
protected:
    SubtitlesPane& pane() {
        SettingsWindow& w = open();
        w.tabs()->setCurrentIndex(3);
        return *w.subtitles();
    }
    QString value(SubtitlesPane& p, const char* row) { return p.row(row)->value_label()->text(); }
};

TEST_F(SubtitlesPaneTest, OpeningAndClosingUntouchedWritesNothing) {
    // A stored style whose outline ratio and opacities do not survive the pixel and percent round trip.
    start([](engine::Settings& s) {
        // None of these is a round number in the units the pane shows. An opacity of 0.333, for
        // one, would come back as 0.33 from a whole percent, so any write from the shown values
        // would change the file.
        s.subtitle_style.outline_ratio = 0.0123457f;
        s.subtitle_style.opacity = 0.333f;
        s.subtitle_style.background = {10, 20, 30, 77};
        s.subtitle_style.font_family = "No Such Font";
        s.subtitle_style.vertical_offset_pct = -0.1234f;
    });
    SubtitlesPane& p = pane();
    EXPECT_EQ(p.font()->currentIndex(), -1);
    EXPECT_EQ(p.font()->placeholderText(), "No Such Font") << "an unknown font is kept and shown";
    EXPECT_EQ(p.hint()->text(), "Below the picture, in the letterbox bar.");
    sub_timer_->elapse();
    timer_->elapse();
    // Leaving the tab sends a pending edit, so going away and coming back would expose a change
    // that the pane made by filling its own controls.
    host_->window()->tabs()->setCurrentIndex(0);
    host_->window()->tabs()->setCurrentIndex(3);
    host_->window()->close();
    EXPECT_TRUE(file_untouched());

    // An edit elsewhere keeps the unknown font as it was.
    open();
    host_->window()->tabs()->setCurrentIndex(3);
    // 600 hundredths is 6 percent, stored as 0.06. The edit sends the whole style, so the font
    // that the list does not know has to travel with it.
    p.row("Size")->slider()->setValue(600);
    host_->window()->close();
    EXPECT_EQ(saved().subtitle_style.font_family, std::optional<std::string>("No Such Font"));
    EXPECT_FLOAT_EQ(saved().subtitle_style.size_pct, 0.06f);
}

TEST_F(SubtitlesPaneTest, RestoreDefaultsShowsThemAtOnceAndAppliesOnce) {
    start([](engine::Settings& s) {
        s.subtitle_style.size_pct = 0.1f;
        s.subtitle_style.max_line_pct = 0.5f;
        // A default Shadow turns the shadow on, which brings its four rows into view. Restoring
        // must hide them again.
        s.subtitle_style.shadow = engine::Shadow{};
        s.forced_subtitles = false;
    });
    SubtitlesPane& p = pane();
    EXPECT_FALSE(p.forced()->isChecked());
    EXPECT_EQ(value(p, "Size"), "10.0%");
    EXPECT_TRUE(p.row("Blur")->isVisibleTo(&p));
    p.restore_button()->click();
    const std::pair<const char*, const char*> shown[] = {
        {"Size", "4.0%"},           {"Opacity", "100%"},        {"Outline", "2.00 px"},
        {"Outline opacity", "100%"}, {"Background", "0%"},       {"Vertical", "7%"},
        {"Max width", "90%"},       {"Line spacing", "1.20×"},  {"Blur", "2.0 px"},
        {"Offset X", "0.0 px"},     {"Offset Y", "2.0 px"},     {"Shadow opacity", "80%"}};
    // The shadow's numbers are checked although their rows are hidden, because they are what the
    // user meets on switching the shadow on.
    for (const auto& [row, text] : shown) EXPECT_EQ(value(p, row), QString::fromUtf8(text)) << row;
    for (const char* row : {"Blur", "Offset X", "Offset Y", "Shadow opacity"})
        EXPECT_FALSE(p.row(row)->isVisibleTo(&p)) << row << ": the shadow is off by default";
    // The switch for forced subtitles is a setting of its own and not part of the style, so
    // restoring the style must leave it off.
    EXPECT_FALSE(p.forced()->isChecked()) << "the switch keeps its state";
    // Many values change at once but count as one edit, so the quiet period starts once and not
    // once per row.
    EXPECT_EQ(sub_timer_->starts, 1);
    EXPECT_TRUE(file_untouched()) << "nothing before the quiet period ends";
    sub_timer_->elapse();
    EXPECT_EQ(saved().subtitle_style, engine::SubtitleStyle{});
}

TEST_F(SubtitlesPaneTest, ShadowOutlineAndVerticalRowsFollowTheDraft) {
    start();
    SubtitlesPane& p = pane();
    p.forced()->click();
    // No timer elapsed before this, neither the window's nor the pane's own. The switch skips the
    // quiet period that the sliders go through.
    EXPECT_FALSE(saved().forced_subtitles) << "the switch is sent at once";

    p.edit([](SubtitleStyleDraft& d) { d.shadow_on = true; d.shadow_blur_px = 3; });
    EXPECT_TRUE(p.row("Blur")->isVisibleTo(&p));
    p.edit([](SubtitleStyleDraft& d) { d.shadow_on = false; });
    EXPECT_FALSE(p.row("Blur")->isVisibleTo(&p));
    EXPECT_EQ(p.draft().shadow_blur_px, 3) << "hidden rows keep their values";
    // Without an outline its opacity has nothing to act on, so that row is disabled but keeps its
    // 100% for when the outline returns.
    p.row("Outline")->slider()->setValue(0);
    EXPECT_FALSE(p.row("Outline opacity")->isEnabled());
    EXPECT_EQ(value(p, "Outline opacity"), "100%");

    // An offset of 0.001 either way still counts as on the edge, so a tiny remainder from a
    // conversion does not flip the hint. At 0.01 the sign decides between inside and below.
    const std::pair<double, const char*> hints[] = {{0, "On the picture's bottom edge."},
                                                    {0.001, "On the picture's bottom edge."},
                                                    {-0.001, "On the picture's bottom edge."},
                                                    {0.01, "Inside the picture, above its bottom edge."},
                                                    {-0.01, "Below the picture, in the letterbox bar."}};
    for (const auto& [v, text] : hints) EXPECT_EQ(vertical_hint(v), text) << v;

    // Many slider moves, one apply; leaving the tab sends a pending edit at once.
    const int starts = sub_timer_->starts;
    // The last step is 3000 + 50 * 100 = 8000 hundredths, or 80 percent, which the file holds as
    // 0.8.
    for (int i = 1; i <= 50; ++i) p.row("Max width")->slider()->setValue(3000 + i * 100);
    EXPECT_EQ(sub_timer_->starts, starts + 50);
    host_->window()->tabs()->setCurrentIndex(0);
    EXPECT_FALSE(sub_timer_->pending());
    EXPECT_FLOAT_EQ(saved().subtitle_style.max_line_pct, 0.8f);
    // The outline set to 0 earlier was still waiting as well. One send on leaving the tab carries
    // every change made so far.
    EXPECT_EQ(saved().subtitle_style.outline_ratio, 0.0f);
}

TEST(SubtitleStyleDraft, AlphaBytesAndTheFormRoundTrip) {
    // The percent is scaled to a byte and rounded, so 50 gives 127.5 and then 128. Values outside
    // 0 to 100 are clamped, and a NaN, which no comparison would clamp, must come out as 0.
    const std::pair<double, int> alphas[] = {{0, 0}, {100, 255}, {50, 128}, {-5, 0}, {400, 255}, {std::nan(""), 0}};
    for (const auto& [pct, byte] : alphas) EXPECT_EQ(alpha_byte(pct), byte) << pct;
    const bridge::SubtitleStyleFfi defaults = bridge::AppCoreHandle::subtitle_style_defaults();
    EXPECT_EQ(SubtitleStyleDraft::from_form(defaults).to_form(), defaults);
    SubtitleStyleDraft d = SubtitleStyleDraft::from_form(defaults);
    d.color = QColor();  // no colour at all is sent as white
    EXPECT_EQ(d.to_form().color_r, 255);
}

// --- the AI pane ---

using engine::describe::testing::LoopbackSocket;
using engine::describe::testing::MockChatServer;

std::string model_list_reply(const std::vector<std::string>& names) {
    std::string body = R"({"object": "list", "data": [)";
    // Every name but the first is led in by a comma, and an empty list gives a valid empty array.
    // The names go in unescaped, so they must not contain quotes or backslashes.
    for (std::size_t i = 0; i < names.size(); ++i) body += (i ? R"(, {"id": ")" : R"({"id": ")") + names[i] + "\"}";
    return body + "]}";
}

// Walks the shared objects loaded into this process and looks for a path with "/libcurl" in it.
// The slash ties the match to the start of a file or folder name.
bool libcurl_loaded() {
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name && std::string_view(info->dlpi_name).find("/libcurl") != std::string_view::npos)
                *static_cast<bool*>(out) = true;
            // Zero keeps the walk going; any other value would end it.
            return 0;
        },
        &found);
    return found;
}

class AiPaneTest : public SettingsWindowTest {
protected:
    // The application is active before the window opens, as when the user opens it from the menu:
    // only a later activation is the one the pane retries on.
    void SetUp() override {
        other_window_.show();
        other_window_.activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([] { return qGuiApp->applicationState() == Qt::ApplicationActive; }, kPatienceMs));
    }
    QWidget other_window_;
    void start_at(const std::string& endpoint,
                  engine::DescribeBackend backend = engine::DescribeBackend::LocalEndpoint) {
        start([&](engine::Settings& s) {
            s.describe_endpoint = endpoint;
            s.describe_backend = backend;
        });
    }
    // The window opened and active: the activation that opening brings is over.
    SettingsWindow& open_settled() {
        SettingsWindow& w = open();
        // The window's activation arrives later, through the event loop. If a tab were chosen
        // before it came, the pane could take it for the user's return and start a second test.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w, kPatienceMs));
        EXPECT_TRUE(QTest::qWaitFor([] { return qGuiApp->applicationState() == Qt::ApplicationActive; }, kPatienceMs));
        return w;
    }
    AiPane& pane() {
        SettingsWindow& w = open_settled();
        w.tabs()->setCurrentIndex(2);
        return *w.ai();
    }
    // The test in view ends: its result has reached the GUI thread.
    static void wait_for_test(AiPane& p) {
        // Tells that the test in view is over. An abandoned one may still be running, which is
        // what probes_running() counts, so the two waits are not interchangeable.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !p.conn_testing(); }, kPatienceMs));
    }
    static void wait_for_probes(AiPane& p, std::size_t n) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return p.probes_running() == n; }, kPatienceMs));
    }
    static void wait_for_requests(const MockChatServer& server, std::size_t n) {
        // Waits for an exact number, counted over the server's whole life. A request too many
        // makes the wait time out and fail.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == n; }, kPatienceMs));
    }
    static QStringList items(AiPane& p) {
        QStringList out;
        for (int i = 0; i < p.model()->count(); ++i) out.push_back(p.model()->itemText(i));
        return out;
    }
    static void type_endpoint(AiPane& p, const std::string& text) {
        p.endpoint()->selectAll();
        // Typing an empty string sends no key and would leave the selected text in place, so the
        // selection is deleted by a key of its own.
        if (text.empty())
            QTest::keyClick(p.endpoint(), Qt::Key_Backspace);
        else
            QTest::keyClicks(p.endpoint(), QString::fromStdString(text));
    }
    static QColor result_colour(AiPane& p) { return p.result_label()->palette().color(QPalette::WindowText); }
};

TEST_F(AiPaneTest, TheModelsAreListedWhenThePaneAppearsWithTheVerdictInColour) {
    MockChatServer server;
    server.answer(200, model_list_reply({"mistral", "Qwen2-VL"}));
    start_at(server.base() + "/v1");
    // Another test in the same process may have loaded the library already, and then the check
    // below would say nothing.
    const bool curl_before = libcurl_loaded();
    SettingsWindow& w = open_settled();
    EXPECT_EQ(probes_, 0) << "opening the window asks no server";
    if (!curl_before) EXPECT_FALSE(libcurl_loaded()) << "the HTTP plugin waits for a test";
    w.tabs()->setCurrentIndex(2);
    AiPane& p = *w.ai();
    // Read before any event is processed: the test has to be under way, with its button disabled,
    // as soon as the tab appears.
    EXPECT_TRUE(p.conn_testing());
    EXPECT_FALSE(p.test_button()->isEnabled());
    EXPECT_FALSE(p.spinner()->isHidden());
    wait_for_test(p);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/v1/models");
    EXPECT_EQ(server.requests()[0].authorization, "");
    EXPECT_TRUE(p.test_button()->isEnabled());
    EXPECT_TRUE(p.spinner()->isHidden());
    ASSERT_TRUE(p.conn_result());
    EXPECT_TRUE(p.conn_result()->ok);
    EXPECT_EQ(p.result_label()->text(), "Reachable \u00B7 2 models \u00B7 vision model present");
    EXPECT_EQ(result_colour(p), p.palette().color(QPalette::Highlight));
    // The server sent mistral first. The list puts the models that look able to see in front,
    // marks them, and leads with the entry that names no model.
    EXPECT_EQ(items(p), (QStringList{"(loaded model)", "Qwen2-VL  \u25C6 vision", "mistral"}));
    EXPECT_EQ(p.model()->lineEdit()->placeholderText(), "(loaded model)");

    // One model that cannot see: red, no plural.
    server.answer(200, model_list_reply({"mistral"}));
    p.test_button()->click();
    wait_for_test(p);
    // The server answered, yet the verdict is negative: with no model that can see, describing an
    // image would not work.
    EXPECT_FALSE(p.conn_result()->ok);
    EXPECT_EQ(p.result_label()->text(),
              "Reachable \u00B7 1 model, but none look vision-capable \u2014 describe needs a VLM (e.g. qwen2.5-vl).");
    EXPECT_EQ(result_colour(p), QColor(Qt::red));
    EXPECT_EQ(items(p), (QStringList{"(loaded model)", "mistral"}));

    // A list is known: coming back to the tab asks nothing. A server error empties the list.
    w.tabs()->setCurrentIndex(0);
    w.tabs()->setCurrentIndex(2);
    EXPECT_FALSE(p.conn_testing());
    server.answer(404, "{}");
    p.test_button()->click();
    wait_for_test(p);
    EXPECT_EQ(p.result_label()->text(), "The endpoint returned an error (HTTP 404).");
    // The failed answer clears the list of the earlier success. What remains is the entry that
    // stands for whatever model is loaded.
    EXPECT_EQ(items(p), QStringList{"(loaded model)"});
    // One test for the first appearance and one for each of the two clicks. The return to the tab
    // added none.
    EXPECT_EQ(probes_, 3);
    w.close();
    EXPECT_TRUE(file_untouched()) << "testing is no edit";
}

TEST_F(AiPaneTest, NothingIsListedWithoutAnEndpointAndTheActivationRetryHappensOnce) {
    start_at("");
    AiPane& p = pane();
    EXPECT_FALSE(p.test_button()->isEnabled());
    EXPECT_FALSE(p.conn_testing());
    // The signal is sent by hand, as if the user had come back from another program. With no
    // address there is nothing to ask.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(probes_, 0);

    // The on-device backend hides the endpoint rows and lists nothing; switching back shows them as they were.
    LoopbackSocket refused(false);
    host_->window()->close();
    // Closing the window may take the activation with it. The second half needs an active
    // application before its window opens, just as the first did.
    SetUp();
    start_at(refused.base(), engine::DescribeBackend::AppleOnDevice);
    AiPane& q = pane();
    EXPECT_EQ(probes_, 0);
    EXPECT_FALSE(q.on_device_note()->isHidden());
    EXPECT_EQ(q.on_device_note()->text(),
              "The on-device model is not available on this system. Choose Auto or Local endpoint.");
    for (QWidget* row : {static_cast<QWidget*>(q.endpoint()), static_cast<QWidget*>(q.model()),
                         static_cast<QWidget*>(q.test_button())})
        EXPECT_TRUE(row->isHidden() || row->parentWidget()->isHidden());
    static_cast<QPushButton*>(q.backend()->button(2))->click();
    EXPECT_TRUE(q.on_device_note()->isHidden());
    EXPECT_FALSE(q.endpoint()->isHidden());
    EXPECT_EQ(q.endpoint()->text().toStdString(), refused.base());
    // Choosing the backend brings the rows back without starting a test, though the pane is in
    // view and has no list.
    EXPECT_EQ(probes_, 0) << "only appearing lists by itself";

    // Appearing with no list asks; the first activation asks once more while no list is known.
    host_->window()->tabs()->setCurrentIndex(0);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(probes_, 0) << "not while another tab is in view";
    host_->window()->tabs()->setCurrentIndex(2);
    wait_for_test(q);
    EXPECT_EQ(probes_, 1);
    EXPECT_FALSE(q.conn_result()->ok);
    EXPECT_EQ(q.conn_result()->message,
              "Can't reach the model server for AI descriptions. Check that it is running at " + refused.base() + ".");
    // The first round starts the one repeat. In the other two nothing is running, so the wait
    // returns at once and the total stays at one for appearing and one for the repeat.
    for (int i = 0; i < 3; ++i) {
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        wait_for_test(q);
    }
    EXPECT_EQ(probes_, 2);
}

TEST_F(AiPaneTest, TypingKeepsTheListAndPickingStoresTheModelName) {
    MockChatServer server;
    server.answer(200, model_list_reply({"mistral", "Qwen2-VL"}));
    start_at(server.base() + "/v1");
    AiPane& p = pane();
    wait_for_test(p);
    ASSERT_TRUE(p.conn_result());

    QTest::keyClick(p.endpoint(), Qt::Key_End);
    QTest::keyClicks(p.endpoint(), "/");
    // The draft follows each key at once; only sending it to the core waits for the quiet period.
    EXPECT_EQ(host_->window()->draft().describe_endpoint, server.base() + "/v1/");
    EXPECT_FALSE(p.conn_result()) << "the result belonged to the old address";
    EXPECT_TRUE(p.result_label()->isHidden());
    // The result goes but the names stay, so the user can still pick a model while correcting the
    // address.
    EXPECT_EQ(p.describe_models().size(), 2u);
    EXPECT_EQ(p.model()->count(), 3);
    type_endpoint(p, "");
    EXPECT_FALSE(p.test_button()->isEnabled());
    type_endpoint(p, server.base() + "/v1");

    // Picking: the placeholder entry stores no name, a marked entry its bare name.
    QTest::keyClick(p.model(), Qt::Key_Down);
    EXPECT_EQ(host_->window()->draft().describe_model, "");
    EXPECT_EQ(p.model()->lineEdit()->text(), "");
    QTest::keyClick(p.model(), Qt::Key_Down);
    EXPECT_EQ(host_->window()->draft().describe_model, "Qwen2-VL");
    EXPECT_EQ(p.model()->lineEdit()->text(), "Qwen2-VL");
    // Typed by hand, the placeholder's text is a name like any other, Return included.
    p.model()->lineEdit()->selectAll();
    // Picked from the list, this text means no name. Typed, it is kept as it stands, so the pane
    // must tell the two ways apart and cannot go by the text alone.
    QTest::keyClicks(p.model()->lineEdit(), "(loaded model)");
    QTest::keyClick(p.model()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(host_->window()->draft().describe_model, "(loaded model)");
    EXPECT_EQ(p.model()->count(), 3) << "nothing typed joins the list";

    QTest::keyClicks(p.prompt(), "Say {filename}");
    static_cast<QPushButton*>(p.length()->button(2))->click();
    p.auto_describe()->click();
    p.speak()->click();
    // All edits since the window opened go out in this one apply, including the address typed back
    // to its first form.
    timer_->elapse();
    const engine::Settings s = saved();
    EXPECT_EQ(s.describe_model, "(loaded model)");
    EXPECT_EQ(s.describe_prompt, std::optional<std::string>("Say {filename}"));
    EXPECT_EQ(s.describe_max_tokens, 1024u);
    EXPECT_TRUE(s.describe_auto);
    EXPECT_EQ(s.describe_endpoint, server.base() + "/v1");
    EXPECT_EQ(probes_, 1) << "typing asks nothing";
}

TEST_F(AiPaneTest, AResultOfAnOlderTestOrAnotherAddressIsNeverShown) {
    MockChatServer slow;
    // Held, the server takes requests but keeps its answers until release(), which lets the test
    // decide which answer comes last.
    slow.hold();
    slow.answer(200, model_list_reply({"old-vl"}));
    MockChatServer fast;
    fast.answer(200, model_list_reply({"new-vl", "b"}));
    start_at(slow.base() + "/v1");
    AiPane& p = pane();
    wait_for_requests(slow, 1);

    // The activation retry starts a second test at the same address; the first no longer counts.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(QTest::qWaitFor([&] { return probes_ == 2; }, kPatienceMs));
    // Two tests were started and one is left, so the older one has ended. Its end must not switch
    // off the waiting state that now belongs to the newer one.
    wait_for_probes(p, 1);
    EXPECT_TRUE(p.conn_testing()) << "the older test's end is not this one's";
    EXPECT_FALSE(p.conn_result());
    slow.release();
    wait_for_test(p);
    EXPECT_EQ(p.describe_models(), std::vector<std::string>{"old-vl"});

    // The field moves to another server while a test waits: the wait is over for the user at once.
    slow.hold();
    p.test_button()->click();
    // The third request to this server: the first appearance, the repeat on activation, and this
    // click.
    wait_for_requests(slow, 3);
    type_endpoint(p, fast.base() + "/v1");
    EXPECT_FALSE(p.conn_testing());
    EXPECT_TRUE(p.spinner()->isHidden());
    EXPECT_TRUE(p.test_button()->isEnabled());
    p.test_button()->click();
    wait_for_test(p);
    // Released only after the new server's result is in view, the order in which a late answer
    // could do harm.
    slow.release();
    wait_for_probes(p, 0);
    // Delivers anything the old test may still have queued for the GUI thread, so the checks below
    // come after it and not before.
    QCoreApplication::processEvents();
    EXPECT_EQ(p.describe_models(), (std::vector<std::string>{"new-vl", "b"}));
    EXPECT_EQ(p.result_label()->text(), "Reachable \u00B7 2 models \u00B7 vision model present");
}

TEST_F(AiPaneTest, AServerThatNeverAnswersHoldsNothingUp) {
    LoopbackSocket silent(true);
    start_at(silent.base());
    AiPane& p = pane();
    EXPECT_TRUE(p.conn_testing());
    // Closing the window does not wait for the test; a new address abandons it.
    host_->window()->close();
    EXPECT_FALSE(host_->window()->isVisible());
    open();
    EXPECT_TRUE(p.conn_testing());
    // The old server still says nothing, so its probe can end only by being stopped. The wait for
    // zero probes shows that it does.
    type_endpoint(p, "http://127.0.0.1:1/v1");
    EXPECT_FALSE(p.conn_testing());
    wait_for_probes(p, 0);
    // The window goes with a test still waiting.
    p.test_button()->click();
    // Changing the address abandons the test just started, and the next click starts one at the
    // silent server, so a probe is certain to be waiting when the model goes.
    type_endpoint(p, silent.base());
    p.test_button()->click();
    EXPECT_TRUE(p.conn_testing());
    // Takes the window down with that probe unanswered. If the teardown waited for the server, the
    // test would hang here.
    model_.reset();
}

TEST_F(AiPaneTest, TenThousandModelsFillTheListOnce) {
    std::vector<std::string> names;
    // Even numbers look able to see and odd ones do not, 5000 of each. In the list the first kind
    // fills places 1 to 5000 after the placeholder, so vl-0 is at 1 and text-1 at 5001.
    for (int i = 0; i < 10'000; ++i) names.push_back((i % 2 ? "text-" : "vl-") + std::to_string(i));
    MockChatServer server;
    server.answer(200, model_list_reply(names));
    start_at(server.base() + "/v1");
    AiPane& p = pane();
    wait_for_test(p);
    ASSERT_EQ(p.model()->count(), 10'001);
    EXPECT_EQ(p.model()->itemText(1), "vl-0  \u25C6 vision");
    EXPECT_EQ(p.model()->itemText(5'001), "text-1");
    EXPECT_EQ(p.conn_result()->message, "Reachable \u00B7 10000 models \u00B7 vision model present");
    // Filling ten thousand entries is costly, so an edit in any field must not do it again. The
    // count before and after the typing shows whether one did.
    const int rebuilds = p.model()->rebuilds();
    QTest::keyClicks(p.prompt(), "abc");
    QTest::keyClicks(p.endpoint(), "x");
    QTest::keyClicks(p.model()->lineEdit(), "qwen");
    EXPECT_EQ(p.model()->rebuilds(), rebuilds) << "edits that keep the list leave the items alone";
    EXPECT_EQ(host_->window()->draft().describe_model, "qwen");
}

TEST(AiPaneModels, EntriesMarksAndResolution) {
    // The mark is two spaces, the diamond, a space and the word: the diamond takes three bytes in
    // UTF-8 but one unit in a QString, hence 12 and 10. Cutting the mark off has to use the length
    // that fits the string type.
    EXPECT_EQ(std::string_view(kVisionMark).size(), 12u);
    EXPECT_EQ(QString::fromUtf8(kVisionMark).size(), 10);
    const std::pair<const char*, bool> vision[] = {{"Qwen2-VL", true}, {"mistral", false},   {"LLaVA-1.6", true},
                                                   {"InternVL2", true}, {"pixtral-12b", true}, {"llama3", false}};
    for (const auto& [name, marked] : vision) EXPECT_EQ(looks_vision_capable(name), marked) << name;
    EXPECT_EQ(model_entries({"Qwen2-VL", "mistral"}),
              (std::vector<std::string>{"(loaded model)", "Qwen2-VL  \u25C6 vision", "mistral"}));
    // The mark is removed only when it matches exactly, both leading spaces included. A name that
    // ends in something similar with one space stays whole, and so does the placeholder's text
    // with a space after it.
    const std::pair<const char*, const char*> picks[] = {{"(loaded model)", ""},
                                                         {"Qwen2-VL  \u25C6 vision", "Qwen2-VL"},
                                                         {"mistral", "mistral"},
                                                         {"  \u25C6 vision", ""},
                                                         {"a \u25C6 vision", "a \u25C6 vision"},
                                                         {"(loaded model) ", "(loaded model) "}};
    for (const auto& [entry, stored] : picks) EXPECT_EQ(resolve_model_entry(entry), stored) << entry;
    EXPECT_EQ(split_model_names("a\n\nb\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(split_model_names("").empty());
}

TEST(SettingsServices, ShortcutGroupsAndCurrentFolderComeFromTheCore) {
    // Stands before the model so that the core sees the private folder from the start, and is
    // destroyed after it.
    ScopedConfigHome config;
    auto handle = std::make_unique<bridge::AppCoreHandle>(engine::AppCore::headless(64, 64, 1.0f));
    const std::vector<std::string> args = {"vorla"};
    CoreModel model(std::move(handle), args, "test");
    const auto groups = model.keymap_groups();
    ASSERT_EQ(groups.size(), model.core().keymap_group_count());
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.front().title, "Navigation");
    ASSERT_FALSE(groups.front().commands.empty());
    EXPECT_EQ(groups.front().commands.front().id, model.core().keymap_action_id(0, 0));
    EXPECT_EQ(model.current_image_folder(), "") << "no image open";
    EXPECT_EQ(CoreModel::subtitle_font_choices().size(), bridge::AppCoreHandle::subtitle_font_count());
    const bridge::SubtitleStyleFfi style = model.core().subtitle_style_form();
    // A width of zero and a negative height must give a null image, so a caller that has no size
    // yet gets nothing to paint instead of an error.
    EXPECT_TRUE(model.subtitle_preview_image(style, 0, 40).isNull());
    EXPECT_TRUE(model.subtitle_preview_image(style, 40, -1).isNull());
    const QImage preview = model.subtitle_preview_image(style, 64, 32);
    // A null preview is accepted as well, so this holds on a system where none can be drawn. When
    // there is one, it must have exactly the size asked for.
    EXPECT_TRUE(preview.isNull() || preview.size() == QSize(64, 32));
}

}  // namespace
}  // namespace kz::shell

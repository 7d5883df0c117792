#pragma once
// The settings window: a top-level window of five tabs over one draft of the core's settings form.
// Each opening loads the draft once and begins the core's keymap edit; edits go to the core after a
// quiet period of 0.25 s, as the core's current form with only the fields the user changed replaced,
// so opening and closing without an edit writes nothing and a value the window cannot show exactly
// is never rewritten. The fields the user has not changed follow the core while the window is open
// (a setting changed elsewhere, such as mute, shows its new value and is kept). Closing (the close
// button or Escape) sends a pending edit at once, tells the core the window closed, drains its
// effects and re-asserts the chrome. An edit the core could not save is not applied there: the panes
// go back to the values that hold and a line under the tabs gives the system's reason. GUI thread
// only.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <QColor>
#include <QWidget>

#include "bridge/records.h"
#include "shell/ports/chrome_ports.h"
#include "shell/settings/default_viewer.h"
#include "shell/settings/settings_draft.h"

class QLabel;
class QTabWidget;

namespace kz::shell {

class AiPane;
class AppearancePane;
class CoreModel;
class GeneralPane;
class ShortcutsPane;
class SubtitlesPane;

// The quiet period before an edit is applied. `start` restarts it; a cancelled period never fires.
class ApplyTimer {
public:
    virtual ~ApplyTimer() = default;
    virtual void start(std::function<void()> fire) = 0;
    virtual void cancel() = 0;
    virtual bool pending() const = 0;
};
std::unique_ptr<ApplyTimer> quiet_period_timer(int milliseconds = 250);

// The desktop services the window uses, replaceable in tests.
struct SettingsServices {
    std::unique_ptr<ApplyTimer> apply_timer;
    // The Subtitles pane's quiet period, apart from the settings draft's.
    std::unique_ptr<ApplyTimer> subtitle_timer;
    // A folder picked by the user, as path bytes; none when cancelled.
    std::function<std::optional<std::string>(QWidget* parent)> choose_folder;
    // An opaque colour picked by the user; none when cancelled.
    std::function<std::optional<QColor>(QWidget* parent, QColor initial, const QString& title)> choose_colour;
    std::unique_ptr<DefaultViewer> default_viewer;
    // The screen's free height in points; none without a screen.
    std::function<std::optional<int>()> screen_height;
    // The AI pane's connection test: the description server's models. Called on a worker thread; it
    // may block up to its 10 s limit unless stopped.
    std::function<bridge::ProbeResultFfi(const std::string& endpoint, std::stop_token stop)> probe_endpoint;
};
SettingsServices desktop_settings_services();

// The height of every pane: the screen's free height less 120 (at least 400; 780 without a
// screen), at most 693.
int settings_pane_height(std::optional<int> screen_height);

class SettingsWindow final : public QWidget {
public:
    SettingsWindow(CoreModel& model, SettingsServices services);
    ~SettingsWindow() override;

    const SettingsDraft& draft() const { return draft_; }
    // A pane changes the draft; a change restarts the quiet period.
    void edit(const std::function<void(SettingsDraft&)>& change);
    bool loaded() const { return loaded_; }
    // The folder of the current image as the window opened (path bytes), empty without one.
    const std::string& current_image_folder() const { return current_image_folder_; }
    // Quitting: a pending edit goes to the core now.
    void flush();
    // The line under the tabs that says why the settings could not be saved, hidden after a save
    // that worked. An edit that could not be saved was not applied: the panes show what holds.
    void show_save_failure();
    QLabel* save_failure_line() const { return save_failure_; }

    CoreModel& model() { return model_; }
    SettingsServices& services() { return services_; }
    QTabWidget* tabs() const { return tabs_; }
    GeneralPane* general() const { return general_; }
    AppearancePane* appearance() const { return appearance_; }
    AiPane* ai() const { return ai_; }
    ShortcutsPane* shortcuts() const { return shortcuts_; }
    SubtitlesPane* subtitles() const { return subtitles_; }
    int pane_height() const { return pane_height_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void load();
    // Every pane takes the height the screen leaves.
    void size_panes();
    void apply_now();
    // The fields the user has not changed take the core's values now.
    void follow_core();
    void refresh_panes();
    // The tab in view changed (or the window opened or closed: -1 is none): the pane that left and
    // the one that came are told.
    void tab_in_view(int index);

    CoreModel& model_;
    SettingsServices services_;
    SettingsDraft draft_;
    SettingsDraft base_;  // the core's form as the window last read or sent it
    bool loaded_ = false;
    std::string current_image_folder_;
    int pane_height_ = 693;
    QTabWidget* tabs_ = nullptr;
    QLabel* save_failure_ = nullptr;
    GeneralPane* general_ = nullptr;
    AppearancePane* appearance_ = nullptr;
    AiPane* ai_ = nullptr;
    ShortcutsPane* shortcuts_ = nullptr;
    SubtitlesPane* subtitles_ = nullptr;
    std::vector<QWidget*> frames_;
    std::vector<const char*> tab_symbols_;  // each tab's symbol, drawn again for a new theme
    int tab_in_view_ = -1;
};

// The port behind Ctrl+, and the menu item: the window is made at its first opening and kept.
class SettingsWindowHost final : public SettingsWindowPort {
public:
    explicit SettingsWindowHost(std::function<SettingsServices()> services = desktop_settings_services);
    ~SettingsWindowHost() override;
    // The model exists after its ports; it is given here before the first opening.
    void bind(CoreModel& model) { model_ = &model; }
    void open() override;
    void flush() override;
    SettingsWindow* window() const { return window_.get(); }

private:
    std::function<SettingsServices()> services_;
    CoreModel* model_ = nullptr;
    std::unique_ptr<SettingsWindow> window_;
};

}  // namespace kz::shell

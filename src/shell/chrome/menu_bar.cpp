/*
 * Builds the window's menu bar from a static table of rows and keeps it in step with the core's
 * menu state. Items with chords can be made ahead of the rest; the first menu to open then fills
 * every menu, reusing what was made early. A choice goes out through a callback or acts on the
 * window, and sync copies the core's state back onto the items. A bar that is replaced or loses
 * its sentinel is rebuilt on a later turn of the event loop. Connections here have context_ as
 * their receiver, so they end with it.
 */
#include "shell/chrome/menu_bar.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "shell/launch_preflight.h"
#include "shell/label_text.h"

namespace kz::shell {

// Action has to stay first, with value 0: an action without the kz_row_kind property reads as 0,
// and made_early compares that property only for the other kinds. If one of those took 0, a
// separator could be mistaken for its row.
enum class MenuRowKind { Action, Separator, Close, Minimize, Zoom, Raise, ToggleToolbar, CustomizeToolbar, Installer, AudioFlyout, SubtitleFlyout };

struct MenuRow {
    const char* title;
    MenuRowKind kind;
    const char* id = "";  // the action id of an action item
    // Starting values, which sync replaces for the ids it names. A row that starts disabled needs
    // an enable line there or it stays grey, and a checkable row needs a check line, since Qt
    // flips the mark on each click.
    bool enabled = true;
    bool checkable = false;
};

namespace {

using Kind = MenuRowKind;
using Row = MenuRow;

struct MenuSpec {
    const char* title;  // null: the application menu, titled with the application's name
    std::vector<Row> rows;
};

constexpr Kind A = Kind::Action;
const Row kSep{"", Kind::Separator};

// The menus in order. Window-system items act on the window; the rest send their action ids.
const std::vector<MenuSpec>& menu_specs() {
    // Built on the first call and kept for the life of the program. A menu's position here is also
    // its index in menus_, which is how fill pairs the two. Each action id occurs once in the
    // table, because items_ holds a single action per id.
    static const std::vector<MenuSpec> specs = {
        {nullptr,
         {{"About ", A, "about"},
          kSep,
          {"Settings\u2026", A, "settings"},
          {"Install Command-Line Tool\u2026", Kind::Installer},
          kSep,
          {"Quit ", A, "quit"}}},
        {"File",
         {{"Open File\u2026", A, "open_file"},
          {"Open Folder\u2026", A, "open_folder"},
          {"Stop Scanning", A, "cancel_scan", false},
          kSep,
          {"Close Window", Kind::Close},
          kSep,
          {"Save Rotation", A, "save_rotation", false},
          {"Show in File Manager", A, "reveal", false},
          kSep,
          {"Move to Trash", A, "delete"},
          {"Delete Immediately\u2026", A, "delete_permanent"}}},
        {"Edit",
         {{"Undo", A, "undo", false},
          kSep,
          {"Copy", A, "copy"},
          {"Copy File Path", A, "copy_path"},
          {"Copy Image Details", A, "copy_image_details"},
          {"Copy Text from Image", A, "copy_text"},
          kSep,
          {"Describe Image", A, "describe"},
          {"Ask About Image\u2026", A, "ask_image"},
          {"Copy AI Description", A, "copy_description"}}},
        {"View",
         {{"Fit", A, "scale_fit", true, true},
          {"Crop to Fill", A, "scale_fill", true, true},
          {"Original 1:1", A, "scale_original", true, true},
          kSep,
          {"Zoom In", A, "zoom_in"},
          {"Zoom Out", A, "zoom_out"},
          kSep,
          {"Quick Full Screen", A, "fullscreen", true, true},
          {"Recursive (This Folder)", A, "recursive", true, true},
          {"Slideshow", A, "slideshow", true, true},
          {"Slideshow Faster", A, "slideshow_faster"},
          {"Slideshow Slower", A, "slideshow_slower"},
          kSep,
          {"Show Image Info", A, "info", true, true},
          {"Show Detailed Info", A, "full_exif", true, true},
          {"Show Folder Tree", A, "folder_tree"},
          {"Show Thumbnails", A, "thumbnails"},
          {"Hide Panels", A, "toggle_panels", true, true},
          kSep,
          {"Hide Toolbar", Kind::ToggleToolbar},
          {"Customize Toolbar\u2026", Kind::CustomizeToolbar}}},
        {"Go",
         {{"Enclosing Folder", A, "open_parent"},
          kSep,
          {"Previous Folder", A, "prev_folder"},
          {"Next Folder", A, "next_folder"}}},
        {"Image",
         {{"Next", A, "next"},
          {"Previous", A, "prev"},
          {"Random", A, "random"},
          {"Previous Random", A, "random_prev"},
          kSep,
          {"Rotate Right", A, "rotate_cw"},
          {"Rotate Left", A, "rotate_ccw"},
          kSep,
          {"Pin for Compare", A, "compare_pin", false, true},
          {"Compare with Pinned", A, "compare_toggle", false}}},
        {"Playback",
         {{"Play/Pause", A, "play_pause"},
          {"Next Frame", A, "frame_next"},
          {"Previous Frame", A, "frame_prev"},
          kSep,
          {"Audio", Kind::AudioFlyout},
          {"Subtitles", A, "toggle_subtitles", true, true},
          {"Subtitle Track", Kind::SubtitleFlyout},
          kSep,
          {"Mute Sound", A, "mute_live_audio", true, true}}},
        {"Window", {{"Minimize", Kind::Minimize}, {"Zoom", Kind::Zoom}, kSep, {"Bring All to Front", Kind::Raise}}},
        {"Help", {{"Keyboard Shortcuts", A, "help"}}},
    };
    return specs;
}

QString app_name() { return QString::fromUtf8(launch::kAppName.data(), static_cast<qsizetype>(launch::kAppName.size())); }

// Re-posts a re-installation check when an item leaves the bar.
// Nothing is called once `owner` (the menu bar's context) is gone.
class RemovalWatch final : public QObject {
public:
    // `parent` is the bar, which deletes the watch along with itself; `owner` is held weakly
    // because the callback captures the MenuBar.
    RemovalWatch(QObject* parent, QObject* owner, std::function<void()> on_removed)
        : QObject(parent), owner_(owner), on_removed_(std::move(on_removed)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The callback only posts a check, so the bar is not rebuilt in the middle of losing an
        // item.
        if (event->type() == QEvent::ActionRemoved && owner_) on_removed_();
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QObject> owner_;
    std::function<void()> on_removed_;
};

// The row an item was made for, kept on the item so that the filling finds the ones made early.
constexpr const char* kRowKind = "kz_row_kind";

QAction* disabled_item(QMenu* menu, const QString& title) {
    QAction* a = menu->addAction(title);
    a->setEnabled(false);
    a->setAutoRepeat(false);
    return a;
}

}  // namespace

QKeySequence menu_key_sequence(const bridge::AppCoreHandle& core, std::string_view id) {
    std::string text = core.keymap_menu_chord(id);
    if (text.empty()) return {};
    // The keymap's display words to Qt's portable ones.
    for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"Super+", "Meta+"}, {"Delete", "Del"}}) {
        // Both replacements run in turn on the same text, each on its first match: "Super+Delete"
        // becomes "Meta+Delete", then "Meta+Del".
        if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    }
    return QKeySequence::fromString(QString::fromStdString(text), QKeySequence::PortableText);
}

MenuBar::MenuBar(bridge::AppCoreHandle& core, QMainWindow& window, MenuCallbacks callbacks, Contents contents)
    : core_(core), window_(&window), callbacks_(std::move(callbacks)) {
    install(build(contents));
    sync();
}

MenuBar::~MenuBar() = default;

// Makes a fresh bar and its menus without putting it in the window. With Contents::Now every item
// is made here through fill; otherwise only those with chords are, and they stay unlisted in their
// menus until fill adds them in table order.
QMenuBar* MenuBar::build(Contents contents) {
    // A replaced bar is deleted only on a later turn: its chords leave the window now, or each would
    // be the new item's twin until then and Qt would fire neither.
    for (const QPointer<QAction>& a : window_items_)
        if (a && window_) window_->removeAction(a);
    window_items_.clear();
    auto* bar = new QMenuBar;
    items_.clear();
    titles_.clear();
    menus_.clear();
    // Without this reset fill would return at once and leave a rebuilt bar's menus empty.
    filled_ = false;
    for (const MenuSpec& spec : menu_specs()) {
        const QString menu_title = spec.title ? QString::fromUtf8(spec.title) : app_name();
        QMenu* menu = bar->addMenu(menu_title);
        menus_.push_back(menu);
        menu->menuAction()->setAutoRepeat(false);
        // Every menu is filled before the first one shows.
        QObject::connect(menu, &QMenu::aboutToShow, &context_, [this] { fill(); });
        // Connected after fill, and Qt runs slots in the order of connection, so the menus are
        // filled before the opening is reported.
        watch(menu);
        // The items with a shortcut are made at once: their chords act before the menu is filled.
        if (contents == Contents::Now) continue;
        for (const Row& row : spec.rows) {
            // Close and Minimize have fixed chords and are made whatever the keymap says; an
            // Action row is made only if the keymap gives it a chord.
            if (row.kind != Kind::Close && row.kind != Kind::Minimize && row.kind != Kind::Action) continue;
            if (row.kind == Kind::Action && menu_key_sequence(core_, row.id).isEmpty()) continue;
            make_item(row, *menu);
        }
    }
    // The sentinel: the second top-level item, else the first.
    const auto tops = bar->actions();
    // As the table stands, tops[0] is the application menu and tops[1] is File. is_installed
    // treats the loss of this one item as the loss of the whole bar.
    sentinel_ = tops.size() >= 2 ? tops[1] : (tops.isEmpty() ? nullptr : tops[0]);
    if (contents == Contents::Now) fill();
    return bar;
}

void MenuBar::fill() {
    if (filled_ || menus_.size() != menu_specs().size()) return;
    filled_ = true;
    for (std::size_t m = 0; m < menus_.size(); ++m) {
        QMenu* menu = menus_[m];
        if (!menu) continue;
        // Starts as true so that a separator at the top is dropped and a run of them becomes one.
        // With the installer row skipped, Settings still stands between its two separators, so
        // both are kept.
        bool last_was_separator = true;
        for (const Row& row : menu_specs()[m].rows) {
            if (row.kind == Kind::Separator) {
                if (!last_was_separator) menu->addSeparator();
                last_was_separator = true;
                continue;
            }
            if (row.kind == Kind::Installer && !callbacks_.install_command_line_tool) continue;
            last_was_separator = false;
            if (row.kind == Kind::AudioFlyout || row.kind == Kind::SubtitleFlyout) {
                QMenu* flyout = menu->addMenu(QString::fromUtf8(row.title));
                watch(flyout);
                const bool audio = row.kind == Kind::AudioFlyout;
                (audio ? audio_menu_ : subtitles_menu_) = flyout;
                // Track lists change with the video, so a flyout is filled each time it opens.
                QObject::connect(flyout, &QMenu::aboutToShow, &context_, [this, audio] {
                    if (audio) {
                        fill_audio_menu();
                    } else {
                        fill_subtitles_menu();
                    }
                });
                continue;
            }
            // An item made early already has its chord registered with the window. A second action
            // with the same chord would make it ambiguous, so the first is reused and only now
            // takes its place in the menu.
            QAction* action = made_early(row, *menu);
            if (!action) action = make_item(row, *menu);
            menu->addAction(action);
        }
        for (QAction* a : menu->findChildren<QAction*>()) a->setAutoRepeat(false);  // separators and flyouts too
    }
    refresh_shortcut_badges();
    sync();
}

// Action rows are found by id, the rest by the kind stored on the item. That is enough because no
// menu has two rows of the same kind among those looked up this way.
QAction* MenuBar::made_early(const Row& row, const QMenu& menu) const {
    if (row.kind == Kind::Action) {
        QAction* a = item(row.id);
        return a && a->parent() == &menu ? a : nullptr;
    }
    for (QAction* a : menu.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly))
        if (a->property(kRowKind).toInt() == static_cast<int>(row.kind)) return a;
    return nullptr;
}

QAction* MenuBar::make_item(const Row& row, QMenu& menu) {
    QString title = QString::fromUtf8(row.title);
    if (std::string_view(row.title) == "About " || std::string_view(row.title) == "Quit ") title += app_name();
    auto* action = new QAction(title, &menu);
    action->setProperty(kRowKind, static_cast<int>(row.kind));
    action->setAutoRepeat(false);  // a held chord fires once
    action->setEnabled(row.enabled);
    action->setCheckable(row.checkable);
    // The title without a badge. set_badge starts from it each time, so badges do not pile up in
    // the text.
    titles_[action] = title;
    switch (row.kind) {
        case Kind::Action: {
            const std::string id = row.id;
            action->setObjectName(QString::fromUtf8(row.id));
            action->setShortcut(menu_key_sequence(core_, id));
            QObject::connect(action, &QAction::triggered, &context_, [this, id] {
                if (callbacks_.menu_action) callbacks_.menu_action(id);
                sync();  // a mark the core did not change goes back
            });
            // Only Action rows enter items_, so sync and the badges leave the window-system items
            // alone.
            items_[id] = action;
            break;
        }
        case Kind::Close:
            action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
            QObject::connect(action, &QAction::triggered, &context_, [this] {
                if (window_) window_->close();
            });
            break;
        case Kind::Minimize:
            action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
            QObject::connect(action, &QAction::triggered, &context_, [this] {
                if (window_) window_->showMinimized();
            });
            break;
        case Kind::Zoom:
            QObject::connect(action, &QAction::triggered, &context_, [this] {
                if (!window_) return;
                if (window_->isMaximized()) {
                    window_->showNormal();
                } else {
                    window_->showMaximized();
                }
            });
            break;
        case Kind::Raise:
            QObject::connect(action, &QAction::triggered, &context_, [this] {
                if (!window_) return;
                window_->raise();
                window_->activateWindow();
            });
            break;
        case Kind::ToggleToolbar:
            QObject::connect(action, &QAction::triggered, &context_, [this] {
                if (callbacks_.toggle_toolbar) callbacks_.toggle_toolbar();
            });
            QObject::connect(&menu, &QMenu::aboutToShow, &context_, [this, action = QPointer<QAction>(action)] {
                if (!action || !callbacks_.toolbar_shown) return;
                const QString title = callbacks_.toolbar_shown() ? "Hide Toolbar" : "Show Toolbar";
                if (action->text() != title) action->setText(title);
            });
            break;
        case Kind::CustomizeToolbar:
            QObject::connect(action, &QAction::triggered, &context_, [this] {
                if (callbacks_.customize_toolbar) callbacks_.customize_toolbar();
            });
            break;
        case Kind::Installer:
            QObject::connect(action, &QAction::triggered, &context_, [this] {
                if (callbacks_.install_command_line_tool) callbacks_.install_command_line_tool();
            });
            break;
        default:
            break;
    }
    if (!action->shortcut().isEmpty()) {
        action->setShortcutContext(Qt::WindowShortcut);
        // Qt matches an item's chord only while its menu bar shows, and full screen hides the bar: the
        // window holds the item too, so the chord acts in every mode. One action is one shortcut, so it
        // still fires once with the bar shown; it leaves the window when its menu goes.
        if (window_) window_->addAction(action);
        // Remembered so that build can take the chord off the window when this bar is replaced.
        window_items_.emplace_back(action);
    }
    return action;
}

// Reports +1 when a menu shows and -1 when it hides. With a flyout open inside its menu the
// reports add up to 2, and they return to 0 once both have hidden.
void MenuBar::watch(QMenu* menu) {
    QObject::connect(menu, &QMenu::aboutToShow, &context_, [this] {
        if (callbacks_.tracking) callbacks_.tracking(+1);
    });
    QObject::connect(menu, &QMenu::aboutToHide, &context_, [this] {
        if (callbacks_.tracking) callbacks_.tracking(-1);
    });
}

// Hands the bar to the window and sets up two ways of noticing its loss: an item removed from it,
// or the bar itself destroyed. Both lead to the same posted check, and reassert decides whether
// anything needs doing.
void MenuBar::install(QMenuBar* bar) {
    bar_ = bar;
    if (window_) window_->setMenuBar(bar);  // the window owns it (and deletes one it replaces)
    // Something that removes an item or replaces the bar gets it put back on a later turn.
    auto post = [this] {
        // One pending check is enough: several items removed in the same turn lead to a single
        // rebuild.
        if (reinstall_posted_ || !window_) return;
        reinstall_posted_ = true;
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                // Cleared before reassert, so a loss that follows the rebuild can post again. A
                // bar that the rebuild replaces posts one such check when it is destroyed; that
                // check finds the new bar installed and stops.
                reinstall_posted_ = false;
                reassert();
            },
            Qt::QueuedConnection);
    };
    bar->installEventFilter(new RemovalWatch(bar, &context_, post));
    // A replaced bar is deleted by the window: the watch goes with it, so the window's own signal
    // reports the replacement.
    QObject::connect(bar, &QObject::destroyed, &context_, post);
    refresh_shortcut_badges();
}

// A bar swapped for another fails the comparison with the window's bar; one still in place but
// emptied fails the sentinel test.
bool MenuBar::is_installed() const {
    return bar_ && window_ && window_->menuBar() == bar_.data() && sentinel_ && bar_->actions().contains(sentinel_.data());
}

void MenuBar::reassert() {
    if (callbacks_.menu_open && callbacks_.menu_open()) return;  // the end of tracking asks again
    if (!window_ || is_installed()) return;
    // The new bar is filled at once, so it is complete before the window gets it.
    install(build(Contents::Now));
    sync(core_.menu_state());
}

void MenuBar::sync() { sync(core_.menu_state()); }

// Copies the core's state onto the items that exist. Ids whose items have not been made yet are
// skipped, and fill calls this again once they are.
void MenuBar::sync(const bridge::MenuStateFfi& s) {
    auto check = [this](std::string_view id, bool on) {
        // setChecked emits toggled but not triggered, so applying the state does not send the
        // action back to the core.
        if (QAction* a = item(id); a && a->isChecked() != on) a->setChecked(on);
    };
    auto enable = [this](std::string_view id, bool on) {
        if (QAction* a = item(id); a && a->isEnabled() != on) a->setEnabled(on);
    };
    // The state holds one scale mode, so at most one of these three marks is on and no action
    // group is needed to keep them exclusive.
    check("scale_fit", s.scale == bridge::ScaleMode::Fit);
    check("scale_fill", s.scale == bridge::ScaleMode::Fill);
    check("scale_original", s.scale == bridge::ScaleMode::Original);
    check("info", s.info_basic);
    check("full_exif", s.info_full);
    check("toggle_panels", s.panels_hidden);
    enable("toggle_panels", s.hide_panels_enabled);
    check("recursive", s.recursive);
    check("fullscreen", s.fullscreen);
    check("slideshow", s.slideshow);
    check("mute_live_audio", s.mute_live_audio);
    check("toggle_subtitles", s.subtitles);
    check("compare_pin", s.compare_pinned_here);
    enable("compare_pin", s.compare_pin_enabled);
    enable("compare_toggle", s.compare_toggle_enabled);
    enable("save_rotation", s.save_rotation_enabled);
    enable("reveal", s.reveal_enabled);
    enable("cancel_scan", s.cancel_scan_enabled);
    enable("undo", s.undo_enabled);
    // An empty label falls back to "Undo". titles_ changes along with the text, so a later badge
    // refresh keeps the new title.
    if (QAction* undo = item("undo")) {
        const QString title = label_text(s.undo_label.empty() ? std::string_view("Undo") : std::string_view(s.undo_label));
        if (titles_[undo] != title) {
            titles_[undo] = title;
            undo->setText(title);
        }
    }
}

QAction* MenuBar::item(std::string_view id) const {
    const auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second.data();
}

// Qt shows what follows a tab in the shortcut column: the title "Next" with a badge "N" becomes
// "Next", a tab, "N". An empty badge restores the bare title.
void MenuBar::set_badge(QAction* action, const std::string& badge) {
    const QString title = titles_[action];
    const QString text = badge.empty() ? title : title + '\t' + label_text(badge);
    if (action->text() != text) action->setText(text);
}

void MenuBar::refresh_shortcut_badges() {
    for (const auto& [id, action] : items_) {
        if (!action) continue;
        // An item with a real shortcut shows that; the others their first keymap chord.
        set_badge(action, action->shortcut().isEmpty() ? core_.keymap_slot_display(id, 0) : std::string());
    }
}

void MenuBar::fill_audio_menu() {
    QMenu* menu = audio_menu_;
    if (!menu) return;
    // Removes the previous rows and with them their connections, whose captured indexes belong to
    // the old list.
    menu->clear();
    // A video's poster is a video too: its tracks are listed, to be switched once it plays.
    const bool playing = core_.video_showing();
    if (!playing && !core_.video_item_shown()) {
        disabled_item(menu, "No Video");
        return;
    }
    core_.audio_picker_refresh();
    const std::size_t n = core_.audio_track_count();
    if (n == 0) {
        // Zero tracks is a final answer only once the core knows the video's tracks.
        disabled_item(menu, core_.video_tracks_known() ? "No Audio Tracks" : "Reading Tracks\u2026");
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const QString label = QString::fromStdString(core_.audio_track_label(i));
        QAction* a = menu->addAction(label_text(label));
        a->setAutoRepeat(false);
        a->setCheckable(true);
        a->setChecked(core_.audio_track_active(i));
        a->setEnabled(playing && !label.endsWith("Unsupported"));
        QObject::connect(a, &QAction::triggered, &context_, [this, i] {
            if (callbacks_.select_audio_track) callbacks_.select_audio_track(i);
        });
    }
    // With one track the note says there is nothing to switch to, whether or not the video plays.
    // With two tracks on a poster, both are listed grey and the second note tells why.
    if (n == 1) {
        menu->addSeparator();
        disabled_item(menu, "Only one audio track");
    } else if (!playing) {
        menu->addSeparator();
        disabled_item(menu, "Play the Video to Switch Tracks");
    }
}

// Unlike the audio flyout, this one lists nothing for a poster: the video has to be showing.
void MenuBar::fill_subtitles_menu() {
    QMenu* menu = subtitles_menu_;
    if (!menu) return;
    menu->clear();
    if (!core_.video_showing()) {
        disabled_item(menu, "No Video");
        return;
    }
    core_.subtitle_picker_refresh();
    const std::size_t n = core_.subtitle_track_count();
    if (n <= 1) {  // row 0 is "Off", which the Subtitles item already covers
        disabled_item(menu, core_.subtitle_tracks_known() ? "No Subtitle Tracks" : "Reading Tracks\u2026");
        return;
    }
    // Leaves out row 0 but passes the core's index on unchanged: with n at 3 the menu shows rows 1
    // and 2, and choosing the first of them selects track 1.
    for (std::size_t i = 1; i < n; ++i) {
        const QString label = QString::fromStdString(core_.subtitle_track_label(i));
        QAction* a = menu->addAction(label_text(label));
        a->setAutoRepeat(false);
        a->setCheckable(true);
        a->setChecked(core_.subtitle_track_active(i));
        QObject::connect(a, &QAction::triggered, &context_, [this, i] {
            core_.select_subtitle_track(i);
            if (callbacks_.wake) callbacks_.wake();  // the next frame drains what the choice queued
        });
        if (label == "Automatic") menu->addSeparator();
    }
}

}  // namespace kz::shell

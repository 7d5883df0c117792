#include "shell/settings/settings_window.h"

#include <algorithm>
#include <cmath>

#include <QCloseEvent>
#include <QColorDialog>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "bridge/app_core_handle.h"
#include "shell/chrome/on_screen.h"
#include "shell/core_model.h"
#include "shell/look/symbols.h"
#include "shell/settings/ai_pane.h"
#include "shell/settings/panes.h"
#include "shell/settings/shortcuts_pane.h"
#include "shell/settings/subtitles_pane.h"

namespace kz::shell {

namespace {

class QuietPeriodTimer final : public ApplyTimer {
public:
    explicit QuietPeriodTimer(int ms) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(ms);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (fire_) fire_();
        });
    }
    void start(std::function<void()> fire) override {
        fire_ = std::move(fire);
        timer_.start();
    }
    void cancel() override { timer_.stop(); }
    bool pending() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> fire_;
};

constexpr int kPaneWidth = 560;

}  // namespace

std::unique_ptr<ApplyTimer> quiet_period_timer(int milliseconds) {
    return std::make_unique<QuietPeriodTimer>(milliseconds);
}

int settings_pane_height(std::optional<int> screen_height) {
    int cap = 780;
    if (screen_height) cap = std::max(400, *screen_height - 120);
    return std::min(cap, 693);
}

SettingsServices desktop_settings_services() {
    SettingsServices s;
    s.apply_timer = quiet_period_timer();
    s.subtitle_timer = quiet_period_timer();
    s.choose_folder = [](QWidget* parent) -> std::optional<std::string> {
        const QString dir = QFileDialog::getExistingDirectory(parent);
        if (dir.isEmpty()) return std::nullopt;
        return QFile::encodeName(dir).toStdString();
    };
    s.choose_colour = [](QWidget* parent, QColor initial, const QString& title) -> std::optional<QColor> {
        const QColor c = QColorDialog::getColor(initial, parent, title);
        if (!c.isValid()) return std::nullopt;
        return c;
    };
    const QByteArray exe = QFile::encodeName(QCoreApplication::applicationFilePath());
    s.default_viewer = std::make_unique<FreedesktopDefaultViewer>(default_target_types(), exe.toStdString());
    s.screen_height = []() -> std::optional<int> {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return std::nullopt;
        return screen->availableGeometry().height();
    };
    return s;
}

SettingsWindow::SettingsWindow(CoreModel& model, SettingsServices services)
    : QWidget(nullptr, Qt::Window), model_(model), services_(std::move(services)) {
    if (!services_.apply_timer) services_.apply_timer = quiet_period_timer();
    if (!services_.subtitle_timer) services_.subtitle_timer = quiet_period_timer();
    if (!services_.probe_endpoint)
        services_.probe_endpoint = [](const std::string& endpoint, std::stop_token stop) {
            return bridge::AppCoreHandle::probe_describe_endpoint(endpoint, std::move(stop));
        };
    setObjectName("settings_window");
    // Closing the main window quits even while this one is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Settings"));
    auto* column = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    column->addWidget(tabs_);
    save_failure_ = new QLabel(this);
    save_failure_->setObjectName("settings_save_failure");
    save_failure_->setWordWrap(true);
    save_failure_->setTextFormat(Qt::PlainText);  // the reason comes from the system, never markup
    save_failure_->hide();
    column->addWidget(save_failure_);

    general_ = new GeneralPane(*this);
    appearance_ = new AppearancePane(*this);
    ai_ = new AiPane(*this);
    shortcuts_ = new ShortcutsPane(model_);
    subtitles_ = new SubtitlesPane(*this);
    struct Tab {
        QWidget* content;
        const char* label;
        const char* symbol;
    };
    const Tab tabs[] = {{general_, "General", "slider.horizontal.3"},
                        {appearance_, "Appearance", "paintbrush"},
                        {ai_, "AI", "sparkles"},
                        {subtitles_, "Subtitles", "captions.bubble"},
                        {shortcuts_, "Shortcuts", "keyboard"}};
    for (const Tab& t : tabs) {
        auto* frame = new QScrollArea;
        frame->setWidgetResizable(true);
        frame->setFrameShape(QFrame::NoFrame);
        frame->setWidget(t.content);
        frames_.push_back(frame);
        tab_symbols_.push_back(t.symbol);
        tabs_->addTab(frame, symbol_icon(t.symbol, palette().color(QPalette::WindowText)), QString::fromUtf8(t.label));
    }
    // The panes have their size before the window first shows: a window manager places the window
    // by the size it is mapped at, and one that grew after would hang below the screen.
    size_panes();
    QObject::connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (loaded_) tab_in_view(index);
    });
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && loaded_) ai_->application_activated();
    });
}

void SettingsWindow::tab_in_view(int index) {
    if (index == tab_in_view_) return;
    const auto pane_at = [this](int i) -> QWidget* {
        return i >= 0 && i < static_cast<int>(frames_.size()) ? static_cast<QScrollArea*>(frames_[i])->widget()
                                                              : nullptr;
    };
    if (pane_at(tab_in_view_) == shortcuts_) shortcuts_->left();
    if (pane_at(tab_in_view_) == subtitles_) subtitles_->left();
    if (pane_at(tab_in_view_) == ai_) ai_->left();
    tab_in_view_ = index;
    if (pane_at(index) == shortcuts_) shortcuts_->appeared();
    if (pane_at(index) == subtitles_) subtitles_->appeared();
    if (pane_at(index) == ai_) ai_->appeared();
}

// Escape, unless a control took it, closes the window as its close button would.
void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

SettingsWindow::~SettingsWindow() {
    // Going away is no edit: the controls, losing focus as the window goes, must not reach a draft
    // or a model that is being destroyed.
    loaded_ = false;
    for (QObject* child : findChildren<QObject*>()) child->blockSignals(true);
    hide();
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A second appearance keeps the edits made so far.
    if (!loaded_) load();
    else follow_core();
}

void SettingsWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new theme: the tab symbols drawn again in its text colour.
    if (event->type() == QEvent::PaletteChange)
        for (std::size_t i = 0; i < tab_symbols_.size(); ++i)
            tabs_->setTabIcon(static_cast<int>(i), symbol_icon(tab_symbols_[i], palette().color(QPalette::WindowText)));
    // Back from the main window, where a setting may have changed.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && loaded_) follow_core();
}

void SettingsWindow::load() {
    draft_ = SettingsDraft::from_form(model_.core().settings_form());
    base_ = draft_;
    current_image_folder_ = model_.current_image_folder();
    model_.core().keymap_begin_edit();
    size_panes();
    general_->refresh_default_viewer();
    loaded_ = true;
    refresh_panes();
    tab_in_view(tabs_->currentIndex());
}

void SettingsWindow::size_panes() {
    pane_height_ = settings_pane_height(services_.screen_height ? services_.screen_height() : std::nullopt);
    for (QWidget* f : frames_) f->setFixedSize(kPaneWidth, pane_height_);
}

void SettingsWindow::edit(const std::function<void(SettingsDraft&)>& change) {
    if (loaded_) follow_core();
    SettingsDraft next = draft_;
    change(next);
    if (next == draft_) {
        refresh_panes();  // a refused change puts the control back
        return;
    }
    draft_ = std::move(next);
    refresh_panes();
    if (!loaded_) return;
    services_.apply_timer->start([this] { apply_now(); });
}

void SettingsWindow::apply_now() {
    // Loading is not an edit: the core hears only the fields the user changed, over its own current
    // form, so a stored value the form cannot show exactly or one changed elsewhere stays.
    if (draft_ == base_) return;
    bridge::SettingsFormFfi form = model_.core().settings_form();
    store_changed_fields(base_, draft_, form);
    base_ = draft_;
    model_.settings_edited(form);
    follow_core();  // what the core made of it: its clamps, or the old values when it could not save
}

void SettingsWindow::follow_core() {
    const SettingsDraft shown = draft_;
    follow_unchanged_fields(draft_, base_, SettingsDraft::from_form(model_.core().settings_form()));
    if (draft_ != shown) refresh_panes();
    show_save_failure();
}

void SettingsWindow::show_save_failure() {
    const std::string failure = model_.core().settings_save_failure();
    save_failure_->setVisible(!failure.empty());
    if (failure.empty()) return;
    save_failure_->setText(QString::fromStdString("Settings not saved: " + failure));
}

void SettingsWindow::refresh_panes() {
    general_->show_draft();
    appearance_->show_draft();
    ai_->show_draft();
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (!loaded_) return;
    tab_in_view(-1);
    general_->commit_typed_text();
    services_.apply_timer->cancel();
    apply_now();
    model_.core().settings_closed();
    model_.drain();
    model_.assert_window_chrome();
    loaded_ = false;
}

void SettingsWindow::flush() {
    if (!loaded_) return;
    subtitles_->left();
    general_->commit_typed_text();
    services_.apply_timer->cancel();
    apply_now();
}

SettingsWindowHost::SettingsWindowHost(std::function<SettingsServices()> services) : services_(std::move(services)) {}

SettingsWindowHost::~SettingsWindowHost() = default;

void SettingsWindowHost::open() {
    if (!model_) return;
    if (!window_) {
        window_ = std::make_unique<SettingsWindow>(*model_, services_());
        new OnScreenKeeper(*window_);  // the window's child: placed by the manager, kept on the screen
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void SettingsWindowHost::flush() {
    if (window_) window_->flush();
}

}  // namespace kz::shell

// The General tab: navigation speed, scroll wheel and slideshow interval; how the window starts,
// recursion and where the open panels start; this application as the default image viewer.

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "shell/launch_preflight.h"
#include "shell/overlays/text_style.h"
#include "shell/settings/panes.h"
#include "shell/settings/settings_widgets.h"
#include "shell/settings/settings_window.h"

namespace kz::shell {

namespace {

// The name is built from the pointer and an explicit size, so kAppName needs no terminating zero.
QString app_name() {
    return QString::fromUtf8(launch::kAppName.data(), static_cast<qsizetype>(launch::kAppName.size()));
}

}  // namespace

// A limit at or above the refresh rate reads as the display's own pace: with a 60 Hz display, 60
// gives "display refresh" and 59 gives "59 images/s".
std::string max_speed_text(double max_fps, double refresh_hz) {
    if (max_fps >= refresh_hz) return "display refresh";
    return format_value("%.0f images/s", max_fps);
}

// Rounds to tenths first and only then decides whether a fraction digit is needed, so 2.96 becomes
// 3.0 and shows as "3", while 2.5 keeps its digit. The small tolerance absorbs floating-point
// error in the division by ten.
QString interval_text(double seconds) {
    const double tenths = std::round(seconds * 10.0) / 10.0;
    const bool whole = std::fabs(tenths - std::round(tenths)) < 1e-9;
    return QLocale().toString(tenths, 'f', whole ? 0 : 1);
}

// Not-a-number has to be caught by name, since it fails both comparisons and would otherwise come
// out of the rounding unchanged. Examples: 0.04 gives 0.1, 2.26 gives 2.3 and 75 gives 60.
double clamped_interval(double typed) {
    if (std::isnan(typed) || typed <= 0.1) return 0.1;
    if (typed > 60) return 60;
    return std::round(typed * 10.0) / 10.0;
}

// With a pinned folder the current image's folder is ignored, even while nothing has been chosen
// yet. Paths are held as bytes, so QFile::decodeName turns them into display text.
QString picker_folder_display(const SettingsDraft& d, const std::string& current_image_folder) {
    if (d.picker_fixed) {
        if (d.picker_dir.empty()) return QStringLiteral("No folder chosen");
        return QFile::decodeName(QByteArray::fromStdString(d.picker_dir));
    }
    if (current_image_folder.empty()) return QStringLiteral("No image open");
    return QFile::decodeName(QByteArray::fromStdString(current_image_folder));
}

// The order of the cases matters: a missing entry wins over any count, and "all types" needs at
// least one type, so 0 of 0 does not read as complete. With 3 of 12 the line says that 3 of 12
// image types open here.
QString default_viewer_subline(bool entry_installed, std::size_t ours, std::size_t types) {
    const QString name = app_name();
    if (!entry_installed) return "Set as Default installs a desktop entry for this copy of " + name + ".";
    if (types > 0 && ours == types) return name + " opens JPEG, PNG, HEIC, RAW, and more.";
    if (ours > 0) return QString("%1 opens %2 of %3 image types.").arg(name).arg(ours).arg(types);
    return "Open JPEG, PNG, HEIC, RAW, and more in " + name + ".";
}

// Builds the three sections and connects each control to one draft field; no values are filled in
// here, that is left to show_draft. The callbacks keep `this` and use window_, so the window must
// outlive the pane's use of them.
GeneralPane::GeneralPane(SettingsWindow& window) : window_(window) {
    setObjectName("general_pane");
    auto* column = new QVBoxLayout(this);

    QFormLayout* nav = nullptr;
    column->addWidget(form_section("Navigation", &nav, this));
    start_speed_ = new SliderRow("Start speed", 1, 60, "%.0f images/s", this);
    ramp_ = new SliderRow("Ramp up over", 0, 30, "%.1f s", this);
    max_speed_ = new SliderRow("Max speed", 1, 60, "", this);
    // The text is computed from the draft's refresh rate whenever it is asked for, so it follows a
    // changed rate without being set again.
    max_speed_->set_text_of([this](double v) { return max_speed_text(v, window_.draft().refresh_hz); });
    hold_delay_ = new SliderRow("Hold delay", 0, 2000, "%.0f ms", this);
    for (SliderRow* row : {start_speed_, ramp_, max_speed_, hold_delay_}) nav->addRow(row);
    start_speed_->changed = [this](double v) { window_.edit([v](SettingsDraft& d) { d.start_speed = v; }); };
    ramp_->changed = [this](double v) { window_.edit([v](SettingsDraft& d) { d.ramp_secs = v; }); };
    max_speed_->changed = [this](double v) { window_.edit([v](SettingsDraft& d) { d.max_fps = v; }); };
    hold_delay_->changed = [this](double v) { window_.edit([v](SettingsDraft& d) { d.hold_delay_ms = v; }); };

    scroll_wheel_ = new Segmented({"Pan", "Zoom"}, this);
    scroll_wheel_->changed = [this](int i) { window_.edit([i](SettingsDraft& d) { d.scroll_action = i; }); };
    nav->addRow("Scroll wheel", scroll_wheel_);

    auto* interval_row = new QWidget(this);
    auto* ih = new QHBoxLayout(interval_row);
    ih->setContentsMargins(0, 0, 0, 0);
    ih->setSpacing(6);
    interval_ = new QLineEdit(interval_row);
    interval_->setAccessibleName("Slideshow interval");
    interval_->setAlignment(Qt::AlignRight);
    interval_->setFixedWidth(64);
    auto* unit = new QLabel("s", interval_row);
    follow_text_colour(unit);
    ih->addWidget(interval_);
    ih->addWidget(unit);
    ih->addStretch(1);
    // editingFinished comes with Return or loss of focus, not with each keystroke, so a half-typed
    // number is not clamped while the user is still typing.
    QObject::connect(interval_, &QLineEdit::editingFinished, this, [this] { commit_interval(); });
    nav->addRow("Slideshow interval", interval_row);

    QFormLayout* startup = nullptr;
    column->addWidget(form_section("Startup", &startup, this));
    window_mode_ = new Segmented({"Fullscreen", "Windowed", "Remember last"}, this);
    window_mode_->changed = [this](int i) { window_.edit([i](SettingsDraft& d) { d.startup_mode = i; }); };
    startup->addRow("Window mode", window_mode_);
    recursive_ = new QCheckBox("Include subfolders when opening a folder", this);
    // toggled also fires when code changes the box, which is why show_draft blocks signals before
    // it sets it.
    QObject::connect(recursive_, &QCheckBox::toggled, this,
                     [this](bool on) { window_.edit([on](SettingsDraft& d) { d.recursive = on; }); });
    startup->addRow(recursive_);
    auto* open_in = new QWidget(this);
    auto* ov = new QVBoxLayout(open_in);
    ov->setContentsMargins(0, 0, 0, 0);
    open_in_current_ = new QRadioButton("Current image's folder", open_in);
    open_in_pinned_ = new QRadioButton("A pinned folder", open_in);
    ov->addWidget(open_in_current_);
    ov->addWidget(open_in_pinned_);
    // The two radio buttons share a parent and exclude each other, so listening to one covers both
    // directions: choosing the current image's folder switches this one off and stores
    // picker_fixed as false.
    QObject::connect(open_in_pinned_, &QRadioButton::toggled, this,
                     [this](bool on) { window_.edit([on](SettingsDraft& d) { d.picker_fixed = on; }); });
    startup->addRow("Open files in", open_in);
    auto* folder_row = new QWidget(this);
    auto* fh = new QHBoxLayout(folder_row);
    fh->setContentsMargins(0, 0, 0, 0);
    pinned_folder_ = new ElidedText(Qt::ElideMiddle, folder_row);
    choose_folder_ = new QPushButton("Choose…", folder_row);
    // In a dialog an auto-default button can be pressed by Return in a text field; switching that
    // off keeps Return in the interval field from opening the folder chooser.
    choose_folder_->setAutoDefault(false);
    fh->addWidget(pinned_folder_, 1);
    fh->addWidget(choose_folder_);
    QObject::connect(choose_folder_, &QPushButton::clicked, this, [this] { choose_pinned_folder(); });
    startup->addRow(folder_row);

    QFormLayout* files = nullptr;
    column->addWidget(form_section("File Associations", &files, this));
    auto* viewer_row = new QWidget(this);
    auto* vh = new QHBoxLayout(viewer_row);
    vh->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QWidget(viewer_row);
    auto* tv = new QVBoxLayout(texts);
    tv->setContentsMargins(0, 0, 0, 0);
    tv->setSpacing(2);
    tv->addWidget(new QLabel("Default image viewer", texts));
    viewer_subline_ = new QLabel(texts);
    viewer_subline_->setTextFormat(Qt::PlainText);  // a failure names a path, which is no markup
    viewer_subline_->setWordWrap(true);
    QFont caption = viewer_subline_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    viewer_subline_->setFont(caption);
    follow_text_colour(viewer_subline_);
    tv->addWidget(viewer_subline_);
    vh->addWidget(texts, 1);
    vh->addSpacing(12);
    set_default_ = new QPushButton("Set as Default", viewer_row);
    set_default_->setAutoDefault(false);
    QObject::connect(set_default_, &QPushButton::clicked, this, [this] { set_as_default_viewer(); });
    vh->addWidget(set_default_);
    files->addRow(viewer_row);
    // The stretch takes up spare height, so the sections stay together at the top.
    column->addStretch(1);
}

// Copies the draft and the cached default-viewer state into the controls. It does not ask the
// desktop anything; the counts are those of the last refresh_default_viewer.
void GeneralPane::show_draft() {
    const SettingsDraft& d = window_.draft();
    start_speed_->set_value(d.start_speed);
    ramp_->set_value(d.ramp_secs);
    // The range is set before the value, so that the value is placed on the range of the current
    // display. The lower bound of 1 keeps the range from turning upside down when the refresh rate
    // is 0.
    max_speed_->set_range(1, std::max(1.0, d.refresh_hz));
    max_speed_->set_value(d.max_fps);
    hold_delay_->set_value(d.hold_delay_ms);
    scroll_wheel_->set_index(d.scroll_action);
    // A field with the focus is left alone, or a refresh in the middle of typing would replace the
    // user's text.
    if (!interval_->hasFocus()) interval_->setText(interval_text(d.slideshow_interval));
    window_mode_->set_index(d.startup_mode);
    {
        // Without the blockers setChecked would emit toggled and write the values back as edits.
        // Only the button that should be on is set, because exclusivity switches the other one
        // off; both are therefore blocked.
        const QSignalBlocker b1(recursive_), b2(open_in_current_), b3(open_in_pinned_);
        recursive_->setChecked(d.recursive);
        (d.picker_fixed ? open_in_pinned_ : open_in_current_)->setChecked(true);
    }
    pinned_folder_->set_text(picker_folder_display(d, window_.current_image_folder()));
    // Only a pinned folder that has really been chosen counts as primary; the placeholders and the
    // current image's folder do not.
    const bool primary = d.picker_fixed && !d.picker_dir.empty();
    follow_text_colour(pinned_folder_, !primary);
    choose_folder_->setEnabled(d.picker_fixed);

    const std::size_t n = window_.services().default_viewer ? window_.services().default_viewer->type_count() : 0;
    // A failure text takes precedence over the usual line, and it stays through later redraws
    // until another attempt replaces or clears it.
    viewer_subline_->setText(default_failure_.empty()
                                 ? default_viewer_subline(entry_installed_, default_type_count_, n)
                                 : "Couldn't set " + app_name() + " as the default: " +
                                       QString::fromUtf8(default_failure_.data(), static_cast<qsizetype>(default_failure_.size())));
    // Requiring n > 0 keeps an empty type list from counting as done. The button is off without a
    // viewer service, when all types are ours, or during a registration.
    const bool all_ours = entry_installed_ && n > 0 && default_type_count_ == n;
    set_default_->setEnabled(window_.services().default_viewer && !all_ours && !setting_default_);
}

// Reads the number in the user's locale first and then in the C locale, so a decimal point can
// still be accepted where the locale uses a comma. Text such as "inf" may parse as a number, hence
// the separate finite check.
void GeneralPane::commit_interval() {
    const QString text = interval_->text().trimmed();
    bool ok = false;
    double v = QLocale().toDouble(text, &ok);
    if (!ok) v = QLocale::c().toDouble(text, &ok);
    if (ok && std::isfinite(v)) {
        const double stored = clamped_interval(v);
        window_.edit([stored](SettingsDraft& d) { d.slideshow_interval = stored; });
    }
    // Anything that is not a number puts the stored value back.
    interval_->setText(interval_text(window_.draft().slideshow_interval));
    // commit_typed_text goes by this flag, so clearing it prevents a second commit of the same
    // text.
    interval_->setModified(false);
}

// Only text the user has changed is committed. Otherwise a stored 2.54, shown as 2.5, would be
// written back as 2.5 by merely closing the window.
void GeneralPane::commit_typed_text() {
    if (interval_->isModified()) commit_interval();
}

// Does nothing when no chooser is provided, and an absent or empty result leaves the earlier
// folder in the draft.
void GeneralPane::choose_pinned_folder() {
    if (!window_.services().choose_folder) return;
    const std::optional<std::string> dir = window_.services().choose_folder(&window_);
    if (!dir || dir->empty()) return;
    window_.edit([&](SettingsDraft& d) { d.picker_dir = *dir; });
}

// The types are counted only when the entry is installed; otherwise, or without a viewer, the
// count is 0. The results are cached in members, and show_draft must follow to make them visible.
void GeneralPane::refresh_default_viewer() {
    DefaultViewer* viewer = window_.services().default_viewer.get();
    entry_installed_ = viewer && viewer->entry_installed();
    default_type_count_ = viewer && entry_installed_ ? viewer->count_ours() : 0;
    show_draft();
}

// The flag both rejects a nested call and, through show_draft, disables the button for the
// duration.
void GeneralPane::set_as_default_viewer() {
    DefaultViewer* viewer = window_.services().default_viewer.get();
    if (!viewer || setting_default_) return;
    setting_default_ = true;
    show_draft();
    // A refusal for some types shows in the recount; a failure to write anything leaves the state and
    // says why under the row.
    const auto set = viewer->set_as_default();
    default_failure_ = set ? std::string() : set.error();
    // Cleared before the refresh, since the redraw there would otherwise leave the button disabled
    // even when some types still open elsewhere.
    setting_default_ = false;
    refresh_default_viewer();
}

}  // namespace kz::shell

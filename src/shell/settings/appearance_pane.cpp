// The Appearance tab: theme, default scale, the two background colours, panel opacity, the
// transparent toolbar, and the info line (shown by default, position, fields).

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "shell/settings/panes.h"
#include "shell/settings/settings_widgets.h"
#include "shell/settings/settings_window.h"

namespace kz::shell {

namespace {

using InfoField = bool SettingsDraft::*;
// The position in this array links three things: the draft flag, the label in the constructor's
// `names`, and the checkbox in `info_fields_`. Reordering or adding an entry here means doing the
// same to `names`, or a box would switch another field than its label says.
constexpr std::array<InfoField, 4> kInfoFields = {&SettingsDraft::info_show_folder, &SettingsDraft::info_show_filename,
                                                  &SettingsDraft::info_show_resolution,
                                                  &SettingsDraft::info_show_codec};

// An invalid colour is painted black. The icon size is set along with the pixmap, as the style's
// own icon size could shrink the 36 by 16 swatch.
void show_swatch(QPushButton* button, const QColor& colour) {
    QPixmap swatch(36, 16);
    swatch.fill(colour.isValid() ? colour.toRgb() : QColor(Qt::black));
    button->setIcon(QIcon(swatch));
    button->setIconSize(swatch.size());
}

}  // namespace

int info_fields_enabled(const SettingsDraft& d) {
    int n = 0;
    for (InfoField f : kInfoFields) n += d.*f ? 1 : 0;
    return n;
}

// Keeps at least one info field on. Turning on is always allowed, and so is writing off to a field
// that is already off. With only the codec on, the count is 1 and turning it off is refused; with
// folder and codec on, the count is 2 and either may go. `current` must be the field's value in
// `d`, since the count includes it.
bool info_field_write_allowed(const SettingsDraft& d, bool current, bool on) {
    return on || !current || info_fields_enabled(d) >= 2;
}

// Builds and wires the widgets but fills in no draft values; show_draft() does that. The handlers
// keep `this` and reach the draft through `window_`, so the window must outlive the pane.
AppearancePane::AppearancePane(SettingsWindow& window) : window_(window) {
    setObjectName("appearance_pane");
    auto* column = new QVBoxLayout(this);

    QFormLayout* look = nullptr;
    column->addWidget(form_section("Appearance", &look, this));
    theme_ = new Segmented({"System", "Light", "Dark"}, this);
    theme_->changed = [this](int i) { window_.edit([i](SettingsDraft& d) { d.appearance_mode = i; }); };
    look->addRow("Theme", theme_);
    default_scale_ = new Segmented({"Fit", "Fill", "Original"}, this);
    default_scale_->changed = [this](int i) { window_.edit([i](SettingsDraft& d) { d.scale_mode = i; }); };
    look->addRow("Default scale", default_scale_);
    background_dark_ = new QPushButton(this);
    background_light_ = new QPushButton(this);
    // In a dialog, push buttons are auto-default, so Enter could open the colour chooser.
    for (QPushButton* b : {background_dark_, background_light_}) b->setAutoDefault(false);
    // These buttons show only a swatch and have no text, so a screen reader needs the name from
    // here.
    background_dark_->setAccessibleName("Background (dark)");
    background_light_->setAccessibleName("Background (light)");
    QObject::connect(background_dark_, &QPushButton::clicked, this, [this] { choose_background(true); });
    QObject::connect(background_light_, &QPushButton::clicked, this, [this] { choose_background(false); });
    look->addRow("Background (dark)", background_dark_);
    look->addRow("Background (light)", background_light_);
    // The draft holds the opacity as a percentage from 50 to 100, not as a fraction.
    panel_opacity_ = new SliderRow("Panel opacity", 50, 100, "%.0f%%", this);
    panel_opacity_->changed = [this](double v) { window_.edit([v](SettingsDraft& d) { d.panel_opacity = v; }); };
    look->addRow(panel_opacity_);
    auto* glass = new QWidget(this);
    auto* gv = new QVBoxLayout(glass);
    gv->setContentsMargins(0, 0, 0, 0);
    gv->setSpacing(2);
    glass_toolbar_ = new QCheckBox("Transparent toolbar", glass);
    auto* explain = new QLabel("Images and videos extend under a translucent toolbar when zoomed or filled", glass);
    explain->setWordWrap(true);
    follow_text_colour(explain);
    gv->addWidget(glass_toolbar_);
    gv->addWidget(explain);
    QObject::connect(glass_toolbar_, &QCheckBox::toggled, this,
                     [this](bool on) { window_.edit([on](SettingsDraft& d) { d.glass_toolbar = on; }); });
    look->addRow(glass);

    QFormLayout* info = nullptr;
    column->addWidget(form_section("Image Info", &info, this));
    show_image_info_ = new QCheckBox("Show image info by default", this);
    QObject::connect(show_image_info_, &QCheckBox::toggled, this,
                     [this](bool on) { window_.edit([on](SettingsDraft& d) { d.show_image_info = on; }); });
    info->addRow(show_image_info_);
    position_ = new Segmented({"Left", "Center", "Right"}, this);
    position_->changed = [this](int i) { window_.edit([i](SettingsDraft& d) { d.info_line_align = i; }); };
    info->addRow("Position", position_);
    const char* names[] = {"Folder", "Filename", "Resolution", "Codec"};
    for (std::size_t i = 0; i < kInfoFields.size(); ++i) {
        info_fields_[i] = new QCheckBox(names[i], this);
        // The member pointer is copied into the handler, because `i` is gone when the box is
        // toggled.
        QObject::connect(info_fields_[i], &QCheckBox::toggled, this, [this, field = kInfoFields[i]](bool on) {
            window_.edit([field, on](SettingsDraft& d) {
                // The rule is checked against the draft being edited. A refused write leaves the
                // flag on although the box has already lost its tick; show_draft() sets the tick
                // from the draft again.
                if (info_field_write_allowed(d, d.*field, on)) d.*field = on;
            });
        });
        info->addRow(info_fields_[i]);
    }
    column->addStretch(1);
}

void AppearancePane::show_draft() {
    const SettingsDraft& d = window_.draft();
    theme_->set_index(d.appearance_mode);
    default_scale_->set_index(d.scale_mode);
    show_swatch(background_dark_, d.letterbox);
    show_swatch(background_light_, d.letterbox_light);
    panel_opacity_->set_value(d.panel_opacity);
    position_->set_index(d.info_line_align);
    // setChecked() emits toggled on a change, which would send the value just read from the draft
    // back through edit(). The blockers last until the function ends, the one in the loop for one
    // box.
    const QSignalBlocker b1(glass_toolbar_), b2(show_image_info_);
    glass_toolbar_->setChecked(d.glass_toolbar);
    show_image_info_->setChecked(d.show_image_info);
    for (std::size_t i = 0; i < kInfoFields.size(); ++i) {
        const QSignalBlocker b(info_fields_[i]);
        info_fields_[i]->setChecked(d.*kInfoFields[i]);
    }
}

// Cancelling the chooser leaves the draft untouched.
void AppearancePane::choose_background(bool dark) {
    // The chooser is optional: without one, a click does nothing.
    if (!window_.services().choose_colour) return;
    const SettingsDraft& d = window_.draft();
    const std::optional<QColor> picked = window_.services().choose_colour(
        &window_, dark ? d.letterbox : d.letterbox_light, dark ? "Background (dark)" : "Background (light)");
    if (!picked) return;
    // The backgrounds are always opaque.
    QColor c = *picked;
    // An invalid colour is stored as it came, and show_swatch() paints it black.
    if (c.isValid()) c.setAlphaF(1.0f);
    // `c` and `dark` are captured by reference, so edit() has to run this before it returns.
    window_.edit([&](SettingsDraft& draft) { (dark ? draft.letterbox : draft.letterbox_light) = c; });
}

}  // namespace kz::shell

/*
 * Edits the subtitle style through a draft of its own and shows a preview of it. The sliders, font
 * list, shadow box and colour buttons all go through `edit`, which changes `draft_`, redraws the
 * controls and restarts the subtitle timer. When that timer fires, or the pane leaves the view,
 * `apply_now` sends the draft to the core unless it equals `sent_`, the style the core last heard.
 * The forced-subtitles box skips the draft and reaches the core at once. Until `appeared` has
 * loaded the core's style, the draft holds the defaults and no style is sent.
 */
#include "shell/settings/subtitles_pane.h"

#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "shell/core_model.h"
#include "shell/settings/settings_draft.h"
#include "shell/settings/settings_widgets.h"
#include "shell/settings/settings_window.h"

namespace kz::shell {

namespace {

// In layout units; `render_preview` multiplies it by the device pixel ratio.
constexpr int kPreviewHeight = 150;

QColor colour_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return QColor(r, g, b); }

// A colour the bytes cannot express is sent as white.
Rgb8 bytes_of(const QColor& c) { return srgb_bytes(c).value_or(Rgb8{255, 255, 255}); }

// An invalid colour is drawn white, the same fallback `bytes_of` uses.
void show_swatch(QPushButton* button, const QColor& colour) {
    QPixmap swatch(36, 16);
    swatch.fill(colour.isValid() ? colour.toRgb() : QColor(Qt::white));
    button->setIcon(QIcon(swatch));
    button->setIconSize(swatch.size());
}

}  // namespace

// Turns a percentage into an alpha byte: 50 gives 127.5, which rounds to 128, and 120 gives 306,
// which is held at 255.
std::uint8_t alpha_byte(double percent) {
    const double v = std::round(percent / 100.0 * 255.0);
    // Written as a negated comparison so that NaN, for which every comparison is false, gives 0
    // like a negative value does and never reaches the cast.
    if (!(v >= 0)) return 0;
    return static_cast<std::uint8_t>(std::min(v, 255.0));
}

// Takes the fraction, not the percentage on the slider. The slider moves in steps of 0.01, so the
// band of 0.001 on each side catches only rounding noise around zero: 0.01 already counts as
// inside the picture.
QString vertical_hint(double v) {
    if (v < -0.001) return QStringLiteral("Below the picture, in the letterbox bar.");
    if (v > 0.001) return QStringLiteral("Inside the picture, above its bottom edge.");
    return QStringLiteral("On the picture's bottom edge.");
}

// The form keeps opacities as a fraction or as alpha bytes, while the draft keeps them all as
// percentages. A byte survives the trip: 128 becomes about 50.2 %, and `alpha_byte` turns that
// back into 128.
SubtitleStyleDraft SubtitleStyleDraft::from_form(const bridge::SubtitleStyleFfi& f) {
    SubtitleStyleDraft d;
    d.font_family = f.font_family;
    d.size_pct = f.size_pct;
    d.color = colour_of(f.color_r, f.color_g, f.color_b);
    d.opacity = static_cast<double>(f.opacity) * 100.0;
    d.outline_px = f.outline_px;
    d.outline_color = colour_of(f.outline_r, f.outline_g, f.outline_b);
    d.outline_opacity = f.outline_a / 255.0 * 100.0;
    d.shadow_on = f.shadow_on;
    d.shadow_dx_px = f.shadow_dx_px;
    d.shadow_dy_px = f.shadow_dy_px;
    d.shadow_blur_px = f.shadow_blur_px;
    d.shadow_color = colour_of(f.shadow_r, f.shadow_g, f.shadow_b);
    d.shadow_opacity = f.shadow_a / 255.0 * 100.0;
    d.background = colour_of(f.background_r, f.background_g, f.background_b);
    d.background_opacity = f.background_a / 255.0 * 100.0;
    d.vertical_offset_pct = f.vertical_offset_pct;
    d.max_line_pct = f.max_line_pct;
    d.line_spacing = f.line_spacing;
    return d;
}

// The inverse of `from_form`, used both for the core and for the preview. Alpha comes from the
// opacity fields alone; any alpha inside a `QColor` is not read here.
bridge::SubtitleStyleFfi SubtitleStyleDraft::to_form() const {
    bridge::SubtitleStyleFfi f;
    f.font_family = font_family;
    f.size_pct = static_cast<float>(size_pct);
    const Rgb8 c = bytes_of(color), o = bytes_of(outline_color), s = bytes_of(shadow_color), b = bytes_of(background);
    f.color_r = c.r, f.color_g = c.g, f.color_b = c.b;
    f.opacity = static_cast<float>(opacity / 100.0);
    f.outline_px = static_cast<float>(outline_px);
    f.outline_r = o.r, f.outline_g = o.g, f.outline_b = o.b, f.outline_a = alpha_byte(outline_opacity);
    f.shadow_on = shadow_on;
    f.shadow_dx_px = static_cast<float>(shadow_dx_px);
    f.shadow_dy_px = static_cast<float>(shadow_dy_px);
    f.shadow_blur_px = static_cast<float>(shadow_blur_px);
    f.shadow_r = s.r, f.shadow_g = s.g, f.shadow_b = s.b, f.shadow_a = alpha_byte(shadow_opacity);
    f.background_r = b.r, f.background_g = b.g, f.background_b = b.b, f.background_a = alpha_byte(background_opacity);
    f.vertical_offset_pct = static_cast<float>(vertical_offset_pct);
    f.max_line_pct = static_cast<float>(max_line_pct);
    f.line_spacing = static_cast<float>(line_spacing);
    return f;
}

// The defaults fill the controls until the first `appeared` replaces them with the core's style.
// `sent_` starts equal to the draft, so the two never differ without an edit.
SubtitlesPane::SubtitlesPane(SettingsWindow& window)
    : window_(window), draft_(SubtitleStyleDraft::from_form(bridge::AppCoreHandle::subtitle_style_defaults())) {
    setObjectName("subtitles_pane");
    sent_ = draft_;
    auto* column = new QVBoxLayout(this);

    preview_ = new QLabel(this);
    preview_->setObjectName("subtitle_preview");
    preview_->setFixedHeight(kPreviewHeight);
    // Without an explicit least width the label would ask for the full width of its pixmap, and
    // the pane could not be made narrower than the last preview.
    preview_->setMinimumWidth(1);
    preview_->setAlignment(Qt::AlignCenter);
    // The pixmap is rendered in device pixels and stretched to the label. This also lets a single
    // pixel fill the whole area while there is no preview.
    preview_->setScaledContents(true);
    column->addWidget(preview_);
    ready_poll_ = new QTimer(this);
    // Runs only while the pane is in view and the preview is not yet ready.
    ready_poll_->setInterval(50);
    QObject::connect(ready_poll_, &QTimer::timeout, this, [this] { poll_ready(); });

    QFormLayout* behaviour = nullptr;
    column->addWidget(form_section("Behavior", &behaviour, this));
    forced_ = new QCheckBox("Always show forced subtitles", this);
    // Set before the signal is connected, so this starting value is not sent to the core.
    forced_->setChecked(true);
    forced_->setToolTip("Show signs and foreign dialogue even when subtitles are off");
    // `toggled` fires for changes made by code too, so every later `setChecked` on this box needs
    // a signal blocker.
    QObject::connect(forced_, &QCheckBox::toggled, this,
                     [this](bool on) {
                         bridge::AppCoreHandle& core = window_.model().core();
                         core.set_forced_subtitles(on);
                         window_.model().drain();
                         // Not saved, so not applied: the box shows the value that holds.
                         if (core.forced_subtitles() != on) {
                             // Without the blocker, putting the box back would run this handler
                             // again and send the old value as if the user had chosen it.
                             const QSignalBlocker block(forced_);
                             forced_->setChecked(core.forced_subtitles());
                         }
                         window_.show_save_failure();
                     });
    behaviour->addRow(forced_);
    auto* forced_note = new QLabel("Show signs and foreign dialogue even when subtitles are off", this);
    forced_note->setWordWrap(true);
    behaviour->addRow(forced_note);

    using Field = double SubtitleStyleDraft::*;
    // The slider works in shown units and the draft stores `v / scale`: a size of 5 % with scale
    // 100 is stored as 0.05. The label is also the key by which `row` finds the slider, so it must
    // match the name used in `show_draft`.
    auto add_row = [this](QFormLayout* form, const char* label, double low, double high, const char* format,
                          Field field, double scale, double step) {
        auto* r = new SliderRow(label, low, high, format, this);
        r->set_step(step);
        r->changed = [this, field, scale, step](double v) {
            // Rounds to the nearest step: an outline of 1.3 with step 0.25 is 5.2 steps, so 5,
            // which gives 1.25. A step of 0 leaves the value as it came.
            if (step > 0) v = std::round(v / step) * step;
            edit([=](SubtitleStyleDraft& d) { d.*field = v / scale; });
        };
        form->addRow(r);
        rows_.emplace_back(label, r);
    };
    using H = bridge::AppCoreHandle;
    QFormLayout* text = nullptr;
    column->addWidget(form_section("Text", &text, this));
    font_ = new QComboBox(this);
    // The system font is stored as an empty family name. The choice is read from the item's data,
    // not its text, so the word "System" never gets into the draft.
    font_->addItem("System", QString());
    font_->insertSeparator(1);
    for (const std::string& name : CoreModel::subtitle_font_choices())
        font_->addItem(QString::fromStdString(name), QString::fromStdString(name));
    // `activated` fires only when the user picks an entry, so `setCurrentIndex` in `show_draft`
    // does not come back as an edit.
    QObject::connect(font_, &QComboBox::activated, this, [this](int i) {
        const std::string name = font_->itemData(i).toString().toStdString();
        edit([&](SubtitleStyleDraft& d) { d.font_family = name; });
    });
    text->addRow("Font", font_);
    add_row(text, "Size", 1, 100.0 * H::subtitle_max_size_pct(), "%.1f%%", &SubtitleStyleDraft::size_pct, 100, 0);
    add_row(text, "Opacity", 0, 100, "%.0f%%", &SubtitleStyleDraft::opacity, 1, 0);

    QFormLayout* legibility = nullptr;
    column->addWidget(form_section("Legibility", &legibility, this));
    add_row(legibility, "Outline", 0, 4, "%.2f px", &SubtitleStyleDraft::outline_px, 1, 0.25);
    add_row(legibility, "Outline opacity", 0, 100, "%.0f%%", &SubtitleStyleDraft::outline_opacity, 1, 0);
    // This slider is the background's opacity; its colour is chosen with a button further down.
    add_row(legibility, "Background", 0, 100, "%.0f%%", &SubtitleStyleDraft::background_opacity, 1, 0);
    shadow_ = new QCheckBox("Drop shadow", this);
    // `clicked` rather than `toggled`, so `show_draft` can set the box without causing an edit.
    QObject::connect(shadow_, &QCheckBox::clicked, this,
                     [this](bool on) { edit([on](SubtitleStyleDraft& d) { d.shadow_on = on; }); });
    legibility->addRow(shadow_);
    // The core gives the offset limit as one magnitude, used on both sides of zero for X and Y.
    const double blur = H::subtitle_max_shadow_blur_px(), offset = H::subtitle_max_shadow_offset_px();
    add_row(legibility, "Blur", 0, blur, "%.1f px", &SubtitleStyleDraft::shadow_blur_px, 1, 0.5);
    add_row(legibility, "Offset X", -offset, offset, "%.1f px", &SubtitleStyleDraft::shadow_dx_px, 1, 0.5);
    add_row(legibility, "Offset Y", -offset, offset, "%.1f px", &SubtitleStyleDraft::shadow_dy_px, 1, 0.5);
    add_row(legibility, "Shadow opacity", 0, 100, "%.0f%%", &SubtitleStyleDraft::shadow_opacity, 1, 0);

    QFormLayout* position = nullptr;
    column->addWidget(form_section("Position", &position, this));
    // Shown from -50 to 90 % and stored as -0.5 to 0.9. The step of 1 applies to the shown value,
    // so -12.4 becomes -12 and is stored as -0.12.
    add_row(position, "Vertical", -50, 90, "%.0f%%", &SubtitleStyleDraft::vertical_offset_pct, 100, 1);
    hint_ = new QLabel(this);
    follow_text_colour(hint_);
    position->addRow(hint_);

    QFormLayout* layout = nullptr;
    column->addWidget(form_section("Layout & Color", &layout, this));
    using ColourField = QColor SubtitleStyleDraft::*;
    // The order here fixes the indexes into `colours_`, and `show_draft` fills the swatches by the
    // same indexes.
    const std::pair<const char*, ColourField> colours[] = {{"Text color", &SubtitleStyleDraft::color},
                                                           {"Outline color", &SubtitleStyleDraft::outline_color},
                                                           {"Shadow color", &SubtitleStyleDraft::shadow_color},
                                                           {"Background color", &SubtitleStyleDraft::background}};
    for (std::size_t i = 0; i < 4; ++i) {
        auto* b = new QPushButton(this);
        b->setAutoDefault(false);
        const QString title = colours[i].first;
        const ColourField field = colours[i].second;
        QObject::connect(b, &QPushButton::clicked, this, [this, title, field] {
            auto& choose = window_.services().choose_colour;
            if (!choose) return;
            // A cancelled dialog gives no colour and changes nothing. The picked colour is rebuilt
            // from red, green and blue alone, as opacity has its own sliders.
            if (const auto c = choose(this, draft_.*field, title))
                edit([&](SubtitleStyleDraft& d) { d.*field = QColor(c->red(), c->green(), c->blue()); });
        });
        colours_[i] = b;
        layout->addRow(title, b);
    }
    add_row(layout, "Max width", 20, 100, "%.0f%%", &SubtitleStyleDraft::max_line_pct, 100, 0);
    add_row(layout, "Line spacing", 0.8, H::subtitle_max_line_spacing(), "%.2f×", &SubtitleStyleDraft::line_spacing,
            1, 0);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    restore_ = new QPushButton("Restore Defaults", this);
    restore_->setAutoDefault(false);
    QObject::connect(restore_, &QPushButton::clicked, this, [this] { restore_defaults(); });
    bottom->addWidget(restore_);
    column->addLayout(bottom);
    column->addStretch(1);
    // Comes last because it touches every control made above.
    show_draft();
}

// Null for a name no row has; `show_draft` uses the result unchecked, so a renamed label must be
// renamed there too.
SliderRow* SubtitlesPane::row(const char* name) const {
    for (const auto& [label, r] : rows_)
        if (label == name) return r;
    return nullptr;
}

void SubtitlesPane::appeared() {
    if (!loaded_) {
        bridge::AppCoreHandle& core = window_.model().core();
        draft_ = SubtitleStyleDraft::from_form(core.subtitle_style_form());
        // What the core holds is what it last heard: loading is no edit.
        sent_ = draft_;
        // The box's handler listens to `toggled`, so without this the loaded value would be sent
        // straight back to the core.
        const QSignalBlocker block(forced_);
        forced_->setChecked(core.forced_subtitles());
        loaded_ = true;
        show_draft();
    }
    // The preview is asked for at once as well as on the timer, so one that is ready does not wait
    // out the first 50 ms. If it is ready, `poll_ready` stops the timer again.
    if (!ready_) ready_poll_->start();
    poll_ready();
}

void SubtitlesPane::left() {
    ready_poll_->stop();
    // An unloaded draft is only the defaults and has no business in the core.
    if (!loaded_) return;
    // A waiting edit is sent now instead of at the end of its quiet period; cancelling first keeps
    // the timer from firing after the pane has gone.
    window_.services().subtitle_timer->cancel();
    apply_now();
}

// Once ready, the preview is not asked about again. Until then each turn draws the dark
// placeholder.
void SubtitlesPane::poll_ready() {
    if (ready_) return;
    if (window_.model().core().subtitle_preview_ready()) {
        ready_ = true;
        ready_poll_->stop();
    }
    render_preview();
}

void SubtitlesPane::edit(const std::function<void(SubtitleStyleDraft&)>& change) {
    SubtitleStyleDraft next = draft_;
    change(next);
    // The change is made on a copy so that an edit without effect can be told apart and not sent.
    // The controls are still redrawn: with the outline at 1.25, a drag to 1.3 rounds back to 1.25,
    // and the slider has to return to that value.
    if (next == draft_) {
        show_draft();
        return;
    }
    draft_ = std::move(next);
    show_draft();
    if (!loaded_) return;
    // Each edit restarts the period, so dragging a slider sends one style after the hand rests,
    // not one for every movement.
    window_.services().subtitle_timer->start([this] { apply_now(); });
}

// An ordinary edit: it waits out the quiet period like the others, and does nothing if the draft
// already holds the defaults.
void SubtitlesPane::restore_defaults() {
    edit([](SubtitleStyleDraft& d) { d = SubtitleStyleDraft::from_form(bridge::AppCoreHandle::subtitle_style_defaults()); });
}

void SubtitlesPane::apply_now() {
    // A draft equal to what the core holds is not sent: the pixel-ratio round trip of the loaded
    // style in floats would otherwise rewrite a style nobody edited.
    if (draft_ == sent_) return;
    sent_ = draft_;
    bridge::AppCoreHandle& core = window_.model().core();
    core.subtitle_style_edited(draft_.to_form());
    // Drained before the failure is looked up, and the draft is then read back from the core, so
    // after a failed save both `draft_` and `sent_` hold the style in force.
    window_.model().drain();
    // Not saved, so not applied: the pane shows the style that holds.
    if (!core.settings_save_failure().empty()) {
        draft_ = SubtitleStyleDraft::from_form(core.subtitle_style_form());
        sent_ = draft_;
        show_draft();
    }
    // Called after a good save too, so that the line left by an earlier failure goes away.
    window_.show_save_failure();
}

// Writes the whole draft into the controls and redraws the preview. The factors of 100 mirror the
// scales given to `add_row`: a size of 0.05 is shown as 5.
void SubtitlesPane::show_draft() {
    const SubtitleStyleDraft& d = draft_;
    // `findData` gives -1 for a family the list lacks; that index clears the selection, and the
    // combo box then shows its placeholder text.
    const int font = font_->findData(QString::fromStdString(d.font_family));
    font_->setCurrentIndex(font);
    // A stored font the list does not have stays in the draft and is shown as it is.
    font_->setPlaceholderText(font < 0 ? QString::fromStdString(d.font_family) : QString());
    const std::pair<const char*, double> values[] = {
        {"Size", d.size_pct * 100},           {"Opacity", d.opacity},
        {"Outline", d.outline_px},            {"Outline opacity", d.outline_opacity},
        {"Background", d.background_opacity}, {"Blur", d.shadow_blur_px},
        {"Offset X", d.shadow_dx_px},         {"Offset Y", d.shadow_dy_px},
        {"Shadow opacity", d.shadow_opacity}, {"Vertical", d.vertical_offset_pct * 100},
        {"Max width", d.max_line_pct * 100},  {"Line spacing", d.line_spacing}};
    for (const auto& [name, v] : values) row(name)->set_value(v);
    // At width 0 there is no outline for the opacity to act on. The slider is only disabled, and
    // its value stays in the draft.
    row("Outline opacity")->setEnabled(d.outline_px > 0);
    shadow_->setChecked(d.shadow_on);
    // Hiding the rows leaves their values in the draft, so switching the shadow on again brings
    // the same shadow back.
    for (const char* name : {"Blur", "Offset X", "Offset Y", "Shadow opacity"}) row(name)->setVisible(d.shadow_on);
    hint_->setText(vertical_hint(d.vertical_offset_pct));
    show_swatch(colours_[0], d.color);
    show_swatch(colours_[1], d.outline_color);
    show_swatch(colours_[2], d.shadow_color);
    show_swatch(colours_[3], d.background);
    render_preview();
}

// Renders at the screen's own resolution: a label 400 wide at a ratio of 1.5 asks for 600 by 225
// pixels. The draft is used as it stands, so the preview runs ahead of what the core has been
// sent.
void SubtitlesPane::render_preview() {
    const double scale = devicePixelRatioF() > 0 ? devicePixelRatioF() : 2.0;
    // The width is held at 1 or more, so the renderer is not asked for an empty picture.
    const int w = static_cast<int>(std::lround(scale * std::max(preview_->width(), 1)));
    const int h = static_cast<int>(std::lround(scale * kPreviewHeight));
    const QImage image = ready_ ? window_.model().subtitle_preview_image(draft_.to_form(), w, h) : QImage();
    // Covers both a preview that is not ready and a rendering that gave no image. One black pixel
    // at alpha 217, about 85 %, is stretched over the label.
    if (image.isNull()) {
        QPixmap dark(1, 1);
        dark.fill(QColor(0, 0, 0, 217));
        preview_->setPixmap(dark);
        return;
    }
    preview_->setPixmap(QPixmap::fromImage(image));
}

}  // namespace kz::shell

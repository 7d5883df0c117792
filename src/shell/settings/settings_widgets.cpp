#include "shell/settings/settings_widgets.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "shell/settings/settings_draft.h"
#include "shell/label_text.h"

namespace kz::shell {

namespace {

constexpr const char* kTextTintName = "kz_text_tint";

// Keeps its widget's text colour derived from the parent's palette: a colour set once would keep
// the theme of the moment it was set.
class TextTint final : public QObject {
public:
    TextTint(QWidget* w, bool secondary) : QObject(w), w_(w), secondary_(secondary) {
        setObjectName(kTextTintName);
        w->installEventFilter(this);
    }
    void set_secondary(bool on) {
        secondary_ = on;
        apply();
    }
    void apply() {
        const QWidget* parent = w_->parentWidget();
        const QPalette base = parent ? parent->palette() : QApplication::palette(w_);
        const QColor want = secondary_ ? secondary_colour(base) : base.color(QPalette::WindowText);
        // Setting it sends one more palette change, which finds the colour in place.
        if (w_->palette().color(QPalette::WindowText) == want) return;
        QPalette p = w_->palette();
        p.setColor(QPalette::WindowText, want);
        w_->setPalette(p);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) apply();
        return false;
    }

private:
    QWidget* w_;
    bool secondary_;
};

// One segment of a segmented control: a checkable push button whose chosen state is drawn in the
// palette's selection colours, as the chosen segment of a native segmented control is. The style's
// own checked look only darkens the button a little, which on a dark palette is barely seen.
class SegmentButton final : public QPushButton {
public:
    SegmentButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        if (isChecked()) {
            const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
            option.palette.setColor(QPalette::Button, palette().color(group, QPalette::Highlight));
            option.palette.setColor(QPalette::ButtonText, palette().color(group, QPalette::HighlightedText));
            // The sunken look would darken the selection colour again: the colour says it.
            option.state &= ~QStyle::State_Sunken;
            option.state |= QStyle::State_Raised;
        }
        p.drawControl(QStyle::CE_PushButton, option);
    }
};

}  // namespace

SliderRow::SliderRow(const QString& label, double low, double high, std::string format, QWidget* parent)
    : QWidget(parent), format_(std::move(format)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(label, this);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setAccessibleName(label);
    value_ = new QLabel(this);
    value_->setFixedWidth(110);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(value_->font().pointSizeF());
    value_->setFont(mono);
    follow_text_colour(value_);
    row->addWidget(name);
    row->addWidget(slider_, 1);
    row->addWidget(value_);
    set_range(low, high);
    QObject::connect(slider_, &QSlider::valueChanged, this, [this](int) {
        const double v = value();
        show_text(v);
        if (changed) changed(v);
    });
}

void SliderRow::set_step(double step) {
    if (!(step > 0) || !std::isfinite(step)) return;
    const int positions = static_cast<int>(std::max(1L, std::lround(std::min(step, 1e6) * kSteps)));
    slider_->setSingleStep(positions);
    slider_->setPageStep(positions * 10);
}

void SliderRow::set_range(double low, double high) {
    const QSignalBlocker block(slider_);
    slider_->setRange(static_cast<int>(std::lround(low * kSteps)),
                      static_cast<int>(std::lround(std::max(low, high) * kSteps)));
}

void SliderRow::set_value(double v) {
    const QSignalBlocker block(slider_);
    if (std::isfinite(v)) slider_->setValue(static_cast<int>(std::lround(std::clamp(v, -1e7, 1e7) * kSteps)));
    // The text shows what the slider holds: a value outside the range shows at its end.
    show_text(value());
}

double SliderRow::value() const { return slider_->value() / kSteps; }

void SliderRow::show_text(double v) {
    const std::string text = text_of_                                 ? text_of_(v)
                             : format_.find('%') != std::string::npos ? format_value(format_, v)
                                                                      : format_;
    value_->setText(QString::fromStdString(text));
}

Segmented::Segmented(const std::vector<QString>& items, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* b = new SegmentButton(items[i], this);
        b->setCheckable(true);
        b->setAutoDefault(false);
        group_->addButton(b, static_cast<int>(i));
        row->addWidget(b);
    }
    row->addStretch(1);
    QObject::connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        if (changed) changed(id);
    });
}

void Segmented::set_index(int index) {
    const QSignalBlocker block(group_);
    if (QAbstractButton* b = group_->button(index)) {
        b->setChecked(true);
        return;
    }
    // Nothing selected: an exclusive group keeps one checked, so lift exclusivity for a moment.
    group_->setExclusive(false);
    for (QAbstractButton* b : group_->buttons()) b->setChecked(false);
    group_->setExclusive(true);
}

int Segmented::index() const { return group_->checkedId(); }

QWidget* Segmented::button(int index) const { return group_->button(index); }

QGroupBox* form_section(const QString& title, QFormLayout** layout, QWidget* parent) {
    auto* box = new QGroupBox(label_text(title), parent);  // titles are plain text, "&" and all
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    *layout = form;
    return box;
}

QColor secondary_colour(const QPalette& palette) {
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.55f);
    return c;
}

void follow_text_colour(QWidget* w, bool secondary) {
    if (auto* tint = static_cast<TextTint*>(w->findChild<QObject*>(kTextTintName, Qt::FindDirectChildrenOnly))) {
        tint->set_secondary(secondary);
        return;
    }
    (new TextTint(w, secondary))->apply();
}

}  // namespace kz::shell
